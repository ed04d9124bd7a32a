/*
 * Exports four images with painted labels as DICOM and has a Python script judge the files
 * written. The script first creates the source images once for the whole suite and reports their
 * UIDs as JSON. Before each test, SetUp loads these images into a new demo project, paints a few
 * voxels and notes their world positions. The test then exports with one combination of options
 * and passes the UIDs, positions and options to the script's check, which answers with a list of
 * faults.
 */
#include "export/ExportRun.h"
#include "model/DataDescriptor.h"
#include "model/ProjectSortFilter.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"
#include "tests/export/RunFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Ombrelix::Export {
namespace {

/// The sources of other programs (tests/export/dicom_export.py): an oblique CT series and a CT slice written by
/// pydicom, a left-handed int16 volume and an 8-bit 2D image written by nibabel.
struct Source
{
    // Serves as the dataset name and as the key under which the UIDs and the painted positions are
    // stored, so it must match the names the Python script reports.
    char const* name;
    char const* path;
    char const* loader;
    bool dicom;
};

constexpr Source sources[] = {
    {"dicom3d", "dicom3d", "DICOM.DicomIOAlgorithmFolder", true},
    {"dicom2d", "dicom2d", "DICOM.DicomIOAlgorithmFolder", true},
    {"nifti3d", "nifti3d.nii.gz", "IO.NiftiIo", false},
    {"nifti2d", "nifti2d.nii.gz", "IO.NiftiIo", false},
};

struct DicomCase
{
    char const* description;
    bool labelsOnly;
    bool preservePatientInformation;
};

class DicomExportTest : public ::testing::TestWithParam<DicomCase>
{
protected:
    static void SetUpTestSuite()
    {
        ExportTest::registerWriters();
        s_sources = new QTemporaryDir;
        auto const written = TestSupport::runProcess(
            "/usr/bin/python3", {TestSupport::sourceDir() + "/tests/export/dicom_export.py", "sources", s_sources->path()});
        // Only the last line of the output is read as JSON, so earlier lines may hold other
        // messages. Unreadable output leaves s_uids empty, and the first check in SetUp then stops
        // the test.
        QList<QByteArray> const lines = QByteArray::fromStdString(written.output).trimmed().split('\n');
        s_uids = QJsonDocument::fromJson(lines.last()).object();
        ASSERT_EQ(written.exitCode, 0) << written.output;
    }
    static void TearDownTestSuite()
    {
        delete s_sources;
        s_sources = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_uids.isEmpty());
        project = ExportTest::openDemoProject(root.path() + "/demo");
        auto const& types = project->pixelwise(0)->types();
        // Takes the first label type with a non-zero value, so the painted voxels differ from a
        // background of 0.
        auto const painted = std::find_if(types.begin(), types.end(), [](PixelwiseLabelType const& type) { return type.value != 0; });
        ASSERT_NE(painted, types.end());
        std::uint8_t const value = painted->value;
        for (Source const& source : sources)
        {
            DataSource dataSource;
            dataSource.path = (s_sources->path() + '/' + source.path).toStdString();
            dataSource.loader = source.loader;
            // Added with empty metadata, because the size and geometry are known only after the
            // image has been loaded through the dataset; they are filled in below.
            project->descriptors.push_back(DataDescriptor::create(*project, source.name, ImageMetadata(), dataSource));
            DataDescriptor& dataset = *project->descriptors.back();
            auto image = dataset.tryLoadImage(nullptr);
            ASSERT_TRUE(image) << source.name << ": " << image.error();
            dataset.imageMetadata = imageMetadataFromImageSet(**image);

            // A few voxels of the first label, at both ends of the grid.
            auto labels = Seg::createCompatibleLabelMap(**image);
            SharedImage& grid = *labels->get(0);
            Eigen::Vector3i const size = grid.descriptor().dimensions();
            QJsonArray positions;
            // The last position is the far corner, size minus one along each axis. The middle one
            // needs at least 2 by 3 pixels in the plane, and its z of 0 also fits a 2D image.
            for (Eigen::Vector3i const& voxel : {Eigen::Vector3i(0, 0, 0), Eigen::Vector3i(1, 2, 0), Eigen::Vector3i(size - Eigen::Vector3i::Ones())})
            {
                // Voxels are stored with x running fastest, then y, then z. In a grid of 4 x 5 x
                // 3, voxel (1, 2, 0) is at 1 + 4 * 2 = 9 and the far corner (3, 4, 2) at 3 + 4 *
                // (4 + 5 * 2) = 59, the last of 60.
                labels->mem(0)->typed<std::uint8_t>()->pointer()[std::size_t(voxel.x() + size.x() * (voxel.y() + size.y() * voxel.z()))] = value;
                // Positions are noted in world coordinates, so the check does not depend on how
                // the export orders or flips the voxels.
                Eigen::Vector3d const world = grid.pixelToWorld(voxel.cast<double>());
                positions.append(QJsonArray{world.x(), world.y(), world.z()});
            }
            // The voxels were written through a raw pointer, which the image cannot notice. It has
            // to be told that its memory copy changed before the label map is saved.
            grid.setDirtyMem();
            ASSERT_TRUE(dataset.pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));
            labelled[source.name] = positions;
            exported.push_back(&dataset);
        }
    }

    // Builds the JSON the check compares the export with. UIDs are added only for the DICOM
    // sources, since the NIfTI files have none.
    QByteArray expectations(DicomCase const& test) const
    {
        QJsonObject described;
        for (Source const& source : sources)
        {
            QJsonObject entry{{"kind", source.dicom ? "dicom" : "nifti"}, {"path", s_sources->path() + '/' + source.path}};
            if (source.dicom)
                entry["uids"] = s_uids[source.name];
            described[source.name] = entry;
        }
        return QJsonDocument(QJsonObject{{"labelsOnly", test.labelsOnly},
                                         {"preserve", test.preservePatientInformation},
                                         {"sources", described},
                                         {"labels", labelled}})
            .toJson();
    }

    static inline QTemporaryDir* s_sources = nullptr;
    static inline QJsonObject s_uids;
    // Declared before project, so the project is destroyed first and its folder is removed
    // afterwards.
    QTemporaryDir root;
    std::unique_ptr<Project> project;
    std::vector<DataDescriptor*> exported;
    QJsonObject labelled;
};

// Every combination the Export screen offers with "DICOM File": labels alone or with images, with or without patient
// information, 2D and 3D images read from DICOM and from NIfTI. dciodvfy finds every object valid, pydicom finds each
// image's values where the source holds them, the labels where they were painted, and the segmentation referring to
// the image written beside it (same study, frame of reference and patient), or to the source series when only the
// labels are written with the patient information; without it no UID or name of the source is written.
TEST_P(DicomExportTest, EveryObjectIsValidAndTheyReferToEachOther)
{
    DicomCase const& test = GetParam();
    QString const output = root.path() + "/export";
    ASSERT_TRUE(QDir().mkpath(output));
    ExportOptions options = ExportTest::exportOptions(*project, output, "dcm");
    options.exportLabelmapOnly = test.labelsOnly;
    options.preservePatientInformation = test.preservePatientInformation;
    options.useDatasetNameAsFilename = true;
    // Limits the export to the four datasets added in SetUp. Any the demo project brings along
    // stay out, which the expected count of 4 relies on.
    options.filtering.selection = ExportOptions::FilteringOptions::SelectedDatasets;
    ProjectSortFilter sortFilter(*project);
    sortFilter.setSelection(exported);
    EXPECT_TRUE(options.imageRefusal(exported).isEmpty()) << options.imageRefusal(exported).toStdString();

    ExportDataResult const result = exportData(*project, &sortFilter, options, nullptr);
    ASSERT_TRUE(result.success) << result.refusal.toStdString();
    EXPECT_EQ(result.failedCount, 0) << result.failedDatasets.join("; ").toStdString();
    EXPECT_EQ(result.exportedCount, 4);

    auto const check = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/export/dicom_export.py", "check", output},
                                               expectations(test));
    QList<QByteArray> const lines = QByteArray::fromStdString(check.output).trimmed().split('\n');
    QJsonObject const checked = QJsonDocument::fromJson(lines.last()).object();
    ASSERT_EQ(check.exitCode, 0) << check.output;
    // Each fault becomes a failure of its own without ending the test, so one run shows them all.
    for (QJsonValue const fault : checked["faults"].toArray())
        ADD_FAILURE() << fault.toString().toStdString();
    // One validated object per source when only labels are written, and two, the image and its
    // labels, otherwise: 4 or 8 for the four sources.
    EXPECT_EQ(checked["dciodvfy"].toObject().size(), test.labelsOnly ? 4 : 8) << check.output;
    std::cout << test.description << ": " << QJsonDocument(checked["dciodvfy"].toObject()).toJson(QJsonDocument::Compact).toStdString() << '\n';
}

INSTANTIATE_TEST_SUITE_P(ScreenCombinations, DicomExportTest,
                         ::testing::Values(DicomCase{"labels and images, patient information kept", false, true},
                                           DicomCase{"labels and images, patient information removed", false, false},
                                           DicomCase{"labels only, patient information kept", true, true},
                                           DicomCase{"labels only, patient information removed", true, false}),
                         [](auto const& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // descriptions with their spaces and commas cannot be used. The two
                             // flags give four distinct names, such as LabelsOnlyKept.
                             return std::string(info.param.labelsOnly ? "LabelsOnly" : "LabelsAndImages")
                                    + (info.param.preservePatientInformation ? "Kept" : "Removed");
                         });

}    // namespace
}    // namespace Ombrelix::Export
