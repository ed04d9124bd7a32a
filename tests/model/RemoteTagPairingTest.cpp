// Pairing a project's tags with those of its copy on a server.
#include "model/RemoteTagPairing.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

// Sets just the fields that the cases below vary. The others keep their defaults.
TagType tag(char const* id, char const* name, TagType::Kind kind)
{
    TagType result;
    result.id = id;
    result.name = name;
    result.kind = kind;
    return result;
}

using Pairs = std::map<std::string, std::string>;

}    // namespace

// Names are compared exactly, including letter case, and the kind must agree too. One local tag
// without a partner refuses the whole pairing, so callers never get a partial map.
TEST(RemoteTagPairingTest, PairsByNameAndKindWhateverThePositions)
{
    struct Case
    {
        char const* what;
        std::vector<TagType> local;
        std::vector<TagType> remote;
        // Maps local to remote identifiers. std::nullopt means that no pairing exists, while an
        // empty map is the successful result for two empty lists.
        std::optional<Pairs> expected;
    };
    // In "server reordered", local "a" is the bool "reviewed", found at remote position 1 with id
    // "8", so the pair is a to 8. Where name and kind repeat, the first local tag takes the first
    // remote one, and a remote tag serves only once.
    std::vector<Case> const cases{
        {"same order", {tag("a", "reviewed", TagType::Bool), tag("b", "phase", TagType::Enum)},
         {tag("1", "reviewed", TagType::Bool), tag("2", "phase", TagType::Enum)}, Pairs{{"a", "1"}, {"b", "2"}}},
        {"server reordered", {tag("a", "reviewed", TagType::Bool), tag("b", "phase", TagType::Enum), tag("c", "score", TagType::Float)},
         {tag("7", "score", TagType::Float), tag("8", "reviewed", TagType::Bool), tag("9", "phase", TagType::Enum)},
         Pairs{{"a", "8"}, {"b", "9"}, {"c", "7"}}},
        {"same name, other kind", {tag("a", "grade", TagType::Float), tag("b", "grade", TagType::Enum)},
         {tag("1", "grade", TagType::Enum), tag("2", "grade", TagType::Float)}, Pairs{{"a", "2"}, {"b", "1"}}},
        {"repeated name and kind keep their order", {tag("a", "flag", TagType::Bool), tag("b", "flag", TagType::Bool)},
         {tag("1", "flag", TagType::Bool), tag("2", "flag", TagType::Bool)}, Pairs{{"a", "1"}, {"b", "2"}}},
        {"kind changed on the server", {tag("a", "reviewed", TagType::Bool)}, {tag("1", "reviewed", TagType::Float)}, std::nullopt},
        {"name changed on the server", {tag("a", "reviewed", TagType::Bool)}, {tag("1", "Reviewed", TagType::Bool)}, std::nullopt},
        {"one remote tag for two local ones", {tag("a", "flag", TagType::Bool), tag("b", "flag", TagType::Bool)},
         {tag("1", "flag", TagType::Bool), tag("2", "other", TagType::Bool)}, std::nullopt},
        {"no tags", {}, {}, Pairs{}},
    };
    for (Case const& c : cases)
        EXPECT_EQ(pairTagsByNameAndKind(c.local, c.remote), c.expected) << c.what;
}
