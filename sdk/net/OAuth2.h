#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Progress.h"
#include "sdk/net/AccessToken.h"
#include "sdk/net/HttpError.h"

#include <string>
#include <utility>
#include <vector>

/// OAuth2 token requests (RFC 6749, device grant RFC 8628). They send passwords and tokens, so they log no
/// bodies, follow no redirects and refuse plain http to other hosts than loopback (see TransferPolicy.h). Each keeps
/// no answer larger than a record (BodyLimit.h), gives up when the answer is not whole within the stall time-out, and
/// ends as soon as its `task` (when given) is cancelled; a GUI thread waits for them with waitForToken (TokenWait.h).
namespace Ombrelix::Network::OAuth2 {

/// The message of a token request ended by its task's Cancel.
inline constexpr char const* LoginCancelled = "The login was cancelled.";

/// Resource-owner password grant at a token endpoint. Empty texts are left out of the request.
struct PasswordFlowConfig
{
    std::string tokenEndpoint;
    std::string clientId;
    std::string clientSecret;
    std::string scope;
};

/// Device authorisation grant: the user logs in in a browser while the client polls the token endpoint.
struct DeviceFlowConfig
{
    std::string deviceAuthorizationEndpoint;
    std::string tokenEndpoint;
    std::string clientId;
    std::string scope;
};

/// Authorisation code grant with PKCE (RFC 7636, S256) for a native client: the user logs in in the system browser,
/// which the authority sends back to a one-shot listener on this machine's loopback address (RFC 8252).
struct AuthorizationCodeFlowConfig
{
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::string clientId;
    std::string scope;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

/// POSTs the form-encoded fields to a token endpoint. Status 200: the token read from the reply (a reply that
/// cannot be read gives status 0 and the reader's message). Any other status: that status and the reply text.
/// A transfer that failed, was cancelled, timed out or was refused (for want of encryption, or as too large): status
/// 0 and the reason; an answer refused as too large is a transferRefused error.
Utils::Expected<AccessToken, HttpError> requestToken(std::string const& tokenEndpoint, FormFields const& fields, std::string const& clientId,
                                                     Progress::Task* task = nullptr);

/// Password grant. The token does not keep the credentials; the caller adds them when it wants to repeat the login.
Utils::Expected<AccessToken, HttpError> getToken(PasswordFlowConfig const& config, std::string const& userName, std::string const& password,
                                                 Progress::Task* task = nullptr);

/// What the refresh-token grant sends.
struct RefreshTokenFlow
{
    std::string tokenEndpoint;
    std::string tokenType;
    std::string clientId;
    /// Sent only when not empty.
    std::string clientSecret;
    std::string refreshToken;
};

/// The refresh-token grant for a token's refresh token at its token endpoint, without client secret.
Utils::Expected<AccessToken, HttpError> refreshToken(AccessToken const& token, Progress::Task* task = nullptr);
/// Sends "grant_type", "client_id", "token_type", "refresh_token" and, when set, "client_secret", in this order.
Utils::Expected<AccessToken, HttpError> refreshToken(RefreshTokenFlow const& flow, Progress::Task* task = nullptr);

/// The answer of a device authorisation endpoint.
struct DeviceAuthorization
{
    std::string deviceCode;
    std::string userCode;
    std::string verificationUri;
    /// The verification URI with the user code filled in; empty when the server gives none.
    std::string verificationUriComplete;
    int expiresIn = 600;
    int interval = 5;
};

Utils::Expected<DeviceAuthorization, HttpError> requestDeviceAuthorization(DeviceFlowConfig const& config, Progress::Task* task = nullptr);
/// One poll of the token endpoint for a device code; while the user has not finished, the error's message is the
/// endpoint's reply, whose "error" (see errorCode) is "authorization_pending" or "slow_down".
Utils::Expected<AccessToken, HttpError> pollDeviceToken(DeviceFlowConfig const& config, std::string const& deviceCode,
                                                        Progress::Task* task = nullptr);

/// The secret and its S256 challenge of one authorisation (PKCE).
struct CodeChallenge
{
    /// 64 random characters of the unreserved alphabet: sent only with the code, to the token endpoint.
    std::string verifier;
    /// BASE64URL(SHA-256(verifier)) without padding: sent with the authorisation request.
    std::string challenge;
};
CodeChallenge makeCodeChallenge();
std::string s256Challenge(std::string const& verifier);
/// 32 random characters to tie a redirect to the request that caused it (the "state" parameter).
std::string makeState();

/// The authorisation endpoint with the query of a code request: "response_type", "client_id", "redirect_uri", "scope"
/// (when set), "state", "code_challenge", "code_challenge_method" = "S256".
std::string authorizationRequestUrl(AuthorizationCodeFlowConfig const& config, std::string const& redirectUri, std::string const& state,
                                    std::string const& challenge);
/// The authorisation code grant: exchanges the code the redirect brought for tokens, proving with the verifier that
/// this client made the request.
Utils::Expected<AccessToken, HttpError> exchangeAuthorizationCode(AuthorizationCodeFlowConfig const& config, std::string const& code,
                                                                  std::string const& redirectUri, std::string const& verifier,
                                                                  Progress::Task* task = nullptr);

/// The "error" member of an OAuth2 error reply held in the message; empty when there is none.
std::string errorCode(HttpError const& error);

}    // namespace Ombrelix::Network::OAuth2
