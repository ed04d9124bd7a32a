#include "app/DemoProject.h"
#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "app/RezudediDeruvu.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/gl/ContextManager.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

// Renders the project window on the demo project to a PNG (kept in the test's working folder as
// "project-window.png") so that a person can look at it.
TEST(ProjectWindowRender, TheDemoProjectOpensOnTheDatabaseScreen)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs these tests under Xvfb)";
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
    window->close();
}
