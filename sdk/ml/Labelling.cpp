#include "sdk/ml/Engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Ombrelix::ML {
namespace {

/// The most output classes a label map tells apart.
constexpr int mostLabelChannels = 256;

/// The tile of `size` at `origin`; voxels outside the volume are 0.
Tensor cutTile(VolumeView const& volume, std::array<int, 3> origin, std::array<int, 3> size)
{
    Tensor tile = Tensor::zeros(1, size);
    int const width = std::min(size[0], volume.size[0] - origin[0]);
    for (int z = 0; z < size[2] && origin[2] + z < volume.size[2]; ++z)
        for (int y = 0; y < size[1] && origin[1] + y < volume.size[1]; ++y)
        {
            auto const* from = volume.values + std::size_t(origin[0]) + std::size_t(volume.size[0]) * (std::size_t(origin[1] + y) + std::size_t(volume.size[1]) * std::size_t(origin[2] + z));
            std::copy(from, from + width, &tile.values[std::size_t(size[0]) * (std::size_t(y) + std::size_t(size[1]) * std::size_t(z))]);
        }
    return tile;
}

/// A tile that reaches past the volume holds at most this many voxels, or the volume's: past the volume it holds
/// zeros, and a tile of the size of a network's fixed input is seldom larger.
constexpr std::uint64_t largestPaddedTile = std::uint64_t(1) << 24;

/// Writes the labels of a tile's scores into the volume's `labels` at `origin`; gives the number of those voxels
/// whose scores hold NaN (their labels are not to be trusted).
std::size_t writeTileLabels(Tensor const& scores, std::array<int, 3> origin, std::array<int, 3> volume, std::uint8_t* labels)
{
    std::size_t const voxels = scores.voxelCount();
    std::size_t notANumber = 0;
    for (int z = 0; z < scores.size[2] && origin[2] + z < volume[2]; ++z)
        for (int y = 0; y < scores.size[1] && origin[1] + y < volume[1]; ++y)
        {
            std::uint8_t* row = labels + std::size_t(origin[0]) + std::size_t(volume[0]) * (std::size_t(origin[1] + y) + std::size_t(volume[1]) * std::size_t(origin[2] + z));
            for (int x = 0; x < scores.size[0] && origin[0] + x < volume[0]; ++x)
            {
                std::size_t const voxel = std::size_t(x) + std::size_t(scores.size[0]) * (std::size_t(y) + std::size_t(scores.size[1]) * std::size_t(z));
                int best = 0;
                bool unordered = std::isnan(scores.values[voxel]);
                if (scores.channels == 1)
                    best = scores.values[voxel] > 0.0f ? 1 : 0;
                else
                    for (int c = 1; c < scores.channels; ++c)
                    {
                        float const score = scores.values[std::size_t(c) * voxels + voxel];
                        unordered = unordered || std::isnan(score);
                        if (score > scores.values[std::size_t(best) * voxels + voxel])
                            best = c;
                    }
                row[x] = std::uint8_t(best);
                notANumber += unordered ? 1 : 0;
            }
        }
    return notANumber;
}

}    // namespace

int tileCount(std::array<int, 3> size, std::optional<std::array<int, 3>> const& tileSize)
{
    if (!tileSize)
        return 1;
    std::int64_t count = 1;
    for (int axis = 0; axis < 3; ++axis)
        count *= (std::int64_t(size[axis]) + (*tileSize)[axis] - 1) / (*tileSize)[axis];
    return int(std::min<std::int64_t>(count, std::numeric_limits<int>::max()));
}

Utils::Expected<void, std::string> labelVolume(Engine& engine, VolumeView const& volume, std::optional<std::array<int, 3>> const& tileSize,
                                               std::uint8_t* labels, TilesDone const& tilesDone)
{
    std::array<int, 3> const tile = tileSize.value_or(volume.size);
    std::uint64_t const tileVoxels = std::uint64_t(tile[0]) * std::uint64_t(tile[1]) * std::uint64_t(tile[2]);
    if (tileVoxels > std::max<std::uint64_t>(volume.voxelCount(), largestPaddedTile))
        return Utils::makeUnexpected(fmt::format("the model's tiles (\"PatchSize\") of {} x {} x {} voxels reach past the volume of {} x {} x {} and hold more than {} voxels",
                                                 tile[0], tile[1], tile[2], volume.size[0], volume.size[1], volume.size[2], largestPaddedTile));
    int done = 0;
    std::size_t notANumber = 0;
    for (int z = 0; z < volume.size[2]; z += tile[2])
        for (int y = 0; y < volume.size[1]; y += tile[1])
            for (int x = 0; x < volume.size[0]; x += tile[0])
            {
                auto scores = engine.run(cutTile(volume, {x, y, z}, tile));
                if (!scores)
                    return Utils::makeUnexpected(scores.error());
                if (scores->channels < 1 || scores->channels > mostLabelChannels)
                    return Utils::makeUnexpected(fmt::format("the model gives {} channels", scores->channels));
                notANumber += writeTileLabels(*scores, {x, y, z}, volume.size, labels);
                if (tilesDone && !tilesDone(++done))
                    return Utils::makeUnexpected(std::string("canceled"));
            }
    if (notANumber > 0)
        return Utils::makeUnexpected(fmt::format("the model's scores are not a number (NaN) at {} of the {} voxels", notANumber, volume.voxelCount()));
    return {};
}

Utils::Expected<RawBuffer, std::string> Engine::label(VolumeView const& volume, std::optional<std::array<int, 3>> const& tileSize, TilesDone const& tilesDone)
{
    RawBuffer labels = RawBuffer::zeros(volume.voxelCount());
    if (auto done = labelVolume(*this, volume, tileSize, reinterpret_cast<std::uint8_t*>(labels.data()), tilesDone); !done)
        return Utils::makeUnexpected(done.error());
    return labels;
}

}    // namespace Ombrelix::ML
