#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Progress.h"
#include "sdk/core/Properties.h"

#include <optional>

namespace Ombrelix {

class Project;
namespace Network {
class AuthorizationProvider;
}

/// A remote project keeps the Export screen's options (their XML form) under this key of its server metadata, as a
/// local project keeps them in its project file.
inline constexpr char remoteExportOptionsKey[] = "exportOptions";

/// Stores `options` in the server metadata of the remote project at `projectUrl`, keeping the rest of the metadata;
/// the error says why they were not stored. Any thread; `task` cancels.
Utils::Expected<void> storeRemoteExportOptions(Filesystem::Url const& projectUrl, Network::AuthorizationProvider const& provider,
                                               Properties const& options, Progress::Task* task = nullptr);
/// The options the remote project's server metadata keeps; none when it keeps none or they cannot be read (logged).
std::optional<Properties> remoteExportOptions(Project const& remote);

}    // namespace Ombrelix
