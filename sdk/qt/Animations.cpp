/*
 * Keeps the user's animation and scaling options in the global settings for the life of a record,
 * and holds the process-wide animation switch and duration factor. The two are separate: loading a
 * record does not change the globals, which are reached only through the setters below.
 */
#include "sdk/qt/Animations.h"

#include "sdk/core/GlobalSettings.h"

#include <algorithm>
#include <array>

namespace Ombrelix {

Settings::Settings()
{
    registerParameter(&animationSpeed);
    registerParameter(&animationsEnabled);
    registerParameter(&uiScaling);
    animationSpeed.setLabel("Animation speed");
    animationsEnabled.setLabel("Animations");
    uiScaling.setLabel("User interface scaling");
    GlobalSettings::load(GlobalSettings::settingsName<Settings>(), *this);
}

Settings::~Settings()
{
    GlobalSettings::store(GlobalSettings::settingsName<Settings>(), *this);
}

double Settings::animationDurationScale(AnimationSpeed speed)
{
    static constexpr std::array<double, 5> scales{2.0, 1.5, 1.0, 0.6, 0.3};
    // Clamping keeps the array index in range: a speed of 7 becomes 4 and gives 0.3, while -1
    // becomes 0 and gives 2.0.
    int const index = std::clamp(static_cast<int>(speed), 0, static_cast<int>(scales.size()) - 1);
    return scales[static_cast<std::size_t>(index)];
}

namespace Animations {
namespace {

double g_durationFactor = 1.0;
bool g_enabled = true;

}    // namespace

void setAnimationDurationFactor(double factor)
{
    g_durationFactor = factor;
}

double animationDurationFactor()
{
    return g_durationFactor;
}

void enableAnimations(bool enable)
{
    g_enabled = enable;
}

bool animationsEnabled()
{
    return g_enabled;
}

}    // namespace Animations
}    // namespace Ombrelix
