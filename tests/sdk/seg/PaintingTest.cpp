/*
 * Checks interactive label painting on a small synthetic volume, from direct painter calls up to
 * mouse strokes, lassos and thresholding in slice views. The base fixture owns an image and a
 * label map and hands raw pointers to the painter, so strokes write straight into the map that the
 * assertions read. Points are written in voxel units, turned into millimetres by one helper, and
 * sent either to the painter or through projected mouse events. Expected shapes come from numpy or
 * skimage scripts that compute the same geometry independently and count differing voxels. Between
 * strokes the tests clear the map by hand, while painter settings carry over until they are set
 * again.
 */
#include "sdk/seg/Brush.h"
#include "sdk/seg/FreeformSelector.h"
#include "sdk/seg/LabelPainter.h"
#include "sdk/seg/ThresholdTool.h"
#include "tests/sdk/seg/PaintingTestSupport.h"


#include <algorithm>
#include <array>
#include <set>
#include <numeric>

using namespace Ombrelix;
using namespace Ombrelix::PaintingTests;

namespace {

// The three extents and the three spacings all differ, so swapped axes or distances measured in
// voxels instead of millimetres show up as differing voxels.
Eigen::Vector3i const gridSize(24, 20, 10);
Eigen::Vector3d const spacing(0.7, 0.9, 1.6);
Eigen::Vector3d const origin(-7.0, 3.0, 11.0);

// Binds the reference script to this grid. The qualified call below is needed: inside this
// namespace the plain name finds this four-value wrapper and hides the support function.
std::string capsuleScript(std::vector<Eigen::Vector3d> const& path, double radius, int label, std::string const& plane = "None")
{
    return PaintingTests::capsuleScript(gridSize, spacing, origin, path, radius, label, plane);
}

// Turns fractional voxel coordinates into millimetres; whole numbers are voxel centres. For
// example (8, 10, 5) gives (-7 + 5.6, 3 + 9, 11 + 8) = (-1.4, 12, 19).
Eigen::Vector3d world(Eigen::Vector3d const& voxel)
{
    return origin + voxel.cwiseProduct(spacing);
}

class Painting : public ::testing::Test
{
protected:
    /// A bone sphere (1000) of radius 4 mm in water (0), centred on voxel (8, 10, 5), and a second bone blob at
    /// x 16..17 (beside it, not touching: the sphere ends at x 13).
    Painting()
        : ct(image(gridSize, spacing,
                   [](int x, int y, int z) {
                       // Measured in millimetres, so the sphere spans different voxel counts per
                       // axis: x 3..13, y 6..14 and z 3..7. That leaves x 14 and 15 as water
                       // between it and the blob.
                       bool const sphere = (world({double(x), double(y), double(z)}) - world({8, 10, 5})).norm() <= 4.0;
                       bool const blob = x >= 16 && x <= 17 && y >= 8 && y <= 12 && z >= 4 && z <= 6;
                       return sphere || blob ? 1000 : 0;
                   },
                   origin)),
          labels(labelMapOf(*ct))
    {
        painter.setCurrent(ct.get(), labels.get());
        painter.setLabel(3);
    }

    // Counts over all 4800 voxels of the first frame, so a stray label anywhere in the volume is
    // included.
    std::size_t count(std::uint8_t value) const
    {
        auto* const begin = voxels(*labels);
        return std::size_t(std::count(begin, begin + gridSize.prod(), value));
    }
    // Also true for an empty map, so callers pair it with a minimum count when they expect paint.
    bool labelledOnlyInBone() const
    {
        auto const* values = static_cast<std::int16_t const*>(ct->mem(0)->data());
        // One flat index serves both buffers because the label map is created with the image's
        // dimensions.
        for (int i = 0; i < gridSize.prod(); ++i)
            if (voxels(*labels)[i] != 0 && values[i] != 1000)
                return false;
        return true;
    }

    // Must stay declared before the labels, whose initialiser reads it. The painter comes last and
    // is therefore destroyed before the two sets it points to.
    std::unique_ptr<SharedImageSet> ct;
    std::unique_ptr<SharedImageSet> labels;
    Seg::LabelPainter painter;
};

}    // namespace

TEST_F(Painting, PlainDabsAreBallsAndCapsulesInMillimetresOnTheVoxelGrid)
{
    painter.setRadiusMM(2.3);
    // The points lie off the voxel centres, so a dab rounded to the nearest voxel would differ
    // from the reference.
    std::vector<Eigen::Vector3d> const path{world({5.2, 6.1, 3.3}), world({12.7, 9.4, 6.2}), world({15.0, 15.5, 6.0})};
    painter.beginStroke(path[0]);
    // Equal end points make a segment of zero length, which is a single ball. The map starts
    // empty, so the number of changed voxels must equal the number now labelled.
    Seg::LabelPainter::Result first = painter.paint(path[0], path[0]);
    EXPECT_TRUE(first.labelWritten);
    EXPECT_EQ(first.changed, count(3));
    EXPECT_EQ(numpyDifferences(capsuleScript({path[0]}, 2.3, 3), *labels), 0) << "one ball";
    // The segments overlap at their shared point and add to the first dab; the union must equal
    // the reference for the whole polyline.
    for (std::size_t i = 1; i < path.size(); ++i)
        painter.paint(path[i - 1], path[i]);
    EXPECT_EQ(numpyDifferences(capsuleScript(path, 2.3, 3), *labels), 0) << "the stroke";

    // Painting 0 reports no label written; preserved labels keep their voxels.
    std::fill_n(voxels(*labels), gridSize.prod(), std::uint8_t(0));
    // Voxel (5, 6, 3) lies about 0.5 mm from the first point, well inside the 2.3 mm ball, so it
    // would be overwritten if it were not preserved.
    voxels(*labels)[labels->mem(0)->typed<std::uint8_t>()->index(5, 6, 3)] = 9;
    painter.setPreserveLabel(9, true);
    // The preserved voxel counts neither as changed nor as label 3, so the two numbers still
    // agree.
    std::size_t const changed = painter.paint(path[0], path[0]).changed;
    EXPECT_EQ(changed, count(3));
    EXPECT_EQ(count(9), 1u);
    // Label 0 turns the same dab into an eraser. Preservation of 9 stays switched on, so erasing
    // must spare that voxel too.
    painter.setLabel(0);
    Seg::LabelPainter::Result const erased = painter.paint(path[0], path[0]);
    EXPECT_FALSE(erased.labelWritten);
    EXPECT_EQ(count(3), 0u);
    EXPECT_EQ(count(9), 1u);
}

TEST_F(Painting, APlaneLimitsDabsToTheVoxelLayerItCutsAsDiscs)
{
    painter.setRadiusMM(3.0);
    // The height is 11 + 4.3 * 1.6 = 17.88 mm. Layer 4 at 17.4 is 0.48 mm away, within half a
    // slice (0.8), while layer 5 at 19.0 is 1.12 mm away.
    Eigen::Vector3d const centre = world({9.0, 9.0, 4.3});
    // The plane lies 0.3 slices above layer 4: the disc is measured within it, on layer 4 alone.
    painter.paint(centre, centre, Seg::LabelPainter::Plane{centre, Eigen::Vector3d::UnitZ()});
    // The height goes into the script as text. Distances are taken inside the plane, so the disc
    // keeps the full 3 mm radius rather than the slightly smaller section of a ball centred 0.48
    // mm off the layer.
    EXPECT_EQ(numpyDifferences(capsuleScript({centre}, 3.0, 3, fmt::format("{}", centre.z())), *labels), 0);
}

TEST_F(Painting, ABrushThinnerThanAVoxelPaintsWhereItIsPressedAndAnUnbrokenLine)
{
    // Collects the labelled voxels as ordered triples, with x running fastest in memory. Any value
    // other than 0 counts, so an unexpected label is seen as well.
    auto const labelled = [this] {
        std::set<std::array<int, 3>> result;
        for (int z = 0; z < gridSize.z(); ++z)
            for (int y = 0; y < gridSize.y(); ++y)
                for (int x = 0; x < gridSize.x(); ++x)
                    if (voxels(*labels)[std::size_t(x + gridSize.x() * (y + gridSize.y() * z))] != 0)
                        result.insert({x, y, z});
        return result;
    };
    // Voxel centres within 0.3 mm of a point are rare: the voxel under it is painted all the same.
    painter.setRadiusMM(0.3);
    // The nearest voxel is (5, 7, 5), whose centre is about 0.56 mm away, so a pure distance test
    // with radius 0.3 would paint nothing.
    Eigen::Vector3d const pressed = world({5.4, 6.6, 5.2});
    painter.beginStroke(pressed);
    painter.paint(pressed, pressed);
    EXPECT_EQ(labelled(), (std::set<std::array<int, 3>>{{5, 7, 5}}));

    // A segment across all three axes gives voxels that touch by a face, from end to end.
    std::fill_n(voxels(*labels), gridSize.prod(), std::uint8_t(0));
    // The ends round to (2, 3, 5) and (21, 15, 6), which are the two voxels looked for below.
    painter.paint(world({2.2, 3.3, 4.6}), world({20.6, 15.1, 6.4}));
    std::set<std::array<int, 3>> line = labelled();
    EXPECT_TRUE(line.count({2, 3, 5}) && line.count({21, 15, 6}));
    // Flood fill from the first voxel of the set. Voxels move from the remaining set to the
    // reached list, so whatever is left at the end has no face-to-face path to the start.
    std::vector<std::array<int, 3>> reached{*line.begin()};
    line.erase(line.begin());
    // The list grows while it is walked, so the loop uses an index and reads the size again each
    // time; iterators could be invalidated by the insertions.
    for (std::size_t i = 0; i < reached.size(); ++i)
        for (int axis = 0; axis < 3; ++axis)
            for (int step : {-1, 1})
            {
                // A copy, because the insertion below may move the list's storage.
                std::array<int, 3> next = reached[i];
                next[std::size_t(axis)] += step;
                // Erasing returns 1 only for a voxel still waiting, so each one is queued once and
                // the loop ends.
                if (line.erase(next))
                    reached.push_back(next);
            }
    EXPECT_TRUE(line.empty()) << line.size() << " voxels apart from the line";

    // With adaptiveness and noise suppression a dab of one voxel is judged with its neighbours, not dropped for
    // having none inside the dab.
    std::fill_n(voxels(*labels), gridSize.prod(), std::uint8_t(0));
    painter.setAdaptiveness(0.5);
    painter.setFilter(true);
    painter.setSampleOnPath(true);
    // About 7.9 mm from the sphere's centre, so the voxel and its direct neighbours all hold 0.
    Eigen::Vector3d const inWater = world({3, 3, 3});
    painter.beginStroke(inWater);
    painter.paint(inWater, inWater);
    EXPECT_EQ(labelled(), (std::set<std::array<int, 3>>{{3, 3, 3}}));
}

TEST_F(Painting, AdaptiveDabsKeepToTheStrokesValueAndContiguousOnesToItsRegion)
{
    // From the starting point the ball reaches 7.4 mm from the sphere's centre along x, past the 4
    // mm surface and over the blob. Plain painting therefore has water to leak into.
    painter.setRadiusMM(6.0);
    Eigen::Vector3d const edge = world({10, 10, 5});    // inside the sphere, 1.4 mm from its centre
    painter.setAdaptiveness(0.0);
    painter.beginStroke(edge);
    painter.paint(edge, edge);
    EXPECT_FALSE(labelledOnlyInBone()) << "a plain ball leaks into the water";

    struct Case
    {
        double adaptiveness;
        bool contiguous;
        bool filterInput;
    };
    // Each case repeats the same stroke on a cleared map. The contiguous flag is passed in through
    // setSampleOnPath.
    for (Case const c : {Case{0.5, false, false}, Case{0.5, true, false}, Case{0.9, true, true}})
    {
        SCOPED_TRACE(fmt::format("adaptiveness {} contiguous {} smoothed {}", c.adaptiveness, c.contiguous, c.filterInput));
        std::fill_n(voxels(*labels), gridSize.prod(), std::uint8_t(0));
        painter.setAdaptiveness(c.adaptiveness);
        painter.setSampleOnPath(c.contiguous);
        painter.setFilterInput(c.filterInput);
        painter.setFilterInputIterations(2);
        // Still inside the sphere, and 3.5 mm from the blob voxel (16, 10, 5). The blob is thus
        // within the radius and has the stroke's value, and only the water gap separates it.
        Eigen::Vector3d const blobSide = world({11, 10, 5});
        painter.beginStroke(edge);
        painter.paint(edge, blobSide);
        EXPECT_TRUE(labelledOnlyInBone());
        // Rules out an empty map, for which the bone check above would also hold.
        EXPECT_GT(count(3), 10u);
        std::uint8_t const blob = voxels(*labels)[labels->mem(0)->typed<std::uint8_t>()->index(16, 10, 5)];
        // Value alone lets the blob in; the contiguous mode has to stop at the water in between.
        EXPECT_EQ(blob, c.contiguous ? 0 : 3) << "the separate blob within reach";
    }

    // A stroke starting in water paints water and never bone.
    std::fill_n(voxels(*labels), gridSize.prod(), std::uint8_t(0));
    // The last case left contiguous and smoothed painting on and the adaptiveness at 0.9, so all
    // three are set anew.
    painter.setSampleOnPath(false);
    painter.setFilterInput(false);
    painter.setAdaptiveness(0.5);
    painter.beginStroke(world({2, 2, 2}));
    // The segment ends in the centre of the bone sphere with the radius still 6 mm. What counts is
    // the value where the stroke began, not the one under its current position.
    painter.paint(world({2, 2, 2}), world({8, 10, 5}));
    auto const* values = static_cast<std::int16_t const*>(ct->mem(0)->data());
    for (int i = 0; i < gridSize.prod(); ++i)
        ASSERT_FALSE(voxels(*labels)[i] == 3 && values[i] == 1000) << i;
}

TEST_F(Painting, SettingsStayInTheirRangesAndWithoutALabelMapNothingIsPainted)
{
    // Values outside a range are clamped to its nearer end rather than refused: 3.0 becomes 1.0,
    // -4 becomes 0, 400 becomes 100 and a negative radius becomes 0.
    painter.setAdaptiveness(3.0);
    EXPECT_EQ(painter.adaptiveness(), 1.0);
    painter.setFilterInputIterations(-4);
    EXPECT_EQ(painter.filterInputIterations(), 0);
    painter.setFilterInputIterations(400);
    EXPECT_EQ(painter.filterInputIterations(), 100);
    painter.setRadiusMM(-1.0);
    EXPECT_EQ(painter.radiusMM(), 0.0);

    painter.setCurrent(nullptr, nullptr);
    // Restores a real radius after the clamp to 0, so the missing label map is what keeps the
    // count at 0.
    painter.setRadiusMM(3.0);
    painter.beginStroke(world({5, 5, 5}));
    EXPECT_EQ(painter.paint(world({5, 5, 5}), world({5, 5, 5})).changed, 0u);
    // A stroke far outside the grid paints nothing either.
    painter.setCurrent(ct.get(), labels.get());
    // The segment starts at voxel 100 on every axis, far more than 3 mm beyond a grid of 24 x 20 x
    // 10, so clipping must leave an empty range instead of indexing past the buffer.
    EXPECT_EQ(painter.paint(world({100, 100, 100}), world({120, 100, 100})).changed, 0u);
}

namespace {

/// A brush and a lasso over the painting fixture's image in a display.
class ViewInput : public Painting
{
protected:
    // The three signals write to one list, so their order relative to each other can be checked.
    // The text for a modification also records the flag that tells painting a label from erasing.
    ViewInput()
    {
        showIn(display, *ct, labels.get(), world({8, 10, 5}));
        brush.strokeStarted.connect([this] { events.push_back("started"); });
        brush.labelMapModified.connect([this](bool written) { events.push_back(written ? "modified label" : "modified"); });
        brush.strokeFinished.connect([this] { events.push_back("finished"); });
    }

    GUI::RadiologyDisplay display;
    // Works on the fixture's painter, so radius and label set there apply to mouse strokes.
    // Declared after the display, it is destroyed before the views it is attached to.
    Seg::Brush brush{painter, DisplayWidgetMultiAdapter(display)};
    std::vector<std::string> events;
};

}    // namespace

TEST_F(ViewInput, BrushStrokesPaintFromSliceViewMouseInputAndSignalTheirCourse)
{
    painter.setRadiusMM(1.5);
    Mouse const axial{display.sliceView(0)};
    // A complete stroke while the brush is still disabled must leave both the map and the event
    // list untouched.
    axial.drag({world({8, 10, 5}), world({9, 10, 5})});
    EXPECT_EQ(count(3), 0u) << "disabled";
    EXPECT_TRUE(events.empty());

    brush.enable();
    brush.setPaintIn2D(true);
    brush.setLinkViews(true);
    std::vector<Eigen::Vector3d> const path{world({4, 4, 5}), world({9, 6, 5}), world({12, 14, 5})};
    // The press already paints a dab at its point and is consumed, so the view's own handlers do
    // not act on it as well.
    EXPECT_EQ(axial.send(GUI::MouseEvent::Press, path[0]).propagation, GUI::EventResult::Consumed);
    axial.send(GUI::MouseEvent::Move, path[1]);
    axial.send(GUI::MouseEvent::Move, path[2]);
    EXPECT_EQ(axial.send(GUI::MouseEvent::Release, path[2]).propagation, GUI::EventResult::Consumed);
    // One modification for the press and one for each of the two moves; the release adds none and
    // just ends the stroke.
    EXPECT_EQ(events, (std::vector<std::string>{"started", "modified label", "modified label", "modified label", "finished"}));
    // In 2D only the axial layer 5 is painted, as the capsule along the path within it.
    std::vector<Eigen::Vector3d> onPlane;
    // Sends each point through the window and back onto the view's plane, which gives the
    // positions the brush receives, including any rounding of the projection.
    for (Eigen::Vector3d const& point : path)
        onPlane.push_back(display.sliceView(0).sliceView().worldAt(axial.at(point)));
    EXPECT_EQ(numpyDifferences(capsuleScript(onPlane, 1.5, 3, fmt::format("{}", onPlane[0].z())), *labels), 0);
    // The coronal view followed the brush to the last point.
    EXPECT_NEAR(display.sliceView(1).sliceView().glSlice().slice().normal().dot(display.sliceView(1).sliceView().glSlice().slice().center() - path[2]), 0.0, 1e-6);

    // Modified buttons and moves without a stroke go on to the view's handlers: Ctrl+click moves the cursor.
    events.clear();
    // Baseline after the stroke; the events that follow must not change it.
    std::size_t const painted = count(3);
    axial.send(GUI::MouseEvent::Press, world({2, 17, 5}), GUI::ControlModifier);
    axial.send(GUI::MouseEvent::Release, world({2, 17, 5}), GUI::ControlModifier);
    // The last argument clears the held buttons, which makes this a plain hover. Otherwise the
    // helper reports the left button as down during a move.
    axial.send(GUI::MouseEvent::Move, world({3, 17, 5}), GUI::NoModifier, false);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(count(3), painted);
    // The coronal plane has moved from the stroke's y 14 to the clicked y 17, so the click did
    // reach the view.
    EXPECT_NEAR((display.sliceView(1).sliceView().glSlice().slice().center() - world({2, 17, 5})).dot(Eigen::Vector3d::UnitY()), 0.0, 1e-6);

    brush.disable();
    EXPECT_TRUE(display.sliceView(0).glView().objects().empty()) << "the brush leaves the views";
}

TEST_F(ViewInput, ALassoSelectsWhatItEnclosesExtrudedThroughTheVolume)
{
    // The fixture's brush is never enabled in this test, so the lasso is the one tool taking the
    // mouse.
    Seg::FreeformSelector selector{DisplayWidgetMultiAdapter(display)};
    int selections = 0;
    selector.selectionMade.connect([&] { ++selections; });
    selector.setImageToBeSelected(ct.get());
    selector.enable();
    // A concave lasso with corners off the voxel centres, drawn in the axial view.
    std::vector<Eigen::Vector2d> const corners{{2.3, 3.4}, {18.6, 2.2}, {10.4, 9.7}, {19.3, 16.6}, {3.2, 15.1}};
    std::vector<Eigen::Vector3d> path;
    // All corners lie on layer 5, the one the axial view shows. The corner at (10.4, 9.7) makes
    // the notch on the right side, which filling the convex hull would wrongly include.
    for (Eigen::Vector2d const& c : corners)
        path.push_back(world({c.x(), c.y(), 5.0}));
    Mouse const axial{display.sliceView(0)};
    axial.drag(path);
    // Fatal on failure, like the next check, because the volume is dereferenced right after.
    ASSERT_EQ(selections, 1);
    ASSERT_TRUE(selector.selectedVolume());
    SharedImageSet& mask = *selector.selectedVolume();
    // The mask must share the image's size and placement, since it is compared voxel by voxel and
    // in the same coordinates.
    EXPECT_EQ(mask.get(0)->descriptor().dimensions(), gridSize);
    EXPECT_TRUE(mask.get(0)->matrix().isApprox(ct->get(0)->matrix()));

    // The corners as the view placed them, in voxel units.
    std::string rows, columns;
    for (Eigen::Vector3d const& point : path)
    {
        // Uses the projected positions rather than the corners above, so projection rounding
        // cannot shift a voxel on the outline between mask and reference.
        Eigen::Vector3d const voxel = ct->get(0)->worldToPixel(display.sliceView(0).sliceView().worldAt(axial.at(point)));
        rows += fmt::format("{},", voxel.y());
        columns += fmt::format("{},", voxel.x());
    }
    // The polygon is filled once, rows (y) before columns (x), and the layer is broadcast along z.
    // The mask must therefore be identical in all 10 layers.
    std::string const script = fmt::format(R"(
import sys, numpy as np
from skimage.draw import polygon
mask = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8).reshape({2}, {1}, {0})
rr, cc = polygon(np.array([{3}]), np.array([{4}]), shape=({1}, {0}))
layer = np.zeros(({1}, {0}), np.uint8); layer[rr, cc] = 1
print(int((np.broadcast_to(layer, mask.shape) != mask).sum()))
)",
                                           gridSize.x(), gridSize.y(), gridSize.z(), rows, columns);
    EXPECT_EQ(numpyDifferences(script, mask), 0);

    selector.clearSelectedVolume();
    EXPECT_FALSE(selector.selectedVolume());
    // Two points make no lasso; without an image nothing is selected.
    axial.drag({path[0], path[1]});
    // The counter is never reset, so it stays at 1 through each of the strokes that must select
    // nothing.
    EXPECT_EQ(selections, 1);
    selector.setImageToBeSelected(nullptr);
    axial.drag(path);
    EXPECT_EQ(selections, 1);
    // The image is set again so that being disabled is the one reason left for the last stroke to
    // select nothing.
    selector.setImageToBeSelected(ct.get());
    selector.disable();
    axial.drag(path);
    EXPECT_EQ(selections, 1) << "disabled";
}

TEST_F(ViewInput, ThresholdingWritesTheLabelWhereTheImageIsInRangeSparingPreservedLabels)
{
    // Values 0 .. 999 in memory order, stored with shift 0 and scale 2 (real value = stored / 2).
    auto ramp = image({10, 10, 10}, {1, 1, 1}, [](int x, int y, int z) { return 2 * (x + 10 * (y + 10 * z)); });
    // Voxel 250 stores 500 and stands for 250. Were the range compared with stored numbers, voxels
    // 100..150 would be labelled instead of 200..300.
    ramp->mem(0)->setShiftScale(0.0, 2.0);
    // Two label frames over an image of one frame, which lets the test apply a frame that exists
    // only in the map.
    auto map = labelMapOf(*ramp, 2);
    // Voxel 250 is in range but holds the preserved label. Voxel 900 holds an unprotected label
    // outside the range and must keep it, so thresholding adds labels without clearing the rest.
    voxels(*map)[250] = 5;
    voxels(*map)[900] = 6;
    Seg::ThresholdTool threshold{DisplayWidgetMultiAdapter(display)};
    threshold.setTargetLabelMap(ramp.get(), map.get());
    // Both bounds are inclusive and given as real values: voxels 200 and 300 are labelled, 199 and
    // 301 are not.
    threshold.setRangeOriginal(200.0, 300.0);
    threshold.setActiveLabel(4);
    threshold.setPreserveLabel(5, true);
    threshold.apply(0);
    for (int i = 0; i < 1000; ++i)
    {
        std::uint8_t const expected = i == 250 ? 5 : i == 900 ? 6 : (i >= 200 && i <= 300 ? 4 : 0);
        ASSERT_EQ(voxels(*map)[i], expected) << i;
    }
    EXPECT_EQ(std::count(voxels(*map, 1), voxels(*map, 1) + 1000, 0), 1000) << "only the frame applied";
    threshold.apply(1);
    // Frame 7 exists in neither set; the call must return without touching memory.
    threshold.apply(7);
    EXPECT_EQ(std::count(voxels(*map, 1), voxels(*map, 1) + 1000, 4), 0) << "frame 1 of the image does not exist";

    // A label map of another size is not written.
    auto other = image({5, 5, 5}, {1, 1, 1}, [](int, int, int) { return 0; });
    threshold.setTargetLabelMap(other.get(), map.get());
    // Every voxel of the small image is 0 and lies in this range, so the differing size is what
    // must prevent writing.
    threshold.setRangeOriginal(-10, 10);
    threshold.apply(0);
    EXPECT_EQ(voxels(*map)[0], 0);

    // Back to the matching pair, so that enabling has a valid target to preview. The preview must
    // be gone again after disabling.
    threshold.setTargetLabelMap(ramp.get(), map.get());
    threshold.enable();
    EXPECT_EQ(display.sliceView(0).glView().objects().size(), 1u) << "the preview";
    threshold.disable();
    EXPECT_TRUE(display.sliceView(0).glView().objects().empty());
}
