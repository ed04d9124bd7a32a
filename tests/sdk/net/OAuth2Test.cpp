#include "sdk/net/LoginDialog.h"
#include "sdk/net/OAuth2.h"
#include "sdk/net/QtAuthorizationProvider.h"

#include "tests/network/LoopbackResponder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

using namespace Ombrelix;
using namespace Ombrelix::Network;
using namespace Ombrelix::Testing;

namespace {

/// The decoded fields of a form body, in order.
std::vector<std::pair<std::string, std::string>> formFields(std::string const& body)
{
    std::vector<std::pair<std::string, std::string>> fields;
    for (auto const& [key, value] : QUrlQuery(QString::fromStdString(body)).queryItems(QUrl::FullyDecoded))
        fields.emplace_back(key.toStdString(), value.toStdString());
    return fields;
}

/// A token endpoint that accepts "ana" with "pa ss&word" and grants device codes after two polls.
HttpReply tokenEndpoint(HttpExchange const& exchange)
{
    std::map<std::string, std::string> fields;
    for (auto const& [key, value] : formFields(exchange.body))
        fields[key] = value;
    if (exchange.target == "/device")
        return HttpReply::json(200, R"({"device_code": "dev-1", "user_code": "WDJB-MJHT", "verification_uri": "https://sso.example.org/device",
                                        "expires_in": 600, "interval": 1})");
    if (fields["grant_type"] == "urn:ietf:params:oauth:grant-type:device_code")
    {
        static int polls = 0;
        if (++polls < 3)
            return HttpReply::json(400, R"({"error": "authorization_pending"})");
        return HttpReply::json(200, R"({"access_token": "device-token", "token_type": "Bearer", "expires_in": 60})");
    }
    if (fields["username"] == "ana" && fields["password"] == "pa ss&word")
        return HttpReply::json(200, R"({"access_token": "password-token", "token_type": "bearer", "expires_in": 60})");
    return HttpReply::json(401, R"({"error": "invalid_grant"})");
}

/// Runs `fill` on the login dialog once it is shown.
void whenDialogShows(std::function<void(LoginDialog&)> fill)
{
    QTimer::singleShot(50, [fill] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<LoginDialog*>(widget); dialog && dialog->isVisible())
                return fill(*dialog);
        whenDialogShows(fill);
    });
}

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
    OAuth2::DeviceFlowConfig const config{responder.url() + "/device", responder.url() + "/token", "app", ""};
    auto const authorization = OAuth2::requestDeviceAuthorization(config);
    ASSERT_TRUE(authorization);
    EXPECT_EQ(authorization->userCode, "WDJB-MJHT");
    EXPECT_EQ(authorization->interval, 1);

    LoginDialog dialog(Filesystem::Url(responder.url()), nullptr);
    dialog.addOAuth2DeviceFlow(config);
    EXPECT_FALSE(dialog.isCredentialEntryActive());
    QTimer::singleShot(0, [&dialog] {
        dialog.accept();    // no credential entry: stays open
        EXPECT_TRUE(dialog.isVisible());
        dialog.findChild<QPushButton*>("deviceFlowButton")->click();
    });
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

    whenDialogShows([](LoginDialog& dialog) {
        enterCredentials(dialog, "ana", "wrong");
        whenDialogShows([](LoginDialog& again) { enterCredentials(again, "ana", "pa ss&word"); });
    });
    ASSERT_TRUE(provider.acquireAuthorization(projectUrl, "Please log in"));
    EXPECT_EQ(responder.exchanges().size(), 2u) << "the wrong password was tried first";
    EXPECT_EQ(provider.authorization(Filesystem::Url(responder.url() + "/api/v1/projects/3/events")), "Bearer password-token");
    std::optional<AccessToken> const token = provider.accessToken(projectUrl);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->userName, "ana");
    EXPECT_EQ(token->password, "pa ss&word");

    provider.removeAuthorization(projectUrl);
    EXPECT_EQ(provider.authorization(projectUrl), "");
    whenDialogShows([](LoginDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(provider.acquireAuthorization(projectUrl, ""));
}

TEST(QtAuthorizationProvider, BasicAuthorizationByDefault)
{
    QtAuthorizationProvider provider;
    Filesystem::Url const url("https://labels.example.org/api");
    whenDialogShows([](LoginDialog& dialog) { enterCredentials(dialog, "ana", "secret"); });
    ASSERT_TRUE(provider.acquireAuthorization(url, ""));
    EXPECT_EQ(provider.authorization(url), "Basic " + QByteArray("ana:secret").toBase64().toStdString());
}
