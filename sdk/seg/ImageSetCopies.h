#pragma once

#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"

#include <memory>
#include <vector>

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

/// Hands an algorithm's new frames over. With `createNew`: a new set like `input` (see emptyCopyOf) holding them,
/// with the input's focus. Otherwise the input's frames take the new voxels and matrices in place (their masks no
/// longer fit and are dropped); a null entry leaves its frame as it is, and the result is null.
inline std::unique_ptr<SharedImageSet> deliverFrames(SharedImageSet& input, std::vector<std::shared_ptr<SharedImage>> frames, bool createNew)
{
    if (createNew)
    {
        auto output = emptyCopyOf(input);
        for (auto& frame : frames)
            output->add(std::move(frame));
        output->setFocus(input.focus());
        return output;
    }
    for (int i = 0; i < input.size(); ++i)
        if (auto const& frame = frames[std::size_t(i)])
        {
            SharedImage& target = *input.get(i);
            target.update(frame->sharedMem());
            target.setMatrix(frame->matrix());
            target.setMask(nullptr);
        }
    return nullptr;
}

}    // namespace Ombrelix::Seg
