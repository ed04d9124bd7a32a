/*
 * Scans data lists, text files that name an image or DICOM folder per line with an optional label
 * map, and checks what is reported. The tests write a list into a temporary folder, scan it and
 * compare the outcome, the rows for display, the paths to import and the label of each dataset. A
 * red row does not end the scan; too many fields or a cancel do. One scan object serves all lists
 * of a test, so each scan has to start from empty results.
 */
#include "io/DataListScan.h"

#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/io/ImportTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

// Rows in failure messages as text.
void PrintTo(QString const& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace Ombrelix::Import {
namespace {

using Outcome = DataListScan::Outcome;

/// A row as "text|tooltip", the text relative to the list's folder ("@" stands for it), with "!" before a red one.
std::vector<QString> described(std::vector<DataListScan::Row> const& rows, QString const& folder)
{
    // Only the text is made relative; tooltips stay as they are, which is why expected tooltips
    // with a path spell out folder(). A missing label reads "!@/gone.nii|This file does not
    // exist.", a line without a label just "|".
    std::vector<QString> texts;
    for (auto const& row : rows)
        texts.push_back(QString(row.ok ? "" : "!") + QString(row.text).replace(folder, "@") + "|" + row.toolTip);
    return texts;
}

/// A folder with images "a.nii" and "b.nii", a label "dadoru/a.nii", a DICOM folder "dicom", a folder "empty"
/// without DICOM files and a text file "notes.txt"; data lists are written beside them.
class DataListScanTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The images and the slice hold only "x", yet the scan calls them importable: it accepts a
        // row without valid image data.
        for (char const* file : {"a.nii", "b.nii", "dadoru/a.nii", "dicom/slice.dcm", "notes.txt"})
            write(file, "x");
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("empty"));
        // Headers whose voxels would come from a FIFO or a device.
        ASSERT_EQ(::mkfifo(QFile::encodeName(m_dir.filePath("fifo.raw")).constData(), 0600), 0);
        // Opening a FIFO for reading normally blocks until a writer opens it, and /dev/zero never
        // ends, so a scan that read the voxels of either header could hang.
        write("fifo.nhdr", "NRRD0004\ntype: uint8\ndimension: 2\nsizes: 4 4\nencoding: raw\ndata file: fifo.raw\n");
        write("zero.mhd", "ObjectType = Image\nNDims = 2\nDimSize = 4 4\nElementType = MET_UCHAR\nElementDataFile = /dev/zero\n");
    }

    void write(QString const& relative, QByteArray const& bytes)
    {
        QString const path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QString folder() const { return m_dir.path(); }

    Outcome scan(QByteArray const& content, Progress* progress = nullptr)
    {
        write("list.txt", content);
        return m_scan.scan(m_dir.filePath("list.txt"), progress);
    }

    QTemporaryDir m_dir;
    DataListScan m_scan;
};

QString const maybeFile = "This file might be imported.";
QString const maybeFolder = "This directory might be imported.";

TEST_F(DataListScanTest, RowsAndResultPerList)
{
    struct Case
    {
        char const* name;
        QByteArray list;
        std::vector<QString> dataRows;
        std::vector<QString> labelRows;
        std::vector<QString> dataPaths;
        bool foundLabels;
    };
    // In "a repeated file", "./a.nii" is cleaned to the path of the first line, so its row is red
    // and the path is imported once, but its label still gets a row. A repeated DICOM folder is no
    // duplicate and is kept twice. A line without a label gives a "|" row, which keeps both
    // columns equally long. The folder "sub" is never created: the ".." steps are resolved in the
    // path's text.
    Case const cases[] = {
        {"relative paths with a label", "a.nii;dadoru/a.nii", {"@/a.nii|" + maybeFile}, {"@/dadoru/a.nii|" + maybeFile}, {"@/a.nii"}, true},
        {"a repeated file",
         "a.nii;gone.nii\n./a.nii;dadoru/a.nii",
         {"@/a.nii|" + maybeFile, "!@/a.nii|This file is a duplicate."},
         {"!@/gone.nii|This file does not exist.", "@/dadoru/a.nii|" + maybeFile},
         {"@/a.nii"},
         true},
        {"a repeated DICOM folder", "dicom\ndicom/", {"@/dicom|" + maybeFolder, "@/dicom|" + maybeFolder}, {"|", "|"}, {"@/dicom", "@/dicom"}, false},
        {"missing, unloadable and empty",
         "missing.nii\nnotes.txt\nempty;\n" + QDir(folder()).filePath("b.nii").toUtf8(),
         {"!@/missing.nii|This file does not exist.", "!@/notes.txt|This file is not loadable.",
          "!@/empty|No Dicom files found in this directory", "@/b.nii|" + maybeFile},
         {"|", "|", "|", "|"},
         {"@/b.nii"},
         false},
        {"CRLF line ends and empty lines",
         "a.nii\r\n\r\n\nb.nii;dadoru/a.nii\r\n",
         {"@/a.nii|" + maybeFile, "@/b.nii|" + maybeFile},
         {"|", "@/dadoru/a.nii|" + maybeFile},
         {"@/a.nii", "@/b.nii"},
         true},
        {"headers whose data is a FIFO or a device",
         "fifo.nhdr\nb.nii;zero.mhd",
         {"!@/fifo.nhdr|This file is not loadable: the data file '" + folder() + "/fifo.raw' is not a regular file.", "@/b.nii|" + maybeFile},
         {"|", "!@/zero.mhd|This file is not loadable: the data file '/dev/zero' is not a regular file."},
         {"@/b.nii"},
         false},
        {"paths leading out of the folder and back", "../" + QDir(folder()).dirName().toUtf8() + "/a.nii;sub/../dadoru/a.nii",
         {"@/a.nii|" + maybeFile}, {"@/dadoru/a.nii|" + maybeFile}, {"@/a.nii"}, true},
        {"a label that cannot be loaded", "b.nii;notes.txt", {"@/b.nii|" + maybeFile}, {"!@/notes.txt|This file is not loadable."}, {"@/b.nii"}, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan(c.list), Outcome::Complete);
        EXPECT_EQ(described(m_scan.dataRows(), folder()), c.dataRows);
        EXPECT_EQ(described(m_scan.labelRows(), folder()), c.labelRows);
        std::vector<QString> paths;
        for (QString const& path : m_scan.dataPaths())
            paths.push_back(QString(path).replace(folder(), "@"));
        EXPECT_EQ(paths, c.dataPaths);
        // One label row that is not red is enough: gone.nii beside a good label gives true,
        // notes.txt alone gives false.
        EXPECT_EQ(m_scan.foundLabels(), c.foundLabels);
    }
}

// "Create Data List" writes a header, three columns and quotes fields that hold ";", quotes or line breaks.
TEST_F(DataListScanTest, TheListsThatCreateDataListWritesAreReadBack)
{
    // The name holds the separator, quotes and a line break at once, so it is found only if the
    // quoting is undone correctly.
    write("odd;name \"q\"\nscan.nii", "x");
    struct Case
    {
        char const* name;
        QByteArray list;
        std::vector<QString> dataRows;
        std::vector<QString> labelRows;
        bool leftOutAnnotations;
    };
    // Columns are told by their header names, not by position: under "Data;GeometricAnnotations"
    // the second field, notes.txt, leaves the label row empty instead of giving the red one it
    // would get as a label.
    Case const cases[] = {
        {"all three columns",
         "Data;Segmentation;GeometricAnnotations\na.nii;dadoru/a.nii;geometricAnnotations/a.txt\n\"odd;name \"\"q\"\"\nscan.nii\";;\"x;y.txt\"",
         {"@/a.nii|" + maybeFile, "@/odd;name \"q\"\nscan.nii|" + maybeFile},
         {"@/dadoru/a.nii|" + maybeFile, "|"},
         true},
        {"the image and label columns", "Data;Segmentation\r\nb.nii;dadoru/a.nii", {"@/b.nii|" + maybeFile}, {"@/dadoru/a.nii|" + maybeFile}, false},
        {"the image and annotation columns", "Data;GeometricAnnotations\nb.nii;notes.txt", {"@/b.nii|" + maybeFile}, {"|"}, true},
        {"the image column alone", "Data\nb.nii", {"@/b.nii|" + maybeFile}, {"|"}, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan(c.list), Outcome::Complete);
        EXPECT_EQ(described(m_scan.dataRows(), folder()), c.dataRows);
        EXPECT_EQ(described(m_scan.labelRows(), folder()), c.labelRows);
        EXPECT_EQ(m_scan.leftOutAnnotations(), c.leftOutAnnotations);
    }

    // More fields than its header names, and a plain list that names a dataset "Data" beside it.
    EXPECT_EQ(scan("Data;Segmentation\na.nii;dadoru/a.nii;b.nii"), Outcome::TooManyFields);
    // Once a "Data" folder exists, the first line that was a header above is a dataset and gets a
    // row of its own.
    write("Data/slice.dcm", "x");
    EXPECT_EQ(scan("Data\na.nii"), Outcome::Complete);
    EXPECT_EQ(described(m_scan.dataRows(), folder()), (std::vector<QString>{"@/Data|" + maybeFolder, "@/a.nii|" + maybeFile}));
}

TEST_F(DataListScanTest, TheLastLineOfADatasetGivesItsLabelEvenWhenRed)
{
    ASSERT_EQ(scan("a.nii;dadoru/a.nii\na.nii;gone.nii\nb.nii"), Outcome::Complete);
    // There is one entry per dataset, keyed by its full path. The second a.nii line is a red
    // duplicate and its label is missing, yet gone.nii replaces dadoru/a.nii; b.nii has no label
    // and gets an empty path.
    auto const& labels = m_scan.labelPaths();
    EXPECT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels.at(m_dir.filePath("a.nii")), m_dir.filePath("gone.nii"));
    EXPECT_EQ(labels.at(m_dir.filePath("b.nii")), "");
}

// A refusal names the line of the list and the label map as it stands there: empty lines and line breaks within
// quoted fields count as lines.
TEST_F(DataListScanTest, EachDatasetKnowsTheLineThatListedItLastAndItsLabelMapAsListed)
{
    auto const listed = [&](QString const& name) {
        DataListScan::ListedLine const& line = m_scan.listedLines().at(m_dir.filePath(name));
        return std::make_pair(line.line, line.labelField);
    };
    ASSERT_EQ(scan("a.nii;./dadoru/../dadoru/a.nii\n\r\n\nb.nii\na.nii;gone.nii\n"), Outcome::Complete);
    EXPECT_EQ(listed("a.nii"), std::make_pair(5, QString("gone.nii")));
    EXPECT_EQ(listed("b.nii"), std::make_pair(4, QString()));
    write("odd\nname.nii", "x");
    ASSERT_EQ(scan("Data;Segmentation\n\"odd\nname.nii\";dadoru/a.nii\n\nb.nii;./dadoru/a.nii"), Outcome::Complete);
    EXPECT_EQ(listed("odd\nname.nii"), std::make_pair(2, QString("dadoru/a.nii")));
    EXPECT_EQ(listed("b.nii"), std::make_pair(5, QString("./dadoru/a.nii")));
}

TEST_F(DataListScanTest, ThreeFieldsEndTheScanWithNothingToImport)
{
    // Without a header a line may have two fields, so the third line ends the scan. The two rows
    // before it stay, the last "dicom" gets no row, and the paths and labels gathered so far are
    // dropped.
    EXPECT_EQ(scan("a.nii\nb.nii;dadoru/a.nii\na.nii;b.nii;dicom\ndicom"), Outcome::TooManyFields);
    EXPECT_EQ(m_scan.dataRows().size(), 2u);
    EXPECT_TRUE(m_scan.dataPaths().empty());
    EXPECT_TRUE(m_scan.labelPaths().empty());
}

TEST_F(DataListScanTest, ACancelledScanKeepsWhatWasFoundBefore)
{
    IoTest::CancelingProgress progress("Scanning data list...", 2);
    EXPECT_EQ(scan("a.nii\nb.nii\ndicom", &progress), Outcome::Canceled);
    // Unlike a line with too many fields, a cancel keeps the paths: a.nii remains, while b.nii and
    // dicom are left out.
    EXPECT_EQ(described(m_scan.dataRows(), folder()), (std::vector<QString>{"@/a.nii|" + maybeFile}));
    EXPECT_EQ(m_scan.dataPaths(), (std::vector<QString>{m_dir.filePath("a.nii")}));
}

TEST_F(DataListScanTest, ListsThatCannotBeReadOrDecoded)
{
    EXPECT_EQ(m_scan.scan(m_dir.filePath("dicom"), nullptr), Outcome::Unreadable);
    EXPECT_EQ(m_scan.scan(m_dir.filePath("nothing.txt"), nullptr), Outcome::Unreadable);
    EXPECT_TRUE(m_scan.dataRows().empty());

    // Bytes that are not UTF-8 name no existing file.
    EXPECT_EQ(scan("\xff\xfe.nii\na.nii"), Outcome::Complete);
    // The undecodable line becomes a red row and the scan goes on to a.nii.
    ASSERT_EQ(m_scan.dataRows().size(), 2u);
    EXPECT_FALSE(m_scan.dataRows()[0].ok);
    EXPECT_EQ(m_scan.dataPaths(), (std::vector<QString>{m_dir.filePath("a.nii")}));
}

}    // namespace
}    // namespace Ombrelix::Import
