#include "sdk/net/QtAuthorizationProvider.h"

#include "sdk/net/LoginDialog.h"

#include <mutex>

namespace Ombrelix::Network {

QtAuthorizationProvider::QtAuthorizationProvider(QWidget* dialogParent) : m_dialogParent(dialogParent) {}

QtAuthorizationProvider::~QtAuthorizationProvider()
{
    std::unique_lock lock(m_tokensMutex);
    for (auto& [server, token] : m_tokens)
        token.wipeSecrets();
}

std::string QtAuthorizationProvider::authorization(Filesystem::Url const& url) const
{
    // Called for every request: reads the header in place instead of copying the token with its password.
    std::shared_lock lock(m_tokensMutex);
    auto const found = m_tokens.find(extractServerUrl(url).string());
    return found == m_tokens.end() ? std::string() : found->second.authorizationHeader();
}

bool QtAuthorizationProvider::refreshAuthorization(Filesystem::Url const&, int)
{
    return false;
}

bool QtAuthorizationProvider::acquireAuthorization(Filesystem::Url const& url, std::string message)
{
    std::unique_ptr<LoginDialog> const dialog = createDialog(url);
    dialog->setMessage(message);
    std::string const key = extractServerUrl(url).string();
    if (std::optional<AccessToken> current = storedToken(key))
    {
        dialog->setCurrentAccount(current->account());
        current->wipeSecrets();
    }
    else if (std::string const former = formerAccount(key); !former.empty())
        dialog->setFormerAccount(former);
    while (dialog->run() == QDialog::Accepted)
    {
        Utils::Expected<AccessToken, HttpError> token = dialog->authenticate();
        if (token)
        {
            storeToken(extractServerUrl(url).string(), std::move(token).value());
            return true;
        }
        dialog->showError(token.error().message().empty() ? "Login failed (HTTP " + std::to_string(token.error().status()) + ")"
                                                          : token.error().message());
    }
    return false;
}

void QtAuthorizationProvider::removeAuthorization(Filesystem::Url const& url)
{
    std::string const key = extractServerUrl(url).string();
    eraseToken(key);
    std::unique_lock lock(m_tokensMutex);
    m_formerAccounts.erase(key);
}

std::optional<AccessToken> QtAuthorizationProvider::accessToken(Filesystem::Url const& url) const
{
    return storedToken(extractServerUrl(url).string());
}

std::unique_ptr<LoginDialog> QtAuthorizationProvider::createDialog(Filesystem::Url const& url) const
{
    auto dialog = std::make_unique<LoginDialog>(url, m_dialogParent);
    dialog->addBasicAuthorization();
    return dialog;
}

std::optional<AccessToken> QtAuthorizationProvider::storedToken(std::string const& serverKey) const
{
    std::shared_lock lock(m_tokensMutex);
    auto const found = m_tokens.find(serverKey);
    if (found == m_tokens.end())
        return std::nullopt;
    return found->second;
}

void QtAuthorizationProvider::storeToken(std::string const& serverKey, AccessToken token)
{
    std::unique_lock lock(m_tokensMutex);
    m_formerAccounts.erase(serverKey);
    AccessToken& stored = m_tokens[serverKey];
    stored.wipeSecrets();
    stored = std::move(token);
}

void QtAuthorizationProvider::eraseToken(std::string const& serverKey)
{
    std::unique_lock lock(m_tokensMutex);
    if (auto const found = m_tokens.find(serverKey); found != m_tokens.end())
    {
        m_formerAccounts[serverKey] = found->second.account();
        found->second.wipeSecrets();
        m_tokens.erase(found);
    }
}

std::string QtAuthorizationProvider::formerAccount(std::string const& serverKey) const
{
    std::shared_lock lock(m_tokensMutex);
    auto const found = m_formerAccounts.find(serverKey);
    return found == m_formerAccounts.end() ? std::string() : found->second;
}

}    // namespace Ombrelix::Network
