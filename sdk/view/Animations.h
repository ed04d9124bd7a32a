#pragma once

#include <functional>
#include <memory>
#include <string>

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

/// Plays the animation on the GUI thread's event loop, eased at both ends. While animations are switched off or
/// the duration factor is 0 it takes its final step at once.
void runAnimation(std::shared_ptr<Animation> animation, UniqueId id);
/// Every running animation takes its final step at once and ends.
void cancelAllAnimations();
/// Number of animations still running.
int runningAnimations();

/// The switch of all animations; on by default.
void setEnabled(bool enabled);
bool enabled();
/// Multiplies every duration (the application's animation speed); 1 by default, 0 makes animations instant.
void setDurationFactor(double factor);
double durationFactor();

}    // namespace Ombrelix::Animations
