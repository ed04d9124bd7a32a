#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"

#include <chrono>
#include <string>

namespace Ombrelix::Network {

/// An OAuth2 access token with what is needed to renew it. Kept in memory only: it holds secrets.
struct AccessToken
{
    std::string token;
    std::string refreshToken;
    /// "Bearer" for OAuth2 tokens, "Basic" for user name and password sent as they are.
    std::string tokenType;
    /// time_point::max() when the server announced no lifetime.
    std::chrono::system_clock::time_point expiry = std::chrono::system_clock::time_point::max();
    /// Only for tokens from a password-flow login, so that the login can be repeated when the token runs out.
    std::string userName;
    std::string password;
    Filesystem::Url tokenEndpoint;
    std::string clientId;

    /// Overwrites the token, the refresh token and the password with zeros and empties them, so that the memory they
    /// free keeps none of them.
    void wipeSecrets();

    /// The value of the Authorization header: token type, a blank, the token; empty without a token.
    std::string authorizationHeader() const;

    /// Who the token was given to, for showing only: the user name of a password login, else the
    /// "preferred_username" (or "name", "email", "sub") that a JSON Web Token names; empty when it cannot tell. The
    /// claims are read, not verified: only the server that checks the token can vouch for them.
    std::string account() const;

    /// Reads a token endpoint's JSON reply ("access_token", "token_type", "expires_in", "refresh_token"). The
    /// expiry counts from now. `fallbackRefreshToken` is kept when the reply brings no refresh token (servers may
    /// leave it out of a refresh reply). An error reply ("error", "error_description") or a reply without
    /// "access_token" gives the error text.
    static Utils::Expected<AccessToken> fromOAuth2(std::string const& reply, Filesystem::Url const& tokenEndpoint, std::string clientId,
                                                   std::string fallbackRefreshToken);
};

}    // namespace Ombrelix::Network
