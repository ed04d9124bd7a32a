/*
 * Lets work that takes few channels run on frames with many, by splitting the channels into
 * batches and joining the results in order. batchOf copies a range of channels from every frame,
 * and merged appends a finished batch to the channels gathered so far. When batches are needed,
 * the caller's frames are written only in the last loop, after all checks, so an earlier failure
 * or exception leaves them untouched.
 */
#include "sdk/seg/ChannelBatches.h"

#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ImageSetCopies.h"
#include "sdk/seg/MergeChannelsAlgorithm.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Ombrelix::AlgorithmUtils {

namespace {

// Channels lie next to each other within a voxel, so one block is copied per voxel. With 6
// channels of 2 bytes, first = 4 and count = 2, each copy takes 4 bytes, starting at byte 8 and
// moving on by 12. first + count must not exceed the image's channels.
std::unique_ptr<MemImage> channelRange(MemImage const& image, int first, int count)
{
    ImageDescriptor descriptor = image.descriptor();
    descriptor.setChannels(count);
    auto result = MemImage::create(descriptor);
    if (!result)
        return nullptr;
    std::size_t const typeSize = descriptor.typeSize();
    std::size_t const inBytes = typeSize * std::size_t(image.channels());
    std::size_t const outBytes = typeSize * std::size_t(count);
    auto const* in = static_cast<unsigned char const*>(image.data()) + typeSize * std::size_t(first);
    auto* out = static_cast<unsigned char*>(result->data());
    for (std::size_t v = 0, voxels = descriptor.voxelCount(); v < voxels; ++v)
        std::memcpy(out + v * outBytes, in + v * inBytes, outBytes);
    return result;
}

Utils::Expected<std::unique_ptr<SharedImageSet>> batchOf(SharedImageSet const& images, int first, int count)
{
    auto batch = Seg::emptyCopyOf(images);
    for (int i = 0; i < images.size(); ++i)
    {
        auto voxels = channelRange(*images.mem(i), first, count);
        if (!voxels)
            return Utils::makeUnexpected("Out of memory while splitting channels");
        batch->add(std::move(voxels), images.matrix(i));
    }
    return batch;
}

Utils::Expected<std::unique_ptr<SharedImageSet>> merged(SharedImageSet const& first, SharedImageSet const& second)
{
    MergeChannelsAlgorithm merge(&first, &second);
    merge.compute();
    auto result = merge.takeOutput().extractFirstImage();
    if (merge.status() != Algorithm::Success || !result)
        return Utils::makeUnexpected("The channel batches no longer fit together");
    return result;
}

}    // namespace

Utils::Expected<void> executeBatchedChannels(SharedImageSet& images, ChannelBatchFunction const& work, int maxChannels)
{
    // A limit below 1 would keep the batch loop from advancing.
    maxChannels = std::max(1, maxChannels);
    int channels = 0;
    for (int i = 0; i < images.size(); ++i)
        channels = std::max(channels, images.img(i)->channels());
    if (channels <= maxChannels)
    {
        if (auto replacement = work(images))
        {
            // The caller's set object stays and takes over the replacement's frames without
            // copying their voxels.
            images.clear();
            for (int i = 0; i < replacement->size(); ++i)
                images.add(replacement->getShared(i));
        }
        return {};
    }
    for (int i = 0; i < images.size(); ++i)
        if (images.img(i)->channels() != channels)
            return Utils::makeUnexpected("The frames differ in their number of channels");

    std::unique_ptr<SharedImageSet> result;
    // Ten channels with a limit of four give batches of 4, 4 and 2.
    for (int first = 0; first < channels; first += maxChannels)
    {
        auto batch = batchOf(images, first, std::min(maxChannels, channels - first));
        if (!batch)
            return Utils::makeUnexpected(batch.error());
        std::unique_ptr<SharedImageSet> done = work(**batch);
        // No returned set means that the work changed the batch in place.
        if (!done)
            done = std::move(*batch);
        if (!result)
        {
            result = std::move(done);
            continue;
        }
        auto joined = merged(*result, *done);
        if (!joined)
            return Utils::makeUnexpected(joined.error());
        result = std::move(*joined);
    }
    if (result->size() != images.size())
        return Utils::makeUnexpected("The channel batches came back with another number of frames");
    for (int i = 0; i < images.size(); ++i)
    {
        SharedImage& frame = *images.get(i);
        frame.update(result->get(i)->sharedMem());
        frame.setMatrix(result->matrix(i));
        // The mask belonged to the old voxels, whose size may differ from the new ones.
        frame.setMask(nullptr);
    }
    return {};
}

}    // namespace Ombrelix::AlgorithmUtils
