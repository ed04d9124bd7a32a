#include "tests/network/ServerFixture.h"
#include "tests/settings/PageTestSupport.h"
#include "tests/widgets/gui/DialogAnswers.h"

#include "model/Project.h"
#include "sdk/core/GlobalSettings.h"
#include "settings/ProjectSettingsDialog.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using TestSupport::child;
using TestSupport::DialogAnswers;

class RemoteProjectDialog : public Testing::LabelsServerTest
{
protected:
    /// Runs the new-remote-project dialog, types `name` and presses Accept once; the boxes shown go to `boxes`.
    std::optional<SettingsDialogResult> defineProject(std::string const& serverUrl, std::shared_ptr<Network::AuthorizationProvider> provider,
                                                      QString const& name, std::vector<QString>& boxes)
    {
        DialogAnswers answers;
        answers.answer(DialogAnswers::Kind::MessageBox, [&boxes](QtHelpers::DialogRequest const& request) {
            boxes.push_back(request.title + ": " + request.text);
            QtHelpers::DialogAnswer reply;
            reply.code = QMessageBox::Ok;
            return reply;
        });
        answers.answer(DialogAnswers::Kind::Dialog, [name](QtHelpers::DialogRequest const& request) {
            child<QLineEdit>(*request.widget, "NameEdit")->setText(name);
            child<QPushButton>(*request.widget, "Accept")->click();
            return QtHelpers::DialogAnswer{};
        });
        return remoteProjectSettingsDialog(serverUrl, std::move(provider), {}, "1.0", nullptr);
    }
};

TEST_F(RemoteProjectDialog, NameIsCheckedOnTheServerAndTheProjectCreatedFromTheResult)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "RemoteProjectDialog"));
    auto ana = m_server.login("ana", "secret-a");
    ASSERT_TRUE(ana);
    m_server.createProject("ana", "Liver study");

    std::vector<QString> boxes;
    EXPECT_FALSE(defineProject(m_server.url(), ana, "Liver study", boxes));
    EXPECT_EQ(boxes, std::vector<QString>{"Invalid project name: A project with the name <b>Liver study</b> already exists on the server"});

    boxes.clear();
    std::optional<SettingsDialogResult> result = defineProject(m_server.url(), ana, "liver study", boxes);
    ASSERT_TRUE(result) << "another letter case passes";
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(result->settings.path.isEmpty());

    // What the start wizard does with the result.
    result->settings.path = QString::fromStdString(m_server.url());
    result->authorizationProvider = ana;
    auto project = Project::createNewRemoteProject(result->settings, result->tagTypes, result->pixelwiseLayers, result->geometricAnnotationLayers,
                                                   result->authorizationProvider, nullptr);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->settings.name, "liver study");
    EXPECT_EQ(project->type, Project::Remote);
    EXPECT_EQ(project->pixelwiseLayers.size(), 1u);
}

// A list the server does not give holds no conflicting name: the name passes, as one the server does not have.
TEST_F(RemoteProjectDialog, ANameThatCannotBeCheckedPasses)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "RemoteProjectDialogFailure"));
    auto stranger = std::make_shared<Network::StaticAuthorizationProvider>();    // no token: the server refuses the list
    std::vector<QString> boxes;
    std::optional<SettingsDialogResult> const result = defineProject(m_server.url(), stranger, "New study", boxes);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->settings.name, "New study");
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
}

}    // namespace
}    // namespace Ombrelix
