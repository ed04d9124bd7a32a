/*
 * Asks a server for its info record without authorisation and decides whether this client can work
 * with it. The check narrows step by step: transfer, server name, version format, major version,
 * then warnings, and the first step that fails sets the status and the message for the user.
 * Another path reads the same record without judging it, and two small helpers convert between
 * server and project URLs. The requests block and need the calling thread's handle, so without
 * initManager nothing is sent and the server counts as not reached.
 */
#include "network/ServerCheck.h"

#include "network/BackgroundRequests.h"
#include "network/RequestInternal.h"

#include "sdk/core/String.h"
#include "sdk/core/Version.h"

#include <QJsonArray>
#include <QJsonObject>

#include <regex>

namespace Ombrelix::Network {

std::string const ServerStatus::UnreachableFormatMessage = "Server unreachable at {}.";
std::string const ServerStatus::UntrustedCertificateFormatMessage =
    "The certificate of the server at {} was not trusted: it is self-signed or signed by an authority this computer does not "
    "know. To trust it, set the environment variable CURL_CA_BUNDLE to a file holding the certificate of that authority (for a "
    "self-signed server, its own certificate) and start the program again.";
std::string const ServerStatus::NotADadoruServerFormatMessage = "Server at {} is not an RezudediDeruvu server.";
std::string const ServerStatus::VersionTooLowFormatMessage =
    "The server version is too old for this client. This client is only compatible with server version {}.{}. Please downgrade your client or contact "
    "your server administrator to update the server.";
std::string const ServerStatus::VersionTooHighFormatMessage =
    "The server version is too new for this client. This client is only compatible with server version {}.{}. Please update your client.";
// Placeholders in order: "new" or "old", the feature lines, the side to update ("client" or
// "server"), the recommended client version. Both uses in checkServer rely on this order.
std::string const ServerStatus::VersionWarningMessage =
    "The server version is too {} for this client. The following features will not be functional or broken:\n\n{}\n\nPlease update your {}. The "
    "current server version works best with client version {}.";

namespace {

constexpr int ClientMajorVersion = 4;
constexpr int ClientMinorVersion = 5;
constexpr int SupportedServerMajorVersion = 1;
// Compared exactly, including case, with the "name" the server reports.
constexpr char const* ServerName = "Zezove Divera";

std::string withUrl(std::string const& format, std::string const& url)
{
    std::string text = format;
    for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + url.size()))
        text.replace(at, 2, url);
    return text;
}

}    // namespace

ServerStatus checkServer(Filesystem::Url const& serverUrl, Progress::Task* task)
{
    std::string const url = serverUrl.string();
    Response const response = blockingRequestInternal(fmt::format("{}/api/v1/info?client_version={}.{}", url, ClientMajorVersion, ClientMinorVersion),
                                                      nullptr, Get, NoContentType, {}, nullptr, true, task);
    // Must come before the status test: a failed handshake also carries status 500 and would
    // otherwise get the general unreachable message, without the advice on CURL_CA_BUNDLE.
    if (response.failure == TransferFailure::CertificateNotTrusted)
        return {ServerStatus::Unreachable, withUrl(ServerStatus::UntrustedCertificateFormatMessage, url)};
    if (!response.refusal.empty())
        return {ServerStatus::Unreachable, "The server's answer was refused: " + response.refusal, true};
    // Also reached when the task cancelled the request, so a cancelled check reads as Unreachable.
    if (!isSuccessStatus(response.status))
        return {ServerStatus::Unreachable, withUrl(ServerStatus::UnreachableFormatMessage, url)};

    // The content type is ignored here. A body that is no JSON object gives an empty object, whose
    // missing name then fails the next test.
    QJsonObject const info = jsonObjectOf(response.body);
    if (info.value("name").toString() != ServerName)
        return {ServerStatus::NotADadoruServer, withUrl(ServerStatus::NotADadoruServerFormatMessage, url)};
    Utils::Version const version = Utils::Version::fromString(info.value("version").toString().toStdString());
    if (!version.isValid())
        return {ServerStatus::NotADadoruServer, "The version of the server is not valid"};
    // Only the major version decides: 2.0.0 is too high, 0.9.0 too low, and 1.x goes on to the
    // warnings.
    if (version.major() > SupportedServerMajorVersion)
        return {ServerStatus::VersionTooHigh, fmt::format(fmt::runtime(ServerStatus::VersionTooHighFormatMessage), SupportedServerMajorVersion, 0)};
    if (version.major() < SupportedServerMajorVersion)
        return {ServerStatus::VersionTooLow, fmt::format(fmt::runtime(ServerStatus::VersionTooLowFormatMessage), SupportedServerMajorVersion, 0)};

    // The server's own warnings take precedence over the built-in one below. Entries that are not
    // strings convert to an empty text and are dropped.
    std::vector<std::string> lines;
    for (QJsonValue const warning : info.value("version_warnings").toArray())
        if (std::string const text = warning.toString().toStdString(); !text.empty())
            lines.push_back("- " + text);
    std::string const recommended = info.value("recommend_client_version").toString().toStdString();
    if (!lines.empty())
        return {ServerStatus::VersionWarning, fmt::format(fmt::runtime(ServerStatus::VersionWarningMessage), "new", String::join(lines, "\n"), "client", recommended)};
    // The major version is 1 by now, so this catches the 1.0 servers that sent no warnings
    // themselves.
    if (version < Utils::Version(1, 1, 0, "", ""))
        return {ServerStatus::VersionWarning, fmt::format(fmt::runtime(ServerStatus::VersionWarningMessage), "old",
                                                          "- The server does not support uploading files other than OmbrelixFiles (.oxf)", "server",
                                                          recommended)};
    return {ServerStatus::Compatible, ""};
}

std::optional<ServerStatus> runCheckServerInBackground(std::string const& serverUrl)
{
    // The lambda keeps its own copy of the URL, so it does not depend on the caller's string.
    return runRequestsInBackground("Checking server...", [serverUrl](Progress::Task* task) { return checkServer(Filesystem::Url(serverUrl), task); });
}

// Neither name nor version is checked: a successful answer without JSON gives a ServerInfo with
// empty fields, not an error. An error carries only the status, which is 500 for a failed transfer
// as well.
Utils::Expected<ServerInfo, HttpError> getServerInfo(Filesystem::Url const& serverUrl)
{
    Response const response = blockingRequestInternal(serverUrl.string() + "/api/v1/info", nullptr, Get, NoContentType, {}, nullptr, true, nullptr);
    if (!isSuccessStatus(response.status))
        return Utils::makeUnexpected(HttpError(response.status, ""));
    QJsonObject const info = jsonObjectOf(response.body);
    ServerInfo result{info.value("name").toString().toStdString(), info.value("version").toString().toStdString(), {}};
    for (QJsonValue const loader : info.value("supported_data_source_loaders").toArray())
        result.supportedDataSourceLoaders.push_back(loader.toString().toStdString());
    return result;
}

// Sends a request on each call. Empty when the request failed and also when the server names no
// version.
std::string getServerVersion(Filesystem::Url const& serverUrl)
{
    Utils::Expected<ServerInfo, HttpError> const info = getServerInfo(serverUrl);
    return info ? info->version : std::string();
}

std::string getProjectUrl(Filesystem::Url const& serverUrl, std::string const& projectId)
{
    return serverUrl.string() + "/api/v1/projects/" + projectId;
}

std::string getServerUrl(Filesystem::Url const& projectUrl)
{
    static std::regex const projectPath(R"(/api/v1/projects/\d+/?$)");
    return std::regex_replace(projectUrl.string(), projectPath, "");
}

}    // namespace Ombrelix::Network
