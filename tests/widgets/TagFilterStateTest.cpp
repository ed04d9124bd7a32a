/*
 * Tests the filters that choose datasets by tag values and by licence. A TagFilterState holds one
 * filter string per tag type, in the same order; matchFunction() turns it into a predicate over a
 * list of tag values, while configuration() and configure() write it to and read it from a
 * Properties group. The helpers fix one set of three types, bool, enum and float, so position 0, 1
 * or 2 means the same in types, filters and values throughout. The tables pin down the behaviour
 * for malformed input too, and the licence filter gets the same round trip in a test of its own.
 */
#include "sdk/core/Properties.h"
#include "widgets/DatasetLicenseFilterState.h"
#include "widgets/TagFilterState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Ombrelix {
namespace {

TagType tagOfKind(TagType::Kind kind, std::vector<QString> choices = {})
{
    TagType type;
    type.kind = kind;
    for (QString const& choice : choices)
        type.enumValues.push_back({choice, choice});
    return type;
}

/// A bool tag, an enum tag with choices A, B, C and a float tag.
std::vector<TagType> const& tagTypes()
{
    // The order is what the filter strings and makeTagValues() rely on; changing it means changing
    // every table below.
    static std::vector<TagType> const types{tagOfKind(TagType::Bool), tagOfKind(TagType::Enum, {"A", "B", "C"}),
                                            tagOfKind(TagType::Float)};
    return types;
}

// The choice is an index into the enum's values, so 2 stands for "C".
std::vector<TagValue> makeTagValues(bool flag, std::uint64_t choice, float number)
{
    return {TagValue::fromBool(flag), TagValue::fromEnum(choice), TagValue::fromFloat(number)};
}

// An empty string in the list means no filter for that tag.
TagFilterState stateWith(std::vector<QString> filters, bool matchAll = true, bool invert = false)
{
    TagFilterState state;
    state.filters = std::move(filters);
    state.mustMatchAll = matchAll;
    state.invert = invert;
    return state;
}

TEST(TagFilterState, MatchesByKindCombinationAndInversion)
{
    struct Case
    {
        std::vector<QString> filters;
        bool matchAll;
        bool invert;
        std::vector<TagValue> tagValues;
        bool expected;
    };
    // With filters "0" and "1" and the values true and choice 2, the bool condition holds and the
    // enum one doesn't: all-of gives false, any-of gives true. In the last row two strings for
    // three types make the state invalid, and it accepts in spite of the inversion.
    std::vector<Case> const cases{
        // No filter accepts everything, inverted or not.
        {{}, true, false, makeTagValues(false, 0, 0), true},
        {{"", "", ""}, true, true, makeTagValues(false, 0, 0), true},
        // Bool: "0" wants true, "1" wants false.
        {{"0", "", ""}, true, false, makeTagValues(true, 0, 0), true},
        {{"0", "", ""}, true, false, makeTagValues(false, 0, 0), false},
        {{"1", "", ""}, true, false, makeTagValues(false, 0, 0), true},
        {{"1", "", ""}, true, false, makeTagValues(true, 0, 0), false},
        // Enum: listed choices.
        {{"", "0|2", ""}, true, false, makeTagValues(false, 0, 0), true},
        {{"", "0|2", ""}, true, false, makeTagValues(false, 2, 0), true},
        {{"", "0|2", ""}, true, false, makeTagValues(false, 1, 0), false},
        // Float.
        {{"", "", "x >= 10"}, true, false, makeTagValues(false, 0, 10), true},
        {{"", "", "x >= 10"}, true, false, makeTagValues(false, 0, 9.5f), false},
        // All-of versus any-of.
        {{"0", "1", ""}, true, false, makeTagValues(true, 2, 0), false},
        {{"0", "1", ""}, false, false, makeTagValues(true, 2, 0), true},
        {{"0", "1", ""}, false, false, makeTagValues(false, 2, 0), false},
        // Inversion.
        {{"0", "", ""}, true, true, makeTagValues(true, 0, 0), false},
        {{"0", "", ""}, true, true, makeTagValues(false, 0, 0), true},
        // Strings that give no condition: all-of accepts, any-of rejects, inversion swaps them.
        {{"", "", "abc"}, true, false, makeTagValues(false, 0, 0), true},
        {{"", "", "abc"}, false, false, makeTagValues(false, 0, 0), false},
        {{"", "", "abc"}, true, true, makeTagValues(false, 0, 0), false},
        {{"", "", "abc"}, false, true, makeTagValues(false, 0, 0), true},
        // A value list of the wrong length never matches, so inverted it always does.
        {{"0", "", ""}, true, false, {TagValue::fromBool(true)}, false},
        {{"0", "", ""}, false, false, {TagValue::fromBool(true)}, false},
        {{"0", "", ""}, true, true, {TagValue::fromBool(true)}, true},
        // An invalid state accepts everything.
        {{"yes", "", ""}, true, false, makeTagValues(false, 0, 0), true},
        {{"0", ""}, true, true, makeTagValues(false, 0, 0), true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        Case const& c = cases[i];
        // The state is a temporary that is gone after this statement, so the predicate can't refer
        // back to it.
        auto const matches = stateWith(c.filters, c.matchAll, c.invert).matchFunction(tagTypes());
        EXPECT_EQ(matches(c.tagValues), c.expected) << "case " << i;
    }
}

TEST(TagFilterState, NumberExpressions)
{
    // One call can't tell a rejected value from an expression that gave no condition, so each row
    // is run as all-of and as any-of. With no condition, all-of has nothing to fail and any-of
    // nothing to satisfy.
    enum Outcome
    {
        Accepts,
        Rejects,
        NoCondition
    };
    struct Case
    {
        QString expression;
        float value;
        Outcome outcome;
    };
    // Comparisons with NaN are false except for "!=", which the two NaN rows expect to carry over
    // to the filter.
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // A single comparison may omit the x, but a range needs it in the middle and both operators
    // pointing the same way. For "5 > x > 1" the value 5 fails at the strict upper bound. The last
    // row is 1 followed by 50 zeros, beyond the float maximum of about 3.4e38, and must give no
    // condition.
    std::vector<Case> const cases{
        {"> 5", 6, Accepts},
        {"> 5", 5, Rejects},
        {"x>=2.5", 2.5f, Accepts},
        {"  x != -1  ", 0, Accepts},
        {"x != -1", -1, Rejects},
        {"x = 3", 3, Accepts},
        {"x == 3", 3, Accepts},
        {"x == 3", 3.5f, Rejects},
        {"<= -0.5", -0.5f, Accepts},
        {"x < 0", nan, Rejects},
        {"x != 0", nan, Accepts},
        {"1 < x <= 5", 5, Accepts},
        {"1 < x <= 5", 1, Rejects},
        {"1 <= x < 5", 1, Accepts},
        {"5 > x > 1", 3, Accepts},
        {"5 > x > 1", 5, Rejects},
        {"10 >= x >= 0", 10, Accepts},
        // Forms that give no condition.
        {"3 < x", 0, NoCondition},
        {"X > 1", 5, NoCondition},
        {"x > 1.", 5, NoCondition},
        {"x > .5", 5, NoCondition},
        {"x > +1", 5, NoCondition},
        {"x > 1e3", 5, NoCondition},
        {"\tx > 1", 5, NoCondition},
        {"1 < x > 5", 3, NoCondition},
        {"1 = x = 5", 3, NoCondition},
        {"1 != x < 5", 3, NoCondition},
        {"x > 1" + QString(50, '0'), 5, NoCondition},
    };
    for (Case const& c : cases)
    {
        std::vector<TagValue> const tagValues = makeTagValues(false, 0, c.value);
        // The bool and enum filters are empty and add no condition, so the result depends on the
        // expression alone.
        bool const allOf = stateWith({"", "", c.expression}, true).matchFunction(tagTypes())(tagValues);
        bool const anyOf = stateWith({"", "", c.expression}, false).matchFunction(tagTypes())(tagValues);
        switch (c.outcome)
        {
        case Accepts:
            EXPECT_TRUE(allOf && anyOf) << c.expression.toStdString();
            break;
        case Rejects:
            EXPECT_TRUE(!allOf && !anyOf) << c.expression.toStdString();
            break;
        case NoCondition:
            EXPECT_TRUE(allOf && !anyOf) << c.expression.toStdString();
            break;
        }
    }
}

TEST(TagFilterState, ValidityAgainstTagTypes)
{
    struct Case
    {
        std::vector<QString> filters;
        bool valid;
    };
    // The number of strings must equal the number of types. A bool takes "0", "1" or nothing, and
    // an enum takes indices below 3 joined by "|" with no empty part. A float accepts text that is
    // no expression, so valid doesn't mean that it filters.
    std::vector<Case> const cases{
        {{"", "", ""}, true},
        {{"0", "2", "anything"}, true},
        {{"1", "0|1|2", ""}, true},
        {{"", ""}, false},
        {{"", "", "", ""}, false},
        {{"yes", "", ""}, false},
        {{"2", "", ""}, false},
        {{"", "3", ""}, false},
        {{"", "1||2", ""}, false},
        {{"", "1|", ""}, false},
        {{"", "-1", ""}, false},
        {{"", "a", ""}, false},
    };
    // The message prints the first two filters, so each row needs at least two strings.
    for (Case const& c : cases)
        EXPECT_EQ(stateWith(c.filters).isValid(tagTypes()), c.valid) << c.filters[0].toStdString() << "," << c.filters[1].toStdString();
    // A default state has no strings, which fits an empty list of types.
    EXPECT_TRUE(TagFilterState().isValid({}));
}

TEST(TagFilterState, PropertyGroupRoundTripAndTolerantReading)
{
    TagFilterState state = stateWith({"0", "", "1 < x <= 5"}, false, true);
    Properties group;
    state.configuration(&group);
    std::vector<std::string> keys;
    for (Properties::Param const& param : group.params())
        keys.push_back(param.name);
    // Each filter is stored under its index, the empty one at 1 included, since reading stops at
    // the first missing index. The flags follow.
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "2", "mustMatchAll", "invert"}));

    // Starts with other filters and both flags reversed, so equality shows that configure()
    // replaces all of them.
    TagFilterState read = stateWith({"stale"}, true, false);
    read.configure(&group);
    EXPECT_EQ(read, state);

    // Keys after a gap are ignored; absent flags take the defaults; a null group changes nothing.
    Properties gapped;
    // With keys 0, 1 and 3 the reading ends at the missing 2, leaving two filters. Both flags are
    // absent, so they go from the false and true read before to true and false.
    gapped.setParam("0", std::string("0"));
    gapped.setParam("1", std::string(""));
    gapped.setParam("3", std::string("1"));
    read.configure(&gapped);
    EXPECT_EQ(read, stateWith({"0", ""}, true, false));
    EXPECT_FALSE(read.isValid(tagTypes()));
    read.configure(nullptr);
    EXPECT_EQ(read, stateWith({"0", ""}, true, false));
}

TEST(TagFilterState, SettersGrowTheListAndPredicatesOutliveTheState)
{
    TagFilterState state;
    // Index 2 in an empty list grows it to three, with blanks in front, and the choices are
    // written in ascending order.
    state.setEnumFilter(2, {3, 1});
    EXPECT_EQ(state.filters, (std::vector<QString>{"", "", "1|3"}));
    state.setBoolFilter(0, TagFilterState::With);
    EXPECT_EQ(state.filters[0], "0");
    // A value outside the enumeration leaves the stored filter as it was.
    state.setBoolFilter(0, TagFilterState::BoolFilter(7));
    EXPECT_EQ(state.filters[0], "0");
    state.setBoolFilter(0, TagFilterState::Any);
    EXPECT_EQ(state.filters[0], "");
    // The setter stores the text without parsing it and grows the list to five, more than there
    // are tag types; setEmptyFilters() then brings it back to one blank per type.
    state.setFloatFilter(4, "not checked");
    EXPECT_EQ(state.filters.size(), 5u);
    EXPECT_TRUE(state.hasFilter());
    state.setEmptyFilters(tagTypes());
    EXPECT_EQ(state.filters, (std::vector<QString>{"", "", ""}));
    EXPECT_FALSE(state.hasFilter());

    // Duplicates merge in the set and parts that are no number are skipped, unlike in isValid(),
    // which turns down a list with such a part.
    EXPECT_EQ(strToEnumIndices("2|0|2|x"), (std::set<std::size_t>{0, 2}));
    // Ordered as numbers; sorted as text, "10" would come before "2".
    EXPECT_EQ(enumIndicesToStr({10, 2}), "2|10");

    auto state2 = std::make_unique<TagFilterState>(stateWith({"0", "", ""}));
    auto const matches = state2->matchFunction(tagTypes());
    // The predicate must keep the filter it was made with: it still wants true after the state has
    // switched to the opposite and then been destroyed.
    state2->setBoolFilter(0, TagFilterState::Without);
    state2.reset();
    EXPECT_TRUE(matches(makeTagValues(true, 0, 0)));
    EXPECT_FALSE(matches(makeTagValues(false, 0, 0)));
}

TEST(DatasetLicenseFilterState, KeysSelectLicencesAndNoneStandsForNoLicence)
{
    DatasetLicenseFilterState state;
    // With nothing selected the filter lets everything through, datasets without a licence
    // included.
    EXPECT_TRUE(state.accepts("") && state.accepts("AnyLicence01"));
    // The empty string selects datasets without a licence and is stored under the key "none".
    state.selectedLicenses = {"", "Licence00001"};
    Properties group;
    state.configuration(&group);
    ASSERT_EQ(group.params().size(), 2u);
    EXPECT_TRUE(group.hasParam("none") && group.hasParam("Licence00001"));

    DatasetLicenseFilterState copy;
    // A leftover selection that configure() has to drop, not merge with what it reads.
    copy.selectedLicenses = {"Stale0000001"};
    copy.configure(&group);
    EXPECT_EQ(copy, state);
    copy.configure(nullptr);
    EXPECT_EQ(copy, state);

    // The presence of a key selects, whatever its value: a stored false selects its licence as well.
    Properties read;
    read.setParam("none", false);
    read.setParam("Licence00001", true);
    read.setParam("Licence00002", std::string("yes please"));
    copy.configure(&read);
    EXPECT_EQ(copy.selectedLicenses, (std::set<QString>{"", "Licence00001", "Licence00002"}));
    EXPECT_TRUE(copy.accepts("") && copy.accepts("Licence00001") && copy.accepts("Licence00002"));
    // Once something is selected, a licence outside the set is turned down.
    EXPECT_FALSE(copy.accepts("Licence00003"));
}

}    // namespace
}    // namespace Ombrelix
