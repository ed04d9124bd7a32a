/*
 * Exercises Project::applyNewLayers on a local project with real files: stored label maps,
 * annotations, thumbnails and experiments must follow a change of the layers, or stay as they were
 * if it fails. The fixture stores three datasets and remembers their organ voxels as read from
 * disk. The tests pass new layers with mapping rows and compare files, timestamps, signals and log
 * messages with the state before. A mapping row gives, for each type of a new layer, the index of
 * the old type it comes from, or nothing for a new type. A successful change replaces the layer
 * objects.
 */
#include "model/Project.h"

#include "CapturedLog.h"
#include "tests/support/FolderSnapshot.h"
#include "ProjectFixtures.h"
#include "ScopedLogLevel.h"
#include "files/GeometricAnnotationFiles.h"
#include "files/PathLoading.h"
#include "files/Thumbnails.h"
#include "model/DataSet.h"
#include "model/Experiments.h"
#include "model/ProjectHelpers.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/seg/LabelMap.h"
#include "tests/support/ImageFixtures.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <utility>

namespace Ombrelix {
namespace {

using namespace TestSupport;
using Mapping = std::vector<std::optional<std::size_t>>;

constexpr int volumeFrameCount = 3;
constexpr int datasetCount = 3;
/// The organ label maps hold Liver 1, Spleen 2 and 5, a value that belongs to no label.
constexpr std::array<std::uint8_t, 4> organValues{0, 1, 2, 5};
// Positions in the project's pixelwise layers and equally in the records of each descriptor. They
// hold only while a test keeps the order of the layers.
constexpr std::size_t organs = 0;
constexpr std::size_t vessels = 1;

std::unique_ptr<SharedImageSet> migrationVolumeFrames()
{
    auto image = std::make_unique<SharedImageSet>();
    // Voxel i of frame f holds i + f, so no two frames are equal.
    for (int f = 0; f < volumeFrameCount; ++f)
    {
        auto mem = std::make_unique<TypedImage<short>>(Eigen::Vector3i(16, 12, 1));
        for (std::size_t i = 0; i < mem->elementCount(); ++i)
            (*mem)[i] = short(i + f);
        image->add(std::move(mem));
    }
    image->setModality(Data::Modality::CT);
    return image;
}

/// Landmarks of type 0, boxes of type 1 and lines of type 2 spread over the frames.
IO::FrameAnnotations annotationsOf(int dataset)
{
    // The dataset number is the x coordinate, so annotations that end up with the wrong dataset
    // are noticed.
    Eigen::Vector3d const at(dataset, 1, 0);
    GeometricAnnotation const tip{0, at};
    GeometricAnnotation const lesion{1, Geometry::AlignedBox(at, at + Eigen::Vector3d(2, 2, 0))};
    GeometricAnnotation const ruler{2, Geometry::LineSegment(at, at + Eigen::Vector3d(0, 5, 0))};
    // Frame 1 has nothing but the lesion and becomes empty when that type is removed. Frame 2
    // lists the ruler before the tip, against the order of their types, so sorting by type would
    // show.
    return {{tip}, {lesion}, {ruler, tip}};
}

// Keeps name and identifier, and the project recognises a layer by its identifier, so the result
// counts as the same layer with other labels. The labels come without the background, which the
// layer itself holds at index 0.
std::unique_ptr<PixelwiseLayer> pixelwiseLayer(PixelwiseLayer const& layer, std::vector<PixelwiseLabelType> labels)
{
    return std::make_unique<PixelwiseLayer>(layer.name(), layer.id(), std::move(labels));
}

std::unique_ptr<PixelwiseLayer> copyOf(PixelwiseLayer const& layer)
{
    // Skips the background at index 0. The constructor supplies it again, so passing it on would
    // list it twice.
    return pixelwiseLayer(layer, std::vector<PixelwiseLabelType>(layer.types().begin() + 1, layer.types().end()));
}

// Geometric layers have no background entry, so the types are handed over whole and index 0 in
// their mapping rows is a real type.
std::unique_ptr<GeometricAnnotationLayer> copyOf(GeometricAnnotationLayer const& layer)
{
    return std::make_unique<GeometricAnnotationLayer>(layer.name(), layer.id(), layer.types());
}

/// Every voxel of every frame of the label map stored at `path`.
std::vector<std::uint8_t> storedLabels(QString const& path)
{
    std::vector<std::uint8_t> voxels;
    auto const labels = IO::loadSharedImageSetFromPath(path, QString(), nullptr, nullptr);
    // A file that cannot be loaded gives an empty vector, unlike the 3 * 16 * 12 = 576 voxels of a
    // stored map.
    if (!labels)
        return voxels;
    // Frames follow one another, so the voxel at x, y of frame f is element f * 192 + y * 16 + x.
    for (int f = 0; f < labels->size(); ++f)
    {
        std::vector<std::uint8_t> const frame = values<std::uint8_t>(*labels->mem(f));
        voxels.insert(voxels.end(), frame.begin(), frame.end());
    }
    return voxels;
}

// Computes the voxels expected after a migration. Each voxel is looked up once by its old value,
// so the exchange of 1 and 2 turns 1, 2, 5 into 2, 1, 5; applying one pair after the other would
// merge the two labels. Values without an entry stay as they are.
std::vector<std::uint8_t> mapped(std::vector<std::uint8_t> voxels, std::map<int, int> const& valueMap)
{
    for (std::uint8_t& voxel : voxels)
        if (auto const entry = valueMap.find(voxel); entry != valueMap.end())
            voxel = std::uint8_t(entry->second);
    return voxels;
}

/// (frame, type, geometry alternative, first coordinate) of every annotation, in order.
std::vector<std::tuple<std::size_t, unsigned long, std::size_t, double>> entries(IO::FrameAnnotations const& annotations)
{
    std::vector<std::tuple<std::size_t, unsigned long, std::size_t, double>> result;
    for (std::size_t f = 0; f < annotations.size(); ++f)
        for (GeometricAnnotation const& annotation : annotations[f])
            result.emplace_back(f, annotation.type, annotation.geometry.index(),
                                std::visit([](auto const& g) {
                                    // The geometries have no accessor in common, so the branch
                                    // must be chosen at compile time. The last branch takes
                                    // whatever is neither point nor box and needs a start().
                                    if constexpr (std::is_same_v<std::decay_t<decltype(g)>, Eigen::Vector3d>)
                                        return g.x();
                                    else if constexpr (std::is_same_v<std::decay_t<decltype(g)>, Geometry::AlignedBox>)
                                        return g.min().x();
                                    else
                                        return g.start().x();
                                },
                                           annotation.geometry));
    return result;
}

/// A local project with the layers Organs (Liver 1, Spleen 2), Vessels (Artery 7) and Points (Tip, Lesion, Ruler) and
/// three datasets whose organ label maps, vessel label map (first dataset only) and annotation files are stored.
class ProjectLayerMigrationTest : public ::testing::Test
{
protected:
    // Done once for the suite and before the first SetUp, which already saves images and loads
    // label maps.
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.path();
        m_project = Project::createNewLocalProject(localSettings(m_folder), organAndVesselLayers(), pointLayerWithRuler());
        for (int d = 0; d < datasetCount; ++d)
        {
            DataSource source;
            source.loader = "IO.OmbrelixFileIo";
            DataDescriptor& descriptor = addDescriptor(*m_project, "Chest", imageMetadata(1, volumeFrameCount), source);
            auto const image = migrationVolumeFrames();
            ASSERT_TRUE(descriptor.saveImage(*image, nullptr));
            auto labels = Seg::createCompatibleLabelMap(*image);
            for (int f = 0; f < volumeFrameCount; ++f)
            {
                auto* voxels = labels->mem(f)->typed<std::uint8_t>();
                // 7 leaves the remainder 3 when divided by 4, so neighbouring voxels run through
                // all four values: frame 0 of dataset 0 begins with 0, 5, 2, 1. Adding d + f
                // shifts the pattern, so the frames of a dataset differ from each other.
                for (std::size_t i = 0; i < voxels->elementCount(); ++i)
                    (*voxels)[i] = organValues[(i * 7 + std::size_t(d + f)) % organValues.size()];
            }
            ASSERT_TRUE(descriptor.pixelwise(organs)->saveLabelMap(*labels, true, "", nullptr));
            if (d == 0)
            {
                auto artery = Seg::createCompatibleLabelMap(*image);
                // A single voxel in frame 1 at x 3, y 4, which storedLabels returns as element 192
                // + 4 * 16 + 3 = 259.
                artery->mem(1)->typed<std::uint8_t>()->setValue(7, 3, 4);
                ASSERT_TRUE(descriptor.pixelwise(vessels)->saveLabelMap(*artery, true, "", nullptr));
            }
            ASSERT_TRUE(descriptor.geometricAnnotations(0)->saveAnnotations(annotationsOf(d), true, "", nullptr));
        }
        // Read back from the files instead of kept from memory, so that later comparisons are
        // between two stored states.
        for (auto const& descriptor : m_project->descriptors)
            m_organLabels.push_back(storedLabels(descriptor->pixelwise(organs)->dataPath()));
    }

    // Gives the next case of a table an untouched project. The old project is released before its
    // folder is deleted, and the remembered labels are cleared because SetUp appends to them.
    // References into the old project end here.
    void resetProject()
    {
        m_project.reset();
        m_organLabels.clear();
        ASSERT_TRUE(QDir(m_folder).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(m_folder));
        SetUp();
    }

    DataDescriptor& dataset(int d) { return *m_project->descriptors[std::size_t(d)]; }
    // Looks the layer up on each call, because a successful change replaces the object. A
    // reference obtained before the change must not be used after it.
    PixelwiseLayer const& organLayer() const { return *m_project->pixelwiseLayers[organs]; }

    /// The project's layers, with the organ labels replaced by `labels` (mapped by `mapping`).
    bool applyOrganLabels(std::vector<PixelwiseLabelType> labels, Mapping const& mapping)
    {
        Project::PixelwiseLayers pixelwise;
        pixelwise.push_back(pixelwiseLayer(organLayer(), std::move(labels)));
        pixelwise.push_back(copyOf(*m_project->pixelwiseLayers[vessels]));
        Project::GeometricAnnotationLayers geometric;
        geometric.push_back(copyOf(*m_project->geometricAnnotationLayers[0]));
        // The rows follow the order of the new layers: the caller's row for the organs, then
        // background and Artery unchanged, and for the points their three types unchanged.
        return m_project->applyNewLayers(m_project->settings.projectType, std::move(pixelwise), {mapping, {0, 1}}, std::move(geometric), {{0, 1, 2}},
                                         nullptr);
    }

    // The file timestamps recorded in the descriptors, one per dataset. The tests read them as
    // counters: a migration adds 2 if it rewrote the voxels and 1 if it carried them over.
    std::vector<std::uint64_t> organStamps()
    {
        std::vector<std::uint64_t> stamps;
        for (auto const& descriptor : m_project->descriptors)
            stamps.push_back(descriptor->pixelwise(organs)->fileTimestamp());
        return stamps;
    }

    QTemporaryDir m_dir;
    QString m_folder;
    std::unique_ptr<Project> m_project;
    std::vector<std::vector<std::uint8_t>> m_organLabels;
};

TEST_F(ProjectLayerMigrationTest, LabelChangesRewriteEveryStoredLabelMap)
{
    // Copies instead of references, because resetProject destroys the layer they come from.
    PixelwiseLabelType const liver = organLayer().types()[1];
    PixelwiseLabelType const spleen = organLayer().types()[2];
    auto withValue = [](PixelwiseLabelType label, std::uint8_t value) {
        label.value = value;
        return label;
    };
    auto renamed = [](PixelwiseLabelType label, char const* name) {
        label.name = name;
        return label;
    };
    struct Case
    {
        char const* name;
        std::vector<PixelwiseLabelType> labels;
        Mapping mapping;
        std::map<int, int> valueMap;
    };
    // Entry i of a mapping belongs to type i of the new layer, with the background at 0. In the
    // first case Spleen now stands at 1, so {0, 2, 1} takes it from old index 2 and Liver from old
    // index 1; stored 1s become 2 and 2s become 1. Kidney has the value of the removed Spleen but
    // is mapped from nothing, so the old 2s must become 0 and not turn into Kidney.
    std::vector<Case> const cases{
        {"values exchanged", {withValue(spleen, 1), withValue(liver, 2)}, {0, 2, 1}, {{1, 2}, {2, 1}}},
        {"label removed", {liver}, {0, 1}, {{2, 0}}},
        {"label replaced by a new one of the same value", {liver, label(-1, "Kidney", 2, {0, 0, 1, 1})}, {0, 1, std::nullopt}, {{2, 0}}},
        {"label renamed", {renamed(liver, "Hepar"), spleen}, {0, 1, 2}, {}},
    };
    bool first = true;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!std::exchange(first, false))
            resetProject();
        std::vector<std::uint64_t> const stampsBefore = organStamps();
        std::map<QString, QByteArray> const thumbnailsBefore = folderSnapshot(m_folder + "/thumbnails/dadoru");
        int aboutToChange = 0, changed = 0;
        // Connected anew for each case, since the earlier connections went with the previous
        // project.
        m_project->layersAboutToChange.connect([&] { ++aboutToChange; });
        m_project->layersChanged.connect([&] { ++changed; });

        ASSERT_TRUE(applyOrganLabels(c.labels, c.mapping));

        EXPECT_EQ(aboutToChange, 1);
        EXPECT_EQ(changed, 1);
        // One more than the labels passed in, for the background.
        EXPECT_EQ(m_project->pixelwiseLayers[organs]->types().size(), c.labels.size() + 1);
        // Only the renamed label has an empty value map: its voxels stay the same.
        bool const rewritten = !c.valueMap.empty();
        for (int d = 0; d < datasetCount; ++d)
        {
            DataDescriptor::PixelwiseData const& record = *dataset(d).pixelwise(organs);
            EXPECT_EQ(storedLabels(record.dataPath()), mapped(m_organLabels[std::size_t(d)], c.valueMap)) << d;
            EXPECT_TRUE(record.hasData());
            // A mere renaming still moves the timestamp on by 1, while rewritten voxels move it on
            // by 2.
            EXPECT_EQ(record.fileTimestamp(), stampsBefore[std::size_t(d)] + (rewritten ? 2 : 1));
            // The record must refer to the new layer object, since the old one has been replaced.
            EXPECT_EQ(record.layer, m_project->pixelwiseLayers[organs].get());
            // The expected thumbnail is made from the stored result, so one left over from the old
            // voxels would not match where values changed.
            auto const reloaded = IO::loadSharedImageSetFromPath(record.dataPath(), QString(), nullptr, nullptr);
            ASSERT_NE(reloaded, nullptr);
            reloaded->setModality(Data::Modality::Label);
            auto const expectedThumbnail = IO::generateThumbnail(*reloaded, 200);
            ASSERT_NE(expectedThumbnail, nullptr);
            // QImage treats images of different formats as unequal, and the format read from the
            // file need not be the generated one.
            EXPECT_EQ(QImage(record.thumbnailPath()).convertToFormat(expectedThumbnail->format()), *expectedThumbnail);
        }
        if (!rewritten)
        {
            // Neither values nor colours changed, so the thumbnail files must be the same byte for
            // byte.
            EXPECT_EQ(folderSnapshot(m_folder + "/thumbnails/dadoru"), thumbnailsBefore);
        }
        // No staging files or set-aside originals are left.
        for (auto const& [path, content] : folderSnapshot(m_folder + "/dadoru"))
            EXPECT_FALSE(QFileInfo(path).fileName().startsWith('.')) << path.toStdString();
        // The vessel label map did not change.
        EXPECT_EQ(storedLabels(dataset(0).pixelwise(vessels)->dataPath())[std::size_t(16 * 12 + 4 * 16 + 3)], 7);
    }
}

TEST_F(ProjectLayerMigrationTest, ALabelRenumberedFromBackgroundsValueTakesNoVoxels)
{
    // A label of value 0 kept from an older project file owns no voxels: its new value must not take the unlabelled ones.
    PixelwiseLayer& vesselLayer = *m_project->pixelwiseLayers[vessels];
    // Put straight into the project's own layer, which gives it a second type with the
    // background's value.
    vesselLayer.types().push_back(label(-1, "Vein", 0, {0, 0, 1, 1}));
    std::vector<std::uint8_t> const stored = storedLabels(dataset(0).pixelwise(vessels)->dataPath());
    // Index 0 is the background and 1 is Artery, so the added type is at 2.
    PixelwiseLabelType vein = vesselLayer.types()[2];
    vein.value = 8;

    Project::PixelwiseLayers pixelwise;
    pixelwise.push_back(copyOf(organLayer()));
    // Vein keeps its index, so its row entry pairs the old value 0 with the new value 8. Taken as
    // a plain change of values, that would turn all unlabelled voxels into Vein.
    pixelwise.push_back(pixelwiseLayer(vesselLayer, {vesselLayer.types()[1], vein}));
    Project::GeometricAnnotationLayers geometric;
    geometric.push_back(copyOf(*m_project->geometricAnnotationLayers[0]));
    ASSERT_TRUE(m_project->applyNewLayers(m_project->settings.projectType, std::move(pixelwise), {{0, 1, 2}, {0, 1, 2}}, std::move(geometric), {{0, 1, 2}},
                                          nullptr));

    EXPECT_EQ(m_project->pixelwiseLayers[vessels]->types()[2].value, 8);
    EXPECT_EQ(storedLabels(dataset(0).pixelwise(vessels)->dataPath()), stored);
}

TEST_F(ProjectLayerMigrationTest, LayersAddedRemovedAndReorderedWithAnnotationTypeRemoved)
{
    // Experiments on the organ and on the vessel layer, with their result folders.
    Properties experiments("experiments");
    for (auto const& [name, layerId] : {std::pair{"onOrgans", "OrgansLayer01"}, std::pair{"onVessels", "VesselLayer02"}})
    {
        // The number of records before the insertion serves as the name, so the two are called 0
        // and 1.
        Properties* record = experiments.addSubProperties(std::to_string(experiments.subProperties().size()));
        record->setParam("name", std::string(name));
        record->setParam("date", std::uint64_t(1));
        record->setParam("scriptName", std::string("run.py"));
        record->setParam("layerId", std::string(layerId));
        record->addSubProperties("results");
        writeFile(m_folder + "/experiments/" + name + "/result.oxf", "result");
    }
    m_project->experiments->configure(&experiments);
    // Organs is active at index 0 and moves to index 1 below, which shows whether the selection
    // follows the layer or the position.
    m_project->setActivePixelwise(organs);
    std::vector<std::uint64_t> const stampsBefore = organStamps();
    std::vector<std::uint64_t> annotationStampsBefore;
    for (auto const& descriptor : m_project->descriptors)
        annotationStampsBefore.push_back(descriptor->geometricAnnotations(0)->fileTimestamp());

    // Bones is new and comes first, Organs stays as it is, Vessels goes; Points loses the Lesion type.
    Project::PixelwiseLayers pixelwise;
    // The project has no layer with this identifier, so it is created, and its mapping row is
    // empty.
    pixelwise.push_back(std::make_unique<PixelwiseLayer>("Bones", "BonesLayer04", std::vector{label(-1, "Bone", 3, {1, 1, 1, 1})}));
    pixelwise.push_back(copyOf(organLayer()));
    // Usable only until the new layers are applied. Its name, identifier and types are passed on
    // before that.
    GeometricAnnotationLayer const& points = *m_project->geometricAnnotationLayers[0];
    Project::GeometricAnnotationLayers geometric;
    geometric.push_back(std::make_unique<GeometricAnnotationLayer>(points.name(), points.id(), std::vector{points.types()[0], points.types()[2]}));
    std::vector<std::string> notices;
    m_project->activePixelwiseChanged.connect([&](auto const* layer) { notices.push_back("pixelwise " + (layer ? layer->id().toStdString() : "none")); });
    m_project->layersChanged.connect([&] { notices.push_back("layersChanged"); });
    // The messages checked below have level Info, so the level is set before the call that logs
    // them.
    ScopedLogLevel const infoLevel(Log::Info);
    CapturedLog log;

    // Old and new layers are paired by identifier, not by position: Organs has the row {0, 1, 2}
    // although it is second now. In the annotation row {0, 2}, new type 1 comes from old type 2,
    // and no entry takes up old type 1, the Lesion.
    ASSERT_TRUE(m_project->applyNewLayers(m_project->settings.projectType, std::move(pixelwise), {{}, {0, 1, 2}}, std::move(geometric), {{0, 2}}, nullptr));

    for (char const* message : {"Layer BonesLayer04 is created", "Layer OrgansLayer01 is migrated", "Layer VesselLayer02 is removed",
                                "Layer PointsLayer03 is migrated"})
        EXPECT_TRUE(log.contains(Log::Level::Info, "", message)) << message;
    // The selection is cleared before layersChanged and set again after it, so slots of
    // layersChanged are not left with an active layer that has been replaced.
    EXPECT_EQ(notices, (std::vector<std::string>{"pixelwise none", "layersChanged", "pixelwise OrgansLayer01"}));
    // Still the same layer, now at its new position.
    EXPECT_EQ(m_project->activePixelwise, std::optional<std::size_t>(1));
    EXPECT_EQ(m_project->activeGeometricAnnotations, std::optional<std::size_t>(0));

    // The folders of the new layer exist at once, although it has no data yet.
    for (char const* folder : {"dadoru/BonesLayer04", "thumbnails/dadoru/BonesLayer04", "dadoru/OrgansLayer01"})
        EXPECT_TRUE(QFileInfo(m_folder + "/" + folder).isDir()) << folder;
    // An experiment is tied to its layer by the identifier, so it goes together with the layer,
    // result folder included.
    for (char const* gone : {"dadoru/VesselLayer02", "thumbnails/dadoru/VesselLayer02", "experiments/onVessels"})
        EXPECT_FALSE(QFileInfo::exists(m_folder + "/" + gone)) << gone;
    EXPECT_TRUE(QFileInfo::exists(m_folder + "/experiments/onOrgans/result.oxf"));
    Properties kept("experiments");
    m_project->experiments->configuration(&kept);
    ASSERT_EQ(kept.subProperties().size(), 1u);
    EXPECT_EQ(kept.subProperties()[0]->name(), "0");
    std::string keptName;
    kept.subProperties()[0]->param("name", keptName);
    EXPECT_EQ(keptName, "onOrgans");

    for (int d = 0; d < datasetCount; ++d)
    {
        SCOPED_TRACE(d);
        DataDescriptor& descriptor = dataset(d);
        ASSERT_EQ(descriptor.pixelwiseRecords.size(), 2u);
        EXPECT_EQ(descriptor.pixelwise(0)->layer->id(), "BonesLayer04");
        EXPECT_FALSE(descriptor.pixelwise(0)->hasData());
        // Nothing has been stored for the new layer yet, hence 0.
        EXPECT_EQ(descriptor.pixelwise(0)->fileTimestamp(), 0u);
        EXPECT_TRUE(descriptor.pixelwise(1)->hasData());
        // The organ labels are the same as before, so the timestamp grows by 1 only and the voxels
        // must equal those remembered in SetUp.
        EXPECT_EQ(descriptor.pixelwise(1)->fileTimestamp(), stampsBefore[std::size_t(d)] + 1);
        EXPECT_EQ(storedLabels(descriptor.pixelwise(1)->dataPath()), m_organLabels[std::size_t(d)]);

        DataDescriptor::GeometricAnnotationData const& record = *descriptor.geometricAnnotations(0);
        // Removing a type rewrites the annotation file, which adds 2 just as rewriting a label map
        // does.
        EXPECT_EQ(record.fileTimestamp(), annotationStampsBefore[std::size_t(d)] + 2);
        auto const stored = IO::loadGeometricAnnotations(record.dataPath(), volumeFrameCount, record.layer->types());
        ASSERT_TRUE(stored) << stored.error();
        // Lesion boxes are dropped, rulers move from type 2 to type 1.
        double const x = d;
        // Frame 1 is empty now and has no entry. Frame 2 still lists the ruler first, as type 1
        // with geometry alternative 2, and then the tip.
        EXPECT_EQ(entries(*stored), (decltype(entries(*stored)){{0, 0, 0, x}, {2, 1, 2, x}, {2, 0, 0, x}}));
    }

    // When the active layer goes, the first layer of its kind becomes active.
    m_project->setActivePixelwise(0);
    Project::PixelwiseLayers onlyOrgans;
    onlyOrgans.push_back(copyOf(*m_project->pixelwiseLayers[1]));
    Project::GeometricAnnotationLayers samePoints;
    samePoints.push_back(copyOf(*m_project->geometricAnnotationLayers[0]));
    ASSERT_TRUE(m_project->applyNewLayers(m_project->settings.projectType, std::move(onlyOrgans), {{0, 1, 2}}, std::move(samePoints), {{0, 1}}, nullptr));
    EXPECT_EQ(m_project->activePixelwise, std::optional<std::size_t>(0));
    EXPECT_EQ(m_project->pixelwise()->id(), "OrgansLayer01");
    EXPECT_FALSE(QFileInfo::exists(m_folder + "/dadoru/BonesLayer04"));
}

TEST_F(ProjectLayerMigrationTest, OpenDatasetIsSavedMigratedAndReattached)
{
    auto loaded = DataSet::load(dataset(0), nullptr);
    // Rules out both a failed load and a null dataset before the pointer is moved on.
    ASSERT_TRUE(loaded && *loaded);
    m_project->setCurrentDataSet(std::move(*loaded));
    // The project owns the dataset. The bare pointer only serves to recognise the same object
    // later.
    DataSet* const open = m_project->currentDataSet.get();
    // An unsaved edit: Liver at the first voxel of frame 0.
    auto edited = Seg::createCompatibleLabelMap(*open->image);
    edited->mem(0)->typed<std::uint8_t>()->setValue(1, 0, 0);
    ASSERT_TRUE(open->pixelwise(organs)->setLabelMap(*edited));
    // An unsaved edit shows as a data timestamp that differs from the file timestamp in the
    // descriptor.
    ASSERT_NE(open->pixelwise(organs)->dataTimestamp(), dataset(0).pixelwise(organs)->fileTimestamp());

    std::vector<std::string> notices;
    m_project->dataSetAboutToBeUnloaded.connect([&](DataSet& set) { notices.push_back(&set == open ? "unloading open" : "unloading other"); });
    // The dataset must already be detached at this point, so that no slot reaches it through the
    // project while its layers are exchanged.
    m_project->layersAboutToChange.connect([&] {
        notices.push_back("layersAboutToChange");
        EXPECT_EQ(m_project->currentDataSet, nullptr);
    });
    m_project->dataSetAboutToBeLoaded.connect([&](DataDescriptor const& descriptor) { notices.push_back(descriptor.id == dataset(0).id ? "loading" : "?"); });
    m_project->dataSetLoaded.connect([&](DataSet& set) { notices.push_back(&set == open ? "loaded open" : "loaded other"); });

    PixelwiseLabelType liver = organLayer().types()[1];
    PixelwiseLabelType spleen = organLayer().types()[2];
    std::swap(liver.value, spleen.value);
    ASSERT_TRUE(applyOrganLabels({spleen, liver}, {0, 2, 1}));

    // Unloading comes first and reattaching last, and it is the same object that returns, not a
    // newly loaded dataset.
    EXPECT_EQ(notices, (std::vector<std::string>{"unloading open", "layersAboutToChange", "loading", "loaded open"}));
    ASSERT_EQ(m_project->currentDataSet.get(), open);
    ASSERT_EQ(open->pixelwiseLayers.size(), 2u);
    // The edit was saved before the migration, so it was migrated too: Liver is 2 now.
    EXPECT_EQ(open->pixelwise(organs)->labelMap->mem(0)->typed<std::uint8_t>()->getValue(0, 0), 2);
    EXPECT_EQ(storedLabels(dataset(0).pixelwise(organs)->dataPath())[0], 2);
    // Equal again, so the migrated dataset does not count as edited.
    EXPECT_EQ(open->pixelwise(organs)->dataTimestamp(), dataset(0).pixelwise(organs)->fileTimestamp());
    // The open layer data must refer to the record that the descriptor holds now.
    EXPECT_EQ(open->pixelwise(organs)->descriptorData(), dataset(0).pixelwise(organs));
    // Closing the project unloads the dataset: before the slots' list goes.
    m_project.reset();
}

TEST_F(ProjectLayerMigrationTest, FailuresChangeNothing)
{
    PixelwiseLabelType liver = organLayer().types()[1];
    PixelwiseLabelType spleen = organLayer().types()[2];
    std::swap(liver.value, spleen.value);
    // Covers the whole project folder, so files left behind anywhere in it are noticed as well.
    std::map<QString, QByteArray> const filesBefore = folderSnapshot(m_folder);
    std::vector<std::uint64_t> const stampsBefore = organStamps();
    // The expected files are a parameter because later steps damage some of them on purpose before
    // trying the change. Timestamps and layers must be the original ones each time.
    auto expectUnchanged = [&](std::map<QString, QByteArray> const& files) {
        EXPECT_EQ(folderSnapshot(m_folder), files);
        EXPECT_EQ(organStamps(), stampsBefore);
        EXPECT_EQ(organLayer().types()[1].name, "Liver");
        EXPECT_EQ(organLayer().types()[1].value, 1);
        ASSERT_EQ(m_project->pixelwiseLayers.size(), 2u);
        // Compares addresses: the record must still point to the layer object that the project
        // owns.
        EXPECT_EQ(dataset(0).pixelwise(organs)->layer, &organLayer());
    };

    // Arguments that do not fit.
    struct Case
    {
        char const* name;
        Flags<Project::ProjectType> projectType;
        std::vector<Mapping> pixelwiseMapping;
        std::vector<Mapping> geometricMapping;
        bool geometricLayer;
        char const* secondLayerId;
    };
    Flags<Project::ProjectType> const both = m_project->settings.projectType;
    // Arguments that fit would be the rows {0, 2, 1} and {0, 1} for the two pixelwise layers and
    // {0, 1, 2} for the points. Each case departs from this in one respect: {0, 2, 3} names old
    // index 3 where the organs have only 0 to 2, and {0, 2} has two entries for three types. The
    // last identifier belongs to no old layer, so its empty row fits, but as a folder name it
    // would lead out of the parent folder.
    for (Case const& c : {Case{"a mapping row short", both, {{0, 2, 1}}, {{0, 1, 2}}, true, "VesselLayer02"},
                          Case{"geometric type without its layers", both, {{0, 2, 1}, {0, 1}}, {}, false, "VesselLayer02"},
                          Case{"pixelwise layers without their type", Project::GeometricAnnotations, {{0, 2, 1}, {0, 1}}, {{0, 1, 2}}, true, "VesselLayer02"},
                          Case{"a label index beyond the old labels", both, {{0, 2, 3}, {0, 1}}, {{0, 1, 2}}, true, "VesselLayer02"},
                          Case{"a mapping row of the wrong length", both, {{0, 2}, {0, 1}}, {{0, 1, 2}}, true, "VesselLayer02"},
                          Case{"an identifier used twice", both, {{0, 2, 1}, {0, 1}}, {{0, 1, 2}}, true, "OrgansLayer01"},
                          Case{"an identifier that cannot name a folder", both, {{0, 2, 1}, {}}, {{0, 1, 2}}, true, "../escape"}})
    {
        SCOPED_TRACE(c.name);
        Project::PixelwiseLayers pixelwise;
        pixelwise.push_back(pixelwiseLayer(organLayer(), {spleen, liver}));
        pixelwise.push_back(std::make_unique<PixelwiseLayer>("Vessels", c.secondLayerId, std::vector{label(-1, "Artery", 7, {0.25, 0, 1, 0.5})}));
        Project::GeometricAnnotationLayers geometric;
        if (c.geometricLayer)
            geometric.push_back(copyOf(*m_project->geometricAnnotationLayers[0]));
        EXPECT_FALSE(m_project->applyNewLayers(c.projectType, std::move(pixelwise), c.pixelwiseMapping, std::move(geometric), c.geometricMapping, nullptr));
        expectUnchanged(filesBefore);
    }

    // A stored label map that cannot be read stops the change before any file is replaced.
    QString const broken = dataset(2).pixelwise(organs)->dataPath();
    writeFile(broken, "not a label map");
    // Includes the damaged file, which the refused change must leave alone too.
    std::map<QString, QByteArray> const withBrokenFile = folderSnapshot(m_folder);
    EXPECT_FALSE(applyOrganLabels({spleen, liver}, {0, 2, 1}));
    expectUnchanged(withBrokenFile);
    // The keys of a snapshot are paths relative to its folder. Putting the original bytes back
    // makes sure that the next step fails for its own reason.
    writeFile(broken, filesBefore.at(QDir(m_folder).relativeFilePath(broken)));

    // An open dataset whose edits cannot be saved stops the change.
    auto loaded = DataSet::load(dataset(0), nullptr);
    ASSERT_TRUE(loaded && *loaded);
    m_project->setCurrentDataSet(std::move(*loaded));
    // The organ voxels serve as an unsaved edit of the vessel layer.
    ASSERT_TRUE(m_project->currentDataSet->pixelwise(vessels)->setLabelMap(*m_project->currentDataSet->pixelwise(organs)->labelMap));
    // Without these folders the edit cannot be saved.
    for (char const* folder : {"/dadoru/VesselLayer02", "/thumbnails/dadoru/VesselLayer02"})
        ASSERT_TRUE(QDir(m_folder + folder).removeRecursively());
    int questions = 0;
    // Answers the failed saving with Discard. Even so the change must be refused, after a single
    // question and with the dataset still loaded.
    m_project->setFailureCallback([&](std::string) {
        ++questions;
        return std::tuple{Project::Discard, std::string()};
    });
    std::map<QString, QByteArray> const withoutVesselFolder = folderSnapshot(m_folder);
    EXPECT_FALSE(applyOrganLabels({spleen, liver}, {0, 2, 1}));
    EXPECT_EQ(questions, 1);
    expectUnchanged(withoutVesselFolder);
    EXPECT_NE(m_project->currentDataSet, nullptr);
}

TEST_F(ProjectLayerMigrationTest, FailedCommitRestoresFilesAndReattachesTheDataset)
{
    auto loaded = DataSet::load(dataset(0), nullptr);
    ASSERT_TRUE(loaded && *loaded);
    m_project->setCurrentDataSet(std::move(*loaded));
    DataSet* const open = m_project->currentDataSet.get();
    std::map<QString, QByteArray> const filesBefore = folderSnapshot(m_folder);
    std::vector<std::uint64_t> const stampsBefore = organStamps();
    // Between staging and commit the open dataset is unloaded: a slot there takes the staged files away.
    m_project->dataSetAboutToBeUnloaded.connect([this](DataSet&) {
        QDir const layerFolder(m_folder + "/dadoru/OrgansLayer01");
        // Staged files have names that begin with a dot and lie next to the originals, so this
        // pattern finds them and spares the label maps themselves.
        for (QString const& hidden : layerFolder.entryList({".*"}, QDir::Files | QDir::Hidden))
            QFile::remove(layerFolder.filePath(hidden));
    });

    PixelwiseLabelType liver = organLayer().types()[1];
    PixelwiseLabelType spleen = organLayer().types()[2];
    std::swap(liver.value, spleen.value);
    CapturedLog log;
    EXPECT_FALSE(applyOrganLabels({spleen, liver}, {0, 2, 1}));

    // The commit fails at the first dataset, whose staged file is gone, and the message ends with
    // the system's text for a missing file.
    EXPECT_TRUE(log.contains(Log::Level::Error, "",
                             "The layers stay as they were: Could not replace " + dataset(0).pixelwise(organs)->dataPath().toStdString() +
                                 ": No such file or directory"));
    // Equal snapshots also mean that no staged file or set-aside original is left behind.
    EXPECT_EQ(folderSnapshot(m_folder), filesBefore);
    EXPECT_EQ(organStamps(), stampsBefore);
    EXPECT_EQ(organLayer().types()[1].name, "Liver");
    // The dataset was unloaded for the commit, and the same object must be back after the failure.
    EXPECT_EQ(m_project->currentDataSet.get(), open);
    ASSERT_EQ(open->pixelwiseLayers.size(), 2u);
    // The voxel at x 1, y 0 of frame 0 is element 1 of the remembered labels.
    EXPECT_EQ(open->pixelwise(organs)->labelMap->mem(0)->typed<std::uint8_t>()->getValue(1, 0), m_organLabels[0][1]);
}

TEST_F(ProjectLayerMigrationTest, RefusedProjectsAndUnchangedLayers)
{
    // The same layers again: nothing happens, the open dataset stays loaded.
    auto loaded = DataSet::load(dataset(0), nullptr);
    ASSERT_TRUE(loaded && *loaded);
    m_project->setCurrentDataSet(std::move(*loaded));
    DataSet* const open = m_project->currentDataSet.get();
    // Shared by both slots below, so a single check shows that neither signal was sent.
    int notices = 0;
    m_project->layersAboutToChange.connect([&] { ++notices; });
    m_project->dataSetAboutToBeUnloaded.connect([&](DataSet&) { ++notices; });
    std::map<QString, QByteArray> const filesBefore = folderSnapshot(m_folder);
    ScopedLogLevel const infoLevel(Log::Info);
    CapturedLog log;
    // An empty mapping row would not fit three types if the layers had changed. Here the
    // comparison with the present layers comes first and ends the call with success.
    ASSERT_TRUE(applyOrganLabels({organLayer().types()[1], organLayer().types()[2]}, {}));
    EXPECT_TRUE(log.contains(Log::Level::Info, "", "Layers are the same, exiting"));
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(m_project->currentDataSet.get(), open);
    EXPECT_EQ(folderSnapshot(m_folder), filesBefore);

    // In-memory, remote and read-only projects keep their layers.
    auto inMemory = Project::dummyProject(Project::Pixelwise, organAndVesselLayers(), {});
    Project remote(false, Project::Remote, nullptr);
    // Type and layers are set by hand, because nothing is loaded into this project.
    remote.settings.projectType = Project::Pixelwise;
    remote.pixelwiseLayers = organAndVesselLayers();
    ProjectHelpers::ProjectDB db;
    // Passes the settings of the open project on to a second one on the same folder, which is
    // loaded read-only.
    m_project->configuration(&db.project);
    auto readOnly = Project::loadLocalProject(m_folder, db.project, true);
    for (Project* project : {inMemory.get(), &remote, readOnly.get()})
    {
        Project::PixelwiseLayers pixelwise;
        // One layer in place of two is a real change, so the call cannot succeed early because the
        // layers are the same. Two layers afterwards show that it was refused.
        pixelwise.push_back(copyOf(*project->pixelwiseLayers[0]));
        EXPECT_FALSE(project->applyNewLayers(Project::Pixelwise, std::move(pixelwise), {{0, 2, 1}}, {}, {}, nullptr));
        EXPECT_EQ(project->pixelwiseLayers.size(), 2u);
    }
    EXPECT_EQ(folderSnapshot(m_folder), filesBefore);
    // Closing the project unloads the dataset: before the slots' counter goes.
    m_project.reset();
}

}    // namespace
}    // namespace Ombrelix
