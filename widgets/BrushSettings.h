#pragma once

#include "sdk/core/Signal.h"

namespace Ombrelix {

/// The brush parameters that the tools of one annotation panel share. The shared tool state holds one; the brush
/// settings widget and the brush-like tools read and write it in place and announce every change through `changed`.
/// The field names are the keys under which the shared state persists them.
struct BrushSettings
{
    /// Brush radius in millimetres.
    float radius = 0.0f;
    /// How strongly the brush adapts to the image, 0 to 1.
    float adaptiveness = 0.5f;
    /// Views follow the brush.
    bool linkViews = true;
    /// Paint in the current slice only.
    bool only2D = false;
    /// Sample along the stroke path.
    bool sampleOnPath = true;
    /// Image noise suppression.
    bool filter = true;
    /// Smoothing iterations of the filter input, 0 to 100; 0 is off.
    int imageFilterLevel = 0;
    /// Emitted after a change; the brush settings widget passes true only for a change of `only2D`.
    Signal<bool> changed;
};

}    // namespace Ombrelix
