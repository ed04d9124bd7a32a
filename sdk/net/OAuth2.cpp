/*
 * Sends the token requests of the OAuth2 password, refresh, device and authorization code grants
 * and turns the replies into tokens or errors. Each grant assembles its form fields and goes
 * through requestToken() to postForm(), which blocks until the transfer ends; the device
 * authorization request calls postForm() directly, as its reply is no token. A reply other than
 * 200 keeps its raw body as the error message, where errorCode() finds the OAuth2 code. A browser
 * login needs its state and challenge first, then the request address, then the exchange with the
 * same verifier and redirect address.
 */
#include "sdk/net/OAuth2.h"

#include "sdk/net/CurlAnswer.h"
#include "sdk/net/TransferPolicy.h"

#include "sdk/core/ScopeGuard.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <curl/curl.h>

#include <algorithm>

namespace Ombrelix::Network::OAuth2 {

namespace {

// What a completed transfer brought: any HTTP status counts as a reply, 400 or 500 included, and
// the callers judge it.
struct FormReply
{
    long status = 0;
    std::string body;
};

// The refusal is looked at first, since libcurl reports a chunk turned down by appendToTextAnswer
// as a plain write error, which says nothing of the size.
HttpError transferFailure(CURLcode result, TextAnswer const& answer, long timeLimit)
{
    if (!answer.refusal.empty())
        return HttpError(NoStatus, "The answer of the token endpoint was refused as too large: " + answer.refusal, HttpError::TransferRefused);
    if (result == CURLE_OPERATION_TIMEDOUT)
        return HttpError(NoStatus, "The token endpoint did not answer within " + std::to_string(timeLimit) + " seconds.");
    // reportTransferToTask aborts only for a cancelled task, so this result means a cancel and no
    // network failure.
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return HttpError(NoStatus, LoginCancelled);
    return HttpError(NoStatus, std::string("Could not reach the token endpoint: ") + curl_easy_strerror(result));
}

// Joins the fields as key=value pairs with "&", both sides percent-encoded: the key "scope" with
// the value "a b&c" becomes "scope=a%20b%26c".
std::string encodeForm(CURL* handle, FormFields const& fields)
{
    std::string body;
    for (auto const& [key, value] : fields)
    {
        if (!body.empty())
            body += '&';
        for (std::string const* part : {&key, &value})
        {
            // A length of 0 makes curl_easy_escape measure the text itself, so an empty value
            // still gives an empty text.
            char* escaped = curl_easy_escape(handle, part->data(), static_cast<int>(part->size()));
            body += escaped ? escaped : "";
            curl_free(escaped);
            if (part == &key)
                body += '=';
        }
    }
    return body;
}

/// One form POST on a handle of its own: no redirects, no verbose output, the process's CA bundle; an answer no
/// larger than a record, whole within the stall limit (a token answer is a few hundred bytes, so one that trickles in
/// for longer is cut off), ended as soon as `task` is cancelled.
Utils::Expected<FormReply, HttpError> postForm(std::string const& url, FormFields const& fields, Progress::Task* task)
{
    checkRequestThread("POST " + url);
    // The form may hold a password, a client secret or a refresh token, so the address is judged
    // before anything is sent.
    if (!mayCarryCredentials(Filesystem::Url(url)))
        return Utils::makeUnexpected(HttpError(NoStatus, "Refusing to send credentials over unencrypted http to " + Filesystem::Url(url).host()));

    // The static is initialised once, on first use, even when several threads arrive together. A
    // failure is remembered, and later calls end at the null handle.
    static bool const curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    CURL* handle = curlReady ? curl_easy_init() : nullptr;
    if (!handle)
        return Utils::makeUnexpected(HttpError(NoStatus, "Could not create curl handle"));
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    // Covers every return below. libcurl keeps only a pointer to the header list, so the list must
    // live until the transfer is over.
    Utils::ScopeGuard const cleanup([&] {
        curl_slist_free_all(headers);
        curl_easy_cleanup(handle);
    });

    std::string const body = encodeForm(handle, fields);
    FormReply reply;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    long const timeLimit = static_cast<long>(stallTimeout().count());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeLimit);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (std::string const& bundle = certificateBundlePath(); !bundle.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // The size goes first: COPYPOSTFIELDS copies at once and takes the length set before it;
    // without one it would stop at the first zero byte.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
    // libcurl holds the address of this object and writes through it into reply.body, so both must
    // outlive curl_easy_perform.
    TextAnswer answer{handle, &reply.body, BodyBudget(BodyLimit::Record), false, {}};
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendToTextAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    // libcurl calls the progress function only with NOPROGRESS at 0; otherwise a cancelled task
    // would not end the transfer.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, reportTransferToTask);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, task);
    // An HTTP error status is no failure here, so the body of a 400 is kept; polling a device
    // login depends on it.
    if (CURLcode const result = curl_easy_perform(handle); result != CURLE_OK)
        return Utils::makeUnexpected(transferFailure(result, answer, timeLimit));
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

// An option that is not set sends no key at all, instead of a key with an empty value.
void appendIfSet(FormFields& fields, char const* key, std::string const& value)
{
    if (!value.empty())
        fields.emplace_back(key, value);
}

/// Characters from the operating system's random source (cryptographically safe on Linux), drawn from the unreserved
/// alphabet of URLs.
std::string randomUnreserved(int length)
{
    // 66 characters, a little over 6 bits each, none of which needs escaping in a query or a form.
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    std::string text;
    text.reserve(std::size_t(length));
    for (int i = 0; i < length; ++i)
        text += alphabet[QRandomGenerator::system()->bounded(quint32(alphabet.size()))];
    return text;
}

}    // namespace

// The common end of the grants. A status other than 200 is passed on with the raw body; a 200
// whose body gives no token becomes NoStatus, as the status would not explain the failure.
Utils::Expected<AccessToken, HttpError> requestToken(std::string const& tokenEndpoint, FormFields const& fields, std::string const& clientId,
                                                     Progress::Task* task)
{
    Utils::Expected<FormReply, HttpError> reply = postForm(tokenEndpoint, fields, task);
    if (!reply)
        return Utils::makeUnexpected(reply.error());
    if (reply->status != 200)
        return Utils::makeUnexpected(HttpError(static_cast<HttpStatus>(reply->status), reply->body));
    // The endpoint and the client id are handed in along with the reply because refreshToken()
    // reads both from the token later.
    Utils::Expected<AccessToken> token = AccessToken::fromOAuth2(reply->body, Filesystem::Url(tokenEndpoint), clientId, "");
    if (!token)
        return Utils::makeUnexpected(HttpError(NoStatus, token.error()));
    return std::move(token).value();
}

Utils::Expected<AccessToken, HttpError> getToken(PasswordFlowConfig const& config, std::string const& userName, std::string const& password,
                                                 Progress::Task* task)
{
    FormFields fields{{"grant_type", "password"}, {"username", userName}, {"password", password}};
    appendIfSet(fields, "client_id", config.clientId);
    appendIfSet(fields, "client_secret", config.clientSecret);
    appendIfSet(fields, "scope", config.scope);
    return requestToken(config.tokenEndpoint, fields, config.clientId, task);
}

Utils::Expected<AccessToken, HttpError> refreshToken(AccessToken const& token, Progress::Task* task)
{
    return refreshToken(RefreshTokenFlow{token.tokenEndpoint.string(), token.tokenType, token.clientId, "", token.refreshToken}, task);
}

Utils::Expected<AccessToken, HttpError> refreshToken(RefreshTokenFlow const& flow, Progress::Task* task)
{
    FormFields fields{{"grant_type", "refresh_token"}, {"client_id", flow.clientId}, {"token_type", flow.tokenType}, {"refresh_token", flow.refreshToken}};
    appendIfSet(fields, "client_secret", flow.clientSecret);
    return requestToken(flow.tokenEndpoint, fields, flow.clientId, task);
}

Utils::Expected<DeviceAuthorization, HttpError> requestDeviceAuthorization(DeviceFlowConfig const& config, Progress::Task* task)
{
    FormFields fields{{"client_id", config.clientId}};
    appendIfSet(fields, "scope", config.scope);
    Utils::Expected<FormReply, HttpError> reply = postForm(config.deviceAuthorizationEndpoint, fields, task);
    if (!reply)
        return Utils::makeUnexpected(reply.error());
    if (reply->status != 200)
        return Utils::makeUnexpected(HttpError(static_cast<HttpStatus>(reply->status), reply->body));

    // Text that is no JSON object gives an empty object here, whose missing values the check below
    // refuses.
    QJsonObject const object = QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).object();
    DeviceAuthorization result;
    result.deviceCode = object.value("device_code").toString().toStdString();
    result.userCode = object.value("user_code").toString().toStdString();
    result.verificationUri = object.value("verification_uri").toString().toStdString();
    result.verificationUriComplete = object.value("verification_uri_complete").toString().toStdString();
    result.expiresIn = object.value("expires_in").toInt(result.expiresIn);
    // A missing interval keeps the default; 0 or -3 becomes 1, so that a caller's timer always
    // pauses between polls.
    result.interval = std::max(object.value("interval").toInt(result.interval), 1);
    if (result.deviceCode.empty() || result.userCode.empty() || result.verificationUri.empty())
        return Utils::makeUnexpected(HttpError(NoStatus, "The device authorization reply lacks device_code, user_code or verification_uri"));
    // These addresses are handed to the desktop to open: only web pages, never a file or another program's scheme.
    for (std::string const* address : {&result.verificationUri, &result.verificationUriComplete})
        if (!address->empty() && !isBrowserAddress(*address))
            return Utils::makeUnexpected(HttpError(NoStatus, "The login server's verification address was refused: only https addresses (or http on this "
                                                             "computer) are opened in the browser"));
    return result;
}

// Asks once and does not wait for the approval: until then the result is an error whose body names
// authorization_pending, and the caller asks again.
Utils::Expected<AccessToken, HttpError> pollDeviceToken(DeviceFlowConfig const& config, std::string const& deviceCode, Progress::Task* task)
{
    return requestToken(config.tokenEndpoint,
                        {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}, {"device_code", deviceCode}, {"client_id", config.clientId}},
                        config.clientId, task);
}

// The challenge travels through the browser, while the verifier is held back until the exchange.
// Its 64 characters lie within the 43 to 128 that PKCE allows.
CodeChallenge makeCodeChallenge()
{
    CodeChallenge pair;
    pair.verifier = randomUnreserved(64);
    pair.challenge = s256Challenge(pair.verifier);
    return pair;
}

// Hashes the verifier's characters as they stand. The 32 bytes of SHA-256 make 44 base64
// characters with one "=", so 43 remain without the padding.
std::string s256Challenge(std::string const& verifier)
{
    QByteArray const digest = QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256);
    return digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

// Sent with the authorization request and returned in the redirect, so that a redirect can be
// matched to its own request.
std::string makeState()
{
    return randomUnreserved(32);
}

std::string authorizationRequestUrl(AuthorizationCodeFlowConfig const& config, std::string const& redirectUri, std::string const& state,
                                    std::string const& challenge)
{
    Filesystem::Url url(config.authorizationEndpoint);
    // Values are encoded here, so callers pass them plain; a redirect address holds ":" and "/",
    // for example. The keys are fixed names that need no encoding.
    auto add = [&url](char const* key, std::string const& value) { url.appendSubquery({key, Filesystem::Url::percentEncoded(value)}); };
    add("response_type", "code");
    add("client_id", config.clientId);
    add("redirect_uri", redirectUri);
    if (!config.scope.empty())
        add("scope", config.scope);
    add("state", state);
    add("code_challenge", challenge);
    add("code_challenge_method", "S256");
    return url.string();
}

// The server compares: redirectUri must repeat the one in the authorization request exactly, and
// verifier must be the text its challenge was made from.
Utils::Expected<AccessToken, HttpError> exchangeAuthorizationCode(AuthorizationCodeFlowConfig const& config, std::string const& code,
                                                                  std::string const& redirectUri, std::string const& verifier, Progress::Task* task)
{
    return requestToken(config.tokenEndpoint,
                        {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", redirectUri}, {"client_id", config.clientId},
                         {"code_verifier", verifier}},
                        config.clientId, task);
}

// A message of {"error":"slow_down"} gives "slow_down"; one that is no JSON object, or has no such
// text, gives an empty string. It needs the raw reply body, so call it before the message is
// reworded for the user.
std::string errorCode(HttpError const& error)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(error.message())).object().value("error").toString().toStdString();
}

}    // namespace Ombrelix::Network::OAuth2
