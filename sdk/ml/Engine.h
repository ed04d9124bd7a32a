#pragma once

#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Expected.h"
#include "sdk/ml/Tensor.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix::ML {

/// One loaded network. `run` takes a batch of one single-channel volume and returns the network's scores
/// (one channel per output class) of the same spatial size.
class Engine
{
public:
    virtual ~Engine() = default;
    virtual Utils::Expected<Tensor, std::string> run(Tensor const& input) = 0;
    /// As `run`, asking `goOn` every tenth of a second while it waits for the network; false stops the run. An engine
    /// that runs on the calling thread cannot stop and does not ask.
    virtual Utils::Expected<Tensor, std::string> runWatched(Tensor const& input, std::function<bool()> const& goOn) { return run(input); }
};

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
