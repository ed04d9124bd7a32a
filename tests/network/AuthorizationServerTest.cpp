// Logging in to the labels-server stand-in through the provider: password and device logins, token renewal, and
// the login that follows a token that can no longer be renewed.
#include "network/DadoruAuthorizationProvider.h"
#include "network/ProjectEndpoints.h"

#include "tests/network/LoginTestSupport.h"
#include "tests/network/ServerFixture.h"

#include <thread>

using namespace Ombrelix;
using namespace Ombrelix::Testing;
using namespace std::chrono_literals;
using Network::AccessToken;
using Network::LoginDialog;

namespace {

class AuthorizationServerTest : public LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_project = Filesystem::Url(m_server.projectUrl(m_server.createProject("ana", "Login").value("project").toInt()));
        m_server.configure({{"device_poll_interval", 1}});
    }

    /// Whether the provider's token opens the project.
    bool opensProject(Network::AuthorizationProvider const& provider) const
    {
        return bool(Network::getProjectPermissions(m_project, provider, nullptr));
    }

    std::shared_ptr<DadoruAuthorizationProvider> logInWithDevice() const
    {
        DialogAnswer answer(useDeviceFlow);
        return DadoruAuthorizationProvider::acquireProjectAuthorization(m_project, nullptr);
    }

    Filesystem::Url m_project;
};

}    // namespace

TEST_F(AuthorizationServerTest, PasswordLoginIsRenewedWithTheSameCredentials)
{
    std::vector<std::string> tabs;
    DialogAnswer answer([&tabs](LoginDialog& dialog) {
        tabs = loginTabs(dialog);
        return enterCredentials(dialog, "ana", "secret-a");
    });
    std::shared_ptr<DadoruAuthorizationProvider> const provider = DadoruAuthorizationProvider::acquireProjectAuthorization(m_project, nullptr);
    ASSERT_TRUE(provider);
    EXPECT_EQ(tabs, (std::vector<std::string>{"User name and password", "Single sign-on"})) << "the stand-in offers OIDC";
    EXPECT_TRUE(opensProject(*provider));
    AccessToken const first = *provider->accessToken(m_project);
    EXPECT_TRUE(first.refreshToken.empty());

    ASSERT_TRUE(provider->refreshAuthorization(m_project, 0));
    AccessToken const renewed = *provider->accessToken(m_project);
    EXPECT_NE(renewed.token, first.token);
    EXPECT_EQ(renewed.userName, "ana");
    EXPECT_EQ(renewed.password, "secret-a");
    EXPECT_TRUE(opensProject(*provider));
}

TEST_F(AuthorizationServerTest, DeviceLoginIsRenewedWithItsRefreshToken)
{
    std::shared_ptr<DadoruAuthorizationProvider> const provider = logInWithDevice();
    ASSERT_TRUE(provider) << "test mode approves the device code at once";
    EXPECT_TRUE(opensProject(*provider)) << "approved for the first user, the project's owner";
    AccessToken const first = *provider->accessToken(m_project);
    EXPECT_FALSE(first.refreshToken.empty());
    EXPECT_TRUE(first.password.empty());

    ASSERT_TRUE(provider->refreshAuthorization(m_project, 0));
    AccessToken const renewed = *provider->accessToken(m_project);
    EXPECT_NE(renewed.token, first.token);
    EXPECT_NE(renewed.refreshToken, first.refreshToken);
    EXPECT_GT(renewed.expiry, first.expiry - 1s);
    EXPECT_TRUE(opensProject(*provider));

    auto const reused = Network::OAuth2::refreshToken(first);
    ASSERT_FALSE(reused) << "refresh tokens rotate";
    EXPECT_EQ(Network::OAuth2::errorCode(reused.error()), "invalid_grant");
}

TEST_F(AuthorizationServerTest, ServerErrorDuringRenewalKeepsTheToken)
{
    std::shared_ptr<DadoruAuthorizationProvider> const provider = logInWithDevice();
    ASSERT_TRUE(provider);
    AccessToken const first = *provider->accessToken(m_project);

    m_server.addFault({{"route", "^/oidc/token$"}, {"status", 503}, {"body", "maintenance"}, {"count", 1}});
    LogCapture capture(Log::Error);
    EXPECT_FALSE(provider->refreshAuthorization(m_project, 0));
    EXPECT_EQ(capture.lines(Log::Error), std::vector<std::string>{"Could not refresh token: maintenance"});
    ASSERT_TRUE(provider->accessToken(m_project));
    EXPECT_EQ(provider->accessToken(m_project)->token, first.token);
    EXPECT_TRUE(opensProject(*provider)) << "the kept token still works";
    EXPECT_TRUE(provider->refreshAuthorization(m_project, 0)) << "and the next renewal succeeds";
}

TEST_F(AuthorizationServerTest, ExpiredTokenLeadsToTheLogin)
{
    m_server.configure({{"token_lifetime", 1}, {"refresh_lifetime", 1}});
    std::shared_ptr<DadoruAuthorizationProvider> const provider = logInWithDevice();
    ASSERT_TRUE(provider);
    std::this_thread::sleep_for(2100ms);
    // The refused request renews the token itself, but the refresh token has run out as well.
    LogCapture capture(Log::Error);
    EXPECT_FALSE(opensProject(*provider)) << "the access token has expired";
    ASSERT_EQ(capture.lines(Log::Error).size(), 1u);
    EXPECT_NE(capture.lines(Log::Error)[0].find("Could not refresh token: "), std::string::npos);
    EXPECT_NE(capture.lines(Log::Error)[0].find("invalid_grant"), std::string::npos);
    EXPECT_FALSE(provider->accessToken(m_project)) << "a refused refresh token is dropped";

    // What the main view's refresh timer does then: nothing is left to renew, so the user logs in again.
    EXPECT_FALSE(provider->refreshAuthorization(m_project, 0));

    m_server.configure({{"token_lifetime", 300}});
    DialogAnswer answer([](LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    ASSERT_TRUE(provider->acquireAuthorization(m_project, "Your session has expired. Please log in again."));
    EXPECT_EQ(answer.dialogs(), 1);
    EXPECT_TRUE(opensProject(*provider));
}

TEST_F(AuthorizationServerTest, RefusedLoginLeavesNoProvider)
{
    DialogAnswer answer([](LoginDialog& dialog) {
        return dialog.findChild<QLineEdit*>("passwordEdit")->text().isEmpty() ? enterCredentials(dialog, "ana", "wrong") : int(QDialog::Rejected);
    });
    EXPECT_FALSE(DadoruAuthorizationProvider::acquireProjectAuthorization(m_project, nullptr));
    EXPECT_EQ(answer.dialogs(), 2);
}

TEST(AuthorizationServerWithoutOidc, OffersThePasswordLoginOnly)
{
    if (std::string const missing = ServerFixture::missingDependency(); !missing.empty())
        GTEST_SKIP() << missing;
    ServerFixture server;
    ASSERT_EQ(server.start({"ana:secret-a"}, {"--no-oidc"}), "");
    ThreadRequests requests;
    LogCapture capture(Log::Error);
    std::vector<std::string> tabs;
    DialogAnswer answer([&tabs](LoginDialog& dialog) {
        tabs = loginTabs(dialog);
        return enterCredentials(dialog, "ana", "secret-a");
    });
    std::shared_ptr<DadoruAuthorizationProvider> const provider = DadoruAuthorizationProvider::acquireProjectAuthorization(Filesystem::Url(server.url()), nullptr);
    ASSERT_TRUE(provider);
    EXPECT_EQ(tabs, std::vector<std::string>{"User name and password"});
    EXPECT_TRUE(capture.lines(Log::Error).empty()) << "a server without OIDC is no error";
    EXPECT_FALSE(provider->authorization(Filesystem::Url(server.url())).empty());
}
