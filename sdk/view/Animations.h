#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix::Animations {

/// A change played over time: the step function is called with fractions rising from 0 to exactly 1.
class Animation
{
public:
    /// `durationMs` before the duration factor.
    explicit Animation(std::function<void(double)> step, double durationMs = 300.0);

    double duration() const { return m_duration; }
    void step(double t) const { m_step(t); }

private:
    std::function<void(double)> m_step;
    double m_duration;
};

/// Names a running animation: a new one of the same id replaces it (the old one stops where it is).
struct UniqueId
{
    void const* owner = nullptr;
    std::string name;

    bool operator==(UniqueId const& other) const { return owner == other.owner && name == other.name; }
};

/// Plays the animation on the GUI thread's event loop, eased at both ends, for its duration times the platform's
/// duration factor (`Animations::animationDurationFactor`, the user's animation speed). While the platform's
/// animations are switched off (`Animations::animationsEnabled`) or the factor is 0 it takes its final step at once.
void runAnimation(std::shared_ptr<Animation> animation, UniqueId id);
/// Every running animation takes its final step at once and ends.
void cancelAllAnimations();
/// Every running animation of that owner (`UniqueId::owner`) ends where it is, without another step: for an owner
/// going away, whose animations' steps would reach into what it is destroying.
void dropAnimationsOf(void const* owner);
/// Number of animations still running.
int runningAnimations();
/// How long each running animation plays in all, in milliseconds, the duration factor applied.
std::vector<double> runningDurations();

}    // namespace Ombrelix::Animations
