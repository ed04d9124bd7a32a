/*
 * Runs the real main loop against a test server and checks what creating a project or editing its
 * settings leaves behind, both in the program and on the server. Dialogs never wait for a person:
 * answerers registered beforehand fill them in or click their buttons, and a callback on the shown
 * window clicks "Settings" and inspects the outcome. These have to be registered before
 * runMainLoop, which blocks until the program ends. The server's side is read through scripts run
 * as a client of their own, so a stale copy in the program can't pass for a stored change.
 */
#include "app/MainLoop.h"
#include "app/MainView.h"
#include "app/ProjectWizard.h"
#include "app/RezudediDeruvu.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "network/DadoruAuthorizationProvider.h"
#include "network/ProjectEndpoints.h"
#include "sdk/core/GlobalSettings.h"
#include "settings/ProjectSettingsDialog.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/network/LoginTestSupport.h"
#include "tests/network/ServerFixture.h"
#include "tests/settings/SettingsFixtures.h"
#include "tests/support/BusyDialogs.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/TestSupport.h"
#include "tests/support/SystemInput.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QThread>

#include <optional>

namespace Ombrelix::Testing {
namespace {

using namespace Dadoru;
using Kind = QtHelpers::DialogRequest::Kind;

// Holds the state that the callbacks of one run share. editSettings fills m_project when the
// window shows, and the dialog answerer reads it during the click that follows, so that order has
// to stay.
class WizardServerTest : public LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        // A skip or a fatal failure in the base SetUp only leaves that function, so it has to be
        // asked for here, or the set-up would go on without a usable server.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "WizardServer"));
        RezudediDeruvu::registerGlobals();
        m_dialogs.emplace();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the dialog recorder goes before the base class
        // tears down what it set up first.
        m_dialogs.reset();
        LabelsServerTest::TearDown();
    }

    /// Opens the project as `user` and, in its window, answers the settings dialog with `edit` applied to the
    /// project's definition, clicks "Settings" and gives the window to `check`. The exit code of the main loop.
    int editSettings(int projectId, std::string const& user, std::string const& password, std::function<void(SettingsDialogResult&)> const& edit,
                     std::function<void(QMainWindow&, MainView&)> const& check, int* chooserCalls)
    {
        // Runs inside the click on "Settings" below, by when m_project is set. It holds references
        // to the parameters of this call, so it is good only until editSettings returns. The cast
        // is unchecked and relies on the settings dialog being what reaches it.
        QtHelpers::answerDialogsOfKind(Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
            auto& window = *static_cast<SettingsWindow*>(request.widget);
            m_readOnlyDialog = window.findChild<QLineEdit*>("NameEdit")->isReadOnly();
            // Starts from the project's present definition, so `edit` touches only what it wants
            // changed, and an `edit` that does nothing yields an accepted but unchanged result.
            // The result is put straight into the window, past its widgets.
            SettingsDialogResult result = TestSupport::resultOf(*m_project);
            edit(result);
            window.settingsResult() = std::move(result);
            return std::optional(AppTests::answerCode(QDialog::Accepted));
        });
        // Answers the login before the settings dialog's answerer sees it.
        DialogAnswer login([&](Network::LoginDialog& dialog) { return enterCredentials(dialog, user, password); });
        // click() returns only after the dialog has been answered and the result dealt with, so
        // `check` sees the window as the edit left it: hidden if the project was closed, visible
        // if the edit failed.
        AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            m_project = &view.project();
            view.findChild<QPushButton*>("Settings")->click();
            check(window, view);
        });
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{m_server.projectUrl(projectId), std::nullopt, std::nullopt};
        // Called when the program goes back to project selection. The empty Info chooses nothing
        // and ends the loop, so one closed project gives one call, and a window closed by the test
        // gives none.
        int const exitCode = runMainLoop(args, [chooserCalls] {
            ++*chooserCalls;
            return ProjectWizard::Info{};
        });
        m_logins = login.dialogs();
        return exitCode;
    }

    // Asks the server afresh as ana, whoever edited the project. She creates the projects in these
    // tests, so she can read them even where ben is the one logged in to the program.
    std::string serverName(int projectId)
    {
        return m_server.runScript("result = {'name': client('ana').get('/api/v1/projects/" + std::to_string(projectId) + "').json()['name']}")
            .value("name")
            .toString()
            .toStdString();
    }

    // The tests compare this before and after a run: a stored edit raises it by one even if the
    // content stayed the same, which tells an unchanged edit that was sent from one that wasn't.
    int revision(int projectId)
    {
        return m_server.runScript("result = {'revision': client('ana').get('/api/v1/projects/" + std::to_string(projectId) + "').json()['revision']}")
            .value("revision")
            .toInt();
    }

    // Optional so that a test can replace it midway, to start with an empty record or to answer
    // message boxes differently.
    std::optional<TestSupport::RecordedDialogs> m_dialogs;
    // Belongs to the open window's view and is not owned here. It is valid only while that project
    // is open, so don't use it once the main loop has returned.
    Project* m_project = nullptr;
    // Taken from the name field, which stands for the whole dialog, before the answerer changes
    // anything.
    bool m_readOnlyDialog = false;
    /// The login dialogs of the last editSettings.
    int m_logins = 0;
};

TEST_F(WizardServerTest, CreateNewProjectCreatesItOnTheServerAndOpensIt)
{
    // A project that is there already, so the list at the end shows the new one added beside it
    // and not in its place.
    m_server.createProject("ana", "Liver study");
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    std::shared_ptr<DadoruAuthorizationProvider> const provider = DadoruAuthorizationProvider::acquireProjectAuthorization(Filesystem::Url(m_server.url()), nullptr);
    ASSERT_TRUE(provider);

    std::unordered_set<std::string> refusedNames;
    // Both dialogs on the way to a new project come through this answerer and are told apart by
    // the key. For the list, the answer is the result the dialog itself has after the click, so
    // the button has to work for the test to go on.
    QtHelpers::answerDialogsOfKind(Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
        if (request.key == "ServerProjectList")
        {
            request.widget->findChild<QPushButton*>("CreateNewProject")->click();
            return std::optional(AppTests::answerCode(static_cast<QDialog*>(request.widget)->result()));
        }
        auto& window = *static_cast<SettingsWindow*>(request.widget);
        SettingsDialogResult result;
        result.settings.name = "Kidney study";
        result.settings.projectType = Project::Pixelwise;
        result.settings.dataType = 0xF;
        result.pixelwiseLayers.push_back(TestSupport::pixelwiseLayer("Organs", "", {"Kidney"}));
        result.pixelwiseLabelMappings.emplace_back(2);
        window.settingsResult() = std::move(result);
        return std::optional(AppTests::answerCode(QDialog::Accepted));
    });
    std::optional<ProjectWizard::Info> chosen = ProjectWizard::getProjectFromServerProjectList(m_server.url(), provider, nullptr);
    ASSERT_TRUE(chosen && chosen->newProjectSettings);
    // Nothing on the server has been picked, so there is no remoteInfo. The new settings carry the
    // server's address as their path, not a project's, along with the provider already logged in.
    EXPECT_FALSE(chosen->remoteInfo);
    EXPECT_EQ(chosen->newProjectSettings->settings.path.toStdString(), m_server.url());
    EXPECT_EQ(chosen->newProjectSettings->authorizationProvider, provider);

    QString opened;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        opened = view.project().settings.name;
        EXPECT_EQ(view.project().type, Project::Remote);
        window.close();
    });
    // Copies of the chooser lambda share this one optional, so the project is handed out once even
    // if the callable is copied. The first call gives the chosen project, the second an empty
    // Info, which ends the loop.
    auto once = std::make_shared<std::optional<ProjectWizard::Info>>(std::move(chosen));
    EXPECT_EQ(runMainLoop({}, [once] {
                  ProjectWizard::Info info;
                  if (*once)
                      info = std::move(**once);
                  // Moving out of the optional's value leaves the optional engaged. Without the
                  // reset, the next call would hand out the emptied Info as if it were another
                  // choice.
                  once->reset();
                  return info;
              }),
              0);
    EXPECT_EQ(opened, "Kidney study");
    std::vector<std::string> names;
    for (Network::ServerProject const& project : Network::getProjectList(Filesystem::Url(m_server.url()), *provider))
        names.push_back(project.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Liver study", "Kidney study"}));
}

// An accepted edit is sent and the project closed, back to project selection, also when nothing was changed: the
// dialog has said so.
TEST_F(WizardServerTest, AnAcceptedRemoteEditIsSentAndClosesTheProjectChangedOrNot)
{
    // Each pass has a project of its own, so the revision it starts from owes nothing to the pass
    // before.
    for (bool const changed : {true, false})
    {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        int const id = m_server.createProject("ana", "Liver study").value("project").toInt();
        int const startRevision = revision(id);
        int chooserCalls = 0;
        // Starts with the value that fails the test, so a window callback that never ran can't
        // pass for a closed window.
        bool stillOpen = true;
        EXPECT_EQ(editSettings(
                      id, "ana", "secret-a",
                      [changed](SettingsDialogResult& result) {
                          if (changed)
                              result.settings.name = "Liver study 2";
                      },
                      [&](QMainWindow& window, MainView&) { stillOpen = window.isVisible(); }, &chooserCalls),
                  0);
        EXPECT_FALSE(stillOpen);
        EXPECT_EQ(chooserCalls, 1) << "the program went back to project selection";
        EXPECT_EQ(revision(id), startRevision + 1) << "the edit was sent once";
        EXPECT_EQ(serverName(id), changed ? "Liver study 2" : "Liver study");
    }
}

TEST_F(WizardServerTest, ARejectedRemoteEditIsShownAndTheProjectStaysInStep)
{
    // The dataset created along with the project is renamed later, to see whether events still
    // reach the program.
    QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
    int const id = created.value("project").toInt();
    std::string const datasetPath = "/api/v1/projects/" + std::to_string(id) + "/datasets/" + std::to_string(created.value("datasets").toArray().at(0).toInt());
    // The fault refuses only a PUT on the project itself. The closing "$" matters: with id 7 it
    // matches "/api/v1/projects/7" but not "/api/v1/projects/7/datasets/3", so the renaming below
    // still gets through.
    m_server.addFault(QJsonObject{{"route", QString("^/api/v1/projects/%1/?$").arg(id)},
                                  {"method", "PUT"},
                                  {"status", 422},
                                  {"content_type", "application/json"},
                                  {"body", R"({"detail": "The name is reserved"})"}});
    bool stillOpen = false;
    bool eventsArrive = false;
    int chooserCalls = 0;
    EXPECT_EQ(editSettings(
                  id, "ana", "secret-a", [](SettingsDialogResult& result) { result.settings.name = "Reserved"; },
                  [&](QMainWindow& window, MainView& view) {
                      stillOpen = window.isVisible();
                      // The rename comes from another client after the edit has failed, so the
                      // program can learn of it only from an event that arrives now.
                      m_server.runScript("assert client('ana').put('" + datasetPath + "', {'name': 'renamed'}).status in (200, 204)\nresult = {}");
                      Project const& project = view.project();
                      eventsArrive = TestSupport::eventually([&project] { return project.descriptors.front()->name == "renamed"; });
                      // The refused edit leaves the project open, so the test has to close the
                      // window for runMainLoop to return. That ends the program without a visit to
                      // project selection.
                      window.close();
                  },
                  &chooserCalls),
              0);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(eventsArrive) << "the event listener runs again after the failed edit";
    EXPECT_EQ(chooserCalls, 0);
    EXPECT_EQ(serverName(id), "Liver study");
    bool shown = false;
    // Other dialogs may have been recorded too, so one entry has to have both the program's own
    // wording and the detail sent by the server.
    for (QString const& seen : m_dialogs->seen())
        shown = shown || (seen.startsWith("Error in Could not save project: The server could not edit the project. Details: ") && seen.contains("The name is reserved"));
    EXPECT_TRUE(shown);
}

// A label is added twice through the dialog, driven by clicks, each accepted edit closing the project and project
// selection opening it again with the same login: on a fresh project, after an Accept that changed nothing (which is
// sent and closes as well), and while another client adds a label with the dialog open (the refused edit is made
// again on the server's record, keeping the other's label).
TEST_F(WizardServerTest, SettingsAreChangedTwiceWhateverCameBefore)
{
    enum class Before
    {
        Nothing,
        AcceptWithoutChange,
        AnotherClientsChange
    };
    // `revisions` is how far the revision rises over the whole case, whereas `labels` is the total
    // in the first layer at the end, counting those the project was created with.
    struct Case
    {
        char const* what;
        Before before;
        int revisions;
        int labels;
    };
    // The project starts with two labels, and two are added: 4. An Accept without change costs one
    // more revision but adds no label: 3 and 4. The other client's PUT is one revision and one
    // label more: 3 and 5. The refused edit itself adds no revision.
    Case const cases[] = {{"a fresh project", Before::Nothing, 2, 4},
                          {"after an Accept without change", Before::AcceptWithoutChange, 3, 4},
                          {"after another client's change", Before::AnotherClientsChange, 3, 5}};
    // Message boxes are answered with Yes here, because the third case asks whether to make the
    // edit again on the server's record.
    m_dialogs.reset();
    m_dialogs.emplace(QMessageBox::Yes);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        int const id = m_server.createProject("ana", "Study " + std::to_string(&c - cases)).value("project").toInt();
        std::string const path = "/api/v1/projects/" + std::to_string(id);
        int const startRevision = revision(id);

        // Each Settings click is answered by clicking "Add new label" (or not, for no change) and Accept.
        std::vector<bool> changes;
        if (c.before == Before::AcceptWithoutChange)
            changes.push_back(false);
        // One entry for each settings dialog: {true, true} in most cases, {false, true, true}
        // after an Accept without change. The size also fixes how many windows are edited before
        // the last one is closed.
        changes.insert(changes.end(), {true, true});
        std::size_t dialogs = 0;
        QtHelpers::answerDialogsOfKind(Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
            auto& window = *static_cast<SettingsWindow*>(request.widget);
            window.show();
            QApplication::processEvents();
            // Made when the first dialog is already open and before its Accept, so the edit rests
            // on a record that is out of date by the time it is sent.
            if (c.before == Before::AnotherClientsChange && dialogs == 0)
                m_server.runScript("c = client('ana')\np = c.get('" + path +
                                   "').json()\n"
                                   "p['layers'][0]['dadoru'].append({'type': 0, 'name': 'Vessel', 'color': '#00ffff', 'value': 9})\n"
                                   "r = c.put('" + path + "', p)\nassert r.status in (200, 204), r\nresult = {}");
            // There is no bounds check: this relies on clickSettings opening no more dialogs than
            // `changes` has entries.
            bool const change = changes[dialogs];
            ++dialogs;
            EXPECT_TRUE(!change || TestSupport::clickAddLabel(window));
            TestSupport::clickOn(window.findChild<QPushButton*>("Accept"));
            window.hide();
            return std::optional(AppTests::answerCode(window.result()));
        });
        DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });

        // Every accepted dialog closes the project; project selection opens it again with the login it had, until
        // the last window, which is closed.
        std::shared_ptr<Network::AuthorizationProvider> provider;
        int windows = 0;
        // A named std::function, so that the lambda can register itself again for the next window.
        // It is captured by reference and has to outlive runMainLoop.
        std::function<void(QMainWindow&, MainView&)> clickSettings = [&](QMainWindow& window, MainView& view) {
            // With two changes, windows 1 and 2 are edited and window 3 is closed, which ends the
            // loop.
            if (++windows > int(changes.size()))
            {
                window.close();
                return;
            }
            // Taken before the click, since the accepted edit closes the project. The shared
            // pointer keeps the login alive until project selection passes it on.
            provider = view.project().authProviderShared();
            TestSupport::clickOn(view.findChild<QPushButton*>("Settings"));
            // Only now that this window has gone: the one opened again is the next to show.
            AppTests::whenTheWindowShows(clickSettings);
        };
        AppTests::whenTheWindowShows(clickSettings);
        int chooserCalls = 0;
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{m_server.projectUrl(id), std::nullopt, std::nullopt};
        EXPECT_EQ(runMainLoop(args,
                              [&] {
                                  ++chooserCalls;
                                  ProjectWizard::Info info;
                                  // Handing over the provider of the closed project is what spares
                                  // a second login; the count of login dialogs below checks it.
                                  info.remoteInfo = ProjectWizard::RemoteInfo{m_server.url(), m_server.projectUrl(id), provider};
                                  return info;
                              }),
                  0);
        EXPECT_EQ(windows, int(changes.size()) + 1);
        EXPECT_EQ(chooserCalls, int(changes.size())) << "each accepted edit went back to project selection";
        EXPECT_EQ(login.dialogs(), 1) << "with the same login";
        EXPECT_EQ(revision(id), startRevision + c.revisions);
        EXPECT_EQ(m_server.runScript("result = {'n': len(client('ana').get('" + path + "').json()['layers'][0]['dadoru'])}").value("n").toInt(), c.labels)
            << "both added labels (and the other client's) are on the server";
        bool askedToApplyOnTheServersRecord = false;
        for (QString const& seen : m_dialogs->seen())
        {
            EXPECT_FALSE(seen.contains("Could not save project")) << seen.toStdString();
            askedToApplyOnTheServersRecord = askedToApplyOnTheServersRecord || seen.startsWith("Project changed on server: ");
        }
        EXPECT_EQ(askedToApplyOnTheServersRecord, c.before == Before::AnotherClientsChange);
        // Cleared so that the next case judges only its own dialogs.
        m_dialogs->clear();
    }
}

// Ana's settings change waits on a server that holds its answer, and she cancels the busy dialog. The window reads the
// project back before it says anything: a server that goes on to store the change has the project closed, back to
// project selection, without a box; a server that drops the request keeps the project as it was, and the box says so,
// naming no status that no server sent.
TEST_F(WizardServerTest, ACancelledSettingsChangeReadsTheProjectBackAndSaysWhatTheServerHolds)
{
    struct Case
    {
        char const* what;
        QJsonObject fault;
        bool stored;
    };
    // Both cases hold the PUT for 2 seconds, long enough to be cancelled. In the first the change
    // is then stored, and the GET that reads the project back is held for 3 seconds, so its answer
    // comes after the change. In the second the request is dropped when its hold ends.
    for (Case const& c : {Case{"stored after the cancel", {{"delay", 2}}, true}, Case{"dropped", {{"delay", 2}, {"reset", "before"}}, false}})
    {
        SCOPED_TRACE(c.what);
        m_dialogs.reset();
        m_dialogs.emplace();
        int const id = m_server.createProject("ana", "Liver study").value("project").toInt();
        QString const route = QString("^/api/v1/projects/%1/?$").arg(id);
        // Filled only inside the edit, so that busy dialogs shown while logging in or opening the
        // project are left alone.
        std::optional<TestSupport::CancelWhenBusy> cancel;
        bool stillOpen = false;
        int chooserCalls = 0;
        EXPECT_EQ(editSettings(
                      id, "ana", "secret-a",
                      [&](SettingsDialogResult& result) {
                          result.settings.name = "Liver study, checked";
                          // The table's fault lacks the route, which depends on the id of the
                          // project just created, so a copy is completed here. The count of 1
                          // confines it to the one PUT under test.
                          QJsonObject fault = c.fault;
                          fault.insert("route", route);
                          fault.insert("method", "PUT");
                          fault.insert("count", 1);
                          m_server.addFault(fault);
                          // The project is read back once the held change has been served.
                          if (c.stored)
                              m_server.addFault({{"route", route}, {"method", "GET"}, {"delay", 3}, {"count", 1}});
                          cancel.emplace();
                      },
                      [&](QMainWindow& window, MainView&) {
                          stillOpen = window.isVisible();
                          window.close();
                      },
                      &chooserCalls),
                  0);
        // If nothing was cancelled, the checks below would say nothing about cancelling, so the
        // test stops here.
        ASSERT_TRUE(cancel && cancel->clicked()) << "the settings change showed no busy dialog";
        std::vector<QString> const seen = m_dialogs->seen();
        // Joined into one text, so that a phrase can be looked for, or ruled out, across all
        // recorded dialogs at once.
        QString const all = QStringList(seen.begin(), seen.end()).join("\n");
        EXPECT_FALSE(all.contains("HTTP status")) << all.toStdString();
        if (c.stored)
        {
            EXPECT_FALSE(all.contains("Could not save project")) << all.toStdString();
            EXPECT_FALSE(stillOpen);
            EXPECT_EQ(chooserCalls, 1) << "the project was not closed once the server held the change";
        }
        else
        {
            EXPECT_TRUE(stillOpen);
            EXPECT_TRUE(all.contains("The settings were not changed: it was cancelled before the server answered, and the server has not made the change"))
                << all.toStdString();
            // The dropped request is gone once its hold is over.
            QThread::sleep(2);
        }
        EXPECT_EQ(serverName(id), c.stored ? "Liver study, checked" : "Liver study");
    }
}

TEST_F(WizardServerTest, WithoutTheRightToEditTheConfigurationTheDialogIsReadOnlyAndNothingIsSent)
{
    int const id = m_server.createProject("ana", "Liver study").value("project").toInt();
    // Ben may annotate but is given no right to edit the configuration, which is what should make
    // his dialog read-only.
    m_server.runScript("assert client('ana').put('/api/v1/projects/" + std::to_string(id) +
                       "/permissions/ben', {'can_annotate': True}).status in (200, 204)\nresult = {}");
    int chooserCalls = 0;
    // The helper changes the name and accepts even though the fields are read-only, so the test
    // does not depend on the widgets alone to keep the change off the server.
    EXPECT_EQ(editSettings(
                  id, "ben", "secret-b", [](SettingsDialogResult& result) { result.settings.name = "Not allowed"; },
                  [](QMainWindow& window, MainView&) { window.close(); }, &chooserCalls),
              0);
    EXPECT_TRUE(m_readOnlyDialog);
    EXPECT_EQ(serverName(id), "Liver study");
}

}    // namespace
}    // namespace Ombrelix::Testing
