#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Progress.h"
#include "sdk/net/HttpError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix::Network {

/// Whether a server is a labels server this client can work with, and what to tell the user when it is not.
struct ServerStatus
{
    enum Code : std::int32_t
    {
        Unreachable = 0,
        NotADadoruServer = 1,
        Compatible = 2,
        VersionTooLow = 3,
        VersionTooHigh = 4,
        /// Usable, but some features will not work: show the message as a warning.
        VersionWarning = 5,
    };

    std::int32_t status = Unreachable;
    /// Empty only with Compatible.
    std::string message;
    /// The server answered, but its answer was refused (larger than an answer of its kind may be): the message says
    /// so, and it is no sign that the address is wrong.
    bool answerRefused = false;

    static std::string const UnreachableFormatMessage;
    /// The TLS handshake failed on the server's certificate; names how to trust it.
    static std::string const UntrustedCertificateFormatMessage;
    static std::string const NotADadoruServerFormatMessage;
    static std::string const VersionTooLowFormatMessage;
    static std::string const VersionTooHighFormatMessage;
    static std::string const VersionWarningMessage;
};

/// A server's name, version text and the data-source loaders it accepts.
struct ServerInfo
{
    std::string name;
    std::string version;
    std::vector<std::string> supportedDataSourceLoaders;
};

/// Asks the server at `serverUrl` (scheme, authority and any path prefix, without "/api/v1/") who it is. The
/// calling thread must have called initManager. Cancelling `task` ends the check with Unreachable.
ServerStatus checkServer(Filesystem::Url const& serverUrl, Progress::Task* task);
/// checkServer on a pool thread behind a busy dialog, from the GUI thread; empty when the user cancelled.
std::optional<ServerStatus> runCheckServerInBackground(std::string const& serverUrl);

Utils::Expected<ServerInfo, HttpError> getServerInfo(Filesystem::Url const& serverUrl);
/// The server's version text; empty when the information could not be fetched.
std::string getServerVersion(Filesystem::Url const& serverUrl);

/// The server URL text followed by "/api/v1/projects/" and the id, nothing inserted or removed.
std::string getProjectUrl(Filesystem::Url const& serverUrl, std::string const& projectId);
/// The project URL text without a trailing "/api/v1/projects/<digits>[/]"; any other URL unchanged.
std::string getServerUrl(Filesystem::Url const& projectUrl);

}    // namespace Ombrelix::Network
