#include "sdk/net/AccessToken.h"

#include "sdk/core/String.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Ombrelix::Network {

namespace {

void wipe(std::string& secret)
{
    // Writes through a volatile pointer are not dropped as dead stores before the memory is freed.
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

}    // namespace

void AccessToken::wipeSecrets()
{
    wipe(token);
    wipe(refreshToken);
    wipe(password);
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
    if (object.contains("error"))
    {
        std::string message = "The token request was refused: " + object.value("error").toString().toStdString();
        if (QString const description = object.value("error_description").toString(); !description.isEmpty())
            message += " (" + description.toStdString() + ")";
        return Utils::makeUnexpected(message);
    }
    std::string const accessToken = object.value("access_token").toString().toStdString();
    if (accessToken.empty())
        return Utils::makeUnexpected(std::string("The token reply has no access_token"));

    AccessToken result;
    result.token = accessToken;
    result.tokenType = object.value("token_type").toString("Bearer").toStdString();
    // Token types are case-insensitive, but some servers only accept the capitalised form in headers.
    if (String::iEquals(result.tokenType, "bearer"))
        result.tokenType = "Bearer";
    result.refreshToken = object.value("refresh_token").toString().toStdString();
    if (result.refreshToken.empty())
        result.refreshToken = std::move(fallbackRefreshToken);
    if (QJsonValue const expiresIn = object.value("expires_in"); expiresIn.isDouble())
        result.expiry = std::chrono::system_clock::now() + std::chrono::seconds(static_cast<long long>(expiresIn.toDouble()));
    result.tokenEndpoint = tokenEndpoint;
    result.clientId = std::move(clientId);
    return result;
}

}    // namespace Ombrelix::Network
