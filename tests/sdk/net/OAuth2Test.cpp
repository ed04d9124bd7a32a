/*
 * Drives the OAuth2 requests and the login dialogs against a small HTTP server on this machine,
 * with the answers scripted for each test. The dialogs block in their own event loop, so a test
 * first queues what the user will do, through timers, and only then makes the blocking call; the
 * timers fire inside it. Further tests give endpoints that answer too much, too slowly or with
 * unusable content, and expect a refusal with an exact reason. The stall timeout and the poll
 * counter of the scripted endpoint outlive a single test.
 */
#include "sdk/net/LoginDialog.h"
#include "sdk/net/OAuth2.h"
#include "sdk/net/QtAuthorizationProvider.h"
#include "sdk/net/TransferPolicy.h"

#include "sdk/core/ScopeGuard.h"
#include "tests/network/LoopbackResponder.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/SystemInput.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

#include <chrono>

using namespace Ombrelix;
using namespace Ombrelix::Network;
using namespace Ombrelix::Testing;

namespace {

/// The decoded fields of a form body, in order.
std::vector<std::pair<std::string, std::string>> formFields(std::string const& body)
{
    // A list of pairs keeps order and repeated names, which a map would lose. QUrlQuery leaves "+"
    // as it is, so a blank is read back only if it was sent as %20.
    std::vector<std::pair<std::string, std::string>> fields;
    for (auto const& [key, value] : QUrlQuery(QString::fromStdString(body)).queryItems(QUrl::FullyDecoded))
        fields.emplace_back(key.toStdString(), value.toStdString());
    return fields;
}

/// A token endpoint that accepts "ana" with "pa ss&word" and grants device codes after two polls.
HttpReply tokenEndpoint(HttpExchange const& exchange)
{
    std::map<std::string, std::string> fields;
    // For a repeated name the last value wins. Looking up an absent field below creates an empty
    // one, so a missing user name simply fails the comparison.
    for (auto const& [key, value] : formFields(exchange.body))
        fields[key] = value;
    if (exchange.target == "/device")
        return HttpReply::json(200, R"({"device_code": "dev-1", "user_code": "WDJB-MJHT", "verification_uri": "https://sso.example.org/device",
                                        "expires_in": 600, "interval": 1})");
    if (fields["grant_type"] == "urn:ietf:params:oauth:grant-type:device_code")
    {
        // The count lasts as long as the process: polls one and two are pending, and the third and
        // later ones get the token. A second test of the waiting would therefore be granted its
        // token at once.
        static int polls = 0;
        if (++polls < 3)
            return HttpReply::json(400, R"({"error": "authorization_pending"})");
        return HttpReply::json(200, R"({"access_token": "device-token", "token_type": "Bearer", "expires_in": 60})");
    }
    if (fields["username"] == "ana" && fields["password"] == "pa ss&word")
        return HttpReply::json(200, R"({"access_token": "password-token", "token_type": "bearer", "expires_in": 60})");
    return HttpReply::json(401, R"({"error": "invalid_grant"})");
}

/// Runs `act` on the first shown top-level window of the kind (a login dialog, a busy dialog) once there is one.
template <class Window>
void whenShown(std::function<void(Window&)> act)
{
    // Call this before the blocking call that opens the window, because the timer fires in that
    // call's event loop. It looks again every 20 ms with no limit, and stops after the first
    // match, so `act` runs once. Hidden windows are skipped, so a handler queued after a dialog
    // closed waits for the next one shown.
    QTimer::singleShot(20, [act] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
                return act(*window);
        whenShown(act);
    });
}

/// A token answer of a few hundred bytes sent one byte every 0.4 s: whole only after minutes.
HttpReply drippingTokenAnswer()
{
    // The JSON is 72 bytes and the blanks, which JSON allows after the object, bring it to 472: at
    // 0.4 s each, about 189 s. The gaps stay under a timeout of one second, so only a limit on the
    // whole answer can end the wait early.
    HttpReply reply = HttpReply::json(200, R"({"access_token": "slow-token", "token_type": "Bearer", "expires_in": 60})" + std::string(400, ' '));
    reply.chunkSize = 1;
    reply.pause = std::chrono::milliseconds(400);
    return reply;
}

// Sets the fields directly and accepts, without key events. The fields are found by object name,
// so renaming one in the dialog makes findChild() return null here.
void enterCredentials(LoginDialog& dialog, QString const& user, QString const& password)
{
    dialog.findChild<QLineEdit*>("usernameEdit")->setText(user);
    dialog.findChild<QLineEdit*>("passwordEdit")->setText(password);
    dialog.accept();
}

/// A provider whose dialog offers the password flow at the responder's token endpoint.
class PasswordFlowProvider : public QtAuthorizationProvider
{
public:
    explicit PasswordFlowProvider(std::string tokenEndpoint) : m_tokenEndpoint(std::move(tokenEndpoint)) {}

    // The caller owns the dialog through the unique_ptr although it may also have a Qt parent;
    // deleting the dialog first takes it off the parent's list of children.
    std::unique_ptr<LoginDialog> createDialog(Filesystem::Url const& url) const override
    {
        auto dialog = std::make_unique<LoginDialog>(url, dialogParent());
        dialog->addOAuth2PasswordFlow({m_tokenEndpoint, "", "", ""});
        return dialog;
    }

private:
    std::string m_tokenEndpoint;
};

}    // namespace

TEST(OAuth2, PasswordGrantSendsTheFormAndReadsTheToken)
{
    LoopbackResponder responder(tokenEndpoint);
    // The blank and the "&" in the password show whether the form is encoded: a bare "&" would cut
    // the password off at "pa ss".
    Utils::Expected<AccessToken, HttpError> const token = OAuth2::getToken({responder.url() + "/api/v1/token", "app", "", ""}, "ana", "pa ss&word");
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->token, "password-token");
    EXPECT_EQ(token->tokenType, "Bearer");
    EXPECT_EQ(token->clientId, "app");
    EXPECT_TRUE(token->userName.empty()) << "the caller decides whether to keep credentials";

    HttpExchange const request = responder.exchanges()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("content-length"), std::to_string(request.body.size()));
    // The empty settings of the flow must not appear as empty fields; client_id is there because
    // it was given.
    EXPECT_EQ(formFields(request.body),
              (std::vector<std::pair<std::string, std::string>>{{"grant_type", "password"}, {"username", "ana"}, {"password", "pa ss&word"}, {"client_id", "app"}}));

    Utils::Expected<AccessToken, HttpError> const wrong = OAuth2::getToken({responder.url() + "/api/v1/token", "", "", ""}, "ana", "guess");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().status(), 401);
    EXPECT_EQ(OAuth2::errorCode(wrong.error()), "invalid_grant");

    Utils::Expected<AccessToken, HttpError> const insecure = OAuth2::getToken({"http://192.0.2.7/api/v1/token", "", "", ""}, "ana", "pa ss&word");
    ASSERT_FALSE(insecure);
    EXPECT_EQ(insecure.error().status(), 0);
    EXPECT_EQ(insecure.error().message(), "Refusing to send credentials over unencrypted http to 192.0.2.7");
}

TEST(OAuth2, DeviceFlowPollsUntilTheUserIsDone)
{
    LoopbackResponder responder(tokenEndpoint);
    // The user code and the token come from the same responder, told apart by the path and by the
    // grant type. The interval of 1 in its answer keeps the polling short.
    OAuth2::DeviceFlowConfig const config{responder.url() + "/device", responder.url() + "/token", "app", ""};
    auto const authorization = OAuth2::requestDeviceAuthorization(config);
    ASSERT_TRUE(authorization);
    EXPECT_EQ(authorization->userCode, "WDJB-MJHT");
    EXPECT_EQ(authorization->interval, 1);

    LoginDialog dialog(Filesystem::Url(responder.url()), nullptr);
    dialog.addOAuth2DeviceFlow(config);
    EXPECT_FALSE(dialog.isCredentialEntryActive());
    // The timer fires once exec() runs its event loop, when the dialog is visible and its button
    // can be clicked.
    QTimer::singleShot(0, [&dialog] {
        dialog.accept();    // no credential entry: stays open
        EXPECT_TRUE(dialog.isVisible());
        dialog.findChild<QPushButton*>("deviceFlowButton")->click();
    });
    // Nothing in the test accepts the dialog after the click, so exec() returns Accepted only if
    // the dialog closes itself once the device flow succeeds.
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(dialog.findChild<QLabel*>("deviceFlowLabel")->text().contains("WDJB-MJHT"));
    auto const token = dialog.authenticate();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->token, "device-token");
}

TEST(QtAuthorizationProvider, LoginStoresTheTokenAndKeepsTheCredentials)
{
    LoopbackResponder responder(tokenEndpoint);
    PasswordFlowProvider provider(responder.url() + "/api/v1/token");
    Filesystem::Url const projectUrl(responder.url() + "/api/v1/projects/3");

    // The second handler is queued after the first attempt has been accepted and its dialog
    // hidden, so it picks up the login that is shown again after the 401.
    whenShown<LoginDialog>([](LoginDialog& dialog) {
        enterCredentials(dialog, "ana", "wrong");
        whenShown<LoginDialog>([](LoginDialog& again) { enterCredentials(again, "ana", "pa ss&word"); });
    });
    ASSERT_TRUE(provider.acquireAuthorization(projectUrl, "Please log in"));
    EXPECT_EQ(responder.exchanges().size(), 2u) << "the wrong password was tried first";
    // A different path from the one logged in for: the token is kept for the whole server.
    EXPECT_EQ(provider.authorization(Filesystem::Url(responder.url() + "/api/v1/projects/3/events")), "Bearer password-token");
    std::optional<AccessToken> const token = provider.accessToken(projectUrl);
    ASSERT_TRUE(token);
    // getToken() leaves the user name empty, so it is the provider that adds the credentials to
    // the stored token.
    EXPECT_EQ(token->userName, "ana");
    EXPECT_EQ(token->password, "pa ss&word");

    provider.removeAuthorization(projectUrl);
    EXPECT_EQ(provider.authorization(projectUrl), "");
    // With the token gone the login has to be asked for again, and rejecting the dialog must end
    // the call with false instead of another attempt.
    whenShown<LoginDialog>([](LoginDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(provider.acquireAuthorization(projectUrl, ""));
}

TEST(QtAuthorizationProvider, BasicAuthorizationByDefault)
{
    QtAuthorizationProvider provider;
    Filesystem::Url const url("https://labels.example.org/api");
    // This provider adds no OAuth2 flow to its dialog, so the entered name and password become the
    // header directly, as base64 of "ana:secret".
    whenShown<LoginDialog>([](LoginDialog& dialog) { enterCredentials(dialog, "ana", "secret"); });
    ASSERT_TRUE(provider.acquireAuthorization(url, ""));
    EXPECT_EQ(provider.authorization(url), "Basic " + QByteArray("ana:secret").toBase64().toStdString());
}

// A token endpoint, or anything answering at its address, can make no token request hold an answer larger than a
// record or wait for one without end: each request refuses the answer, saying why, within bounded time.
TEST(OAuth2, TokenAnswersTooLargeOrTooSlowAreRefusedWithTheReason)
{
    std::chrono::seconds const stallBefore = stallTimeout();
    // The timeout is set outside any object and is changed for each answer below; the guard puts
    // it back even when an ASSERT leaves the test early.
    Utils::ScopeGuard const restore([stallBefore] { setStallTimeout(stallBefore); });

    // 20 << 20 is 20,971,520 blanks. With no length announced, the client can find the answer too
    // large only by counting while it reads.
    HttpReply streamed = HttpReply::json(200, std::string(std::size_t(20) << 20, ' '));
    streamed.announceLength = false;
    HttpReply announced = HttpReply::json(200, R"({"access_token": "t", "token_type": "Bearer"})");
    announced.announceLength = false;
    // The body itself is tiny and valid, so the refusal has to come from the announced length
    // alone. The number is 2 to the power of 31, one more than a signed 32-bit integer holds. The
    // automatic length is off so that it does not contradict this one.
    announced.headers.emplace_back("Content-Length", "2147483648");
    struct Answer
    {
        char const* what;
        HttpReply reply;
        // Only the start of the expected message.
        std::string message;
        bool refusedAsTooLarge;
        /// Long enough for the large answers to arrive on a loaded machine.
        std::chrono::seconds stall;
    };
    std::vector<Answer> const answers{
        {"20 MB without a length", streamed, "The answer of the token endpoint was refused as too large: it is larger than", true,
         std::chrono::seconds(60)},
        {"2 GB announced", announced, "The answer of the token endpoint was refused as too large: the server announced", true,
         std::chrono::seconds(60)},
        {"a byte every 0.4 s", drippingTokenAnswer(), "The token endpoint did not answer within 1 seconds.", false, std::chrono::seconds(1)},
    };

    using Request = std::function<std::optional<HttpError>(std::string const& endpoint)>;
    // Brings the different result types to one form: the error, or nothing if the request
    // unexpectedly succeeded. It is generic because the device authorisation does not return an
    // AccessToken.
    auto failure = [](auto const& outcome) { return outcome ? std::nullopt : std::optional(outcome.error()); };
    // Each kind of request that reads an endpoint's answer is listed, so a new one belongs here
    // too. Where a flow takes two addresses both are the same, as the responder gives the same
    // answer to any path.
    std::vector<std::pair<char const*, Request>> const requests{
        {"password grant", [&](std::string const& endpoint) { return failure(OAuth2::getToken({endpoint, "", "", ""}, "ana", "pa ss&word")); }},
        {"refresh grant",
         [&](std::string const& endpoint) { return failure(OAuth2::refreshToken(OAuth2::RefreshTokenFlow{endpoint, "Bearer", "app", "", "r1"})); }},
        {"device authorisation",
         [&](std::string const& endpoint) { return failure(OAuth2::requestDeviceAuthorization({endpoint, endpoint, "app", ""})); }},
        {"device poll", [&](std::string const& endpoint) { return failure(OAuth2::pollDeviceToken({endpoint, endpoint, "app", ""}, "dev-1")); }},
        {"code exchange",
         [&](std::string const& endpoint) {
             return failure(OAuth2::exchangeAuthorizationCode({endpoint, endpoint, "app", ""}, "code", "http://127.0.0.1:1/", "verifier"));
         }},
    };
    for (Answer const& answer : answers)
    {
        // Set before the requests start: 60 s so that the size limit and not the clock ends the
        // large answers, 1 s for the dripping one.
        setStallTimeout(answer.stall);
        LoopbackResponder responder([&answer](HttpExchange const&) { return answer.reply; });
        for (auto const& [name, request] : requests)
        {
            SCOPED_TRACE(std::string(answer.what) + ", " + name);
            auto const started = std::chrono::steady_clock::now();
            std::optional<HttpError> const error = request(responder.url() + "/token");
            ASSERT_TRUE(error);
            EXPECT_EQ(error->message().substr(0, answer.message.size()), answer.message) << error->message();
            // Tells a deliberate refusal because of size from a wait that ran out, which callers
            // could not do by status.
            EXPECT_EQ(error->transferRefused(), answer.refusedAsTooLarge);
            // For the dripping answer this allows 6 s, against the three minutes or so it would
            // take to arrive whole.
            EXPECT_LT(std::chrono::steady_clock::now() - started, answer.stall + std::chrono::seconds(5));
        }
    }
}

// While the token endpoint takes its time, the login waits off the GUI thread behind a busy dialog: the windows go
// on repainting, and Cancel, clicked as a user would, ends the wait at once and brings the login back with the reason.
TEST(QtAuthorizationProvider, ASlowLoginCanBeCancelledWhileTheWindowsStayResponsive)
{
    HttpReply const dripping = drippingTokenAnswer();
    LoopbackResponder responder([&dripping](HttpExchange const&) { return dripping; });
    QWidget window;
    window.resize(240, 160);
    window.show();
    // Counts paint events and returns false, so that the window still gets them and paints as
    // usual.
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    window.installEventFilter(&counter);
    QTimer repaint;
    // update() only asks for a repaint; the paint event comes when the GUI thread gets back to its
    // event loop. A login that blocked this thread would therefore stop the count.
    QObject::connect(&repaint, &QTimer::timeout, &window, [&window] { window.update(); });
    repaint.start(20);

    PasswordFlowProvider provider(responder.url() + "/api/v1/token");
    provider.setDialogParent(&window);
    bool busyShown = false;
    int paintsWhileWaiting = 0;
    QString shownError;
    // The steps are nested because each one waits for a window that the step before brings up:
    // login, busy dialog, login again. The lambdas refer to locals of the test, which stay alive
    // because acquireAuthorization() returns only after the last step.
    whenShown<LoginDialog>([&](LoginDialog& dialog) {
        TestSupport::typeQuickly(dialog.findChild<QLineEdit*>("usernameEdit"), "ana");
        TestSupport::typeQuickly(dialog.findChild<QLineEdit*>("passwordEdit"), "pa ss&word");
        TestSupport::clickOn(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
        whenShown<QProgressDialog>([&](QProgressDialog& busy) {
            busyShown = true;
            int const paintsBefore = counter.paints;
            // `paintsBefore` is copied, since the enclosing handler has returned by the time the
            // timer fires. Passing the busy dialog as context drops the timer if that dialog is
            // destroyed first.
            QTimer::singleShot(800, &busy, [&, paintsBefore] {
                paintsWhileWaiting = counter.paints - paintsBefore;
                TestSupport::clickOn(busy.findChild<QPushButton*>());
                // Queued after Cancel has been clicked, so it waits for the login that comes back.
                // Cancelling that one too is what lets acquireAuthorization() return false.
                whenShown<LoginDialog>([&](LoginDialog& again) {
                    shownError = again.findChild<QLabel*>("loginError")->text();
                    TestSupport::clickOn(again.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel));
                });
            });
        });
    });
    auto const started = std::chrono::steady_clock::now();
    EXPECT_FALSE(provider.acquireAuthorization(Filesystem::Url(responder.url() + "/api/v1/projects/3"), ""));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the answer would take minutes";
    EXPECT_TRUE(busyShown);
    // A repaint every 20 ms allows about 40 in the 800 ms; asking for 10 leaves room for a loaded
    // machine.
    EXPECT_GE(paintsWhileWaiting, 10) << "the window behind went on repainting";
    EXPECT_EQ(shownError, "The login was cancelled.");
    // Cancelling must not send the request again. In its form, field 0 is the grant type and field
    // 1 the user name.
    ASSERT_EQ(responder.exchanges().size(), 1u);
    EXPECT_EQ(formFields(responder.exchanges()[0].body)[1], std::make_pair(std::string("username"), std::string("ana")));
}

// What a token endpoint sends goes into the Authorization header of every later request: an answer that could
// inject headers or bloat every request is refused with the reason.
TEST(OAuth2, TokenAnswersThatCouldNotBeSentAsAHeaderAreRefused)
{
    struct Case
    {
        char const* what;
        std::string answer;
        /// Empty: accepted.
        std::string refusal;
    };
    // Exactly the limit of 16,384 characters: accepted as it is, and refused with one more "a"
    // behind it.
    std::string const longest(16 * 1024, 'a');
    // In the raw strings \r\n stays as written, and the JSON parser turns it into a real CR LF, so
    // the check has to look at the decoded value. "=" is allowed only as padding at the end:
    // "ab=c" is refused while a token ending in "==" passes.
    std::vector<Case> const cases{
        {"CR LF in the token", R"({"access_token": "abc\r\nX-Injected: 1", "token_type": "Bearer"})",
         "The token reply was refused: its access_token holds characters that a token may not hold"},
        {"a blank in the token", R"({"access_token": "abc def", "token_type": "Bearer"})",
         "The token reply was refused: its access_token holds characters that a token may not hold"},
        {"padding inside the token", R"({"access_token": "ab=c", "token_type": "Bearer"})",
         "The token reply was refused: its access_token holds characters that a token may not hold"},
        {"a token of 16 KiB and a byte", R"({"access_token": ")" + longest + R"(a", "token_type": "Bearer"})",
         "The token reply was refused: its access_token is longer than 16 KiB"},
        {"CR LF in the type", R"({"access_token": "abc", "token_type": "Bearer\r\nX-Injected: 1"})",
         "The token reply was refused: its token_type is not a valid token type"},
        {"an empty type", R"({"access_token": "abc", "token_type": ""})", "The token reply was refused: its token_type is not a valid token type"},
        {"CR LF in the refresh token", R"({"access_token": "abc", "token_type": "Bearer", "refresh_token": "r\r\n1"})",
         "The token reply was refused: its refresh_token is longer than 16 KiB or holds characters that a token may not hold"},
        {"every character a token may hold", R"({"access_token": "aZ09-._~+/==", "token_type": "Bearer"})", ""},
        {"a token of 16 KiB", R"({"access_token": ")" + longest + R"(", "token_type": "DPoP"})", ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        LoopbackResponder responder([&c](HttpExchange const&) { return HttpReply::json(200, c.answer); });
        Utils::Expected<AccessToken, HttpError> const token = OAuth2::getToken({responder.url() + "/token", "app", "", ""}, "ana", "secret");
        if (c.refusal.empty())
        {
            ASSERT_TRUE(token) << token.error().message();
            // The first blank or line end in the header must be the separator right after the
            // type, at position 6 for Bearer and 4 for DPoP.
            EXPECT_EQ(token->authorizationHeader().find_first_of("\r\n "), token->tokenType.size());
            continue;
        }
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().message(), c.refusal);
    }
}

// The device flow's addresses are opened by the desktop: only web pages (https, or http on this computer) are
// taken, never a file or another program's scheme.
TEST(OAuth2, DeviceFlowAddressesOtherThanWebPagesAreRefused)
{
    struct Case
    {
        char const* uri;
        char const* complete;
        bool accepted;
    };
    // Both addresses are judged, so one good address does not excuse the other. An empty complete
    // address counts as left out, plain http passes only on loopback, and "/device" fails for want
    // of a scheme.
    std::vector<Case> const cases{
        {"https://sso.example.org/device", "https://sso.example.org/device?code=WDJB", true},
        {"http://127.0.0.1:8080/device", "", true},
        {"file:///tmp/evil.desktop", "", false},
        {"http://sso.example.org/device", "", false},
        {"https://sso.example.org/device", "file:///tmp/evil.desktop", false},
        {"https://sso.example.org/device", "javascript:alert(1)", false},
        {"/device", "", false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(c.uri) + " " + c.complete);
        // The addresses are pasted into the JSON unescaped, so a case must not hold quotes or
        // backslashes.
        std::string const answer = std::string(R"({"device_code": "dev-1", "user_code": "WDJB-MJHT", "verification_uri": ")") + c.uri +
                                   R"(", "verification_uri_complete": ")" + c.complete + R"(", "interval": 1})";
        LoopbackResponder responder([&answer](HttpExchange const&) { return HttpReply::json(200, answer); });
        auto const authorization = OAuth2::requestDeviceAuthorization({responder.url() + "/device", responder.url() + "/token", "app", ""});
        EXPECT_EQ(bool(authorization), c.accepted);
        if (!authorization)
        {
            EXPECT_EQ(authorization.error().message(), "The login server's verification address was refused: only https addresses (or http on this "
                                                       "computer) are opened in the browser");
        }
    }
}

// An error text of the login server is shown as the text it is: markup in it makes no heading and no link.
TEST(OAuth2, LoginServerErrorsAreShownAsPlainText)
{
    std::string const hostile = R"({"error": "<h1>PHISH</h1><a href='https://evil.example.org'>Log in here</a>"})";
    LoopbackResponder responder([&hostile](HttpExchange const&) { return HttpReply::json(400, hostile); });
    LoginDialog dialog(Filesystem::Url(responder.url()), nullptr);
    dialog.addOAuth2DeviceFlow({responder.url() + "/device", responder.url() + "/token", "app", ""});
    QLabel const* error = nullptr;
    // Runs inside exec(). The label belongs to the dialog, which lives to the end of the test, so
    // the pointer is still valid after reject() has closed it.
    QTimer::singleShot(0, [&] {
        TestSupport::clickOn(dialog.findChild<QPushButton*>("deviceFlowButton"));
        error = dialog.findChild<QLabel*>("loginError");
        dialog.reject();
    });
    dialog.exec();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->text().contains("<h1>PHISH</h1>")) << error->text().toStdString();
    // By default a QLabel guesses the format and would render this text as rich text. The check on
    // the text alone would pass even then, as text() returns the markup either way.
    EXPECT_EQ(error->textFormat(), Qt::PlainText) << "the markup would show as a heading and a link";
}
