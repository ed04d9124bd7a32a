/*
 * Checks the component that maps frame numbers to a type: queries, changes, copies, comparison,
 * and the trip through Properties. configure reads two parallel lists, FrameIndices and
 * FrameTypes, and pairs them by position; it either replaces the whole map or leaves it as it was.
 * To tell these outcomes apart, the configure tests with properties start from a component that
 * already holds frame 9. The registration test must call the application registration before it
 * asks the factory for its ids.
 */
#include "sdk/image/ApplicationDataComponents.h"
#include "sdk/image/FrameInfoDataComponent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace Ombrelix {
namespace {

using Type = FrameInfoDataComponent::Type;

// Copies the frames into an ordered map, so they can be compared with expected values whatever
// container frames() returns.
std::map<std::size_t, Type> framesOf(FrameInfoDataComponent const& component)
{
    return {component.frames().begin(), component.frames().end()};
}

TEST(FrameInfoDataComponent, NewComponentKnowsNoFrame)
{
    FrameInfoDataComponent component;
    for (std::size_t frame : {0u, 3u, 1000u})
    {
        EXPECT_EQ(component.frameType(frame), Type::None);
        // An unknown frame reads as None, yet hasTypeAtFrame is false even for None: having no
        // entry is not the same as having an entry of that type.
        for (Type type : {Type::None, Type::Propagated, Type::Manual})
            EXPECT_FALSE(component.hasTypeAtFrame(frame, type));
    }
}

TEST(FrameInfoDataComponent, AddReplacesAndRemoveForgets)
{
    FrameInfoDataComponent component;
    component.addFrame(3, Type::Propagated);
    component.addFrame(3, Type::Manual);
    EXPECT_EQ(component.frameType(3), Type::Manual);
    EXPECT_TRUE(component.hasTypeAtFrame(3, Type::Manual));
    EXPECT_FALSE(component.hasTypeAtFrame(3, Type::Propagated));
    // Frame 7 was never added; removing it must be harmless and leave frame 3 for the next call.
    component.removeFrame(7);
    component.removeFrame(3);
    EXPECT_EQ(component.frameType(3), Type::None);
    EXPECT_TRUE(component.frames().empty());
}

/// What `configure` makes of a group, starting from a component that holds frame 9 as manual.
struct ConfigureCase
{
    char const* name;
    // nullopt leaves the property unset, which differs from setting an empty list: two empty lists
    // clear the map, a missing one changes nothing.
    std::optional<std::vector<std::uint64_t>> indices;
    std::optional<std::vector<int>> types;
    std::map<std::size_t, Type> expected;
};

class FrameInfoConfigure : public ::testing::TestWithParam<ConfigureCase>
{
};

TEST_P(FrameInfoConfigure, ReadsPairsByPosition)
{
    ConfigureCase const& c = GetParam();
    Properties properties;
    if (c.indices)
        properties.setParam("FrameIndices", *c.indices);
    if (c.types)
        properties.setParam("FrameTypes", *c.types);
    FrameInfoDataComponent component;
    // The marker frame: it survives if configure leaves the map alone and vanishes if configure
    // replaces it.
    component.addFrame(9, Type::Manual);
    component.configure(&properties);
    EXPECT_EQ(framesOf(component), c.expected);
}

// Only the marker frame, as it looks after a configure that took nothing over.
std::map<std::size_t, Type> const unchanged{{9, Type::Manual}};

// The shorter list sets the number of pairs: indices 4, 6 with the single type 2 give only frame 4
// as Manual. Pairs apply in order, so 0, 5, 5 with 1, 1, 2 first make frame 5 Propagated and then
// Manual. A number without a named type, such as 7, is kept unchanged. The case names become part
// of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, FrameInfoConfigure,
                         ::testing::Values(ConfigureCase{"EmptyListsEmptyTheMap", std::vector<std::uint64_t>{}, std::vector<int>{}, {}},
                                           ConfigureCase{"OnlyTypesChangesNothing", std::nullopt, std::vector<int>{1}, unchanged},
                                           ConfigureCase{"OnlyIndicesChangesNothing", std::vector<std::uint64_t>{1}, std::nullopt, unchanged},
                                           ConfigureCase{"LaterPairWins", std::vector<std::uint64_t>{0, 5, 5}, std::vector<int>{1, 1, 2},
                                                         {{0, Type::Propagated}, {5, Type::Manual}}},
                                           ConfigureCase{"ExtraIndicesIgnored", std::vector<std::uint64_t>{4, 6}, std::vector<int>{2}, {{4, Type::Manual}}},
                                           ConfigureCase{"ExtraTypesIgnored", std::vector<std::uint64_t>{4}, std::vector<int>{1, 2}, {{4, Type::Propagated}}},
                                           ConfigureCase{"TypeValuesTakenAsTheyAre", std::vector<std::uint64_t>{2}, std::vector<int>{7}, {{2, Type(7)}}}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(FrameInfoDataComponent, UnreadableListsChangeNothing)
{
    // Each pair has one list that cannot be read as a whole: a stray letter after a good number, a
    // word, and a negative frame index. The good 1 in the first must not be taken over either.
    for (auto const& [indices, types] : {std::pair{"1 x", "1"}, std::pair{"1", "one"}, std::pair{"-1", "1"}})
    {
        Properties properties;
        properties.setParam("FrameIndices", std::string(indices));
        properties.setParam("FrameTypes", std::string(types));
        FrameInfoDataComponent component;
        component.addFrame(9, Type::Manual);
        component.configure(&properties);
        EXPECT_EQ(framesOf(component), unchanged) << indices << " / " << types;
    }
    FrameInfoDataComponent component;
    // There is nothing to compare here; the test passes if both calls return when given null.
    component.configure(nullptr);
    component.configuration(nullptr);
}

TEST(FrameInfoDataComponent, ConfigurationRoundTripGivesEqualComponent)
{
    FrameInfoDataComponent original;
    original.addFrame(0, Type::Manual);
    original.addFrame(12, Type::Propagated);
    // Above 2147483647, the largest signed 32-bit value, so an index squeezed through int on the
    // way would not come back equal.
    original.addFrame(4000000000ull, Type::Manual);
    Properties properties;
    original.configuration(&properties);
    FrameInfoDataComponent restored;
    restored.configure(&properties);
    // Asked both ways, so a comparison that only looks for one side's frames in the other would be
    // noticed if either side had extra ones.
    EXPECT_TRUE(restored.equals(original));
    EXPECT_TRUE(original.equals(restored));
}

TEST(FrameInfoDataComponent, CloneIsEqualAndIndependent)
{
    FrameInfoDataComponent original;
    original.addFrame(1, Type::Propagated);
    auto copy = original.clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->equals(original));
    auto& clone = static_cast<FrameInfoDataComponent&>(*copy);
    // Both sides are changed, the clone by adding and the original by removing, so shared storage
    // would show in either direction.
    clone.addFrame(2, Type::Manual);
    original.removeFrame(1);
    EXPECT_EQ(original.frameType(2), Type::None);
    EXPECT_EQ(clone.frameType(1), Type::Propagated);
}

TEST(FrameInfoDataComponent, AssignTakesOverOnlyFromItsOwnType)
{
    FrameInfoDataComponent source;
    source.addFrame(5, Type::Manual);
    FrameInfoDataComponent target;
    target.addFrame(1, Type::Propagated);
    EXPECT_TRUE(target.assign(source));
    EXPECT_EQ(target, source);
    // Self-assignment must keep the frames; clearing the target before copying would lose them.
    EXPECT_TRUE(target.assign(target));
    EXPECT_EQ(target, source);

    class OtherComponent : public DataComponent<OtherComponent>
    {
        std::string id() const override { return "Other"; }
    } other;
    EXPECT_FALSE(target.assign(other));
    EXPECT_FALSE(target.equals(other));
    // A refused assignment leaves the target as it was, not emptied.
    EXPECT_EQ(target, source);
}

TEST(FrameInfoDataComponent, RegisteredByTheApplicationRegistration)
{
    registerApplicationDataComponents();
    for (char const* id : {"LabelBgDataComponent", "FrameInfoDataComponent", "NiftiIODataComponent"})
    {
        auto created = DataComponentFactory::get().create(id);
        ASSERT_NE(created, nullptr) << id;
        EXPECT_EQ(created->id(), id);
    }
    // A component from the factory starts without frames, like one constructed directly.
    auto frameInfo = DataComponentFactory::get().create("FrameInfoDataComponent");
    EXPECT_TRUE(static_cast<FrameInfoDataComponent&>(*frameInfo).frames().empty());
}

}    // namespace
}    // namespace Ombrelix
