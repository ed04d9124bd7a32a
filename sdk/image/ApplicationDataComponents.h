#pragma once

namespace Ombrelix {

/// Registers the application's own image components with the component factory, in this order:
/// "LabelBgDataComponent", "FrameInfoDataComponent" (an empty frame map) and "NiftiIODataComponent" (not
/// left-handed, unsigned 8-bit). Called once at start-up and by the host plug-in; calling it again re-registers.
void registerApplicationDataComponents();

}    // namespace Ombrelix
