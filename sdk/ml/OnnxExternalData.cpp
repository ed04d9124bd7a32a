/*
 * Rewrites the bytes of an ONNX model so that tensors whose data lies in other files carry it as
 * raw data, working on the protobuf directly. Each message is split into a flat list of fields,
 * the walk descends through those that can lead to a tensor, and a changed tensor makes every
 * message around it be written anew with its new length. Tensors without outside data are only
 * checked against their type and shape. The walk never opens a file itself: it hands a tensor's
 * location, offset and length to a reader, and the one built here looks inside a single folder.
 * Errors stop the walk at once and travel up as text.
 */
#include "sdk/ml/OnnxExternalData.h"

#include "sdk/core/FolderHandle.h"
#include "sdk/core/ScopeGuard.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::ML {
namespace {

/// How deep graphs may nest in the attributes of their nodes (control flow within control flow).
constexpr int maximumGraphNesting = 64;
/// Larger than any tensor a model of this program loads: shapes beyond it are refused before any multiplication
/// could overflow.
constexpr std::uint64_t maximumTensorBytes = std::uint64_t(1) << 40;

// Starts the refusals raised by the walk itself. Errors from the caller's reader pass through
// without it, since they carry their own whole message.
std::string const notOnnx = "Not an ONNX model: ";

/// The messages of onnx.proto that lead to tensors.
enum class Message
{
    Model,
    Graph,
    Node,
    Attribute,
    Tensor,
    SparseTensor,
    Function,
};

/// What a length-delimited field of `parent` holds, for the fields on the way to tensors.
std::optional<Message> fieldMessage(Message parent, std::uint64_t number)
{
    switch (parent)
    {
    case Message::Model:
        return number == 7 ? std::optional(Message::Graph) : number == 25 ? std::optional(Message::Function) : std::nullopt;
    case Message::Graph:
        return number == 1    ? std::optional(Message::Node)
               : number == 5  ? std::optional(Message::Tensor)
               : number == 15 ? std::optional(Message::SparseTensor)
                              : std::nullopt;
    case Message::Node:
        return number == 5 ? std::optional(Message::Attribute) : std::nullopt;
    case Message::Attribute:
        if (number == 5 || number == 10)
            return Message::Tensor;
        if (number == 6 || number == 11)
            return Message::Graph;
        return number == 22 || number == 23 ? std::optional(Message::SparseTensor) : std::nullopt;
    case Message::SparseTensor:
        return number == 1 || number == 2 ? std::optional(Message::Tensor) : std::nullopt;
    case Message::Function:
        return number == 7 ? std::optional(Message::Node) : std::nullopt;
    // A tensor is where the walk ends: withData hands it to tensorWithData before asking for its
    // fields here.
    case Message::Tensor:
        break;
    }
    return std::nullopt;
}

// Unscoped, so that the values compare directly with Field::wireType and can be or-ed into a field
// key. Kinds 3 and 4 are absent, and fieldsOf refuses them.
enum WireType : std::uint64_t
{
    Varint = 0,
    Fixed64 = 1,
    LengthDelimited = 2,
    Fixed32 = 5,
};

/// One field of a protobuf message: its whole bytes, and its value (a number, or the bytes of a length-delimited one).
struct Field
{
    std::uint64_t number = 0;
    std::uint64_t wireType = 0;
    // Key, length and value together, so that an untouched field can be copied byte for byte. This
    // and `bytes` are views: the message they were cut from must outlive the field.
    std::string_view whole;
    // Set for varints only; the fixed-size kinds are stepped over and leave it 0.
    std::uint64_t number64 = 0;
    std::string_view bytes;
};

// Reads seven bits per byte, lowest first, until a byte without the high bit: 0xAC 0x02 gives 44 +
// (2 << 7) = 300. It gives up after ten bytes, or when the bytes run out. `at` moves even on
// failure, and checkOnnxStart uses that to tell the two cases apart.
std::optional<std::uint64_t> readVarint(std::string_view bytes, std::size_t& at)
{
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7)
    {
        auto const byte = std::uint8_t(bytes[at++]);
        value |= std::uint64_t(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
    return std::nullopt;
}

// The reverse of readVarint: 300 becomes 0xAC 0x02. Zero still takes one byte, because the last
// push lies outside the loop.
void appendVarint(std::string& out, std::uint64_t value)
{
    for (; value >= 0x80; value >>= 7)
        out.push_back(char(std::uint8_t(value) | 0x80));
    out.push_back(char(value));
}

// Splits one level of a message, keeping the order and repeats of its fields; nested messages stay
// unparsed in `bytes`. An empty message gives an empty list, which is valid protobuf.
Utils::Expected<std::vector<Field>> fieldsOf(std::string_view message)
{
    auto damaged = [](char const* what) { return Utils::makeUnexpected(notOnnx + "its protobuf " + what); };
    std::vector<Field> fields;
    for (std::size_t at = 0; at < message.size();)
    {
        std::size_t const begin = at;
        auto const key = readVarint(message, at);
        // The low three bits of a key are the wire type and the rest is the field number, which
        // protobuf starts at 1.
        if (!key || (*key >> 3) == 0)
            return damaged("holds a damaged field key");
        Field field;
        field.number = *key >> 3;
        field.wireType = *key & 7;
        switch (field.wireType)
        {
        case Varint:
            if (auto value = readVarint(message, at))
                field.number64 = *value;
            else
                return damaged("ends inside a number");
            break;
        case Fixed64:
        case Fixed32:
        {
            std::size_t const size = field.wireType == Fixed64 ? 8 : 4;
            // `at` never passes the end of the message, so this subtraction cannot wrap.
            if (message.size() - at < size)
                return damaged("ends inside a number");
            at += size;
            break;
        }
        case LengthDelimited:
        {
            auto const size = readVarint(message, at);
            // The size comes from the file and may be close to 2^64, so it is compared with what
            // is left; adding it to `at` first could overflow and slip through.
            if (!size || *size > message.size() - at)
                return damaged("holds a field that runs past its end");
            field.bytes = message.substr(at, std::size_t(*size));
            at += std::size_t(*size);
            break;
        }
        default:
            return damaged("holds a field of a kind ONNX models do not use");
        }
        // Taken only now that `at` stands behind the value, so it spans from the key to the
        // value's last byte.
        field.whole = message.substr(begin, at - begin);
        fields.push_back(field);
    }
    return fields;
}

/// The bytes one element of an ONNX tensor type takes; none for strings and unknown types.
std::optional<std::uint64_t> elementSize(std::uint64_t dataType)
{
    // FLOAT, UINT8, INT8, UINT16, INT16, INT32, INT64, STRING, BOOL, FLOAT16, DOUBLE, UINT32, UINT64, COMPLEX64,
    // COMPLEX128, BFLOAT16.
    static constexpr std::uint64_t sizes[] = {0, 4, 1, 1, 2, 2, 4, 8, 0, 1, 2, 8, 4, 8, 8, 16, 2};
    // The table is indexed by the type's number; a 0 marks types without a fixed element size.
    // Type 1 gives 4 bytes, type 8 (strings) gives none, and so does 17 or above.
    if (dataType >= std::size(sizes) || sizes[dataType] == 0)
        return std::nullopt;
    return sizes[dataType];
}

/// A tensor of the model as declared by its fields.
struct TensorFields
{
    std::string name;
    std::vector<std::uint64_t> dims;
    // Kept apart because `dims` is unsigned. The refusal waits for declaredBytes, when the whole
    // tensor is read and its name is known for the message.
    bool negativeDimension = false;
    std::uint64_t dataType = 0;
    bool external = false;
    // These three stay optional so that an entry left out differs from an empty one: a missing
    // offset means 0, while an empty offset is refused as not a number.
    std::optional<std::string> location;
    std::optional<std::string> offset;
    std::optional<std::string> length;
    /// The bytes of its raw data, when it has some.
    std::optional<std::uint64_t> rawBytes;
    /// The values its typed data fields hold (a complex number is two), and whether it has any such field.
    std::uint64_t typedValues = 0;
    // Set by the mere presence of such a field, even an empty one.
    bool typed = false;
    /// Whether packed values end inside a value.
    bool damagedValues = false;
};

/// The typed data fields of a tensor (float_data, int32_data, int64_data, double_data, uint64_data), by number: the
/// bytes of each packed value, 0 for varints.
std::optional<std::uint64_t> typedValueBytes(std::uint64_t number)
{
    switch (number)
    {
    case 4: return 4;
    case 10: return 8;
    case 5:
    case 7:
    case 11: return 0;
    default: return std::nullopt;
    }
}

/// How many values a typed data field holds: one unpacked, or all those packed in its bytes.
std::optional<std::uint64_t> typedValueCount(Field const& field, std::uint64_t valueBytes)
{
    if (field.wireType != LengthDelimited)
        return 1;
    // Fixed-size values must fill the bytes exactly: 12 bytes of 4-byte values are 3 values, 10
    // bytes are damaged.
    if (valueBytes > 0)
        return field.bytes.size() % valueBytes == 0 ? std::optional(field.bytes.size() / valueBytes) : std::nullopt;
    // A high bit on the last byte announces another byte that is not there.
    if (!field.bytes.empty() && (std::uint8_t(field.bytes.back()) & 0x80) != 0)
        return std::nullopt;
    // Each varint has exactly one byte without the high bit, so counting those counts values: 0xAC
    // 0x02 0x05 holds two.
    return std::uint64_t(std::count_if(field.bytes.begin(), field.bytes.end(), [](char byte) { return (std::uint8_t(byte) & 0x80) == 0; }));
}

// Takes fields in whatever order they come. Dimensions and typed values add up over repeated
// fields, while for the name, type and raw data the last one counts. Apart from malformed protobuf
// nothing is refused here; contradictions are left to the checks that follow.
Utils::Expected<TensorFields> readTensorFields(std::vector<Field> const& fields)
{
    TensorFields tensor;
    auto addDimension = [&tensor](std::uint64_t value) {
        // Protobuf stores a negative int64 as its two's complement in 64 bits, so the sign shows
        // after the cast.
        tensor.negativeDimension = tensor.negativeDimension || std::int64_t(value) < 0;
        tensor.dims.push_back(value);
    };
    for (Field const& field : fields)
    {
        if (field.number == 1 && field.wireType == Varint)
            addDimension(field.number64);
        else if (field.number == 1 && field.wireType == LengthDelimited)
            for (std::size_t at = 0; at < field.bytes.size();)
            {
                // Protobuf allows repeated numbers either one per field, as above, or packed into
                // one field, as here; both may occur in one tensor.
                auto const value = readVarint(field.bytes, at);
                if (!value)
                    return Utils::makeUnexpected(notOnnx + "its protobuf holds a damaged tensor shape");
                addDimension(*value);
            }
        else if (field.number == 2 && field.wireType == Varint)
            tensor.dataType = field.number64;
        else if (field.number == 8 && field.wireType == LengthDelimited)
            tensor.name = std::string(field.bytes);
        else if (field.number == 14 && field.wireType == Varint)
            tensor.external = tensor.external || field.number64 == 1;
        else if (field.number == 9 && field.wireType == LengthDelimited)
            tensor.rawBytes = field.bytes.size();    // the last one counts, as for every bytes field
        else if (auto const valueBytes = typedValueBytes(field.number))
        {
            auto const count = typedValueCount(field, *valueBytes);
            tensor.typed = true;
            // Only remembered here, since the tensor's name may come in a later field;
            // checkHeldData reports it.
            tensor.damagedValues = tensor.damagedValues || !count;
            tensor.typedValues += count.value_or(0);
        }
        else if (field.number == 13 && field.wireType == LengthDelimited)
        {
            // One such entry makes the tensor external even if its data location field is missing
            // or says otherwise.
            tensor.external = true;
            auto entry = fieldsOf(field.bytes);
            if (!entry)
                return Utils::makeUnexpected(entry.error());
            std::string_view key, value;
            for (Field const& part : *entry)
            {
                if (part.wireType == LengthDelimited && part.number == 1)
                    key = part.bytes;
                else if (part.wireType == LengthDelimited && part.number == 2)
                    value = part.bytes;
            }
            // Entries with other keys are ignored, and a repeated key replaces the earlier value.
            if (key == "location")
                tensor.location = std::string(value);
            else if (key == "offset")
                tensor.offset = std::string(value);
            else if (key == "length")
                tensor.length = std::string(value);
        }
    }
    return tensor;
}

// Takes digits only, and the whole text must be the number: "12" gives 12, while "", "-1", "+12",
// "12 " and numbers beyond 64 bits give none.
std::optional<std::uint64_t> decimal(std::string const& text)
{
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Gives the bare error, which converts to whatever Expected type the calling check returns.
Utils::Unexpected<std::string> refusedTensor(TensorFields const& tensor, std::string const& why)
{
    return Utils::makeUnexpected(fmt::format("{}its tensor '{}' {}", notOnnx, tensor.name, why));
}

/// The bytes the tensor's type and shape take; none for a type whose size is not fixed. The reason it is refused.
Utils::Expected<std::optional<std::uint64_t>> declaredBytes(TensorFields const& tensor)
{
    // Types without a fixed size leave before the shape is looked at, so even a negative dimension
    // passes for them here.
    auto const size = elementSize(tensor.dataType);
    if (!size)
        return std::optional<std::uint64_t>();
    if (tensor.negativeDimension)
        return refusedTensor(tensor, "has a negative dimension");
    // Starting from one element makes a tensor without dimensions a scalar of that size.
    std::uint64_t bytes = *size;
    for (std::uint64_t dimension : tensor.dims)
    {
        // Dividing the limit keeps the product below from overflowing. With 4-byte elements, a
        // dimension of 2^38 just fits 2^40; one more makes the quotient 3, and 4 > 3 is refused. A
        // zero dimension must skip the division; it makes the tensor empty, whatever dimensions
        // follow.
        if (dimension != 0 && bytes > maximumTensorBytes / dimension)
            return refusedTensor(tensor, "is larger than any tensor a model may have");
        bytes *= dimension;
    }
    return std::optional(bytes);
}

/// Whether the data the model file holds for a tensor fills its type and shape: a loader takes the shape's word
/// for it and reads past shorter data.
Utils::Expected<void> checkHeldData(TensorFields const& tensor)
{
    auto const bytes = declaredBytes(tensor);
    if (!bytes)
        return Utils::makeUnexpected(bytes.error());
    // Without a fixed size there is nothing to compare with, so strings and unknown types pass
    // unchecked.
    if (!*bytes)
        return {};
    if (tensor.damagedValues)
        return refusedTensor(tensor, "holds values that end inside a value");
    if (tensor.rawBytes && tensor.typed)
        return refusedTensor(tensor, "holds both raw and typed data");
    if (tensor.rawBytes && *tensor.rawBytes != **bytes)
        return refusedTensor(tensor, fmt::format("holds {} bytes of data, but its type and shape take {}", *tensor.rawBytes, **bytes));
    // Complex numbers are two values each.
    bool const complex = tensor.dataType == 14 || tensor.dataType == 15;
    // Typed data is compared by values, not bytes, because small types are stored in wider fields:
    // a byte tensor keeps one varint per element. A type 14 tensor of shape 3 takes 24 bytes, so
    // 24 / 8 * 2 = 6 values. The element size exists, or declaredBytes would have given none.
    std::uint64_t const values = **bytes / *elementSize(tensor.dataType) * (complex ? 2 : 1);
    if (tensor.typed && tensor.typedValues != values)
        return refusedTensor(tensor, fmt::format("holds {} values, but its type and shape take {}", tensor.typedValues, values));
    // An empty tensor, with a zero dimension, may leave out its data altogether.
    if (!tensor.rawBytes && !tensor.typed && **bytes > 0)
        return refusedTensor(tensor, fmt::format("holds no data, but its type and shape take {} bytes", **bytes));
    return {};
}

/// Where the tensor's external data lies and how much of it the tensor takes; the reason it cannot be read.
Utils::Expected<ExternalData> externalDataOf(TensorFields const& tensor)
{
    auto refuse = [&tensor](std::string const& why) { return refusedTensor(tensor, why); };
    if (!tensor.location || tensor.location->empty())
        return refuse("declares external data without a location");
    auto const bytes = declaredBytes(tensor);
    if (!bytes)
        return Utils::makeUnexpected(bytes.error());
    if (!*bytes)
        return refuse("keeps external data of a type whose size is not fixed");
    // The length comes from type and shape, never from the model's own length entry, which is only
    // compared with it below.
    ExternalData data{tensor.name, *tensor.location, 0, **bytes};
    if (tensor.offset)
    {
        auto const offset = decimal(*tensor.offset);
        if (!offset)
            return refuse(fmt::format("gives the offset '{}' of its external data, which is not a number", *tensor.offset));
        data.offset = *offset;
    }
    // A length that is not a number gives none, which also differs from the byte count, so it is
    // refused here too.
    if (tensor.length && decimal(*tensor.length) != **bytes)
        return refuse(fmt::format("declares {} bytes of external data, but its type and shape take {}", *tensor.length, **bytes));
    return data;
}

/// The tensor with its external data in its raw data; none when it keeps no data outside.
Utils::Expected<std::optional<std::string>> tensorWithData(std::string_view tensor, ExternalDataReader const& read)
{
    auto fields = fieldsOf(tensor);
    if (!fields)
        return Utils::makeUnexpected(fields.error());
    auto declared = readTensorFields(*fields);
    if (!declared)
        return Utils::makeUnexpected(declared.error());
    // None tells the caller to keep the tensor's bytes as they are, once the data it holds has
    // been checked.
    if (!declared->external)
    {
        if (auto held = checkHeldData(*declared); !held)
            return Utils::makeUnexpected(held.error());
        return std::optional<std::string>();
    }
    // The rewritten tensor would otherwise hold both typed and raw data, which checkHeldData
    // refuses for other tensors.
    if (declared->typed)
        return refusedTensor(*declared, "keeps its data both outside the model file and in its values");
    auto where = externalDataOf(*declared);
    if (!where)
        return Utils::makeUnexpected(where.error());
    auto data = read(*where);
    if (!data)
        return Utils::makeUnexpected(data.error());
    std::string rewritten;
    // The 16 spare bytes cover the new field's head: one byte of key and at most ten of length.
    rewritten.reserve(tensor.size() + data->size() + 16);
    // Raw data, external data entries and the data location give way to the raw data read.
    for (Field const& field : *fields)
        if (field.number != 9 && field.number != 13 && field.number != 14)
            rewritten.append(field.whole);
    appendVarint(rewritten, (9 << 3) | LengthDelimited);
    // The length written is that of the data received. A reader that only checks and gives empty
    // data therefore leaves an empty raw data field here.
    appendVarint(rewritten, data->size());
    rewritten.append(reinterpret_cast<char const*>(data->data()), data->size());
    return std::optional(std::move(rewritten));
}

// Rewrites a message depth first and gives none when nothing beneath it changed. The nesting count
// is passed by value, so it grows along one path and not across neighbouring graphs.
Utils::Expected<std::optional<std::string>> withData(std::string_view message, Message kind, int graphNesting, ExternalDataReader const& read)
{
    if (kind == Message::Tensor)
        return tensorWithData(message, read);
    // Messages can only nest without end through a graph in a node's attribute, so counting graphs
    // bounds the whole recursion. The model's main graph is the first; the 64th is still accepted,
    // the 65th refused.
    if (kind == Message::Graph && ++graphNesting > maximumGraphNesting)
        return Utils::makeUnexpected(fmt::format("{}its graphs nest more than {} deep", notOnnx, maximumGraphNesting));
    auto fields = fieldsOf(message);
    if (!fields)
        return Utils::makeUnexpected(fields.error());
    // Runs parallel to `fields`: an entry is filled only where that field's content was rewritten.
    std::vector<std::optional<std::string>> changed(fields->size());
    bool anyChanged = false;
    for (std::size_t i = 0; i < fields->size(); ++i)
    {
        Field const& field = (*fields)[i];
        // Other wire types cannot hold a message, even under a number that leads to one; such
        // fields are copied as they are.
        auto const inner = field.wireType == LengthDelimited ? fieldMessage(kind, field.number) : std::nullopt;
        if (!inner)
            continue;
        auto rewritten = withData(field.bytes, *inner, graphNesting, read);
        if (!rewritten)
            return Utils::makeUnexpected(rewritten.error());
        anyChanged = anyChanged || rewritten->has_value();
        changed[i] = std::move(*rewritten);
    }
    // Spares the copy when no tensor below was external; the parent then keeps the original bytes
    // of this field.
    if (!anyChanged)
        return std::optional<std::string>();
    std::string rebuilt;
    rebuilt.reserve(message.size());
    for (std::size_t i = 0; i < fields->size(); ++i)
    {
        Field const& field = (*fields)[i];
        if (!changed[i])
        {
            rebuilt.append(field.whole);
            continue;
        }
        // Inlined data changes the length of the message, so its key and length are written anew;
        // this repeats at each level up to the model.
        appendVarint(rebuilt, (field.number << 3) | LengthDelimited);
        appendVarint(rebuilt, changed[i]->size());
        rebuilt.append(*changed[i]);
    }
    return std::optional(std::move(rebuilt));
}

/// Whether a location stays inside the folder it is relative to: no root, no "." or ".." steps, no empty ones.
bool isInsideLocation(std::string_view location)
{
    // A NUL would end the name early once it is passed on as a C string, so the path opened would
    // not be the one checked.
    if (location.empty() || location.front() == '/' || location.find('\\') != std::string_view::npos || location.find('\0') != std::string_view::npos)
        return false;
    // The loop runs once more when `begin` equals the size, so "a/" ends in an empty step and is
    // refused. For "a", `begin` becomes 2 and the loop stops. Only the text is judged here; links
    // need the file system.
    for (std::size_t begin = 0; begin <= location.size();)
    {
        std::size_t const end = std::min(location.find('/', begin), location.size());
        std::string_view const step = location.substr(begin, end - begin);
        if (step.empty() || step == "." || step == "..")
            return false;
        begin = end + 1;
    }
    return true;
}

}    // namespace

Utils::Expected<std::optional<std::string>> withExternalDataRead(ByteBufferView model, ExternalDataReader const& read)
{
    // Nesting starts at 0 because the model message itself is not a graph.
    return withData(std::string_view(reinterpret_cast<char const*>(model.data()), model.size()), Message::Model, 0, read);
}

Utils::Expected<void> checkOnnxStart(ByteBufferView head)
{
    std::string_view const bytes(reinterpret_cast<char const*>(head.data()), head.size());
    std::size_t at = 0;
    auto const key = readVarint(bytes, at);
    // readVarint stops after ten bytes, so fewer than ten with all of them used up means the key
    // was merely cut off. No bytes at all pass for the same reason.
    if (!key && at < 10 && at == bytes.size())
        return {};    // a key longer than the bytes given
    // Only the first key is judged: 0x08 is field 1 as a varint and passes, 0x0B has wire type 3
    // and is refused.
    if (!key || (*key >> 3) == 0 || ((*key & 7) != Varint && (*key & 7) != Fixed64 && (*key & 7) != LengthDelimited && (*key & 7) != Fixed32))
        return Utils::makeUnexpected(notOnnx + "its protobuf holds a damaged field key");
    return {};
}

ExternalDataReader externalDataIn(std::string folder, std::string prefix, bool readData)
{
    // The reader owns its folder and prefix, so it may outlive the call that made it. The folder
    // is opened afresh for each tensor.
    return [folder = std::move(folder), prefix = std::move(prefix), readData](ExternalData const& data) -> Utils::Expected<ByteBuffer> {
        auto refuse = [&](std::string const& why) {
            return Utils::makeUnexpected(fmt::format("{}the external data of its tensor '{}', '{}', {}", prefix, data.tensor, data.location, why));
        };
        if (!isInsideLocation(data.location))
            return refuse("lies outside the model's folder");
        auto root = Filesystem::FolderHandle::open(folder);
        if (!root)
            return Utils::makeUnexpected(prefix + root.error());
        auto entry = Filesystem::entryBeneath(*root, data.location);
        if (!entry)
            return refuse("lies behind a link");
        // Asked before opening so that the message can name the exact reason; the descriptor is
        // checked again below.
        switch (entry->folder.entryType(entry->name))
        {
        case Filesystem::FolderHandle::EntryType::File:
            break;
        case Filesystem::FolderHandle::EntryType::Link:
            return refuse("is a link");
        case Filesystem::FolderHandle::EntryType::None:
            return refuse("does not exist");
        default:
            return refuse("is not a regular file");
        }
        // Non-blocking: a FIFO put in the file's place meanwhile does not hold the open up.
        int const descriptor = ::openat(entry->folder.descriptor(), entry->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            return refuse(fmt::format("cannot be opened: {}", std::strerror(errno)));
        // From here on every return, refusals included, closes the file.
        Utils::ScopeGuard closing([descriptor] { ::close(descriptor); });
        struct stat status = {};
        // Looks at what was really opened, since the entry may have been replaced after its type
        // was asked.
        if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
            return refuse("is not a regular file");
        auto const size = std::uint64_t(status.st_size);
        // The offset is tested first, so the subtraction cannot wrap. In a file of 100 bytes,
        // offset 90 with length 20 fails, because 20 > 10.
        if (data.offset > size || data.length > size - data.offset)
            return refuse(fmt::format("holds {} bytes, fewer than the {} from offset {} the tensor takes", size, data.length, data.offset));
        // Comes after all checks and before the allocation, so a check costs no memory for the
        // data.
        if (!readData)
            return ByteBuffer();
        ByteBuffer bytes(static_cast<std::size_t>(data.length));
        // pread may give fewer bytes than asked, so reading goes on from where it stopped. A
        // length of zero skips the loop.
        for (std::size_t done = 0; done < bytes.size();)
        {
            ssize_t const got = ::pread(descriptor, bytes.data() + done, bytes.size() - done, off_t(data.offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero bytes means the file has shrunk since its size was taken; without this the loop
            // would never end.
            if (got <= 0)
                return refuse(fmt::format("cannot be read: {}", got < 0 ? std::strerror(errno) : "it ends early"));
            done += std::size_t(got);
        }
        return bytes;
    };
}

}    // namespace Ombrelix::ML
