/*
 * Opens the application's real dialogs and project window inside the test program and saves
 * pictures of them. An answerer set with setDialogAnswerer receives each dialog request in the
 * user's place; it passes the request to keepPicture, which shows the dialog, changes it if asked,
 * takes the picture and returns the answer. The global parts, from settings to OpenGL context, are
 * set up first because the dialogs and the window build on them. The pictures are not compared
 * with anything: the checks cover that they are saved and what the dialogs return.
 */
#include "app/DemoProject.h"
#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "app/ProjectWizard.h"
#include "app/RezudediDeruvu.h"
#include "app/StyleSheets.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "network/DadoruAuthorizationProvider.h"
#include "network/Request.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/gl/ContextManager.h"
#include "sdk/qt/DialogSeam.h"
#include "settings/ProjectSettingsDialog.h"
#include "tests/network/LoopbackResponder.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

/// Shows the dialog of the request, lets `prepare` change it, saves a picture of it as `name` in the test's working
/// folder, and closes it with `code`.
std::optional<QtHelpers::DialogAnswer> keepPicture(QtHelpers::DialogRequest const& request, QString const& name,
                                                   std::function<void(QWidget&)> const& prepare = {}, int code = QDialog::Rejected)
{
    // Shown before `prepare` runs, because isVisible on a child is true only while its window is
    // shown, and one caller checks that.
    request.widget->show();
    if (prepare)
        prepare(*request.widget);
    // Lets pending layout and repaint events take effect, so the picture shows the changes made by
    // `prepare`.
    QApplication::processEvents();
    QImage const shot = request.widget->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QDir::currentPath() + "/" + name)) << name.toStdString();
    request.widget->hide();
    // The answer stands for what a user's closing of the dialog would give. With the default of
    // Rejected the wizard's functions return nothing, which their callers below expect.
    QtHelpers::DialogAnswer answer;
    answer.code = code;
    return answer;
}

}    // namespace

// Renders the start dialog (with recent projects), the server URL dialog, the server's project list, the settings
// dialog with a changed name and the project window after that change was applied, as PNGs in the test's working
// folder ("start-dialog.png", "server-url.png", "project-list.png", "settings-changed.png",
// "settings-applied.png"), so that a person can look at them.
TEST(WizardRender, TheStartDialogTheServerDialogsAndAppliedSettings)
{
    OMBRELIX_REQUIRE_OPENGL();
    QTemporaryDir dir;
    // The test has its own settings name, so clearing the recent projects below does not touch the
    // list of the installed application.
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "WizardRender"));
    Dadoru::RezudediDeruvu::registerGlobals();
    Network::initManager();
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    ASSERT_TRUE(GL::ContextManager::makeCurrent());
    ASSERT_TRUE(Dadoru::createDemoProject(dir.path() + "/demo"));
    ProjectHelpers::clearRecent();
    // One recent project on a server and one in a folder, so that the picture shows both kinds.
    ProjectHelpers::pushToRecentFront("Liver study", "https://labels.example/api/v1/projects/3");
    ProjectHelpers::pushToRecentFront("Demo", dir.path() + "/demo");

    QtHelpers::setDialogAnswerer([](QtHelpers::DialogRequest const& request) { return keepPicture(request, "start-dialog.png"); });
    EXPECT_FALSE(Dadoru::ProjectWizard::getProjectInfo().projectPath);

    QtHelpers::setDialogAnswerer([](QtHelpers::DialogRequest const& request) {
        return keepPicture(request, "server-url.png",
                           [](QWidget& dialog) { dialog.findChild<QComboBox*>()->setEditText("https://labels.example.org"); });
    });
    EXPECT_FALSE(Dadoru::ProjectWizard::getDadoruServerUrl(nullptr));

    // A plain http server elsewhere: the opt-in and its warning appear under the address.
    bool warned = false;
    QtHelpers::setDialogAnswerer([&](QtHelpers::DialogRequest const& request) {
        return keepPicture(request, "server-url-plain-http.png", [&](QWidget& dialog) {
            dialog.findChild<QComboBox*>()->setEditText("http://labels.lan:8080");
            // The warning appears in reaction to the new address, so events are processed before
            // it is looked for.
            QApplication::processEvents();
            auto const* warning = dialog.findChild<QLabel*>("PlainHttpWarning");
            warned = warning && warning->isVisible() && dialog.findChild<QWidget*>("AllowPlainHttp")->isVisible();
        });
    });
    EXPECT_FALSE(Dadoru::ProjectWizard::getDadoruServerUrl(nullptr));
    EXPECT_TRUE(warned);

    // Gives the same two projects to whatever is requested, on a local server, so no outside
    // network is needed.
    Testing::LoopbackResponder server([](Testing::HttpExchange const&) {
        return Testing::HttpReply::json(200, R"([{"name": "Liver study", "id": 3}, {"name": "Kidney study", "id": 4}])");
    });
    QtHelpers::setDialogAnswerer([](QtHelpers::DialogRequest const& request) { return keepPicture(request, "project-list.png"); });
    EXPECT_FALSE(Dadoru::ProjectWizard::getProjectFromServerProjectList(
        server.url(), std::make_shared<DadoruAuthorizationProvider>(server.url(), std::nullopt), nullptr));

    Dadoru::LocalOpening opened = Dadoru::openLocalProject(dir.path() + "/demo", false);
    ASSERT_TRUE(opened.controller);
    QMainWindow* window = opened.controller->window();
    window->resize(1280, 720);
    QtHelpers::setDialogAnswerer([](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
        // Other kinds of request get a default answer. They must be sorted out before the cast
        // below, which is valid only for the settings window.
        if (request.kind != QtHelpers::DialogRequest::Kind::Dialog)
            return QtHelpers::DialogAnswer{};
        auto& settings = *static_cast<SettingsWindow*>(request.widget);
        return keepPicture(
            request, "settings-changed.png",
            [&settings](QWidget&) {
                settings.resize(1000, 700);
                settings.findChild<QLineEdit*>("NameEdit")->setText("Demo (reviewed)");
                // Presses the real button, so the dialog's own accept handling runs with the new
                // name. The Accepted code then tells the code that opened the dialog to apply the
                // change.
                settings.findChild<QPushButton*>("Accept")->click();
            },
            QDialog::Accepted);
    });
    window->findChild<QPushButton*>("Settings")->click();
    // Removes the answerer, so later requests no longer reach a lambda that expects the settings
    // window.
    QtHelpers::setDialogAnswerer({});
    // Reads the name from the project itself, which shows that the change got past the dialog into
    // the model.
    EXPECT_EQ(opened.controller->project()->settings.name, "Demo (reviewed)");
    // The window needs to handle its pending updates before the picture can show the applied name.
    QApplication::processEvents();
    QImage const applied = window->grab().toImage();
    EXPECT_TRUE(applied.save(QDir::currentPath() + "/settings-applied.png"));
    window->close();
}
