#pragma once

#include "sdk/image/SharedImageSet.h"

#include <memory>

namespace Ombrelix::Seg {

/// A set without frames that carries the name, modality, properties and component clones of `images`.
inline std::unique_ptr<SharedImageSet> emptyCopyOf(SharedImageSet const& images)
{
    auto copy = std::make_unique<SharedImageSet>();
    copy->setName(images.name());
    copy->setModality(images.modality());
    copy->properties() = images.properties();
    copy->components().copyFrom(images.components());
    return copy;
}

}    // namespace Ombrelix::Seg
