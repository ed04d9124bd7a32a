#include "app/RemoteUpkeep.h"
#include "model/Project.h"
#include "model/ThumbnailLoader.h"
#include "sdk/net/AuthorizationProvider.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/TestSupport.h"

namespace Ombrelix::AppTests {
namespace {

using namespace std::chrono;

/// A provider whose token, refresh and login the test decides.
class ScriptedProvider : public Network::AuthorizationProvider
{
public:
    std::string authorization(Filesystem::Url const&) const override { return {}; }
    bool refreshAuthorization(Filesystem::Url const&, int) override
    {
        ++refreshes;
        if (refreshWorks)
            expiry = system_clock::now() + tokenLife;
        // As the project's provider: a refused renewal drops the token, an unanswered one keeps it.
        else if (serverAnswers)
            expiry.reset();
        return refreshWorks;
    }
    bool acquireAuthorization(Filesystem::Url const&, std::string message) override
    {
        loginMessages.push_back(message);
        if (loginWorks)
            expiry = system_clock::now() + tokenLife;
        return loginWorks;
    }
    void removeAuthorization(Filesystem::Url const&) override {}
    std::optional<Network::AccessToken> accessToken(Filesystem::Url const&) const override
    {
        if (!expiry)
            return std::nullopt;
        Network::AccessToken token;
        token.expiry = *expiry;
        return token;
    }

    std::optional<system_clock::time_point> expiry;
    seconds tokenLife = hours(1);
    bool refreshWorks = true;
    bool serverAnswers = true;
    bool loginWorks = true;
    int refreshes = 0;
    std::vector<std::string> loginMessages;
};

class RemoteUpkeepTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        m_provider = std::make_shared<ScriptedProvider>();
        m_project = std::make_unique<Project>(false, Project::Remote, m_provider);
        // Nothing listens there: the listener's polls fail and are retried, which is all this test needs of it.
        m_project->settings.path = "https://127.0.0.1:9/api/v1/projects/1";
        m_upkeep = std::make_unique<Dadoru::RemoteUpkeep>(*m_project, [this] { ++m_closed; }, nullptr, m_thumbnails);
    }
    void TearDown() override
    {
        m_upkeep.reset();
        m_project.reset();
        WindowTest::TearDown();
    }

    /// Renews the token, which goes on off the GUI thread, and waits until the upkeep has taken the answer.
    void refreshToken()
    {
        m_upkeep->refreshToken();
        ASSERT_TRUE(TestSupport::eventually([this] { return !m_upkeep->tokenRenewalRunning(); }));
    }

    std::shared_ptr<ScriptedProvider> m_provider;
    std::unique_ptr<Project> m_project;
    ThumbnailLoader m_thumbnails{0, true};
    std::unique_ptr<Dadoru::RemoteUpkeep> m_upkeep;
    int m_closed = 0;
};

TEST_F(RemoteUpkeepTest, TheTokenIsRefreshedAheadOfItsExpiryAndTheIntervalFollowsTheNewToken)
{
    m_upkeep->setAuthProvider(m_provider);
    EXPECT_FALSE(m_upkeep->tokenTimer().isActive());

    m_provider->expiry = system_clock::now() + seconds(3);
    m_upkeep->setAuthProvider(m_provider);
    ASSERT_TRUE(m_upkeep->tokenTimer().isActive());
    EXPECT_EQ(m_upkeep->tokenTimer().interval(), 1600);

    refreshToken();
    EXPECT_EQ(m_provider->refreshes, 1);
    EXPECT_NEAR(m_upkeep->tokenTimer().interval(), 2880000, 1600);
    EXPECT_EQ(m_closed, 0);
}

TEST_F(RemoteUpkeepTest, AFailedRefreshAsksForALoginAndAFailedLoginClosesTheProject)
{
    m_provider->expiry = system_clock::now() + hours(1);
    m_upkeep->setAuthProvider(m_provider);
    m_provider->refreshWorks = false;
    refreshToken();
    EXPECT_EQ(m_provider->loginMessages, std::vector<std::string>{"The session expired. Please login again."});
    EXPECT_EQ(m_closed, 0);
    EXPECT_TRUE(m_upkeep->tokenTimer().isActive());

    m_provider->loginWorks = false;
    refreshToken();
    EXPECT_EQ(m_closed, 1);
    EXPECT_FALSE(m_upkeep->tokenTimer().isActive());
}

TEST_F(RemoteUpkeepTest, ARenewalTheServerDidNotAnswerIsRetriedWithoutAskingForALogin)
{
    m_provider->expiry = system_clock::now() + hours(1);
    m_upkeep->setAuthProvider(m_provider);
    m_provider->refreshWorks = false;
    m_provider->serverAnswers = false;
    refreshToken();
    EXPECT_TRUE(m_provider->loginMessages.empty());
    EXPECT_EQ(m_closed, 0);
    ASSERT_TRUE(m_upkeep->tokenTimer().isActive());
    EXPECT_EQ(m_upkeep->tokenTimer().interval(), 10000);

    m_provider->refreshWorks = true;
    refreshToken();
    EXPECT_NEAR(m_upkeep->tokenTimer().interval(), 2880000, 1600) << "back on the token's own schedule";
}

TEST_F(RemoteUpkeepTest, ALostSynchronisationIsToldToTheUser)
{
    m_project->synchronizationLost.emitSignal("Your permissions have changed on the server.");
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Unhandled event");
    EXPECT_EQ(boxes()[0].text, "Your permissions have changed on the server.\nPlease close the current project, and open it again to ensure that "
                               "the data shown is synchronized.");
}

}    // namespace
}    // namespace Ombrelix::AppTests
