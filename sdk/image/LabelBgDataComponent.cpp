/*
 * Registers a creator that returns a new marker, under the same string as its id().
 */
#include "sdk/image/LabelBgDataComponent.h"

namespace Ombrelix {

void registerLabelBgDataComponent()
{
    DataComponentFactory::get().registerComponent("LabelBgDataComponent", [] { return std::make_unique<LabelBgDataComponent>(); });
}

}    // namespace Ombrelix
