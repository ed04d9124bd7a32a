#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ombrelix::Network {
class AuthorizationProvider;
}

namespace Ombrelix::Dadoru::ProjectWizard {

/// A remote project chosen on a server.
struct RemoteInfo
{
    std::string serverUrl;
    std::string projectUrl;
    std::shared_ptr<Network::AuthorizationProvider> authorizationProvider;
};

/// What the user chose to work on; nothing set means the chooser was closed.
struct Info
{
    bool quickAnnotation = false;
    /// A local project folder, or a remote project's URL.
    std::optional<QString> projectPath;
    std::optional<RemoteInfo> remoteInfo;
    /// Open the local folder without taking its lock and without changing anything.
    bool readOnly = false;
};

/// Asks the user what to open whenever no project is open (the start wizard).
using Chooser = std::function<Info()>;

}    // namespace Ombrelix::Dadoru::ProjectWizard
