/*
 * Imports small label maps into a project kept in a temporary folder and compares the stored
 * voxels with values written out by hand. A test stores an image with dataset(), builds the
 * incoming map with labelMap(), hands it over as a raw pointer while keeping ownership, and reads
 * the layers back with stored(). The name attached to an incoming value decides which layer and
 * which project value its voxels get; the incoming number itself is not kept. Refusals are judged
 * by their error text and, where nothing may be written, by the absence of label map files.
 */
#include "model/DataDescriptor.h"

#include "CapturedLog.h"
#include "ProjectFixtures.h"
#include "model/Project.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/support/ImageFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace Ombrelix {
namespace {

using namespace TestSupport;
using Bytes = std::vector<std::uint8_t>;

/// "Organs" (Liver 1, Spleen 2) and "Vessels" (Artery 7, and a second "liver" 4 that only an active-layer import reaches).
Project::PixelwiseLayers layersWithSharedName()
{
    Project::PixelwiseLayers layers;
    // Organs uses the values 1 and 2, Vessels 7 and 4, so a stored number tells which layer's
    // label was chosen, even for the name both layers share.
    layers.push_back(std::make_unique<PixelwiseLayer>("Organs", "OrgansLayer01",
                                                      std::vector{label(1, "Liver", 1, {1, 0, 0, 1}), label(2, "Spleen", 2, {0, 1, 0, 1})}));
    layers.push_back(std::make_unique<PixelwiseLayer>("Vessels", "VesselLayer02",
                                                      std::vector{label(3, "Artery", 7, {0, 0, 1, 1}), label(4, "liver", 4, {1, 1, 0, 1})}));
    return layers;
}

/// A label map of 4 x 4 voxels (spacing `spacing`) per frame, with the given label names by value.
std::unique_ptr<SharedImageSet> labelMap(std::vector<Bytes> const& frames, std::map<int, std::string> const& names, double spacing = 1.0,
                                         int side = 4)
{
    auto labels = std::make_unique<SharedImageSet>();
    labels->setModality(Data::Modality::Label);
    for (Bytes const& values : frames)
        labels->add(frame<std::uint8_t>({side, side, 1}, values, Eigen::Vector3d::Constant(spacing)));
    // Without names the set gets no LabelDataComponent at all. The "no label names" case depends
    // on that, and so does seeding a layer with a map that already holds project values.
    if (!names.empty())
    {
        std::map<int, LabelDataComponent::LabelConfig> configs;
        for (auto const& [value, name] : names)
            configs[value].name = name;
        labels->components().getOrCreate<LabelDataComponent>().setLabelConfigs(configs);
    }
    return labels;
}

class DataDescriptorLabelImportTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite, before the first test saves or loads a file.
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test works on a
        // project in an invalid folder.
        ASSERT_TRUE(m_dir.isValid());
        m_project = Project::createNewLocalProject(localSettings(m_dir.path()), layersWithSharedName(), pointLayer());
    }

    /// A dataset of `frames` frames of 4 x 4 voxels, stored as the project's own copy.
    DataDescriptor& dataset(int frames = 1)
    {
        auto image = std::make_unique<SharedImageSet>();
        // The grey value 100 has no influence on the results; the import needs the image for its
        // grid and its frame count.
        for (int i = 0; i < frames; ++i)
            image->add(frame<short>({4, 4, 1}, std::vector<short>(16, 100)));
        DataSource source;
        source.loader = "IO.OmbrelixFileIo";
        DataDescriptor& descriptor = addDescriptor(*m_project, "Scan", imageMetadata(1, frames), source);
        // The import loads the dataset's image, so the file has to exist first. A dataset whose
        // image cannot be loaded is refused, as the "Gone" dataset shows further down.
        EXPECT_TRUE(descriptor.saveImage(*image, nullptr));
        return descriptor;
    }

    // Reads the first frame of a layer's label map back as plain bytes. A failed load or a null
    // map gives an empty vector, which differs from the 16 expected voxels, so the comparison
    // fails instead of a null pointer being followed.
    static Bytes stored(DataDescriptor const& descriptor, std::size_t layer)
    {
        auto labels = descriptor.pixelwise(layer)->loadLabelMap(nullptr);
        return labels && *labels ? values<std::uint8_t>(*(*labels)->mem(0)) : Bytes{};
    }

    // Reduces the import to success or failure. Tests that need the reason read it from a
    // CapturedLog or call tryImportPixelwiseLayers, which returns the notes or the error text.
    static bool import(DataDescriptor& descriptor, std::vector<SharedImageSet*> maps, Project::LayersToModify layers = Project::AllPixelwiseLayers)
    {
        return descriptor.importPixelwiseLayers(std::move(maps), layers, nullptr);
    }

    // Members are destroyed in reverse order, so the project goes before the folder that holds its
    // files is deleted.
    QTemporaryDir m_dir;
    std::unique_ptr<Project> m_project;
};

TEST_F(DataDescriptorLabelImportTest, LabelsGoToTheFirstLayerThatNamesThemAndReplaceTheirOldRegion)
{
    DataDescriptor& descriptor = dataset();
    // Liver at voxels 0-1, Spleen at 2-3 before the import.
    Bytes const before{1, 1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The seed map needs no names because its numbers are already the layer's own values.
    ASSERT_TRUE(descriptor.pixelwise(0)->saveLabelMap(*labelMap({before}, {}), true, "", nullptr));

    // Names differ in case and blanks only; incoming values differ from the project's; "Kidney" is nowhere.
    auto incoming = labelMap({{0, 3, 0, 0, 3, 3, 0, 0, 5, 5, 9, 0, 0, 0, 0, 0}}, {{3, " LIVER\t"}, {5, "artery "}, {9, "Kidney"}});
    EXPECT_TRUE(import(descriptor, {incoming.get()}));

    // Incoming 3 lies at voxels 1, 4 and 5 and becomes 1. The old Liver at voxel 0 is cleared
    // because Liver was imported anew, while Spleen at 2 and 3 stays because no incoming label
    // names it.
    EXPECT_EQ(stored(descriptor, 0), (Bytes{0, 1, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The layer had no label map: it gets one with the imported label only (not the second "liver").
    EXPECT_EQ(stored(descriptor, 1), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 0, 0, 0, 0, 0, 0}));
    // Saving through the import also has to update the record's state and write the thumbnail, not
    // just the label map file.
    EXPECT_TRUE(descriptor.pixelwise(1)->hasData());
    EXPECT_TRUE(QFile::exists(descriptor.pixelwise(1)->thumbnailPath()));
}

TEST_F(DataDescriptorLabelImportTest, ActiveLayerImportMatchesOnlyThatLayersLabels)
{
    DataDescriptor& descriptor = dataset();
    // Index 1 is "Vessels", the layer whose "liver" has the value 4.
    m_project->setActivePixelwise(1);
    auto incoming = labelMap({{3, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, {{3, "Liver"}, {5, "Artery"}, {6, "Spleen"}});
    EXPECT_TRUE(import(descriptor, {incoming.get()}, Project::ActivePixelwiseLayer));
    // Incoming 3 becomes 4 and 5 becomes 7. Incoming 6 is dropped: "Spleen" exists in Organs, but
    // that layer is not searched here, and a partial match is still a success.
    EXPECT_EQ(stored(descriptor, 1), (Bytes{4, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(QFile::exists(descriptor.pixelwise(0)->dataPath()));

    // With no active layer there is no target, and the import fails rather than falling back to
    // all layers.
    m_project->setActivePixelwise(std::nullopt);
    CapturedLog log;
    EXPECT_FALSE(import(descriptor, {incoming.get()}, Project::ActivePixelwiseLayer));
    EXPECT_TRUE(log.contains(Log::Error, "", "There is no current pixelwise layer. Labelmap cannot be imported."));
}

TEST_F(DataDescriptorLabelImportTest, LaterMapsOverwriteEarlierOnesWhereTheyOverlap)
{
    DataDescriptor& descriptor = dataset();
    auto first = labelMap({{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, {{1, "Liver"}});
    auto second = labelMap({{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, {{1, "Spleen"}});
    EXPECT_TRUE(import(descriptor, {first.get(), second.get()}));
    // Both maps claim voxel 2: the first as Liver, the second as Spleen. The order of the vector
    // decides, so it ends as 2, while voxels 0 and 1 keep the first map's Liver.
    EXPECT_EQ(stored(descriptor, 0), (Bytes{1, 1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(DataDescriptorLabelImportTest, MapOnAnotherGridIsResampledOntoTheImage)
{
    DataDescriptor& descriptor = dataset();
    // Two by two voxels of twice the spacing, their centres moved to cover the same box as the image's four by four.
    auto incoming = labelMap({{1, 0, 0, 2}}, {{1, "Liver"}, {2, "Artery"}}, 2.0, 2);
    Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
    // Image centres run from 0 to 3, so its box spans -0.5 to 3.5. Two voxels of size 2 starting
    // at 0 would span -1 to 3; moving them by 0.5 puts their centres at 0.5 and 2.5 and makes the
    // boxes equal.
    shifted.block<3, 1>(0, 3) = Eigen::Vector3d(0.5, 0.5, 0.0);
    incoming->setMatrix(shifted, 0);
    EXPECT_TRUE(import(descriptor, {incoming.get()}));
    // Each incoming voxel covers a block of two by two image voxels. Liver fills the upper left
    // block, and Artery fills the lower right one in the other layer, at voxels 10, 11, 14 and 15.
    EXPECT_EQ(stored(descriptor, 0), (Bytes{1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(stored(descriptor, 1), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 0, 0, 7, 7}));
    EXPECT_EQ(incoming->mem(0)->width(), 2) << "the input stays as it was";
}

// A map of the image's size stored with x reversed lands mirrored back where it lies; one partly outside the image
// keeps what lands on it and the import's notes name what it leaves out; one beside the image is refused, naming
// where it lies, and nothing is written.
TEST_F(DataDescriptorLabelImportTest, MapOfTheImagesSizeOnAnotherGridLandsWhereItLiesOrIsRefused)
{
    DataDescriptor& descriptor = dataset();
    auto mirrored = labelMap({{1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, {{1, "Liver"}, {2, "Spleen"}});
    Eigen::Matrix4d reversed = Eigen::Matrix4d::Identity();
    // Column x lands at 3 - x. Liver moves from column 0 to 3 in row 0, and Spleen from column 2
    // to 1 in row 1, which is voxel 5.
    reversed(0, 0) = -1;
    reversed(0, 3) = 3;
    mirrored->setMatrix(reversed, 0);
    ASSERT_TRUE(descriptor.tryImportPixelwiseLayers({mirrored.get()}, Project::AllPixelwiseLayers, nullptr));
    EXPECT_EQ(stored(descriptor, 0), (Bytes{0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    DataDescriptor& partly = dataset();
    Eigen::Matrix4d threeRowsDown = Eigen::Matrix4d::Identity();
    // Row y lands at y + 3. Liver in row 0 reaches row 3, voxel 12, while Spleen in row 1 would
    // need row 4 and is the one voxel left out.
    threeRowsDown(1, 3) = 3;
    mirrored->setMatrix(threeRowsDown, 0);
    auto const notes = partly.tryImportPixelwiseLayers({mirrored.get()}, Project::AllPixelwiseLayers, nullptr);
    ASSERT_TRUE(notes) << notes.error();
    EXPECT_EQ(*notes, std::vector<std::string>{"1 labelled voxel of the label map lies outside the image and was left out (label 2)"});
    EXPECT_EQ(stored(partly, 0), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));

    DataDescriptor& other = dataset();
    Eigen::Matrix4d beside = Eigen::Matrix4d::Identity();
    // An offset of 50 rows leaves no overlap with the four rows of the image, so this is an error
    // and not a note about voxels left out.
    beside(1, 3) = 50;
    mirrored->setMatrix(beside, 0);
    auto const refused = other.tryImportPixelwiseLayers({mirrored.get()}, Project::AllPixelwiseLayers, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The label map cannot be placed on the dataset's image: frame 1 of the label map lies outside the image: "
                               "first voxel at (0, 50, 0) (the image (0, 0, 0)).");
    EXPECT_FALSE(QFile::exists(other.pixelwise(0)->dataPath()));
}

TEST_F(DataDescriptorLabelImportTest, RefusedImportsWriteNothing)
{
    // The map is made by a function so that each case builds its own when its turn comes, after
    // the case's dataset has been stored.
    struct Case
    {
        char const* what;
        int datasetFrames;
        std::function<std::unique_ptr<SharedImageSet>()> incoming;
        std::string error;
    };
    // The lambdas capture this by reference, so it has to outlive the loop that calls them.
    Bytes const liver(16, 1);
    std::vector<Case> const cases{
        {"no label names", 1, [&] { return labelMap({liver}, {}); },
         "Layers cannot be imported: Layer is missing a LabelDataComponent, cannot import"},
        {"no name matches", 1, [&] { return labelMap({liver}, {{1, "Kidney"}}); }, "Could not map any labelmap to the project."},
        {"another frame count", 1, [&] { return labelMap({liver, liver}, {{1, "Liver"}}); },
         "The labelmap is not compatible with the image (e.g. different size)."},
        {"several frames", 2, [&] { return labelMap({liver, liver}, {{1, "Liver"}}); },
         "Importing labelmaps with multiple frames is currently not supported."},
    };
    for (Case const& c : cases)
    {
        DataDescriptor& descriptor = dataset(c.datasetFrames);
        auto incoming = c.incoming();
        // A new log for each case keeps the message of an earlier case from satisfying this one.
        CapturedLog log;
        EXPECT_FALSE(import(descriptor, {incoming.get()})) << c.what;
        EXPECT_TRUE(log.contains(Log::Error, "", c.error)) << c.what;
        EXPECT_FALSE(QFile::exists(descriptor.pixelwise(0)->dataPath())) << c.what;
        EXPECT_FALSE(QFile::exists(descriptor.pixelwise(1)->dataPath())) << c.what;
    }

    // No file gone.nii is ever created in the folder, so loading the image is what fails, although
    // the label map itself would match.
    DataDescriptor& missingImage = addDescriptor(*m_project, "Gone", imageMetadata(1, 1), fileSource(m_dir.filePath("gone.nii").toStdString()));
    auto incoming = labelMap({liver}, {{1, "Liver"}});
    CapturedLog log;
    EXPECT_FALSE(import(missingImage, {incoming.get()}));
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not import labelmap because the dataset could not be loaded."));
}

TEST_F(DataDescriptorLabelImportTest, LayersThatCannotBeReadOrWrittenFailTheImportAndKeepTheirFiles)
{
    DataDescriptor& descriptor = dataset();
    // Layer 0's stored file is damaged: it must not be replaced by a map holding only the imported labels.
    QFile damaged(descriptor.pixelwise(0)->dataPath());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a container");
    damaged.close();
    // Layer 1's folder is a file, so its label map cannot be written.
    QString const layerFolder = QFileInfo(descriptor.pixelwise(1)->dataPath()).path();
    // A plain file in place of the folder keeps a label map from being created beneath it.
    ASSERT_TRUE(QDir(layerFolder).removeRecursively());
    QFile blocker(layerFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    auto incoming = labelMap({{1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, {{1, "Liver"}, {2, "Artery"}});
    CapturedLog log;
    EXPECT_FALSE(import(descriptor, {incoming.get()}));
    // Both errors are expected from a single call: the failure in layer 0 does not keep layer 1
    // from being tried.
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not import into layer 0: the stored label map could not be read"));
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not import into layer 1: the label map could not be saved."));
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    EXPECT_EQ(damaged.readAll(), QByteArray("not a container"));
    // The record may report data only after a successful save.
    EXPECT_FALSE(descriptor.pixelwise(1)->hasData());
}

}    // namespace
}    // namespace Ombrelix
