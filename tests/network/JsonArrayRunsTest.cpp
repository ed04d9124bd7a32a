#include "network/JsonArrayRuns.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

/// The array that parsing the runs apart gives, or nothing when a run does not parse; without runs the whole text is
/// parsed, as the callers do.
std::optional<QJsonArray> parsedByRuns(std::string const& text, std::size_t elementsPerRun)
{
    std::optional<std::vector<std::string_view>> const runs = Network::jsonArrayRuns(text, elementsPerRun);
    if (!runs)
    {
        QJsonDocument const whole = QJsonDocument::fromJson(QByteArray::fromStdString(text));
        return whole.isArray() ? std::optional<QJsonArray>(whole.array()) : std::nullopt;
    }
    QJsonArray joined;
    for (std::string_view run : *runs)
    {
        QJsonDocument const part = QJsonDocument::fromJson(QByteArray::fromStdString("[" + std::string(run) + "]"));
        if (!part.isArray())
            return std::nullopt;
        for (QJsonValue const value : part.array())
            joined.append(value);
    }
    return joined;
}

}    // namespace

TEST(JsonArrayRuns, RunsHoldWholeElementsInOrder)
{
    auto const runs = Network::jsonArrayRuns(R"( [1, "a,]\"", {"k": [2, "}"]} ,[3],"\\"] )", 2);
    ASSERT_TRUE(runs);
    EXPECT_EQ(*runs, (std::vector<std::string_view>{R"(1, "a,]\"")", R"( {"k": [2, "}"]} ,[3])", R"("\\")"}));
    EXPECT_EQ(Network::jsonArrayRuns("[]", 2), std::vector<std::string_view>{});
    EXPECT_EQ(Network::jsonArrayRuns("[ 1 ]", 2), std::vector<std::string_view>{" 1 "});
}

TEST(JsonArrayRuns, ParsingTheRunsGivesWhatParsingTheWholeGives)
{
    // Valid and broken texts alike: the runs never turn a fault into an array, nor an array into another.
    for (std::string const text :
         {"[]", "[1,2,3,4,5]", R"([{"a": "b\\"}, "\u00e9", [[[]]], null, true, -1.5e3])", "[1,,2]", "[,]", "[1,]", "[,1]", "[1 2]",
          "[1] x", R"({"a": 1})", "[1", R"(["open])", "[1}]", "[{]}", "[{}}", "", "   ", "[\"a\x01\"]", "[1]]"})
    {
        for (std::size_t perRun : {1u, 2u, 3u})
        {
            SCOPED_TRACE(text + " in runs of " + std::to_string(perRun));
            QJsonDocument const whole = QJsonDocument::fromJson(QByteArray::fromStdString(text));
            std::optional<QJsonArray> const byRuns = parsedByRuns(text, perRun);
            EXPECT_EQ(byRuns.has_value(), whole.isArray());
            if (byRuns && whole.isArray())
            {
                EXPECT_EQ(*byRuns, whole.array());
            }
        }
    }
}
