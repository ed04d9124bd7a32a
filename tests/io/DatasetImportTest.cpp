/*
 * Runs Project::import on real files in a temporary folder and compares the counts, errors and
 * notes it returns with the descriptors and files the project then holds. Inputs lie in a folder
 * beside the numbered project folders, which is why linked datasets have paths that start with
 * "../". Several tests import the same entries twice to see that known datasets are recognised.
 * Tests of refused or failing imports often list the project folder afterwards, to see that no
 * partly written dataset stays behind.
 */
#include "io/DatasetImport.h"

#include "export/ExportRun.h"
#include "files/ImportEntry.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "model/ProjectSortFilter.h"
#include "sdk/core/Filesystem.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/io/ImportTestSupport.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/export/RunFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace Ombrelix {
namespace {

using namespace TestSupport;

/// Relative paths of the files below a folder, sorted.
QStringList filesBelow(QString const& folder)
{
    QStringList files;
    // The loop header has no step because next() in the body both advances the iterator and
    // returns the path.
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << QDir(folder).relativeFilePath(it.next());
    // QDirIterator promises no order, so two listings can only be compared once sorted.
    files.sort();
    return files;
}

// Sets only the two paths. Tests that need a name, a loader or a data list line set those fields
// on the result.
Import::Entry entry(QString const& path, QString const& labelMapPath = {})
{
    Import::Entry result;
    result.path = path;
    result.labelMapPath = labelMapPath;
    return result;
}

// An 8 x 6 image with one slice whose voxel i holds i + offset, so image2d(5) runs from 5 to 52.
// Different offsets let a test tell which image was loaded back.
std::unique_ptr<SharedImageSet> image2d(short offset = 0)
{
    std::vector<short> values(48);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = short(i + std::size_t(offset));
    return IoTest::set(IoTest::frame<short>({8, 6, 1}, values));
}

class DatasetImportTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the readers are registered before any
    // import looks for one.
    static void SetUpTestSuite() { IoTest::registerReaders(); }
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so tests can rely on the folder
        // and on m_project.
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(input()));
        m_project = newProject();
    }

    QString input() const { return m_dir.path() + "/input"; }

    // Each call makes a project in a folder of its own, project0 being the one SetUp stores in
    // m_project. Tests that loop over cases call it again, so that no dataset or file of one case
    // reaches the next.
    std::unique_ptr<Project> newProject()
    {
        QString const folder = m_dir.path() + "/project" + QString::number(m_projects++);
        return Project::createNewLocalProject(localSettings(folder), organAndVesselLayers(), pointLayer());
    }

    /// Writes a 2D image file into the input folder and returns its path.
    QString writeInput(QString const& name, SharedImageSet const& image) const
    {
        QString const path = input() + "/" + name;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. A failed write therefore still returns the path.
        EXPECT_TRUE(IoTest::writeImage(image, path)) << path.toStdString();
        return path;
    }

    // Declared before m_project and so destroyed after it: the project is gone before its folder
    // is deleted.
    QTemporaryDir m_dir;
    int m_projects = 0;
    std::unique_ptr<Project> m_project;
};

TEST_F(DatasetImportTest, FilesAreImportedOnceAndCountedAsExistingTheSecondTime)
{
    QString const a = writeInput("a.nii", *image2d());
    QString const b = writeInput("b.nii", *image2d(5));
    for (bool const copyData : {false, true})
    {
        std::unique_ptr<Project> project = newProject();
        int added = 0;
        int changed = 0;
        // Counts notifications, not datasets: both files arrive in one import call, which is
        // expected to notify once.
        project->descriptorsAdded.connect([&] { ++added; });
        project->descriptorChanged.connect([&](DataDescriptor*) { ++changed; });

        Project::ImportResult result = project->import({entry(a), entry(b)}, copyData, Project::AllPixelwiseLayers, nullptr);
        EXPECT_EQ(result.importedDatasets, 2);
        // The message is evaluated only if the check fails, and then there is at least one error,
        // so front() is valid here.
        EXPECT_TRUE(result.errors.empty()) << result.errors.front();
        EXPECT_EQ(added, 1);
        EXPECT_EQ(changed, 0);
        ASSERT_EQ(project->descriptors.size(), 2u);
        // The ids are reported in the order in which the descriptors were added, which is the
        // order of the entries.
        EXPECT_EQ(result.importedIds, (std::vector<std::string>{project->descriptors[0]->id.toStdString(), project->descriptors[1]->id.toStdString()}));
        DataDescriptor const& first = *project->descriptors[0];
        EXPECT_EQ(first.name, "a");
        EXPECT_EQ(first.originalDataPath, a);
        // With copyData the project owns the image and the source path is empty; without it the
        // source points to the input file.
        EXPECT_EQ(first.dataSource.isOwnedByProject(*project), copyData);
        EXPECT_EQ(first.dataSource.path, copyData ? "" : "../input/a.nii") << "a reference is kept relative to the project folder";
        EXPECT_TRUE(QFile::exists(first.thumbnailPath()));
        auto loaded = first.loadImage(nullptr);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(IoTest::values<short>(*loaded->mem(0)), IoTest::values<short>(*image2d()->mem(0)));

        // Listed after the first import, so that the comparison below shows any file the second
        // import adds or removes.
        QStringList const written = filesBelow(project->settings.path);
        // The same file spelled differently: "input//./a.nii" must match the stored "input/a.nii",
        // so a plain comparison of the given text would not be enough.
        result = project->import({entry(input() + "//./a.nii"), entry(b)}, copyData, Project::AllPixelwiseLayers, nullptr);
        EXPECT_EQ(result.existingDatasets, 2);
        EXPECT_EQ(result.importedDatasets, 0);
        EXPECT_EQ(project->descriptors.size(), 2u);
        EXPECT_EQ(filesBelow(project->settings.path), written);
        EXPECT_EQ(added, 1);
    }
}

TEST_F(DatasetImportTest, FileUrlIsCountedAsExistingOnItsSecondImport)
{
    // A space cannot stand unescaped in a URL, so this name also checks that the dataset is named
    // after the file and not after its URL form.
    QString const path = writeInput("scan one.nii", *image2d());
    QString const url = QString::fromStdString(Filesystem::Url(Filesystem::Path(path.toStdString())).string());
    EXPECT_EQ(m_project->import({entry(url)}, false, Project::AllPixelwiseLayers, nullptr).importedDatasets, 1);
    Project::ImportResult const again = m_project->import({entry(url)}, false, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(again.existingDatasets, 1);
    EXPECT_EQ(again.importedDatasets, 0);
    ASSERT_EQ(m_project->descriptors.size(), 1u);
    EXPECT_EQ(m_project->descriptors[0]->name, "scan one");
    EXPECT_NE(m_project->descriptors[0]->loadImage(nullptr), nullptr);
}

TEST_F(DatasetImportTest, DicomSeriesIsNamedAfterItsPatientAndFoundAgainByItsUrl)
{
    QString const folder = m_dir.path() + "/ct series";
    QString const uid = "1.2.826.0.1.3680043.8.498.101";
    ASSERT_FALSE(IoTest::writeDicomSeries(folder, uid, "Jane", "M", "19700131", 3).isEmpty());
    Import::Entry const series = IoTest::dicomSeriesEntry(folder, uid);

    Project::ImportResult result = m_project->import({series}, false, Project::AllPixelwiseLayers, nullptr);
    // Here the count can be wrong without any error being reported, so front() has to be guarded,
    // unlike after a check that the errors are empty.
    ASSERT_EQ(result.importedDatasets, 1) << (result.errors.empty() ? "" : result.errors.front());
    DataDescriptor const& dataset = *m_project->descriptors[0];
    EXPECT_EQ(dataset.name, "Jane (M, 1970-01-31)");
    EXPECT_EQ(dataset.imageMetadata.seriesInstanceUID, uid.toStdString());
    EXPECT_EQ(dataset.imageMetadata.slices, 3);
    std::string selected;
    // The source path names only the folder. The series UID among the loader options is what
    // selects this series when the image is loaded again.
    EXPECT_TRUE(dataset.dataSource.loaderOptions.param("seriesInstanceUID", selected));
    EXPECT_EQ(selected, uid.toStdString());
    EXPECT_EQ(dataset.dataSource.path, "../ct series");
    auto loaded = dataset.loadImage(nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->img(0)->slices(), 3);

    // The entry is a folder URL with a series selection, while the descriptor stores a relative
    // path; the two must still be seen as the same dataset.
    result = m_project->import({series}, false, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(result.existingDatasets, 1);
    EXPECT_EQ(m_project->descriptors.size(), 1u);
}

TEST_F(DatasetImportTest, OriginalLocationsOutliveTheProjectFileAsPathsOrUrls)
{
    QString const file = writeInput("scan.nii", *image2d());
    QString const folder = m_dir.path() + "/data/ct20";
    QString const uid = "1.2.826.0.1.3680043.8.498.121";
    ASSERT_FALSE(IoTest::writeDicomSeries(folder, uid, "Jane", "", "", 2).isEmpty());
    Import::Entry const series = IoTest::dicomSeriesEntry(folder, uid);
    // The series entry carries a URL and the file entry a plain path, so the loop below covers
    // both forms of original location.
    ASSERT_TRUE(series.path.startsWith("file://"));

    for (bool const copy : {false, true})
    {
        SCOPED_TRACE(copy ? "copied" : "linked");
        std::unique_ptr<Project> project = newProject();
        Project::ImportResult const result = project->import({entry(file), series}, copy, Project::AllPixelwiseLayers, nullptr);
        ASSERT_EQ(result.importedDatasets, 2) << (result.errors.empty() ? "" : result.errors.front());
        ProjectHelpers::ProjectDB db;
        project->configuration(&db.project);
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(project->settings.path, std::move(db)));
        // Copied before reset(), since the settings go away with the project and the folder is
        // needed to open it again.
        QString const projectFolder = project->settings.path;
        // Closes the project first, so what is checked next can only come from the project file.
        project.reset();

        std::unique_ptr<Project> const reopened = Project::loadLocalProject(
            projectFolder, ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(projectFolder)).project, true);
        ASSERT_EQ(reopened->descriptors.size(), 2u);
        EXPECT_EQ(reopened->descriptors[0]->originalDataPath, file);
        // The URL comes back as it was given and is not turned into a path.
        EXPECT_EQ(reopened->descriptors[1]->originalDataPath, series.path);

        // Each pass exports to its own folder, so the second cannot read the list written by the
        // first.
        QString const output = m_dir.path() + (copy ? "/export-copied" : "/export-linked");
        ASSERT_TRUE(QDir().mkpath(output));
        ProjectSortFilter sortFilter(*reopened);
        Export::ExportDataResult const exported =
            Export::exportData(*reopened, &sortFilter, ExportTest::exportOptions(*reopened, output, "nii.gz"), nullptr);
        ASSERT_EQ(exported.exportedCount, 2);
        QFile list(output + "/data_list.txt");
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        // Skipping empty parts drops the empty string after a final newline, which leaves the
        // header and one line for each of the two datasets.
        QStringList const lines = QString::fromUtf8(list.readAll()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 3);
        // The header fixes which column is meant: index 3, the fourth, is the one read from the
        // dataset lines below.
        EXPECT_EQ(lines[0].split('\t')[3], "originalDataPath");
        EXPECT_EQ(lines[1].split('\t')[3], file);
        EXPECT_EQ(lines[2].split('\t')[3], series.path);
    }
}

TEST_F(DatasetImportTest, FolderYieldsOneDatasetPerSeries)
{
    QString const folder = m_dir.path() + "/study";
    // Both series have the same patient and no sex or birth date, so their names would be equal
    // without the number: "Joe" and "Joe (1)".
    for (QString const uid : {"1.2.826.0.1.3680043.8.498.111", "1.2.826.0.1.3680043.8.498.112"})
        ASSERT_FALSE(IoTest::writeDicomSeries(folder, uid, "Joe", "", "", 2).isEmpty());
    // The entry points to the folder without choosing a series, so the loader returns both and the
    // import has to split them.
    Import::Entry study = entry(folder);
    study.loaderId = "DICOM.DicomIOAlgorithmFile";

    Project::ImportResult const result = m_project->import({study}, false, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(result.importedDatasets, 2);
    ASSERT_EQ(m_project->descriptors.size(), 2u);
    // Nothing here relies on which series comes first. Two different UIDs in the set show that no
    // series was imported twice.
    std::set<std::string> series;
    for (std::size_t i = 0; i < 2; ++i)
    {
        DataDescriptor const& dataset = *m_project->descriptors[i];
        EXPECT_EQ(dataset.name, i == 0 ? "Joe" : "Joe (1)");
        // Each names its series, not its position among the folder's series.
        std::string named;
        EXPECT_TRUE(dataset.dataSource.loaderOptions.param("seriesInstanceUID", named));
        EXPECT_EQ(named, dataset.imageMetadata.seriesInstanceUID);
        EXPECT_EQ(dataset.dataSource.imageIndex, 0u);
        EXPECT_EQ(dataset.dataSource.path, "../study");
        series.insert(dataset.imageMetadata.seriesInstanceUID);
    }
    EXPECT_EQ(series.size(), 2u);
    // Datasets are counted as existing one by one, so a single folder entry gives 2.
    EXPECT_EQ(m_project->import({study}, false, Project::AllPixelwiseLayers, nullptr).existingDatasets, 2);
}

TEST_F(DatasetImportTest, DatasetNames)
{
    // One naming case: the name of the entry, the patient data, the image's index within its entry
    // and the name expected from them.
    struct Case
    {
        std::string entryName;
        std::string patient;
        ImageInfoDataComponent::Sex sex;
        std::string birthDate;
        std::size_t index;
        QString expected;
    };
    using Sex = ImageInfoDataComponent::Sex;
    // The cases show which source wins. An entry name comes first, then the patient with sex and
    // birth date in parentheses, then the series UID when the patient name is empty. A birth date
    // is used only as eight digits: "19700131" becomes 1970-01-31, while "1970-01-31" is left out
    // and gives "P (O)". An index above 0 is appended, so index 2 gives "P (2)".
    for (Case const& c : {Case{"", "P", Sex::Male, "19700131", 0, "P (M, 1970-01-31)"}, Case{"", "P", Sex::Unknown, "19700131", 0, "P (1970-01-31)"},
                          Case{"", "P", Sex::Female, "", 0, "P (F)"}, Case{"", "P", Sex::Other, "1970-01-31", 0, "P (O)"},
                          Case{"", "P", Sex::Unknown, "", 2, "P (2)"}, Case{"", "", Sex::Male, "19700131", 0, "1.2.3"},
                          Case{"Chosen", "P", Sex::Male, "", 1, "Chosen (1)"}})
    {
        auto image = image2d();
        auto& info = image->components().getOrCreate<ImageInfoDataComponent>();
        info.patientName = c.patient;
        info.patientSex = c.sex;
        info.patientBirthDate = c.birthDate;
        info.seriesInstanceUid = std::string("1.2.3");
        // The file name is set in every case but never expected, since the patient or the series
        // UID takes precedence over it.
        Import::Entry named = entry("/data/scan.nii.gz");
        named.name = c.entryName;
        EXPECT_EQ(Import::datasetName(named, *image, c.index), c.expected) << c.patient << " " << c.birthDate;
    }

    // Without patient data the file name is used, less both parts of ".nii.gz". With an empty path
    // the image's own name follows, and "<noname>" is the last resort, which is numbered like the
    // others.
    auto plain = image2d();
    EXPECT_EQ(Import::datasetName(entry("/data/scan.nii.gz"), *plain, 0), "scan");
    plain->setName("own name");
    EXPECT_EQ(Import::datasetName(entry(""), *plain, 0), "own name");
    plain->setName("");
    EXPECT_EQ(Import::datasetName(entry(""), *plain, 1), "<noname> (1)");
}

TEST_F(DatasetImportTest, FileWithSeveralImagesYieldsNumberedDatasets)
{
    // Offsets 1 to 3 make the images differ, so the comparison with image2d(i + 1) below fails if
    // a wrong image of the file is loaded.
    auto one = image2d(1), two = image2d(2), three = image2d(3);
    QString const path = input() + "/multi.oxf";
    ASSERT_TRUE(IoTest::writeOxf({one.get(), two.get(), three.get()}, path));

    Project::ImportResult const result = m_project->import({entry(path)}, false, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(result.importedDatasets, 3);
    ASSERT_EQ(m_project->descriptors.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        DataDescriptor const& dataset = *m_project->descriptors[i];
        // The first dataset keeps the bare name and the numbers start at 1: "multi", "multi (1)",
        // "multi (2)".
        EXPECT_EQ(dataset.name, i == 0 ? QString("multi") : QString("multi (%1)").arg(i));
        // All three share one file, and the index is what tells them apart on loading and on the
        // second import.
        EXPECT_EQ(dataset.dataSource.imageIndex, i);
        auto loaded = dataset.loadImage(nullptr);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(IoTest::values<short>(*loaded->mem(0)), IoTest::values<short>(*image2d(short(i + 1))->mem(0)));
    }
    EXPECT_EQ(m_project->import({entry(path)}, false, Project::AllPixelwiseLayers, nullptr).existingDatasets, 3);
}

TEST_F(DatasetImportTest, RefusedImportsLeaveTheProjectAsItWas)
{
    QString const volume = writeInput("volume.nii", *IoTest::set(IoTest::frame<short>({4, 4, 3})));
    // Takes only 2D images, so the volume with 3 slices does not fit.
    m_project->settings.dataType = Flags<Project::DataType>{Project::Data2DSingleChannel, Project::Data2DMultiChannel};
    Project::ImportResult result = m_project->import({entry(volume)}, true, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(result.incompatibleDatasets, 1);
    EXPECT_EQ(result.importedDatasets, 0);
    // The skipped file is named with its kind and the kinds the project takes, which its settings change.
    EXPECT_EQ(result.skipped, std::vector<std::string>{volume.toStdString() + ": Grayscale 3D Images (4 x 4 x 3, 1 channel), which the project's "
                                                                              "image types (Grayscale 2D Images, Multi-Channel 2D Images) leave out"});

    result = m_project->import({entry(input() + "/missing.nii")}, true, Project::AllPixelwiseLayers, nullptr);
    ASSERT_EQ(result.errors.size(), 1u);
    // rfind with position 0 tests whether the text starts with this prefix. The rest is the
    // reader's own reason, which is not fixed here.
    EXPECT_EQ(result.errors[0].rfind("Cannot add data to project: Failed to load dataset from " + input().toStdString() + "/missing.nii: ", 0), 0u)
        << result.errors[0];
    EXPECT_TRUE(m_project->descriptors.empty());
    // Only files are listed, so folders made with the project do not count. Neither refusal may
    // leave an image copy or a thumbnail, although copying was asked for.
    EXPECT_TRUE(filesBelow(m_project->settings.path).isEmpty());

    Project readOnly(true, Project::Local, nullptr);
    result = readOnly.import({entry(volume)}, true, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(result.errors, std::vector<std::string>{"Project is readonly."});
    // A read-only project reports an error and leaves the counts at zero, even for a volume that
    // was counted as incompatible above.
    EXPECT_EQ(result.incompatibleDatasets + result.importedDatasets, 0);
    EXPECT_TRUE(readOnly.descriptors.empty());
}

TEST_F(DatasetImportTest, LabelMapOfAnEntryIsValidatedBeforeTheDatasetIsWritten)
{
    QString const image = writeInput("image.nii", *image2d());
    std::vector<std::uint8_t> labels(48, 0);
    labels[3] = 1;
    labels[4] = 2;
    QString const fitting = writeInput("fitting.nii", *IoTest::set(IoTest::frame<std::uint8_t>({8, 6, 1}, labels)));
    // Signed voxels are accepted as long as each value is a defined label; the type alone is no
    // reason to refuse.
    std::vector<short> signedLabels(48, 0);
    signedLabels[5] = 2;
    QString const signedFitting = writeInput("signed.nii", *IoTest::set(IoTest::frame<short>({8, 6, 1}, signedLabels)));
    // Changed only after signed.nii has been written. The same vector then serves for the negative
    // case, so the order of these lines matters.
    signedLabels[6] = -1;
    QString const signedNegative = writeInput("negative.nii", *IoTest::set(IoTest::frame<short>({8, 6, 1}, signedLabels)));
    QString const smaller = writeInput("smaller.nii", *IoTest::set(IoTest::frame<std::uint8_t>({4, 3, 1})));
    // Never written, so loading it has to fail.
    QString const missing = input() + "/none.nii";
    // The same labels stored with x reversed land where they lie; beside the image they are refused.
    std::vector<std::uint8_t> reversedLabels(48, 0);
    reversedLabels[4] = 1;
    reversedLabels[3] = 2;
    auto mirroredSet = IoTest::set(IoTest::frame<std::uint8_t>({8, 6, 1}, reversedLabels));
    Eigen::Matrix4d reversed = Eigen::Matrix4d::Identity();
    // Maps x to 7 - x. The label 1 stored at x = 4 lands at 3 and the label 2 stored at x = 3
    // lands at 4, which is exactly the vector labels, the result expected for this case.
    reversed(0, 0) = -1;
    reversed(0, 3) = 7;
    mirroredSet->setMatrix(reversed, 0);
    QString const mirrored = writeInput("mirrored.nii", *mirroredSet);
    Eigen::Matrix4d beside = Eigen::Matrix4d::Identity();
    // The image covers x from 0 to 7, so a map that starts at 40 has no voxel in common with it.
    beside(0, 3) = 40;
    mirroredSet->setMatrix(beside, 0);
    QString const besideImage = writeInput("beside.nii", *mirroredSet);
    // Values no label of the first layer defines, above 250 among them, would be stored where saving refuses them.
    std::vector<std::uint8_t> undefinedLabels = labels;
    undefinedLabels[7] = 25;
    undefinedLabels[8] = 200;
    undefinedLabels[9] = 253;
    // A second voxel of 253 checks that voxels are counted per value: 25 and 200 appear with 1,
    // 253 with 2. The labels 1 and 2 copied from above are defined and must not be named.
    undefinedLabels[10] = 253;
    QString const undefined = writeInput("undefined.nii", *IoTest::set(IoTest::frame<std::uint8_t>({8, 6, 1}, undefinedLabels)));

    // An empty error means that the import succeeds and stored holds the voxels expected in the
    // layer; otherwise stored is not used.
    struct Case
    {
        QString labelMap;
        std::string error;
        std::vector<std::uint8_t> stored;
    };
    std::vector<std::uint8_t> signedStored(48, 0);
    signedStored[5] = 2;
    for (Case const& c : {Case{fitting, "", labels}, Case{signedFitting, "", signedStored},
                          Case{signedNegative, "The label map " + signedNegative.toStdString() + " holds the value -1 (1 voxel), which no label of the layer \"Organs\" defines.", {}},
                          Case{smaller, "The label map " + smaller.toStdString() + " is of another size than the dataset's image: 4 x 3 x 1 voxels, the image 8 x 6 x 1.", {}}, Case{missing, "Could not load label map from " + missing.toStdString(), {}},
                          Case{mirrored, "", labels},
                          Case{besideImage, "frame 1 of the label map lies outside the image: first voxel at (40, 0, 0) (the image (0, 0, 0)).", {}},
                          Case{undefined,
                               "The label map " + undefined.toStdString() +
                                   " holds the values 25 (1 voxel), 200 (1 voxel) and 253 (2 voxels), which no label of the layer \"Organs\" defines.",
                               {}}})
    {
        // A new project for each case, so descriptors[0] and the file listing belong to this case
        // alone.
        std::unique_ptr<Project> project = newProject();
        Project::ImportResult const result = project->import({entry(image, c.labelMap)}, true, Project::AllPixelwiseLayers, nullptr);
        SCOPED_TRACE(c.labelMap.toStdString());
        if (c.error.empty())
        {
            EXPECT_EQ(result.importedLabelMaps, 1);
            ASSERT_EQ(project->descriptors.size(), 1u);
            DataDescriptor::PixelwiseData const& layer = *project->descriptors[0]->pixelwise(0);
            EXPECT_TRUE(layer.hasData());
            EXPECT_EQ(layer.fileTimestamp(), 1u);
            EXPECT_TRUE(QFile::exists(layer.thumbnailPath()));
            auto stored = layer.loadLabelMap(nullptr);
            // Two things can be absent, the result itself and the image in it, so both are checked
            // before the voxels are read.
            ASSERT_TRUE(stored && *stored);
            EXPECT_EQ(IoTest::values<std::uint8_t>(*(*stored)->mem(0)), c.stored);
            continue;
        }
        EXPECT_EQ(result.failedLabelMaps, 1);
        EXPECT_EQ(result.importedDatasets, 0);
        ASSERT_EQ(result.errors.size(), 1u);
        // Searches within the message, because the expected text may be only a part of it.
        EXPECT_NE(result.errors[0].find(c.error), std::string::npos) << result.errors[0];
        EXPECT_TRUE(project->descriptors.empty());
        // A refused label map takes its dataset with it: with no files at all, neither the image
        // copy nor the thumbnail was left.
        EXPECT_TRUE(filesBelow(project->settings.path).isEmpty()) << filesBelow(project->settings.path).join(", ").toStdString();
    }

    // The line of a data list: its refusal names the line and the label map as the line gives it.
    std::unique_ptr<Project> project = newProject();
    // Uses the map of the wrong size again, but the message must show listedLabelMapPath and not
    // the full path that was loaded.
    Import::Entry listed = entry(image, smaller);
    listed.listLine = 3;
    listed.listedLabelMapPath = "input/smaller.nii";
    Project::ImportResult const result = project->import({listed}, true, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(result.errors, std::vector<std::string>{"Line 3 of the data list: The label map input/smaller.nii is of another size than the "
                                                      "dataset's image: 4 x 3 x 1 voxels, the image 8 x 6 x 1."});
}

/// Labelled voxels of an entry's label map that lie outside the image are named in the import's notes with the file
/// they come from, beside the imported map. Before, only the log said so, naming neither file nor dataset.
TEST_F(DatasetImportTest, LabelledVoxelsLeftOutsideTheImageAreNamedInTheNotesWithTheirFile)
{
    QString const image = writeInput("image.nii", *image2d());
    std::vector<std::uint8_t> labels(48, 0);
    labels[1] = 1;
    labels[7] = 2;
    auto shiftedSet = IoTest::set(IoTest::frame<std::uint8_t>({8, 6, 1}, labels));
    Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
    // Moves the map by 2 in x. The label 1 at x = 1 lands at 3, inside the image, while the label
    // 2 at x = 7 lands at 9, past the last column 7, and is the one voxel the note reports.
    shifted(0, 3) = 2;
    shiftedSet->setMatrix(shifted, 0);
    QString const labelMap = writeInput("shifted.nii", *shiftedSet);

    Project::ImportResult const result = m_project->import({entry(image, labelMap)}, true, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(result.importedLabelMaps, 1);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.notes, std::vector<std::string>{"The label map " + labelMap.toStdString() +
                                                     ": 1 labelled voxel of the label map lies outside the image and was left out (label 2)"});
    ASSERT_EQ(m_project->descriptors.size(), 1u);
    auto stored = m_project->descriptors[0]->pixelwise(0)->loadLabelMap(nullptr);
    ASSERT_TRUE(stored && *stored);
    // Only the label that stayed inside is stored, at its shifted place.
    std::vector<std::uint8_t> expected(48, 0);
    expected[3] = 1;
    EXPECT_EQ(IoTest::values<std::uint8_t>(*(*stored)->mem(0)), expected);
}

TEST_F(DatasetImportTest, FilesOfADatasetWhoseLabelMapCannotBeStoredAreRemoved)
{
    QString const image = writeInput("image.nii", *image2d());
    // Same size as the image and filled with the label 1, so the map passes validation and the
    // import fails only when storing it.
    QString const labels = writeInput("labels.nii", *IoTest::set(IoTest::frame<std::uint8_t>({8, 6, 1}, std::vector<std::uint8_t>(48, 1))));
    // The first layer's folder is a file: the label map cannot be written after the image copy and thumbnail were.
    QString const layerFolder = m_project->settings.path + "/dadoru/" + m_project->pixelwiseLayers[0]->id();
    // A file cannot be created under the name of an existing folder, so the folder goes first.
    ASSERT_TRUE(QDir(layerFolder).removeRecursively());
    QFile blocker(layerFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Project::ImportResult const result = m_project->import({entry(image, labels)}, true, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(result.failedLabelMaps, 1);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].rfind("Label map ", 0), 0u) << result.errors[0];
    EXPECT_TRUE(m_project->descriptors.empty());
    // Only the blocking file remains, which shows that the image copy and thumbnail written
    // earlier were removed again.
    EXPECT_EQ(filesBelow(m_project->settings.path), QStringList{"dadoru/" + m_project->pixelwiseLayers[0]->id()});
}

TEST_F(DatasetImportTest, LabelMapImagesAmongEntriesGoToTheLayerImportAfterTheDatasets)
{
    QString const image = writeInput("image.nii", *image2d());
    // The modality is what marks this as a label map; its voxels are all zero, so the content
    // plays no part.
    auto labels = IoTest::set(IoTest::frame<std::uint8_t>({8, 6, 1}), Data::Modality::Label);
    QString const labelPath = input() + "/labels.oxf";
    ASSERT_TRUE(IoTest::writeOxf({labels.get()}, labelPath));

    // The label map comes first in the list, yet the image is imported as a dataset and the map is
    // set aside in labelMapEntries for the later layer import.
    Project::ImportResult result = m_project->import({entry(labelPath), entry(image)}, true, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(result.importedDatasets, 1);
    ASSERT_EQ(result.labelMapEntries.size(), 1u);
    EXPECT_EQ(result.labelMapEntries[0].path, labelPath);
    // It references no DICOM dataset, so the layer import fails.
    EXPECT_EQ(result.failedLabelMaps, 1);
    EXPECT_EQ(result.errors, std::vector<std::string>{"Failed to import layers for entry: " + labelPath.toStdString() + ". It names no series it was made for."});

    std::unique_ptr<Project> project = newProject();
    IoTest::CancelingProgress cancelAfterFirst("Importing data...", 1);
    result = project->import({entry(labelPath), entry(image)}, true, Project::AllPixelwiseLayers, &cancelAfterFirst);
    EXPECT_TRUE(result.canceled);
    // The label map was already set aside when the import was canceled, but the layer import did
    // not run: there is no failed map and no error, unlike in the first import.
    EXPECT_EQ(result.labelMapEntries.size(), 1u);
    EXPECT_EQ(result.importedDatasets, 0);
    EXPECT_EQ(result.failedLabelMaps, 0);
    EXPECT_TRUE(result.errors.empty());
}

TEST_F(DatasetImportTest, InMemoryProjectReferencesTheSourceAndWritesNothing)
{
    QString const image = writeInput("image.nii", *image2d());
    std::unique_ptr<Project> project = Project::dummyProject(Project::Pixelwise, organAndVesselLayers(), {});
    project->settings.dataType = 0xF;
    // Lists the whole temporary folder, because this project was created without a folder in it.
    QStringList const before = filesBelow(m_dir.path());
    Project::ImportResult const result = project->import({entry(image)}, true, Project::AllPixelwiseLayers, nullptr);
    EXPECT_EQ(result.importedDatasets, 1);
    ASSERT_EQ(project->descriptors.size(), 1u);
    // Although copying was asked for, the source is referenced, and by its full path instead of
    // one relative to a project folder.
    EXPECT_EQ(project->descriptors[0]->dataSource.path, image.toStdString());
    EXPECT_NE(project->descriptors[0]->loadImage(nullptr), nullptr);
    EXPECT_EQ(filesBelow(m_dir.path()), before);
}

// nibabel's float64 volume "doubles.nii.gz" of 0.1 * index (not on the fast gzip path), and beside it "doubles.nii",
// another image of another shape, which the NIfTI library read the voxels of in its place.
TEST_F(DatasetImportTest, ACopiedImageKeepsTheValuesOfTheFileNamedAndTheReportSaysWhereTheyWereRounded)
{
    // Fortran order lets the first axis run fastest, as the voxels lie in memory. Voxel i thus
    // holds 0.1 * i: index 5 is (0, 1, 0) and holds 0.5. The second file differs in type, shape
    // and values, so reading it by mistake cannot go unnoticed.
    auto const written = TestSupport::runPython(R"(
import sys, numpy as np, nibabel
folder = sys.argv[1]
nibabel.save(nibabel.Nifti1Image(np.arange(60, dtype=np.float64).reshape(5, 4, 3, order="F") * 0.1, np.eye(4)), folder + "/doubles.nii.gz")
nibabel.save(nibabel.Nifti1Image(np.full((3, 3, 3), 7, np.int16), np.eye(4)), folder + "/doubles.nii")
)",
                                                {input()});
    ASSERT_EQ(written.exitCode, 0) << written.output;
    m_project->settings.dataType = 0xF;
    Project::ImportResult const result = m_project->import({entry(input() + "/doubles.nii.gz")}, true, Project::AllPixelwiseLayers, nullptr);
    ASSERT_EQ(result.importedDatasets, 1) << (result.errors.empty() ? std::string() : result.errors.front());
    ASSERT_EQ(result.notes.size(), 1u);
    // The text is checked only up to the size of the change, so the test does not depend on how
    // that number is printed.
    EXPECT_NE(result.notes[0].find("'doubles.nii.gz': its 64-bit floating-point values are held as 32-bit floats, which changes them by up to"),
              std::string::npos)
        << result.notes[0];

    // Makes sure that the image loaded next is the project's copy and not the input file.
    ASSERT_TRUE(m_project->descriptors[0]->dataSource.isOwnedByProject(*m_project));
    auto const stored = m_project->descriptors[0]->loadImage(nullptr);
    ASSERT_NE(stored, nullptr);
    std::vector<float> expected(60);
    // Multiplied in double and rounded to float once, as the import does with the file's values.
    // Multiplying in float could differ in the last bit and break the exact comparison.
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = float(double(i) * 0.1);
    EXPECT_EQ(stored->mem(0)->descriptor().dimensions(), Eigen::Vector3i(5, 4, 3));
    EXPECT_EQ(IoTest::values<float>(*stored->mem(0)), expected);
}

TEST_F(DatasetImportTest, AnImageThatCannotBeStoredIsReportedWithTheReasonOfTheWrite)
{
    // 65536 voxels of 2 bytes are 131072 bytes. Noise hardly compresses, so the stored copy is
    // sure to exceed the limit of 4096 bytes.
    std::vector<short> noise(64 * 64 * 16);
    // A fixed seed gives the same voxels in every run.
    std::uint32_t state = 12345;
    // Each step of the generator wraps at 32 bits, which is well defined for unsigned values. The
    // upper 16 bits are taken because the low bits of such a generator repeat after short periods.
    for (short& value : noise)
        value = short((state = state * 1664525u + 1013904223u) >> 16);
    // Written before the limit applies, so only the copy for the project can run into it.
    QString const image = writeInput("noise.nii", *IoTest::set(IoTest::frame<short>({64, 64, 16}, noise)));
    // Declared outside the block, so the result can be checked after the limit has been lifted.
    Project::ImportResult result;
    {
        // Files may not grow past 4 KiB, as on a full disk.
        TestSupport::ScopedFileSizeLimit const full(4096);
        result = m_project->import({entry(image)}, true, Project::AllPixelwiseLayers, nullptr);
    }
    EXPECT_EQ(result.importedDatasets, 0);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].rfind("Cannot add data to project: Failed to save from " + image.toStdString() + " to OmbrelixFile in project directory: ", 0), 0u)
        << result.errors[0];
    // This is the system's text for a write past the file size limit, so the cause reaches the
    // report and not just the fact that saving failed.
    EXPECT_NE(result.errors[0].find("File too large"), std::string::npos) << result.errors[0];
}

}    // namespace
}    // namespace Ombrelix
