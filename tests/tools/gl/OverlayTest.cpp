/*
 * Checks the overlays that show a data set's landmarks, boxes and lines in image views, both by
 * the labels and shapes they report and by the pixels they leave in screenshots. The tests share
 * one fixture: annotations are written into a frame of its data set, overlays are bound with
 * setData, and the tests then change the frame, focus or settings without binding again. Drawing
 * tests also add the overlays to a view, project world points to window pixels to know where to
 * sample, and remove the overlays before they are destroyed. Two tests compare whole pictures, one
 * against the same shapes drawn singly and one against overlays made afresh.
 */
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/TextRenderer.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/tools/ToolFixtures.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "sdk/view/GlBox.h"
#include "tools/GlBoundingBoxes.h"
#include "tools/GlLandmarks.h"
#include "tools/GlLineMeasurements.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;
using Label = GlGeometricAnnotationOverlay::Label;

namespace {

/// A loaded two-frame 2D dataset (64 x 48 pixels of 1 mm) of a project whose active geometric layer has the types
/// Tip (landmark, blue), Lesion (box), Ruler (line, green) and Apex (landmark, red).
struct OverlayProject
{
    OverlayProject() : project(TestSupport::findingsProject(TestSupport::framesOf({64, 48, 1}, 2)))
    {
        // A raw pointer into the data set that the project owns, so it is good only as long as
        // this project is.
        annotations = project->currentDataSet->geometricAnnotations();
    }

    // The type is an index into the layer's types: 0 makes a Tip, 3 an Apex. Boxes and lines below
    // have their index fixed, 1 for Lesion and 2 for Ruler.
    static GeometricAnnotation landmark(unsigned long type, Eigen::Vector3d const& point) { return {type, point}; }
    static GeometricAnnotation box(Eigen::Vector3d const& corner, Eigen::Vector3d const& opposite)
    {
        return {1, Geometry::AlignedBox(corner, opposite)};
    }
    static GeometricAnnotation line(Eigen::Vector3d const& start, Eigen::Vector3d const& end)
    {
        return {2, Geometry::LineSegment(start, end)};
    }

    std::unique_ptr<Project> project;
    // Whoever assigns another project must fetch this pointer again, as the slice view test does.
    DataSet::GeometricAnnotationData* annotations = nullptr;
    // The overlays are built on these settings and follow later changes to them, so in each test
    // the fixture is declared before its overlays and outlives them.
    AnnotationActionSharedState shared;
};

// Keeps the order of the labels, so a comparison with the result checks the order as well as the
// wording.
std::vector<std::string> texts(std::vector<Label> const& labels)
{
    std::vector<std::string> result;
    for (Label const& label : labels)
        result.push_back(label.text);
    return result;
}

}    // namespace

TEST(GeometricAnnotationOverlays, LabelsNumberAnnotationsPerTypeOnTheShownFrame)
{
    OverlayProject data;
    // The types are mixed on purpose: Tip, Apex, Tip, then a Ruler of 22.346 - 10 = 12.346 mm.
    // Each overlay has to pick out its own kind from this one list.
    data.annotations->setFrameData(0, {OverlayProject::landmark(0, {1, 1, 0}), OverlayProject::landmark(3, {2, 2, 0}),
                                       OverlayProject::landmark(0, {3, 3, 0}), OverlayProject::line({10, 10, 0}, {22.346, 10, 0})});
    data.annotations->setFrameData(1, {OverlayProject::landmark(0, {5, 5, 0})});
    GlLandmarks landmarks(data.shared.landmarkSettings);
    GlLineMeasurements lines(data.shared.lineSettings);
    EXPECT_TRUE(landmarks.labels().empty());    // unbound
    landmarks.setData(data.project->currentDataSet.get());
    lines.setData(data.project->currentDataSet.get());

    // Every type counts for itself while the labels keep the order of the frame's list, so the
    // Apex between the two Tips is #1 and the second Tip is #2.
    EXPECT_EQ(texts(landmarks.labels()), (std::vector<std::string>{"Tip #1", "Apex #1", "Tip #2"}));
    // Label 1 is the Apex and carries the red of its type.
    EXPECT_EQ(landmarks.labels()[1].colour, Eigen::Vector4d(1, 0, 0, 1));
    data.shared.landmarkSettings.showNames = false;
    EXPECT_TRUE(landmarks.labels().empty());

    // One combination of the two line settings with the texts it must give.
    struct LineCase
    {
        bool names, length;
        std::vector<std::string> expected;
    };
    // The length stands in brackets only behind a name, and 12.346 mm is rounded to 12.35. With
    // both settings off there is no label at all, rather than one with an empty text.
    for (LineCase const& c : {LineCase{true, true, {"Ruler #1 (12.35 mm)"}}, LineCase{false, true, {"12.35 mm"}},
                              LineCase{true, false, {"Ruler #1"}}, LineCase{false, false, {}}})
    {
        data.shared.lineSettings.showNames = c.names;
        data.shared.lineSettings.showLength = c.length;
        EXPECT_EQ(texts(lines.labels()), c.expected);
    }
    // The last case left both settings off, so the overlay still has nothing to say.
    EXPECT_EQ(lines.labels().size(), 0u);

    // The overlays follow the frame and edits; unbinding empties them.
    data.shared.landmarkSettings.showNames = true;
    // Frame 1 holds a single Tip, and the numbering starts again at #1 there.
    data.project->currentDataSet->image->setFocus(1);
    EXPECT_EQ(texts(landmarks.labels()), (std::vector<std::string>{"Tip #1"}));
    // The edit goes to the data set alone. The overlay has to pick it up without another setData.
    data.annotations->add(1, OverlayProject::landmark(3, {6, 6, 0}));
    EXPECT_EQ(texts(landmarks.labels()), (std::vector<std::string>{"Tip #1", "Apex #1"}));
    landmarks.setData(nullptr);
    EXPECT_TRUE(landmarks.labels().empty());
}

TEST(GeometricAnnotationOverlays, DrawTypeColoursAtTheProjectedPointsAndWidenTheFocus)
{
    OMBRELIX_REQUIRE_OPENGL();
    OverlayProject data;
    // Names are switched off so that their letters cannot lie over the pixels sampled below.
    data.shared.landmarkSettings.showNames = false;
    data.shared.lineSettings.showNames = false;
    Eigen::Vector3d const tip(16, 12, 0);
    Eigen::Vector3d const start(10, 36, 0);
    Eigen::Vector3d const end(50, 36, 0);
    // The position in this list is what setFocus takes later: 0 is the landmark, 1 is the line.
    data.annotations->setFrameData(0, {OverlayProject::landmark(0, tip), OverlayProject::line(start, end)});

    GUI::RadiologyDisplay display;
    ImageView2D& view = display.imageView2D();
    showInSmallView(view, {data.project->currentDataSet->image.get()});
    GlLandmarks landmarks(data.shared.landmarkSettings);
    GlLineMeasurements lines(data.shared.lineSettings);
    landmarks.setData(data.project->currentDataSet.get());
    lines.setData(data.project->currentDataSet.get());
    view.glView().addObject(&lines);
    view.glView().addObject(&landmarks);

    auto const shot = [&](char const* name) { return keptScreenshot(view, name); };
    auto const window = [&](Eigen::Vector3d const& world) { return view.glView().viewState().project(world); };
    // Window pixels per millimetre, from two projected points 1 mm apart. Above 2, the 24 mm
    // between the landmark's row and the line's row are more than 48 pixels, so samples 3 or 6
    // pixels off one shape cannot hit the other.
    double const pixelsPerMm = (window({1, 0, 0}) - window({0, 0, 0})).norm();
    ASSERT_GT(pixelsPerMm, 2.0);

    QImage const plain = shot("overlays-plain");
    // The point (60, 2) is clear of both shapes, so its pixel gives the bare image's colour to
    // compare the other samples with.
    Eigen::Vector3d const empty = window({60, 2, 0});
    QColor const image = plain.pixelColor(int(empty.x()), int(empty.y()));
    Eigen::Vector3d const tipWindow = window(tip);
    EXPECT_THAT(plain.pixelColor(int(tipWindow.x()), int(tipWindow.y())), IsColour(QColor(0, 0, 255), 0));
    // Size 10: six pixels off the centre lies outside the point, unless the point is focused (size 15).
    EXPECT_THAT(plain.pixelColor(int(tipWindow.x()) + 6, int(tipWindow.y())), IsColour(image, 0));
    Eigen::Vector3d const middle = window((start + end) / 2);
    // The line takes its vertices' colour under the white of its options, 2 pixels wide; so do its end points.
    EXPECT_THAT(plain.pixelColor(int(middle.x()), int(middle.y())), IsColour(QColor(0, 255, 0), 0));
    EXPECT_THAT(plain.pixelColor(int(middle.x()), int(middle.y()) + 3), IsColour(image, 0));
    Eigen::Vector3d const startWindow = window(start);
    EXPECT_THAT(plain.pixelColor(int(startWindow.x()), int(startWindow.y())), IsColour(QColor(0, 255, 0), 0));

    // Frame 0, annotation 0: the landmark. At size 15 its radius is 7.5 pixels and covers the
    // sample six pixels off the centre, which the radius of 5 did not.
    data.annotations->setFocus(0, 0);
    QImage const focusedTip = shot("overlays-focused-landmark");
    EXPECT_THAT(focusedTip.pixelColor(int(tipWindow.x()) + 6, int(tipWindow.y())), IsColour(QColor(0, 0, 255), 0));
    // Focus moves to the line. Its half width becomes 3.5 pixels, enough to cover the sample three
    // pixels below the middle that showed the image before.
    data.annotations->setFocus(0, 1);
    QImage const focusedLine = shot("overlays-focused-line");
    // Width max(15 - 8, 1) = 7 in the type's colour over the white line.
    EXPECT_THAT(focusedLine.pixelColor(int(middle.x()), int(middle.y()) + 3), IsColour(QColor(0, 255, 0), 8));

    data.shared.lineSettings.showLength = true;
    data.shared.landmarkSettings.showNames = true;
    data.shared.lineSettings.showNames = true;
    // No pixel is compared here. The call draws shapes, names and lengths together once.
    shot("overlays-labelled");

    // Both overlays are destroyed before the display, so the view must not keep their addresses.
    view.glView().removeObject(&landmarks);
    view.glView().removeObject(&lines);
}

TEST(GeometricAnnotationOverlays, BoxesFollowTheFrameEditsAndFocus)
{
    // Needs no OpenGL: shapes and labels are read from the overlay itself and nothing is drawn.
    OverlayProject data;
    data.annotations->setFrameData(0, {OverlayProject::box({2, 2, 0}, {10, 6, 0}), OverlayProject::landmark(0, {1, 1, 0}),
                                       OverlayProject::box({20, 20, 0}, {30, 40, 0}), OverlayProject::box({40, 5, 0}, {44, 9, 0})});
    GlBoundingBoxes boxes;
    boxes.setData(data.project->currentDataSet.get());
    // Because the landmark keeps a place of its own, the index of a box is also the index of its
    // annotation. The checks on focus and removal below rely on that.
    ASSERT_EQ(boxes.boxes().size(), 4u);    // one per annotation, the landmark's a zero box
    GlBox const& first = *boxes.boxes()[0];
    // Halfway between the corners: (2 + 10) / 2 = 6 and (2 + 6) / 2 = 4.
    EXPECT_EQ(first.center(), Eigen::Vector3d(6, 4, 0));
    // The corners share z = 0, but the box is given a depth of 1 around it, which puts its lower
    // corner at z = -0.5, the height of the label's anchor below.
    EXPECT_EQ(first.size(), Eigen::Vector3d(8, 4, 1));    // a 2D image: depth 1
    // The landmark takes up a box but no label and no number, so the third annotation is Lesion
    // #2.
    EXPECT_EQ(texts(boxes.labels()), (std::vector<std::string>{"Lesion #1", "Lesion #2", "Lesion #3"}));
    // Lower corner, moved by one pixel spacing in x and y on a 2D image.
    EXPECT_EQ(boxes.labels()[0].anchor, Eigen::Vector3d(3, 3, -0.5));

    // The focus names annotation 2, the second Lesion, and the entry at the same index must turn
    // from width 2 to 4 while the others stay.
    data.annotations->setFocus(0, 2);
    std::vector<double> widths;
    for (auto const& box : boxes.boxes())
        widths.push_back(box->lineWidth());
    EXPECT_EQ(widths, (std::vector<double>{2, 2, 4, 2}));

    // Works on a copy of the frame's list and hands it back through setFrameData, the call that
    // the overlay has to follow.
    auto removed = data.annotations->data()[0];
    // Drops the box from (20, 20) to (30, 40) and leaves a box, the landmark and a box.
    removed.erase(removed.begin() + 2);
    data.annotations->setFrameData(0, removed);
    EXPECT_EQ(boxes.boxes().size(), 3u);
    EXPECT_EQ(texts(boxes.labels()), (std::vector<std::string>{"Lesion #1", "Lesion #2"}));
    // The last box has moved up to index 2, with its centre at (40 + 44) / 2 = 42 and (5 + 9) / 2
    // = 7. Its label has become Lesion #2.
    EXPECT_EQ(boxes.boxes()[2]->center(), Eigen::Vector3d(42, 7, 0));

    // Frame 0 is still shown, so a box added to frame 1 must not appear until the image's focus
    // moves there.
    data.annotations->add(1, OverlayProject::box({0, 0, 0}, {1, 1, 0}));
    EXPECT_EQ(boxes.boxes().size(), 3u);    // another frame
    data.project->currentDataSet->image->setFocus(1);
    EXPECT_EQ(boxes.boxes().size(), 1u);
    boxes.setData(nullptr);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(GeometricAnnotationOverlays, BoxOutlinesAndLengthLabelAreDrawn)
{
    OMBRELIX_REQUIRE_OPENGL();
    OverlayProject data;
    data.shared.lineSettings.showNames = false;
    data.shared.lineSettings.showLength = false;
    // The boxes leave a gap from x = 24 to x = 34, where the image's own colour is sampled, and
    // the line lies well below them so that its label has room.
    data.annotations->setFrameData(0, {OverlayProject::box({8, 8, 0}, {24, 20, 0}), OverlayProject::box({34, 8, 0}, {56, 20, 0}),
                                       OverlayProject::line({10, 36, 0}, {22.346, 36, 0})});

    GUI::RadiologyDisplay display;
    ImageView2D& view = display.imageView2D();
    showInSmallView(view, {data.project->currentDataSet->image.get()});
    GlBoundingBoxes boxes;
    GlLineMeasurements lines(data.shared.lineSettings);
    boxes.setData(data.project->currentDataSet.get());
    lines.setData(data.project->currentDataSet.get());
    view.glView().addObject(&boxes);
    view.glView().addObject(&lines);
    auto const shot = [&](char const* name) { return keptScreenshot(view, name); };
    auto const window = [&](Eigen::Vector3d const& world) { return view.glView().viewState().project(world); };

    QImage const plain = shot("overlays-boxes");
    QColor const image = plain.pixelColor(int(window({28, 14, 0}).x()), int(window({28, 14, 0}).y()));
    Eigen::Vector3d const leftEdge = window({8, 14, 0});
    Eigen::Vector3d const inside = window({16, 14, 0});
    EXPECT_THAT(plain.pixelColor(int(leftEdge.x()), int(leftEdge.y())), IsColour(QColor(255, 255, 0), 8));
    EXPECT_THAT(plain.pixelColor(int(inside.x()), int(inside.y())), IsColour(image, 0));
    // The unfocused outline has width 2, so two pixels to the right of the edge the image shows
    // again.
    EXPECT_THAT(plain.pixelColor(int(leftEdge.x()) + 2, int(leftEdge.y())), IsColour(image, 0));

    // With the focus the outline grows to width 4, and the pixel next to the edge must be yellow
    // too.
    data.annotations->setFocus(0, 0);
    QImage const focused = shot("overlays-boxes-focused");
    EXPECT_THAT(focused.pixelColor(int(leftEdge.x()) + 1, int(leftEdge.y())), IsColour(QColor(255, 255, 0), 8));

    // "12.35 mm" at the line's start, in the type's green: the only change when the length is shown.
    data.shared.lineSettings.showLength = true;
    QImage const labelled = shot("overlays-length-label");
    Eigen::Vector3d const start = window({10, 36, 0});
    // The picture before this one differs in one setting, so each pixel that changed belongs to
    // the label or is an error. They are counted apart by whether they lie near the line's start.
    int changed = 0, elsewhere = 0;
    for (int y = 0; y < labelled.height(); ++y)
        for (int x = 0; x < labelled.width(); ++x)
        {
            if (labelled.pixel(x, y) != focused.pixel(x, y))
            {
                // The region allowed for the text, in window pixels: from 10 left to 140 right of
                // the start and less than 30 above or below it.
                bool const nearStart = x >= start.x() - 10 && x < start.x() + 140 && std::abs(y - start.y()) < 30;
                // The conditional yields one of the two counters itself, and the increment applies
                // to that one.
                ++(nearStart ? changed : elsewhere);
                if (nearStart)
                {
                    // A letter may cover a pixel only in part, so this asks for no exact green,
                    // only that red is not the stronger channel.
                    EXPECT_GE(labelled.pixelColor(x, y).green(), labelled.pixelColor(x, y).red());
                }
            }
        }
    // Without this a label that was never drawn would pass, as no pixel would have changed
    // elsewhere either.
    EXPECT_GT(changed, 20);
    EXPECT_EQ(elsewhere, 0);

    view.glView().removeObject(&lines);
    view.glView().removeObject(&boxes);
}

TEST(GeometricAnnotationOverlays, NamesOfNearbyAnnotationsDoNotCoverEachOther)
{
    OMBRELIX_REQUIRE_OPENGL();
    OverlayProject data;
    // A landmark on the corner where the box's name is anchored: both names would start at one point.
    Eigen::Vector3d const corner(12, 20, 0);
    data.annotations->setFrameData(0, {OverlayProject::box(corner, {40, 40, 0}), OverlayProject::landmark(0, corner)});
    GUI::RadiologyDisplay display;
    ImageView2D& view = display.imageView2D();
    showInSmallView(view, {data.project->currentDataSet->image.get()});
    GlLandmarks landmarks(data.shared.landmarkSettings);
    GlBoundingBoxes boxes;
    landmarks.setData(data.project->currentDataSet.get());
    boxes.setData(data.project->currentDataSet.get());
    view.glView().addObject(&boxes);
    view.glView().addObject(&landmarks);
    // Stops the test before label 0 is read from an empty list.
    ASSERT_EQ(boxes.labels().size(), 1u);
    // The box name's anchor in the window. Its row divides the picture into the part that belongs
    // to that name and the part below.
    Eigen::Vector3d const boxNameBaseline = view.glView().viewState().project(boxes.labels()[0].anchor);

    // The landmark's point is drawn in both pictures and only its name is switched, so the
    // difference between them is that name alone.
    data.shared.landmarkSettings.showNames = false;
    QImage const boxName = keptScreenshot(view, "names-box");
    data.shared.landmarkSettings.showNames = true;
    QImage const bothNames = keptScreenshot(view, "names-landmark-and-box");
    // The landmark's name is what changed: all of it lies below the box's name, none on it.
    int changed = 0, onTheBoxName = 0;
    for (int y = 0; y < bothNames.height(); ++y)
        for (int x = 0; x < bothNames.width(); ++x)
            if (bothNames.pixel(x, y) != boxName.pixel(x, y))
            {
                ++changed;
                // Rows count downwards, so y at or above the anchor's row is the smaller value.
                // The comparison adds 1 for such a pixel and 0 otherwise.
                onTheBoxName += y <= boxNameBaseline.y();
            }
    // Makes sure that the landmark's name was drawn at all and not just left out to avoid the
    // box's name.
    EXPECT_GT(changed, 20);
    EXPECT_EQ(onTheBoxName, 0);

    view.glView().removeObject(&landmarks);
    view.glView().removeObject(&boxes);
}

namespace {

/// Box outlines and labels drawn the plain way, one call each, for pictures to compare the overlays with: first the
/// labels (placed as the overlays place them), then the outline of each box. The view keeps their picture as it
/// keeps the overlays', so that both pictures are blended over the view alike.
struct DrawnOneByOne : GlObject
{
    // The key stays 1 whatever the lists hold, so they have to be filled before the object is
    // first drawn.
    std::optional<std::uint64_t> drawingKey() const override { return 1; }
    void draw(GlView const& view) override
    {
        auto* const text = GL::InstanceManagerBase::lookup<GL::TextRenderer>();
        for (Label const& label : labels)
        {
            GL::Font font;
            font.colour = label.colour;
            // From the world anchor to a window point, and from there through placeLabel, which
            // needs the size of the text to find its place. Drawing at the projected point
            // directly could give other positions than the overlays use.
            Eigen::Vector3d const window = view.viewState().project(label.anchor);
            Eigen::Vector2d const at = view.placeLabel(window.head<2>(), text->textSize(label.text, font));
            text->renderTextPixel(view.viewState(), at, label.text, font);
        }
        for (GlBox* box : boxes)
            box->draw(view);
    }
    Geometry::AlignedBox bounds() const override { return {}; }
    std::string typeName() const override { return "drawnOneByOne"; }

    std::vector<Label> labels;
    // Borrowed: the overlay that owns these boxes must keep them for as long as this object is
    // drawn.
    std::vector<GlBox*> boxes;
};

}    // namespace

TEST(GeometricAnnotationOverlays, DrawTheirShapesAndNamesTogetherAsEachAlone)
{
    OMBRELIX_REQUIRE_OPENGL();
    OverlayProject data;
    // Appended as the fifth type, so Cyst has index 4, the number used for its boxes below.
    data.project->geometricAnnotationLayers[0]->types().push_back(TestSupport::annotationType("Cyst", {1, 0, 1, 1}, GeometricAnnotationKind::BoundingBox));
    // Overlapping boxes of two colours with the second focused (a wider outline between narrower ones), names that
    // crowd one corner, and a landmark among them.
    auto const cyst = [](Eigen::Vector3d const& corner, Eigen::Vector3d const& opposite) {
        return GeometricAnnotation{4, Geometry::AlignedBox(corner, opposite)};
    };
    // By index: 0 Lesion, 1 Cyst, 2 Apex, 3 Lesion, 4 Cyst, 5 Tip. Boxes and landmarks alternate,
    // so an error in matching shapes to annotations would show.
    data.annotations->setFrameData(0, {OverlayProject::box({6, 6, 0}, {30, 24, 0}), cyst({10, 10, 0}, {40, 30, 0}),
                                       OverlayProject::landmark(3, {8, 8, 0}), OverlayProject::box({14, 4, 0}, {50, 20, 0}),
                                       cyst({7, 7, 0}, {20, 40, 0}), OverlayProject::landmark(0, {12, 9, 0})});
    // Annotation 1 is the first Cyst box, and boxes before and after it in the list overlap it.
    data.annotations->setFocus(0, 1);

    GUI::RadiologyDisplay display;
    ImageView2D& view = display.imageView2D();
    showInSmallView(view, {data.project->currentDataSet->image.get()});
    GlBoundingBoxes boxes;
    GlLandmarks landmarks(data.shared.landmarkSettings);
    boxes.setData(data.project->currentDataSet.get());
    landmarks.setData(data.project->currentDataSet.get());
    view.glView().addObject(&boxes);
    view.glView().addObject(&landmarks);
    QImage const together = keptScreenshot(view, "overlays-drawn-together");

    DrawnOneByOne boxesAlone;
    boxesAlone.labels = boxes.labels();
    // Leaves out 2 and 5, the landmarks, whose entries are zero boxes.
    for (std::size_t i : {0, 1, 3, 4})
        boxesAlone.boxes.push_back(boxes.boxes()[i].get());
    DrawnOneByOne namesAlone;
    // Has to be read before the names are switched off, since labels() is empty after that.
    namesAlone.labels = landmarks.labels();
    // Four boxes and two landmarks, each with one name.
    ASSERT_EQ(boxesAlone.labels.size() + namesAlone.labels.size(), 6u);
    // The landmark overlay is used again for its points alone, while namesAlone draws the names
    // taken from it. With the setting left on, they would be drawn twice.
    data.shared.landmarkSettings.showNames = false;
    view.glView().removeObject(&boxes);
    view.glView().removeObject(&landmarks);
    // Keeps the order in which the overlays were added: boxes first, then the landmarks' points
    // and names. Where shapes overlap, another order could give other pixels.
    for (GlObject* object : std::initializer_list<GlObject*>{&boxesAlone, &landmarks, &namesAlone})
        view.glView().addObject(object);
    QImage const alone = keptScreenshot(view, "overlays-drawn-one-by-one");

    // The loop reads both pictures at the same coordinates, so their sizes must agree first.
    ASSERT_EQ(together.size(), alone.size());
    int differing = 0;
    for (int y = 0; y < alone.height(); ++y)
        for (int x = 0; x < alone.width(); ++x)
            differing += together.pixel(x, y) != alone.pixel(x, y);
    // Two pictures without any overlay would be equal as well, hence the sample that follows. The
    // point (40, 26) lies on the right edge of the focused box and outside the other three, which
    // end at x = 30, y = 20 and x = 20.
    EXPECT_EQ(differing, 0);
    // Both pictures show the overlays: the focused box's wide magenta outline lies where it should.
    EXPECT_THAT(colourAt(together, view.glView(), {40, 26, 0}), IsColour(QColor(255, 0, 255), 8));

    for (GlObject* object : std::initializer_list<GlObject*>{&boxesAlone, &landmarks, &namesAlone})
        view.glView().removeObject(object);
}

TEST(GeometricAnnotationOverlays, LabelsDrawnAgainFollowTheViewTheAnnotationsAndTheSettings)
{
    OMBRELIX_REQUIRE_OPENGL();
    OverlayProject data;
    data.annotations->setFrameData(0, {OverlayProject::box({6, 6, 0}, {30, 24, 0}), OverlayProject::landmark(0, {8, 8, 0}),
                                       OverlayProject::line({10, 30, 0}, {40, 30, 0}), OverlayProject::landmark(3, {12, 9, 0})});
    GUI::RadiologyDisplay display;
    ImageView2D& view = display.imageView2D();
    showInSmallView(view, {data.project->currentDataSet->image.get()});
    DataSet const* dataSet = data.project->currentDataSet.get();

    /// The overlays as they draw a view when made for it: to compare the long-lived ones with, which draw their
    /// labels again from what they placed before while nothing changed.
    struct Overlays
    {
        // Long-lived and new overlays use the same settings and data set, so any difference
        // between their pictures comes from what the long-lived ones kept.
        explicit Overlays(OverlayProject& data, DataSet const* dataSet) : landmarks(data.shared.landmarkSettings), lines(data.shared.lineSettings)
        {
            for (GlGeometricAnnotationOverlay* overlay : std::initializer_list<GlGeometricAnnotationOverlay*>{&boxes, &lines, &landmarks})
                overlay->setData(dataSet);
        }
        // Adds the overlays only for the one picture and takes them out again, so two sets never
        // stand in the view together.
        QImage picture(ImageView2D& view, char const* name)
        {
            for (GlObject* overlay : std::initializer_list<GlObject*>{&boxes, &lines, &landmarks})
                view.glView().addObject(overlay);
            QImage const taken = keptScreenshot(view, name);
            for (GlObject* overlay : std::initializer_list<GlObject*>{&boxes, &lines, &landmarks})
                view.glView().removeObject(overlay);
            return taken;
        }
        GlBoundingBoxes boxes;
        GlLandmarks landmarks;
        GlLineMeasurements lines;
    };
    // This set lives through all the changes below and is the one under test.
    Overlays kept(data, dataSet);
    QImage const first = kept.picture(view, "labels-first");
    // Drawn again into the view's kept picture, which rounds the soft rims of points and lines by a level or two;
    // a label out of place would differ by far more.
    EXPECT_LE(differenceOf(kept.picture(view, "labels-again"), first).largest, 2);

    struct Change
    {
        char const* name;
        std::function<void()> apply;
    };
    // The changes add up: each is applied on top of those before it. The second takes the line and
    // the Apex away, and the last puts the line back.
    Change const changes[] = {
        {"zoomed", [&] { view.sliceView().setZoom(1.7); }},
        {"moved landmark", [&] { data.annotations->setFrameData(0, {OverlayProject::landmark(0, {30, 30, 0}), OverlayProject::box({6, 6, 0}, {30, 24, 0})}); }},
        {"names off", [&] { data.shared.landmarkSettings.showNames = false; }},
        {"lengths only", [&] {
             data.annotations->add(0, OverlayProject::line({10, 30, 0}, {40, 30, 0}));
             data.shared.lineSettings.showNames = false;
         }},
    };
    for (Change const& change : changes)
    {
        SCOPED_TRACE(change.name);
        // Makes the kept overlays draw the state just before the change, so that they have labels
        // placed for it which they could wrongly use again.
        kept.picture(view, "labels-before-change");
        change.apply();
        QImage const again = kept.picture(view, change.name);
        // The temporary overlays live until the end of this statement, and picture() has taken
        // them out of the view by then.
        EXPECT_EQ(again, Overlays(data, dataSet).picture(view, "labels-made-anew"));
        // Held against the very first picture, so a set of overlays that stays at its starting
        // state fails here.
        EXPECT_NE(again, first);
    }
}

// A slice view through a volume shows an annotation only on the slices it meets, as it shows the voxels there; a
// far slice shows none of its shape and none of its name.
TEST(GeometricAnnotationOverlays, SliceViewsShowAnnotationsOnlyOnTheirSlices)
{
    OMBRELIX_REQUIRE_OPENGL();
    OverlayProject data;
    // Replaces the fixture's project by one with a single frame of 40 x 40 x 24 voxels. The old
    // project is destroyed with its data set, so the annotations pointer must be fetched again
    // before it is used.
    data.project = TestSupport::findingsProject(TestSupport::framesOf({40, 40, 24}, 1));
    data.annotations = data.project->currentDataSet->geometricAnnotations();
    Eigen::Vector3d const centre(20, 20, 12);
    data.annotations->setFrameData(0, {OverlayProject::landmark(0, centre), OverlayProject::box({10, 10, 10}, {30, 30, 14}),
                                       OverlayProject::line({8, 32, 12}, {32, 32, 12})});

    GUI::RadiologyDisplay display;
    ImageView2D& axial = display.sliceView(0);
    showInSmallView(axial, {data.project->currentDataSet->image.get()});
    GlLandmarks landmarks(data.shared.landmarkSettings);
    GlBoundingBoxes boxes;
    GlLineMeasurements lines(data.shared.lineSettings);
    for (GlGeometricAnnotationOverlay* overlay : std::initializer_list<GlGeometricAnnotationOverlay*>{&landmarks, &boxes, &lines})
    {
        // Bound only now, after the project was replaced, so the overlays refer to the volume and
        // not to the destroyed data set.
        overlay->setData(data.project->currentDataSet.get());
        axial.glView().addObject(overlay);
    }
    auto const pixelsLike = [](QImage const& picture, QColor const& colour) {
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
            {
                QColor const pixel = picture.pixelColor(x, y);
                // Adds 1 when the three channel differences sum to less than 60. A pixel of (10,
                // 10, 230) is 10 + 10 + 25 = 45 away from pure blue and counts, while black is 255
                // away and does not.
                count += std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) + std::abs(pixel.blue() - colour.blue()) < 60;
            }
        return count;
    };
    QColor const tip(0, 0, 255);
    QColor const lesion(255, 255, 0);
    QColor const ruler(0, 255, 0);

    // A slice position, and for each shape whether it must leave pixels of its colour there.
    struct Case
    {
        double z;
        bool landmark;
        bool box;
        bool line;
    };
    // Slices one voxel apart: the landmark and the line lie on slice 12 alone, the box spans slices 10 to 14.
    for (Case const c : {Case{12, true, true, true}, Case{10, false, true, false}, Case{13, false, true, false}, Case{15, false, false, false},
                         Case{1, false, false, false}})
    {
        // Only z changes between the cases. With x and y fixed at the centre, a shape cannot
        // vanish because the view moved sideways.
        display.centerSliceViewsAt({centre.x(), centre.y(), c.z});
        QImage const shot = keptScreenshot(axial, "overlays-axial-slice-" + std::to_string(int(c.z)));
        // Landmark names have the colour of their type too, so a name left behind on a far slice
        // would be counted just like the point.
        EXPECT_EQ(pixelsLike(shot, tip) > 0, c.landmark) << "slice " << c.z;
        EXPECT_EQ(pixelsLike(shot, lesion) > 0, c.box) << "slice " << c.z;
        EXPECT_EQ(pixelsLike(shot, ruler) > 0, c.line) << "slice " << c.z;
    }
    // Elsewhere every annotation of the frame counts, as the names name them.
    EXPECT_EQ(landmarks.labels().size(), 1u);

    for (GlGeometricAnnotationOverlay* overlay : std::initializer_list<GlGeometricAnnotationOverlay*>{&landmarks, &boxes, &lines})
        axial.glView().removeObject(overlay);
}
