/*
 * Checks the measurement format in both directions: lines written to disk are read back by Python
 * and by MeasurementFile itself, and JSON documents go straight into the import function. Files
 * live in a temporary folder of each test, while the import cases need no file at all. Two kinds
 * of bad input are kept apart: valid JSON without usable measurements gives an empty list, while a
 * file that cannot be read or parsed gives a result without a value.
 */
#include "tests/model/CapturedLog.h"
#include "tests/support/TestSupport.h"
#include "tools/MeasurementFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace Ombrelix;
using MeasurementFile::Lines;

namespace {

// Returns the full path so that a call can be nested directly in MeasurementFile::read. The stream
// is a temporary, so the text is flushed and the file closed before the path is returned.
std::string writeText(QTemporaryDir const& folder, char const* name, std::string const& text)
{
    std::string const path = folder.filePath(name).toStdString();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string readText(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}    // namespace

TEST(MeasurementFile, AWrittenFileIsReadByPythonAndBackAsTheSameLines)
{
    QTemporaryDir folder;
    std::string const path = folder.filePath("lines.json").toStdString();
    // One line for each length the format treats differently: two points, more than two, and a
    // single one. Of the three-point line the middle point (7, 7, 7) is lost, so the list read
    // back is shorter than the one written.
    Lines const lines = {{{1.5, -2.0, 3.25}, {4.0, 5.0, 6.0}}, {{0, 0, 0}, {7, 7, 7}, {10.5, 0, -1}}, {{9, 9, 9}}};
    ASSERT_TRUE(MeasurementFile::write(path, lines));

    // The second line keeps its ends only; the one-point line is left out.
    TestSupport::ProcessResult const python = TestSupport::runPython(R"(
import json, sys
document = json.load(open(sys.argv[1]))
assert list(document) == ["measurements"], document
assert document["measurements"] == [{"p0": [1.5, -2.0, 3.25], "p1": [4.0, 5.0, 6.0]},
                                    {"p0": [0.0, 0.0, 0.0], "p1": [10.5, 0.0, -1.0]}], document
)",
                                                                     {QString::fromStdString(path)});
    EXPECT_EQ(python.exitCode, 0) << python.output;
    EXPECT_NE(readText(path).find("\n    \"measurements\""), std::string::npos);    // indented by 4

    auto const back = MeasurementFile::read(path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, (Lines{{{1.5, -2.0, 3.25}, {4.0, 5.0, 6.0}}, {{0, 0, 0}, {10.5, 0, -1}}}));

    // An empty list is stored as a null section, not as an empty array. Reading it back is no
    // error and must log nothing, unlike a document in which the section is missing.
    ASSERT_TRUE(MeasurementFile::write(path, {}));
    EXPECT_EQ(nlohmann::json::parse(readText(path)), nlohmann::json::parse(R"({"measurements": null})"));
    TestSupport::CapturedLog log;
    EXPECT_TRUE(MeasurementFile::read(path)->empty());
    EXPECT_TRUE(log.empty());
}

// An element is taken whole or not at all, and a dropped one does not stop those after it. Several
// cases therefore end with a good element that must survive.
TEST(MeasurementFile, ElementsAreReadOrDroppedOneByOne)
{
    struct Case
    {
        char const* name;
        char const* measurements;
        Lines expected;
    };
    Eigen::Vector3d const a(1, 2, 3);
    // Points follow the number in their name: a JSON object sorts its keys as text, which would
    // put p10 between p1 and p2, yet (10, 0, 0) is expected last. The foreign member q makes its
    // whole element disappear. Empty elements stay as lines without points, so three of them give
    // three empty lines.
    Case const cases[] = {
        {"integers and floats", R"([{"p0": [1, 2, 3], "p1": [1.0, 2.0, 3.0]}])", {{a, a}}},
        {"an extra member of another name", R"([{"p0": [1, 2, 3], "p1": [1, 2, 3], "q": 0}, {"p0": [1, 2, 3]}])", {{a}}},
        {"two or four coordinates", R"([{"p0": [1, 2]}, {"p0": [1, 2, 3, 4]}, {"p0": [1, 2, 3]}])", {{a}}},
        {"strings and booleans", R"([{"p0": ["1", 2, 3]}, {"p0": [true, 2, 3]}, {"p0": [1, 2, 3]}])", {{a}}},
        {"members found by name", R"([{"p10": [10,0,0], "p9": [9,0,0], "p8": [8,0,0], "p7": [7,0,0], "p6": [6,0,0], "p5": [5,0,0],
                                      "p4": [4,0,0], "p3": [3,0,0], "p2": [2,0,0], "p1": [1,0,0], "p0": [0,0,0]}])",
         {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0}, {9, 0, 0}, {10, 0, 0}}}},
        {"an object, by member name", R"({"b": {"p0": [2, 0, 0]}, "a": {"p0": [1, 0, 0]}})", {{{1, 0, 0}}, {{2, 0, 0}}}},
        {"empty elements", R"([{}, [], null])", {{}, {}, {}}},
        {"arrays and scalars of the wrong shape", R"([[1, 2, 3], 5, "p0", {"p0": {"x": 1}}])", {}},
        {"a single number", "7", {}},
        {"null", "null", {}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Parsed here and not through a file, so a failure points at the import and not at
        // reading.
        nlohmann::json const document = nlohmann::json::parse(std::string(R"({"measurements": )") + c.measurements + "}");
        EXPECT_EQ(MeasurementFile::importMeasurementsFromJson(document), c.expected);
    }
}

TEST(MeasurementFile, BadFilesAreReportedAndNeverThrow)
{
    QTemporaryDir folder;
    {
        // The inner block ends the log capture before the files that cannot be read are tried.
        TestSupport::CapturedLog log;
        EXPECT_TRUE(MeasurementFile::read(writeText(folder, "other.json", R"({"lines": []})"))->empty());
        EXPECT_TRUE(log.contains(Log::Level::Error, "", "No \"measurements\" section in Json input."));
        EXPECT_TRUE(MeasurementFile::read(writeText(folder, "list.json", "[1, 2]"))->empty());
    }
    EXPECT_FALSE(MeasurementFile::read(writeText(folder, "broken.json", R"({"measurements": [)")));
    EXPECT_FALSE(MeasurementFile::read(writeText(folder, "comment.json", "// lines\n{\"measurements\": []}")));
    EXPECT_FALSE(MeasurementFile::read(folder.filePath("missing.json").toStdString()));
    // A FIFO is refused at once instead of waiting for a writer.
    std::string const pipe = folder.filePath("pipe.json").toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(MeasurementFile::read(pipe));
    // Brackets nested 100000 deep are balanced and thus valid JSON, but code that recurses once
    // per level could exhaust the stack. The file has to fail like any other bad one.
    std::string const deep = std::string(R"({"measurements": )") + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(MeasurementFile::read(writeText(folder, "deep.json", deep)));

    // A failed write says so and leaves what was there.
    std::string const kept = writeText(folder, "kept.json", "old");
    EXPECT_FALSE(MeasurementFile::write(folder.filePath("no/such/folder/lines.json").toStdString(), {{{0, 0, 0}, {1, 1, 1}}}));
    // Only the folder loses its write permission; kept.json itself stays writable. The refusal
    // expected below thus comes from the folder's rights.
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    auto const refused = MeasurementFile::write(kept, {{{0, 0, 0}, {1, 1, 1}}});
    // Restored before anything is checked, because the temporary folder can only be emptied while
    // it is writable.
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Root is not bound by permission bits, so for root the write may succeed and a refusal cannot
    // be demanded.
    if (geteuid() != 0)
    {
        EXPECT_FALSE(refused);
    }
    // The old content is only promised when the write was refused; after a success the file holds
    // the new line.
    if (!refused)
    {
        EXPECT_EQ(readText(kept), "old");
    }
}
