#include "network/ProjectEndpoints.h"

#include "tests/network/LoopbackResponder.h"
#include "tests/network/NetworkTestSupport.h"

#include "sdk/net/StaticAuthorizationProvider.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

/// A responder that answers every request with one reply, and the project URL on it.
struct ProjectStandIn
{
    explicit ProjectStandIn(HttpReply reply) : responder([reply](HttpExchange const&) { return reply; }) {}

    Filesystem::Url projectUrl() const { return Filesystem::Url(responder.url() + "/api/v1/projects/4"); }

    LoopbackResponder responder;
    Network::StaticAuthorizationProvider provider;
};

}    // namespace

TEST(ProjectEndpoints, PermissionsAreReadAndFailClosed)
{
    struct Case
    {
        std::string body;
        int userId;
        bool canDelete;
        bool canAnnotate;
        bool canEditConfig;
    };
    std::vector<Case> const cases{
        {R"({"user_id": 5, "can_delete": true, "can_edit_config": true, "can_annotate": true})", 5, true, true, true},
        {R"({"user_id": 6, "can_delete ": true, "can_annotate": false})", 6, true, false, false},
        {R"({"can_delete": false, "can_delete ": true, "can_annotate": "yes", "can_edit_config": 1})", 0, false, false, false},
        {"not json", 0, false, false, false},
    };
    ThreadRequests requests;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.body);
        ProjectStandIn server(HttpReply::json(200, c.body));
        auto const permissions = Network::getProjectPermissions(server.projectUrl(), server.provider, nullptr);
        ASSERT_TRUE(permissions);
        EXPECT_EQ(permissions->userId, c.userId);
        EXPECT_EQ(permissions->canDelete, c.canDelete);
        EXPECT_EQ(permissions->canAnnotate, c.canAnnotate);
        EXPECT_EQ(permissions->canEditConfig, c.canEditConfig);
        EXPECT_EQ(server.responder.exchanges()[0].target, "/api/v1/projects/4/user/me");
        EXPECT_EQ(server.responder.exchanges()[0].header("content-type"), "application/json");
    }

    ProjectStandIn forbidden(HttpReply::json(403, R"({"detail": "Not a member"})"));
    auto const refused = Network::getProjectPermissions(forbidden.projectUrl(), forbidden.provider, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), 403);

    Network::ProjectPermissions const none = Network::ProjectPermissions::noRights();
    EXPECT_EQ(none.userId, -1);
    EXPECT_FALSE(none.canDelete || none.canEditConfig || none.canAddData || none.canEditData || none.canDeleteData || none.canAnnotate);
}

TEST(ProjectEndpoints, ProjectListIsAllOrNothing)
{
    struct Case
    {
        int status;
        std::string body;
        std::vector<Network::ServerProject> expected;
        bool read;    // false: the failure is reported
    };
    std::vector<Case> const cases{
        {200, R"([{"name": "Liver", "id": 12}, {"name": "Lungs", "id": 3, "extra": true}])", {{"Liver", "12", ""}, {"Lungs", "3", ""}}, true},
        {200, R"([{"name": "Liver", "id": 12, "owner": {"name": "ana", "display_name": "Ana Aubert"}}, {"name": "Liver", "id": 3, "owner": {"name": "ben"}}])",
         {{"Liver", "12", "Ana Aubert (ana)"}, {"Liver", "3", "ben"}}, true},
        {200, R"([{"name": "Liver", "id": 12}, {"name": 7, "id": 3}])", {}, false},
        {200, R"([{"name": "Liver", "id": "12"}])", {}, false},
        {200, R"([{"name": "Liver", "id": 12}, 5])", {}, false},
        {200, R"([{"name": "Liver", "id": 2.5}])", {{"Liver", "0", ""}}, true},
        {200, R"({"name": "Liver", "id": 12})", {}, false},
        {200, "not json", {}, false},
        {200, "[]", {}, true},
        {401, R"([{"name": "Liver", "id": 12}])", {}, false},
    };
    ThreadRequests requests;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.body);
        ProjectStandIn server(HttpReply::text(c.status, c.body));
        EXPECT_EQ(Network::getProjectList(Filesystem::Url(server.responder.url()), server.provider), c.expected);
        EXPECT_EQ(server.responder.exchanges()[0].target, "/api/v1/projects/");
        auto const reported = Network::requestProjectList(Filesystem::Url(server.responder.url()), server.provider);
        EXPECT_EQ(reported.hasValue(), c.read);
        if (reported)
        {
            EXPECT_EQ(*reported, c.expected);
        }
        else
        {
            EXPECT_FALSE(reported.error().empty());
        }
    }
}

TEST(ProjectEndpoints, MetaDataIsReadAndWrittenAsJson)
{
    ThreadRequests requests;
    ProjectStandIn empty(HttpReply::text(200, ""));
    EXPECT_TRUE(Network::getProjectMetaData(empty.projectUrl(), empty.provider, nullptr).isEmpty());

    ProjectStandIn stored(HttpReply::text(200, R"({"windowing": {"preset": "lung"}})"));
    QJsonObject const metaData = Network::getProjectMetaData(stored.projectUrl(), stored.provider, nullptr);
    EXPECT_EQ(metaData.value("windowing").toObject().value("preset").toString(), "lung");
    EXPECT_EQ(stored.responder.exchanges()[0].target, "/api/v1/projects/4/meta_data");

    QJsonObject const update{{"windowing", QJsonObject{{"preset", "bone"}}}};
    EXPECT_TRUE(Network::updateProjectMetaData(stored.projectUrl(), stored.provider, update, nullptr).applied());
    HttpExchange const put = stored.responder.exchanges()[1];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.body, QJsonDocument(update).toJson(QJsonDocument::Indented).toStdString());

    ProjectStandIn failing(HttpReply::json(500, "{}"));
    EXPECT_TRUE(Network::getProjectMetaData(failing.projectUrl(), failing.provider, nullptr).isEmpty());
    EXPECT_FALSE(Network::updateProjectMetaData(failing.projectUrl(), failing.provider, update, nullptr).applied());
}

TEST(ProjectEndpoints, EditProjectFailuresCarryTheServerLines)
{
    ThreadRequests requests;
    QJsonObject const project{{"name", "Liver"}, {"revision", 3}};
    auto messageOf = [&](HttpReply reply) -> std::string {
        ProjectStandIn server(std::move(reply));
        try
        {
            Network::editProject(server.projectUrl(), server.provider, project, nullptr);
        }
        catch (std::runtime_error const& error)
        {
            return error.what();
        }
        EXPECT_EQ(server.responder.exchanges()[0].body, QJsonDocument(project).toJson(QJsonDocument::Indented).toStdString());
        return "no error";
    };
    EXPECT_EQ(messageOf(HttpReply::json(200, "{}")), "no error");
    EXPECT_EQ(messageOf(HttpReply::json(422, R"({"detail": [{"loc": ["body", "name"], "msg": "too long"}, {"loc": [], "msg": "revision is old"}]})")),
              "Updating remote project failed (HTTP status 422)\n\tbody/name: too long\n\trevision is old");
    EXPECT_EQ(messageOf(HttpReply{500, {{"Content-Type", "text/html"}}, "<html>oops</html>"}), "Updating remote project failed (HTTP status 500)");
}
