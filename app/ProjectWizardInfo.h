#pragma once

#include "settings/SettingsDialogResult.h"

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

/// What the user chose to work on, at most one choice; nothing set means the chooser was closed. Movable only.
struct Info
{
    bool quickAnnotation = false;
    /// A local project folder, or a remote project's URL.
    std::optional<QString> projectPath;
    std::optional<RemoteInfo> remoteInfo;
    /// A new project to create: on the server named by its settings' path when that is a server URL, else in the
    /// local folder of that path.
    std::optional<SettingsDialogResult> newProjectSettings;
    /// Open the local folder without taking its lock and without changing anything.
    bool readOnly = false;
};

/// Asks the user what to open whenever no project is open (the start wizard).
using Chooser = std::function<Info()>;

}    // namespace Ombrelix::Dadoru::ProjectWizard
