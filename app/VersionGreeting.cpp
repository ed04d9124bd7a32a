#include "app/VersionGreeting.h"

#include "app/Version.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Log.h"
#include "sdk/core/Version.h"

namespace Ombrelix::Dadoru {

namespace {
constexpr char lastInstalledVersionKey[] = "lastInstalledVersion";
}

bool isNewToUser(std::optional<std::string> const& lastInstalled, std::string const& running)
{
    return !lastInstalled || Utils::Version::fromString(running) > Utils::Version::fromString(*lastInstalled);
}

bool greetNewVersion(std::function<void()> const& showChangelog)
{
    if (!isNewToUser(GlobalSettings::loadValue<std::string>(lastInstalledVersionKey), applicationVersion))
        return false;
    showChangelog();
    if (!GlobalSettings::storeValue<std::string>(lastInstalledVersionKey, applicationVersion))
        Log::warn(startupLogCategory, "Could not store the installed version {}", applicationVersion);
    return true;
}

}    // namespace Ombrelix::Dadoru
