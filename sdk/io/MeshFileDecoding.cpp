#include "sdk/io/MeshFileDecoding.h"

#include "sdk/io/PolygonTriangles.h"
#include "sdk/io/VrmlFaceSets.h"

#include "sdk/core/ByteSize.h"
#include "sdk/core/String.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Ombrelix::IO {

namespace {

constexpr std::uint64_t meshVertexBytes = sizeof(Eigen::Vector3d);
constexpr std::uint64_t meshTriangleBytes = sizeof(std::array<std::uint32_t, 3>);

/// `a × b`, or the largest value where that does not fit.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

/// Thrown by the parsers with the reason a file is refused.
class MeshFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

template <class... Args>
[[noreturn]] void refuseMesh(fmt::format_string<Args...> format, Args&&... args)
{
    throw MeshFileError(fmt::format(format, std::forward<Args>(args)...));
}

/// Collects vertices and triangles, charging them to the budget before they are stored.
class MeshBuilder
{
public:
    explicit MeshBuilder(std::uint64_t budgetBytes) : m_budget(budgetBytes), m_mesh(std::make_unique<Mesh>()) {}

    /// Takes the memory of counts that a file declares at once, refusing them beyond the budget.
    void reserve(std::uint64_t vertices, std::uint64_t triangles)
    {
        charge(vertices, triangles);
        m_mesh->vertices.reserve(vertices);
        m_mesh->triangles.reserve(triangles);
    }

    void addVertex(double x, double y, double z)
    {
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            refuseMesh("vertex {} (counted from 0) has coordinates that are not finite numbers", m_mesh->vertices.size());
        charge(m_mesh->vertices.size() + 1, m_mesh->triangles.size());
        m_mesh->vertices.emplace_back(x, y, z);
    }

    /// A polygon of vertex indices from 0, as triangles within its outline (`PolygonSplitter`); fewer than three
    /// corners make none. One naming vertices still to come is split once the file is read.
    void addPolygon(std::vector<std::uint64_t> const& corners)
    {
        if (corners.size() == 3)
            return addTriangle({corners[0], corners[1], corners[2]});
        if (corners.size() < 3)
            return;
        std::uint64_t const largest = *std::max_element(corners.begin(), corners.end());
        if (largest < m_mesh->vertices.size())
            return split(corners);
        if (largest > std::numeric_limits<std::uint32_t>::max())
            refuseMesh("a face names vertex {} (counted from 0), more than a mesh can hold", largest);
        m_largestIndex = std::max(m_largestIndex, largest);
        m_pendingTriangles += corners.size() - 2;
        charge(m_mesh->vertices.size(), m_mesh->triangles.size());
        m_pending.push_back(corners);
    }

    void addTriangle(std::array<std::uint64_t, 3> const& corners)
    {
        for (std::uint64_t const corner : corners)
        {
            if (corner > std::numeric_limits<std::uint32_t>::max())
                refuseMesh("a face names vertex {} (counted from 0), more than a mesh can hold", corner);
            m_largestIndex = std::max(m_largestIndex, corner);
        }
        charge(m_mesh->vertices.size(), m_mesh->triangles.size() + 1);
        m_mesh->triangles.push_back({std::uint32_t(corners[0]), std::uint32_t(corners[1]), std::uint32_t(corners[2])});
    }

    std::size_t vertexCount() const { return m_mesh->vertices.size(); }

    /// The mesh, once every face names a vertex it holds and it holds a triangle.
    std::unique_ptr<Mesh> finish()
    {
        std::uint64_t const vertices = m_mesh->vertices.size();
        if (m_largestIndex >= vertices && (!m_mesh->triangles.empty() || !m_pending.empty()))
            refuseMesh("a face names vertex {} (counted from 0), and the file holds {} vertices", m_largestIndex, vertices);
        std::vector<std::vector<std::uint64_t>> const pending = std::move(m_pending);
        m_pendingTriangles = 0;
        for (std::vector<std::uint64_t> const& corners : pending)
            split(corners);
        if (m_mesh->triangles.empty())
            refuseMesh("the file holds no triangles");
        return std::move(m_mesh);
    }

private:
    /// Polygons still to be split count as the triangles they will be.
    void charge(std::uint64_t vertices, std::uint64_t triangles) const
    {
        triangles = saturatingSum(triangles, m_pendingTriangles);
        if (meshReadingBytes(vertices, triangles) > m_budget)
            throw MeshFileError(meshMemoryRefusal(vertices, triangles, m_budget));
    }

    void split(std::vector<std::uint64_t> const& corners)
    {
        m_points.clear();
        for (std::uint64_t const corner : corners)
            m_points.push_back(m_mesh->vertices[corner]);
        auto const* triangles = m_splitter.split(m_points);
        if (!triangles)
            refuseMesh("a face of {} corners is not convex, and such a face may have at most {}", corners.size(), maxConcaveCorners);
        for (auto const& [a, b, c] : *triangles)
            addTriangle({corners[a], corners[b], corners[c]});
    }

    std::uint64_t m_budget;
    std::unique_ptr<Mesh> m_mesh;
    std::uint64_t m_largestIndex = 0;
    /// Polygons naming vertices still to come, and the triangles they will be.
    std::vector<std::vector<std::uint64_t>> m_pending;
    std::uint64_t m_pendingTriangles = 0;
    PolygonSplitter m_splitter;
    /// The corners of the polygon being split.
    std::vector<Eigen::Vector3d> m_points;
};

bool parseNumber(std::string_view token, double& value)
{
    if (!token.empty() && token.front() == '+')
        token.remove_prefix(1);
    auto const [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    return error == std::errc() && end == token.data() + token.size();
}

bool parseInteger(std::string_view token, std::int64_t& value)
{
    if (!token.empty() && token.front() == '+')
        token.remove_prefix(1);
    auto const [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    return error == std::errc() && end == token.data() + token.size();
}

bool isLineBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

/// The text without the UTF-8 byte order mark that some editors put first.
std::string_view withoutByteOrderMark(std::string_view text)
{
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    return text.substr(0, mark.size()) == mark ? text.substr(mark.size()) : text;
}

/// Words of a text, separated by blanks, and the lines they are on. Lines end with LF, CR LF or CR alone.
class TextWords
{
public:
    /// `comment`: the character that starts a comment running to the end of the line (none: 0).
    /// `firstLine`: the line of the file the text begins on.
    explicit TextWords(std::string_view text, char comment = 0, std::size_t firstLine = 1) : m_text(text), m_comment(comment), m_line(firstLine) {}

    /// A backslash at the end of a line joins the next line to it.
    void joinContinuedLines() { m_continuations = true; }

    bool atEnd() const { return m_position >= m_text.size(); }
    /// The line of the last word taken, from 1.
    std::size_t line() const { return m_line; }
    std::size_t remainingBytes() const { return m_text.size() - m_position; }

    /// The next word of the current line; empty at its end (or at a comment).
    std::string_view onLine()
    {
        skipBlanks();
        if (m_position >= m_text.size() || isLineEnd(m_text[m_position]) || (m_comment && m_text[m_position] == m_comment))
            return {};
        std::size_t const start = m_position;
        while (m_position < m_text.size() && !isLineBlank(m_text[m_position]) && !isLineEnd(m_text[m_position]) && !continuesAt(m_position))
            ++m_position;
        return m_text.substr(start, m_position - start);
    }

    /// Whether the current line holds another word; takes nothing.
    bool lineHasMore()
    {
        std::size_t const start = m_position;
        std::size_t const line = m_line;
        bool const more = !onLine().empty();
        m_position = start;
        m_line = line;
        return more;
    }

    /// The next word on any line; empty at the end of the text.
    std::string_view next()
    {
        for (;;)
        {
            std::string_view const word = onLine();
            if (!word.empty() || atEnd())
                return word;
            nextLine();
        }
    }

    /// Passes over the rest of the current line.
    void nextLine()
    {
        while (m_position < m_text.size() && !isLineEnd(m_text[m_position]))
            ++m_position;
        passLineEnd();
    }

    /// Goes to the next line that holds a word (not only blanks or a comment); false at the end of the text.
    bool nextDataLine()
    {
        for (;;)
        {
            if (lineHasMore())
                return true;
            if (atEnd())
                return false;
            nextLine();
        }
    }

private:
    bool continuesAt(std::size_t position) const
    {
        return m_continuations && m_text[position] == '\\' && (position + 1 == m_text.size() || isLineEnd(m_text[position + 1]));
    }

    void skipBlanks()
    {
        while (m_position < m_text.size())
        {
            if (isLineBlank(m_text[m_position]))
                ++m_position;
            else if (continuesAt(m_position))
            {
                ++m_position;
                passLineEnd();
            }
            else
                break;
        }
    }

    /// Passes over the line end at the position, if there is one.
    void passLineEnd()
    {
        if (m_position >= m_text.size())
            return;
        bool const carriageReturn = m_text[m_position] == '\r';
        ++m_position;
        if (carriageReturn && m_position < m_text.size() && m_text[m_position] == '\n')
            ++m_position;
        ++m_line;
    }

    std::string_view m_text;
    char m_comment;
    bool m_continuations = false;
    std::size_t m_position = 0;
    std::size_t m_line;
};

double numberAt(TextWords& words, std::string_view word, char const* what)
{
    double value = 0.0;
    if (word.empty())
        refuseMesh("line {}: {} ends early", words.line(), what);
    if (!parseNumber(word, value))
        refuseMesh("line {}: {} holds a value that is not a number", words.line(), what);
    return value;
}

std::int64_t integerAt(TextWords& words, std::string_view word, char const* what)
{
    std::int64_t value = 0;
    if (word.empty())
        refuseMesh("line {}: {} ends early", words.line(), what);
    if (!parseInteger(word, value))
        refuseMesh("line {}: {} holds a value that is not a whole number", words.line(), what);
    return value;
}

// ---- STL ----

constexpr std::size_t stlHeaderBytes = 84;
constexpr std::size_t stlTriangleBytes = 50;

float littleEndianFloat(char const* bytes)
{
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | std::uint8_t(bytes[i]);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint32_t littleEndianCount(char const* bytes)
{
    std::uint32_t count = 0;
    for (int i = 3; i >= 0; --i)
        count = (count << 8) | std::uint8_t(bytes[i]);
    return count;
}

void decodeBinaryStl(std::string_view bytes, MeshBuilder& mesh)
{
    std::uint64_t const triangles = littleEndianCount(bytes.data() + 80);
    std::uint64_t const needed = stlHeaderBytes + triangles * stlTriangleBytes;
    // Bytes beyond the triangles counted that hold further triangles are no padding: the count is wrong either way.
    if (needed > bytes.size() || bytes.size() - needed >= stlTriangleBytes)
        refuseMesh("the header declares {} triangles, which need {} bytes, and the file holds {}", triangles, needed, bytes.size());
    mesh.reserve(3 * triangles, triangles);
    for (std::uint64_t t = 0; t < triangles; ++t)
    {
        // The normal (3 floats), three corners (3 floats each), an attribute word.
        char const* corner = bytes.data() + stlHeaderBytes + t * stlTriangleBytes + 12;
        for (int c = 0; c < 3; ++c, corner += 12)
            mesh.addVertex(littleEndianFloat(corner), littleEndianFloat(corner + 4), littleEndianFloat(corner + 8));
        mesh.addTriangle({3 * t, 3 * t + 1, 3 * t + 2});
    }
}

/// Text STL, its keywords in any letter case as writers spell them ("solid", "SOLID", "Facet Normal").
void decodeTextStl(std::string_view text, MeshBuilder& mesh)
{
    TextWords words(text);
    std::vector<std::uint64_t> loop;
    bool inFacet = false;
    for (std::string_view word = words.next(); !word.empty(); word = words.next())
    {
        if (String::iEquals(word, "solid") || String::iEquals(word, "endsolid"))
            words.nextLine();    // names run to the end of the line
        else if (String::iEquals(word, "facet"))
        {
            if (!String::iEquals(words.next(), "normal"))
                refuseMesh("line {}: 'facet' is not followed by 'normal'", words.line());
            for (int axis = 0; axis < 3; ++axis)
                numberAt(words, words.next(), "a facet's normal");
            inFacet = true;
        }
        else if (String::iEquals(word, "outer"))
        {
            if (!String::iEquals(words.next(), "loop"))
                refuseMesh("line {}: 'outer' is not followed by 'loop'", words.line());
            loop.clear();
        }
        else if (String::iEquals(word, "vertex"))
        {
            double const x = numberAt(words, words.next(), "a vertex");
            double const y = numberAt(words, words.next(), "a vertex");
            double const z = numberAt(words, words.next(), "a vertex");
            loop.push_back(mesh.vertexCount());
            mesh.addVertex(x, y, z);
        }
        else if (String::iEquals(word, "endloop"))
        {
            mesh.addPolygon(loop);
            loop.clear();
        }
        else if (String::iEquals(word, "endfacet"))
            inFacet = false;
        else
            refuseMesh("line {}: a word that text STL does not have", words.line());
    }
    // Writers leave out "endsolid" now and then; a file that ends within a facet is cut short.
    if (inFacet)
        refuseMesh("the file ends within a facet, before its 'endfacet'");
}

void decodeStl(std::string_view bytes, MeshBuilder& mesh)
{
    std::string_view const text = withoutByteOrderMark(bytes);
    std::size_t const firstWord = std::min(text.size(), text.find_first_not_of(" \t\r\n"));
    // Binary files may begin with "solid" too, but hold bytes that are no text (the count, the coordinates) soon after.
    std::string_view const start = text.substr(0, 256);
    bool const isText = String::iEquals(text.substr(firstWord, 5), "solid") && std::none_of(start.begin(), start.end(), [](char c) {
                            return (unsigned char)(c) < 0x20 && !isLineEnd(c) && !isLineBlank(c);
                        });
    bool const sizeAgrees = bytes.size() >= stlHeaderBytes
                            && stlHeaderBytes + std::uint64_t(littleEndianCount(bytes.data() + 80)) * stlTriangleBytes == bytes.size();
    if (sizeAgrees || (!isText && bytes.size() >= stlHeaderBytes))
        return decodeBinaryStl(bytes, mesh);
    if (!isText)
        refuseMesh("the file of {} bytes is too short for binary STL and is not text STL", bytes.size());
    decodeTextStl(text, mesh);
}

// ---- OBJ ----

void decodeObj(std::string_view text, MeshBuilder& mesh)
{
    TextWords words(text, '#');
    words.joinContinuedLines();
    std::vector<std::uint64_t> corners;
    while (!words.atEnd())
    {
        std::string_view const keyword = words.onLine();
        if (keyword == "v")
        {
            double const x = numberAt(words, words.onLine(), "a vertex");
            double const y = numberAt(words, words.onLine(), "a vertex");
            double const z = numberAt(words, words.onLine(), "a vertex");
            mesh.addVertex(x, y, z);
        }
        else if (keyword == "f")
        {
            corners.clear();
            for (std::string_view corner = words.onLine(); !corner.empty(); corner = words.onLine())
            {
                // "v", "v/vt", "v//vn" or "v/vt/vn": the vertex comes first.
                std::int64_t const index = integerAt(words, corner.substr(0, corner.find('/')), "a face");
                auto const vertices = std::int64_t(mesh.vertexCount());
                if (index == 0 || index < -vertices)
                    refuseMesh("line {}: a face names vertex {}, which the file does not hold", words.line(), index);
                corners.push_back(std::uint64_t(index > 0 ? index - 1 : vertices + index));
            }
            mesh.addPolygon(corners);
        }
        // Normals, texture coordinates, groups, materials and libraries of materials ("mtllib") are not needed.
        words.nextLine();
    }
}

// ---- PLY ----

enum class PlyType
{
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Float32,
    Float64,
};

std::optional<PlyType> plyType(std::string_view name)
{
    static std::array<std::pair<std::string_view, PlyType>, 16> const names{{
        {"char", PlyType::Int8},     {"int8", PlyType::Int8},       {"uchar", PlyType::UInt8},    {"uint8", PlyType::UInt8},
        {"short", PlyType::Int16},   {"int16", PlyType::Int16},     {"ushort", PlyType::UInt16},  {"uint16", PlyType::UInt16},
        {"int", PlyType::Int32},     {"int32", PlyType::Int32},     {"uint", PlyType::UInt32},    {"uint32", PlyType::UInt32},
        {"float", PlyType::Float32}, {"float32", PlyType::Float32}, {"double", PlyType::Float64}, {"float64", PlyType::Float64},
    }};
    for (auto const& [known, type] : names)
        if (known == name)
            return type;
    return std::nullopt;
}

std::size_t plyTypeBytes(PlyType type)
{
    switch (type)
    {
    case PlyType::Int8:
    case PlyType::UInt8: return 1;
    case PlyType::Int16:
    case PlyType::UInt16: return 2;
    case PlyType::Int32:
    case PlyType::UInt32:
    case PlyType::Float32: return 4;
    case PlyType::Float64: return 8;
    }
    return 8;
}

bool plyTypeIsInteger(PlyType type)
{
    return type != PlyType::Float32 && type != PlyType::Float64;
}

struct PlyProperty
{
    std::string name;
    PlyType type = PlyType::Float32;
    /// For a list, the type of its count; `type` is that of its items.
    std::optional<PlyType> countType;
};

struct PlyElement
{
    std::string name;
    std::uint64_t count = 0;
    std::vector<PlyProperty> properties;

    /// The fewest bytes one element takes: a digit and a blank for each value of text, the scalars and list counts of
    /// binary.
    std::uint64_t leastBytes(bool text) const
    {
        std::uint64_t bytes = 0;
        for (PlyProperty const& property : properties)
            bytes += text ? 2 : plyTypeBytes(property.countType.value_or(property.type));
        return bytes;
    }
};

enum class PlyFormat
{
    Text,
    LittleEndian,
    BigEndian,
};

struct PlyHeader
{
    PlyFormat format = PlyFormat::Text;
    std::vector<PlyElement> elements;
    /// Where the elements begin: after the line "end_header", and on which line.
    std::size_t bodyOffset = 0;
    std::size_t bodyLine = 1;
};

PlyHeader readPlyHeader(std::string_view bytes)
{
    PlyHeader header;
    bool formatSeen = false;
    bool ended = false;
    std::size_t position = 0;
    std::size_t line = 1;
    // Lines end with LF, CR LF or CR alone. After "end_header" a CR LF is one line end, unless the lines before end with
    // CR alone: then the LF is the first byte of binary elements.
    bool bareCarriageReturns = false;
    for (; !ended; ++line)
    {
        if (position >= bytes.size())
            refuseMesh("the header does not end with a line 'end_header'");
        std::size_t const end = std::min(bytes.find_first_of("\r\n", position), bytes.size());
        TextWords words(bytes.substr(position, end - position));
        std::string_view const keyword = words.onLine();
        bool const crLf = end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n';
        if (line == 1)
            bareCarriageReturns = end < bytes.size() && bytes[end] == '\r' && !crLf;
        position = std::min(end + (crLf && !(keyword == "end_header" && bareCarriageReturns) ? 2 : 1), bytes.size());
        if (line == 1)
        {
            if (keyword != "ply" || !words.onLine().empty())
                refuseMesh("the file does not begin with a line 'ply'");
            continue;
        }
        if (keyword == "format")
        {
            std::string_view const name = words.onLine();
            if (name == "ascii")
                header.format = PlyFormat::Text;
            else if (name == "binary_little_endian")
                header.format = PlyFormat::LittleEndian;
            else if (name == "binary_big_endian")
                header.format = PlyFormat::BigEndian;
            else
                refuseMesh("line {} of the header names a format that PLY does not have", line);
            double version = 0.0;
            if (!parseNumber(words.onLine(), version) || version != 1.0)
                refuseMesh("line {} of the header names a version other than 1.0", line);
            formatSeen = true;
        }
        else if (keyword == "element")
        {
            PlyElement element;
            element.name = std::string(words.onLine());
            std::int64_t count = 0;
            if (element.name.empty() || !parseInteger(words.onLine(), count) || count < 0)
                refuseMesh("line {} of the header does not give an element's name and count", line);
            element.count = std::uint64_t(count);
            header.elements.push_back(std::move(element));
        }
        else if (keyword == "property")
        {
            if (header.elements.empty())
                refuseMesh("line {} of the header gives a property before any element", line);
            PlyProperty property;
            std::string_view typeName = words.onLine();
            if (typeName == "list")
            {
                property.countType = plyType(words.onLine());
                typeName = words.onLine();
                if (!property.countType || !plyTypeIsInteger(*property.countType))
                    refuseMesh("line {} of the header gives a list a count that is not of a whole-number type", line);
            }
            std::optional<PlyType> const type = plyType(typeName);
            property.name = std::string(words.onLine());
            if (!type || property.name.empty())
                refuseMesh("line {} of the header does not give a property's type and name", line);
            property.type = *type;
            header.elements.back().properties.push_back(std::move(property));
        }
        else if (keyword == "end_header")
            ended = true;
        else if (keyword != "comment" && keyword != "obj_info" && !keyword.empty())
            refuseMesh("line {} of the header is not a line of a PLY header", line);
    }
    if (!formatSeen)
        refuseMesh("the header gives no format");
    header.bodyOffset = position;
    header.bodyLine = line;
    return header;
}

/// The values of the elements, as text or binary.
class PlyValues
{
public:
    PlyValues(std::string_view body, std::size_t firstLine, PlyFormat format) : m_words(body, 0, firstLine), m_body(body), m_format(format) {}

    double number(PlyType type)
    {
        if (m_format == PlyFormat::Text)
            return numberAt(m_words, nextWord(), "an element");
        char const* bytes = take(plyTypeBytes(type));
        switch (type)
        {
        case PlyType::Int8: return double(std::int8_t(bytes[0]));
        case PlyType::UInt8: return double(std::uint8_t(bytes[0]));
        case PlyType::Int16: return double(std::int16_t(binary<std::uint16_t>(bytes)));
        case PlyType::UInt16: return double(binary<std::uint16_t>(bytes));
        case PlyType::Int32: return double(std::int32_t(binary<std::uint32_t>(bytes)));
        case PlyType::UInt32: return double(binary<std::uint32_t>(bytes));
        case PlyType::Float32:
        {
            float value = 0.0f;
            std::uint32_t const bits = binary<std::uint32_t>(bytes);
            std::memcpy(&value, &bits, sizeof value);
            return double(value);
        }
        case PlyType::Float64:
        {
            double value = 0.0;
            std::uint64_t const bits = binary<std::uint64_t>(bytes);
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        }
        return 0.0;
    }

    /// A value of a whole-number type.
    std::int64_t integer(PlyType type)
    {
        if (m_format == PlyFormat::Text)
            return integerAt(m_words, nextWord(), "an element");
        return std::int64_t(number(type));
    }

    /// Passes over a value; text values are not parsed.
    void skip(PlyType type)
    {
        if (m_format != PlyFormat::Text)
            take(plyTypeBytes(type));
        else
            nextWord();
    }

    std::uint64_t remainingBytes() const { return m_format == PlyFormat::Text ? m_words.remainingBytes() : m_body.size() - m_position; }

private:
    std::string_view nextWord()
    {
        std::string_view const word = m_words.next();
        if (word.empty())
            refuseMesh("the file ends within its elements");
        return word;
    }

    char const* take(std::size_t count)
    {
        if (m_body.size() - m_position < count)
            refuseMesh("the file ends within its elements");
        char const* bytes = m_body.data() + m_position;
        m_position += count;
        return bytes;
    }

    template <class T>
    T binary(char const* bytes) const
    {
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
        {
            std::size_t const at = m_format == PlyFormat::LittleEndian ? sizeof(T) - 1 - i : i;
            value = T((value << 8) | std::uint8_t(bytes[at]));
        }
        return value;
    }

    TextWords m_words;
    std::string_view m_body;
    PlyFormat m_format;
    std::size_t m_position = 0;
};

std::size_t plyPropertyIndex(PlyElement const& element, std::string_view name)
{
    for (std::size_t i = 0; i < element.properties.size(); ++i)
        if (element.properties[i].name == name)
            return i;
    return element.properties.size();
}

void decodePly(std::string_view bytes, MeshBuilder& mesh)
{
    PlyHeader const header = readPlyHeader(bytes);
    std::string_view const body = bytes.substr(header.bodyOffset);
    bool const text = header.format == PlyFormat::Text;

    // Everything the header declares must fit the bytes after it before anything is read.
    std::uint64_t least = 0;
    PlyElement const* vertices = nullptr;
    PlyElement const* faces = nullptr;
    for (PlyElement const& element : header.elements)
    {
        least = saturatingSum(least, saturatingProduct(element.count, element.leastBytes(text)));
        if (element.name != "vertex" && element.name != "face")
            continue;
        PlyElement const*& known = element.name == "vertex" ? vertices : faces;
        if (known)
            refuseMesh("the header declares more than one element '{}'", element.name);
        known = &element;
    }
    if (least > body.size())
        refuseMesh("the header declares elements that need at least {} bytes, and {} bytes follow it", least, body.size());
    std::size_t const xyz[3] = {vertices ? plyPropertyIndex(*vertices, "x") : 0, vertices ? plyPropertyIndex(*vertices, "y") : 0,
                                vertices ? plyPropertyIndex(*vertices, "z") : 0};
    if (!vertices || vertices->count == 0 || !faces || faces->count == 0)
        refuseMesh("the file holds no triangles");
    for (std::size_t const index : xyz)
        if (index == vertices->properties.size() || vertices->properties[index].countType)
            refuseMesh("the vertices have no x, y and z values");
    std::size_t corners = plyPropertyIndex(*faces, "vertex_indices");
    if (corners == faces->properties.size())
        corners = plyPropertyIndex(*faces, "vertex_index");
    if (corners == faces->properties.size() || !faces->properties[corners].countType || !plyTypeIsInteger(faces->properties[corners].type))
        refuseMesh("the faces have no list of vertex indices of a whole-number type");
    mesh.reserve(vertices->count, faces->count);

    PlyValues values(body, header.bodyLine, header.format);
    std::vector<std::uint64_t> polygon;
    for (PlyElement const& element : header.elements)
    {
        if (element.properties.empty())
            continue;
        for (std::uint64_t item = 0; item < element.count; ++item)
        {
            double point[3] = {0.0, 0.0, 0.0};
            for (std::size_t p = 0; p < element.properties.size(); ++p)
            {
                PlyProperty const& property = element.properties[p];
                bool const isCorners = &element == faces && p == corners;
                if (property.countType)
                {
                    std::int64_t const count = values.integer(*property.countType);
                    // Each item takes at least a byte (and a blank in text): a count beyond that is cut short.
                    if (count < 0 || std::uint64_t(count) > values.remainingBytes())
                        refuseMesh("{} {} holds a list of {} values, which the file cannot hold", element.name, item, count);
                    polygon.clear();
                    for (std::int64_t i = 0; i < count; ++i)
                    {
                        if (!isCorners)
                        {
                            values.skip(property.type);
                            continue;
                        }
                        std::int64_t const index = values.integer(property.type);
                        if (index < 0 || std::uint64_t(index) >= vertices->count)
                            refuseMesh("face {} names vertex {}, and the file holds {} vertices", item, index, vertices->count);
                        polygon.push_back(std::uint64_t(index));
                    }
                    if (isCorners)
                        mesh.addPolygon(polygon);
                }
                else if (&element == vertices && (p == xyz[0] || p == xyz[1] || p == xyz[2]))
                    point[p == xyz[0] ? 0 : p == xyz[1] ? 1 : 2] = values.number(property.type);
                else
                    values.skip(property.type);
            }
            if (&element == vertices)
                mesh.addVertex(point[0], point[1], point[2]);
        }
    }
}

// ---- OFF ----

/// A word of the file as a refusal quotes it: at most 40 characters.
std::string quotedWord(std::string_view word)
{
    return word.size() <= 40 ? std::string(word) : std::string(word.substr(0, 40)) + "…";
}

/// What the keyword of an OFF file says of its vertices.
struct OffKeyword
{
    /// 3, or 4 for "4OFF": homogeneous coordinates (x, y, z, w), placed at (x/w, y/w, z/w).
    int dimension = 3;
    /// The values after the coordinates of a vertex: texture ("ST": 2), colour ("C": 4) and normal ("N": 3).
    int extras = 0;
};

/// "OFF" in any letter case, with the letters "ST", "C", "N" and "4" before it, in that order, as they apply.
OffKeyword offKeyword(std::string_view word)
{
    if (word.size() < 3 || !String::iEquals(word.substr(word.size() - 3), "off"))
        refuseMesh("the file begins with '{}', not with an OFF keyword ('OFF', 'COFF', '4OFF', …)", quotedWord(word));
    std::string_view prefix = word.substr(0, word.size() - 3);
    if (!prefix.empty() && prefix.back() == 'n')
        refuseMesh("its keyword '{}' gives vertices of a dimension the file names, which are not read", quotedWord(word));
    OffKeyword keyword;
    auto take = [&prefix](std::string_view letters, int values) {
        if (prefix.substr(0, letters.size()) != letters)
            return 0;
        prefix.remove_prefix(letters.size());
        return values;
    };
    keyword.extras += take("ST", 2);
    keyword.extras += take("C", 4);
    keyword.extras += take("N", 3);
    keyword.dimension = take("4", 4) ? 4 : 3;
    if (!prefix.empty())
        refuseMesh("the file begins with '{}', not with an OFF keyword ('OFF', 'COFF', '4OFF', …)", quotedWord(word));
    return keyword;
}

void decodeOff(std::string_view text, MeshBuilder& mesh)
{
    TextWords words(text, '#');
    if (!words.nextDataLine())
        refuseMesh("the file is empty");
    OffKeyword const keyword = offKeyword(words.onLine());
    std::string_view count = words.onLine();
    if (count.empty())
    {
        words.nextLine();
        if (!words.nextDataLine())
            refuseMesh("the file ends before its counts");
        count = words.onLine();
    }
    std::int64_t const vertices = integerAt(words, count, "the counts");
    std::int64_t const faces = integerAt(words, words.onLine(), "the counts");
    if (vertices < 0 || faces < 0)
        refuseMesh("line {}: the counts are negative", words.line());
    // The count of edges is not used. Values after it on the same line: the file runs on without line breaks, so its
    // values are taken one after another, and no face has a colour to pass over.
    bool const running = !words.onLine().empty() && words.lineHasMore();
    if (!running)
        words.nextLine();
    auto value = [&words, running] { return running ? words.next() : words.onLine(); };
    // A vertex takes at least "0 0 0" and a line break, a face a count and a line break.
    std::uint64_t const least = saturatingSum(saturatingProduct(std::uint64_t(vertices), 6), saturatingProduct(std::uint64_t(faces), 2));
    if (least > words.remainingBytes())
        refuseMesh("the counts declare {} vertices and {} faces, which need at least {} bytes, and {} bytes follow them", vertices, faces,
                   least, words.remainingBytes());
    mesh.reserve(std::uint64_t(vertices), std::uint64_t(faces));
    for (std::int64_t v = 0; v < vertices; ++v)
    {
        if (!words.nextDataLine())
            refuseMesh("the file ends after {} of its {} vertices", v, vertices);
        double point[4] = {0.0, 0.0, 0.0, 1.0};
        for (int axis = 0; axis < keyword.dimension; ++axis)
            point[axis] = numberAt(words, value(), "a vertex");
        mesh.addVertex(point[0] / point[3], point[1] / point[3], point[2] / point[3]);
        if (!running)
            words.nextLine();
        else
            for (int extra = 0; extra < keyword.extras; ++extra)
                numberAt(words, value(), "a vertex");
    }
    std::vector<std::uint64_t> polygon;
    for (std::int64_t f = 0; f < faces; ++f)
    {
        if (!words.nextDataLine())
            refuseMesh("the file ends after {} of its {} faces", f, faces);
        std::int64_t const corners = integerAt(words, value(), "a face");
        if (corners < 0 || std::uint64_t(corners) > words.remainingBytes())
            refuseMesh("line {}: a face of {} corners", words.line(), corners);
        polygon.clear();
        for (std::int64_t c = 0; c < corners; ++c)
        {
            std::int64_t const index = integerAt(words, value(), "a face");
            if (index < 0 || index >= vertices)
                refuseMesh("line {}: a face names vertex {}, and the file holds {} vertices", words.line(), index, vertices);
            polygon.push_back(std::uint64_t(index));
        }
        mesh.addPolygon(polygon);
        if (!running)
            words.nextLine();
    }
}

}    // namespace

std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t meshBytes(std::uint64_t vertices, std::uint64_t triangles)
{
    return saturatingSum(saturatingProduct(vertices, meshVertexBytes), saturatingProduct(triangles, meshTriangleBytes));
}

std::uint64_t meshReadingBytes(std::uint64_t vertices, std::uint64_t triangles)
{
    return saturatingProduct(2, meshBytes(vertices, triangles));
}

std::string meshMemoryRefusal(std::uint64_t vertices, std::uint64_t triangles, std::uint64_t budgetBytes)
{
    auto const largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    auto const [needed, allowed] = contrastedTexts(ByteSize::fromBytes(std::int64_t(std::min(meshReadingBytes(vertices, triangles), largest))),
                                                   ByteSize::fromBytes(std::int64_t(std::min(budgetBytes, largest))));
    return fmt::format("{} vertices and {} triangles need {} to be read and handed over, more than the {} allowed", vertices, triangles, needed,
                       allowed);
}

std::optional<MeshFileFormat> meshFileFormat(std::string const& path)
{
    std::size_t const slash = path.find_last_of('/');
    std::size_t const dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    std::string suffix = path.substr(dot + 1);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (suffix == "stl")
        return MeshFileFormat::Stl;
    if (suffix == "obj")
        return MeshFileFormat::Obj;
    if (suffix == "ply")
        return MeshFileFormat::Ply;
    if (suffix == "off")
        return MeshFileFormat::Off;
    if (suffix == "wrl")
        return MeshFileFormat::Vrml;
    return std::nullopt;
}

Utils::Expected<std::unique_ptr<Mesh>> decodeMeshFile(MeshFileFormat format, std::string_view bytes, std::uint64_t budgetBytes)
{
    try
    {
        MeshBuilder mesh(budgetBytes);
        // Binary STL may begin with any bytes; text STL passes over the mark itself.
        std::string_view const text = withoutByteOrderMark(bytes);
        switch (format)
        {
        case MeshFileFormat::Stl: decodeStl(bytes, mesh); break;
        case MeshFileFormat::Obj: decodeObj(text, mesh); break;
        case MeshFileFormat::Ply: decodePly(text, mesh); break;
        case MeshFileFormat::Off: decodeOff(text, mesh); break;
        case MeshFileFormat::Vrml: return parseVrmlFaceSets(text, budgetBytes);
        }
        return mesh.finish();
    }
    catch (MeshFileError const& error)
    {
        return Utils::makeUnexpected(std::string(error.what()));
    }
}

}    // namespace Ombrelix::IO
