/*
 * Runs whole exports of the demo project and has a separate Python script judge the files from
 * outside. Each case adjusts a common set of export options, may narrow the datasets through a
 * sort filter, and states what the reader should find. The fixture opens the project afresh for
 * each case and turns that expectation, joined with the project's own image metadata, into JSON
 * for the script. The test first checks what the run reports about itself, then the script's exit
 * code and output.
 */
#include "export/ExportRun.h"
#include "model/DataDescriptor.h"
#include "model/ProjectSortFilter.h"
#include "tests/export/RunFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace Ombrelix::Export {
namespace {

/// What the independent reader is told to expect of one export.
struct Expectation
{
    QStringList lists{"data_list.txt"};
    /// Rows over all lists.
    int rows = 4;
    /// "map", "tag" or "json".
    QString labels = "map";
    // Label values the exported labels should hold, after any remapping: the first case expects
    // its configured 0, 4 and 7 where the layer itself has 0, 1 and 2. Empty when the labels are
    // coordinates.
    std::vector<int> values;
    /// Whether a dataset has labels of the exported kind.
    std::function<bool(DataDescriptor const&)> labelled = [](DataDescriptor const&) { return true; };
    bool labelsOnly = false;
    /// The spacing the images were resampled to, if they were.
    std::optional<Eigen::Vector3d> resampledTo = std::nullopt;
};

// One row of the table below. The rows fill the fields by position, so a new field goes at the end
// or the rows must change with it.
struct EndToEndCase
{
    char const* description;
    QString extension;
    std::function<void(ExportOptions&)> configure;
    /// Restricts the export to the datasets of the database's list; none exports all.
    std::function<bool(DataDescriptor const*)> visible;
    // Counts datasets, not rows: with two folds, 4 datasets make 8 rows, since each is listed once
    // per fold.
    std::int32_t exportedCount;
    Expectation expect;
};

// The landmark and box cases use this too, so they rely on the demo project's annotations being in
// the same datasets as its layer 1 labels.
bool hasLesions(DataDescriptor const& dataset)
{
    return dataset.pixelwise(1)->hasData();
}

class ExportEndToEndTest : public ::testing::TestWithParam<EndToEndCase>
{
protected:
    static void SetUpTestSuite() { ExportTest::registerWriters(); }

    void SetUp() override
    {
        project = ExportTest::openDemoProject(root.path() + "/demo");
        // The table's counts are written for four datasets. A changed demo project fails here, and
        // gtest then skips the test body.
        ASSERT_EQ(project->descriptors.size(), 4u);
    }

    QByteArray expectations(Expectation const& expect) const
    {
        QJsonObject datasets;
        for (auto const& dataset : project->descriptors)
        {
            ImageMetadata const& metadata = dataset->imageMetadata;
            // Keyed by id, which the data list also carries, so that the script can match a row to
            // its dataset. Size and spacing are those of the source, also when the export
            // resamples.
            datasets[dataset->id] = QJsonObject{
                {"size", QJsonArray{metadata.width, metadata.height, metadata.slices}},
                {"spacing", QJsonArray{metadata.spacing.x(), metadata.spacing.y(), metadata.spacing.z()}},
                {"labelled", expect.labelled(*dataset)}};
        }
        QJsonArray tags;
        for (TagType const& type : project->tagSystem().tagTypes())
            tags << type.name;
        QJsonArray values;
        for (int value : expect.values)
            values << value;
        QJsonObject document{{"lists", QJsonArray::fromStringList(expect.lists)},
                             {"rows", expect.rows},
                             {"labels", expect.labels},
                             {"labelsOnly", expect.labelsOnly},
                             {"values", values},
                             {"tags", tags},
                             {"datasets", datasets}};
        if (expect.resampledTo)
            document["resampledTo"] = QJsonArray{expect.resampledTo->x(), expect.resampledTo->y(), expect.resampledTo->z()};
        return QJsonDocument(document).toJson();
    }

    // Declared before project, so it is destroyed after it and the folder is still there while the
    // project closes.
    QTemporaryDir root;
    std::unique_ptr<Project> project;
};

TEST_P(ExportEndToEndTest, AnIndependentReaderFindsEveryListedFileSound)
{
    EndToEndCase const& test = GetParam();
    QString const output = root.path() + "/export";
    ASSERT_TRUE(QDir().mkpath(output));
    ExportOptions options = ExportTest::exportOptions(*project, output, test.extension);
    test.configure(options);

    std::unique_ptr<ProjectSortFilter> sortFilter;
    if (test.visible)
    {
        sortFilter = std::make_unique<ProjectSortFilter>(*project);
        sortFilter->setSortFilter({}, test.visible);
        options.filtering.selection = ExportOptions::FilteringOptions::VisibleDatasets;
    }

    ExportDataResult const result = exportData(*project, sortFilter.get(), options, nullptr);
    ASSERT_TRUE(result.success);
    EXPECT_FALSE(result.interrupted);
    EXPECT_EQ(result.failedCount, 0);
    // Stays 0 also for cases where some datasets may lack lesions: those are exported and listed
    // all the same.
    EXPECT_EQ(result.unlabelledSkippedCount, 0);
    EXPECT_TRUE(result.dataListErrors.isEmpty());
    EXPECT_EQ(result.exportedCount, test.exportedCount);
    EXPECT_TRUE(QFile::exists(output + "/export_options.xml"));

    QFile script(TestSupport::sourceDir() + "/tests/export/check_export.py");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    TestSupport::ProcessResult const check = TestSupport::runPython(script.readAll().toStdString(), {output}, expectations(test.expect));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // The whole output is compared, for example "OK 8" for the two folds, so a stray line from the
    // script fails the case as well.
    EXPECT_EQ(check.output, "OK " + std::to_string(test.expect.rows) + "\n");
}

// Returns the function that does the setting, so it can serve as a case's configure or be called
// inside a longer one, as in pixelwiseLayer(0)(options).
auto const pixelwiseLayer = [](int index) {
    return [index](ExportOptions& options) {
        options.labelEncoding.activeType = Project::Pixelwise;
        options.labelEncoding.activeIndex = index;
    };
};

// Sets the mode of the first annotation type alone. In the cases below 0 gives blobs and 3 boxes
// in a label map, while 2 gives coordinates in JSON.
auto const geometricMode = [](int mode) {
    return [mode](ExportOptions& options) {
        options.labelEncoding.activeType = Project::GeometricAnnotations;
        options.labelEncoding.geometricAnnotationsEncoding[0].mode = mode;
    };
};

// Tests are named Case0, Case1 and so on, because gtest names allow no spaces or commas as in the
// descriptions. A case put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    DemoProject, ExportEndToEndTest,
    ::testing::Values(
        EndToEndCase{"organs remapped, NIfTI",
                     "nii.gz",
                     [](ExportOptions& options) {
                         pixelwiseLayer(0)(options);
                         // The index is the label in the layer, the entry the value exported: 1
                         // becomes 4 and 2 becomes 7.
                         options.labelEncoding.pixelwiseEncoding[0].values = {0, 4, 7};
                     },
                     {},
                     4,
                     {{"data_list.txt"}, 4, "map", {0, 4, 7}}},
        EndToEndCase{"lesions, NRRD", "nrrd", pixelwiseLayer(1), {}, 4, {{"data_list.txt"}, 4, "map", {0, 1}, hasLesions}},
        EndToEndCase{"landmark blobs, MetaImage", "mhd", geometricMode(0), {}, 4, {{"data_list.txt"}, 4, "map", {0, 1}, hasLesions}},
        EndToEndCase{"boxes in two cross-validation folds, HDF5",
                     "h5",
                     [](ExportOptions& options) {
                         geometricMode(3)(options);
                         options.splitDatasets = true;
                         options.splitting.splitMode = ExportOptions::SplittingOptions::CrossValidation;
                         options.splitting.foldsNumber = 2;
                     },
                     {},
                     4,
                     {{"data_list_training_1.txt", "data_list_validation_1.txt", "data_list_training_2.txt", "data_list_validation_2.txt"},
                      8,
                      "map",
                      {0, 2},
                      hasLesions}},
        // PNG holds no signed pixels, so of the 16-bit CT datasets only the label maps can go there.
        EndToEndCase{"organ label maps of the 2D datasets, PNG",
                     "png",
                     [](ExportOptions& options) {
                         pixelwiseLayer(0)(options);
                         options.exportLabelmapOnly = true;
                     },
                     [](DataDescriptor const* dataset) { return dataset->imageMetadata.slices == 1; },
                     2,
                     {{"data_list.txt"}, 2, "map", {0, 1, 2}, [](DataDescriptor const&) { return true; }, true}},
        EndToEndCase{"tags with image and label in one container file",
                     "oxf",
                     [](ExportOptions& options) {
                         options.labelEncoding.activeType = Project::Classification;
                         options.exportSingleFile = true;
                     },
                     {},
                     4,
                     {{"data_list.txt"}, 4, "tag", {1, 3}}},
        EndToEndCase{"organs on images resampled to 1.5 mm, NIfTI",
                     "nii.gz",
                     [](ExportOptions& options) {
                         pixelwiseLayer(0)(options);
                         options.resampling = true;
                         options.resamplingResolution = Eigen::Vector3d::Constant(1.5);
                     },
                     {},
                     4,
                     {{"data_list.txt"}, 4, "map", {0, 1, 2}, [](DataDescriptor const&) { return true; }, false, Eigen::Vector3d::Constant(1.5)}},
        EndToEndCase{"landmarks as coordinates beside NIfTI images", "nii", geometricMode(2), {}, 4,
                     {{"data_list.txt"}, 4, "json", {}, hasLesions}}),
    [](::testing::TestParamInfo<EndToEndCase> const& info) { return "Case" + std::to_string(info.index); });

}    // namespace
}    // namespace Ombrelix::Export
