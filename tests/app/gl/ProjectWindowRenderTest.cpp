#include "app/DemoProject.h"
#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "app/RezudediDeruvu.h"
#include "database/DatabaseView.h"
#include "model/DataDescriptor.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/gl/ContextManager.h"
#include "sdk/qt/DialogSeam.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

// Renders the project window on the demo project and its About box to PNGs (kept in the test's working folder as
// "project-window.png" and "about.png") so that a person can look at them.
TEST(ProjectWindowRender, TheDemoProjectOpensOnTheDatabaseScreen)
{
    OMBRELIX_REQUIRE_OPENGL();
    QTemporaryDir dir;
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "ProjectWindowRender"));
    Dadoru::RezudediDeruvu::registerGlobals();
    ASSERT_TRUE(GL::ContextManager::makeCurrent());
    Utils::Expected<void> const created = Dadoru::createDemoProject(dir.path() + "/demo");
    ASSERT_TRUE(created) << created.error();

    Dadoru::LocalOpening opened = Dadoru::openLocalProject(dir.path() + "/demo", false);
    ASSERT_TRUE(opened.controller);
    QMainWindow* window = opened.controller->window();
    window->resize(1280, 720);
    QApplication::processEvents();
    EXPECT_EQ(opened.controller->mainView()->currentScreen(), 0);
    QImage const shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QDir::currentPath() + "/project-window.png"));

    // One dataset selected: its preview with thumbnail, facts, licence and tags, kept as "database-preview.png".
    Database::DatabaseView& database = opened.controller->mainView()->databaseView();
    database.gallery().setSelectedElements({database.gallery().galleries.front()->elements().front()});
    database.gallery().elementSelectionChanged.emitSignal();
    for (int round = 0; round < 20; ++round)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(window->grab().toImage().save(QDir::currentPath() + "/database-preview.png"));

    // The About box as it opens from the window, kept as "about.png".
    QImage about;
    QtHelpers::setDialogAnswerer([&about](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
        request.widget->show();
        QApplication::processEvents();
        about = request.widget->grab().toImage();
        return QtHelpers::DialogAnswer{};
    });
    window->findChild<QPushButton*>("About")->click();
    QtHelpers::setDialogAnswerer({});
    ASSERT_FALSE(about.isNull());
    EXPECT_TRUE(about.save(QDir::currentPath() + "/about.png"));
    window->close();
}
