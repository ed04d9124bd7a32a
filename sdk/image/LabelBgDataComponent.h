#pragma once

#include "sdk/image/DataComponent.h"

namespace Ombrelix {

/// A marker without content that the application attaches to image sets in memory; being temporary, it is never
/// written with an image, and the image loader removes it from the sets it loads.
class LabelBgDataComponent : public TemporaryDataComponent
{
public:
    LabelBgDataComponent() = default;

    std::string id() const override { return "LabelBgDataComponent"; }
    /// Not copied: yields no component.
    std::unique_ptr<DataComponentBase> clone() const override { return nullptr; }
    /// Copies nothing; false.
    bool assign(DataComponentBase const&) override { return false; }
    /// Always true.
    bool equals(DataComponentBase const&) const override { return true; }
};

/// Registers "LabelBgDataComponent" with the component factory (part of the application's global registrations).
void registerLabelBgDataComponent();

}    // namespace Ombrelix
