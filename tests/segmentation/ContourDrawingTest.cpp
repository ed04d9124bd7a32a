/*
 * Drives ContourDrawing without a view: a small harness selects a contour, gives the drawing an
 * annotation of that contour's type, then imitates the manipulator by setting points and a mode
 * before asking for the finished step. The checks follow what each call leaves in the contour, the
 * annotation, the undo history and the preview image. Order matters throughout: an annotation is
 * needed before start(), start() before a preview can be updated, and release() ends the drawing
 * but keeps the selection.
 */
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ContoursStorageComponent.h"
#include "sdk/seg/SmartSplineManipulator.h"
#include "sdk/view/GlPointBasedAnnotation.h"
#include "sdk/view/LoopManipulator.h"
#include "sdk/view/PointBasedAnnotationManipulator.h"
#include "segmentation/ContourAnnotation.h"
#include "segmentation/ContourDrawing.h"
#include "tests/support/ImageFixtures.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using Seg::Contour;
using PointManipulator = PointBasedAnnotationManipulator;

namespace {

// The corners lie inside the 40 x 40 test frames. The preview test relies on (15, 15) and (25, 15)
// falling inside this square and (5, 5) outside it, so moving a corner changes what those pixels
// should hold.
std::vector<Eigen::Vector3d> const square{{10, 10, 0}, {30, 10, 0}, {30, 30, 0}, {10, 30, 0}};

/// A drawing of a contour (selected, index 0) of `type` through the annotation of its type.
struct Drawing
{
    explicit Drawing(Contour::Type type = Contour::Type::ClosedPolyLine)
    {
        contour.type = type;
        drawing.select(&contour, 0);
        drawing.setAnnotation(ContourAnnotation::create({}, QString::fromStdString(Contour::typeToString(type))));
    }
    // Sets the annotation's points the way the manipulator does and reports the finished step.
    ContourDrawing::Step place(std::vector<Eigen::Vector3d> const& points, PointManipulator::InteractionMode mode = PointManipulator::Place)
    {
        // Points and mode have to be in place before finishStep(), because the step is judged from
        // both: the same loop is "still being drawn" in Place mode and accepted in Edit mode.
        drawing.annotation()->setPoints(points);
        drawing.manipulator()->setInteractionMode(mode, true);
        return drawing.finishStep();
    }

    // The drawing keeps the address of this contour, so a Drawing must not be copied or moved
    // after construction. Being declared first, the contour is also destroyed after the drawing
    // that points to it.
    Contour contour;
    ContourDrawing drawing;
};

SharedImageSet imageOf(std::vector<std::uint8_t> const& values = {})
{
    return SharedImageSet(TestSupport::frame<std::uint8_t>({40, 40, 1}, values));
}

}    // namespace

TEST(ContourDrawing, WritesThePageIntoTheContourAsItsTypeNeeds)
{
    // The expected radius and adaptiveness depend on the type and on refine. Open types take the
    // page's 7 and 40, even with refine on. A refined closed spline gets the margin 3 as its
    // radius and keeps its earlier adaptiveness 60. A closed loop without refine loses both
    // values.
    struct Case
    {
        char const* type;
        bool refine;
        std::optional<int> radius;
        std::optional<int> adaptiveness;
    };
    // Radius 7, margin 3, adaptiveness 40 on the page; the contour held radius 9 and adaptiveness 60 before.
    for (Case const& c : {Case{"Open Spline", false, 7, 40}, Case{"Open Polyline", true, 7, 40}, Case{"Closed Spline", true, 3, 60},
                          Case{"Closed Loop", false, std::nullopt, std::nullopt}})
    {
        Drawing d;
        d.drawing.annotation()->setPoints(square);
        // This contour is separate from the selected one inside the harness: updateContour()
        // writes into whichever contour it is given and takes the points from the annotation.
        Contour contour;
        contour.radius = 9;
        contour.adaptiveness = 60;
        ContourDrawing::Settings settings;
        settings.typeText = c.type;
        settings.refine = c.refine;
        settings.refineMargin = 3;
        settings.radius = 7;
        settings.adaptiveness = 40;
        ASSERT_TRUE(d.drawing.updateContour(contour, settings, 2)) << c.type;
        EXPECT_EQ(Contour::typeToString(contour.type), c.type);
        EXPECT_EQ(contour.label, 2) << c.type;
        EXPECT_EQ(contour.points, square) << c.type;
        EXPECT_EQ(contour.radius, c.radius) << c.type;
        EXPECT_EQ(contour.adaptiveness, c.adaptiveness) << c.type;
    }

    // Without an active label only the points change.
    Drawing d;
    d.drawing.annotation()->setPoints(square);
    Contour contour;
    contour.label = 5;
    // A false result does not mean that the contour is untouched. The points are still written,
    // while the type text "Open Spline" is ignored and the type stays at its default.
    EXPECT_FALSE(d.drawing.updateContour(contour, {"Open Spline"}, std::nullopt));
    EXPECT_EQ(contour.points, square);
    EXPECT_EQ(contour.label, 5);
    EXPECT_EQ(contour.type, Contour::Type::ClosedSpline);
}

TEST(ContourDrawing, NamesAContourAfterItsLabelAndTheLabelsContoursInTheFrame)
{
    Seg::ContoursStorageComponent store;
    Contour liver;
    liver.label = 1;
    Contour spleen;
    spleen.label = 2;
    Contour elsewhere = liver;
    elsewhere.frame = 1;
    // Frame 0 receives two contours of label 1 and one of label 2, and frame 1 one of label 1. The
    // number is the count of the label's contours in the frame plus one, so liver in frame 0
    // becomes 2 + 1 = 3. Spleen in frame 1 gets 1, since the liver there does not count, and a
    // null store counts as empty.
    for (Contour const* contour : {&liver, &spleen, &liver, &elsewhere})
        store.add(*contour);
    EXPECT_EQ(ContourDrawing::generateContourName(liver, &store, 0, "Liver"), "Liver 3");
    EXPECT_EQ(ContourDrawing::generateContourName(spleen, &store, 1, "Spleen"), "Spleen 1");
    EXPECT_EQ(ContourDrawing::generateContourName(liver, nullptr, 0, "Liver"), "Liver 1");
}

TEST(ContourDrawing, StartsWithTheManipulatorOfItsKindAndReleasesAllButTheSelection)
{
    std::shared_ptr<SharedImage> const image = std::make_shared<SharedImage>(TestSupport::frame<std::int16_t>({40, 40, 1}));
    Drawing loop(Contour::Type::ClosedLoop);
    ASSERT_TRUE(loop.drawing.start({}, image));
    EXPECT_NE(dynamic_cast<LoopManipulator*>(loop.drawing.manipulator()), nullptr);
    Drawing smart(Contour::Type::SmartSpline);
    ASSERT_TRUE(smart.drawing.start({}, image));
    EXPECT_NE(dynamic_cast<SmartSplineManipulator*>(smart.drawing.manipulator()), nullptr);

    Drawing d;
    ContourDrawing none;
    EXPECT_FALSE(none.start(square, nullptr)) << "no annotation, no drawing";
    EXPECT_FALSE(none.isDrawing());
    ASSERT_TRUE(d.drawing.start({}, nullptr));
    EXPECT_TRUE(d.drawing.isDrawing());
    EXPECT_EQ(d.drawing.manipulator()->interactionMode(), PointManipulator::Place);
    EXPECT_NE(d.drawing.manipulatorObject(), nullptr);
    d.drawing.recordStart();
    EXPECT_EQ(d.drawing.undos().size(), 0u) << "nothing to keep without points";

    // A contour picked again starts adjusting its points, which are its first state.
    d.contour.points = square;
    // Passing points is what makes start() choose Adjust instead of Place. It may be called again
    // on a drawing that is already running.
    ASSERT_TRUE(d.drawing.start(square, nullptr));
    EXPECT_EQ(d.drawing.manipulator()->interactionMode(), PointManipulator::Adjust);
    EXPECT_EQ(d.drawing.annotation()->points(), square);
    d.drawing.recordStart();
    EXPECT_EQ(d.drawing.undos().size(), 1u);

    // A preview is made first so that release() has something to drop and the null checks below
    // mean something.
    SharedImageSet const labels = imageOf();
    d.drawing.makePreview(&labels, 0, 4.0);
    d.drawing.release();
    EXPECT_FALSE(d.drawing.isDrawing());
    EXPECT_EQ(d.drawing.manipulator(), nullptr);
    EXPECT_EQ(d.drawing.annotation(), nullptr);
    EXPECT_EQ(d.drawing.preview(), nullptr);
    EXPECT_EQ(d.drawing.previewOutline(), nullptr);
    // The selection outlives release(). Only clearSelection() resets the pointer and sets the
    // index to -1, and the undo history is empty after it.
    EXPECT_EQ(d.drawing.selected(), &d.contour);
    d.drawing.clearSelection();
    EXPECT_EQ(d.drawing.selected(), nullptr);
    EXPECT_EQ(d.drawing.selectedIndex(), -1);
    EXPECT_EQ(d.drawing.undos().size(), 0u);
}

TEST(ContourDrawing, StepsAreRecordedAndUndoReturnsToPlacingPoints)
{
    Drawing d;
    // Starting from Automatic makes the switch visible: the first placed point turns the contour
    // Manual and reports it, and later steps must not report it again.
    d.contour.creationMode = Contour::Automatic;
    ASSERT_TRUE(d.drawing.start({}, nullptr));
    ContourDrawing::Step const first = d.place({square[0]});
    EXPECT_TRUE(first.becameManual);
    EXPECT_FALSE(first.previewDue);
    d.place({square[0], square[1]});
    // Edit mode stands for a contour that has just been closed. That makes a preview due, which a
    // single placed point did not, but a closed polyline is not offered for acceptance as a closed
    // spline.
    ContourDrawing::Step const closing = d.place(square, PointManipulator::Edit);
    EXPECT_FALSE(closing.becameManual);
    EXPECT_TRUE(closing.previewDue);
    EXPECT_FALSE(closing.acceptAsClosedSpline);
    EXPECT_EQ(d.contour.creationMode, Contour::Manual);
    EXPECT_EQ(d.contour.points, square);
    ASSERT_EQ(d.drawing.undos().size(), 3u);
    EXPECT_FALSE(d.drawing.canRedo());

    // Back to two points, still placing; forward again to the closed contour being edited.
    EXPECT_EQ(d.drawing.undoStep(false), ContourDrawing::Restored::Placing);
    EXPECT_EQ(d.contour.points.size(), 2u);
    EXPECT_EQ(d.drawing.manipulator()->interactionMode(), PointManipulator::Place);
    EXPECT_TRUE(d.drawing.canRedo());
    EXPECT_EQ(d.drawing.undoStep(true), ContourDrawing::Restored::Editing);
    EXPECT_EQ(d.contour.points, square);

    // From the first point back: no point is left.
    d.drawing.undoStep(false);
    // The unchecked undo above went from 4 points to 2, and this one reaches the single first
    // point, which still counts as placing. The next goes before the first recorded state and
    // empties both contour and annotation.
    EXPECT_EQ(d.drawing.undoStep(false), ContourDrawing::Restored::Placing);
    EXPECT_EQ(d.drawing.undoStep(false), ContourDrawing::Restored::Nothing);
    EXPECT_TRUE(d.contour.points.empty());
    EXPECT_TRUE(d.drawing.annotation()->points().empty());
}

TEST(ContourDrawing, AFinishedLoopIsKeptAsTheClosedSplineThroughItsTrack)
{
    Drawing d(Contour::Type::ClosedLoop);
    ASSERT_TRUE(d.drawing.start({}, nullptr));
    EXPECT_FALSE(d.place({square[0], square[1]}).acceptAsClosedSpline) << "still being drawn";
    EXPECT_TRUE(d.place(square, PointManipulator::Edit).acceptAsClosedSpline);
    ASSERT_TRUE(d.drawing.convertToClosedSpline());
    EXPECT_EQ(d.contour.type, Contour::Type::ClosedSpline);
    EXPECT_EQ(d.contour.points, square);
    d.drawing.release();
    // The contour is still selected after release(), so it is the ended drawing that makes the
    // conversion refuse.
    EXPECT_FALSE(d.drawing.convertToClosedSpline());
}

TEST(ContourDrawing, ThePreviewMarksTheUnlockedVoxelsUnderTheContourInTheLabelsColour)
{
    // Label 1 left of x = 20, label 2 right of it; label 2 is locked.
    std::vector<std::uint8_t> values(40 * 40);
    // Pixels are stored row by row, 40 to a row, so i % 40 is the column x.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = i % 40 < 20 ? 1 : 2;
    SharedImageSet const labels = imageOf(values);
    SharedImageSet const reference = imageOf();
    // Indexed by label value, with one entry for each value a std::uint8_t pixel can hold.
    std::array<bool, 256> locked{};
    locked[2] = true;
    Drawing d;
    d.contour.points = square;
    EXPECT_FALSE(d.drawing.updatePreview(reference, labels, 0, locked, false)) << "no preview before drawing starts";
    ASSERT_TRUE(d.drawing.start(square, nullptr));
    d.drawing.makePreview(&labels, 0, 4.0);
    // makePreview() only sets the preview up. It counts as ready after the first successful
    // updatePreview().
    EXPECT_FALSE(d.drawing.isPreviewReady());

    // On volumes closed contours have no preview.
    ASSERT_TRUE(d.drawing.updatePreview(reference, labels, 0, locked, true));
    EXPECT_TRUE(d.drawing.isPreviewReady());
    // This pointer is read again after the next update, so updatePreview() has to refill the same
    // buffer rather than replace the image.
    auto const* preview = static_cast<std::uint8_t const*>(d.drawing.preview()->mem(0)->data());
    EXPECT_EQ(preview[15 * 40 + 15], 1);

    ASSERT_TRUE(d.drawing.updatePreview(reference, labels, 0, locked, false));
    // 255 is the value that marks the contour's area. Pixel (15, 15) holds the unlocked label 1
    // and is marked; (25, 15) is also inside, but its locked label 2 stays; (5, 5) keeps its label
    // because it is outside.
    EXPECT_EQ(preview[15 * 40 + 15], 255);
    EXPECT_EQ(preview[15 * 40 + 25], 2) << "locked";
    EXPECT_EQ(preview[5 * 40 + 5], 1) << "outside";

    LabelDataComponent configs;
    LabelDataComponent::LabelConfig liver;
    liver.color = {1, 0, 0, 1};
    // The label is hidden on purpose: the preview has to take its colour but still be visible, or
    // the user would draw without seeing the result.
    liver.visible2d = false;
    configs.setLabelConfig(1, liver);
    d.drawing.colourPreview(configs, 1, Eigen::Vector4d(0, 0, 1, 1));
    auto const* previewConfigs = d.drawing.preview()->components().get<LabelDataComponent>();
    ASSERT_NE(previewConfigs, nullptr);
    EXPECT_EQ(previewConfigs->labelConfig(255)->color, liver.color);
    EXPECT_TRUE(previewConfigs->labelConfig(255)->visible2d);
    EXPECT_TRUE(previewConfigs->hasLabel(1));
    // A label the label map does not configure shows in the layer's colour.
    d.drawing.colourPreview(configs, 7, Eigen::Vector4d(0, 0, 1, 1));
    // Read through the pointer fetched before the second call, so colourPreview() must update the
    // existing component in place.
    EXPECT_EQ(previewConfigs->labelConfig(255)->color, Eigen::Vector4d(0, 0, 1, 1));
}
