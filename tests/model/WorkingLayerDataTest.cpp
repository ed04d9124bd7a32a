/*
 * Checks the editable layers of a DataSet, one pixelwise and one geometric: which signals an edit
 * sends and in what order, how the flags per frame and the timestamps follow, and when a layer is
 * written to disk. The fixture creates a local project with one descriptor and attaches both
 * layers by hand. record() turns the signals into strings, and take() hands them over and empties
 * the list after each step. The steps of a signal test share one layer, so each depends on the
 * state and timestamp left by those before it.
 */
#include "model/DataSet.h"

#include "ProjectFixtures.h"
#include "model/Project.h"
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/seg/LabelMap.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace Ombrelix {
namespace {

using namespace TestSupport;

// Valid frames are 0 to 3, so the tests use this value itself as the first frame past the end.
constexpr int workingFrameCount = 4;

/// A data set of a local project over a 4-frame 16 x 12 image, with its working layers built by hand.
class WorkingLayerDataTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_project = Project::createNewLocalProject(localSettings(m_dir.path()), organAndVesselLayers(), pointLayer());
        m_descriptor = &addDescriptor(*m_project, "Chest", imageMetadata(1, workingFrameCount));
        m_dataSet = std::make_unique<DataSet>(*m_descriptor);
        m_dataSet->image = std::make_unique<SharedImageSet>();
        for (int i = 0; i < workingFrameCount; ++i)
            m_dataSet->image->add(std::make_unique<TypedImage<short>>(Eigen::Vector3i(16, 12, 1)));
        m_dataSet->pixelwiseLayers.push_back(std::make_unique<DataSet::PixelwiseData>(m_dataSet.get(), m_descriptor->pixelwise(0)));
        // The label map is derived from the image, so it has the geometry that setLabelMap
        // compares new maps with.
        m_dataSet->pixelwiseLayers[0]->labelMap = Seg::createCompatibleLabelMap(*m_dataSet->image);
        m_dataSet->geometricLayers.push_back(
            std::make_unique<DataSet::GeometricAnnotationData>(m_dataSet.get(), m_descriptor->geometricAnnotations(0)));
    }

    DataSet::PixelwiseData& pixelwise() { return *m_dataSet->pixelwiseLayers[0]; }
    DataSet::GeometricAnnotationData& geometric() { return *m_dataSet->geometricLayers[0]; }

    /// Records the signals of both layers and the project's descriptorChanged in delivery order.
    void record()
    {
        m_project->descriptorChanged.connect([this](DataDescriptor*) { m_events.push_back("descriptorChanged"); });
        for (auto* layer : std::initializer_list<DataSet::TypeSpecificData<DataDescriptor::PixelwiseData>*>{&pixelwise()})
        {
            layer->hasDataChanged.connect([this] { m_events.push_back("hasDataChanged"); });
            layer->dataTimestampChanged.connect([this](unsigned long long t) { m_events.push_back("dataTimestampChanged " + std::to_string(t)); });
        }
        auto& g = geometric();
        g.hasDataChanged.connect([this] { m_events.push_back("hasDataChanged"); });
        g.dataTimestampChanged.connect([this](unsigned long long t) { m_events.push_back("dataTimestampChanged " + std::to_string(t)); });
        g.dataChanged.connect([this] { m_events.push_back("dataChanged"); });
        g.focusChanged.connect([this] { m_events.push_back("focusChanged"); });
        // The strings hold the frame and then the index within it: "annotationAdded 2,1" is the
        // second annotation of frame 2.
        g.annotationAdded.connect([this](GeometricAnnotation const&, unsigned long f, unsigned long i) {
            m_events.push_back("annotationAdded " + std::to_string(f) + "," + std::to_string(i));
        });
        g.annotationChanged.connect([this](GeometricAnnotation const&, unsigned long f, unsigned long i) {
            m_events.push_back("annotationChanged " + std::to_string(f) + "," + std::to_string(i));
        });
        g.annotationRemoved.connect([this](GeometricAnnotation, unsigned long f, unsigned long i) {
            m_events.push_back("annotationRemoved " + std::to_string(f) + "," + std::to_string(i));
        });
    }

    // Leaves the list empty, so that each step is compared with its own signals only.
    std::vector<std::string> take() { return std::exchange(m_events, {}); }

    QTemporaryDir m_dir;
    std::unique_ptr<Project> m_project;
    // Points to an object obtained from the project and owns nothing. The data set is declared
    // after the project and so is destroyed before it.
    DataDescriptor* m_descriptor = nullptr;
    std::unique_ptr<DataSet> m_dataSet;
    std::vector<std::string> m_events;
};

// Only x varies, so a test can tell from it which annotation ended up at an index.
GeometricAnnotation landmark(double x)
{
    return {0, Eigen::Vector3d(x, 1, 2)};
}

std::unique_ptr<SharedImageSet> labelsWithVoxelInFrame(SharedImageSet const& image, int frame)
{
    auto labels = Seg::createCompatibleLabelMap(image);
    // The value comes first, then the position: label 2 at x 5, y 6.
    labels->mem(frame)->typed<std::uint8_t>()->setValue(2, 5, 6);
    return labels;
}

TEST_F(WorkingLayerDataTest, PixelwiseSignalOrder)
{
    record();
    struct Step
    {
        char const* name;
        std::function<void()> action;
        std::vector<std::string> expected;
    };
    auto labels = labelsWithVoxelInFrame(*m_dataSet->image, 3);
    // The flags are announced only when they change, while each accepted map raises the timestamp,
    // even the same map again. Refreshing and setHasData leave the timestamp alone, which is why
    // the first clearLabels gets 3. clearLabels sends all three signals even when the map is empty
    // already.
    std::vector<Step> const steps{
        {"setLabelMap with data in frame 3", [&] { EXPECT_TRUE(pixelwise().setLabelMap(*labels)); },
         {"hasDataChanged", "descriptorChanged", "dataTimestampChanged 1"}},
        {"setLabelMap with the same flags", [&] { EXPECT_TRUE(pixelwise().setLabelMap(*labels)); },
         {"descriptorChanged", "dataTimestampChanged 2"}},
        {"refresh of one unchanged frame", [&] { pixelwise().refreshFlagsByHistogram(3); }, {}},
        {"refresh of a frame past the end", [&] { pixelwise().refreshFlagsByHistogram(workingFrameCount); }, {}},
        {"setHasData of a new frame", [&] { pixelwise().setHasData(1, true, true); }, {"hasDataChanged"}},
        {"clearLabels", [&] { pixelwise().clearLabels(); }, {"hasDataChanged", "descriptorChanged", "dataTimestampChanged 3"}},
        {"clearLabels of an empty map", [&] { pixelwise().clearLabels(); },
         {"hasDataChanged", "descriptorChanged", "dataTimestampChanged 4"}},
    };
    for (Step const& step : steps)
    {
        step.action();
        EXPECT_EQ(take(), step.expected) << step.name;
    }
}

TEST_F(WorkingLayerDataTest, PixelwiseFlagsFollowTheLabelMap)
{
    auto& layer = pixelwise();
    EXPECT_EQ(layer.hasData(), std::vector<bool>(workingFrameCount, false));
    EXPECT_EQ(layer.getThumbnail(), nullptr);

    ASSERT_TRUE(layer.setLabelMap(*labelsWithVoxelInFrame(*m_dataSet->image, 3)));
    EXPECT_EQ(layer.hasData(), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(layer.labelMap->mem(3)->typed<std::uint8_t>()->getValue(5, 6), 2);
    EXPECT_GT(m_descriptor->latestEditTime, 0u);
    auto thumbnail = layer.getThumbnail();
    ASSERT_NE(thumbnail, nullptr);
    // The longer side is scaled to 200 pixels, up from 16 here.
    EXPECT_EQ(std::max(thumbnail->width(), thumbnail->height()), 200);

    // Frame information: drawn by hand, propagated, removed.
    auto const& info = layer.labelMap->components().getOrCreate<FrameInfoDataComponent>();
    // The third argument marks the frame as propagated. The refresh of frame 2 that follows must
    // leave the entry of frame 1 alone, and dropping the flag of frame 1 removes its entry
    // altogether.
    layer.setHasData(1, true, true);
    layer.refreshFlagsByHistogram(2);
    EXPECT_EQ(info.frames().at(1), FrameInfoDataComponent::Type::Propagated);
    layer.setHasData(1, false, false);
    EXPECT_EQ(info.frames().count(1), 0u);

    // A label map of another geometry changes nothing.
    auto other = std::make_unique<SharedImageSet>(std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(8, 8, 1)));
    // Marked as a label map like the layer's own, so that the size, 8 x 8 instead of 16 x 12, is
    // the reason for the refusal.
    other->setModality(Data::Modality::Label);
    std::uint64_t const before = layer.dataTimestamp();
    EXPECT_FALSE(layer.setLabelMap(*other));
    EXPECT_EQ(layer.dataTimestamp(), before);
    EXPECT_EQ(layer.labelMap->mem(3)->typed<std::uint8_t>()->getValue(5, 6), 2);
}

TEST_F(WorkingLayerDataTest, LayerSaveWritesOnlyEditedLayersAndRetriesAfterFailure)
{
    auto& layer = pixelwise();
    auto* record = m_descriptor->pixelwise(0);
    // With nothing edited, saving reports success but creates no file.
    EXPECT_TRUE(layer.save(nullptr));
    EXPECT_FALSE(QFileInfo::exists(record->dataPath()));

    ASSERT_TRUE(layer.setLabelMap(*labelsWithVoxelInFrame(*m_dataSet->image, 0)));
    // Taking away the target folder makes the write fail. The record then keeps a timestamp other
    // than the layer's, so the edit still counts as unsaved.
    ASSERT_TRUE(QDir(m_dir.path() + "/dadoru/OrgansLayer01").removeRecursively());
    EXPECT_FALSE(layer.save(nullptr));
    EXPECT_NE(record->fileTimestamp(), layer.dataTimestamp());

    ASSERT_TRUE(QDir().mkpath(m_dir.path() + "/dadoru/OrgansLayer01"));
    // The second attempt needs no new edit. Only a successful write brings the two timestamps
    // together.
    EXPECT_TRUE(layer.save(nullptr));
    EXPECT_EQ(record->fileTimestamp(), layer.dataTimestamp());
    EXPECT_TRUE(record->hasData());
    EXPECT_TRUE(QFileInfo::exists(record->dataPath()));
}

// In a local project too, a label map holding values that no label of its layer defines is not written.
TEST_F(WorkingLayerDataTest, ALabelMapWithValuesNoLabelDefinesIsNotWritten)
{
    auto& layer = pixelwise();
    auto labels = labelsWithVoxelInFrame(*m_dataSet->image, 0);
    // Setting the map accepts the value 9; only saving refuses it, and undefinedValues() then
    // names it.
    labels->mem(1)->typed<std::uint8_t>()->setValue(9, 1, 1);
    ASSERT_TRUE(layer.setLabelMap(*labels));
    EXPECT_FALSE(layer.save(nullptr));
    EXPECT_FALSE(QFileInfo::exists(m_descriptor->pixelwise(0)->dataPath()));
    EXPECT_NE(layer.undefinedValues().find("holds the value 9, which no label of the layer defines."), std::string::npos) << layer.undefinedValues();
}

TEST_F(WorkingLayerDataTest, GeometricSignalOrder)
{
    auto& g = geometric();
    record();
    struct Step
    {
        char const* name;
        std::function<void()> action;
        std::vector<std::string> expected;
    };
    // hasDataChanged appears when a frame gains its first annotation or loses its last: before
    // annotationAdded on the way in, after annotationRemoved on the way out. Calls with a frame or
    // index out of range send nothing and use up no timestamp. Replacing or clearing whole frames
    // sends hasDataChanged and dataChanged each time, even if all was empty.
    std::vector<Step> const steps{
        {"add to an empty frame", [&] { g.add(2, landmark(1)); },
         {"hasDataChanged", "annotationAdded 2,0", "descriptorChanged", "dataTimestampChanged 1"}},
        {"add again", [&] { g.add(2, landmark(2)); }, {"annotationAdded 2,1", "descriptorChanged", "dataTimestampChanged 2"}},
        {"add past the last frame", [&] { g.add(workingFrameCount, landmark(9)); }, {}},
        {"change", [&] { g.change(2, 1, landmark(3)); }, {"annotationChanged 2,1", "descriptorChanged", "dataTimestampChanged 3"}},
        {"change at the list size", [&] { g.change(2, 2, landmark(3)); }, {}},
        {"focus", [&] { EXPECT_TRUE(g.setFocus(2, 1)); }, {"focusChanged"}},
        {"focus again", [&] { EXPECT_FALSE(g.setFocus(2, 1)); }, {}},
        {"remove the focused one", [&] { g.remove(2, 1); },
         {"focusChanged", "annotationRemoved 2,1", "descriptorChanged", "dataTimestampChanged 4"}},
        {"remove the last of a frame", [&] { g.remove(2, 0); },
         {"annotationRemoved 2,0", "hasDataChanged", "descriptorChanged", "dataTimestampChanged 5"}},
        {"setFrameData", [&] { g.setFrameData(1, {landmark(4)}); },
         {"hasDataChanged", "dataChanged", "descriptorChanged", "dataTimestampChanged 6"}},
        {"clear a frame", [&] { g.clear(1); }, {"hasDataChanged", "dataChanged", "descriptorChanged", "dataTimestampChanged 7"}},
        {"clear all, already empty", [&] { g.clear(); }, {"hasDataChanged", "dataChanged", "descriptorChanged", "dataTimestampChanged 8"}},
        {"setData with too many workingFrameCount", [&] { g.setData(DataSet::Annotations(workingFrameCount + 1)); }, {}},
        {"setData", [&] { g.setData({{landmark(5)}}); }, {"hasDataChanged", "dataChanged", "descriptorChanged", "dataTimestampChanged 9"}},
        {"focus, then setData without marking", [&] {
             // The first focusChanged comes from this call. The second comes from setData, because
             // frame 0 becomes empty and the focused annotation is gone.
             EXPECT_TRUE(g.setFocus(0, 0));
             // With false as the last argument the list is replaced without the data signals and
             // without a new timestamp.
             g.setData({{}, {landmark(6)}}, false);
         },
         {"focusChanged", "focusChanged"}},
        {"clearFocus without focus", [&] { g.clearFocus(); }, {}},
    };
    for (Step const& step : steps)
    {
        step.action();
        EXPECT_EQ(take(), step.expected) << step.name;
    }
    // Still 9 from the last marked setData, since the unmarked one did not count.
    EXPECT_EQ(g.dataTimestamp(), 9u);
    // The flags follow the unmarked replacement all the same, although no signal told of it.
    EXPECT_EQ(g.hasData(), (std::vector<bool>{false, true, false, false}));
    // setData was given two frames; the list is filled up to the frame count of the image.
    ASSERT_EQ(g.data().size(), std::size_t(workingFrameCount));
    EXPECT_EQ(std::get<Eigen::Vector3d>(g.data()[1][0].geometry).x(), 6);
}

TEST_F(WorkingLayerDataTest, RemovingBeforeTheFocusMovesIt)
{
    auto& g = geometric();
    // x equals the index at which each annotation is added, so the focused one, at index 5, has x
    // 5.
    for (int i = 0; i < 6; ++i)
        g.add(2, landmark(i));
    g.add(3, landmark(0));
    g.add(3, landmark(1));
    ASSERT_TRUE(g.setFocus(2, 5));
    int focusSignals = 0;
    // Connected after setFocus, so the counter sees only what the removals cause.
    g.focusChanged.connect([&] { ++focusSignals; });
    g.remove(2, 1);
    // Removing index 1 shifts the later annotations down by one, so the focus goes from 5 to 4 and
    // stays on the same annotation. That is why no focusChanged is sent.
    EXPECT_EQ(g.focus(), DataSet::FramePosition(2, 4));
    // A removal in frame 3 must not shift a focus in frame 2.
    g.remove(3, 1);
    EXPECT_EQ(g.focus(), DataSet::FramePosition(2, 4));
    EXPECT_EQ(focusSignals, 0);
    // The annotation with x 2 has moved from index 2 into the gap at 1.
    EXPECT_EQ(std::get<Eigen::Vector3d>(g.data()[2][1].geometry).x(), 2);
}

}    // namespace
}    // namespace Ombrelix
