#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Parameter.h"

namespace Ombrelix {

/// The platform's own per-user options, kept in the global settings under "Ombrelix::Settings": how fast (and
/// whether) widgets animate, and how large the user interface is drawn. Constructing a record loads the stored values, destroying it stores them.
class Settings : public Configurable
{
public:
    enum class AnimationSpeed : int
    {
        VerySlow = 0,
        Slow = 1,
        Standard = 2,
        Fast = 3,
        VeryFast = 4
    };

    Settings();
    ~Settings() override;

    /// The factor that animation durations are multiplied by at the speed; a speed out of range counts as the
    /// nearest one.
    static double animationDurationScale(AnimationSpeed speed);

    Parameter<AnimationSpeed> animationSpeed{"animationSpeed", AnimationSpeed::Standard};
    Parameter<bool> animationsEnabled{"animationsEnabled", true};
    /// The user-interface scale that `QtHelpers::updateUiScalingFromSettings` applies; 1 is the platform's size.
    Parameter<double> uiScaling{"uiScaling", 1.0};
};

/// The process-wide switch and speed of widget animations. GUI thread.
namespace Animations {

void setAnimationDurationFactor(double factor);
/// 1 until set.
double animationDurationFactor();
void enableAnimations(bool enable);
/// True until switched off.
bool animationsEnabled();

}    // namespace Animations

}    // namespace Ombrelix
