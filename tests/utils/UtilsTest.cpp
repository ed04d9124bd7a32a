/*
 * Covers the free helpers of Utils: range text, download file names, shortened names, random
 * identifiers, label error messages, the log location, folders, parameters, the palette and signal
 * connections. Most tests run a table of inputs with exact expected outputs, and SCOPED_TRACE
 * names the failing row. Some touch state shared by the whole process, namely the log's sinks, the
 * colour table and the environment, so the log test removes what it adds.
 */
#include "utils/Utils.h"

#include "sdk/core/Colors.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/Signal.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

using namespace Ombrelix;

namespace {

// Builds a bit vector from the positions that are set. Positions must be below count, since the
// write is not range-checked.
std::vector<bool> bitsOf(std::size_t count, std::vector<std::size_t> const& set)
{
    std::vector<bool> bits(count, false);
    for (std::size_t index : set)
        bits[index] = true;
    return bits;
}

TEST(UtilsRangeText, WritesRunsAndReadsThemBack)
{
    struct Case
    {
        std::vector<bool> bits;
        std::string text;
    };
    // Each row is checked in both directions. The text does not carry the length: no bits and
    // eight cleared bits both give an empty text, which is why reading back also needs the size.
    std::vector<Case> const cases = {
        {{}, ""},
        {bitsOf(8, {}), ""},
        {bitsOf(8, {0, 1, 2, 5}), "0-2|5"},
        {bitsOf(8, {7}), "7"},
        {bitsOf(8, {3, 4}), "3-4"},
        {bitsOf(8, {0, 1, 2, 3, 4, 5, 6, 7}), "0-7"},
        {bitsOf(8, {0, 2, 6, 7}), "0|2|6-7"},
        {bitsOf(12, {9, 10, 11}), "9-11"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utils::vecBoolToString(c.bits), c.text);
        EXPECT_EQ(Utils::stringToVecBool(c.text, c.bits.size()), c.bits);
    }
}

TEST(UtilsRangeText, ReadingAcceptsOrRejectsWithExactMessages)
{
    struct Case
    {
        std::string text;
        std::size_t count;
        std::vector<bool> bits;    // expected when no error
        std::string error;         // expected std::runtime_error text
    };
    std::string const unexpected = "Unexpected character";
    std::string const noNumber = "Expected number";
    std::string const tooHigh = "Range number higher than expected";
    // One trailing bar is accepted, while a leading or doubled bar lacks a number. The count is an
    // exclusive limit, so 8 is too high for 8 bits. The number is read before its range is judged:
    // with a count of 0, "a" reports a missing number but "0" a too high one. A reversed range
    // such as "5-2" gets the too-high message as well.
    std::vector<Case> const cases = {
        {"", 0, {}, ""},
        {"", 5, bitsOf(5, {}), ""},
        {"0-2|5|", 8, bitsOf(8, {0, 1, 2, 5}), ""},
        {"00005", 8, bitsOf(8, {5}), ""},
        {"2-2", 4, bitsOf(4, {2}), ""},
        {"1,2", 8, {}, unexpected},
        {"1 |2", 8, {}, unexpected},
        {"1-2-3", 8, {}, unexpected},
        {"|1", 8, {}, noNumber},
        {"1-", 8, {}, noNumber},
        {"1||2", 8, {}, noNumber},
        {"-1", 8, {}, noNumber},
        {"a", 0, {}, noNumber},
        {"8", 8, {}, tooHigh},
        {"5-2", 8, {}, tooHigh},
        {"2-8", 8, {}, tooHigh},
        {"0", 0, {}, tooHigh},
        // Beyond what an int holds: still the same error type and message, never std::out_of_range.
        {"2147483648", 8, {}, tooHigh},
        {"99999999999999999999999", 8, {}, tooHigh},
        {"1-99999999999999999999999", 8, {}, tooHigh},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.count));
        // Stays empty when nothing is thrown, so the checks below can tell a missing exception
        // from one with the wrong text. Another exception type is not caught here and fails the
        // test.
        std::optional<std::string> thrown;
        std::vector<bool> bits;
        try
        {
            bits = Utils::stringToVecBool(c.text, c.count);
        }
        catch (std::runtime_error const& error)
        {
            thrown = error.what();
        }
        if (c.error.empty())
        {
            EXPECT_FALSE(thrown) << *thrown;
            EXPECT_EQ(bits, c.bits);
        }
        else
            EXPECT_EQ(thrown.value_or("no error"), c.error);
    }
}

TEST(UtilsFilename, TakesOnlyTheFileNameOfTheFirstFilenameParameter)
{
    struct Case
    {
        std::string header;
        std::string name;
    };
    // The name is matched without regard to case, surrounding quotes and blanks are dropped, and
    // what remains is cut to its last path component. The names "." and ".." give an empty result.
    // The first filename parameter decides even if its value is refused, so "filename=..;
    // filename=b.txt" does not fall back to b.txt. The "filename*" form is not read, and a single
    // quote without a partner is kept as a character.
    std::vector<Case> const cases = {
        {"attachment; filename=\"scan one.nii.gz\"", "scan one.nii.gz"},
        {"attachment; FileName=a/b/c.txt", "c.txt"},
        {"  attachment ;\tfilename=report.pdf \r\n", "report.pdf"},
        {"attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"attachment; filename=..", ""},
        {"attachment; filename=\".\"", ""},
        {"attachment; filename=\"\"", ""},
        {"attachment; filename=\"/\"", ""},
        {"attachment", ""},
        {"", ""},
        {"inline; name=x.txt", ""},
        {"attachment; filename*=UTF-8''x.txt", ""},
        {"attachment; filename=..; filename=b.txt", ""},
        {"attachment; filename=a.txt; filename=b.txt", "a.txt"},
        {"attachment; filename=\"", "\""},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(Utils::filenameFromContentDisposition(c.header).string(), c.name);
    }
}

TEST(UtilsElideName, KeepsBothEndsAroundTheSeparator)
{
    struct Case
    {
        QString name;
        int maxLength;
        std::string separator;
        QString elided;
    };
    // Each side keeps (maxLength - separator bytes) / 2 characters, rounded down. With 8 and "..."
    // that is 2 per side, so the result has 7 characters, one below the limit. A name exactly as
    // long as the limit stays whole. If the limit is shorter than the separator, the separator
    // alone is returned and exceeds it.
    std::vector<Case> const cases = {
        {"abcdefghij", 8, "...", "ab...ij"},
        {"abcdefgh", 8, "...", "abcdefgh"},
        {"abc", 8, "...", "abc"},
        {"abcdefghijk", 10, "...", "abc...ijk"},
        // The separator counts by its bytes: the three-byte ellipsis leaves (8 - 3) / 2 characters on each side.
        {"abcdefghij", 8, "\xE2\x80\xA6", QString("ab") + QChar(0x2026) + "ij"},
        {"abcdefghij", 2, "...", "..."},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(Utils::elideName(c.name, c.maxLength, c.separator), c.elided);
    }
}

QString const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// True for an empty text too, so callers check the length separately.
bool onlyAlphabet(QString const& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return alphabet.contains(c); });
}

TEST(UtilsIdentifiers, HaveTheAskedLengthAndOnlyAlphabetCharacters)
{
    EXPECT_EQ(Utils::randomString(0), QString());
    EXPECT_EQ(Utils::randomString(-3), QString());
    for (int length : {1, 8, 14, 16, 1000})
    {
        QString const text = Utils::randomString(length);
        EXPECT_EQ(text.size(), length);
        EXPECT_TRUE(onlyAlphabet(text)) << text.toStdString();
    }
    QString const id = Utils::generateUniqueID();
    EXPECT_EQ(id.size(), 12);
    EXPECT_TRUE(onlyAlphabet(id)) << id.toStdString();
    // Two equal identifiers in a row would be a chance of about one in 62 to the power of 12 for
    // evenly drawn characters.
    EXPECT_NE(id, Utils::generateUniqueID());
}

TEST(UtilsIdentifiers, EveryCharacterIsRoughlyEquallyLikely)
{
    // 2000 expected per character, standard deviation about 45: a band of 15 % is over six deviations wide, yet
    // narrower than the 21 % excess that taking bytes modulo 62 without rejection gives the first eight characters.
    int const perCharacter = 2000;
    // The 21 % comes from 256 = 4 * 62 + 8: the first eight characters would be hit by 5 byte
    // values out of 256 instead of an even 1 in 62, a factor of 1.21. Their expected count would
    // then be about 2422, above the upper limit of 2300.
    QString const text = Utils::randomString(perCharacter * alphabet.size());
    std::map<QChar, int> counts;
    for (QChar c : text)
        ++counts[c];
    // The loop below sees only characters that occurred, so one that never appears has to be
    // caught here.
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(alphabet.size()));
    for (auto const& [character, count] : counts)
    {
        EXPECT_GT(count, perCharacter * 85 / 100) << QString(character).toStdString();
        EXPECT_LT(count, perCharacter * 115 / 100) << QString(character).toStdString();
    }
}

TEST(UtilsIdentifiers, ConcurrentGenerationGivesValidDistinctIdentifiers)
{
    constexpr int threadCount = 8;
    constexpr int perThread = 2000;
    std::vector<std::vector<QString>> produced(threadCount);
    std::vector<std::thread> threads;
    // Each thread appends to its own inner vector, and the outer one already has its final size,
    // so the captured references stay valid and no lock is needed. The checks wait until all
    // threads are joined.
    for (auto& ids : produced)
        threads.emplace_back([&ids] {
            for (int i = 0; i < perThread; ++i)
                ids.push_back(i % 2 ? Utils::generateUniqueID() : Utils::randomString(14));
        });
    for (auto& thread : threads)
        thread.join();

    std::set<QString> distinct;
    for (auto const& ids : produced)
        for (QString const& id : ids)
        {
            EXPECT_TRUE(id.size() == 12 || id.size() == 14);
            EXPECT_TRUE(onlyAlphabet(id));
            distinct.insert(id);
        }
    // 8 * 2000 = 16000 identifiers must all differ. Those of 12 and of 14 characters cannot equal
    // each other, so a repeat would lie within one kind.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(threadCount * perThread));
}

TEST(UtilsValidity, EveryCodeHasItsMessage)
{
    // Codes outside the known range, here 7 and -1, give the same empty text as 0. An empty
    // message therefore does not prove that the code was 0.
    std::vector<std::pair<int, QString>> const cases = {
        {0, ""},
        {1, "invalid modality"},
        {2, "labels must be of type unsigned char"},
        {3, "labels must be single channel"},
        {4, "mismatch between image size of data and labels"},
        {5, "mismatch between data and labels frame number"},
        {6, "wrong spacing in labels"},
        {7, ""},
        {-1, ""},
    };
    for (auto const& [code, message] : cases)
        EXPECT_EQ(Utils::validityToError(static_cast<Seg::LabelValidity>(code)), message) << code;
}

TEST(UtilsLog, LogFileLocationIsTheFirstFileSink)
{
    // Takes the test's sinks out of the process-wide log again. Being a destructor, it also runs
    // when ASSERT_TRUE leaves the test early.
    struct SinkCleanup
    {
        std::vector<std::shared_ptr<Log::Sink>> sinks;
        ~SinkCleanup()
        {
            for (auto const& sink : sinks)
                Log::removeSink(sink);
        }
    } added;
    auto add = [&](std::shared_ptr<Log::Sink> sink) {
        added.sinks.push_back(sink);
        Log::addSink(sink);
    };

    // Holds only if no file sink was registered before this test runs.
    EXPECT_EQ(Utils::logFileLocation(), "");
    add(std::make_shared<Log::CaptureSink>());
    EXPECT_EQ(Utils::logFileLocation(), "");

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string const first = folder.filePath("logs/first.log").toStdString();
    // The second file sink added below must not replace this one as the reported location. The
    // capture sink registered earlier is passed over, as it has no file.
    add(std::make_shared<Log::FileSink>(first));
    add(std::make_shared<Log::FileSink>(folder.filePath("second.log").toStdString()));
    EXPECT_EQ(Utils::logFileLocation(), first);
}

TEST(UtilsFolders, UserDataAndModelFoldersFollowTheDataLocation)
{
    std::string const dataHome = qEnvironmentVariable("XDG_DATA_HOME").toStdString();
    // The test needs XDG_DATA_HOME set in its environment. The user data path is that folder
    // unchanged, while the model folder adds the product and application names and ends in a
    // slash.
    ASSERT_FALSE(dataHome.empty());
    EXPECT_EQ(Utils::dadoruUserDataPath().string(), dataHome);
    EXPECT_EQ(Utils::modelsLocalDirDefault(), dataHome + "/Ombrelix/" + QCoreApplication::applicationName().toStdString() + "/mlmodels/");
}

TEST(UtilsParams, ParamToQStringDecodesUtf8AndLeavesTheTargetWhenAbsent)
{
    Properties properties;
    // The literal is split before the "e" because a hex escape takes in all hex digits that
    // follow, and "e" is one.
    properties.setParam("name", std::string("Gr\xC3\xBC\xC3\x9F" "e"));
    QString out = "untouched";
    EXPECT_FALSE(Utils::paramToQString(properties, "missing", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(Utils::paramToQString(properties, "name", out));
    EXPECT_EQ(out, QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e"));
}

TEST(UtilsPalette, BackgroundThenTheSdkUniqueColoursOpaque)
{
    auto const& palette = Utils::colors();
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[0], (std::array<double, 4>{0, 0, 0, 0}));
    auto const unique = Math::generateUniqueColors(255, true);
    ASSERT_EQ(unique.size(), 255u);
    // Palette entry i holds unique colour i - 1 with full opacity, since entry 0 is the
    // transparent background.
    for (std::size_t i = 1; i < palette.size(); ++i)
    {
        EXPECT_EQ(palette[i], (std::array<double, 4>{unique[i - 1][0], unique[i - 1][1], unique[i - 1][2], 1.0})) << i;
    }
    // Repeated calls return the same table, so comparing addresses of entries, as the next test
    // does, is meaningful.
    EXPECT_EQ(&Utils::colors(), &palette);
}

TEST(UtilsPalette, NewElementsTakeEntriesOneTo255InTurn)
{
    auto const& palette = Utils::colors();
    // The entry is count % 255 + 1, which never reaches the background entry. For example 254
    // gives 255, 255 wraps to 1, and 511 leaves a remainder of 1 and gives 2.
    for (auto const& [count, entry] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {3, 4}, {254, 255}, {255, 1}, {511, 2}})
        EXPECT_EQ(&Utils::paletteColor(count), &palette[entry]) << count;
}

// The signal is declared outside the inner block, so it outlives the connections and can be
// emitted after they are gone. The call count shows at each step how many connections are still
// live.
TEST(UtilsSignals, AutoDisconnectSignalsEndsItsConnectionsOnClearAndDestruction)
{
    Signal<> signal;
    int calls = 0;
    auto bump = [&] { ++calls; };
    {
        Utils::AutoDisconnectSignals connections;
        connections.add(signal.connect(bump));
        connections.add(signal.connect(bump));
        // A null connection is accepted and adds no call: the next emission counts 2.
        connections.add(nullptr);
        signal.emitSignal();
        EXPECT_EQ(calls, 2);
        connections.clear();
        signal.emitSignal();
        EXPECT_EQ(calls, 2);

        // The object remains usable after clear. This connection is ended by the closing brace
        // instead, so the last emission leaves the count at 3.
        connections.add(signal.connect(bump));
        signal.emitSignal();
        EXPECT_EQ(calls, 3);
    }
    signal.emitSignal();
    EXPECT_EQ(calls, 3);
}

}    // namespace
