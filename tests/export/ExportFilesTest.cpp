/*
 * Checks the pieces that put an export's files on disk: the names of a dataset's parts, the rows
 * and files of the data list, and the image writer. Naming and list tests compare exact text. The
 * writer tests register the writers first, make or load a source image and write it; several then
 * have the file read back by others, namely Python scripts with pydicom and nibabel and a separate
 * ITK program. Those compare values and world positions with the source, and failed writes must be
 * reported.
 */
#include "export/ExportFiles.h"

#include "export/ExportPartConversion.h"
#include "files/GeometricAnnotationFiles.h"
#include "files/PathLoading.h"
#include "io/OutputFormats.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/app/LauncherRun.h"
#include "tests/export/RunFixtures.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

namespace Ombrelix::Export {
namespace {

// One call of nameParts(). The steps of a case go in order to the same PartNaming, so an expected
// name depends on the names and positions used up by the steps before it.
struct NamingStep
{
    QString datasetName;
    bool useDatasetName;
    std::size_t parts;
    std::vector<QString> expected;
};

struct NamingCase
{
    char const* description;
    std::vector<NamingStep> steps;
};

class PartNamingTest : public ::testing::TestWithParam<NamingCase>
{
protected:
    // The known image extensions are those of the registered readers.
    static void SetUpTestSuite() { ExportTest::registerWriters(); }
};

TEST_P(PartNamingTest, NamesEveryPartOnceInsideTheFolder)
{
    PartNaming naming("nii.gz");
    for (NamingStep const& step : GetParam().steps)
        EXPECT_EQ(naming.nameParts(step.datasetName, step.useDatasetName, step.parts), step.expected)
            << GetParam().description << ": " << step.datasetName.toStdString();
}

// In the positions case c is the third dataset, so its parts start with 2 although b went by its
// own name. After a and a_2, a dataset really called a_2 finds its name gone and becomes a_2_2.
// The labels of x go to x-labels.nii.gz, so an image called x-labels must become x-labels_2 or the
// two would share a file. In ../../etc/passwd the leading dots are dropped and the slashes turn
// into underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartNamingTest,
    ::testing::Values(
        NamingCase{"names differing by a known extension share a base name",
                   {{"head.nii.gz", true, 1, {"head"}}, {"head.nrrd", true, 1, {"head_2"}}, {"head", true, 1, {"head_3"}}}},
        NamingCase{"positions count the datasets that reach naming",
                   {{"a", false, 1, {"0"}}, {"b", true, 1, {"b"}}, {"c", false, 3, {"2_0", "2_1", "2_2"}}}},
        NamingCase{"letter case does not tell files apart", {{"Scan", true, 1, {"Scan"}}, {"scan", true, 1, {"scan_2"}}}},
        NamingCase{"an extended name is taken", {{"a", true, 1, {"a"}}, {"a", true, 1, {"a_2"}}, {"a_2", true, 1, {"a_2_2"}}}},
        NamingCase{"a part name is taken", {{"b", true, 2, {"b_0", "b_1"}}, {"b_1", true, 1, {"b_1_2"}}}},
        NamingCase{"a label file name is taken", {{"x", true, 1, {"x"}}, {"x-labels", true, 1, {"x-labels_2"}}}},
        NamingCase{"separators and leading dots cannot leave the folder",
                   {{"../../etc/passwd", true, 1, {"_.._etc_passwd"}}, {"a\\b:c*?\"<>|", true, 1, {"a_b_c______"}}}},
        NamingCase{"placeholders stay literal", {{"%1%2", true, 1, {"%1%2"}}}},
        NamingCase{"a name that leaves nothing takes the position", {{"..", true, 1, {"0"}}, {" \t", true, 1, {"1"}}}},
        NamingCase{"a name taken by a position", {{"x", false, 1, {"0"}}, {"0", true, 1, {"0_2"}}}}),
    [](::testing::TestParamInfo<NamingCase> const& info) { return "Case" + std::to_string(info.index); });

TEST(SanitizeFileName, CutsLongNamesOnCharacterBoundaries)
{
    QString const longName = QString(150, QChar(0x00e9));    // two UTF-8 bytes each
    QString const cut = sanitizeFileName(longName);
    // The limit is counted in UTF-8 bytes, not characters: the 150 characters take 300 bytes. The
    // next line keeps the cut from throwing away much more than needed.
    EXPECT_LE(cut.toUtf8().size(), 200);
    EXPECT_GT(cut.toUtf8().size(), 190);
    // Holds only if what remains is whole characters; a cut between the two bytes would leave a
    // replacement character at the end.
    EXPECT_EQ(cut, QString(cut.size(), QChar(0x00e9)));

    QString const emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(60);    // surrogate pairs, four bytes each
    QString const cutEmoji = sanitizeFileName(emoji);
    // 60 emoji take 240 bytes, and 50 of them fill the 200 exactly.
    EXPECT_EQ(cutEmoji.toUtf8().size(), 200);
    // Half a surrogate pair does not survive the way through UTF-8 and back, so equality shows
    // that no pair was split.
    EXPECT_EQ(QString::fromUtf8(cutEmoji.toUtf8()), cutEmoji);
}

TEST(PartNaming, FileNamesOfAPart)
{
    PartNaming naming("nii.gz");
    EXPECT_EQ(naming.fileName("a_0", PartNaming::FileKind::Image), "a_0.nii.gz");
    EXPECT_EQ(naming.fileName("a_0", PartNaming::FileKind::Labels), "a_0-labels.nii.gz");
    EXPECT_EQ(naming.fileName("a_0", PartNaming::FileKind::Annotations), "a_0-annotations.json");
}

class DataListTest : public ::testing::Test
{
protected:
    DataListTest()
    {
        project = Project::dummyProject(Project::Pixelwise, TestSupport::organAndVesselLayers(), {});
        // The order of these three calls fixes the positions 0, 1 and 2 by which the values are
        // set below.
        project->tagSystem().appendNewEnumTag("Quality", Qt::red, {"bad", "good"});
        project->tagSystem().appendNewFloatTag("Score", Qt::blue);
        project->tagSystem().appendNewBoolTag("Done", Qt::green);
        DataDescriptor& dataset = TestSupport::addDescriptor(*project, "scan", TestSupport::imageMetadata(1, 1));
        dataset.originalDataPath = "/data/scan.nii";
        dataset.tagValues.setEnum(0, 1);
        dataset.tagValues.setFloat(1, 0.75f);
        dataset.tagValues.setBool(2, true);
    }

    DataDescriptor const& dataset() const { return *project->descriptors.front(); }

    // Answers "(missing)" for a file that cannot be opened, since an empty text is what a list
    // without rows holds.
    QString readList(QString const& name) const
    {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("(missing)");
    }

    std::unique_ptr<Project> project;
    QTemporaryDir folder;
};

TEST_F(DataListTest, RowsCarryTagTextsLicenceAndFrameColumns)
{
    std::vector<TagType> const& tags = project->tagSystem().tagTypes();
    DataListElement const row = dataListRow(dataset(), tags, false, "0.nii.gz", "", 0);
    // The empty path given for the labels comes out as a slash, the entry for no file.
    EXPECT_EQ(row.labelPath, "/");
    EXPECT_EQ(row.tags, (std::vector<std::string>{"good", "0.750000", "true"}));

    ASSERT_TRUE(writeDataList(folder.path(), "data_list.txt", {{"Quality", "Score", "Done"}, false, false}, {row}));
    QString const id = dataset().id;
    // Header and rows alike end with a tab before the line break, which code that splits them sees
    // as one more, empty column.
    EXPECT_EQ(readList("data_list.txt"), "#dataPath\tlabelPath\tidentifier\toriginalDataPath\tQuality\tScore\tDone\t\n"
                                         "0.nii.gz\t/\t" + id + "\t/data/scan.nii\tgood\t0.750000\ttrue\t\n");

    project->datasetLicenses.addNewLicense({});
    DataListElement licensed = dataListRow(dataset(), {}, true, "/", "0-labels.nii.gz", 3);
    EXPECT_EQ(licensed.license, "/");
    ASSERT_TRUE(writeDataList(folder.path(), "data_list_training_1.txt", {{}, true, true}, {licensed}));
    EXPECT_EQ(readList("data_list_training_1.txt"), "#dataPath\tlabelPath\tidentifier\toriginalDataPath\tlicense\tframeNumber\t\n"
                                                    "/\t0-labels.nii.gz\t" + id + "\t/data/scan.nii\t/\t3\t\n");
}

TEST_F(DataListTest, FieldsCannotBreakRowsAndEmptyListsAreEmptyFiles)
{
    DataListElement row = dataListRow(dataset(), {}, false, "a.png", "a-labels.png", 0);
    // A tab would open a new column and a line break a new row, so the tab, newline and carriage
    // return here must each turn into a space.
    row.originalDataPath = "/data/odd\tname\nwith breaks\r.png";
    ASSERT_TRUE(writeDataList(folder.path(), "data_list.txt", {}, {row}));
    QStringList const lines = readList("data_list.txt").split('\n');
    ASSERT_EQ(lines.size(), 3);
    // Four columns and the empty piece after the closing tab.
    EXPECT_EQ(lines[1].split('\t').size(), 5);
    EXPECT_TRUE(lines[1].contains("/data/odd name with breaks .png"));

    // Writes over the list from above: without rows not even the header is written, and nothing of
    // the old content remains.
    ASSERT_TRUE(writeDataList(folder.path(), "data_list.txt", {}, {}));
    EXPECT_EQ(readList("data_list.txt"), "");
}

TEST_F(DataListTest, AListSurvivesShortWritesLinksAndReadOnlyFolders)
{
    std::vector<DataListElement> const rows(60, dataListRow(dataset(), project->tagSystem().tagTypes(), false, "0.nii.gz", "0-labels.nii.gz", 0));
    // The helper hands over complete paths, which are split again because writeDataList() takes
    // the folder and the name apart.
    TestSupport::expectDurableWrites({"data list", "data_list.txt", [&](std::string const& path) {
                                          QFileInfo const file(QString::fromStdString(path));
                                          return bool(writeDataList(file.path(), file.fileName(), {}, rows));
                                      }});
}

TEST_F(DataListTest, AFailedWriteIsReportedAndLeavesTheOldFile)
{
    // A folder in the way of the list's file: the new list cannot take its place.
    ASSERT_TRUE(QDir(folder.path()).mkdir("data_list.txt"));
    auto const result = writeDataList(folder.path(), "data_list.txt", {}, {dataListRow(dataset(), {}, false, "a.png", "", 0)});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("data_list.txt"), std::string::npos);
    EXPECT_TRUE(QFileInfo(folder.filePath("data_list.txt")).isDir());

    // The folder must exist beforehand; writeDataList() does not make it, even for a list without
    // rows.
    EXPECT_FALSE(writeDataList(folder.filePath("missing"), "data_list.txt", {}, {}));
}

TEST(ImageFileWriter, ReportsWhetherTheFileWasWritten)
{
    ExportTest::registerWriters();
    QTemporaryDir folder;
    auto image = std::make_unique<SharedImageSet>(TestSupport::frame<std::uint8_t>({4, 3, 1}, {1, 2, 3}));

    for (IO::OutputFormat const& format : IO::outputFormats())
    {
        if (format.ioAlgorithmId.rfind("DICOM", 0) == 0)
            continue;    // writes label maps only
        ImageFileWriter writer(format, false, false);
        QString const path = folder.filePath("image." + format.extension);
        EXPECT_TRUE(writer.write({image.get()}, path, {}, nullptr)) << format.name.toStdString();
        EXPECT_TRUE(QFile::exists(path)) << format.name.toStdString();
        EXPECT_FALSE(writer.write({image.get()}, folder.filePath("missing/image." + format.extension), {}, nullptr))
            << format.name.toStdString();
    }

    // A copy of a real format with just the id changed, so the refusal comes from the id no writer
    // answers to.
    IO::OutputFormat unknown = IO::outputFormats().front();
    unknown.ioAlgorithmId = "IO.NoSuchWriter";
    EXPECT_FALSE(ImageFileWriter(unknown, false, false).write({image.get()}, folder.filePath("x.mhd"), {}, nullptr));
}

/// Runs tests/export/nifti_sources.py (sources made and written files checked by pydicom and nibabel).
TestSupport::ProcessResult niftiSources(QStringList const& arguments)
{
    // The one-line program drops its own argv[0], so the script finds its path there and its
    // command from argv[1] on, as if started directly. Running it as __main__ makes its main block
    // execute.
    return TestSupport::runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
                                  QStringList{TestSupport::sourceDir() + "/tests/export/nifti_sources.py"} + arguments);
}

TEST(ImageFileWriter, NiftiKeepsTheValuesAndTheSystemOfItsSource)
{
    ExportTest::registerWriters();
    QTemporaryDir folder;
    QString const ct = folder.filePath("slice.dcm");
    QString const volume = folder.filePath("volume.nii.gz");
    for (auto const& [command, path] : {std::pair{"ct", ct}, std::pair{"nifti", volume}})
    {
        auto const made = niftiSources({command, path});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    IO::OutputFormat const nifti = *std::find_if(IO::outputFormats().begin(), IO::outputFormats().end(),
                                                 [](IO::OutputFormat const& format) { return format.extension == "nii.gz"; });

    // Every combination of the float conversion of the run and the two options gives the values of the source.
    for (bool const asFloat : {false, true})
        for (bool const options : {false, true})
            for (QString const& source : {ct, volume})
            {
                std::string const what =
                    QFileInfo(source).fileName().toStdString() + (asFloat ? " as float" : "") + (options ? " with options" : "");
                // Loaded anew in each round because convertToFloat() changes the image in place,
                // which would otherwise reach the later rounds.
                std::unique_ptr<SharedImageSet> image = IO::loadSharedImageSetFromPath(source, {}, nullptr, nullptr);
                ASSERT_NE(image, nullptr) << what;
                if (asFloat)
                    convertToFloat(*image);
                // The two flags and the source's base name keep the eight outputs apart, such as
                // out10-slice.nii.gz for the CT as float without options.
                QString const written =
                    folder.filePath(QString("out%1%2-%3.nii.gz").arg(int(asFloat)).arg(int(options)).arg(QFileInfo(source).baseName()));
                ASSERT_TRUE(ImageFileWriter(nifti, options, options).write({image.get()}, written, {}, nullptr)) << what;
                QStringList check = source == ct ? QStringList{"same_as_ct", ct, written} : QStringList{"same_as_nifti", volume, written};
                if (source == volume && options)
                    check << "stored";
                auto const checked = niftiSources(check);
                EXPECT_EQ(checked.exitCode, 0) << what << ": " << checked.output;
            }
}

TEST(ImageFileWriter, EveryFormatHoldsTheValuesTheImageMeans)
{
    ExportTest::registerWriters();
    QTemporaryDir folder;
    QString const ct = folder.filePath("slice.dcm");
    auto const made = niftiSources({"ct", ct});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::unique_ptr<SharedImageSet> image = IO::loadSharedImageSetFromPath(ct, {}, nullptr, nullptr);
    ASSERT_NE(image, nullptr);
    // With a shift of 0 and a scale of 1 the stored numbers would already be the Hounsfield units,
    // and a format that drops the rescale would pass unnoticed.
    ASSERT_NE(image->get(0)->descriptor().shift(), 0.0);

    // Formats that keep a rescale (NIfTI, our container) hold it; the others hold the Hounsfield units themselves and
    // say so. The bitmap formats hold no negative values and refuse the image rather than hold other values.
    std::set<QString> const keepRescale = {"nii.gz", "nii", "oxf"};
    std::set<QString> const bitmaps = {"png", "jpg", "bmp", "tif", "tiff"};
    for (IO::OutputFormat const& format : IO::outputFormats())
    {
        if (format.ioAlgorithmId.rfind("DICOM", 0) == 0)
            continue;    // writes label maps only
        std::string const what = format.name.toStdString();
        QString const path = folder.filePath("image." + format.extension);
        ImageFileWriter writer(format, false, false);
        bool const written = bool(writer.write({image.get()}, path, {}, nullptr));
        if (bitmaps.count(format.extension))
        {
            EXPECT_FALSE(written) << what;
            continue;
        }
        ASSERT_TRUE(written) << what;
        auto const checked = niftiSources({"values_as_ct", ct, path});
        EXPECT_EQ(checked.exitCode, 0) << what << ": " << checked.output;
        // Notes tell what was done to the values: nothing where the rescale is kept, otherwise the
        // shift and scale applied and the type written. With shift 1024 and scale 1, a stored 0
        // means 0 / 1 - 1024 = -1024 and is written as that.
        if (keepRescale.count(format.extension))
            EXPECT_TRUE(writer.notes().isEmpty()) << what;
        else
            EXPECT_EQ(writer.notes(), QStringList("image." + format.extension + " holds the values with their shift 1024 and scale 1 applied, as int16"))
                << what;
    }
}

/// Runs tests/support/tilted_ct.py (a CT series from a tilted gantry and the checks of what was made of it).
TestSupport::ProcessResult tiltedCt(QStringList const& arguments)
{
    // Started the same way as niftiSources(). The write command also prints JSON with the centre
    // of the ball, which the placement test reads to set its landmark.
    return TestSupport::runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
                                  QStringList{TestSupport::sourceDir() + "/tests/support/tilted_ct.py"} + arguments);
}

// Call registerWriters() first: the extension must be among the registered formats, since the
// search result is dereferenced as it is. The reference points into the list that outputFormats()
// gives out.
IO::OutputFormat const& formatWithExtension(QString const& extension)
{
    return *std::find_if(IO::outputFormats().begin(), IO::outputFormats().end(),
                         [&](IO::OutputFormat const& format) { return format.extension == extension; });
}

// A format that cannot keep a scaling holds the values meant, as floats where no integer type holds them: it says by
// how much floats round them (integers past 2^24 shifted by a fraction), and refuses values past the largest float,
// which it wrote as infinities.
TEST(ExportFiles, FormatsWithoutAScalingSayWhatFloatsRoundAndRefuseValuesPastThem)
{
    ExportTest::registerWriters();
    QTemporaryDir folder;
    // A value means stored / scale - shift, so 16777217 stands for 16777217.5. Past 2^24
    // neighbouring floats lie 2 apart, the nearest is 16777218, and the error is the 0.5 the note
    // reports. The 5 becomes 5.5, which a float holds exactly.
    auto wide = TestSupport::frame<std::int32_t>({4, 2, 1}, {16777217, 16777219, 20000001, 5});
    wide->setShiftScale(-0.5, 1.0);
    SharedImageSet const wideSet(std::move(wide));
    // Divided by the scale 1e-36, 383 becomes 3.83e38, beyond the largest float of about 3.40e38,
    // while 100 gives 1e38 and would fit. One such value is enough for the whole image to be
    // refused.
    auto huge = TestSupport::frame<std::int16_t>({4, 2, 1}, {-30, 100, 383, 7});
    huge->setShiftScale(0.0, 1e-36);
    SharedImageSet const hugeSet(std::move(huge));
    // A NIfTI header's slope 0.01 and intercept -5, as its single-precision floats give them.
    auto scaled = TestSupport::frame<std::int16_t>({4, 2, 1}, {-30, 100, 383, 7});
    // The slope turns into its reciprocal and the intercept changes sign: stored 100 means 100 /
    // 100 - 5 = -4. Because 0.01 as a float is slightly off, the scale is not exactly 100, though
    // the note prints it so.
    scaled->setShiftScale(5.0, 1.0 / double(0.01f));
    SharedImageSet const scaledSet(std::move(scaled));
    for (QString const extension : {"mhd", "nrrd", "h5"})
    {
        SCOPED_TRACE(extension.toStdString());
        ImageFileWriter writer(formatWithExtension(extension), false, false);
        ASSERT_TRUE(writer.write({&wideSet}, folder.filePath("wide." + extension), {}, nullptr));
        EXPECT_EQ(writer.notes(), QStringList("wide." + extension + " holds the values with their shift -0.5 and scale 1 applied, as float, which rounds them by up to 0.5"));
        // A writer of its own, so that the single note expected below can belong to this image
        // alone.
        ImageFileWriter scaledWriter(formatWithExtension(extension), false, false);
        ASSERT_TRUE(scaledWriter.write({&scaledSet}, folder.filePath("scaled." + extension), {}, nullptr));
        ASSERT_EQ(scaledWriter.notes().size(), 1);
        // Compared up to the type, which is left open here along with any remark on rounding.
        EXPECT_TRUE(scaledWriter.notes()[0].startsWith("scaled." + extension + " holds the values with their shift 5 and scale 100 applied, as "))
            << scaledWriter.notes()[0].toStdString();
        EXPECT_FALSE(writer.write({&hugeSet}, folder.filePath("huge." + extension), {}, nullptr));
        // A refusal must not leave a partial file behind either.
        EXPECT_FALSE(QFileInfo::exists(folder.filePath("huge." + extension)));
    }
}

TEST(ImageFileWriter, TiltedGantryImagesLabelsAndLandmarksShareTheTrueShearedPlacement)
{
    ExportTest::registerWriters();
    QTemporaryDir folder;
    auto const made = tiltedCt({"write", folder.filePath("series")});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    QJsonArray const ballCentre = QJsonDocument::fromJson(QByteArray::fromStdString(made.output)).object().value("ball").toArray();
    ASSERT_EQ(ballCentre.size(), 3) << made.output;
    std::unique_ptr<SharedImageSet> image = IO::loadSharedImageSetFromPath(folder.filePath("series"), {}, nullptr, nullptr);
    ASSERT_NE(image, nullptr);

    // The label map marks the ball (1000 HU) on the image's grid.
    ImageDescriptor const& values = image->get(0)->descriptor();
    // Copying the descriptor carries over the image's size and geometry. The rescale must be reset
    // along with the type, or the CT's shift would be applied to the labels and 1 would no longer
    // mean 1.
    ImageDescriptor descriptor = values;
    descriptor.setPixelType(PixelType::UByte);
    descriptor.setShiftScale(0.0, 1.0);
    auto labels = std::make_unique<SharedImageSet>();
    auto ball = MemImage::create(descriptor);
    // Stored values are turned into Hounsfield units before the test, so the threshold 500 is half
    // the ball's 1000. The comparison yields 0 or 1, which becomes the label.
    for (std::size_t e = 0; e < ball->elementCount(); ++e)
        static_cast<std::uint8_t*>(ball->data())[e] = values.storageToOriginal(image->mem(0)->valueAsDouble(e)) >= 500.0;
    labels->add(std::move(ball), image->matrix(0));
    labels->setModality(Data::Modality::Label);

    QString const imagePath = folder.filePath("tilted.nii.gz");
    QString const labelPath = folder.filePath("tilted-labels.nii.gz");
    ImageFileWriter writer(formatWithExtension("nii.gz"), false, false);
    ASSERT_TRUE(writer.write({image.get()}, imagePath, {}, nullptr));
    ASSERT_TRUE(writer.write({labels.get()}, labelPath, imagePath, nullptr));
    auto const placed = tiltedCt({"check_nifti", imagePath, labelPath});
    EXPECT_EQ(placed.exitCode, 0) << placed.output;

    // A landmark on the ball is exported with voxel coordinates that the image's own affine puts on the ball.
    std::vector<GeometricAnnotationType> types(1);
    types[0].name = "Ball";
    IO::FrameAnnotations annotations(1);
    annotations[0].push_back({0, Eigen::Vector3d(ballCentre[0].toDouble(), ballCentre[1].toDouble(), ballCentre[2].toDouble())});
    QString const jsonPath = folder.filePath("tilted-annotations.json");
    ASSERT_TRUE(IO::geometricAnnotationsToJson(jsonPath, annotations, types, *image, {{"Ball", 1}}));
    auto const landmark = tiltedCt({"check_landmark", jsonPath, imagePath});
    EXPECT_EQ(landmark.exitCode, 0) << landmark.output;

    // Read back, the file gives the sheared grid it was written from.
    std::unique_ptr<SharedImageSet> again = IO::loadSharedImageSetFromPath(imagePath, {}, nullptr, nullptr);
    ASSERT_NE(again, nullptr);
    // A voxel off the origin along all three axes, so an error in any column of the placement
    // moves it. The tolerance of isApprox() is relative to the length of the positions.
    EXPECT_TRUE(again->get(0)->pixelToWorld({40, 22, 21}).isApprox(image->get(0)->pixelToWorld({40, 22, 21}), 1e-5));
}

/// The world positions (LPS) of the frame's eight corner voxels, x fastest.
std::vector<Eigen::Vector3d> cornersOf(SharedImage const& frame)
{
    Eigen::Vector3i const last = frame.descriptor().dimensions() - Eigen::Vector3i::Ones();
    std::vector<Eigen::Vector3d> corners;
    // Bits 0, 1 and 2 of the counter choose the far end in x, y and z: corner 5, binary 101, is
    // (last.x, 0, last.z). The Python code and the ITK program have to list their corners in this
    // same order.
    for (int corner = 0; corner < 8; ++corner)
        corners.push_back(frame.pixelToWorld(Eigen::Vector3d(corner & 1 ? last.x() : 0, corner & 2 ? last.y() : 0, corner & 4 ? last.z() : 0)));
    return corners;
}

/// Eight "x y z" lines of corners; nothing for other text.
std::optional<std::vector<Eigen::Vector3d>> cornersFromText(std::string const& text)
{
    std::vector<Eigen::Vector3d> corners;
    for (QString const& line : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts))
    {
        QStringList const values = line.split(' ', Qt::SkipEmptyParts);
        if (values.size() != 3)
            return std::nullopt;
        corners.emplace_back(values[0].toDouble(), values[1].toDouble(), values[2].toDouble());
    }
    // Fewer or more than eight points are no full set of corners; what is returned can be compared
    // corner by corner.
    if (corners.size() != 8)
        return std::nullopt;
    return corners;
}

// Pairs the points by index, so both lists need the same order. It gives the largest distance
// rather than a mean, so one misplaced corner is enough to fail a test.
double farthestApart(std::vector<Eigen::Vector3d> const& a, std::vector<Eigen::Vector3d> const& b)
{
    double apart = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        apart = std::max(apart, (a[i] - b[i]).norm());
    return apart;
}

// A NIfTI file has one placement, which every reader takes: a sheared grid (a sform with a shear, as nibabel writes
// one; a tilted gantry's series) is written with the sform alone, qform code 0, since the rigid qform would put the
// voxels elsewhere for the readers that take it first; a rigid grid with both forms in agreement. The reader process,
// nibabel and ITK's own reader put every corner voxel where the source has it (ITK may refuse a sheared grid as not
// orthonormal rather than move it).
TEST(ImageFileWriter, NiftiOfAShearedOrTiltedGridGivesEveryReaderOnePlacement)
{
    ExportTest::registerWriters();
    QTemporaryDir folder;
    // In the sheared affine the second and third columns have the dot product 0.8 * 0.75 + 0.25 *
    // 2.5 = 1.225, so these axes are not at right angles. The oblique one is a turn by 0.4 radians
    // about z with voxel sizes 0.9, 0.8 and 2.5, whose columns stay perpendicular.
    auto const nifti = TestSupport::runPython(R"(
import sys, numpy as np, nibabel
data = (np.arange(6 * 5 * 4).reshape(6, 5, 4) % 50).astype(np.int16)
sheared = np.array([[0.9, 0.0, 0.0, -20.0], [0.0, 0.8, 0.75, 10.0], [0.0, 0.25, 2.5, 35.0], [0, 0, 0, 1]])
c, s = np.cos(0.4), np.sin(0.4)
oblique = np.array([[0.9 * c, -0.8 * s, 0.0, 4.0], [0.9 * s, 0.8 * c, 0.0, -7.0], [0.0, 0.0, 2.5, 12.0], [0, 0, 0, 1]])
for name, affine in (("sheared", sheared), ("oblique", oblique)):
    nibabel.save(nibabel.Nifti1Image(data, affine), sys.argv[1] + "/" + name + ".nii.gz")
)",
                                              {folder.path()});
    ASSERT_EQ(nifti.exitCode, 0) << nifti.output;
    auto const tilted = tiltedCt({"write", folder.filePath("tilted")});
    ASSERT_EQ(tilted.exitCode, 0) << tilted.output;

    struct Case
    {
        char const* name;
        QString source;
        // Whether the grid's axes are at right angles, which decides if a qform is expected and if
        // ITK may refuse.
        bool rigid;
    };
    for (Case const& c : {Case{"sheared sform", folder.filePath("sheared.nii.gz"), false}, Case{"tilted gantry", folder.filePath("tilted"), false},
                          Case{"oblique", folder.filePath("oblique.nii.gz"), true}})
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SharedImageSet> const source = IO::loadSharedImageSetFromPath(c.source, {}, nullptr, nullptr);
        ASSERT_NE(source, nullptr);
        // Taken from the source as loaded, so the later readings are all measured against the same
        // eight points.
        std::vector<Eigen::Vector3d> const expected = cornersOf(*source->get(0));
        QString const written = folder.filePath(QString(c.name).replace(' ', '-') + "-out.nii.gz");
        ASSERT_TRUE(ImageFileWriter(formatWithExtension("nii.gz"), false, false).write({source.get()}, written, {}, nullptr));

        std::unique_ptr<SharedImageSet> const again = IO::loadSharedImageSetFromPath(written, {}, nullptr, nullptr);
        ASSERT_NE(again, nullptr);
        EXPECT_LT(farthestApart(cornersOf(*again->get(0)), expected), 0.01) << "read back by the reader process";

        // Prints the two codes, then eight corners by the affine nibabel chose, then eight more by
        // the qform if its code is set. NIfTI's world axes point right and anterior where LPS
        // points left and posterior, so x and y change sign.
        auto const nibabel = TestSupport::runPython(R"(
import sys, numpy as np, nibabel
image = nibabel.load(sys.argv[1])
header = image.header
print(int(header["qform_code"]), int(header["sform_code"]))
def corners(affine):
    last = np.array(image.shape[:3]) - 1
    for corner in range(8):
        voxel = [last[axis] if corner >> axis & 1 else 0 for axis in range(3)]
        x, y, z = (affine @ np.append(voxel, 1.0))[:3]
        print(-x, -y, z)
corners(image.affine)
if header["qform_code"] > 0:
    corners(header.get_qform())
)",
                                                    {written});
        ASSERT_EQ(nibabel.exitCode, 0) << nibabel.output;
        QStringList lines = QString::fromStdString(nibabel.output).split('\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 9) << nibabel.output;
        // Taking the codes off the front leaves 8 lines for a sheared grid and 16 for a rigid one.
        QStringList const codes = lines.takeFirst().split(' ');
        EXPECT_EQ(codes.value(0).toStdString(), c.rigid ? "1" : "0") << "qform code";
        EXPECT_NE(codes.value(1).toStdString(), "0") << "sform code";
        std::optional<std::vector<Eigen::Vector3d>> const byNibabel = cornersFromText(lines.mid(0, 8).join('\n').toStdString());
        ASSERT_TRUE(byNibabel) << nibabel.output;
        EXPECT_LT(farthestApart(*byNibabel, expected), 0.01) << "read by nibabel";
        if (lines.size() > 8)
        {
            std::optional<std::vector<Eigen::Vector3d>> const byQform = cornersFromText(lines.mid(8).join('\n').toStdString());
            ASSERT_TRUE(byQform) << nibabel.output;
            EXPECT_LT(farthestApart(*byQform, expected), 0.01) << "the qform places the voxels elsewhere";
        }

        AppTests::LauncherRun const itk = AppTests::runProgram(TestSupport::builtProgram("itk_nifti_corners"), {written});
        ASSERT_EQ(itk.exitCode, 0) << itk.err;
        // The program ends with code 0 for a refusal too, so the text decides. A refusal is
        // accepted for sheared grids alone, and there is then nothing left to compare.
        if (!c.rigid && itk.out.rfind("refused: ", 0) == 0)
            continue;
        std::optional<std::vector<Eigen::Vector3d>> const byItk = cornersFromText(itk.out);
        ASSERT_TRUE(byItk) << itk.out;
        EXPECT_LT(farthestApart(*byItk, expected), 0.01) << "read by ITK's reader";
    }
}

}    // namespace
}    // namespace Ombrelix::Export
