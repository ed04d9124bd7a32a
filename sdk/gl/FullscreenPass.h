#pragma once

namespace Ombrelix {

/// Draws one triangle over the whole viewport with the bound program (whose vertex stage places it), for passes
/// that compute every pixel in the fragment stage.
void drawFullscreenPass();

}    // namespace Ombrelix
