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
};

/// The engines this build offers, by name ("torch", "onnx").
class EngineFactory
{
public:
    using Maker = std::function<Utils::Expected<std::unique_ptr<Engine>, std::string>(ByteBufferView modelBytes)>;

    bool offers(std::string const& engine) const { return m_makers.count(engine) > 0; }
    std::vector<std::string> engines() const;
    /// Loads a network from the bytes of its model file; the error says why it could not be loaded.
    Utils::Expected<std::unique_ptr<Engine>, std::string> create(std::string const& engine, ByteBufferView modelBytes) const;

    void add(std::string engine, Maker maker) { m_makers[std::move(engine)] = std::move(maker); }

private:
    std::map<std::string, Maker> m_makers;
};

/// The factory of the engines compiled into this build; null when there are none.
EngineFactory const* getCppEngineFactory();

}    // namespace Ombrelix::ML
