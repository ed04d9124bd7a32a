#pragma once

#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Expected.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Ombrelix::ML {

/// Where a tensor of an ONNX model keeps its data outside the model file, as the model declares it.
struct ExternalData
{
    std::string tensor;
    /// The file, relative to the model's folder as the model says it.
    std::string location;
    std::uint64_t offset = 0;
    /// The bytes the tensor's type and shape take; a declared length must be the same.
    std::uint64_t length = 0;
};

/// The bytes of one tensor's external data, or the whole message of why they cannot be read.
using ExternalDataReader = std::function<Utils::Expected<ByteBuffer>(ExternalData const&)>;

/// Walks the protobuf of an ONNX model (graphs, their nodes' attributes and subgraphs, functions) for tensors whose
/// data is stored outside the model file, and gives the model with that data read (by `read`) into them, so that a
/// loader that does not read external data itself (OpenCV's, which divides by the missing data's size) gets whole
/// tensors. None when no tensor keeps external data; the message ("Not an ONNX model: ..." for bytes that are not
/// an ONNX protobuf, the reader's own otherwise) when the model is refused. A tensor whose data in the file does not
/// fill its type and shape exactly (OpenCV reads past shorter data) is refused, named. The walk holds the whole model
/// and its data: the model process does it, under its limits.
Utils::Expected<std::optional<std::string>> withExternalDataRead(ByteBufferView model, ExternalDataReader const& read);

/// What the first bytes of a file (a few dozen) tell at once: "Not an ONNX model: ..." when they cannot begin an
/// ONNX protobuf.
Utils::Expected<void> checkOnnxStart(ByteBufferView head);

/// Reads external data only from inside `folder`: a relative location without "." or ".." steps, reached without
/// following links, a regular file (not a FIFO or a device), and offset and length within the file. Messages start
/// with `prefix` and name the location. Without `readData` it checks all that and gives empty data.
ExternalDataReader externalDataIn(std::string folder, std::string prefix, bool readData = true);

}    // namespace Ombrelix::ML
