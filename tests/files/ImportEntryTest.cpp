/*
 * Exercises Import::loadEntryAsImage with a probe reader whose answers the tests steer through the
 * static members of Probe. A test writes one-byte files into a temporary folder, fills an Entry
 * with a path and, where needed, a reader id, a configuration or an image index, and then compares
 * the returned sets, the error text and the captured log lines. What comes back is decided by the
 * Probe settings rather than by the file content. Probe and the log sinks are shared by the whole
 * process, so the fixture resets them around each test.
 */
#include "files/ImportEntry.h"

#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/image/DataSourceComponent.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/ProbeReaders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using IoTest::Probe;

namespace {

DataSourceComponent::DataSourceInfo const& firstSource(SharedImageSet const& images)
{
    // The function returns a reference, so the fallback has to outlive the call. A set without the
    // component, or with an empty source list, yields this blank record, and the comparisons fail
    // on its values instead of reading past an empty list.
    static DataSourceComponent::DataSourceInfo const none;
    auto const* component = images.components().get<DataSourceComponent>();
    return component && !component->sources().empty() ? component->sources().front() : none;
}

std::uint8_t firstValue(SharedImageSet const& images)
{
    // Expects a first frame of 8-bit voxels; neither is checked here, so call it only after the
    // load was asserted to succeed.
    return images.mem(0)->typed<std::uint8_t>()->getValue(0, 0);
}

class ImportEntryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IoTest::registerProbeReaders();
        Probe::reset();
        Log::addSink(m_capture);
    }
    void TearDown() override
    {
        // The sink stays registered with the log until it is taken out, so without this line later
        // tests would keep writing into the records of this one.
        Log::removeSink(m_capture);
        Probe::reset();
    }

    QString writeFile(QString const& name) const
    {
        // The local QFile closes when the function returns, which flushes the byte before any
        // reader opens the path. A failed open is recorded with EXPECT, because ASSERT cannot be
        // used in a function that returns a value.
        QFile file(m_dir.path() + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return file.fileName();
    }

    std::size_t warningsWith(std::string const& text) const
    {
        // A true comparison adds 1. The whole message has to match, not a part of it.
        std::size_t count = 0;
        for (Log::Record const& record : m_capture->records())
            count += record.level == Log::Warning && record.message == text;
        return count;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<Log::CaptureSink> m_capture = std::make_shared<Log::CaptureSink>();
};

TEST_F(ImportEntryTest, NamedReaderRecordsWhereEachSetCameFrom)
{
    Import::Entry entry;
    entry.path = writeFile("three.probe");
    entry.loaderId = "IOTEST.Probe";
    entry.loaderConfiguration.setParam("marker", std::string("given"));
    Probe::outputCount = 3;

    auto const created = Import::loadEntryAsImage(entry, nullptr, nullptr);
    ASSERT_TRUE(created) << created.error();
    ASSERT_EQ(created->size(), 3u);
    // The probe leaves the component out, so the loader creates it and warns once for each of the
    // three sets.
    EXPECT_EQ(warningsWith("The IoAlgorithm 'IOTEST.Probe' produced an image without DataSourceComponent. Creating one."), 3u);
    for (std::size_t k = 0; k < 3; ++k)
    {
        DataSourceComponent::DataSourceInfo const& source = firstSource(*(*created)[k]);
        EXPECT_EQ(source.filename, entry.path.toStdString());
        EXPECT_EQ(source.ioAlgorithm, "IOTEST.Probe");
        EXPECT_EQ(source.indexInFile, int(k));
        std::string marker;
        EXPECT_TRUE(source.ioAlgorithmConfig.param("marker", marker));
        EXPECT_EQ(marker, "given");
        // The recorded configuration keeps the caller's "marker" but no "location", as the path
        // already stands in the record's filename.
        EXPECT_FALSE(source.ioAlgorithmConfig.hasParam("location"));
    }

    // A set that names its reader keeps its record, with the reader and position of this load.
    Probe::recordSource = true;
    // The entry and the output count from above still apply, so back() is the third set and its
    // position is 2.
    auto const recorded = Import::loadEntryAsImage(entry, nullptr, nullptr);
    ASSERT_TRUE(recorded);
    DataSourceComponent::DataSourceInfo const& source = firstSource(*recorded->back());
    EXPECT_EQ(source.ioAlgorithm, "IOTEST.Probe");
    EXPECT_EQ(source.indexInFile, 2);
    // Still one source: the load completes the reader's own record and does not append a second
    // one.
    EXPECT_EQ(recorded->back()->components().get<DataSourceComponent>()->sources().size(), 1u);
}

TEST_F(ImportEntryTest, ImageIndexKeepsOneSet)
{
    Import::Entry entry;
    entry.path = writeFile("three.probe");
    entry.loaderId = "IOTEST.Probe";
    // The index counts from 0, so 1 selects the second of the three sets. The probe numbers its
    // voxel values from 1, which is why that set shows the value 2.
    entry.imageIndex = 1;
    Probe::outputCount = 3;
    auto const second = Import::loadEntryAsImage(entry, nullptr, nullptr);
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ(firstValue(*second->front()), 2);
    // The position refers to the file, so it stays 1 although the result holds a single set.
    EXPECT_EQ(firstSource(*second->front()).indexInFile, 1);

    // Three sets have the indices 0 to 2, so 3 is the first index out of range. A named reader
    // answers it with an error and not with an empty list.
    entry.imageIndex = 3;
    auto const beyond = Import::loadEntryAsImage(entry, nullptr, nullptr);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), "The loader 'IOTEST.Probe' did not load enough images. Expected image index: 3. Actual number of images: 3");

    // An automatic load that finds nothing succeeds whatever the index.
    entry.loaderId.clear();
    Probe::outputCount = 0;
    auto const nothing = Import::loadEntryAsImage(entry, nullptr, nullptr);
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_TRUE(nothing->empty());
}

TEST_F(ImportEntryTest, AutomaticChoiceReadsFileUrlsAndRefusesAmbiguousFiles)
{
    QString const file = writeFile("scan.probe");
    Import::Entry entry;
    // The path is given as a file URL. The reader has to receive the plain local path, while the
    // source record keeps the text of the entry as it was given.
    entry.path = QString::fromStdString(Filesystem::Url(Filesystem::Path(file.toStdString())).string());
    entry.imageIndex = 0;
    auto const loaded = Import::loadEntryAsImage(entry, nullptr, nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
    ASSERT_EQ(Probe::calls.size(), 1u);
    EXPECT_EQ(Probe::calls.front().location, file.toStdString());
    EXPECT_EQ(firstSource(*loaded->front()).filename, entry.path.toStdString());
    EXPECT_EQ(firstSource(*loaded->front()).ioAlgorithm, "IOTEST.Probe");
    // The automatic load words its warning differently: it names FileLoader and not the chosen
    // reader.
    EXPECT_EQ(warningsWith("FileLoader produced an image without DataSourceComponent. Creating one."), 1u);

    struct Case
    {
        QString path;
        std::string error;
    };
    // Both files are written while this list is built, so they exist before the loop starts. The
    // first is refused because more than one reader claims it, the second because none does.
    std::vector<Case> const refused{
        {writeFile("scan.twin"), "Multi loaders were found that can load the provided file."},
        {writeFile("scan.unclaimed"), "Couldn't find a loader that can load the provided file"},
    };
    for (Case const& test : refused)
    {
        Import::Entry ambiguous;
        ambiguous.path = test.path;
        auto const result = Import::loadEntryAsImage(ambiguous, nullptr, nullptr);
        ASSERT_FALSE(result) << test.path.toStdString();
        EXPECT_EQ(result.error(), test.error);
    }
}

/// A folder is no file a reader claims: one with DICOM files of its own goes to the DICOM folder reader (not
/// registered here, so its absence is the answer), any other is refused with what to choose instead.
TEST_F(ImportEntryTest, AFolderIsReadAsADicomFolderOrRefusedWithWhatToChoose)
{
    QDir(m_dir.path()).mkpath("dicom");
    QDir(m_dir.path()).mkpath("images/dicom-below");
    writeFile("dicom/slice.dcm");
    writeFile("images/scan.probe");
    // This file lies one level below "images". The second case still expects "a folder without
    // DICOM files", so only files directly in the chosen folder count for this decision.
    writeFile("images/dicom-below/slice.dcm");
    struct Case
    {
        QString folder;
        std::string error;
    };
    QString const images = m_dir.path() + "/images";
    std::vector<Case> const cases{
        {m_dir.path() + "/dicom", "The loader named 'DICOM.DicomIOAlgorithmFolder' could not be created. The plugin for loading these files might be missing."},
        {images, "'" + images.toStdString() + "' is a folder without DICOM files: choose the image files in it, or a folder of DICOM files"},
    };
    for (Case const& test : cases)
    {
        Import::Entry entry;
        entry.path = test.folder;
        auto const result = Import::loadEntryAsImage(entry, nullptr, nullptr);
        ASSERT_FALSE(result) << test.folder.toStdString();
        EXPECT_EQ(result.error(), test.error);
    }
    // "images" holds a file with the probe's extension, yet the probe was never asked: the folder
    // is turned down without trying the files in it.
    EXPECT_TRUE(Probe::calls.empty());
}

TEST_F(ImportEntryTest, NamedReaderFailuresAreReported)
{
    struct Case
    {
        QString path;
        std::string loaderId;
        bool fail;
        std::string error;
    };
    // Web and pacs addresses without a reader id go to the same DICOM folder reader as folders do,
    // so both remote cases expect this text.
    std::string const folderMissing =
        "The loader named 'DICOM.DicomIOAlgorithmFolder' could not be created. The plugin for loading these files might be missing.";
    std::vector<Case> const cases{
        {"https://pacs.example.org/dicom-web/studies/1", "", false, folderMissing},
        {"pacs://AE@pacs.example.org:104?series=1.2", "", false, folderMissing},
        {writeFile("scan.probe"), "IO.NoSuchReader", false,
         "The loader named 'IO.NoSuchReader' could not be created. The plugin for loading these files might be missing."},
        {writeFile("bad.probe"), "IOTEST.Probe", true, "The loader 'IOTEST.Probe' failed to load the provided image with status 1."},
    };
    for (Case const& test : cases)
    {
        SCOPED_TRACE(test.path.toStdString());
        // Assigned in each round because Probe keeps its state between calls; only the last case
        // turns the failure on.
        Probe::fail = test.fail;
        Import::Entry entry;
        entry.path = test.path;
        entry.loaderId = test.loaderId;
        auto const result = Import::loadEntryAsImage(entry, nullptr, nullptr);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), test.error);
    }
}

TEST_F(ImportEntryTest, AReaderThatGivesAReasonIsQuotedInsteadOfTheGenericMessage)
{
    // Both settings stay in force for the two loads below, so the same failure is seen once
    // through the automatic choice and once through the named reader.
    Probe::fail = true;
    Probe::failure = "'scan.probe' is cut short";
    Import::Entry automatic;
    automatic.path = writeFile("scan.probe");
    auto result = Import::loadEntryAsImage(automatic, nullptr, nullptr);
    ASSERT_FALSE(result);
    // The automatic load passes the reader's reason on unchanged, whereas the named load puts the
    // reader id and the status in front of it.
    EXPECT_EQ(result.error(), "'scan.probe' is cut short");

    Import::Entry named = automatic;
    named.loaderId = "IOTEST.Probe";
    result = Import::loadEntryAsImage(named, nullptr, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The loader 'IOTEST.Probe' failed to load the provided image with status 1: 'scan.probe' is cut short");
}

}    // namespace
