#pragma once

#include <array>

namespace Ombrelix::GL {

/// Saves the blending, depth-test and viewport state of the current context and puts it back when it goes.
class StateGuard
{
public:
    StateGuard();
    ~StateGuard();
    StateGuard(StateGuard const&) = delete;
    StateGuard& operator=(StateGuard const&) = delete;

private:
    bool m_saved = false;
    bool m_blend = false;
    bool m_depthTest = false;
    std::array<int, 4> m_blendFunctions{};
    std::array<int, 4> m_viewport{};
};

/// A state guard that switches on "over" blending (colour by source alpha; alpha accumulates coverage) and
/// switches off the depth test, for overlays drawn over what is there.
class BlendingGuard : public StateGuard
{
public:
    BlendingGuard();
};

}    // namespace Ombrelix::GL
