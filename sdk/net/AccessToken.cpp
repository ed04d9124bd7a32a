/*
 * Turns a token endpoint's JSON reply into an AccessToken, and derives from that the header value
 * for requests and an account name to show. fromOAuth2 checks length and characters of the reply's
 * token, type and refresh token before it stores them, because authorizationHeader later joins
 * type and token as they are. account prefers the stored user name and otherwise decodes the
 * middle part of the token. After wipeSecrets the token is empty, so authorizationHeader gives an
 * empty text.
 */
#include "sdk/net/AccessToken.h"

#include "sdk/core/String.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Ombrelix::Network {

namespace {

void wipe(std::string& secret)
{
    // Writes through a volatile pointer are not dropped as dead stores before the memory is freed.
    volatile char* bytes = secret.data();
    // Runs before clear, which resets the length but need not erase the characters, and after
    // which size() would be 0.
    for (std::size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

/// Longer tokens are refused: they go out with every request.
constexpr std::size_t MaxTokenLength = 16 * 1024;
constexpr std::size_t MaxTokenTypeLength = 64;

bool isAlphanumeric(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

/// RFC 6750's b64token: 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"=", which is all a bearer token
/// may hold in an Authorization header.
bool isB64Token(std::string_view text)
{
    // Counts the trailing "=" signs: for "ab==" the last other character is at 1, so the padding
    // is 4 - 2 = 2 and the body is "ab". For a text of "=" signs only, npos + 1 wraps to 0, the
    // whole text counts as padding and the empty body is refused.
    std::size_t const padding = text.size() - std::min(text.size(), text.find_last_not_of('=') + 1);
    std::string_view const body = text.substr(0, text.size() - padding);
    // strchr also finds the terminating zero of its list, so without the test for 0 a NUL byte
    // would pass as an allowed character.
    return !body.empty() && std::all_of(body.begin(), body.end(), [](char c) { return isAlphanumeric(c) || (c != 0 && std::strchr("-._~+/", c) != nullptr); });
}

/// An HTTP token (RFC 9110 tchar), as an authentication scheme is written.
bool isSchemeName(std::string_view text)
{
    return !text.empty() && text.size() <= MaxTokenTypeLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return isAlphanumeric(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr); });
}

/// RFC 6749's VSCHAR: visible ASCII and the blank.
bool isVisibleAscii(std::string_view text)
{
    // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they exceed
    // 0x7e). An empty text passes, which fromOAuth2 needs for a reply without a refresh token.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}    // namespace

void AccessToken::wipeSecrets()
{
    wipe(token);
    wipe(refreshToken);
    wipe(password);
}

std::string AccessToken::account() const
{
    if (!userName.empty())
        return userName;
    // A JSON Web Token is header, payload and signature joined by dots: in "aa.bbb.c" the dots are
    // at 2 and 6, so the payload is the 6 - 2 - 1 = 3 characters from 3. With fewer than two dots
    // the token is taken as opaque and names nobody.
    std::size_t const first = token.find('.');
    std::size_t const second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
    if (second == std::string::npos)
        return {};
    QByteArray const payload = QByteArray::fromBase64(QByteArray::fromStdString(token.substr(first + 1, second - first - 1)),
                                                      QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // A payload that is not JSON gives an empty object, so every claim below reads as empty and
    // the result is empty too.
    QJsonObject const claims = QJsonDocument::fromJson(payload).object();
    for (char const* claim : {"preferred_username", "name", "email", "sub"})
    {
        // Shown as plain text: line breaks and other control characters of the claim go.
        QString value = claims.value(claim).toString().simplified();
        // Comes after simplified, which turns a line break between two words into a blank; removed
        // here first, it would join the words.
        value.remove(QRegularExpression("\\p{C}"));
        if (!value.isEmpty())
            return value.left(200).toStdString();
    }
    return {};
}

std::string AccessToken::authorizationHeader() const
{
    if (token.empty())
        return {};
    return tokenType.empty() ? "Bearer " + token : tokenType + " " + token;
}

Utils::Expected<AccessToken> AccessToken::fromOAuth2(std::string const& reply, Filesystem::Url const& tokenEndpoint, std::string clientId,
                                                     std::string fallbackRefreshToken)
{
    QJsonDocument const document = QJsonDocument::fromJson(QByteArray::fromStdString(reply));
    if (!document.isObject())
        return Utils::makeUnexpected(std::string("The token reply is not a JSON object"));
    QJsonObject const object = document.object();
    // Looked at before access_token, so that a refusal is reported with the server's own reason
    // and not as a missing token.
    if (object.contains("error"))
    {
        std::string message = "The token request was refused: " + object.value("error").toString().toStdString();
        if (QString const description = object.value("error_description").toString(); !description.isEmpty())
            message += " (" + description.toStdString() + ")";
        return Utils::makeUnexpected(message);
    }
    // toString gives an empty text for a value that is not a string, so a number or null here is
    // treated like a missing token.
    std::string const accessToken = object.value("access_token").toString().toStdString();
    if (accessToken.empty())
        return Utils::makeUnexpected(std::string("The token reply has no access_token"));
    // What the server sends here goes into the header of every later request.
    if (accessToken.size() > MaxTokenLength)
        return Utils::makeUnexpected(std::string("The token reply was refused: its access_token is longer than 16 KiB"));
    if (!isB64Token(accessToken))
        return Utils::makeUnexpected(std::string("The token reply was refused: its access_token holds characters that a token may not hold"));
    // A missing or non-string type counts as "Bearer", while an empty string is kept and refused
    // by the check below.
    std::string const tokenType = object.value("token_type").toString("Bearer").toStdString();
    if (!isSchemeName(tokenType))
        return Utils::makeUnexpected(std::string("The token reply was refused: its token_type is not a valid token type"));
    std::string const refreshToken = object.value("refresh_token").toString().toStdString();
    if (refreshToken.size() > MaxTokenLength || !isVisibleAscii(refreshToken))
        return Utils::makeUnexpected(std::string("The token reply was refused: its refresh_token is longer than 16 KiB or holds characters that a "
                                                 "token may not hold"));

    AccessToken result;
    result.token = accessToken;
    result.tokenType = tokenType;
    // Token types are case-insensitive, but some servers only accept the capitalised form in headers.
    if (String::iEquals(result.tokenType, "bearer"))
        result.tokenType = "Bearer";
    result.refreshToken = refreshToken;
    // Decided only after the checks, so a malformed refresh token in the reply fails the whole
    // reply and does not fall back to the old one.
    if (result.refreshToken.empty())
        result.refreshToken = std::move(fallbackRefreshToken);
    // Only a JSON number sets the expiry: 3600 gives one hour from now. Otherwise it stays at
    // time_point::max().
    if (QJsonValue const expiresIn = object.value("expires_in"); expiresIn.isDouble())
        result.expiry = std::chrono::system_clock::now() + std::chrono::seconds(static_cast<long long>(expiresIn.toDouble()));
    result.tokenEndpoint = tokenEndpoint;
    result.clientId = std::move(clientId);
    return result;
}

}    // namespace Ombrelix::Network
