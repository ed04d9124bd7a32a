/*
 * Checks the process-wide log: which levels pass, how messages are composed, and what reaches the
 * capture, console and file sinks. A message is first compared with the global level, then
 * formatted, then handed to the sinks in the list. Since level and sink list are shared by the
 * whole process, the fixture resets them before and after each test and adds a fresh capture sink,
 * whose records the tests read back. Before init the log already works at level Warning, and what
 * it accepts also goes to standard error.
 */
#include "sdk/core/Log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <regex>
#include <thread>

using namespace Ombrelix;

namespace {

/// A value that counts how often it is formatted, to see whether a message was composed.
struct CountedValue
{
    // Points to a counter in the test, so the count survives the copies made of the value on its
    // way to the formatter.
    int* formatted;
};

std::vector<std::string> readLines(std::string const& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// Gives each test a log without leftovers: SetUp drops the sinks and level that earlier code may
// have set, and TearDown does the same for the tests that follow. The log is not initialised here,
// because some tests look at its state before init.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Log::deinit();
        Log::addSink(m_capture);
    }
    void TearDown() override { Log::deinit(); }

    // Shared with the log, so the records can still be read after deinit has emptied the sink
    // list.
    std::shared_ptr<Log::CaptureSink> m_capture = std::make_shared<Log::CaptureSink>();
};

}    // namespace

// A specialisation of an fmt template cannot stand in the unnamed namespace above, and it has to
// come before the first log call that formats a CountedValue. Parsing of the placeholder is
// inherited from the formatter for int.
template <>
struct fmt::formatter<CountedValue> : fmt::formatter<int>
{
    auto format(CountedValue value, format_context& context) const
    {
        ++*value.formatted;
        return fmt::formatter<int>::format(42, context);
    }
};

TEST_F(LogTest, GlobalLevelFiltersEveryCategoryAlike)
{
    struct Case
    {
        int globalLevel;
        std::vector<Log::Level> kept;
    };
    // Each row holds a global level and the levels that pass it, in the order in which the loop
    // below logs them, since the two lists are compared element by element.
    std::vector<Case> const cases = {
        {Log::Trace, {Log::Trace, Log::Debug, Log::Info, Log::Warning, Log::Error, Log::Fatal}},
        {Log::Info, {Log::Info, Log::Warning, Log::Error, Log::Fatal}},
        {Log::Fatal, {Log::Fatal}},
        {Log::Quiet, {}},
        {99, {}},                                   // clamped to quiet
        {-4, {Log::Trace, Log::Debug, Log::Info, Log::Warning, Log::Error, Log::Fatal}},    // clamped to trace
    };
    Log::init(Log::Debug);
    for (Case const& c : cases)
    {
        Log::setGlobalLevel(c.globalLevel);
        for (char const* category : {"Dadoru.DataSet", "Python", ""})
        {
            // Without this the records of the previous category would be counted again.
            m_capture->clear();
            Log::trace(category, "t");
            Log::debug(category, "d");
            Log::info(category, "i");
            Log::warn(category, "w");
            Log::error(category, "e");
            Log::fatal(category, "f");
            // Quiet serves as a threshold only; a message sent with it is dropped even when the
            // global level is Trace.
            Log::log(Log::Quiet, category, "never");
            std::vector<Log::Level> levels;
            for (Log::Record const& record : m_capture->records())
            {
                levels.push_back(record.level);
                EXPECT_EQ(record.category, category);
            }
            EXPECT_EQ(levels, c.kept) << "global level " << c.globalLevel << ", category '" << category << "'";
        }
    }
    // The last row asked for -4, so the level read back shows the clamped value. Even at this most
    // open setting, Quiet and numbers below Trace are refused as message levels.
    EXPECT_EQ(Log::globalLevel(), Log::Trace);
    EXPECT_FALSE(Log::isAccepted(Log::Quiet, ""));
    EXPECT_FALSE(Log::isAccepted(-1, ""));
}

TEST_F(LogTest, PlaceholdersAreFormattedAndMessagesComposedOnlyWhenAccepted)
{
    Log::init(Log::Warning);
    int formatted = 0;
    // Debug is below Warning, so the arguments must not be formatted at all; the counter would
    // show it if they were.
    Log::debug("Python", "value {}", CountedValue{&formatted});
    EXPECT_EQ(formatted, 0);
    Log::error("Python", "value {}", CountedValue{&formatted});
    EXPECT_EQ(formatted, 1);

    Log::warn("Dadoru.RezudediDeruvu", "Upgrading from V{} to V{}", 3, 4);
    std::string const name = "ombrelix";
    Log::log(Log::Error, "", "{} {:.2f} {}", name, 2.5, std::string_view("end"));
    // Log::write takes finished text, so braces are kept and not read as placeholders.
    Log::write(Log::Warning, "Python", "{kept as is}");
    Log::write(Log::Info, "Python", "not accepted");

    std::vector<Log::Record> const records = m_capture->records();
    // Six messages were sent; the debug one and the last info one fall below Warning, which leaves
    // four.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].message, "value 42");
    EXPECT_EQ(records[1].message, "Upgrading from V3 to V4");
    EXPECT_EQ(records[1].category, "Dadoru.RezudediDeruvu");
    EXPECT_EQ(records[2].message, "ombrelix 2.50 end");
    EXPECT_EQ(records[2].level, Log::Error);
    EXPECT_EQ(records[3].message, "{kept as is}");
}

TEST_F(LogTest, InitDeinitAndTheSinkList)
{
    EXPECT_FALSE(Log::isInitialized());
    EXPECT_EQ(Log::globalLevel(), Log::Warning);
    Log::init(Log::Debug, 0);
    EXPECT_TRUE(Log::isInitialized());
    EXPECT_EQ(Log::globalLevel(), Log::Debug);

    auto console = std::make_shared<Log::ConsoleSink>(Log::ColoredOutput);
    auto second = std::make_shared<Log::CaptureSink>();
    Log::addSink(console);
    Log::addSink(second);
    // Adding a sink twice neither duplicates nor moves it, and a null pointer is ignored, so the
    // list keeps the order of first addition.
    Log::addSink(console);    // already there
    Log::addSink(nullptr);
    std::vector<std::shared_ptr<Log::Sink>> const expected = {m_capture, console, second};
    EXPECT_EQ(Log::getSinks(), expected);

    EXPECT_TRUE(Log::removeSink(console));
    EXPECT_FALSE(Log::removeSink(console));
    EXPECT_EQ(Log::getSinks(), (std::vector<std::shared_ptr<Log::Sink>>{m_capture, second}));

    // Deinit also drops the sinks and puts the level back to Warning, so a second init starts from
    // the same state as the first.
    Log::deinit();
    EXPECT_FALSE(Log::isInitialized());
    EXPECT_TRUE(Log::getSinks().empty());
    EXPECT_EQ(Log::globalLevel(), Log::Warning);
}

TEST_F(LogTest, BeforeInitWarningsAlsoGoToStandardError)
{
    ::testing::internal::CaptureStderr();
    Log::info("Early", "not accepted before init");
    Log::warn("Early", "Could not open style sheet: {}", ":/as/style/missing.qss");
    std::string const beforeInit = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(beforeInit.find("[WARNING] Early: Could not open style sheet: :/as/style/missing.qss\n"), std::string::npos)
        << beforeInit;
    EXPECT_EQ(beforeInit.find("not accepted"), std::string::npos);
    // The sink added in SetUp receives messages before init too: the warning is recorded, the info
    // is below the level.
    EXPECT_EQ(m_capture->records().size(), 1u);

    Log::init(Log::Debug);
    ::testing::internal::CaptureStderr();
    // After init the direct copy to standard error ends. The one sink in the list is the capture
    // sink, so nothing may be printed.
    Log::error("Late", "only in the sinks");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m_capture->records().size(), 2u);
}

TEST_F(LogTest, ConsoleSinkWritesPlainLinesWhenStandardErrorIsNoTerminal)
{
    Log::ConsoleSink sink(Log::ColoredOutput);
    ::testing::internal::CaptureStderr();
    // Captured standard error is a file and no terminal, so the sink must leave out colours
    // although they were asked for. With an empty category the "category: " part is left out as
    // well.
    sink.write({Log::Error, "", "no category", std::chrono::system_clock::now()});
    std::string const text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("[ERROR] no category\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\033'), std::string::npos);
}

TEST_F(LogTest, FileSinkCreatesItsFolderAndAppendsLines)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Neither of the two folders exists yet in the temporary directory; the sink has to create
    // both.
    std::string const path = folder.path().toStdString() + "/.Ombrelix/logs/RezudediDeruvu.log";

    Log::init(Log::Debug);
    {
        auto sink = std::make_shared<Log::FileSink>(path);
        EXPECT_EQ(sink->path(), path);
        Log::addSink(sink);
        Log::info("Dadoru.DataSet", "first {}", 1);
        Log::debug("", "second");
        // Deinit releases the log's share of the sink and the end of the block releases the local
        // one, so the file is closed before it is opened a second time.
        Log::deinit();
    }
    Log::init(Log::Debug);
    Log::addSink(std::make_shared<Log::FileSink>(path));
    Log::error("Export", "third\nwith a second line");

    // The second sink is still open here, so its lines must have reached the file without waiting
    // for it to be destroyed.
    std::vector<std::string> const lines = readLines(path);
    // Two lines come from the first sink and two from the message with a line break. A sink that
    // truncated the file on opening would leave only the last two.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[INFO\] Dadoru\.DataSet: first 1)")))
        << lines[0];
    EXPECT_NE(lines[1].find("[DEBUG] second"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("[ERROR] Export: third"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "with a second line");
}

TEST_F(LogTest, FileSinkThatCannotOpenItsFileThrows)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string const blocker = folder.path().toStdString() + "/plain-file";
    std::ofstream(blocker) << "x";
    // The path needs a folder where a plain file stands, so neither the folder nor the log file
    // can be created.
    EXPECT_THROW(Log::FileSink(blocker + "/log.txt"), std::runtime_error);
    EXPECT_THROW(Log::FileSink(folder.path().toStdString()), std::runtime_error);    // a folder, not a file
}

TEST_F(LogTest, ConcurrentLoggingLosesNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string const path = folder.path().toStdString() + "/threads.log";
    Log::init(Log::Trace);
    Log::addSink(std::make_shared<Log::FileSink>(path));

    constexpr int threadCount = 8;
    constexpr int perThread = 500;
    std::atomic<bool> writersDone{false};
    // Changing the sink list while others log must be safe too.
    std::thread churn([&writersDone] {
        auto extra = std::make_shared<Log::CaptureSink>();
        while (!writersDone)
        {
            Log::addSink(extra);
            Log::removeSink(extra);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < threadCount; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                Log::info("Thread" + std::to_string(t), "{}", i);
        });
    for (std::thread& writer : writers)
        writer.join();
    // The flag may be set only after all writers have joined, or the list would stop changing too
    // early; without it the join of churn would never return.
    writersDone = true;
    churn.join();

    std::map<std::string, int> nextPerCategory;
    std::vector<Log::Record> const records = m_capture->records();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(threadCount * perThread));
    // Threads may interleave freely, but each has its own category and logs 0 to 499 in order. The
    // map starts every category at 0, so a lost, repeated or swapped message shows as a wrong
    // number.
    for (Log::Record const& record : records)
        EXPECT_EQ(record.message, std::to_string(nextPerCategory[record.category]++)) << "order within " << record.category;

    std::vector<std::string> const lines = readLines(path);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threadCount * perThread));
    // Together with the count of 8 * 500 = 4000 this shows that no two messages were mixed into
    // one line.
    for (std::string const& line : lines)
        ASSERT_NE(line.find("[INFO] Thread"), std::string::npos) << line;
}
