/*
 * Tests the DICOM helpers against small files, pipes and objects made on the spot, and the loader
 * against series written by the fixture script. The first group covers recognising a file and
 * reading dates, the next the byte-limited cache and the storing and restoring of components, the
 * last canceled scans and duplicate objects. Tests that could block run the call on a second
 * thread or time it, so that a hang shows up as a failure. Those that use the component factory or
 * the readers register the DICOM algorithms first.
 */
#include "sdk/core/Progress.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/DicomComponents.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/dicom/DicomParser.h"
#include "sdk/dicom/DicomReader.h"
#include "sdk/dicom/DicomSeries.h"
#include "sdk/dicom/DicomUtils.h"
#include "sdk/dicom/OverlapEncoder.h"
#include "sdk/image/DataComponent.h"
#include "sdk/io/ReaderProcess.h"

#include "tests/sdk/dicom/DicomTestSupport.h"
#include "tests/support/ReaderProcesses.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix {
namespace {

void writeFile(std::string const& path, std::string const& content)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so it can be read back at once. Binary mode and the string's own length keep null
    // bytes intact.
    std::ofstream(path, std::ios::binary) << content;
}

TEST(DicomUtilsTest, aDicomHeaderIsAPreambleFollowedByDicm)
{
    QTemporaryDir folder;
    std::string const preamble(128, '\0');
    struct Case
    {
        std::string name;
        std::string content;
        bool expected;
    };
    // The shortest accepted file has 128 + 4 = 132 bytes. "one byte short" has 131, "wrong magic"
    // has the right length but another last letter, and "magic too early" has the right letters at
    // offset 0 instead of 128.
    std::vector<Case> const cases{
        {"exact", preamble + "DICM", true},
        {"with data", preamble + "DICM" + std::string(1000, 'x'), true},
        {"one byte short", preamble + "DIC", false},
        {"wrong magic", preamble + "DICN", false},
        {"magic too early", "DICM" + preamble, false},
        {"empty", "", false},
    };
    for (Case const& entry : cases)
    {
        std::string const path = folder.filePath(QString::fromStdString(entry.name)).toStdString();
        writeFile(path, entry.content);
        EXPECT_EQ(Dicom::Utils::hasDicomHeader(path), entry.expected) << entry.name;
    }
    // A missing path and a folder are answered with false as well, not with an exception.
    EXPECT_FALSE(Dicom::Utils::hasDicomHeader(folder.filePath("missing").toStdString()));
    EXPECT_FALSE(Dicom::Utils::hasDicomHeader(folder.path().toStdString()));
}

TEST(DicomUtilsTest, theHeaderCheckReadsNoMoreThan132Bytes)
{
    // A FIFO holding 132 bytes whose writer stays open: a reader that wants more would block. The check must be
    // done long before the time-out.
    QTemporaryDir folder;
    std::string const path = folder.filePath("pipe").toStdString();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // An idle read end of our own lets the writer open and write before the check starts, whatever the order in
    // which the threads run; it never reads, so the bytes wait in the pipe for the check.
    int const idleReader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(idleReader, 0);
    // Opening a FIFO for writing blocks until someone has it open for reading, which the idle read
    // end already does.
    int const fifo = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    std::string const header = std::string(128, '\0') + "DICM";
    // The 132 bytes fit into the pipe's buffer, so the write returns although nobody reads yet.
    ASSERT_EQ(::write(fifo, header.data(), header.size()), ssize_t(header.size()));
    // The write end stays open during the check, so a read past the 132 bytes would block.
    auto check = std::async(std::launch::async, [&] { return Dicom::Utils::hasDicomHeader(path); });
    // The outcome is taken before the two ends are closed and asserted after. Closing the write
    // end gives a check that is still blocked its end of file; without that, the destructor of the
    // future would wait for the thread forever and the test would hang instead of failing.
    auto const status = check.wait_for(std::chrono::seconds(5));
    ::close(fifo);
    ::close(idleReader);
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_TRUE(check.get());
}

TEST(DicomUtilsTest, aFifoNamedLikeADicomFileIsRefusedWithoutWaitingForAWriter)
{
    QTemporaryDir folder;
    std::string const path = folder.filePath("slice.dcm").toStdString();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The parse
    // therefore runs on its own thread, with five seconds to finish.
    auto parse = std::async(std::launch::async, [&] { return Testing::readThroughReader(path, Dicom::ParseMode::Header); });
    ASSERT_EQ(parse.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto const parsed = parse.get();
    ASSERT_FALSE(parsed);
    // The text shows that the kind of file was the reason, not a time limit that ran out in the
    // reader.
    EXPECT_NE(parsed.error().find("not a regular file"), std::string::npos) << parsed.error();
}

TEST(DicomUtilsTest, datesAreReadOnlyWhenTheyExist)
{
    struct Case
    {
        std::string text;
        std::optional<std::array<int, 3>> expected;
    };
    // The year 2000 is a leap year, being divisible by 400, while 1900 is not, so only the first
    // has a 29 February. One trailing space or null byte is accepted as padding; the explicit
    // length 9 keeps that null byte in the string. A leading space, seven or nine digits, and
    // separators are refused.
    std::vector<Case> const cases{
        {"20240131", std::array<int, 3>{2024, 1, 31}},
        {"20240229", std::array<int, 3>{2024, 2, 29}},
        {"20000229", std::array<int, 3>{2000, 2, 29}},
        {"19700101 ", std::array<int, 3>{1970, 1, 1}},
        {std::string("19700101\0", 9), std::array<int, 3>{1970, 1, 1}},
        {"20230229", std::nullopt},
        {"19000229", std::nullopt},
        {"20241301", std::nullopt},
        {"20240100", std::nullopt},
        {"20240431", std::nullopt},
        {"2024013", std::nullopt},
        {"202401311", std::nullopt},
        {"2024.01.31", std::nullopt},
        {"2024-1-31", std::nullopt},
        {" 20240131", std::nullopt},
        {"", std::nullopt},
    };
    for (Case const& entry : cases)
    {
        auto const date = Dicom::Utils::parseDICOMDate(entry.text);
        // Asserted, not just expected, because the comparison below dereferences `expected`
        // whenever a date came back.
        ASSERT_EQ(date.has_value(), entry.expected.has_value()) << "'" << entry.text << "'";
        if (date)
        {
            EXPECT_EQ((std::array<int, 3>{date->year, date->month, date->day}), *entry.expected) << entry.text;
        }
    }
}

std::shared_ptr<Dicom::Instance const> instanceOf(std::size_t pixelBytes)
{
    auto instance = std::make_shared<Dicom::Instance>();
    // The size of the pixel buffer is what gives the object its weight in the cache; the content
    // does not matter.
    instance->pixels.resize(pixelBytes);
    return instance;
}

TEST(DatasetCacheTest, keepsTheMostRecentlyUsedObjectsWithinItsLimit)
{
    Dicom::DatasetCache cache(1);
    // The limit of 1 means 1 MiB, or 1048576 bytes. Three objects of 337920 bytes take 1013760 and
    // leave some room for anything else the cache may count; a fourth would bring 1351680, so one
    // has to go.
    std::size_t const third = 330 * 1024;
    cache.insert("a", instanceOf(third));
    cache.insert("b", instanceOf(third));
    cache.insert("c", instanceOf(third));
    EXPECT_EQ(cache.entryCount(), 3u);
    // Without this lookup "a" would be the oldest entry. With it the order from oldest to newest
    // is b, c, a, and inserting "d" drops "b".
    ASSERT_NE(cache.find("a"), nullptr);    // "a" becomes the most recently used
    cache.insert("d", instanceOf(third));
    EXPECT_EQ(cache.find("b"), nullptr);
    EXPECT_NE(cache.find("a"), nullptr);
    EXPECT_NE(cache.find("d"), nullptr);
    EXPECT_LE(cache.usedBytes(), cache.sizeLimit());
    EXPECT_EQ(cache.sizeLimit(), 1024u * 1024u);

    // An object larger than the whole limit is not kept, and replaces no one.
    cache.insert("huge", instanceOf(2 * 1024 * 1024));
    EXPECT_EQ(cache.find("huge"), nullptr);
    EXPECT_EQ(cache.entryCount(), 3u);
    cache.clear();
    EXPECT_EQ(cache.entryCount(), 0u);
    EXPECT_EQ(cache.usedBytes(), 0u);

    // With a limit of 0 even an object of one byte is not kept.
    Dicom::DatasetCache none(0);
    none.insert("a", instanceOf(1));
    EXPECT_EQ(none.find("a"), nullptr);
}

TEST(DicomComponentsTest, componentsComeBackFromTheirConfigurationAndFromTheFactory)
{
    // The factory creates components by their identifier, so they have to be registered before the
    // loop below asks for them.
    Testing::registerDicom();
    Dicom::SourceInfoComponent sources;
    sources.setFrameOfReferenceUid("1.2.9");
    // Two frames: the first made of two single-frame objects, the second of frame 7 of one object.
    // The uneven lengths show that the nesting survives storing.
    sources.setFrames({{{"1.2.840.10008.5.1.4.1.1.2", "1.2.3", 0}, {"1.2.840.10008.5.1.4.1.1.2", "1.2.4", 0}}, {{"1.2.840.10008.5.1.4.1.1.4.1", "1.2.5", 7}}});
    Dicom::ReferencedInstancesComponent references;
    references.addSeries("1.2.1", {{"c", "1.2.3", 0}});
    // Names the same series again, with one instance already known and one new. The two must merge
    // into 2 entries, not 3, as checked further down.
    references.addSeries("1.2.1", {{"c", "1.2.3", 0}, {"c", "1.2.4", 2}});
    Dicom::OverlapEncoderComponent encoder;
    LabelDataComponent::LabelConfig liver;
    liver.name = "Liver";
    liver.color = {0.5, 0.25, 0.125, 1.0};
    encoder.setSegments({{1, 0, liver}, {1, 1, {}}});
    // A code ties a stored value to positions in the segment list: 1 stands for the first segment
    // alone, 2 for both where they overlap.
    encoder.setCodes({{1, {0}}, {2, {0, 1}}});

    for (DataComponentBase const* component : std::initializer_list<DataComponentBase const*>{&sources, &references, &encoder})
    {
        // The copy is built from the identifier and the stored properties alone, so a field
        // missing from either configuration() or configure() shows up in equals().
        Properties stored;
        component->configuration(&stored);
        auto restored = DataComponentFactory::get().create(component->id());
        ASSERT_NE(restored, nullptr) << component->id();
        restored->configure(&stored);
        EXPECT_TRUE(restored->equals(*component)) << component->id();
    }
    EXPECT_EQ(references.series().at("1.2.1").size(), 2u);
    // True when the given list covers all the references, extra instances being allowed. The frame
    // number plays no part: 1.2.4 was referenced with 2 and is matched by 0.
    EXPECT_TRUE(references.isReferencing({{"c", "1.2.3", 0}, {"c", "1.2.4", 0}, {"c", "1.2.5", 0}}));
    // One of the two references is not in the list, and in the next case 1.2.3 comes under another
    // class, so neither counts. A component without references refers to nothing.
    EXPECT_FALSE(references.isReferencing({{"c", "1.2.3", 0}}));
    EXPECT_FALSE(references.isReferencing({{"other", "1.2.3", 0}, {"c", "1.2.4", 0}}));
    EXPECT_FALSE(Dicom::ReferencedInstancesComponent().isReferencing({{"c", "1.2.3", 0}}));

    // Codes that name segments which do not exist are not trusted.
    Properties damaged;
    encoder.configuration(&damaged);
    damaged.addSubProperties("code")->setParam("value", 3);
    // back() is the block just added. Position 0 exists but 5 does not, as there are two segments,
    // and one bad position is enough to drop the whole code.
    damaged.subProperties().back()->setParam("segments", std::vector<int>{0, 5});
    Dicom::OverlapEncoderComponent read;
    read.configure(&damaged);
    EXPECT_EQ(read.codes().count(3), 0u);
    // The two intact codes are still read; the damaged one does not spoil the rest.
    EXPECT_EQ(read.codes().size(), 2u);
}

/// Cancels every task on its first report.
class CancelingProgress : public Progress
{
protected:
    void onTaskAdded(Task*) override {}
    // The task arrives as const, so the cast is needed to set the flag from inside the callback.
    // The loader finds it when it next looks at the task.
    void onTaskUpdated(Task const* task) override { const_cast<Task*>(task)->setWasCanceled(true); }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const*) override {}
};

TEST(DicomLoaderCancelTest, aCanceledLoadFailsInsteadOfReturningPart)
{
    QTemporaryDir folder;
    ASSERT_FALSE(Testing::runDicomFixture("series", folder.path()).isEmpty());
    CancelingProgress progress;
    auto sets = Dicom::DicomLoader(folder.path().toStdString(), &progress).loadImages();
    // A part of the series would look like a complete but shorter one, so a canceled load has to
    // give an error and no sets at all.
    ASSERT_FALSE(sets);
    EXPECT_EQ(sets.error(), "Loading DICOM data was canceled");
}

// A scan hears how many files its reader has read, up to every one; stopped while the reader is stuck in a file, it
// ends within a moment (not at the reader's time limit) and reads none of the files again on its own.
TEST(DicomLoaderCancelTest, AScanCountsItsFilesAndStopsAtOnceWhileItsReaderIsStuck)
{
    Testing::registerDicom();
    QTemporaryDir folder;
    ASSERT_FALSE(Testing::runDicomFixture("series", folder.path()).isEmpty());
    std::vector<std::string> paths;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(folder.path().toStdString()))
        if (entry.is_regular_file())
            paths.push_back(entry.path().string());
    ASSERT_GT(paths.size(), 2u);

    std::vector<std::size_t> counts;
    // Returning true lets the scan go on. The borrowed reader is held by a temporary that lives
    // until the call has returned.
    auto const scanned = Dicom::readHeaders(paths, *IO::borrowReader(), [&](std::size_t done) {
        counts.push_back(done);
        return true;
    });
    EXPECT_EQ(scanned.size(), paths.size());
    ASSERT_FALSE(counts.empty());
    // Equal neighbours are allowed, so a count may be reported twice but must never fall.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
    EXPECT_EQ(counts.back(), paths.size());

    IO::ReaderProcess stuck;
    // A process takes its environment when it starts, so readers that are already up do not see
    // the fault set next. It is removed right after the scan, so that readers started later do not
    // hang.
    ASSERT_TRUE(TestSupport::idleReadersUp());
    ::setenv("OMBRELIX_READER_FAULT", "hang", 1);
    int asked = 0;
    auto const started = std::chrono::steady_clock::now();
    // The first call gives 1 < 2 and lets the scan continue, the second gives 2 < 2 and stops it.
    // An `asked` of exactly 2 then shows that the callback is not called again after it has
    // refused.
    auto const stopped = Dicom::readHeaders(paths, stuck, [&](std::size_t) { return ++asked < 2; });
    // Taken from the steady clock, which a change of the system time does not disturb.
    auto const waited = std::chrono::steady_clock::now() - started;
    ::unsetenv("OMBRELIX_READER_FAULT");
    EXPECT_TRUE(stopped.empty());
    EXPECT_EQ(asked, 2);
    EXPECT_LT(waited, std::chrono::seconds(10));
}

// An object under an identifier taken before is left out as a copy, the object of another file, or, where its
// patient differs, as another patient's object reusing the identifier. Before, the last was called a repeat.
TEST(DicomSeriesTest, anObjectUnderATakenIdentifierIsNamedByWhatItIs)
{
    // The instance is filled while still mutable and handed out as the pointer type that
    // withoutDuplicates takes.
    auto const object = [](std::string location, std::string uid, std::string patientName, std::string patientId) {
        auto instance = std::make_shared<Dicom::Instance>();
        instance->location = std::move(location);
        instance->sopInstanceUid = std::move(uid);
        instance->patientName = std::move(patientName);
        instance->patientId = std::move(patientId);
        return Dicom::InstancePtr(std::move(instance));
    };
    std::vector<Dicom::UnreadableFile> leftOut;
    // All four share the identifier 1.2, and the first one is kept. The others are measured
    // against it: the second has the same location, the third another location but the same
    // patient, the fourth another patient.
    std::vector<Dicom::InstancePtr> const kept =
        Dicom::withoutDuplicates({object("a.dcm", "1.2", "Doe^John", "A-1"), object("a.dcm", "1.2", "Doe^John", "A-1"),
                                  object("b.dcm", "1.2", "Doe^John", "A-1"), object("c.dcm", "1.2", "Roe^Jane", "B-2")},
                                 leftOut);
    ASSERT_EQ(kept.size(), 1u);
    std::vector<std::string> reasons;
    for (Dicom::UnreadableFile const& file : leftOut)
        reasons.push_back(file.reason);
    // The reasons come in the order of the input, one for each object left out.
    EXPECT_EQ(reasons, (std::vector<std::string>{"'a.dcm' came again and is left out", "'b.dcm' repeats the object of 'a.dcm' and is left out",
                                                 "'c.dcm' is of another patient (Roe^Jane, ID B-2) than 'a.dcm' (Doe^John, ID A-1), whose identifier it "
                                                 "reuses, and is left out"}));
}

}    // namespace
}    // namespace Ombrelix
