/*
 * Keeps warps by frame identity in a component of the image set. The free functions turn an index
 * into a shared frame and go through that component: writing creates it on demand, reading does
 * not. An entry holds its frame weakly and its warp strongly, so it never keeps the frame alive,
 * and entries of vanished frames are swept at the next write.
 */
#include "sdk/image/Deformation.h"

#include "sdk/image/SharedImageSet.h"

#include <algorithm>

namespace Ombrelix {

Deformation::~Deformation() = default;

std::unique_ptr<DataComponentBase> DeformationDataComponent::clone() const
{
    return std::make_unique<DeformationDataComponent>();
}

bool DeformationDataComponent::assign(DataComponentBase const& other)
{
    auto const* source = dynamic_cast<DeformationDataComponent const*>(&other);
    // Both components then point to the same warp objects, unlike `clone`, which hands over none.
    if (source && source != this)
        m_attached = source->m_attached;
    return source != nullptr;
}

bool DeformationDataComponent::equals(DataComponentBase const& other) const
{
    auto const* that = dynamic_cast<DeformationDataComponent const*>(&other);
    // Warps compare by address and entries by position, so the same pairs in another order are
    // unequal.
    return that && that->m_attached.size() == m_attached.size() &&
           std::equal(m_attached.begin(), m_attached.end(), that->m_attached.begin(),
                      [](auto const& a, auto const& b) { return a.first.lock() == b.first.lock() && a.second == b.second; });
}

std::shared_ptr<Deformation> DeformationDataComponent::deformation(std::shared_ptr<SharedImage> const& frame) const
{
    // `frame` must not be null: an expired entry also locks to null and would match.
    // `frameDeformation` tests for that first.
    for (auto const& [attachedTo, deformation] : m_attached)
        if (attachedTo.lock() == frame)
            return deformation;
    return nullptr;
}

void DeformationDataComponent::setDeformation(std::shared_ptr<SharedImage> const& frame, std::shared_ptr<Deformation> deformation)
{
    // Removing the old entry first keeps one warp per frame and makes a null `deformation` a plain
    // detach.
    m_attached.erase(std::remove_if(m_attached.begin(), m_attached.end(),
                                    [&](auto const& entry) { return entry.first.expired() || entry.first.lock() == frame; }),
                     m_attached.end());
    if (deformation)
        m_attached.emplace_back(frame, std::move(deformation));
}

std::shared_ptr<Deformation> frameDeformation(SharedImageSet const& images, int index)
{
    std::shared_ptr<SharedImage> frame = images.getShared(index);
    auto const* attached = images.components().get<DeformationDataComponent>();
    return frame && attached ? attached->deformation(frame) : nullptr;
}

bool setFrameDeformation(SharedImageSet& images, std::shared_ptr<Deformation> deformation, int index)
{
    std::shared_ptr<SharedImage> frame = images.getShared(index);
    if (!frame)
        return false;
    images.components().getOrCreate<DeformationDataComponent>().setDeformation(frame, std::move(deformation));
    return true;
}

}    // namespace Ombrelix
