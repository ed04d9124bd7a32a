#include "app/MainLoop.h"
#include "app/MainView.h"
#include "app/RezudediDeruvu.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/GlobalSettings.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/network/LoginTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/RecordedDialogs.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <optional>

namespace Ombrelix::Testing {
namespace {

using namespace Dadoru;

class RemoteWindowServerTest : public LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "RemoteWindow"));
        RezudediDeruvu::registerGlobals();
        m_dialogs.emplace();
    }
    void TearDown() override
    {
        m_dialogs.reset();
        LabelsServerTest::TearDown();
    }

    std::optional<TestSupport::RecordedDialogs> m_dialogs;
};


TEST_F(RemoteWindowServerTest, OpenProjectLogsInOpensAndReceivesAnotherClientsRename)
{
    QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
    std::string const projectUrl = m_server.projectUrl(created.value("project").toInt());
    std::string const datasetPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt()) + "/datasets/" +
                                    std::to_string(created.value("datasets").toArray().at(0).toInt());
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });

    bool renamed = false;
    QString windowProject;
    AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        windowProject = window.findChild<QLabel*>("ProjectName")->text();
        m_server.runScript("assert client('ana').put('" + datasetPath + "', {'name': 'renamed'}).status in (200, 204)\nresult = {}");
        Project const& project = view.project();
        renamed = TestSupport::eventually([&project] { return !project.descriptors.empty() && project.descriptors.front()->name == "renamed"; });
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{projectUrl, std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    EXPECT_EQ(login.dialogs(), 1);
    EXPECT_EQ(windowProject, "Liver study");
    EXPECT_TRUE(renamed);
}

TEST_F(RemoteWindowServerTest, RightsTheServerCouldNotTellAreExplainedAndCanBeReadAgain)
{
    QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
    std::string const projectUrl = m_server.projectUrl(created.value("project").toInt());
    struct Case
    {
        int answer;
        bool readOnly;
    };
    for (Case const& c : {Case{QMessageBox::Retry, false}, Case{QMessageBox::Ignore, true}})
    {
        SCOPED_TRACE(c.answer);
        m_dialogs.reset();
        m_dialogs.emplace(c.answer);
        m_server.clearFaults();
        m_server.addFault(QJsonObject{{"route", "/user/me$"}, {"status", 503}, {"count", 1}});
        DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });

        bool readOnly = false;
        QString label;
        AppTests::whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            readOnly = view.project().readOnly;
            auto const* readOnlyLabel = window.findChild<QLabel*>("ReadOnlyLabel");
            label = readOnlyLabel->isHidden() ? QString() : readOnlyLabel->text() + " " + readOnlyLabel->toolTip();
            window.close();
        });
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{projectUrl, std::nullopt, std::nullopt};
        EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);

        std::vector<QString> const seen = m_dialogs->seen();
        ASSERT_EQ(seen.size(), 1u) << "one box, and no claim of missing permission";
        EXPECT_TRUE(seen[0].startsWith("Rights not available: Your rights in this project could not be read from the server: the server answered 503 "
                                       "(Service Unavailable)."))
            << seen[0].toStdString();
        EXPECT_EQ(readOnly, c.readOnly);
        if (c.readOnly)
        {
            EXPECT_TRUE(label.startsWith("[Read-Only: your rights could not be read]")) << label.toStdString();
            EXPECT_TRUE(label.contains("503")) << label.toStdString();
        }
        else
            EXPECT_EQ(label, QString()) << "read again, the rights allow annotating";
    }
}

}    // namespace
}    // namespace Ombrelix::Testing
