// Logging in to the labels-server stand-in through the provider: password, device and browser logins, token renewal,
// and the login that follows a token that can no longer be renewed.
#include "network/DadoruAuthorizationProvider.h"
#include "network/DatasetEndpoints.h"
#include "network/DatasetTransfer.h"
#include "network/LayerDataEndpoints.h"
#include "network/ProjectEndpoints.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/net/TransferPolicy.h"

#include "tests/network/LoginTestSupport.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QRegularExpression>

#include <atomic>
#include <thread>

using namespace Ombrelix;
using namespace Ombrelix::Testing;
using namespace std::chrono_literals;
using Network::AccessToken;
using Network::LoginDialog;

namespace {

// The tests here share one labels server and one project owned by "ana", and differ in how they
// log in to it. A login runs a dialog in the test's own thread, and a DialogAnswer in place at
// that time plays the user: its callback gets the dialog and returns the dialog's result. The
// tests then look at the token the provider keeps, renew it, and check with a real request that
// the server accepts it.
class AuthorizationServerTest : public LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        // GTEST_SKIP and fatal assertions return only from the function they stand in, so a skip
        // or failure in the base set-up still comes back here. Without this check the next lines
        // would use a server that may not be running.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_project = Filesystem::Url(m_server.projectUrl(m_server.createProject("ana", "Login").value("project").toInt()));
        // Device logins ask the token endpoint again and again until the code is approved, so a
        // short interval keeps the tests that wait for it quick.
        m_server.configure({{"device_poll_interval", 1}});
    }

    /// Whether the provider's token opens the project.
    bool opensProject(Network::AuthorizationProvider const& provider) const
    {
        // The error is dropped and only success counts. The request can also change the provider:
        // when the server refuses the token, the provider tries to renew it, and a refused refresh
        // token is dropped. A test that wants to see the token as it was has to copy it before
        // calling this.
        return bool(Network::getProjectPermissions(m_project, provider, nullptr));
    }

    // Returns null when the login fails, so callers assert on the result before using it. The
    // answer has to exist before the provider opens its dialog, and it ends with this function, so
    // a later dialog in the same test needs an answer of its own.
    std::shared_ptr<DadoruAuthorizationProvider> logInWithDevice() const
    {
        DialogAnswer answer(useDeviceFlow);
        return DadoruAuthorizationProvider::acquireProjectAuthorization(m_project, nullptr);
    }

    Filesystem::Url m_project;
};

/// The browser of a login: opens the authorisation address, logs in on the server's page as "ana" and prints where
/// the server sends it back. With "follow" it goes there, with "follow-other-state" after changing the state.
constexpr char browserScript[] = R"(
import sys, urllib.error, urllib.parse, urllib.request
address, password, mode = sys.argv[1:4]
class Stay(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None
browser = urllib.request.build_opener(urllib.request.ProxyHandler({}), Stay)
parts = urllib.parse.urlsplit(address)
assert browser.open(address, timeout=20).status == 200
form = dict(urllib.parse.parse_qsl(parts.query), username='ana', password=password)
try:
    browser.open(urllib.parse.urlunsplit(parts._replace(query='')), urllib.parse.urlencode(form).encode(), timeout=20)
    raise SystemExit('no redirect')
except urllib.error.HTTPError as answer:
    back = answer.headers['Location']
if mode == 'follow-other-state':
    back = back.replace('state=', 'state=other')
print(back)
if mode.startswith('follow'):
    print(browser.open(back, timeout=20).status)
)";

/// Runs the browser on its own thread while this one keeps the event loop turning; its output.
std::string runBrowser(std::string const& address, std::string const& mode, std::string const& password = "secret-a")
{
    // The worker writes the result before it sets the flag, and this thread reads the result only
    // after the join, so the two never touch it at the same time. The worker holds references to
    // these locals, which is why the function must not return before joining.
    std::atomic<bool> done = false;
    TestSupport::ProcessResult result;
    std::thread browser([&] {
        result = TestSupport::runPython(browserScript, {QString::fromStdString(address), QString::fromStdString(password), QString::fromStdString(mode)});
        done = true;
    });
    // In the "follow" modes the script calls the redirect address, which the login running in this
    // thread has to answer. Blocking here would leave that call waiting until its 20 second
    // time-out. The 20 milliseconds bound one round of events, so the flag is looked at again even
    // when events keep coming.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    browser.join();
    // Handles what was still queued when the script ended, so that callers find the dialog's
    // labels and result up to date.
    QCoreApplication::processEvents();
    // The script ends with an error on a failed assertion, a missing redirect or an error status
    // from the address it follows. So even a return with the wrong state must be answered with a
    // success status. The check is not fatal, and the output is still returned.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

/// Presses the dialog's browser login and plays the browser with the address its label links to.
void logInWithTheBrowser(LoginDialog& dialog, std::string const& mode)
{
    QTabWidget* tabs = dialog.findChild<QTabWidget*>();
    // The browser login is taken to be the last tab, whatever other logins are offered before it.
    tabs->setCurrentIndex(tabs->count() - 1);
    dialog.findChild<QPushButton*>("authCodeFlowButton")->click();
    // The address is read after the click, because the click starts the login it belongs to. It
    // stands in the label's rich text as an HTML attribute, so "a=1&amp;b=2" has to be turned back
    // into "a=1&b=2" before the browser can use it.
    QRegularExpressionMatch const link = QRegularExpression("href=\"([^\"]+)\"").match(dialog.findChild<QLabel*>("authCodeFlowLabel")->text());
    // A failure returns from this helper only. The calling callback goes on, and its own checks
    // then fail because the dialog was never accepted.
    ASSERT_TRUE(link.hasMatch());
    runBrowser(link.captured(1).replace("&amp;", "&").toStdString(), mode);
}

}    // namespace

TEST_F(AuthorizationServerTest, BrowserLoginComesBackWithItsStateAndIsExchangedForTokens)
{
    std::string const server = m_server.url();
    // This provider is put together by hand, with the browser login registered for the server's
    // address, so the dialog offers "Browser" where a provider set up from the server offers
    // "Single sign-on". The address is given again on acquiring, as the project below that server.
    DadoruAuthorizationProvider provider(server, std::nullopt);
    provider.addOAuth2AuthCodeFlow(Filesystem::Url(server), {server + "/oidc/auth", server + "/oidc/token", "ombrelix-dadoru", ""});
    std::vector<std::string> tabs;
    QString refusal;
    DialogAnswer answer([&](LoginDialog& dialog) {
        tabs = loginTabs(dialog);
        // A return with another state is refused; the next attempt goes through.
        logInWithTheBrowser(dialog, "follow-other-state");
        refusal = dialog.findChild<QLabel*>("loginError")->text();
        // The refused return must not close the dialog, because the second attempt is made in the
        // same one.
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        logInWithTheBrowser(dialog, "follow");
        // There is no exec here: the events handled while the browser ran have already completed
        // the login. Had the second attempt failed, the result would still be Rejected and
        // acquiring would return false.
        return dialog.result();
    });
    ASSERT_TRUE(provider.acquireAuthorization(m_project, ""));
    EXPECT_EQ(tabs, (std::vector<std::string>{"User name and password", "Browser"}));
    EXPECT_EQ(refusal, "The browser came back with an answer that does not belong to this login. Please log in again.");
    std::optional<AccessToken> const token = provider.accessToken(m_project);
    ASSERT_TRUE(token);
    // A browser or device login leaves a refresh token and no password, a password login the other
    // way round. Renewal depends on which of the two the token carries.
    EXPECT_FALSE(token->refreshToken.empty());
    EXPECT_TRUE(token->password.empty());
    EXPECT_TRUE(opensProject(provider));
    ASSERT_TRUE(provider.refreshAuthorization(m_project, 0)) << "renewed with its refresh token";
    EXPECT_TRUE(opensProject(provider));
}

TEST_F(AuthorizationServerTest, AnAuthorisationCodeNeedsItsVerifier)
{
    std::string const server = m_server.url();
    Network::OAuth2::AuthorizationCodeFlowConfig const config{server + "/oidc/auth", server + "/oidc/token", "ombrelix-dadoru", ""};
    // Nothing has to listen at this address: in "stay" mode the script prints where it was sent
    // and does not go there. The same address must be given again when the code is exchanged.
    std::string const redirect = "http://127.0.0.1:9/callback";
    Network::OAuth2::CodeChallenge const challenge = Network::OAuth2::makeCodeChallenge();
    std::string const back = runBrowser(Network::OAuth2::authorizationRequestUrl(config, redirect, "st", challenge.challenge), "stay");
    // The script's output ends in a line break, which would otherwise become part of the last
    // query value.
    QUrlQuery const query(QUrl(QString::fromStdString(back).trimmed()).query());
    std::string const code = query.queryItemValue("code").toStdString();
    ASSERT_FALSE(code.empty()) << back;

    // The verifier comes from a second, unrelated challenge, so it cannot match the one the code
    // was requested with. This failed attempt also uses up the code, which is why the right
    // verifier fails afterwards. That a right verifier is accepted is shown by the browser login
    // test.
    auto const wrong = Network::OAuth2::exchangeAuthorizationCode(config, code, redirect, Network::OAuth2::makeCodeChallenge().verifier);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().status(), 400);
    EXPECT_EQ(Network::OAuth2::errorCode(wrong.error()), "invalid_grant");
    EXPECT_FALSE(Network::OAuth2::exchangeAuthorizationCode(config, code, redirect, challenge.verifier)) << "a code is good for one attempt";
}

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
    // A copy, so that it still holds the first token after the renewal replaces the one in the
    // provider.
    AccessToken const first = *provider->accessToken(m_project);
    EXPECT_TRUE(first.refreshToken.empty());

    ASSERT_TRUE(provider->refreshAuthorization(m_project, 0));
    AccessToken const renewed = *provider->accessToken(m_project);
    EXPECT_NE(renewed.token, first.token);
    EXPECT_EQ(renewed.userName, "ana");
    // With no refresh token, renewal logs in again with the stored name and password. They have to
    // be carried over into the new token, or the renewal after this one would have nothing to use.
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
    // The second of slack allows the new expiry to come out slightly earlier than the first: 300.0
    // against 300.4 still passes, since it is above 299.4.
    EXPECT_GT(renewed.expiry, first.expiry - 1s);
    EXPECT_TRUE(opensProject(*provider));

    // Sent directly, past the provider, with the copy taken before the renewal. Its refresh token
    // was spent by that renewal.
    auto const reused = Network::OAuth2::refreshToken(first);
    ASSERT_FALSE(reused) << "refresh tokens rotate";
    EXPECT_EQ(Network::OAuth2::errorCode(reused.error()), "invalid_grant");
}

// One device login waits at a time: pressing the button again while its code waits shows that code again instead
// of asking for a new one (whose arrival would leave the first unanswered), and its approval logs in. Whoever
// approved it is who the window is logged in as, and the login dialog says so when it shows again.
TEST_F(AuthorizationServerTest, ASecondPressWhileADeviceLoginWaitsKeepsItsCodeAndTheDialogNamesWhoIsLoggedIn)
{
    // The first two token requests are answered as pending, so the code is still waiting when the
    // button is pressed a second time. The third request reaches the server itself, which approves
    // the code, and the login completes.
    m_server.addFault({{"route", "^/oidc/token$"}, {"status", 400}, {"body", R"({"error": "authorization_pending"})"}, {"count", 2}});
    QString first;
    QString again;
    std::shared_ptr<DadoruAuthorizationProvider> provider;
    {
        DialogAnswer answer([&](LoginDialog& dialog) {
            // Ends the dialog if the approval never arrives, so that the test fails on a null
            // provider instead of hanging. With the dialog as its context, the timer goes away
            // together with it.
            QTimer::singleShot(30000, &dialog, [&dialog] { dialog.reject(); });
            QTabWidget* const tabs = dialog.findChild<QTabWidget*>();
            tabs->setCurrentIndex(tabs->count() - 1);
            auto* const button = dialog.findChild<QPushButton*>("deviceFlowButton");
            button->click();
            // Both labels are read right after their click and before exec, so the code must
            // already be shown when click returns. The waiting for the approval happens later, in
            // the event loop of exec.
            first = dialog.findChild<QLabel*>("deviceFlowLabel")->text();
            button->click();
            again = dialog.findChild<QLabel*>("deviceFlowLabel")->text();
            EXPECT_TRUE(dialog.findChild<QLabel*>("loginAccount")->isHidden()) << "nobody is logged in yet";
            return dialog.exec();
        });
        provider = DadoruAuthorizationProvider::acquireProjectAuthorization(m_project, nullptr);
        // One dialog served both presses. The block then ends this answer before another one is
        // set up for the login further down.
        EXPECT_EQ(answer.dialogs(), 1);
    }
    EXPECT_TRUE(first.contains("<b>")) << first.toStdString();
    EXPECT_EQ(again, first) << "the waiting code stays";
    ASSERT_TRUE(provider) << "approving the one code logs in";
    EXPECT_TRUE(opensProject(*provider));
    EXPECT_EQ(provider->accessToken(m_project)->account(), "ana") << "test mode approves codes for the first user";

    QString shown;
    DialogAnswer relogin([&](LoginDialog& dialog) {
        QLabel const* account = dialog.findChild<QLabel*>("loginAccount");
        // The text is copied out because the label belongs to the dialog. A hidden label counts as
        // empty, so text that is set but not shown fails the comparison below.
        shown = account->isHidden() ? QString() : account->text();
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(provider->acquireAuthorization(m_project, ""));
    EXPECT_EQ(shown, "You are logged in to 127.0.0.1 as ana. Logging in again replaces this login.");
}

TEST_F(AuthorizationServerTest, ServerErrorDuringRenewalKeepsTheToken)
{
    std::shared_ptr<DadoruAuthorizationProvider> const provider = logInWithDevice();
    ASSERT_TRUE(provider);
    AccessToken const first = *provider->accessToken(m_project);

    // Only one request fails, so the second renewal in this test reaches the server. A server
    // error says nothing about the refresh token, and the provider keeps it, unlike after the
    // "invalid_grant" in the expiry test.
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
    // Set before the login, since the tokens it hands out must be the short-lived ones. The sleep
    // of 2.1 seconds outlasts both lifetimes.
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

    // The new token has to live long enough for the checks below. The refresh lifetime is not
    // raised, because the password login that follows gets no refresh token.
    m_server.configure({{"token_lifetime", 300}});
    DialogAnswer answer([](LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    ASSERT_TRUE(provider->acquireAuthorization(m_project, "Your session has expired. Please log in again."));
    EXPECT_EQ(answer.dialogs(), 1);
    EXPECT_TRUE(opensProject(*provider));
}

TEST_F(AuthorizationServerTest, RefusedLoginLeavesNoProvider)
{
    DialogAnswer answer([](LoginDialog& dialog) {
        // The password field tells the two rounds apart. It is empty in the first, where the wrong
        // password is entered; after the refusal the dialog returns with that password still
        // filled in, and the second round cancels. Without this the wrong login would be repeated
        // for ever.
        return dialog.findChild<QLineEdit*>("passwordEdit")->text().isEmpty() ? enterCredentials(dialog, "ana", "wrong") : int(QDialog::Rejected);
    });
    EXPECT_FALSE(DadoruAuthorizationProvider::acquireProjectAuthorization(m_project, nullptr));
    EXPECT_EQ(answer.dialogs(), 2);
}

// A token that runs out during an upload: the server refuses the label map once with 401, the provider renews the
// login, and the upload is sent again with all its parts. The server keeps the whole label map.
TEST_F(AuthorizationServerTest, AnUploadRefusedOnceFor401IsSentAgainWhole)
{
    IO::registerIoAlgorithms();
    // A repeat without its body would otherwise wait for the stall time-out.
    std::chrono::seconds const stall = Network::stallTimeout();
    Network::setStallTimeout(10s);
    // The time-out holds for the whole process. The guard puts it back even when an assertion
    // leaves the test early.
    Utils::ScopeGuard const restore([stall] { Network::setStallTimeout(stall); });
    QJsonObject const created = m_server.createProject("ana", "Upload", 1);
    std::string const projectPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt());
    Filesystem::Url const project(m_server.url() + projectPath);
    std::string const dataset = std::to_string(created.value("datasets").toArray().at(0).toInt());
    // The upload needs the layer's id for its address and the project's current revision as an
    // argument, so both are read from the server first.
    QJsonObject const record = m_server.runScript("p = client('ana').get('" + projectPath + "').json()\n"
                                                  "result = {'layer': p['layers'][0]['id'], 'revision': p['revision']}");
    DialogAnswer answer([](LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    std::shared_ptr<DadoruAuthorizationProvider> const provider = DadoruAuthorizationProvider::acquireProjectAuthorization(project, nullptr);
    ASSERT_TRUE(provider);
    std::string const lockToken = "TokenOfAna0123";
    // The lock is taken under the same token that the upload passes later.
    ASSERT_TRUE(Network::lockDataset(project, dataset, lockToken, *provider));

    // Voxels that do not pack small, so that the body is larger than a buffer of the transfer.
    std::vector<std::uint8_t> voxels(96 * 96 * 8);
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = std::uint8_t((i * 2654435761u) >> 29);
    SharedImageSet labels(TestSupport::frame<std::uint8_t>({96, 96, 8}, voxels));
    labels.setModality(Data::Modality::Label);
    Filesystem::Url const layer(project.string() + "/datasets/" + dataset + "/layers/" + std::to_string(record.value("layer").toInt()));
    // Added after the login and the lock, and limited to POST on a layer's own address, so that it
    // hits the upload alone. With a count of one, the repeated upload gets through.
    m_server.addFault({{"route", "/layers/[0-9]+$"}, {"method", "POST"}, {"status", 401}, {"body", R"({"detail": "Token expired"})"}, {"count", 1}});

    ASSERT_TRUE(Network::saveLabelMap(layer, labels, true, record.value("revision").toInt(), lockToken, *provider, nullptr));
    auto const stored = Network::downloadOmbrelixFile(Filesystem::Url(layer.string() + "/download"), *provider, nullptr);
    ASSERT_TRUE(stored) << stored.error().message();
    // Comparing every voxel of a fresh download shows that the repeat carried the full body, which
    // the success of the upload alone would not.
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*(*stored)->mem(0)), voxels);
}

// The server needs another start option than the shared fixture gives it, so this test starts its
// own and repeats the check for missing dependencies.
TEST(AuthorizationServerWithoutOidc, OffersThePasswordLoginOnly)
{
    if (std::string const missing = ServerFixture::missingDependency(); !missing.empty())
        GTEST_SKIP() << missing;
    ServerFixture server;
    // Starting returns an error text, and an empty one means success, so a failure prints its
    // cause.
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
