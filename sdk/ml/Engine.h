#pragma once

#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Expected.h"
#include "sdk/core/RawBuffer.h"
#include "sdk/ml/Tensor.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix::ML {

/// A single-channel float volume held elsewhere (x fastest): what a prediction labels.
struct VolumeView
{
    float const* values = nullptr;
    /// x, y, z sizes.
    std::array<int, 3> size{0, 0, 0};

    std::size_t voxelCount() const { return std::size_t(size[0]) * std::size_t(size[1]) * std::size_t(size[2]); }
};

/// How many tiles of `tileSize` cover a volume of `size` (none: the whole volume is one).
int tileCount(std::array<int, 3> size, std::optional<std::array<int, 3>> const& tileSize);

/// Called after each tile of a prediction with the number of tiles done; false stops the prediction.
using TilesDone = std::function<bool(int done)>;

/// One loaded network. `run` takes a batch of one single-channel volume and returns the network's scores
/// (one channel per output class) of the same spatial size.
class Engine
{
public:
    virtual ~Engine() = default;
    virtual Utils::Expected<Tensor, std::string> run(Tensor const& input) = 0;
    /// The label of every voxel of `volume` (x fastest), as `labelVolume` gives it. An engine in another process runs
    /// all tiles there, and asks `tilesDone` every tenth of a second besides, so that a stop ends its work at once.
    virtual Utils::Expected<RawBuffer, std::string> label(VolumeView const& volume, std::optional<std::array<int, 3>> const& tileSize, TilesDone const& tilesDone);
};

/// Writes the label of every voxel of `volume` into `labels` (its voxel count, x fastest): the highest channel of the
/// network's scores, for one channel whether the score is positive. The network runs on tiles of `tileSize` from the
/// volume's corner on, voxels of a tile beyond the volume being 0, or on the whole volume at once. Fails with the
/// engine's error, with "the model gives N channels" beyond 256, with "canceled" when `tilesDone` stops it, for scores
/// that are NaN at any voxel (naming how many), and before any run for tiles that reach past the volume and hold more
/// than 2^24 voxels and more than the volume.
Utils::Expected<void, std::string> labelVolume(Engine& engine, VolumeView const& volume, std::optional<std::array<int, 3>> const& tileSize,
                                               std::uint8_t* labels, TilesDone const& tilesDone);

/// How a model file is loaded: the name that refusals give it, and what is asked every tenth of a second while it
/// loads (false: the load stops; none: it goes on).
struct LoadWatch
{
    std::string name = "model";
    std::function<bool()> goOn;
};

/// The engines this build offers, by name ("torch", "onnx").
class EngineFactory
{
public:
    using Maker = std::function<Utils::Expected<std::unique_ptr<Engine>, std::string>(ByteBufferView modelBytes, LoadWatch const& watch)>;

    bool offers(std::string const& engine) const { return m_makers.count(engine) > 0; }
    std::vector<std::string> engines() const;
    /// Loads a network from the bytes of its model file; the error says why it could not be loaded.
    Utils::Expected<std::unique_ptr<Engine>, std::string> create(std::string const& engine, ByteBufferView modelBytes, LoadWatch const& watch = {}) const;

    void add(std::string engine, Maker maker) { m_makers[std::move(engine)] = std::move(maker); }

private:
    std::map<std::string, Maker> m_makers;
};

/// The factory of the engines compiled into this build; null when there are none. Its engines load and run their
/// networks in a model process (ModelProcess.h).
EngineFactory const* getCppEngineFactory();
/// The engine modules themselves, which load and run networks in this process: for the model process's jobs.
EngineFactory const* engineModules();

}    // namespace Ombrelix::ML
