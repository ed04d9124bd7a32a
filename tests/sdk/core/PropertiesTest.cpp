/*
 * Exercises a parameter store that keeps each value as text together with a kind tag, so a value
 * can be written as one type and read back as another through its text. The tests fix the exact
 * text of each supported type, then check that failed reads and refused writes change nothing.
 * Later tests cover error messages, ordering, nested groups and copying, which rest on the same
 * set and find calls.
 */
#include "sdk/core/Properties.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace Ombrelix;
using PropertiesDetail::ParamKind;

namespace {

// The negative enumerator makes the sign matter: Dark has to be stored as "-3" with kind Int, so
// an unsigned conversion would show up.
enum class Shade : int
{
    Light = 1,
    Dark = -3
};

// T is deduced from the argument, so the type of the caller's literal selects both the stored kind
// and the type read back. A failing ASSERT leaves only this helper, and the calling test goes on
// with its next value.
template <class T>
void expectRoundTrip(T const& value, std::string const& expectedText, ParamKind expectedKind)
{
    Properties p;
    p.setParam("x", value);
    ASSERT_TRUE(p.findParam("x"));
    EXPECT_EQ(p.findParam("x")->value, expectedText);
    EXPECT_EQ(p.findParam("x")->kind, expectedKind);
    auto back = p.require<T>("x");
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(*back == value) << expectedText;
}

}    // namespace

TEST(Properties, EveryValueTypeHasAStableTextForm)
{
    expectRoundTrip(true, "true", ParamKind::Bool);
    expectRoundTrip(-42, "-42", ParamKind::Int);
    // The value lies above the 32-bit signed maximum of 2147483647, so storing it through int
    // would turn it negative.
    expectRoundTrip(4000000000u, "4000000000", ParamKind::UInt);
    expectRoundTrip(std::numeric_limits<std::int64_t>::min(), "-9223372036854775808", ParamKind::Int);
    expectRoundTrip(std::numeric_limits<std::uint64_t>::max(), "18446744073709551615", ParamKind::UInt);
    // Streams treat uint8_t as a character, so this value must be widened to a number to give the
    // digits "200".
    expectRoundTrip(std::uint8_t(200), "200", ParamKind::UInt);
    // Floats are written with the shortest digits that read back as the same float. Widened to
    // double first, 0.1f would come out as 0.10000000149011612.
    expectRoundTrip(0.1f, "0.1", ParamKind::Float);
    expectRoundTrip(244.0 / 255, "0.9568627450980393", ParamKind::Double);
    expectRoundTrip(1e300, "1e+300", ParamKind::Double);
    // Quotes, markup characters, line breaks and the trailing space are kept exactly as given,
    // with no escaping or trimming in the stored text.
    expectRoundTrip(std::string("Größe \"<&>\"\n\tend "), "Größe \"<&>\"\n\tend ", ParamKind::String);
    expectRoundTrip(Shade::Dark, "-3", ParamKind::Int);
    // The last element 1.0 is written as "1", so the text alone does not tell doubles from
    // integers; the kind does.
    expectRoundTrip(Eigen::Vector4d(0.15, 0.15, 0.15, 1.0), "0.15 0.15 0.15 1", ParamKind::DoubleList);
    expectRoundTrip(Eigen::Vector2i(3, -4), "3 -4", ParamKind::IntList);
    Eigen::Matrix<double, 2, 3> matrix;
    // The comma initializer fills rows first, while Eigen stores columns first by default. Writing
    // the raw memory order would give "1 4 2 5 3 6".
    matrix << 1, 2, 3, 4, 5, 6;
    expectRoundTrip(matrix, "1 2 3 4 5 6", ParamKind::DoubleList);    // row by row
    expectRoundTrip(std::vector<int>{1, -2, 3}, "1 -2 3", ParamKind::IntList);
    expectRoundTrip(std::vector<double>{0.5, -1e-7}, "0.5 -1e-07", ParamKind::DoubleList);
    // With no elements to inspect, the kind has to come from the element type.
    expectRoundTrip(std::vector<unsigned>{}, "", ParamKind::UIntList);
    expectRoundTrip(std::vector<bool>{true, false}, "true false", ParamKind::BoolList);
    // Joined by spaces like the number lists, "a b" and "c" would read back as three items, hence
    // the quoted array form.
    expectRoundTrip(std::vector<std::string>{"a b", "c"}, R"(["a b","c"])", ParamKind::StringList);
    expectRoundTrip(std::vector<std::string>{}, "", ParamKind::StringList);

    Properties p;
    // A literal decays to a pointer, which converts to bool more readily than to std::string, so
    // the kind check catches a literal stored as Bool.
    p.setParam("literal", "text");
    EXPECT_EQ(p.findParam("literal")->kind, ParamKind::String);
}

TEST(Properties, FailedReadLeavesTheTargetUntouched)
{
    Properties p("group");
    p.setParam("word", std::string("abc"));
    // Readable as an integer, but above the int8_t maximum of 127, so the read must fail instead
    // of wrapping to 44.
    p.setParam("big", std::string("300"));
    p.setParam("negative", -1);
    p.setParam("fraction", 2.5);
    // Two good numbers come before the bad one, so a reader that filled the target while parsing
    // would leave 1 and 2 behind.
    p.setParam("numbers", std::string("1 2 x"));
    // A fixed-size vector of four needs exactly four numbers; three are not padded.
    p.setParam("three", std::vector<double>{1, 2, 3});
    // Leading whitespace makes a number unreadable; it is not skipped.
    p.setParam("padded", std::string(" 5"));

    int i = 7;
    EXPECT_FALSE(p.param("absent", i));
    EXPECT_FALSE(p.param("word", i));
    EXPECT_FALSE(p.param("fraction", i));
    EXPECT_FALSE(p.param("padded", i));
    EXPECT_EQ(i, 7);
    std::int8_t small = 1;
    EXPECT_FALSE(p.param("big", small));
    EXPECT_EQ(small, 1);
    unsigned u = 9;
    EXPECT_FALSE(p.param("negative", u));
    EXPECT_EQ(u, 9u);
    bool b = true;
    EXPECT_FALSE(p.param("word", b));
    EXPECT_TRUE(b);
    std::vector<int> list{4};
    EXPECT_FALSE(p.param("numbers", list));
    EXPECT_EQ(list, std::vector<int>{4});
    Eigen::Vector4d colour(1, 1, 1, 1);
    EXPECT_FALSE(p.param("three", colour));
    EXPECT_EQ(colour, Eigen::Vector4d(1, 1, 1, 1));
    std::vector<std::string> strings{"kept"};
    EXPECT_FALSE(p.param("word", strings));
    EXPECT_EQ(strings, std::vector<std::string>{"kept"});

    // Reads that convert between kinds through the text.
    double d = 0;
    EXPECT_TRUE(p.param("negative", d));
    EXPECT_EQ(d, -1.0);
    std::string text;
    EXPECT_TRUE(p.param("three", text));
    EXPECT_EQ(text, "1 2 3");
}

TEST(Properties, RequireNamesTheKeyAndTheProblem)
{
    Properties p("settings");
    p.setParam("count", std::string("abc"));
    p.setParam("ok", 5);
    EXPECT_EQ(*p.require<int>("ok"), 5);
    auto missing = p.require<int>("x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Missing parameter 'x' in group 'settings'");
    auto unreadable = p.require<int>("count");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "Parameter 'count': cannot read 'abc' as an integer");
    // A group without a name leaves the "in group" part out of the message.
    EXPECT_EQ(Properties().require<int>("x").error(), "Missing parameter 'x'");
}

TEST(Properties, StringListsConvertToOneTextAndBack)
{
    // The first two cases must stay distinct: no items gives an empty text, so a single empty
    // string needs some other text. The last case mixes separators, quotes, backslashes, control
    // characters, non-ASCII text and duplicates.
    std::vector<std::vector<std::string>> lists = {
        {},
        {""},
        {"/usr/bin/python3"},
        {"/opt/a b/lib.so", "C:\\Py\\python.exe", "quote\"d", "comma,semi;colon", "new\nline\ttab", "ünï 測試", "", "/dup", "/dup"},
    };
    for (auto const& list : lists)
    {
        Properties scratch;
        scratch.setParam("e", list);
        std::string text = "unset";
        ASSERT_TRUE(scratch.param("e", text));

        Properties other;
        // The text is stored here as a plain String, so reading the list back depends on the text
        // alone and not on a StringList kind.
        other.setParam("e", text);
        std::vector<std::string> back{"stale"};
        ASSERT_TRUE(other.param("e", back)) << text;
        EXPECT_EQ(back, list) << text;
    }
    Properties empty;
    empty.setParam("e", std::string());
    std::vector<std::string> none{"stale"};
    ASSERT_TRUE(empty.param("e", none));
    EXPECT_TRUE(none.empty());
}

TEST(Properties, ParametersKeepInsertionOrderAndTheirPlaceWhenReplaced)
{
    Properties p;
    p.setParam("b", 1);
    p.setParam("a", 2);
    p.setParam("c", 3, 0);
    ASSERT_TRUE(p.setParamType("c", PropertiesDetail::PathParamType));
    ASSERT_TRUE(p.setParamAttribute("c", "label", "Cee"));
    // Setting a value without a default keeps the earlier default "0", the type and the
    // attributes; only the value changes.
    p.setParam("c", 4);
    // Even a change of kind from Int to String leaves the parameter in first place.
    p.setParam("b", std::string("now text"));
    std::vector<std::string> names;
    for (auto const& param : p.params())
        names.push_back(param.name);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
    Properties::Param const* c = p.findParam("c");
    EXPECT_EQ(c->value, "4");
    EXPECT_EQ(c->defaultValue, "0");
    EXPECT_EQ(p.paramType("c"), 10);
    EXPECT_EQ(p.paramAttributes("c").at("label"), "Cee");
    EXPECT_EQ(p.findParam("b")->kind, ParamKind::String);

    // A default that the new kind cannot read is dropped with the kind change.
    p.setParam("d", std::string("x"), std::string("fallback"));
    p.setParam("d", 1);
    EXPECT_FALSE(p.findParam("d")->defaultValue);

    EXPECT_TRUE(p.removeParam("a"));
    EXPECT_FALSE(p.removeParam("a"));
    EXPECT_FALSE(p.hasParam("a"));
    // Setting a type on an absent parameter fails and does not create it; asking for its type
    // gives 0.
    EXPECT_FALSE(p.setParamType("a", 1));
    EXPECT_EQ(p.paramType("a"), 0);
}

TEST(Properties, SetParamEntryRefusesTextOfAnotherKind)
{
    Properties p;
    p.setParam("n", 1);
    // Snapshot to compare against after three refused entries, which must leave no trace.
    Properties before = p;
    auto bad = p.setParamEntry({"n", ParamKind::Int, "one"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Parameter 'n': cannot read 'one' as an integer");
    Properties::Param badDefault("m", ParamKind::DoubleList, "1 2");
    // The value "1 2" is fine and only the default is unreadable, yet the whole entry is refused.
    badDefault.defaultValue = "1 two";
    EXPECT_FALSE(p.setParamEntry(badDefault));
    // A well-formed array is not enough, since its items must be strings.
    EXPECT_FALSE(p.setParamEntry({"s", ParamKind::StringList, "[1]"}));
    EXPECT_EQ(p, before);
    EXPECT_TRUE(p.setParamEntry({"n", ParamKind::UInt, "18446744073709551615"}));
}

TEST(Properties, SubGroupsRepeatNamesAndKeepOrder)
{
    Properties root;
    EXPECT_EQ(root.subProperties("missing", false), nullptr);
    EXPECT_EQ(std::as_const(root).subProperties("missing"), nullptr);
    Properties* list = root.subProperties("list", true);
    ASSERT_NE(list, nullptr);
    // Asking again with creation allowed returns the existing group; addSubProperties below
    // appends a new one even when the name is taken.
    EXPECT_EQ(root.subProperties("list", true), list);
    for (int i = 0; i < 3; ++i)
        list->addSubProperties(std::to_string(i))->setParam("index", i);
    Properties* first = root.addSubProperties("preset");
    first->setParam("name", std::string("first"));
    root.addSubProperties("preset")->setParam("name", std::string("second"));

    std::vector<std::string> order;
    for (Properties const* group : std::as_const(root).subProperties())
        order.push_back(group->name());
    EXPECT_EQ(order, (std::vector<std::string>{"list", "preset", "preset"}));
    // A lookup by a repeated name gives the earliest group.
    EXPECT_EQ(root.subProperties("preset"), first);
    int index = -1;
    // This pointer was taken before more groups were added to root, so adding groups must not move
    // existing ones.
    ASSERT_TRUE(list->subProperties("2")->param("index", index));
    EXPECT_EQ(index, 2);
}

TEST(Properties, CopiesAreDeepAndCopyFromMerges)
{
    Properties source("source");
    source.setParam("a", 1);
    source.setAttribute("label", "Source");
    source.addSubProperties("child")->setParam("x", 1.5);

    Properties copy = source;
    copy.subProperties("child")->setParam("x", 2.5);
    double x = 0;
    source.subProperties("child")->param("x", x);
    EXPECT_EQ(x, 1.5);
    EXPECT_NE(copy, source);

    Properties target("target");
    target.setParam("a", 0);
    target.setParam("own", true);
    // Merging overwrites "a" and brings in attributes and groups, while the target keeps its own
    // name and the parameters the source lacks.
    target.copyFrom(source);
    EXPECT_EQ(target.name(), "target");
    EXPECT_EQ(*target.require<int>("a"), 1);
    EXPECT_TRUE(target.hasParam("own"));
    EXPECT_EQ(target.attributes().at("label"), "Source");
    ASSERT_NE(target.subProperties("child"), nullptr);
    EXPECT_EQ(*target.subProperties("child"), *source.subProperties("child"));

    // Groups are appended, not matched by name, so one child becomes two. Copying from itself must
    // also stop after the original child instead of chasing the list it is extending.
    target.copyFrom(target);
    EXPECT_EQ(target.subProperties().size(), 2u);
}
