/*
 * Drops the frames without labels from an image set and its label map in step. All keep decisions
 * are made before the first removal, so the indices, also those reported afterwards, count frames
 * as they stood at the start.
 */
#include "sdk/seg/RemoveUnlabelledImagesAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"

#include <algorithm>
#include <cstddef>

namespace Ombrelix {

namespace {

bool isEmpty(MemImage const& image)
{
    return visitTyped(image, [](auto const& typed) {
        auto const* begin = typed.pointer();
        return std::all_of(begin, begin + typed.elementCount(), [](auto value) { return value == 0; });
    });
}

}    // namespace

RemoveUnlabelledImagesAlgorithm::RemoveUnlabelledImagesAlgorithm(SharedImageSet* images, SharedImageSet* labels)
    : m_images(images), m_labels(labels)
{
}

void RemoveUnlabelledImagesAlgorithm::compute()
{
    m_keptIndices.clear();
    if (!m_images || !m_labels || m_images->size() != m_labels->size())
    {
        Log::error("RemoveUnlabelledImagesAlgorithm", "Images and labels need the same number of frames");
        setStatus(InvalidInput);
        return;
    }
    int const count = m_images->size();
    std::vector<bool> keep(std::size_t(count), false);
    for (int i = 0; i < count; ++i)
        keep[std::size_t(i)] = (std::size_t(i) < m_keep.size() && m_keep[std::size_t(i)]) || !isEmpty(*m_labels->mem(i));
    // Goes from the last frame down because a removal shifts the frames behind it: with frames 1
    // and 2 to go, removing 1 first would leave old frame 2 at index 1.
    for (int i = count - 1; i >= 0; --i)
        if (!keep[std::size_t(i)])
        {
            m_images->remove(i);
            m_labels->remove(i);
        }
    for (int i = 0; i < count; ++i)
        if (keep[std::size_t(i)])
            m_keptIndices.push_back(i);
    setStatus(Success);
}

}    // namespace Ombrelix
