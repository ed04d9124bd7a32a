/*
 * Checks the functions built on the table of readable formats: whether a path may be loaded, which
 * extension to strip from a name, what the table holds, and how many DICOM files a folder
 * contains. The table is harvested from the registered readers, so the fixture registers the test
 * readers before each test. Only the counting test writes files; the others pass names and judge
 * the answer by the name alone.
 */
#include "files/InputFormats.h"

#include "sdk/core/Log.h"
#include "tests/support/IoTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ombrelix;

namespace {

class InputFormatsTest : public ::testing::Test
{
protected:
    void SetUp() override { IoTest::registerReaders(); }
};

void writeFile(QString const& path, QByteArray const& content)
{
    QFile file(path);
    // ASSERT leaves only this helper when the open fails; the calling test goes on with the
    // failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

QByteArray dicomFileContent()
{
    // A DICOM file is recognised by the letters DICM after a preamble of 128 bytes. With 16 filler
    // bytes the content is 128 + 4 + 16 = 148 bytes long.
    return QByteArray(128, '\0') + "DICM" + QByteArray(16, 'x');
}

}    // namespace

TEST_F(InputFormatsTest, LoadabilityFollowsTheExtensionOfTheWholeName)
{
    struct Case
    {
        char const* path;
        bool includeDicomFiles;
        bool loadable;
    };
    // "slice.DCM" is listed twice because the flag alone turns its answer from false to true. The
    // svg, py and raw names stay refused even with the flag on, and an empty path is refused
    // rather than treated as an error.
    Case const cases[] = {
        {"/data/scan.nii.gz", false, true},
        {"/data/scan.nii", false, true},
        {"/data/photo.PNG", false, true},
        // Extensions are compared in any case, the double one too.
        {"/data/scan.NII.GZ", false, true},
        // A single dot before "gz": the last two sections are the whole string.
        {"scan.gz", false, false},
        // No extension in the file name: the text after the last dot of the whole path.
        {"/data/study.png/scan", false, false},
        {"/data/slice.DCM", false, false},
        {"/data/slice.DCM", true, true},
        {"/data/drawing.svg", true, false},
        {"/data/shape.vec", true, true},
        {"/data/script.py", true, false},
        {"/data/volume.raw", true, false},
        {"", true, false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(IO::maybeLoadable(c.path, c.includeDicomFiles), c.loadable) << c.path << " " << c.includeDicomFiles;
}

TEST_F(InputFormatsTest, RawImagesAreIgnoredWithALogLine)
{
    auto capture = std::make_shared<Log::CaptureSink>();
    Log::addSink(capture);
    // The level is global. It is saved, set to Info so that the line reaches the sink, and
    // restored before the assertions, so a failing ASSERT cannot leave it changed for later tests.
    int const level = Log::globalLevel();
    Log::setGlobalLevel(Log::Info);
    EXPECT_FALSE(IO::maybeLoadable("/data/volume.raw", true));
    Log::setGlobalLevel(level);
    Log::removeSink(capture);
    auto records = capture->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Ignoring raw image at /data/volume.raw");
    EXPECT_EQ(records[0].level, Log::Info);
}

TEST_F(InputFormatsTest, StripsOnlyExtensionsThatAReaderClaims)
{
    // "nii.gz" is removed as one extension while ".01" stays, since no reader claims it. "xyz" and
    // "svg" are not in the table, so those names come back whole.
    EXPECT_EQ(IO::stripKnownExtension("patient.01.nii.gz"), "patient.01");
    EXPECT_EQ(IO::stripKnownExtension("a.b.png"), "a.b");
    EXPECT_EQ(IO::stripKnownExtension("notes.xyz"), "notes.xyz");
    EXPECT_EQ(IO::stripKnownExtension("drawing.svg"), "drawing.svg");
    EXPECT_EQ(IO::stripKnownExtension("scan.NII.GZ"), "scan");
}

TEST_F(InputFormatsTest, TableIsHarvestedWithItsCorrections)
{
    auto const& formats = IO::inputFormats();
    // Collects the ids of all entries for one extension. Comparing the whole list with a single id
    // also catches a second entry for the same extension.
    auto readersOf = [&](QString const& extension) {
        std::vector<std::string> ids;
        for (IO::InputFormat const& format : formats)
            if (format.extension == extension)
                ids.push_back(format.ioAlgorithmId);
        return ids;
    };
    EXPECT_EQ(readersOf("nii.gz"), std::vector<std::string>{"IO.NiftiIo"});
    EXPECT_EQ(readersOf("oxf"), std::vector<std::string>{"IO.OmbrelixFileIo"});
    // "dcm" is read by the DICOM file reader alone, whatever else claims it; "svg" and script readers never enter.
    EXPECT_EQ(readersOf("dcm"), std::vector<std::string>{"DICOM.DicomIOAlgorithmFile"});
    EXPECT_TRUE(readersOf("svg").empty());
    EXPECT_TRUE(readersOf("py").empty());

    auto vec = std::find_if(formats.begin(), formats.end(), [](IO::InputFormat const& f) { return f.extension == "vec"; });
    ASSERT_NE(vec, formats.end());
    EXPECT_EQ(vec->name, "Vector graphics");
    // The id field can carry more than the reader's id: here the name of the format follows after
    // a semicolon.
    EXPECT_EQ(vec->ioAlgorithmId, "Vector.VecIo;Vector graphics");
    auto nifti = std::find_if(formats.begin(), formats.end(), [](IO::InputFormat const& f) { return f.extension == "nii"; });
    ASSERT_NE(nifti, formats.end());
    EXPECT_TRUE(nifti->name.isEmpty());
    // Equal addresses show that each call hands out the same table, so it is not rebuilt per call.
    EXPECT_EQ(&formats, &IO::inputFormats());
}

TEST_F(InputFormatsTest, CountsDicomFilesByNameOrHeaderWithoutFollowingLinks)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    QString const top = dir.path() + "/study";
    ASSERT_TRUE(QDir().mkpath(top + "/series"));
    writeFile(top + "/one.dcm", "not even DICOM");
    writeFile(top + "/noSuffix", dicomFileContent());
    writeFile(top + "/notes.txt", "hello");
    writeFile(top + "/UPPER.DCM", "no header");
    writeFile(top + "/short", "DICM");
    writeFile(top + "/series/two.dcm", "");
    writeFile(top + "/series/three.dcm", "");
    writeFile(outside.path() + "/linked.dcm", "");
    ASSERT_TRUE(QFile::link(outside.path(), top + "/link"));

    // The 4 are one.dcm, noSuffix, two.dcm and three.dcm, so subfolders are included. UPPER.DCM
    // has neither the lower-case suffix nor a header, "short" has DICM at the start instead of at
    // offset 128, and linked.dcm can be reached only through the link.
    EXPECT_EQ(IO::countDicomFilesInDir(top), 4);
    EXPECT_EQ(IO::countDicomFilesInDir(top + "/series"), 2);
    // A path to a file, a missing folder and an empty path all count as 0.
    EXPECT_EQ(IO::countDicomFilesInDir(top + "/one.dcm"), 0);
    EXPECT_EQ(IO::countDicomFilesInDir(dir.path() + "/missing"), 0);
    EXPECT_EQ(IO::countDicomFilesInDir(""), 0);
}
