#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"
#include "sdk/net/AccessToken.h"
#include "sdk/net/HttpError.h"
#include "sdk/net/OAuth2.h"

#include <QDialog>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QTabWidget;
class QTimer;

namespace Ombrelix::Network {

class AuthorizationCodeLogin;

/// Asks the user to log in to a server with the methods added to it: user name and password (sent as they are, or
/// exchanged for a token by an OAuth2 password grant), the OAuth2 device flow in a browser and the OAuth2
/// authorisation code flow in the system browser.
class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    LoginDialog(Filesystem::Url url, QWidget* parent);
    ~LoginDialog() override;

    /// Shows the dialog modally, or hands it to the dialog seam (kind Dialog, key "LoginDialog", the dialog as
    /// widget), and returns its result code. The answerer may fill the line edits, start the device flow or the
    /// browser login (which then open no browser: the address to open is the link of their label), accept or reject,
    /// or run exec() itself; an answer of Accepted takes the credentials from the line edits, as the Log in button
    /// does.
    int run();

    /// User name and password sent as a Basic authorisation.
    void addBasicAuthorization();
    void addOAuth2PasswordFlow(OAuth2::PasswordFlowConfig config);
    void addOAuth2DeviceFlow(OAuth2::DeviceFlowConfig config);
    /// The login in the system browser, which comes back to a listener on this machine; Cancel ends it at any time.
    void addOAuth2AuthCodeFlow(OAuth2::AuthorizationCodeFlowConfig config);
    // One browser login waits at a time: pressing its button again while it waits opens the same address again (the
    // same code, the same listener), so that approving it still logs in.

    void setMessage(std::string const& message);
    void showError(std::string const& error);
    /// Says who is logged in to the server now (plain text; empty: nobody or unknown), so that a login approved
    /// under another name is seen.
    void setCurrentAccount(std::string const& account);
    /// Says who was logged in to the server until the login ended (it expired, or the server refused to renew it), so
    /// that whoever logs in now knows whose work waits for them.
    void setFormerAccount(std::string const& account);

    /// True while the user name and password entry is the active way of logging in.
    bool isCredentialEntryActive() const;
    /// Read after acceptance.
    std::string const& userName() const { return m_userName; }
    std::string const& password() const { return m_password; }

    /// After acceptance: the token of the chosen method (the token of a browser flow, or one obtained with the
    /// entered credentials, awaited behind a busy dialog with Cancel). The error's message is meant for the user.
    Utils::Expected<AccessToken, HttpError> authenticate() const;

public slots:
    /// With credential entry active: takes the user name and password from the line edits and closes as accepted.
    /// Otherwise does nothing (the device flow closes the dialog itself).
    void accept() override;

protected:
    void setUserName(std::string userName) { m_userName = std::move(userName); }
    void setPassword(std::string password) { m_password = std::move(password); }

private:
    /// Adds a tab whose button starts a login in the browser; returns its explanation label, where progress is shown.
    QLabel* addBrowserPage(QString const& tabText, QString const& objectPrefix, QString const& explanation, void (LoginDialog::*start)());
    void ensureCredentialPage();
    /// Starts a device login, or, while one waits, shows and opens its address again.
    void startDeviceFlow();
    void openDeviceLink();
    void pollDeviceFlow();
    /// Starts a login in the system browser, or, while one waits, shows and opens its address again.
    void startAuthCodeFlow();
    void openAuthCodeLink();
    /// A browser flow brought a token: the dialog closes as accepted.
    void acceptBrowserToken(AccessToken token);
    /// What the busy dialog says while a token request of the dialog is awaited.
    QString loggingInText() const;

    Filesystem::Url m_url;
    QLabel* m_messageLabel;
    QLabel* m_accountLabel;
    QLabel* m_errorLabel;
    QTabWidget* m_tabs;
    QWidget* m_credentialPage = nullptr;
    QLineEdit* m_userNameEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QLabel* m_deviceLabel = nullptr;
    QLabel* m_authCodeLabel = nullptr;
    QTimer* m_devicePollTimer;

    bool m_basicAuthorization = false;
    std::optional<OAuth2::PasswordFlowConfig> m_passwordFlow;
    std::optional<OAuth2::DeviceFlowConfig> m_deviceFlow;
    /// The code that waits for its approval; none when no device login waits.
    std::optional<OAuth2::DeviceAuthorization> m_deviceAuthorization;
    bool m_askingForDeviceCode = false;
    std::optional<OAuth2::AuthorizationCodeFlowConfig> m_authCodeFlow;
    std::unique_ptr<AuthorizationCodeLogin> m_authCodeLogin;
    /// The address of the browser login that waits for its answer; empty when none waits.
    QString m_authCodeAddress;
    std::optional<AccessToken> m_browserToken;
    std::string m_userName;
    std::string m_password;
    /// Since the dialog last closed: an answer awaited meanwhile is dropped.
    bool m_closed = false;
    /// While the dialog seam answers: the device flow opens no browser.
    bool m_answeredBySeam = false;
};

}    // namespace Ombrelix::Network
