/*
 * Runs a login dialog whose tabs come from the add methods and whose outcome is read through
 * authenticate(). Typed credentials are stored by accept() and become a token only after the
 * dialog has closed, while the two browser ways obtain their token with the dialog open and then
 * close it through acceptBrowserToken(). The dialog may close while a device request is awaited,
 * so m_closed is tested after each such wait. The order of calls is: add the ways, set the texts,
 * run(), and on acceptance authenticate().
 */
#include "sdk/net/LoginDialog.h"

#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/net/AuthorizationCodeLogin.h"
#include "sdk/net/TokenWait.h"
#include "sdk/qt/DialogSeam.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>

namespace Ombrelix::Network {

namespace {

/// Device polls come every few seconds and mostly answer at once: their busy dialog shows only for a slow one.
constexpr std::chrono::milliseconds slowPoll{500};

/// Error replies of the token endpoint carry JSON meant for programs; the user gets a sentence.
HttpError userFacing(HttpError const& error)
{
    // An OAuth2 server reports a refused password grant with 400 (invalid_grant), so that status
    // is told as wrong credentials just like 401.
    if (error.status() == 400 || error.status() == Unauthorized)
        return HttpError(error.status(), "The user name or the password is wrong.");
    // Without a status the message was written on this side, for a timeout or a cancel for
    // instance, and passes unchanged together with its origin.
    if (error.status() == NoStatus)
        return error;
    return HttpError(error.status(), "The login failed (HTTP " + std::to_string(error.status()) + ").");
}

}    // namespace

LoginDialog::LoginDialog(Filesystem::Url url, QWidget* parent)
    : QDialog(parent), m_url(std::move(url)), m_messageLabel(new QLabel(this)), m_accountLabel(new QLabel(this)), m_errorLabel(new QLabel(this)),
      m_tabs(new QTabWidget(this)),
      m_devicePollTimer(new QTimer(this))
{
    setObjectName("LoginDialog");
    setWindowTitle(tr("Log in to %1").arg(QString::fromStdString(m_url.host())));
    m_messageLabel->setWordWrap(true);
    // Messages and errors may quote what a server sent: shown as the text it is, never as markup or links.
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->hide();
    m_accountLabel->setObjectName("loginAccount");
    m_accountLabel->setTextFormat(Qt::PlainText);
    m_accountLabel->setWordWrap(true);
    m_accountLabel->hide();
    m_errorLabel->setObjectName("loginError");
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setStyleSheet("color: #c0392b;");
    m_errorLabel->hide();
    // Every way of logging in stays in sight: the dialog widens to show all tabs instead of scrolling them.
    m_tabs->setUsesScrollButtons(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Log in"));
    connect(buttons, &QDialogButtonBox::accepted, this, &LoginDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &LoginDialog::reject);
    // Log in is enabled for the credential tab only, as the browser pages close the dialog
    // themselves. Connected before any tab exists, so that adding the first page already sets the
    // button.
    connect(m_tabs, &QTabWidget::currentChanged, this,
            [this, buttons] { buttons->button(QDialogButtonBox::Ok)->setEnabled(isCredentialEntryActive()); });
    connect(m_devicePollTimer, &QTimer::timeout, this, &LoginDialog::pollDeviceFlow);
    connect(this, &QDialog::finished, m_devicePollTimer, &QTimer::stop);
    connect(this, &QDialog::finished, this, [this] {
        m_closed = true;
        // Nothing waits once the dialog is gone: shown again, it starts afresh.
        m_deviceAuthorization.reset();
        m_authCodeAddress.clear();
        if (m_authCodeLogin)
            m_authCodeLogin->cancel();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_messageLabel);
    layout->addWidget(m_accountLabel);
    layout->addWidget(m_tabs);
    layout->addWidget(m_errorLabel);
    layout->addWidget(buttons);
}

// Defaulted here and not in the header, where AuthorizationCodeLogin is only declared: its
// unique_ptr needs the complete type to delete it.
LoginDialog::~LoginDialog() = default;

int LoginDialog::run()
{
    // Clears what an earlier run left: an old Accepted would pass for the result of this one, and
    // a set m_closed would make the device flow drop its replies.
    setResult(QDialog::Rejected);
    m_closed = false;
    QtHelpers::DialogRequest request;
    request.kind = QtHelpers::DialogRequest::Kind::Dialog;
    request.key = objectName();
    request.title = windowTitle();
    request.text = m_messageLabel->text();
    request.widget = this;
    std::optional<QtHelpers::DialogAnswer> answer;
    {
        // Set for the answerer's turn alone. The guard takes it back even after an exception, and
        // before exec() below, where a user is to get a real browser.
        m_answeredBySeam = true;
        Utils::ScopeGuard const answered([this] { m_answeredBySeam = false; });
        answer = QtHelpers::answerDialog(request);
    }
    if (!answer)
        return exec();
    // An answerer types into the line edits as a user would; accepting takes the credentials from them.
    if (answer->code == QDialog::Accepted && result() != QDialog::Accepted)
        accept();
    // After an Accepted answer the dialog's own result counts, since accept() does nothing while a
    // browser tab is current: without a token the result is still Rejected, and that is returned.
    return answer->code == QDialog::Accepted ? result() : answer->code;
}

void LoginDialog::addBasicAuthorization()
{
    m_basicAuthorization = true;
    ensureCredentialPage();
}

// Shares the credential page with Basic authorisation. The first config is kept and later ones are
// ignored; with both ways added, authenticate() uses the password grant.
void LoginDialog::addOAuth2PasswordFlow(OAuth2::PasswordFlowConfig config)
{
    if (!m_passwordFlow)
        m_passwordFlow = std::move(config);
    ensureCredentialPage();
}

void LoginDialog::addOAuth2DeviceFlow(OAuth2::DeviceFlowConfig config)
{
    if (m_deviceFlow)
        return;
    m_deviceFlow = std::move(config);
    m_deviceLabel = addBrowserPage(tr("Single sign-on"), "deviceFlow", tr("Log in with your organisation's account in a web browser."),
                                   &LoginDialog::startDeviceFlow);
}

void LoginDialog::addOAuth2AuthCodeFlow(OAuth2::AuthorizationCodeFlowConfig config)
{
    if (m_authCodeFlow)
        return;
    m_authCodeFlow = std::move(config);
    m_authCodeLabel = addBrowserPage(tr("Browser"), "authCodeFlow", tr("Log in in your web browser; it brings you back here when you are done."),
                                     &LoginDialog::startAuthCodeFlow);
}

// A prefix of "deviceFlow" names the widgets "deviceFlowButton" and "deviceFlowLabel". The label
// later receives markup with a link, so text from outside must be escaped before it is put there.
QLabel* LoginDialog::addBrowserPage(QString const& tabText, QString const& objectPrefix, QString const& explanation, void (LoginDialog::*start)())
{
    auto* page = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(page);
    auto* button = new QPushButton(tr("Log in with the browser"), page);
    button->setObjectName(objectPrefix + "Button");
    auto* label = new QLabel(explanation, page);
    label->setObjectName(objectPrefix + "Label");
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);
    layout->addWidget(label);
    layout->addWidget(button);
    layout->addStretch();
    connect(button, &QPushButton::clicked, this, start);
    m_tabs->addTab(page, tabText);
    return label;
}

void LoginDialog::setMessage(std::string const& message)
{
    m_messageLabel->setText(QString::fromStdString(message));
    m_messageLabel->setVisible(!message.empty());
}

// Host and account are filled in by one arg call, so a "%2" inside the host is not replaced in
// turn. An empty account hides the label, which setFormerAccount() writes to as well.
void LoginDialog::setCurrentAccount(std::string const& account)
{
    m_accountLabel->setText(tr("You are logged in to %1 as %2. Logging in again replaces this login.")
                                .arg(QString::fromStdString(m_url.host()), QString::fromStdString(account)));
    m_accountLabel->setVisible(!account.empty());
}

void LoginDialog::setFormerAccount(std::string const& account)
{
    m_accountLabel->setText(tr("You were logged in to %1 as %2 until that login ended. Log in as %2 to go on with the work open here; another "
                               "account does not take it over.")
                                .arg(QString::fromStdString(m_url.host()), QString::fromStdString(account)));
    m_accountLabel->setVisible(!account.empty());
}

void LoginDialog::showError(std::string const& error)
{
    m_errorLabel->setText(QString::fromStdString(error));
    m_errorLabel->setVisible(!error.empty());
}

bool LoginDialog::isCredentialEntryActive() const
{
    // The page is tested first because a tab widget without pages has a null current widget, which
    // would equal a null page.
    return m_credentialPage && m_tabs->currentWidget() == m_credentialPage;
}

// The order decides when several ways were added: a browser token first, then the password grant,
// then Basic. The grant waits for the server; Basic sends nothing here, so a wrong password shows
// only when the token is used.
Utils::Expected<AccessToken, HttpError> LoginDialog::authenticate() const
{
    if (m_browserToken)
        return *m_browserToken;
    if (m_passwordFlow)
    {
        // The busy dialog belongs to the parent, as this dialog has closed by now.
        Utils::Expected<AccessToken, HttpError> token = waitForToken(
            {loggingInText(), parentWidget()}, [this](Progress::Task* task) { return OAuth2::getToken(*m_passwordFlow, m_userName, m_password, task); });
        if (!token)
            return Utils::makeUnexpected(userFacing(token.error()));
        token->userName = m_userName;
        token->password = m_password;
        return token;
    }
    if (m_basicAuthorization)
    {
        AccessToken token;
        token.tokenType = "Basic";
        // "ann" with the password "pw" gives "ann:pw", in base64 "YW5uOnB3".
        token.token = QByteArray::fromStdString(m_userName + ":" + m_password).toBase64().toStdString();
        return token;
    }
    return Utils::makeUnexpected(HttpError(NoStatus, "No way of logging in to this server is known."));
}

void LoginDialog::accept()
{
    // The line edits exist only along with the credential page, so this test also keeps null
    // pointers from being read.
    if (!isCredentialEntryActive())
        return;
    m_userName = m_userNameEdit->text().toStdString();
    m_password = m_passwordEdit->text().toStdString();
    QDialog::accept();
}

void LoginDialog::ensureCredentialPage()
{
    if (m_credentialPage)
        return;
    // Set before the tab is inserted: the currentChanged handler compares with this pointer to
    // enable Log in.
    m_credentialPage = new QWidget(m_tabs);
    m_userNameEdit = new QLineEdit(m_credentialPage);
    m_userNameEdit->setObjectName("usernameEdit");
    m_passwordEdit = new QLineEdit(m_credentialPage);
    m_passwordEdit->setObjectName("passwordEdit");
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    auto* layout = new QFormLayout(m_credentialPage);
    layout->addRow(tr("User name"), m_userNameEdit);
    layout->addRow(tr("Password"), m_passwordEdit);
    m_tabs->insertTab(0, m_credentialPage, tr("User name and password"));
    m_tabs->setCurrentIndex(0);
}

void LoginDialog::startDeviceFlow()
{
    showError({});
    if (m_deviceAuthorization)
        return openDeviceLink();
    // A press while the code is being asked for waits for that code too.
    if (m_askingForDeviceCode)
        return;
    m_askingForDeviceCode = true;
    Utils::Expected<OAuth2::DeviceAuthorization, HttpError> authorization =
        waitForToken({loggingInText(), this}, [this](Progress::Task* task) { return OAuth2::requestDeviceAuthorization(*m_deviceFlow, task); });
    // Cleared before the return for a closed dialog; left set, it would make the button dead when
    // the dialog is shown again.
    m_askingForDeviceCode = false;
    if (m_closed)
        return;
    if (!authorization)
    {
        showError(authorization.error().message().empty() ? "The single sign-on could not be started." : authorization.error().message());
        return;
    }
    m_deviceAuthorization = std::move(authorization).value();
    openDeviceLink();
    // The interval is in seconds and at least 1 after requestDeviceAuthorization(), so the timer
    // cannot fire without a pause.
    m_devicePollTimer->start(std::chrono::seconds(m_deviceAuthorization->interval));
}

// Needs a waiting m_deviceAuthorization. The complete address is preferred, as it already carries
// the code. Both address and code come from the server and go into markup, hence the escaping
// below.
void LoginDialog::openDeviceLink()
{
    QString const link = QString::fromStdString(
        m_deviceAuthorization->verificationUriComplete.empty() ? m_deviceAuthorization->verificationUri : m_deviceAuthorization->verificationUriComplete);
    m_deviceLabel->setText(tr("Open <a href=\"%1\">%1</a> and enter the code <b>%2</b>.")
                               .arg(link.toHtmlEscaped(), QString::fromStdString(m_deviceAuthorization->userCode).toHtmlEscaped()));
    if (!m_answeredBySeam)
        QDesktopServices::openUrl(QUrl(link));
}

// Asks once whether the login has been approved. The timer stopped here runs again only for the
// two replies that mean "not yet"; a token or another error leaves it stopped.
void LoginDialog::pollDeviceFlow()
{
    // No second poll while this one waits for its answer.
    m_devicePollTimer->stop();
    // The dialog may close while the answer is awaited, dropping the waiting code: the poll keeps its own copy.
    Utils::Expected<AccessToken, HttpError> token =
        waitForToken({loggingInText(), this, slowPoll}, [this, deviceCode = m_deviceAuthorization->deviceCode](Progress::Task* task) {
            return OAuth2::pollDeviceToken(*m_deviceFlow, deviceCode, task);
        });
    // The user may have closed the dialog while the answer was awaited.
    if (m_closed)
        return;
    if (token)
    {
        m_deviceAuthorization.reset();
        acceptBrowserToken(std::move(token).value());
        return;
    }
    std::string const code = OAuth2::errorCode(token.error());
    if (code == "authorization_pending")
        return m_devicePollTimer->start();
    if (code == "slow_down")
    {
        // The longer pause stays for the rest of this login, as OAuth2 asks: 5000 ms becomes
        // 10000, and a second slow_down makes it 15000.
        m_devicePollTimer->setInterval(m_devicePollTimer->interval() + 5000);
        return m_devicePollTimer->start();
    }
    // The code is spent: the next press of the button asks for a new one.
    m_deviceAuthorization.reset();
    showError(code == "expired_token" ? "The login code has expired. Please start again." : userFacing(token.error()).message());
}

// The stored address doubles as the sign of a waiting login: set once start() has given one,
// cleared by the outcome or by closing. A failed start leaves it empty, so the next press makes a
// new attempt.
void LoginDialog::startAuthCodeFlow()
{
    showError({});
    if (!m_authCodeAddress.isEmpty())
        return openAuthCodeLink();
    // A new attempt: the listener and secrets of an earlier, ended one are dropped.
    m_authCodeLogin = std::make_unique<AuthorizationCodeLogin>(
        *m_authCodeFlow,
        [this](AuthorizationCodeLogin::Outcome outcome) {
            m_authCodeAddress.clear();
            if (outcome)
                acceptBrowserToken(std::move(outcome).value());
            else
                showError(outcome.error().message());
        },
        this);
    Utils::Expected<std::string, HttpError> const address = m_authCodeLogin->start();
    if (!address)
    {
        showError(address.error().message());
        return;
    }
    m_authCodeAddress = QString::fromStdString(*address);
    openAuthCodeLink();
}

void LoginDialog::openAuthCodeLink()
{
    m_authCodeLabel->setText(tr("Waiting for the login in your web browser. If no browser opened, open <a href=\"%1\">this address</a> "
                                "in a browser on this computer.")
                                 .arg(m_authCodeAddress.toHtmlEscaped()));
    // Parsed as already encoded, so its percent escapes are kept. A browser that does not open is
    // only logged, because the label holds the link as well.
    if (!m_answeredBySeam && !QDesktopServices::openUrl(QUrl::fromEncoded(m_authCodeAddress.toUtf8())))
        Log::warn("", "No web browser could be opened for the login");
}

QString LoginDialog::loggingInText() const
{
    return tr("Logging in to %1...").arg(QString::fromStdString(m_url.host()));
}

void LoginDialog::acceptBrowserToken(AccessToken token)
{
    m_browserToken = std::move(token);
    // Calls done() because accept() returns without closing while a browser tab is current.
    done(QDialog::Accepted);
}

}    // namespace Ombrelix::Network
