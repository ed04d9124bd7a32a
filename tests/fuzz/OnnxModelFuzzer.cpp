// The walk of an ONNX model's protobuf for tensors whose data lies outside the model file, and the model rewritten
// with that data read into them (here zeros, up to 1 MiB a tensor).
#include "sdk/ml/OnnxExternalData.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    ML::ExternalDataReader const zeros = [](ML::ExternalData const& external) -> Utils::Expected<ByteBuffer> {
        if (external.length > (std::uint64_t(1) << 20))
            return Utils::makeUnexpected(std::string("too large"));
        return ByteBuffer(std::size_t(external.length));
    };
    ML::ExternalDataReader const refuse = [](ML::ExternalData const&) -> Utils::Expected<ByteBuffer> {
        return Utils::makeUnexpected(std::string("read again"));
    };
    auto const rewritten = ML::withExternalDataRead(ByteBufferView(data, size), zeros);
    // The rewritten model keeps no data outside.
    if (rewritten && *rewritten)
    {
        auto const again = ML::withExternalDataRead(ByteBufferView(**rewritten), refuse);
        if (!again || *again)
            __builtin_trap();
    }
    return 0;
}
