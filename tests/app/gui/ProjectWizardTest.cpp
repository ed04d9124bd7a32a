/*
 * Drives the start wizard, the server address dialog, the server's project list and the main loop
 * without a user. A test installs a dialog answerer, which receives the request for an opening
 * dialog, finds its widgets by object name or button text, acts on them and hands the dialog's own
 * result back as the answer. Servers are loopback responders with canned replies that also record
 * what was sent, so a test can check that nothing was. Answerers, message handler, environment and
 * settings store belong to the whole process, so the fixture clears the store's keys first and the
 * helpers put back the answerer they replaced.
 */
#include "app/AnnotationOnlyView.h"
#include "app/MainLoop.h"
#include "app/ProjectWizard.h"
#include "model/ProjectHelpers.h"
#include "network/DadoruAuthorizationProvider.h"
#include "network/Request.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/net/TransferPolicy.h"
#include "sdk/qt/DialogSeam.h"
#include "settings/ProjectSettingsDialog.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/network/LoopbackResponder.h"
#include "tests/settings/SettingsFixtures.h"
#include "widgets/Documentation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMouseEvent>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>

namespace Ombrelix::AppTests {
namespace {

using namespace Dadoru;
using Testing::HttpExchange;
using Testing::HttpReply;
using Testing::LoopbackResponder;
namespace Wizard = Dadoru::ProjectWizard;
using Kind = QtHelpers::DialogRequest::Kind;

/// The application's Qt settings store, as the program writes it.
class Store
{
public:
    QSettings& operator*() { return m_settings; }
    QSettings* operator->() { return &m_settings; }

private:
    // The organization and application names select the settings file, so they have to equal the
    // program's own; with other names the tests would clear and read a different store. QSettings
    // objects with the same names share their values within a process, which is why a temporary
    // Store() sees at once what a dialog has just written.
    QSettings m_settings{"Ombrelix", "Ombrelix Dadoru"};
};

// Starts each test with an empty recent list and no remembered servers, so tests do not depend on
// their order. Nested dialogs work because runStartDialog handles the start dialog itself and
// passes other requests to the answerer that the test installed before it.
class ProjectWizardTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        Network::initManager();
        ProjectHelpers::clearRecent();
        Store store;
        // The history lives under two keys, a list and an older single value that the address
        // dialog merges into it. Both have to go, together with the servers allowed over plain
        // http; otherwise an earlier test could fill the combo box or have the consent box come
        // ticked.
        store->remove("latestServerUrls");
        store->remove("latestServerUrl");
        store->remove("plainHttpServers");
    }

    /// Runs the start dialog with `act` done on it (instead of a user), and returns its result.
    Wizard::Info runStartDialog(std::function<void(Wizard::StartDialog&)> const& act)
    {
        // Declared before it is assigned because the lambda captures it by reference. When the
        // first request arrives the assignment is done, and the variable holds the answerer that
        // was active before this call.
        QtHelpers::DialogAnswerer previous;
        previous = QtHelpers::setDialogAnswerer([&](QtHelpers::DialogRequest const& request) {
            // Dialogs opened from within the start dialog, such as the folder chooser behind
            // "OpenProject", arrive here too and go to the test's own answerer. Without one, the
            // empty optional says that nothing here answers the request.
            if (request.kind != Kind::Dialog || request.key != "OpenProjectWizard")
                return previous ? previous(request) : std::optional<QtHelpers::DialogAnswer>();
            // The cast is unchecked and rests on the key compared above: a request under that key
            // has to carry a StartDialog.
            auto& dialog = *static_cast<Wizard::StartDialog*>(request.widget);
            m_startDialogOpen = true;
            act(dialog);
            m_startDialogOpen = dialog.result() != QDialog::Accepted;
            // The answer is whatever `act` left in the dialog: Accepted after a click that made a
            // choice, Rejected after reject(). If `act` does neither, the result is still 0, which
            // equals Rejected, so the wizard ends without a choice instead of hanging.
            return std::optional(answerCode(dialog.result()));
        });
        Wizard::Info info = Wizard::getProjectInfo();
        // Has to happen before returning: the installed lambda refers to `act` and to `previous`,
        // and both end with this call.
        QtHelpers::setDialogAnswerer(previous);
        return info;
    }

    // findChild gives null for an unknown name and the result is dereferenced at once, so `name`
    // has to be the object name of a tool button that the dialog contains.
    static QToolButton& button(QWidget& dialog, char const* name) { return *dialog.findChild<QToolButton*>(name); }

    /// What a reader of the store outside the program finds under the recent projects (Python's configparser).
    std::string recentPathsInStore()
    {
        Store store;
        // QSettings writes its changes to the file with a delay. Without sync() the Python process
        // could read the file as it was before the last change.
        store->sync();
        QProcess process;
        // QSettings writes an array as a "size" entry and rows counted from 1, such as 1\path,
        // hence range(1, size + 1). Interpolation is switched off because configparser would
        // otherwise treat a percent sign in a stored path as a reference. Three entries come back
        // as their paths joined by spaces, an absent section as an empty string.
        process.start("/usr/bin/python3", {"-c", R"(
import configparser, sys
parser = configparser.ConfigParser(interpolation=None)
parser.read(sys.argv[1])
section = parser["recentProjects"] if parser.has_section("recentProjects") else {}
size = int(section.get("size", "0"))
print(" ".join(section["%d\\path" % row] for row in range(1, size + 1)))
)",
                                                   store->fileName()});
        EXPECT_TRUE(process.waitForFinished(30000));
        return process.readAllStandardOutput().trimmed().toStdString();
    }

    bool m_startDialogOpen = false;
};

// A closed wizard is recognized by an Info in which no choice is set, so the first half checks the
// fields together. Quick segmentation then sets its own flag and leaves the project path empty.
TEST_F(ProjectWizardTest, ClosingTheStartDialogChoosesNothingAndQuickSegmentationIsOneChoice)
{
    Wizard::Info const closed = runStartDialog([](Wizard::StartDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Ombrelix Dadoru - not for diagnostic use");
        EXPECT_EQ(dialog.size(), QSize(730, 460));
        EXPECT_EQ(dialog.findChild<QLabel*>("VersionLabel")->text(), "Ombrelix Dadoru Version 1.2.0");
        for (char const* name : {"QuickAnnotation", "NewProject", "OpenProject", "RemoteProject"})
            EXPECT_FALSE(button(dialog, name).icon().isNull()) << name;
        dialog.reject();
    });
    EXPECT_FALSE(closed.quickAnnotation || closed.projectPath || closed.remoteInfo || closed.newProjectSettings || closed.readOnly);

    Wizard::Info const quick = runStartDialog([](Wizard::StartDialog& dialog) { button(dialog, "QuickAnnotation").click(); });
    EXPECT_TRUE(quick.quickAnnotation);
    EXPECT_FALSE(quick.projectPath);
}

// "Show Documentation" on a desktop without a program that opens files shows the bundled help in the program's help
// window, at a path that names the shipped page, without a warning that nothing could open it.
TEST_F(ProjectWizardTest, ShowDocumentationWithoutAFileOpenerShowsTheBundledHelp)
{
    QTemporaryDir noPrograms;
    QByteArray const path = qgetenv("PATH");
    // PATH now names an empty folder, so a program looked up by name is not found. The old value
    // was taken first because the variable belongs to the process and later tests start programs
    // too.
    qputenv("PATH", noPrograms.path().toUtf8());
    // qInstallMessageHandler takes a plain function pointer, so the lambda cannot capture; a
    // static list is what it can still reach. Being static, the list outlives the test and is
    // cleared for a repeated run in the same process.
    static QStringList warnings;
    warnings.clear();
    QtMessageHandler const previous = qInstallMessageHandler([](QtMsgType, QMessageLogContext const&, QString const& message) { warnings << message; });
    // The help window belongs to the start dialog: it is looked at while the dialog is open.
    bool visible = false;
    QString page;
    QString text;
    (void)runStartDialog([&](Wizard::StartDialog& dialog) {
        button(dialog, "ShowDocumentation").click();
        if (QTextBrowser* const help = UI::helpWindow())
        {
            visible = help->isVisible();
            page = help->source().toLocalFile();
            text = help->toPlainText();
        }
        dialog.reject();
    });
    // The handler and PATH are put back ahead of the checks, so messages and programs started from
    // here on go their usual way.
    qInstallMessageHandler(previous);
    qputenv("PATH", path);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(QFileInfo(page).isFile()) << page.toStdString();
    // isFile() is also true for a path that climbs through "/../", so the resolved form needs a
    // check of its own.
    EXPECT_FALSE(page.contains("/../")) << page.toStdString();
    EXPECT_TRUE(text.contains("Ombrelix Dadoru"));
    EXPECT_TRUE(warnings.filter("launcher").isEmpty()) << warnings.join("\n").toStdString();
    // Objects released with deleteLater() wait for the event loop. Delivering the deferred
    // deletions here makes them go in this test instead of during a later one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ProjectWizardTest, RecentRowsOpenOpenReadOnlyAndForget)
{
    // Each push goes to the front, so the table lists them in reverse: row 0 is Kept, row 1 Local
    // and row 2 Remote. The row numbers used below rely on this order.
    ProjectHelpers::pushToRecentFront("Remote", "https://labels.example/api/v1/projects/3");
    ProjectHelpers::pushToRecentFront("Local", "/data/local");
    ProjectHelpers::pushToRecentFront("Kept", "/data/kept");

    Wizard::Info const opened = runStartDialog([](Wizard::StartDialog& dialog) {
        QTableWidget& table = dialog.recentTable();
        // A failed ASSERT leaves the lambda, not the test. The dialog then has no result and
        // counts as rejected, so the checks after runStartDialog fail as well.
        ASSERT_EQ(table.rowCount(), 3);
        EXPECT_EQ(table.item(0, 0)->text(), "Kept");
        EXPECT_EQ(table.item(2, 0)->toolTip(), "https://labels.example/api/v1/projects/3");
        // QIcon has no equality operator, so the cache keys stand in for the comparison between
        // the remote row and a local one.
        EXPECT_EQ(table.item(2, 0)->icon().cacheKey() == table.item(1, 0)->icon().cacheKey(), false) << "remote rows carry the remote icon";
        emit table.cellActivated(1, 0);
    });
    EXPECT_EQ(opened.projectPath, std::optional<QString>("/data/local"));
    EXPECT_FALSE(opened.readOnly);

    QStringList menuEntries;
    // The answerer is installed before the start dialog runs and is reached through
    // runStartDialog's forwarding. Its index 1 picks the second of "Open", "Open Read-Only" and
    // "Forget"; the options are copied because the request is gone by the time they are compared.
    QtHelpers::answerDialogsOfKind(Kind::Menu, [&](QtHelpers::DialogRequest const& request) {
        menuEntries = request.options;
        return std::optional(QtHelpers::DialogAnswer{0, {}, {}, 1, {}});
    });
    Wizard::Info const readOnly = runStartDialog([](Wizard::StartDialog& dialog) {
        // The menu works on the current row, so row 2 is made current before the menu is
        // requested, and the path that comes back is that of the remote entry.
        dialog.recentTable().setCurrentCell(2, 0);
        emit dialog.recentTable().customContextMenuRequested(QPoint(5, 5));
    });
    EXPECT_EQ(menuEntries, (QStringList{"Open", "Open Read-Only", "Forget"}));
    EXPECT_EQ(readOnly.projectPath, std::optional<QString>("https://labels.example/api/v1/projects/3"));
    EXPECT_TRUE(readOnly.readOnly) << "the main loop decides what read-only means for a remote entry";

    // Choosing an entry in the wizard does not reorder the list: Local and then Remote were
    // chosen, yet Kept is still first in the store.
    EXPECT_EQ(recentPathsInStore(), "/data/kept /data/local https://labels.example/api/v1/projects/3");
    runStartDialog([this](Wizard::StartDialog& dialog) {
        // A click into column 1 forgets the row instead of opening it. Local was row 1, so Remote
        // moves up from row 2 to row 1, and the store is already rewritten while the dialog is
        // still open.
        emit dialog.recentTable().cellClicked(1, 1);
        EXPECT_EQ(dialog.recentTable().rowCount(), 2);
        EXPECT_EQ(dialog.recentTable().item(1, 0)->text(), "Remote");
        EXPECT_EQ(recentPathsInStore(), "/data/kept https://labels.example/api/v1/projects/3");
        EXPECT_NE(dialog.result(), QDialog::Accepted) << "forgetting keeps the dialog open";
        dialog.reject();
    });
}

TEST_F(ProjectWizardTest, OpenProjectTakesOnlyAFolderWithAProject)
{
    QString const empty = m_dir.path() + "/empty";
    QDir().mkpath(empty);
    // The answerer captures this variable by reference, so one installed answerer first returns
    // the empty folder and, after the reassignment below, the demo project.
    QString chosen = empty;
    QtHelpers::answerDialogsOfKind(Kind::ExistingDirectory, [&](QtHelpers::DialogRequest const& request) {
        EXPECT_EQ(request.key, "loadProject");
        return std::optional(QtHelpers::DialogAnswer{0, {chosen}, {}, -1, {}});
    });
    Wizard::Info const info = runStartDialog([&](Wizard::StartDialog& dialog) {
        button(dialog, "OpenProject").click();
        EXPECT_NE(dialog.result(), QDialog::Accepted) << "a folder without a project keeps the dialog";
        chosen = demo();
        button(dialog, "OpenProject").click();
    });
    EXPECT_EQ(info.projectPath, std::optional<QString>(demo()));
}

TEST_F(ProjectWizardTest, NewProjectCarriesTheSettingsDialogsResult)
{
    // The settings window also arrives as Kind::Dialog. The start dialog is taken out by its key
    // in runStartDialog, so what reaches this answerer is the window behind "NewProject", and the
    // cast depends on that.
    QtHelpers::answerDialogsOfKind(Kind::Dialog, [](QtHelpers::DialogRequest const& request) {
        auto& window = *static_cast<SettingsWindow*>(request.widget);
        SettingsDialogResult result;
        result.settings.name = "Lungs";
        result.settings.path = "/data/Lungs";
        // Returning Accepted alone would carry no settings: the caller reads them from the
        // window's result, so it is filled in place before the answer is given.
        window.settingsResult() = std::move(result);
        return std::optional(answerCode(QDialog::Accepted));
    });
    Wizard::Info const info = runStartDialog([](Wizard::StartDialog& dialog) { button(dialog, "NewProject").click(); });
    ASSERT_TRUE(info.newProjectSettings);
    EXPECT_EQ(info.newProjectSettings->settings.path, "/data/Lungs");
}

TEST_F(ProjectWizardTest, TheServerUrlHistoryMergesTheOlderKeyAndStoresAcceptedUrlsTrimmedOnce)
{
    LoopbackResponder server([](HttpExchange const&) { return HttpReply::json(200, R"({"name": "Zezove Divera", "version": "1.4.0"})"); });
    QString const url = QString::fromStdString(server.url());

    // Runs the address dialog with `act` done on its combo box and its Ok button, which is found
    // by its text. An empty result means that the dialog was not accepted. The answerer is
    // replaced for one call and put back, since it refers to `act`.
    auto runUrlDialog = [&](std::function<void(QComboBox&, QPushButton&)> const& act) {
        QtHelpers::DialogAnswerer const previous = QtHelpers::answerDialogsOfKind(Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
            auto* urls = request.widget->findChild<QComboBox*>("ServerUrl");
            QPushButton* ok = nullptr;
            for (QPushButton* button : request.widget->findChildren<QPushButton*>())
                if (button->text() == "Ok")
                    ok = button;
            act(*urls, *ok);
            return std::optional(answerCode(static_cast<QDialog*>(request.widget)->result()));
        });
        std::optional<std::string> result = Wizard::getDadoruServerUrl(nullptr);
        QtHelpers::setDialogAnswerer(previous);
        return result;
    };

    // No history: "https://" and Ok enabled until the first edit.
    EXPECT_FALSE(runUrlDialog([](QComboBox& urls, QPushButton& ok) {
        EXPECT_EQ(urls.currentText(), "https://");
        EXPECT_TRUE(ok.isEnabled());
        urls.setEditText("labels.example");
        EXPECT_FALSE(ok.isEnabled());
        urls.setEditText("https://");
        EXPECT_FALSE(ok.isEnabled()) << "no host";
    }));

    {
        Store store;
        store->setValue("latestServerUrls", QStringList{"https://b.example", url});
        store->setValue("latestServerUrl", "https://old.example");
    }
    EXPECT_FALSE(runUrlDialog([](QComboBox& urls, QPushButton&) {
        QStringList entries;
        for (int i = 0; i < urls.count(); ++i)
            entries << urls.itemText(i);
        EXPECT_EQ(entries, (QStringList{"https://b.example", urls.itemText(1), "https://old.example"}));
        EXPECT_EQ(urls.currentText(), "https://b.example");
    }));
    EXPECT_FALSE(Store()->contains("latestServerUrl")) << "gone even though the dialog was cancelled";
    EXPECT_EQ(Store()->value("latestServerUrls").toStringList().size(), 2) << "the merged list is written only on accept";

    std::optional<std::string> const accepted = runUrlDialog([&](QComboBox& urls, QPushButton& ok) {
        // The spaces are there to be trimmed: the returned address and the stored one both have to
        // equal `url` without them.
        urls.setEditText("  " + url + "  ");
        ok.click();
    });
    EXPECT_EQ(accepted, std::optional<std::string>(url.toStdString()));
    // The stored list was b.example followed by `url`. Accepting `url` moves it to the front
    // instead of adding a second copy, so the list still has two entries.
    EXPECT_EQ(Store()->value("latestServerUrls").toStringList(), (QStringList{url, "https://b.example"}))
        << "the older entry went with the cancelled dialog";
}

TEST_F(ProjectWizardTest, OkIsEnabledForHttpAddressesWithAHost)
{
    struct Case
    {
        char const* text;
        bool enabled;
    };
    for (Case const& c : {Case{"https://labels.example", true}, Case{" http://127.0.0.1:8000 ", true}, Case{"https://", false},
                          Case{"labels.example", false}, Case{"HTTPS://labels.example", false}, Case{"ftp://labels.example", false},
                          Case{"https://exa mple", false}})
        EXPECT_EQ(Wizard::isServerUrlText(c.text), c.enabled) << c.text;
}

TEST_F(ProjectWizardTest, ServersThatCannotBeUsedAreRefusedWithTheirReason)
{
    // The address typed in the dialog may have a path, and the version request goes below it: for
    // ".../old" the target starts with "/old/". rfind(prefix, 0) == 0 is a starts-with test, so
    // one server can play several versions. Other targets get a page that is not JSON.
    LoopbackResponder server([](HttpExchange const& exchange) {
        if (exchange.target.rfind("/old/", 0) == 0)
            return HttpReply::json(200, R"({"name": "Zezove Divera", "version": "0.9.0"})");
        if (exchange.target.rfind("/new/", 0) == 0)
            return HttpReply::json(200, R"({"name": "Zezove Divera", "version": "2.0.0"})");
        if (exchange.target.rfind("/warn/", 0) == 0)
            return HttpReply::json(200, R"({"name": "Zezove Divera", "version": "1.0.0"})");
        return HttpReply::text(200, "<html>some other web server</html>");
    });
    // The responder ends with the lambda, which leaves an address whose port has just been closed.
    // Connecting to it fails at once, without waiting for a time-out.
    std::string const closedPort = [] {
        LoopbackResponder gone([](HttpExchange const&) { return HttpReply::text(200, ""); });
        return gone.url();
    }();
    struct Case
    {
        std::string name;
        std::string url;
        bool accepted;
        std::string warning;
    };
    for (Case const& c : {Case{"closed port", closedPort, false, "unreachable"}, Case{"no labels server", server.url(), false, "is not an"},
                          Case{"too old", server.url() + "/old", false, "too old"}, Case{"too new", server.url() + "/new", false, "too new"},
                          Case{"warnings are not shown here", server.url() + "/warn", true, ""},
                          Case{"plain http elsewhere", "http://labels.example", false, "plain http"}})
    {
        SCOPED_TRACE(c.name);
        // boxes() is drawn from the recorded requests, so clearing them makes the count of one
        // below refer to this case alone.
        m_asked.clear();
        std::size_t requestsBefore = server.exchanges().size();
        QtHelpers::DialogAnswerer const previous = QtHelpers::answerDialogsOfKind(Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
            request.widget->findChild<QComboBox*>("ServerUrl")->setEditText(QString::fromStdString(c.url));
            for (QPushButton* button : request.widget->findChildren<QPushButton*>())
                if (button->text() == "Ok")
                    button->click();
            // When the check refuses the server, the click on Ok leaves the dialog unaccepted.
            // Handing that result back ends it like a cancel, and getDadoruServerUrl returns no
            // value.
            return std::optional(answerCode(static_cast<QDialog*>(request.widget)->result()));
        });
        std::optional<std::string> const result = Wizard::getDadoruServerUrl(nullptr);
        QtHelpers::setDialogAnswerer(previous);
        EXPECT_EQ(result.has_value(), c.accepted);
        if (c.accepted)
        {
            EXPECT_TRUE(boxes().empty());
            continue;
        }
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "Remote Project");
        EXPECT_NE(boxes()[0].text.toStdString().find(c.warning), std::string::npos) << boxes()[0].text.toStdString();
        if (c.name == "plain http elsewhere")
        {
            EXPECT_EQ(server.exchanges().size(), requestsBefore);
        }
    }
}

TEST_F(ProjectWizardTest, PlainHttpToAnotherHostNeedsTheUsersConsentRememberedPerServer)
{
    LoopbackResponder server([](HttpExchange const&) { return HttpReply::json(200, R"({"name": "Zezove Divera", "version": "1.4.0"})"); });
    // 0.0.0.0 reaches this computer's listener without being a loopback name, like a server of the local network.
    QString const lanServer = QString::fromStdString(server.url()).replace("127.0.0.1", "0.0.0.0");
    // Consent is given for a server but asked for with the address of a request, so the checks use
    // an address below the server and not the server's own.
    Filesystem::Url const lanProject((lanServer + "/api/v1/projects/3").toStdString());
    // The consent is held for the whole process. The guard withdraws it even when an ASSERT leaves
    // the test early, so later tests start without it.
    Utils::ScopeGuard const forget([&] { Network::setPlainHttpCredentialsAllowed(lanProject, false); });

    // `tick` sets the consent box, and nullopt leaves it as the dialog offered it. `ticked` is
    // read before the box is changed, so it reports what was remembered and not what the test did.
    // isHidden() is used because isVisible() would also depend on the window being on screen.
    auto runUrlDialog = [&](QString const& text, std::optional<bool> tick, bool& consentShown, bool& ticked) {
        QtHelpers::DialogAnswerer const previous = QtHelpers::answerDialogsOfKind(Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
            request.widget->findChild<QComboBox*>("ServerUrl")->setEditText(text);
            auto* allow = request.widget->findChild<QCheckBox*>("AllowPlainHttp");
            consentShown = !allow->isHidden() && !request.widget->findChild<QLabel*>("PlainHttpWarning")->isHidden();
            ticked = allow->isChecked();
            if (tick)
                allow->setChecked(*tick);
            for (QPushButton* button : request.widget->findChildren<QPushButton*>())
                if (button->text() == "Ok")
                    button->click();
            return std::optional(answerCode(static_cast<QDialog*>(request.widget)->result()));
        });
        std::optional<std::string> result = Wizard::getDadoruServerUrl(nullptr);
        QtHelpers::setDialogAnswerer(previous);
        return result;
    };
    bool shown = false;
    bool ticked = false;

    // Neither an encrypted address nor a loopback one needs consent: the warning and its box stay
    // hidden for both.
    for (QString const& url : {QString("https://labels.example"), QString::fromStdString(server.url())})
    {
        runUrlDialog(url, std::nullopt, shown, ticked);
        EXPECT_FALSE(shown) << "no consent needed for " << url.toStdString();
    }
    m_asked.clear();

    // Refused by default, and nothing is sent.
    std::size_t const before = server.exchanges().size();
    EXPECT_FALSE(runUrlDialog(lanServer, std::nullopt, shown, ticked));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(ticked);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_NE(boxes()[0].text.indexOf("plain http"), -1) << boxes()[0].text.toStdString();
    EXPECT_EQ(server.exchanges().size(), before);
    EXPECT_FALSE(Network::mayCarryCredentials(lanProject));

    // With the box ticked the server is checked and accepted, and the consent is kept for this server only.
    m_asked.clear();
    EXPECT_EQ(runUrlDialog(lanServer, true, shown, ticked), std::optional<std::string>(lanServer.toStdString()));
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(Network::mayCarryCredentials(lanProject));
    // The same host with port 1 is still refused, so the consent covers host and port together and
    // not the host alone.
    EXPECT_FALSE(Network::mayCarryCredentials(Filesystem::Url("http://0.0.0.0:1/api")));
    EXPECT_EQ(Store()->value("plainHttpServers").toStringList(), QStringList{lanServer});

    // The next time the box comes ticked; a new run of the program applies the stored consent.
    Network::setPlainHttpCredentialsAllowed(lanProject, false);
    Wizard::applyAllowedPlainHttpServers();
    EXPECT_TRUE(Network::mayCarryCredentials(lanProject));
    // The trailing slash must not make this a different server: the address still matches the
    // stored entry, so the box comes ticked and Ok works without touching it.
    EXPECT_TRUE(runUrlDialog(lanServer + "/", std::nullopt, shown, ticked));
    EXPECT_TRUE(ticked);

    // Unticking withdraws it.
    m_asked.clear();
    // Pressing Ok with the box cleared does two things: the server is refused with a box, and the
    // earlier consent leaves both the running program and the store.
    EXPECT_FALSE(runUrlDialog(lanServer, false, shown, ticked));
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_FALSE(Network::mayCarryCredentials(lanProject));
    EXPECT_TRUE(Store()->value("plainHttpServers").toStringList().isEmpty());
}

TEST_F(ProjectWizardTest, TheProjectListPreselectsALoneProjectAndIgnoresMalformedAnswers)
{
    // The responder reads this string by reference for each reply, so assigning a new text changes
    // what the next dialog lists without starting another server.
    std::string answer = R"([{"name": "Liver", "id": 7}])";
    LoopbackResponder server([&](HttpExchange const&) { return HttpReply::json(200, answer); });
    auto provider = std::make_shared<DadoruAuthorizationProvider>(server.url(), std::nullopt);

    auto runList = [&](std::function<void(QListWidget&, QPushButton&)> const& act) {
        QtHelpers::DialogAnswerer const previous = QtHelpers::answerDialogsOfKind(Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
            QPushButton* ok = nullptr;
            for (QPushButton* button : request.widget->findChildren<QPushButton*>())
                if (button->text() == "Ok")
                    ok = button;
            act(*request.widget->findChild<QListWidget*>("Projects"), *ok);
            return std::optional(answerCode(static_cast<QDialog*>(request.widget)->result()));
        });
        std::optional<Wizard::Info> result = Wizard::getProjectFromServerProjectList(server.url(), provider, nullptr);
        QtHelpers::setDialogAnswerer(previous);
        return result;
    };

    // A lone project comes selected, so Ok works without a click on the list. The project's
    // address is built from the server's address and the id: id 7 gives ".../api/v1/projects/7".
    // The authorization provider comes back as the same object, not as a copy.
    std::optional<Wizard::Info> const lone = runList([](QListWidget& list, QPushButton& ok) {
        ASSERT_EQ(list.count(), 1);
        EXPECT_TRUE(list.item(0)->isSelected());
        ok.click();
    });
    ASSERT_TRUE(lone && lone->remoteInfo);
    EXPECT_EQ(lone->remoteInfo->projectUrl, server.url() + "/api/v1/projects/7");
    EXPECT_EQ(lone->remoteInfo->serverUrl, server.url());
    EXPECT_EQ(lone->remoteInfo->authorizationProvider, provider);
    EXPECT_FALSE(lone->newProjectSettings);

    // The rows show the projects' names in the server's order; two projects of one name are told apart by their
    // tooltips (owner and number).
    answer = R"([{"name": "Zeta", "id": 3, "owner": {"name": "ana", "display_name": "Ana Aubert"}}, {"name": "Zeta", "id": 12, "owner": {"name": "ben"}},
                 {"name": "Alpha", "id": 14}])";
    std::optional<Wizard::Info> const second = runList([](QListWidget& list, QPushButton& ok) {
        EXPECT_FALSE(ok.isEnabled());
        ASSERT_EQ(list.count(), 3);
        QStringList names;
        QStringList tips;
        for (int row = 0; row < list.count(); ++row)
        {
            names << list.item(row)->text();
            tips << list.item(row)->toolTip();
        }
        EXPECT_EQ(names, (QStringList{"Zeta", "Zeta", "Alpha"}));
        // The three rows cover the forms of the tooltip: display name with the login in brackets,
        // login alone when there is no display name, and the number alone when no owner is given.
        EXPECT_EQ(tips, (QStringList{"By Ana Aubert (ana), project 3", "By ben, project 12", "project 14"}));
        // The window has to be shown so that the list is laid out; visualItemRect then gives the
        // place where the row lies, and the click can be aimed at it.
        list.window()->show();
        QPoint const secondRow = list.visualItemRect(list.item(1)).center();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        {
            // The buttons argument is the state after the event: the left button is down after the
            // press, and none is after the release. The events go to the viewport because that is
            // where an item view takes its mouse input.
            QMouseEvent click(type, secondRow, list.viewport()->mapToGlobal(secondRow), Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(list.viewport(), &click);
        }
        ASSERT_TRUE(ok.isEnabled());
        ok.click();
    });
    ASSERT_TRUE(second && second->remoteInfo);
    EXPECT_EQ(second->remoteInfo->projectUrl, server.url() + "/api/v1/projects/12");

    // Three ways to be malformed: an object where an array is expected, an entry without an id,
    // and text that is not JSON. They lead to the same state, an empty list with Ok disabled, so
    // the dialog can only be cancelled.
    for (std::string const& malformed : {std::string(R"({"name": "Liver", "id": 7})"), std::string(R"([{"name": "Liver"}])"), std::string("[nope")})
    {
        SCOPED_TRACE(malformed);
        answer = malformed;
        EXPECT_FALSE(runList([](QListWidget& list, QPushButton& ok) {
            EXPECT_EQ(list.count(), 0);
            EXPECT_FALSE(ok.isEnabled());
        }));
    }
}

TEST_F(ProjectWizardTest, TheMainLoopShowsTheWizardUntilItIsClosedAndKeepsQuickAnnotationOutOfTheRecentList)
{
    int shown = 0;
    QtHelpers::answerDialogsOfKind(Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
        auto& dialog = *static_cast<Wizard::StartDialog*>(request.widget);
        // The counter steers the loop: the first wizard chooses quick annotation, the second is
        // closed, and that ends runMainLoop with 0. Without the second branch the loop would go on
        // opening windows.
        if (shown++ == 0)
            button(dialog, "QuickAnnotation").click();
        else
            dialog.reject();
        return std::optional(answerCode(dialog.result()));
    });
    bool quickWindow = false;
    // Registered before runMainLoop because that call returns only when the program would end. The
    // window has to be closed from in here, or the wizard would not come up a second time.
    whenShowing<AnnotationOnlyView>([&](QMainWindow& window, AnnotationOnlyView& view) {
        quickWindow = view.findChild<QToolButton*>("Load")->isVisibleTo(&view);
        window.close();
    });
    EXPECT_EQ(runMainLoop({}, Wizard::getProjectInfo), 0);
    EXPECT_TRUE(quickWindow);
    EXPECT_EQ(shown, 2) << "closing the quick-annotation window leads back to the wizard";
    EXPECT_TRUE(ProjectHelpers::recentProjects().empty());
    EXPECT_TRUE(boxes().empty());
}

}    // namespace
}    // namespace Ombrelix::AppTests
