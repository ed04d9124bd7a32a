/*
 * Exercises the operations that keep a frame's contours and its label map pixels in step: painting
 * contours, erasing under them, clearing ranges and tracing labels back into contours. Each test
 * works on a freshly loaded dataset, changes pixels through a LabelMapEdit and then reads the
 * label map directly. The edit also collects the touched frames, which shows whether an operation
 * left a frame alone.
 */
#include "sdk/seg/ContoursStorageComponent.h"
#include "segmentation/ContourStoreOperations.h"
#include "tests/segmentation/ContourFixtures.h"
#include "tests/tools/StandInAction.h"
#include "tests/tools/ToolFixtures.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/LabelMapEdit.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ombrelix;
using Seg::Contour;

namespace {

constexpr int storeWidth = 64;

/// A loaded dataset of three 64 x 48 frames with Liver (1) and Spleen (2), and an edit of its label map; `lockSpleen`
/// locks Spleen.
struct StoreFixture
{
    // The dataset is loaded before the settings are filled. The tool then receives pointers to the
    // dataset and to this fixture's own state, so a fixture must stay where it was built.
    explicit StoreFixture(Eigen::Vector3i const& size = {storeWidth, 48, 1}) : tools(size, 3)
    {
        dataSet = &tools.load();
        LabelMapSettings& settings = state.labelMapSettings;
        settings.layer = tools.project->pixelwise();
        settings.locked.assign(settings.layer->types().size(), false);
        tool.dataSet = dataSet;
        tool.sharedState = &state;
    }
    // The lock list is indexed by label value, and Spleen is label 2.
    void lockSpleen() { state.labelMapSettings.locked[2] = true; }
    SharedImageSet& labelMap() const { return *dataSet->pixelwise()->labelMap; }
    ContourStoreOperations operations(bool volume = false) const { return ContourStoreOperations(labelMap(), *dataSet->image, volume); }
    // Returns a reference into the live label map, so tests both paint and check through it. The
    // row length is fixed at storeWidth, so it fits only frames 64 pixels wide.
    std::uint8_t& at(int frame, int x, int y) const { return tools.labels(0, frame)[y * storeWidth + x]; }

    TestSupport::ToolProject tools;
    DataSet* dataSet = nullptr;
    AnnotationActionSharedState state;
    TestSupport::StandInAction tool{"Draw Contour"};
};

}    // namespace

TEST(ContourStoreOperations, WritingAFrameFillsItsContoursWithTheHigherLabelWhereTheyOverlap)
{
    StoreFixture f;
    ContourStoreOperations const operations = f.operations();
    // store(false) only looks, and gives null until store(true) has created the store; after that
    // both return the same one.
    EXPECT_EQ(operations.store(false), nullptr);
    Seg::ContoursStorageComponent& store = *operations.store(true);
    EXPECT_EQ(operations.store(false), &store);
    // The label 2 square covers pixels 10 to 30 and the label 1 square 20 to 40, so (25, 25) lies
    // in both. Label 1 is added last, which shows that the label value and not the order of adding
    // decides the overlap.
    store.add(TestSupport::squareContour(0, 2, 10, 10, 30, 30));
    store.add(TestSupport::squareContour(0, 1, 20, 20, 40, 40));
    f.at(0, 60, 5) = 1;    // painted by another tool, away from the contours
    f.at(1, 20, 20) = 2;   // a frame without contours

    LabelMapEdit edit(f.tool);
    operations.writeContoursToFrame(0, edit);
    operations.writeContoursToFrame(1, edit);
    EXPECT_EQ(f.at(0, 15, 15), 2);
    EXPECT_EQ(f.at(0, 25, 25), 2) << "the overlap takes the higher label";
    EXPECT_EQ(f.at(0, 35, 35), 1);
    EXPECT_EQ(f.at(0, 5, 40), 0);
    EXPECT_EQ(f.at(0, 60, 5), 1);
    EXPECT_EQ(f.at(1, 20, 20), 2);
    // Frame 1 was passed to the operation too, but without contours it is neither changed nor
    // recorded.
    EXPECT_EQ(edit.frames(), (std::vector<std::size_t>{0}));
}

TEST(ContourStoreOperations, ErasingContourPixelsSparesLockedLabelsAndVolumesAreNeverWritten)
{
    StoreFixture f;
    Contour const liver = TestSupport::squareContour(0, 1, 10, 10, 30, 30);
    // Fills a block larger than the contour, with Liver left of x = 20 and Spleen from there on,
    // so that there are pixels of both labels inside and Liver pixels outside.
    for (int y = 5; y <= 35; ++y)
        for (int x = 5; x <= 35; ++x)
            f.at(0, x, y) = x < 20 ? 1 : 2;
    f.lockSpleen();
    LabelMapEdit edit(f.tool);
    // With the volume flag set, both calls must leave the pixels alone and record no frame.
    f.operations(true).removeContourSegmentation({&liver}, 0, edit);
    f.operations(true).writeContoursToFrame(0, edit);
    EXPECT_EQ(f.at(0, 15, 15), 1);
    EXPECT_TRUE(edit.frames().empty());

    f.operations().removeContourSegmentation({&liver}, 0, edit);
    EXPECT_EQ(f.at(0, 15, 15), 0);
    EXPECT_EQ(f.at(0, 25, 25), 2) << "locked Spleen stays";
    EXPECT_EQ(f.at(0, 7, 7), 1) << "outside the contour";
}

TEST(ContourStoreOperations, ClearingRemovesTheMatchingContoursOfTheRangeAndAllOfThemRemovesTheStore)
{
    StoreFixture f;
    ContourStoreOperations const operations = f.operations();
    Seg::ContoursStorageComponent& store = *operations.store(true);
    for (int frame = 0; frame < 3; ++frame)
    {
        store.add(TestSupport::squareContour(frame, 1, 10, 10, 20, 20));
        store.add(TestSupport::squareContour(frame, 2, 30, 10, 40, 20));
        LabelMapEdit edit(f.tool);
        operations.writeContoursToFrame(frame, edit);
    }
    std::vector<Contour*> forgotten;
    // Collects the address of each removed contour. The addresses are only compared afterwards,
    // never dereferenced, as the contours are no longer in the store.
    auto forget = [&](Contour* contour) { forgotten.push_back(contour); };

    ContourStoreOperations::Clearing onlyLiver;
    onlyLiver.range = {0, 1};
    onlyLiver.onlyLabel = 1;
    LabelMapEdit edit(f.tool);
    // Taken before clearing, because afterwards index 0 of this frame is the Spleen contour.
    Contour* const liverOfFrame0 = store.contour(0, 0);
    // Both ends of the range are included: frames 0 and 1 are reported, and one Liver contour from
    // each is passed to the callback.
    EXPECT_EQ(operations.removeAllContours(onlyLiver, edit, forget), (std::vector<int>{0, 1}));
    ASSERT_EQ(forgotten.size(), 2u);
    EXPECT_EQ(forgotten[0], liverOfFrame0);
    for (int frame : {0, 1})
    {
        ASSERT_EQ(store.size(frame), 1u);
        EXPECT_EQ(store.contour(frame, 0)->label, 2);
        EXPECT_EQ(f.at(frame, 15, 15), 0);
        EXPECT_EQ(f.at(frame, 35, 15), 2);
    }
    EXPECT_EQ(store.size(2), 2u);

    // Preserved pixels stay; one frame short of all frames keeps the store.
    ContourStoreOperations::Clearing preserving;
    // No label is given, so contours of either label go. Frame 0 lies outside the range, which is
    // why the store survives.
    preserving.range = {1, 2};
    preserving.preserveSegmentation = true;
    operations.removeAllContours(preserving, edit, forget);
    EXPECT_EQ(operations.store(false), &store);
    EXPECT_EQ(store.size(2), 0u);
    EXPECT_EQ(f.at(2, 15, 15), 1);

    ContourStoreOperations::Clearing everything;
    // Covers all three frames, which removes the store itself along with the contours and pixels
    // that were left.
    everything.range = {0, 2};
    operations.removeAllContours(everything, edit, forget);
    EXPECT_EQ(operations.store(false), nullptr);
    EXPECT_EQ(f.at(0, 35, 15), 0);
    EXPECT_TRUE(operations.removeAllContours(everything, edit, forget).empty()) << "no store, nothing to clear";
}

TEST(ContourStoreOperations, TracingAddsNamedContoursOfTheLabelsAndReportsTheFramesWithinTheLabelMap)
{
    StoreFixture f;
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x)
            f.at(1, x, y) = 2;
    ContourStoreOperations const operations = f.operations();
    ContourStoreOperations::Tracing tracing;
    tracing.labels = {1, 2};
    tracing.names = {"Liver", "Spleen"};
    // The range runs past the three frames of the label map and is cut to frames 1 and 2. Frame 2
    // is reported although it has no pixels to trace.
    tracing.range = {1, 7};
    LabelMapEdit edit(f.tool);
    EXPECT_EQ(operations.generateContours(tracing, nullptr, edit), (std::vector<int>{1, 2}));
    EXPECT_EQ(edit.frames(), (std::vector<std::size_t>{1, 2}));
    Seg::ContoursStorageComponent const* store = operations.store(false);
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->size(1), 1u);
    EXPECT_EQ(store->contour(1, 0)->label, 2);
    // Names go with labels by position, so label 2 takes "Spleen". Label 1 has no pixels in the
    // frame and yields no contour.
    EXPECT_EQ(store->contour(1, 0)->name, "Spleen 1");
    EXPECT_EQ(store->size(0) + store->size(2), 0u);

    // What it traced paints the same pixels again.
    std::vector<std::uint8_t> const traced(f.tools.labels(0, 1), f.tools.labels(0, 1) + storeWidth * 48);
    std::fill_n(f.tools.labels(0, 1), storeWidth * 48, std::uint8_t(0));
    operations.writeContoursToFrame(1, edit);
    EXPECT_EQ(std::vector<std::uint8_t>(f.tools.labels(0, 1), f.tools.labels(0, 1) + storeWidth * 48), traced);
}
