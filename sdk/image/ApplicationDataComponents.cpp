/*
 * Makes the application's image components known to the factory, two through their own
 * registration functions and one through a lambda that builds it.
 */
#include "sdk/image/ApplicationDataComponents.h"

#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/LabelBgDataComponent.h"
#include "sdk/image/NiftiIODataComponent.h"

namespace Ombrelix {

void registerApplicationDataComponents()
{
    registerLabelBgDataComponent();
    DataComponentFactory::get().registerComponent("FrameInfoDataComponent", [] { return std::make_unique<FrameInfoDataComponent>(); });
    registerNiftiIODataComponent();
}

}    // namespace Ombrelix
