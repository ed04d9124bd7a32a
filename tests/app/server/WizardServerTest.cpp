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
#include "tests/support/RecordedDialogs.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <optional>

namespace Ombrelix::Testing {
namespace {

using namespace Dadoru;
using Kind = QtHelpers::DialogRequest::Kind;

class WizardServerTest : public LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "WizardServer"));
        RezudediDeruvu::registerGlobals();
        m_dialogs.emplace();
    }
    void TearDown() override
    {
        m_dialogs.reset();
        LabelsServerTest::TearDown();
    }

    /// Opens the project as `user` and, in its window, answers the settings dialog with `edit` applied to the
    /// project's definition, clicks "Settings" and gives the window to `check`. The exit code of the main loop.
    int editSettings(int projectId, std::string const& user, std::string const& password, std::function<void(SettingsDialogResult&)> const& edit,
                     std::function<void(QMainWindow&, MainView&)> const& check, int* chooserCalls)
    {
        QtHelpers::answerDialogsOfKind(Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
            auto& window = *static_cast<SettingsWindow*>(request.widget);
            m_readOnlyDialog = window.findChild<QLineEdit*>("NameEdit")->isReadOnly();
            SettingsDialogResult result = TestSupport::resultOf(*m_project);
            edit(result);
            window.settingsResult() = std::move(result);
            return std::optional(AppTests::answerCode(QDialog::Accepted));
        });
        // Answers the login before the settings dialog's answerer sees it.
        DialogAnswer login([&](Network::LoginDialog& dialog) { return enterCredentials(dialog, user, password); });
        AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            m_project = &view.project();
            view.findChild<QPushButton*>("Settings")->click();
            check(window, view);
        });
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{m_server.projectUrl(projectId), std::nullopt, std::nullopt};
        return runMainLoop(args, [chooserCalls] {
            ++*chooserCalls;
            return ProjectWizard::Info{};
        });
    }

    std::string serverName(int projectId)
    {
        return m_server.runScript("result = {'name': client('ana').get('/api/v1/projects/" + std::to_string(projectId) + "').json()['name']}")
            .value("name")
            .toString()
            .toStdString();
    }

    std::optional<TestSupport::RecordedDialogs> m_dialogs;
    Project* m_project = nullptr;
    bool m_readOnlyDialog = false;
};

TEST_F(WizardServerTest, CreateNewProjectCreatesItOnTheServerAndOpensIt)
{
    m_server.createProject("ana", "Liver study");
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    std::shared_ptr<DadoruAuthorizationProvider> const provider = DadoruAuthorizationProvider::acquireProjectAuthorization(Filesystem::Url(m_server.url()), nullptr);
    ASSERT_TRUE(provider);

    std::unordered_set<std::string> refusedNames;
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
    EXPECT_FALSE(chosen->remoteInfo);
    EXPECT_EQ(chosen->newProjectSettings->settings.path.toStdString(), m_server.url());
    EXPECT_EQ(chosen->newProjectSettings->authorizationProvider, provider);

    QString opened;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        opened = view.project().settings.name;
        EXPECT_EQ(view.project().type, Project::Remote);
        window.close();
    });
    auto once = std::make_shared<std::optional<ProjectWizard::Info>>(std::move(chosen));
    EXPECT_EQ(runMainLoop({}, [once] {
                  ProjectWizard::Info info;
                  if (*once)
                      info = std::move(**once);
                  once->reset();
                  return info;
              }),
              0);
    EXPECT_EQ(opened, "Kidney study");
    std::vector<std::string> names;
    for (auto const& [name, id] : Network::getProjectList(Filesystem::Url(m_server.url()), *provider))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Liver study", "Kidney study"}));
}

TEST_F(WizardServerTest, AnAcceptedRemoteEditClosesTheProject)
{
    int const id = m_server.createProject("ana", "Liver study").value("project").toInt();
    int chooserCalls = 0;
    EXPECT_EQ(editSettings(
                  id, "ana", "secret-a", [](SettingsDialogResult& result) { result.settings.name = "Liver study 2"; },
                  [](QMainWindow&, MainView&) {}, &chooserCalls),
              0);
    EXPECT_EQ(chooserCalls, 1) << "the project was closed and the program went back to the wizard";
    EXPECT_EQ(serverName(id), "Liver study 2");
}

TEST_F(WizardServerTest, ARejectedRemoteEditIsShownAndTheProjectStaysInStep)
{
    QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
    int const id = created.value("project").toInt();
    std::string const datasetPath = "/api/v1/projects/" + std::to_string(id) + "/datasets/" + std::to_string(created.value("datasets").toArray().at(0).toInt());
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
                      m_server.runScript("assert client('ana').put('" + datasetPath + "', {'name': 'renamed'}).status in (200, 204)\nresult = {}");
                      Project const& project = view.project();
                      eventsArrive = TestSupport::eventually([&project] { return project.descriptors.front()->name == "renamed"; });
                      window.close();
                  },
                  &chooserCalls),
              0);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(eventsArrive) << "the event listener runs again after the failed edit";
    EXPECT_EQ(chooserCalls, 0);
    EXPECT_EQ(serverName(id), "Liver study");
    bool shown = false;
    for (QString const& seen : m_dialogs->seen())
        shown = shown || (seen.startsWith("Error in Could not save project: The server could not edit the project. Details: ") && seen.contains("The name is reserved"));
    EXPECT_TRUE(shown);
}

TEST_F(WizardServerTest, WithoutTheRightToEditTheConfigurationTheDialogIsReadOnlyAndNothingIsSent)
{
    int const id = m_server.createProject("ana", "Liver study").value("project").toInt();
    m_server.runScript("assert client('ana').put('/api/v1/projects/" + std::to_string(id) +
                       "/permissions/ben', {'can_annotate': True}).status in (200, 204)\nresult = {}");
    int chooserCalls = 0;
    EXPECT_EQ(editSettings(
                  id, "ben", "secret-b", [](SettingsDialogResult& result) { result.settings.name = "Not allowed"; },
                  [](QMainWindow& window, MainView&) { window.close(); }, &chooserCalls),
              0);
    EXPECT_TRUE(m_readOnlyDialog);
    EXPECT_EQ(serverName(id), "Liver study");
}

}    // namespace
}    // namespace Ombrelix::Testing
