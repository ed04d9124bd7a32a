/*
 * Checks to which dataset of a project a label map is assigned, and when it is refused. The
 * fixture creates a project in a temporary folder; importSeries writes a CT series and imports it,
 * and its JSON result gives segmentation() the instance UIDs to reference. The tests then pass
 * such maps to importLayers and look at the first pixelwise layer of the descriptors, so a series
 * has to be imported before the maps that refer to it.
 */
#include "io/LabelMapImport.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/dicom/DicomComponents.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/io/ImportTestSupport.h"
#include "tests/support/IoTestSupport.h"
#include "tests/model/CapturedLog.h"
#include "tests/model/ProjectFixtures.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using namespace TestSupport;

// Shared by the written series and the references to it, so importing twice yields two datasets
// with the same series UID.
QString const seriesUid = "1.2.826.0.1.3680043.8.498.202";

/// A one-frame label map of 4 x 4 x 3 voxels with "Liver" as value 5 in its first slice, referencing the instances.
std::unique_ptr<SharedImageSet> segmentation(std::string const& series, QJsonObject const& written)
{
    // 48 is 4 x 4 x 3 with x running fastest, so the first 16 elements are the slice z = 0.
    std::vector<std::uint8_t> voxels(48, 0);
    std::fill(voxels.begin(), voxels.begin() + 16, std::uint8_t(5));
    auto labels = IoTest::set(IoTest::frame<std::uint8_t>({4, 4, 3}, voxels), Data::Modality::Label);
    LabelDataComponent::LabelConfig liver;
    liver.name = "Liver";
    labels->components().getOrCreate<LabelDataComponent>().setLabelConfig(5, liver);
    std::vector<Dicom::InstanceReference> instances;
    for (QJsonValue const& uid : written["sopInstanceUids"].toArray())
        instances.push_back({written["sopClassUid"].toString().toStdString(), uid.toString().toStdString(), 0});
    // The series is taken as given and not compared with the instances, which lets a test pair
    // real instances with a foreign series UID.
    labels->components().getOrCreate<Dicom::ReferencedInstancesComponent>().addSeries(series, instances);
    return labels;
}

class LabelMapImportTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IoTest::registerReaders(); }
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // folder.
        ASSERT_TRUE(m_dir.isValid());
        m_project = Project::createNewLocalProject(localSettings(m_dir.path() + "/project"), organAndVesselLayers(), pointLayer());
    }

    /// Imports a series of three slices into the project; returns what was written.
    QJsonObject importSeries(QString const& folderName)
    {
        QString const folder = m_dir.path() + "/" + folderName;
        QJsonObject written = IoTest::writeDicomSeries(folder, seriesUid, "Jane", "F", "", 3);
        // EXPECT is needed here: the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_FALSE(written.isEmpty());
        EXPECT_EQ(m_project->import({IoTest::dicomSeriesEntry(folder, seriesUid)}, false, Project::AllPixelwiseLayers, nullptr).importedDatasets, 1);
        return written;
    }

    // Declared before the project, so the folder is destroyed after it and still exists while the
    // project shuts down.
    QTemporaryDir m_dir;
    std::unique_ptr<Project> m_project;
};

TEST_F(LabelMapImportTest, SegmentationGoesToTheDatasetWhoseInstancesItReferences)
{
    // Two datasets of the same series: only the second one holds the referenced instances.
    importSeries("first");
    // The series UID cannot tell the two datasets apart; the instance UIDs returned by this second
    // call have to decide.
    QJsonObject const second = importSeries("second");
    ASSERT_EQ(m_project->descriptors.size(), 2u);

    auto labels = segmentation(seriesUid.toStdString(), second);
    EXPECT_TRUE(m_project->importLayers({labels.get()}, Project::AllPixelwiseLayers, nullptr));
    EXPECT_FALSE(m_project->descriptors[0]->pixelwise(0)->hasData());
    DataDescriptor::PixelwiseData const& layer = *m_project->descriptors[1]->pixelwise(0);
    ASSERT_TRUE(layer.hasData());
    auto stored = layer.loadLabelMap(nullptr);
    ASSERT_TRUE(stored && *stored);
    // The map was built with Liver as value 5 in 16 voxels; the stored copy has the project's own
    // value 1 in the same number of voxels.
    std::vector<std::uint8_t> const voxels = IoTest::values<std::uint8_t>(*(*stored)->mem(0));
    EXPECT_EQ(std::count(voxels.begin(), voxels.end(), 1), 16) << "Liver is value 1 in the project";
}

TEST_F(LabelMapImportTest, SegmentationsWithoutASingleKnownSeriesAreRefused)
{
    // The four maps list the same real instances; what differs is the series they name, or that
    // the reference component is erased.
    QJsonObject const written = importSeries("ct");
    auto ofSeries = segmentation(seriesUid.toStdString(), written);
    auto ofOther = segmentation("1.2.3.4", written);
    auto unknown = segmentation("1.2.3.4", written);
    auto unreferenced = segmentation(seriesUid.toStdString(), written);
    unreferenced->components().erase<Dicom::ReferencedInstancesComponent>();

    struct Case
    {
        char const* what;
        std::vector<SharedImageSet*> labelMaps;
        Log::Level level;
        std::string message;
    };
    // The first two cases are logged as errors, while an unknown series counts as an ordinary
    // outcome of the search and is logged as info.
    for (Case const& c : {Case{"two series", {ofSeries.get(), ofOther.get()}, Log::Error,
                               "Labelmap layers reference multiple series. This is not supported at the moment."},
                          Case{"no references", {unreferenced.get()}, Log::Error, "Labelmap does not reference any datasets!"},
                          Case{"unknown series", {unknown.get()}, Log::Info, "Could not find a dataset that is referenced by the layers."}})
    {
        // The search's outcome is logged at info level, below the default.
        Log::Level const level = Log::globalLevel();
        Log::setGlobalLevel(Log::Info);
        // Restores the level at the end of the iteration, however it is left, so the lowered level
        // does not leak into other tests.
        Utils::ScopeGuard restore([level] { Log::setGlobalLevel(level); });
        CapturedLog log;
        EXPECT_FALSE(m_project->importLayers(c.labelMaps, Project::AllPixelwiseLayers, nullptr)) << c.what;
        EXPECT_TRUE(log.contains(c.level, "", c.message)) << c.what;
        EXPECT_FALSE(m_project->descriptors[0]->pixelwise(0)->hasData()) << c.what;
    }
    // An empty list of label maps is refused as well.
    EXPECT_FALSE(m_project->importLayers({}, Project::AllPixelwiseLayers, nullptr));
}

TEST_F(LabelMapImportTest, DatasetWithoutPixelwiseLayerRefusesLabelMapFiles)
{
    // The project is created with an empty list of pixelwise layers, so layer 0, which the label
    // map would go to, is missing.
    std::unique_ptr<Project> project = Project::dummyProject(Project::GeometricAnnotations, {}, pointLayer());
    auto image = IoTest::set(IoTest::frame<short>({4, 4, 1}));
    auto descriptor = DataDescriptor::create(*project, "Scan", imageMetadata(1, 1), DataSource::ownCopy());
    // The file labels.nii is not written by this test; the expected error names the missing layer,
    // not the file.
    auto result = project->addLabelMapToProject(*image, descriptor.get(), m_dir.path() + "/labels.nii", nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Pixelwise layer 0 does not exist.");
}

}    // namespace
}    // namespace Ombrelix
