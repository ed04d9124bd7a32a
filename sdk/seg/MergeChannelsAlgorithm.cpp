#include "sdk/seg/MergeChannelsAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ImageSetCopies.h"

#include <cstring>

namespace Ombrelix {

namespace {

constexpr char const* mergeChannelsCategory = "MergeChannelsAlgorithm";

bool framesFit(SharedImageSet const& first, SharedImageSet const& second)
{
    if (first.size() != second.size())
    {
        Log::error(mergeChannelsCategory, "{} frames cannot be merged with {} frames", first.size(), second.size());
        return false;
    }
    for (int i = 0; i < first.size(); ++i)
        if (first.img(i)->dimensions() != second.img(i)->dimensions() || first.img(i)->type() != second.img(i)->type())
        {
            Log::error(mergeChannelsCategory, "Frame {} differs in size or pixel type", i);
            return false;
        }
    return true;
}

std::unique_ptr<MemImage> merged(MemImage const& first, MemImage const& second)
{
    ImageDescriptor descriptor = first.descriptor();
    descriptor.setChannels(first.channels() + second.channels());
    auto result = MemImage::create(descriptor);
    if (!result)
        return nullptr;
    std::size_t const typeSize = descriptor.typeSize();
    std::size_t const firstBytes = typeSize * std::size_t(first.channels());
    std::size_t const secondBytes = typeSize * std::size_t(second.channels());
    auto const* a = static_cast<unsigned char const*>(first.data());
    auto const* b = static_cast<unsigned char const*>(second.data());
    auto* out = static_cast<unsigned char*>(result->data());
    for (std::size_t v = 0, count = descriptor.voxelCount(); v < count; ++v)
    {
        std::memcpy(out, a + v * firstBytes, firstBytes);
        std::memcpy(out + firstBytes, b + v * secondBytes, secondBytes);
        out += firstBytes + secondBytes;
    }
    return result;
}

}    // namespace

MergeChannelsAlgorithm::MergeChannelsAlgorithm(SharedImageSet const* first, SharedImageSet const* second)
    : m_first(first), m_second(second)
{
}

MergeChannelsAlgorithm::~MergeChannelsAlgorithm() = default;

void MergeChannelsAlgorithm::compute()
{
    m_output.reset();
    if (!m_first || !m_second || !framesFit(*m_first, *m_second))
    {
        setStatus(InvalidInput);
        return;
    }
    auto output = Seg::emptyCopyOf(*m_first);
    for (int i = 0; i < m_first->size(); ++i)
    {
        auto voxels = merged(*m_first->mem(i), *m_second->mem(i));
        if (!voxels)
        {
            Log::error(mergeChannelsCategory, "Out of memory while merging frame {}", i);
            setStatus(Error);
            return;
        }
        output->add(std::move(voxels), m_first->matrix(i));
    }
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList MergeChannelsAlgorithm::takeOutput()
{
    OwningDataList output;
    if (m_output)
        output.add(std::move(m_output));
    return output;
}

}    // namespace Ombrelix
