// A remote project's window on a laptop screen, on a real display (xcb): the window system keeps a window at least
// as wide as its widgets need, so a screen that does not fit shows as a window wider than asked for.
#include "app/MainLoop.h"
#include "app/MainView.h"
#include "app/RezudediDeruvu.h"
#include "app/StyleSheets.h"
#include "files/Saving.h"
#include "model/Project.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/qt/DialogSeam.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/network/LoginTestSupport.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/gui/Rendering.h"
#include "widgets/ElidedLabel.h"
#include "widgets/UiHelpers.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace Ombrelix::Testing {
namespace {

using namespace Dadoru;

constexpr char const* longUser = "annabelle.aubert-lindqvist@radiology.example";

QRect const laptop(0, 0, 1366, 768);

/// What one screen of the window showed at 1366 x 768.
struct ScreenFit
{
    int windowWidth = 0;
    /// Buttons that are shown but do not lie wholly inside the window (those of a scrolled area excepted: it scrolls
    /// to them).
    QStringList cutButtons;
    QString userShown;
    QString userTooltip;
};

/// The shown buttons of `top` (a window) that do not lie wholly on the laptop's screen.
QStringList buttonsOffTheScreen(QWidget& top)
{
    QStringList cut;
    for (QAbstractButton const* button : top.findChildren<QAbstractButton*>())
    {
        bool scrolled = false;
        for (QWidget const* parent = button->parentWidget(); parent && parent != &top && !scrolled; parent = parent->parentWidget())
            scrolled = qobject_cast<QAbstractScrollArea const*>(parent) != nullptr;
        if (button->isVisible() && !scrolled && !laptop.contains(QRect(button->mapToGlobal(QPoint()), button->size())))
            cut << (button->objectName().isEmpty() ? button->text() : button->objectName());
    }
    return cut;
}

ScreenFit fitOf(QMainWindow& window)
{
    window.move(0, 0);
    window.resize(laptop.size());
    TestSupport::waitUntil([&window] { return window.width() <= laptop.width() && window.mapToGlobal(QPoint()) == QPoint(); }, 500);
    QApplication::processEvents();
    ScreenFit fit;
    fit.windowWidth = window.width();
    fit.cutButtons = buttonsOffTheScreen(window);
    if (auto const* user = dynamic_cast<ElidedLabel const*>(window.findChild<QLabel*>("LoggedInUser")); user && user->isVisible())
    {
        fit.userShown = user->elidedText();
        fit.userTooltip = user->toolTip();
    }
    return fit;
}

// Every screen of a remote project (Database, Annotation, Export, and Annotation again with the mark of a server that
// does not answer) fits a 1366 x 768 laptop screen with its buttons and the name of who is logged in, elided where it
// must be and whole in its tooltip; so does the settings dialog. Each is kept as "remote-window-<screen>-1366x768.png"
// and "remote-settings-1366x768.png" in $OMBRELIX_RENDER_DIR.
TEST(RemoteWindowWidthTest, EveryScreenFitsALaptopWithItsButtonsAndTheUsersName)
{
    if (std::string const missing = ServerFixture::missingDependency(); !missing.empty())
        GTEST_SKIP() << missing;
    ThreadRequests requests;
    ServerFixture server;
    ASSERT_EQ(server.start({QString(longUser) + ":secret-l"}), "");
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "RemoteWindowWidth"));
    RezudediDeruvu::registerGlobals();
    IO::registerIoAlgorithms();
    qApp->setStyleSheet(loadApplicationStyleSheet());

    int const project = server.createProject(longUser, "Liver study of the second cohort", 0).value("project").toInt();
    QTemporaryDir folder;
    QString const image = folder.filePath("image.oxf");
    SharedImageSet volume;
    volume.add(TestSupport::frame<std::uint8_t>(Eigen::Vector3i(64, 64, 8), {}, Eigen::Vector3d(1.0, 1.0, 2.5)));
    ASSERT_TRUE(IO::saveSharedImageSetToOxf(volume, image, false, nullptr));
    server.runScript("r = client('" + std::string(longUser) + "').send_multipart('POST', '/api/v1/projects/" + std::to_string(project) +
                     "/datasets', upload_parts('sub-01_ses-baseline_acq-highresolution_run-02_T1w', data=open(r'" + image.toStdString() + "', 'rb').read()))\n"
                     "assert r.status == 201, r\nresult = {}");

    TestSupport::RecordedDialogs dialogs;
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, longUser, "secret-l"); });
    std::map<QString, ScreenFit> fits;
    ScreenFit settings;
    bool settingsOnScreen = false;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        auto const show = [&](char const* screen, char const* button) {
            if (button)
                window.findChild<QPushButton*>(button)->click();
            fits[screen] = fitOf(window);
            TestSupport::saveRendering(window, QString("remote-window-%1-1366x768").arg(screen).replace(' ', '-'));
        };
        show("database", nullptr);
        view.project().switchDataSetWithProgress(*view.project().descriptors.front(), &view);
        show("annotation", "SwitchToDetail");
        show("export", "SwitchToExport");

        // The settings dialog as its button opens it, kept as "remote-settings-1366x768.png".
        QtHelpers::DialogAnswerer previous;
        previous = QtHelpers::setDialogAnswerer([&](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
            if (request.key != "SettingsDialog")
                return previous ? previous(request) : std::nullopt;
            auto* dialog = static_cast<QDialog*>(request.widget);
            dialog->show();
            TestSupport::waitUntil([dialog] { return dialog->isVisible(); }, 500);
            QApplication::processEvents();
            settings.windowWidth = dialog->frameGeometry().width();
            settings.cutButtons = buttonsOffTheScreen(*dialog);
            settingsOnScreen = laptop.contains(dialog->frameGeometry());
            TestSupport::saveRendering(*dialog, "remote-settings-1366x768");
            return QtHelpers::DialogAnswer{};
        });
        window.findChild<QPushButton*>("Settings")->click();
        QtHelpers::setDialogAnswerer(std::move(previous));

        // A server that does not answer is marked in the top bar: then above all the project must be closed.
        server.stop();
        auto const* mark = window.findChild<QLabel*>("ServerReachability");
        EXPECT_TRUE(TestSupport::waitUntil([mark] { return mark->isVisible(); }, 30000)) << "no mark of the server gone";
        show("annotation without server", "SwitchToDetail");
        EXPECT_EQ(server.restart(), "");
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{server.projectUrl(project), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    qApp->setStyleSheet(QString());
    UI::g_uiStyleVariables.clear();

    EXPECT_LE(settings.windowWidth, laptop.width()) << "the settings need a wider screen";
    EXPECT_TRUE(settingsOnScreen);
    EXPECT_TRUE(settings.cutButtons.isEmpty()) << settings.cutButtons.join(", ").toStdString();
    ASSERT_EQ(fits.size(), 4u);
    for (auto const& [screen, fit] : fits)
    {
        SCOPED_TRACE(screen.toStdString());
        EXPECT_EQ(fit.windowWidth, 1366) << "the screen needs a wider window";
        EXPECT_TRUE(fit.cutButtons.isEmpty()) << fit.cutButtons.join(", ").toStdString();
        // Elided, the name still says whose window it is: more than its first letters.
        EXPECT_GE(fit.userShown.size(), 12) << fit.userShown.toStdString();
        EXPECT_TRUE(fit.userShown == longUser || fit.userShown.endsWith(QChar(0x2026))) << fit.userShown.toStdString();
        EXPECT_TRUE(fit.userTooltip.contains(longUser)) << fit.userTooltip.toStdString();
    }
}

}    // namespace
}    // namespace Ombrelix::Testing
