/*
 * Plays step functions over time from one shared list, driven by one repeating timer. Starting an
 * animation puts it on the list and wakes the timer; each tick works out the elapsed fraction of
 * every entry, calls its step and drops it when it is done, and the timer rests once the list is
 * empty. The list has no lock, so all calls belong on the GUI thread. Step functions may call back
 * into this code, which is why entries are removed before their last step.
 */
#include "sdk/view/Animations.h"

#include "sdk/qt/Animations.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace Ombrelix::Animations {

namespace {

struct Running
{
    std::shared_ptr<Animation> animation;
    UniqueId id;
    QElapsedTimer clock;
};

struct Player
{
    std::vector<Running> running;
    QTimer* timer = nullptr;
};

Player& player()
{
    static Player instance;
    return instance;
}

// The factor is read anew on each call, so a change also affects animations already under way. A
// negative factor counts as 0.
double playedDuration(Animation const& animation)
{
    return animation.duration() * std::max(0.0, animationDurationFactor());
}

// Smooth curve with zero slope at 0 and 1: 0.25 gives 0.15625, 0.5 gives 0.5.
double eased(double t)
{
    return t * t * (3.0 - 2.0 * t);
}

void tick()
{
    Player& state = player();
    // Switched off while they ran: they end where they were going.
    if (!animationsEnabled())
    {
        cancelAllAnimations();
        return;
    }
    // Steps may start or cancel animations: work on what runs now.
    std::vector<Running> current = state.running;
    for (Running const& entry : current)
    {
        double const duration = playedDuration(*entry.animation);
        double const t = duration > 0.0 ? std::min(1.0, double(entry.clock.elapsed()) / duration) : 1.0;
        // The loop runs over a copy, so an entry that an earlier step has dropped or replaced must
        // be looked up again before it is stepped.
        bool const stillRunning = std::any_of(state.running.begin(), state.running.end(), [&](Running const& r) { return r.animation == entry.animation; });
        if (!stillRunning)
            continue;
        // Erased before the final step: if that step starts the same animation again, the new
        // entry stays on the list.
        if (t >= 1.0)
            state.running.erase(std::remove_if(state.running.begin(), state.running.end(), [&](Running const& r) { return r.animation == entry.animation; }),
                                state.running.end());
        entry.animation->step(t >= 1.0 ? 1.0 : eased(t));
    }
    if (state.running.empty() && state.timer)
        state.timer->stop();
}

}    // namespace

Animation::Animation(std::function<void(double)> step, double durationMs) : m_step(std::move(step)), m_duration(durationMs) {}

void runAnimation(std::shared_ptr<Animation> animation, UniqueId id)
{
    if (!animation)
        return;
    Player& state = player();
    // Comes before the test for switched-off animations, so that a change applied at once also
    // displaces the one it replaces.
    state.running.erase(std::remove_if(state.running.begin(), state.running.end(), [&](Running const& r) { return r.id == id; }), state.running.end());
    if (!animationsEnabled() || playedDuration(*animation) <= 0.0)
    {
        animation->step(1.0);
        return;
    }
    Running entry{std::move(animation), std::move(id), {}};
    entry.clock.start();
    // Shows the start state right away instead of waiting up to 16 ms for the first tick.
    entry.animation->step(0.0);
    state.running.push_back(std::move(entry));
    if (!state.timer)
    {
        state.timer = new QTimer;
        state.timer->setInterval(16);
        QObject::connect(state.timer, &QTimer::timeout, tick);
    }
    state.timer->start();
}

void cancelAllAnimations()
{
    Player& state = player();
    // The list is emptied before the steps run, so a step that changes it cannot upset this loop.
    std::vector<Running> const current = std::move(state.running);
    state.running.clear();
    for (Running const& entry : current)
        entry.animation->step(1.0);
    if (state.timer)
        state.timer->stop();
}

void dropAnimationsOf(void const* owner)
{
    Player& state = player();
    state.running.erase(std::remove_if(state.running.begin(), state.running.end(), [owner](Running const& r) { return r.id.owner == owner; }),
                        state.running.end());
    if (state.running.empty() && state.timer)
        state.timer->stop();
}

int runningAnimations()
{
    return int(player().running.size());
}

std::vector<double> runningDurations()
{
    std::vector<double> durations;
    for (Running const& entry : player().running)
        durations.push_back(playedDuration(*entry.animation));
    return durations;
}

}    // namespace Ombrelix::Animations
