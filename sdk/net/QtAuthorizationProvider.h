#pragma once

#include "sdk/net/AuthorizationProvider.h"

#include <map>
#include <memory>
#include <shared_mutex>

class QWidget;

namespace Ombrelix::Network {

class LoginDialog;

/// Keeps one access token per server (keyed by the text of extractServerUrl) and logs the user in through a
/// login dialog. Tokens live in memory only, and their secrets are wiped when a token is replaced or erased and when
/// the provider ends. Requests of any thread read the store while the GUI thread changes it.
class QtAuthorizationProvider : public AuthorizationProvider
{
public:
    explicit QtAuthorizationProvider(QWidget* dialogParent = nullptr);
    ~QtAuthorizationProvider() override;

    std::string authorization(Filesystem::Url const& url) const override;
    /// Nothing to renew with at this level: false. Subclasses that know their server's flows override it.
    bool refreshAuthorization(Filesystem::Url const& url, int attempt) override;
    /// Shows the dialog of createDialog (LoginDialog::run) until the user logs in (true) or cancels (false); a failed login shows its
    /// error in the dialog and lets the user try again.
    /// The dialog names who is logged in, or who was until the token was dropped.
    bool acquireAuthorization(Filesystem::Url const& url, std::string message) override;
    void removeAuthorization(Filesystem::Url const& url) override;
    std::optional<AccessToken> accessToken(Filesystem::Url const& url) const override;

    void setDialogParent(QWidget* parent) { m_dialogParent = parent; }
    QWidget* dialogParent() const { return m_dialogParent; }

    /// The login dialog for the server of `url`; this one offers user name and password sent as they are.
    virtual std::unique_ptr<LoginDialog> createDialog(Filesystem::Url const& url) const;

protected:
    /// The token store, keyed by the text of extractServerUrl.
    std::optional<AccessToken> storedToken(std::string const& serverKey) const;
    void storeToken(std::string const& serverKey, AccessToken token);
    void eraseToken(std::string const& serverKey);
    /// Who was logged in to the server when its token was dropped; empty when nobody or after the next login.
    std::string formerAccount(std::string const& serverKey) const;

private:
    QWidget* m_dialogParent;
    mutable std::shared_mutex m_tokensMutex;
    std::map<std::string, AccessToken> m_tokens;
    /// Per server, who was logged in when the token was dropped (not removed by the user), until the next login.
    std::map<std::string, std::string> m_formerAccounts;
};

}    // namespace Ombrelix::Network
