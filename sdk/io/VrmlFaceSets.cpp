/*
 * Turns VRML text into one triangle mesh. VrmlTokens cuts the text into views, and VrmlParser
 * builds from them a graph of shared nodes, in which a USE leads to the very node its DEF made.
 * SceneCollector walks that graph twice: checkExtent makes the surface of each geometry node it
 * reaches and adds up what all its uses will place, then place follows the same children and
 * copies the cached surfaces into the mesh. The graph must outlive the collector, whose caches are
 * keyed by node address. Failures travel as VrmlError to parseVrmlFaceSets, which returns their
 * text.
 */
#include "sdk/io/VrmlFaceSets.h"

#include "sdk/core/String.h"
#include "sdk/io/MeshFileDecoding.h"
#include "sdk/io/PolygonTriangles.h"
#include "sdk/io/VrmlPrimitives.h"

#include <Eigen/Geometry>

#include <fmt/core.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ombrelix::IO {

namespace {

/// Deeper nesting than any scene a tool writes: a file nested further is refused rather than followed.
constexpr int maxVrmlDepth = 200;
/// Nodes placed in the scene, each USE counting again: nodes used again and again at each level of a scene would
/// otherwise be visited a number of times that doubles with every level.
constexpr std::uint64_t maxVrmlVisits = 10'000'000;

// Declared ahead because the two types refer to each other: a field holds pointers to nodes, a
// node holds its fields by value.
struct VrmlNode;

/// A field's value as written: numbers, words (TRUE, FALSE, strings) and nodes, in their order.
struct VrmlField
{
    // The three kinds are stored apart, so the order of a number relative to a word or a node is
    // not kept. Indices and hexadecimal values are doubles here too.
    std::vector<double> numbers;
    // Strings keep their quotes, which sets the string "TRUE" apart from the word TRUE.
    std::vector<std::string> words;
    // An entry is null where the text says NULL, so whoever follows one has to test it first.
    std::vector<std::shared_ptr<VrmlNode>> nodes;
};

// Held by shared_ptr, since several parents can place one node through USE. Its address is its
// identity in the collector's caches, so a node must stay unchanged once the scene is read.
struct VrmlNode
{
    std::string type;
    // A name written twice in one node gathers into one entry: "children [a] children [b]" gives
    // the nodes a and b.
    std::map<std::string, VrmlField> fields;

    // Null means the name was not written at all; a name written with an empty list gives a field
    // that holds nothing.
    VrmlField const* field(std::string const& name) const
    {
        auto const found = fields.find(name);
        return found == fields.end() ? nullptr : &found->second;
    }
};

// Thrown from any depth of the parser and the collector and caught in parseVrmlFaceSets, so the
// recursive methods need no error results of their own.
class VrmlError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Splits the text into tokens: brackets and braces, strings, and words (names and numbers); commas count as
/// blanks and "#" starts a comment that ends with the line.
class VrmlTokens
{
public:
    // The views handed out point into `text` and not into a buffer of this class, so a token stays
    // valid after further calls for as long as the text itself lives.
    explicit VrmlTokens(std::string_view text) : m_text(text) {}

    /// The next token without taking it; empty at the end.
    std::string_view peek()
    {
        // One token of look-ahead is all the parser needs to tell a node, a scalar and a closing
        // bracket apart.
        if (!m_peeked)
        {
            m_next = read();
            m_peeked = true;
        }
        return m_next;
    }

    std::string_view take()
    {
        std::string_view const token = peek();
        m_peeked = false;
        return token;
    }

    // Takes the token even where it does not match; the exception ends the reading, so nothing
    // goes on from there.
    void expect(std::string_view token)
    {
        if (take() != token)
            throw VrmlError(fmt::format("'{}' expected near line {}", token, m_line));
    }

    // The line reached by the last token read, which after a peek() may lie beyond the last token
    // taken.
    int line() const { return m_line; }

private:
    // Skips blanks and comments, then cuts one token. An empty view stands for the end of the text
    // alone: an empty string still has its two quotes, and a word has at least its first
    // character, as every delimiter is handled before it.
    std::string_view read()
    {
        while (m_position < m_text.size())
        {
            char const c = m_text[m_position];
            // The newline is left in place for the next round, which counts it.
            if (c == '#')
            {
                while (m_position < m_text.size() && m_text[m_position] != '\n')
                    ++m_position;
            }
            else if (c == '\n')
            {
                ++m_line;
                ++m_position;
            }
            else if (std::isspace(static_cast<unsigned char>(c)) || c == ',')
                ++m_position;
            else
                break;
        }
        if (m_position >= m_text.size())
            return {};
        std::size_t const start = m_position;
        char const c = m_text[m_position];
        if (c == '[' || c == ']' || c == '{' || c == '}')
            return m_text.substr(m_position++, 1);
        if (c == '"')
        {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. One at the very end of the text moves the position past the size, hence the
            // >= in the test below.
            for (++m_position; m_position < m_text.size() && m_text[m_position] != '"'; ++m_position)
                if (m_text[m_position] == '\\')
                    ++m_position;
            if (m_position >= m_text.size())
                throw VrmlError(fmt::format("A string is not closed near line {}", m_line));
            return m_text.substr(start, ++m_position - start);
        }
        // A word runs up to the next delimiter, so "point[1,2]" gives "point", "[", "1", "2" and
        // "]" without any blanks.
        while (m_position < m_text.size())
        {
            char const d = m_text[m_position];
            if (std::isspace(static_cast<unsigned char>(d)) || d == ',' || d == '#' || d == '[' || d == ']' || d == '{' || d == '}' || d == '"')
                break;
            ++m_position;
        }
        return m_text.substr(start, m_position - start);
    }

    std::string_view m_text;
    std::size_t m_position = 0;
    int m_line = 1;
    std::string_view m_next;
    // Kept apart from `m_next`, whose emptiness already means the end of the text.
    bool m_peeked = false;
};

/// "nan", "inf" and "infinity" in any letter case: read as numbers, so that they are refused as values that are not
/// finite rather than taken for the names of nodes.
bool isNonFiniteWord(std::string_view token)
{
    return String::iEquals(token, "nan") || String::iEquals(token, "inf") || String::iEquals(token, "infinity");
}

// Judges by the first character except for the non-finite words, so "-abc" passes here and is
// refused in numberOf().
bool isNumber(std::string_view token)
{
    return !token.empty()
           && (std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '-' || token[0] == '+' || token[0] == '.' || isNonFiniteWord(token));
}

// Needs a token that is not empty, which isNumber() ensures for the caller.
double numberOf(std::string_view token, int line)
{
    double value = 0.0;
    // std::from_chars accepts a leading minus but no plus.
    std::string_view digits = token.front() == '+' ? token.substr(1) : token;
    // Integer fields may be written in hexadecimal.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    {
        // std::from_chars takes no 0x prefix, so it is stepped over: "0xFF" is read from "FF" as
        // 255. Where this reading fails, the decimal one below stops after the 0 and refuses the
        // token.
        unsigned long long hex = 0;
        auto const [end, error] = std::from_chars(digits.data() + 2, digits.data() + digits.size(), hex, 16);
        if (error == std::errc() && end == digits.data() + digits.size())
            return double(hex);
    }
    // The whole token must be used up, so "1.5mm" is refused, and so is a value outside the range
    // of a double.
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        throw VrmlError(fmt::format("'{}' is not a number (line {})", std::string(token), line));
    return value;
}

/// Reads the scene graph of the text.
class VrmlParser
{
public:
    explicit VrmlParser(std::string_view text) : m_tokens(text) {}

    // Reads nodes until the text ends. Those at the top have depth 0; a NULL among them gives a
    // null entry, which the collector passes over.
    std::vector<std::shared_ptr<VrmlNode>> scene()
    {
        std::vector<std::shared_ptr<VrmlNode>> nodes;
        while (!m_tokens.peek().empty())
        {
            if (m_tokens.peek() == "ROUTE")
            {
                // ROUTE a.b TO c.d
                for (int i = 0; i < 4; ++i)
                    m_tokens.take();
                continue;
            }
            nodes.push_back(node(0));
        }
        return nodes;
    }

private:
    // Decides by the next token without taking it. TRUE, FALSE, nan and inf begin with a letter as
    // node types do, so they are ruled out by name.
    bool startsNode()
    {
        std::string_view const token = m_tokens.peek();
        return token == "DEF" || token == "USE" || token == "NULL"
               || (!token.empty() && std::isalpha(static_cast<unsigned char>(token[0])) && token != "TRUE" && token != "FALSE" && !isNumber(token));
    }

    // Reads one node with all it contains, recursing through value(). It throws rather than return
    // a partial node, and null comes back for the word NULL alone.
    std::shared_ptr<VrmlNode> node(int depth)
    {
        // Bounds the recursion on the call stack: a node at depth 200 is still read, one at 201 is
        // refused.
        if (depth > maxVrmlDepth)
            throw VrmlError("The scene is nested too deeply");
        std::string_view token = m_tokens.take();
        if (token == "NULL")
            return nullptr;
        if (token == "USE")
        {
            // Hands out the node itself and not a copy, so the collector can recognise it and work
            // out its surface and extent once.
            std::string const name(m_tokens.take());
            auto const found = m_defined.find(name);
            if (found == m_defined.end())
                throw VrmlError(fmt::format("USE of '{}', which no DEF names (line {})", name, m_tokens.line()));
            return found->second;
        }
        std::string defined;
        if (token == "DEF")
        {
            defined = std::string(m_tokens.take());
            token = m_tokens.take();
        }
        if (token == "PROTO" || token == "EXTERNPROTO")
            throw VrmlError("Prototypes (PROTO, EXTERNPROTO) are not supported");
        if (token.empty() || !std::isalpha(static_cast<unsigned char>(token[0])))
            throw VrmlError(fmt::format("A node is expected near line {}", m_tokens.line()));
        auto made = std::make_shared<VrmlNode>();
        made->type = std::string(token);
        m_tokens.expect("{");
        // At the end of the text peek() is empty, which differs from "}", so the loop goes on to
        // take an empty name and throws instead of running forever.
        while (m_tokens.peek() != "}")
        {
            std::string_view const name = m_tokens.take();
            if (name.empty())
                throw VrmlError(fmt::format("The node {} is not closed", made->type));
            if (name == "ROUTE")
            {
                // The word ROUTE is already taken here, which leaves three tokens against the four
                // in scene().
                for (int i = 0; i < 3; ++i)
                    m_tokens.take();
                continue;
            }
            // The reference stays valid while value() reads nested nodes: entries of a std::map do
            // not move, and no other node can reach this one before it is closed.
            VrmlField& field = made->fields[std::string(name)];
            if (m_tokens.peek() == "[")
            {
                m_tokens.take();
                while (m_tokens.peek() != "]")
                {
                    if (m_tokens.peek().empty())
                        throw VrmlError(fmt::format("The list of {} is not closed", std::string(name)));
                    value(field, depth);
                }
                m_tokens.take();
            }
            else
                value(field, depth, true);
        }
        m_tokens.take();
        // Entered after the closing brace, so a USE inside the node cannot reach it and the graph
        // has no cycles, on which the recursive walks rely. A later DEF of the same name replaces
        // it for the USEs that follow.
        if (!defined.empty())
            m_defined[defined] = made;
        return made;
    }

    /// One value of a list, or (`single`) every scalar of a single-valued field.
    void value(VrmlField& field, int depth, bool single = false)
    {
        if (startsNode())
        {
            field.nodes.push_back(node(depth + 1));
            return;
        }
        // Without brackets nothing marks the end of a value such as "translation 1 0 2", so a
        // single field takes tokens until one is neither a number nor a string: the next field's
        // name or the closing brace. For a list the loop runs once and the caller looks for "]".
        do
        {
            std::string_view const token = m_tokens.take();
            if (isNumber(token))
                field.numbers.push_back(numberOf(token, m_tokens.line()));
            else if (token == "TRUE" || token == "FALSE" || (!token.empty() && token.front() == '"'))
                field.words.emplace_back(token);
            else
                throw VrmlError(fmt::format("Unexpected '{}' near line {}", std::string(token), m_tokens.line()));
        } while (single && (isNumber(m_tokens.peek()) || (!m_tokens.peek().empty() && m_tokens.peek().front() == '"')));
    }

    VrmlTokens m_tokens;
    std::map<std::string, std::shared_ptr<VrmlNode>> m_defined;
};

// The size of `fallback` also states how many numbers the field must hold: {0, 0, 0} demands
// three. An absent or empty field gives the fallback and any other count throws, so callers index
// the result without a check.
std::vector<double> numbersOr(VrmlNode const& node, std::string const& name, std::vector<double> fallback)
{
    VrmlField const* field = node.field(name);
    if (!field || field->numbers.empty())
        return fallback;
    if (field->numbers.size() != fallback.size())
        throw VrmlError(fmt::format("The field {} of {} holds {} numbers, not {}", name, node.type, field->numbers.size(), fallback.size()));
    return field->numbers;
}

// Takes the axis in the first three numbers and the angle in radians in the fourth. Eigen needs an
// axis of length 1, hence the normalizing; an axis of length zero has no direction and gives no
// rotation.
Eigen::Affine3d rotationOf(std::vector<double> const& axisAngle)
{
    Eigen::Vector3d const axis(axisAngle[0], axisAngle[1], axisAngle[2]);
    if (axis.norm() == 0.0)
        return Eigen::Affine3d::Identity();
    return Eigen::Affine3d(Eigen::AngleAxisd(axisAngle[3], axis.normalized()));
}

/// A Transform's placement of its children: T × C × R × SR × S × −SR × −C.
Eigen::Affine3d transformOf(VrmlNode const& node)
{
    auto const vector = [](std::vector<double> const& v) { return Eigen::Vector3d(v[0], v[1], v[2]); };
    Eigen::Vector3d const translation = vector(numbersOr(node, "translation", {0, 0, 0}));
    Eigen::Vector3d const centre = vector(numbersOr(node, "center", {0, 0, 0}));
    Eigen::Vector3d const scale = vector(numbersOr(node, "scale", {1, 1, 1}));
    Eigen::Affine3d const rotation = rotationOf(numbersOr(node, "rotation", {0, 0, 1, 0}));
    Eigen::Affine3d const scaleOrientation = rotationOf(numbersOr(node, "scaleOrientation", {0, 0, 1, 0}));
    // The rightmost factor acts first. With scale 2, center (1, 0, 0) and translation (10, 0, 0),
    // the point (3, 0, 0) goes to (2, 0, 0), (4, 0, 0), (5, 0, 0) and at last (15, 0, 0).
    return Eigen::Translation3d(translation) * Eigen::Translation3d(centre) * rotation * scaleOrientation * Eigen::Scaling(scale) *
           scaleOrientation.inverse() * Eigen::Translation3d(-centre);
}

// The first word decides, and anything other than TRUE counts as false.
bool flagOr(VrmlNode const& node, std::string const& name, bool fallback)
{
    VrmlField const* field = node.field(name);
    if (!field || field->words.empty())
        return fallback;
    return field->words.front() == "TRUE";
}

/// The numbers of a list field as tuples of `size`, or `fallback` where the node does not give the field.
std::vector<double> tuplesOr(VrmlNode const& node, std::string const& name, std::size_t size, std::vector<double> fallback)
{
    VrmlField const* field = node.field(name);
    if (!field || field->numbers.empty())
        return fallback;
    // The callers step through the list by `size` and read a whole tuple at each step; seven
    // numbers taken as triples would be read past the end.
    if (field->numbers.size() % size != 0)
        throw VrmlError(fmt::format("The field {} of {} holds {} numbers, not groups of {}", name, node.type, field->numbers.size(), size));
    return field->numbers;
}

/// What placing a node puts in the scene, each USE counted again: the nodes and the vertices and triangles of their
/// geometry, and how deeply they nest.
struct SceneExtent
{
    // Added with saturatingSum: a count that doubles at each of 200 levels would pass 64 bits, and
    // a wrapped one could fall below the limit again.
    std::uint64_t nodes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t triangles = 0;
    // The levels below the node: 0 for a Box, 1 for the Shape around it, 2 for a Transform around
    // that.
    int depth = 0;
};

/// The triangles of the scene's geometry nodes (`IndexedFaceSet`, `Box`, `Cone`, `Cylinder`, `Sphere`,
/// `ElevationGrid`, `Extrusion`), placed by the grouping nodes above them. What the scene places is counted before
/// anything is placed, so that a scene of nodes used again and again at each of its levels is refused at once.
class SceneCollector
{
public:
    // Fills `mesh` in place. After an exception it may hold part of the scene and has to be
    // dropped.
    SceneCollector(Mesh& mesh, std::uint64_t budgetBytes) : m_mesh(mesh), m_budget(budgetBytes) {}

    /// Refuses a scene that places more nodes than `maxVrmlVisits`, nests deeper than `maxVrmlDepth`, or whose
    /// geometry would take more memory than allowed.
    void checkExtent(std::vector<std::shared_ptr<VrmlNode>> const& scene)
    {
        // With groups that each use the one below twice, the counts run 1, 3, 7 and so on: 22
        // levels above the lowest node give 8,388,607 nodes and pass, 23 give 16,777,215 and are
        // refused.
        SceneExtent total;
        for (auto const& node : scene)
        {
            SceneExtent const extent = extentOf(node.get(), 0);
            total.nodes = saturatingSum(total.nodes, extent.nodes);
            total.vertices = saturatingSum(total.vertices, extent.vertices);
            total.triangles = saturatingSum(total.triangles, extent.triangles);
        }
        if (total.nodes > maxVrmlVisits)
            throw VrmlError(fmt::format("The scene places more than {} nodes", maxVrmlVisits));
        charge(total.vertices, total.triangles);
    }

    // Call after checkExtent() has passed. This walk visits a node once for each use and remembers
    // none of them, so its running time is bounded by the count made there.
    void place(VrmlNode const* node, Eigen::Affine3d const& placement, int depth)
    {
        if (!node)
            return;
        if (depth > maxVrmlDepth)
            throw VrmlError("The scene is nested too deeply");
        // A geometry node ends the descent, also where its surface is empty.
        if (SurfacePiece const* piece = geometry(*node))
            return addPiece(*piece, placement);
        // The parent's placement stands on the left, so a point passes through the innermost
        // Transform first.
        for (auto const& [child, local] : childrenOf(*node))
            place(child, placement * local, depth + 1);
    }

    /// Whether a Switch chose none of its children, so that what they hold was left out.
    bool leftOutChoices() const { return m_leftOutChoices; }

private:
    /// The children a grouping node places and where, relative to it: a Shape its geometry, a Transform and the groups
    /// their children, a level of detail its first level (the most detailed), a switch the child it chooses.
    std::vector<std::pair<VrmlNode const*, Eigen::Affine3d>> childrenOf(VrmlNode const& node)
    {
        // Both walks ask this method, which keeps the extent and the placing in step. A type not
        // named below gives no children, so whatever it holds is not reached.
        std::vector<std::pair<VrmlNode const*, Eigen::Affine3d>> children;
        auto const add = [&](std::string const& name, Eigen::Affine3d const& local) {
            if (VrmlField const* field = node.field(name))
                for (auto const& child : field->nodes)
                    children.emplace_back(child.get(), local);
        };
        auto const addChosen = [&](std::string const& name, double index) {
            VrmlField const* field = node.field(name);
            if (!field)
                return;
            // Refuses -1, an index past the last child and a fraction; nan fails the comparison
            // with floor(). The flag is set just where there was a child to choose.
            if (index < 0.0 || index >= double(field->nodes.size()) || index != std::floor(index))
                m_leftOutChoices = m_leftOutChoices || !field->nodes.empty();
            else
                children.emplace_back(field->nodes[std::size_t(index)].get(), Eigen::Affine3d::Identity());
        };
        if (node.type == "Shape")
            add("geometry", Eigen::Affine3d::Identity());
        else if (node.type == "Transform")
            add("children", transformOf(node));
        else if (node.type == "Group" || node.type == "Anchor" || node.type == "Billboard" || node.type == "Collision")
            add("children", Eigen::Affine3d::Identity());
        else if (node.type == "LOD")
            addChosen("level", 0.0);
        else if (node.type == "Switch")
            addChosen("choice", numbersOr(node, "whichChoice", {-1.0}).front());
        return children;
    }

    // Adds up the subtree of a node and remembers the sum, so the cost follows the nodes and links
    // written in the text and not the number of placements.
    SceneExtent extentOf(VrmlNode const* node, int depth)
    {
        if (!node)
            return {};
        if (depth > maxVrmlDepth)
            throw VrmlError("The scene is nested too deeply");
        // The remembered extent may come from a shallower use; the depth check of the parent,
        // further down, covers this one.
        if (auto const known = m_extents.find(node); known != m_extents.end())
            return known->second;
        SceneExtent extent{1, 0, 0, 0};
        if (SurfacePiece const* piece = geometry(*node))
        {
            extent.vertices = piece->points.size();
            extent.triangles = piece->triangles.size();
        }
        else
            for (auto const& [child, local] : childrenOf(*node))
            {
                SceneExtent const below = extentOf(child, depth + 1);
                extent.nodes = saturatingSum(extent.nodes, below.nodes);
                extent.vertices = saturatingSum(extent.vertices, below.vertices);
                extent.triangles = saturatingSum(extent.triangles, below.triangles);
                extent.depth = std::max(extent.depth, below.depth + 1);
            }
        // A subtree 60 levels deep passes when first met at depth 10. Used again under a node at
        // depth 149 it gives that node 61 levels, and 149 + 61 = 210 is refused.
        if (depth + extent.depth > maxVrmlDepth)
            throw VrmlError("The scene is nested too deeply");
        return m_extents[node] = extent;
    }

    /// The triangles of a geometry node in its own coordinates, made once; null for any other node.
    SurfacePiece const* geometry(VrmlNode const& node)
    {
        // An empty surface is remembered as well. Each piece has its own allocation, so the
        // returned pointer stays good while further pieces are added.
        if (auto const made = m_pieces.find(&node); made != m_pieces.end())
            return made->second.get();
        std::optional<SurfacePiece> piece = surfaceOf(node);
        if (!piece)
            return nullptr;
        // Added once the piece is finished: chargePiece() puts the piece being made on top of
        // these sums, and adding it earlier would count it twice.
        m_pieceVertices = saturatingSum(m_pieceVertices, piece->points.size());
        m_pieceTriangles = saturatingSum(m_pieceTriangles, piece->triangles.size());
        return (m_pieces[&node] = std::make_unique<SurfacePiece>(std::move(*piece))).get();
    }

    // No value means that the node is not geometry, which sends the callers on to its children; an
    // empty piece means geometry without triangles.
    std::optional<SurfacePiece> surfaceOf(VrmlNode const& node)
    {
        if (node.type == "IndexedFaceSet")
            return faceSetSurface(node);
        if (node.type == "Box")
        {
            std::vector<double> const size = numbersOr(node, "size", {2.0, 2.0, 2.0});
            return boxSurface({size[0], size[1], size[2]});
        }
        if (node.type == "Cone")
            return coneSurface(numbersOr(node, "bottomRadius", {1.0}).front(), numbersOr(node, "height", {2.0}).front(), flagOr(node, "side", true),
                               flagOr(node, "bottom", true));
        if (node.type == "Cylinder")
            return cylinderSurface(numbersOr(node, "radius", {1.0}).front(), numbersOr(node, "height", {2.0}).front(), flagOr(node, "side", true),
                                   flagOr(node, "top", true), flagOr(node, "bottom", true));
        if (node.type == "Sphere")
            return sphereSurface(numbersOr(node, "radius", {1.0}).front());
        if (node.type == "ElevationGrid")
            return elevationGrid(node);
        if (node.type == "Extrusion")
            return extrusion(node);
        return std::nullopt;
    }

    // Without a Coordinate node or a coordIndex field the set is empty rather than an error.
    // Points that no face uses are kept, as the indices refer to positions in the full list.
    SurfacePiece faceSetSurface(VrmlNode const& faceSet)
    {
        SurfacePiece piece;
        VrmlField const* coord = faceSet.field("coord");
        VrmlField const* indices = faceSet.field("coordIndex");
        if (!coord || coord->nodes.empty() || !coord->nodes.front() || !indices)
            return piece;
        VrmlField const* points = coord->nodes.front()->field("point");
        if (!points || points->numbers.size() % 3 != 0)
            throw VrmlError("The points of a Coordinate node are not triples of numbers");
        std::size_t const count = points->numbers.size() / 3;
        // Charged before the points are copied, so a list beyond the budget is refused before its
        // memory is taken.
        chargePiece(count, 0);
        for (std::size_t i = 0; i < count; ++i)
            piece.points.emplace_back(points->numbers[3 * i], points->numbers[3 * i + 1], points->numbers[3 * i + 2]);
        bool const clockwise = !flagOr(faceSet, "ccw", true);
        std::vector<std::uint32_t> polygon;
        std::vector<Eigen::Vector3d> corners;
        PolygonSplitter splitter;
        // Splits the corners gathered so far and empties the list for the next face. The splitter
        // answers in positions within the face, which `polygon` maps to points: for the face 5, 9,
        // 4, 7 the triangle (0, 1, 2) becomes (5, 9, 4), or (5, 4, 9) where `ccw` is FALSE.
        auto closePolygon = [&] {
            corners.clear();
            for (std::uint32_t const index : polygon)
                corners.push_back(piece.points[index]);
            auto const* triangles = splitter.split(corners);
            if (!triangles)
                throw VrmlError(fmt::format("A face of {} corners is not convex, and such a face may have at most {}", polygon.size(), maxConcaveCorners));
            // Charged face by face, because the number of triangles is known only after each
            // split.
            chargePiece(count, piece.triangles.size() + triangles->size());
            for (auto const& [a, b, c] : *triangles)
                piece.triangles.push_back(clockwise ? std::array<std::uint32_t, 3>{polygon[a], polygon[c], polygon[b]}
                                                    : std::array<std::uint32_t, 3>{polygon[a], polygon[b], polygon[c]});
            polygon.clear();
        };
        for (double const index : indices->numbers)
        {
            // Has to come before the range check, which would refuse -1 as an index.
            if (index == -1.0)
            {
                closePolygon();
                continue;
            }
            // Indices arrive as doubles, so the conversion below needs a whole number in range.
            // The comparison with floor() refuses 1.5 and also nan, which gets past the two range
            // tests.
            if (index < 0.0 || index >= double(count) || index != std::floor(index))
                throw VrmlError("The mesh has a face with a vertex index out of range");
            polygon.push_back(std::uint32_t(index));
        }
        // The last face may lack its closing -1.
        closePolygon();
        return piece;
    }

    SurfacePiece elevationGrid(VrmlNode const& node)
    {
        double const xDimension = numbersOr(node, "xDimension", {0.0}).front();
        double const zDimension = numbersOr(node, "zDimension", {0.0}).front();
        VrmlField const* heights = node.field("height");
        std::size_t const given = heights ? heights->numbers.size() : 0;
        // Fewer than two points in either direction enclose no cell, so the surface is empty and
        // the heights are not looked at.
        if (xDimension < 2.0 || zDimension < 2.0)
            return {};
        // The heights are in the file: a grid whose points they do not all give is refused before it is made.
        if (xDimension * zDimension > double(given))
            throw VrmlError(fmt::format("An ElevationGrid of {:g} × {:g} points gives {} heights", xDimension, zDimension, given));
        // An upper bound: a grid of 3 × 4 points has 2 × 3 cells and so 12 triangles, against 24
        // charged for its 12 heights.
        chargePiece(given, 2 * given);
        return elevationGridSurface(int(xDimension), int(zDimension), numbersOr(node, "xSpacing", {1.0}).front(),
                                    numbersOr(node, "zSpacing", {1.0}).front(), heights->numbers);
    }

    SurfacePiece extrusion(VrmlNode const& node)
    {
        Extrusion made;
        std::vector<double> const spine = tuplesOr(node, "spine", 3, {0, 0, 0, 0, 1, 0});
        for (std::size_t i = 0; i < spine.size(); i += 3)
            made.spine.emplace_back(spine[i], spine[i + 1], spine[i + 2]);
        std::vector<double> const section = tuplesOr(node, "crossSection", 2, {1, 1, 1, -1, -1, -1, -1, 1, 1, 1});
        for (std::size_t i = 0; i < section.size(); i += 2)
            made.crossSection.emplace_back(section[i], section[i + 1]);
        std::vector<double> const scales = tuplesOr(node, "scale", 2, {1, 1});
        for (std::size_t i = 0; i < scales.size(); i += 2)
            made.scales.emplace_back(scales[i], scales[i + 1]);
        std::vector<double> const turns = tuplesOr(node, "orientation", 4, {0, 0, 1, 0});
        for (std::size_t i = 0; i < turns.size(); i += 4)
            made.orientations.emplace_back(turns[i], turns[i + 1], turns[i + 2], turns[i + 3]);
        made.beginCap = flagOr(node, "beginCap", true);
        made.endCap = flagOr(node, "endCap", true);
        // The size follows from the counts alone, so it is charged before the surface is built.
        auto const [points, triangles] = extrusionSize(made);
        chargePiece(points, triangles);
        auto surface = extrusionSurface(made);
        if (!surface)
            throw VrmlError(surface.error());
        return std::move(*surface);
    }

    void addPiece(SurfacePiece const& piece, Eigen::Affine3d const& placement)
    {
        // Comes first because charge() also keeps the number of vertices within 32 bits, which the
        // offset and the index sums below need.
        charge(m_mesh.vertices.size() + piece.points.size(), m_mesh.triangles.size() + piece.triangles.size());
        // The piece counts its points from 0; behind a mesh of 8 vertices its triangle (0, 2, 3)
        // becomes (8, 10, 11).
        auto const offset = std::uint32_t(m_mesh.vertices.size());
        for (Eigen::Vector3d const& point : piece.points)
        {
            // Tested after placing, which catches coordinates read as nan or inf as well as those
            // that overflow in the transformation.
            Eigen::Vector3d const placed = placement * point;
            if (!placed.allFinite())
                throw VrmlError("The mesh has coordinates that are not finite numbers");
            m_mesh.vertices.push_back(placed);
        }
        for (auto const& [a, b, c] : piece.triangles)
            m_mesh.triangles.push_back({offset + a, offset + b, offset + c});
    }

    /// Charges a piece being made, with those made before it.
    void chargePiece(std::uint64_t vertices, std::uint64_t triangles) const
    {
        charge(saturatingSum(m_pieceVertices, vertices), saturatingSum(m_pieceTriangles, triangles));
    }

    // Takes totals and not increments: callers add what exists already.
    void charge(std::uint64_t vertices, std::uint64_t triangles) const
    {
        if (meshReadingBytes(vertices, triangles) > m_budget)
            throw VrmlError("The scene's geometry: " + meshMemoryRefusal(vertices, triangles, m_budget));
        if (vertices > std::numeric_limits<std::uint32_t>::max())
            throw VrmlError(fmt::format("The scene's geometry holds {} vertices, more than a mesh can hold", vertices));
    }

    Mesh& m_mesh;
    std::uint64_t m_budget;
    bool m_leftOutChoices = false;
    std::map<VrmlNode const*, SceneExtent> m_extents;
    std::map<VrmlNode const*, std::unique_ptr<SurfacePiece>> m_pieces;
    // Sizes of the cached surfaces, each node counted once, unlike SceneExtent, which counts each
    // placement.
    std::uint64_t m_pieceVertices = 0;
    std::uint64_t m_pieceTriangles = 0;
};

}    // namespace

Utils::Expected<std::unique_ptr<Mesh>> parseVrmlFaceSets(std::string_view text, std::uint64_t budgetBytes)
{
    constexpr std::string_view header = "#VRML V2.0 utf8";
    // Compares a prefix, so whatever else stands on the first line is ignored.
    if (text.substr(0, header.size()) != header)
        return Utils::makeUnexpected(std::string("The file is not VRML 2.0 (its first line is not \"#VRML V2.0 utf8\")"));
    try
    {
        // The newline itself is kept, so the tokenizer counts it and its messages give the line
        // numbers of the whole file. Text without one leaves nothing to parse.
        VrmlParser parser(text.substr(text.find('\n') == std::string_view::npos ? text.size() : text.find('\n')));
        // Declared before the collector and so destroyed after it, which keeps the node addresses
        // in its caches valid.
        std::vector<std::shared_ptr<VrmlNode>> const scene = parser.scene();
        auto mesh = std::make_unique<Mesh>();
        SceneCollector collector(*mesh, budgetBytes);
        // Must precede the placing: it sets the bounds place() relies on and fills the cache of
        // surfaces.
        collector.checkExtent(scene);
        for (auto const& node : scene)
            collector.place(node.get(), Eigen::Affine3d::Identity(), 0);
        if (mesh->triangles.empty())
            return Utils::makeUnexpected(std::string(collector.leftOutChoices() ? "the file holds no triangles but in children that its Switch nodes do not choose"
                                                                                 : "the file holds no triangles"));
        return mesh;
    }
    catch (VrmlError const& error)
    {
        return Utils::makeUnexpected(std::string(error.what()));
    }
}

}    // namespace Ombrelix::IO
