#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Ombrelix::Dadoru {

/// True when the running version has not greeted the user yet: no version stored, or the stored one older than
/// `running` (an unreadable stored version counts as older).
bool isNewToUser(std::optional<std::string> const& lastInstalled, std::string const& running);

/// Once per new version: calls `showChangelog`, then stores the running version under "lastInstalledVersion" in the
/// global settings. Returns whether it greeted. Start-up passes `showChangelogBox`.
bool greetNewVersion(std::function<void()> const& showChangelog);

}    // namespace Ombrelix::Dadoru
