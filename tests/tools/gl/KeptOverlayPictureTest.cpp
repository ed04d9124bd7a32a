#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/gl/Framebuffer.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlPoint.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "tests/tools/ToolFixtures.h"
#include "tools/GlBoundingBoxes.h"
#include "tools/GlLandmarks.h"
#include "tools/GlLineMeasurements.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;

namespace {

/// Draws an object as it is, every frame: either without telling the view when its drawing changes, or telling it
/// that it changed at every frame, so that the view draws it as it draws the objects whose picture it keeps in the
/// first frame after a change (the picture the kept one is compared with).
class DrawnEveryFrame : public GlObject
{
public:
    enum class Key
    {
        None,
        NewEveryFrame
    };
    DrawnEveryFrame(GlObject& object, Key key) : m_object(object), m_keyed(key == Key::NewEveryFrame) {}
    void draw(GlView const& view) override { m_object.draw(view); }
    std::optional<std::uint64_t> drawingKey() const override { return m_keyed ? std::optional<std::uint64_t>(++m_key) : std::nullopt; }
    std::string typeName() const override { return m_object.typeName(); }
    GlObject const& object() const { return m_object; }

private:
    GlObject& m_object;
    bool const m_keyed;
    mutable std::uint64_t m_key = 0;
};

/// A volume of two frames, 64 x 48 x 8 voxels of 1 mm, with landmarks, boxes and lines (names and lengths shown) on
/// two slices of the first frame and one of each on the second; shown in a slice view that keeps the overlays'
/// picture and in one that draws them every frame. In both the boxes are drawn every frame, before the landmarks and
/// lines (their names take room before the kept labels) or after them, and a cursor point comes last.
struct KeptOverlayScene
{
    explicit KeptOverlayScene(bool boxesFirst) : project(TestSupport::findingsProject(TestSupport::framesOf({64, 48, 8}, 2)))
    {
        dataSet = project->currentDataSet.get();
        annotations = dataSet->geometricAnnotations();
        std::vector<GeometricAnnotation> frame;
        for (double z : {3.0, 4.0})
            for (int i = 0; i < 6; ++i)
            {
                Eigen::Vector3d const at(6.0 + 9.0 * i, 6.0 + 6.0 * i, z);
                frame.push_back({i % 2 == 0 ? 0ul : 3ul, at});
                frame.push_back({1, Geometry::AlignedBox(at + Eigen::Vector3d(2, 1, -1), at + Eigen::Vector3d(9, 7, 1))});
                frame.push_back({2, Geometry::LineSegment(at + Eigen::Vector3d(0, 4, 0), at + Eigen::Vector3d(12, 9, 0))});
            }
        annotations->setFrameData(0, frame);
        annotations->setFrameData(1, {{0, Eigen::Vector3d(20, 20, 3)}, {1, Geometry::AlignedBox({30, 10, 2}, {50, 30, 5})},
                                      {2, Geometry::LineSegment({5, 40, 3}, {40, 44, 3})}});
        for (GlGeometricAnnotationOverlay* overlay : std::initializer_list<GlGeometricAnnotationOverlay*>{&landmarks, &boxes, &lines})
            overlay->setData(dataSet);
        cursor.setColor({1, 0, 1});
        cursor.setPosition({24, 22, 3.5});
        cursor.setSize(14);
        for (ImageView2D* view : {&kept(), &drawn()})
        {
            view->setVisibleData({dataSet->image.get()});
            view->glView().setViewport({0, 0, 256, 192}, 192);
            view->glView().setBackgroundColor({0.2, 0.5, 0.7});
            view->reset();
        }
        std::vector<GlObject*> keptObjects{&landmarks, &lines};
        std::vector<GlObject*> drawnObjects{&landmarksEveryFrame, &linesEveryFrame};
        for (std::vector<GlObject*>* objects : {&keptObjects, &drawnObjects})
        {
            objects->insert(boxesFirst ? objects->begin() : objects->end(), &boxesEveryFrame);
            objects->push_back(&cursor);
        }
        for (GlObject* object : keptObjects)
            kept().glView().addObject(object);
        for (GlObject* object : drawnObjects)
            drawn().glView().addObject(object);
    }
    ~KeptOverlayScene()
    {
        for (ImageView2D* view : {&kept(), &drawn()})
            for (GlObject* object : std::vector<GlObject*>(view->glView().objects()))
                view->glView().removeObject(object);
    }

    ImageView2D& kept() { return keptDisplay.sliceView(0); }
    /// Shows or hides an overlay in both views.
    void setVisible(GlGeometricAnnotationOverlay& overlay, bool visible)
    {
        overlay.setVisible(visible);
        for (DrawnEveryFrame* drawnEveryFrame : {&landmarksEveryFrame, &boxesEveryFrame, &linesEveryFrame})
            if (&drawnEveryFrame->object() == &overlay)
                drawnEveryFrame->setVisible(visible);
    }
    ImageView2D& drawn() { return drawnDisplay.sliceView(0); }

    /// The kept view's picture, drawn at `rect` of a surface of `surface` pixels.
    QImage drawKept(Eigen::Vector4i const& rect, QSize const& surface) { return drawInSurface(kept(), rect, surface); }
    /// The same scene drawn anew in the other view, given the kept view's plane and zoom.
    QImage drawAnew(Eigen::Vector4i const& rect, QSize const& surface)
    {
        drawn().sliceView().glSlice().setSlice(kept().sliceView().glSlice().slice());
        drawn().sliceView().setZoom(kept().sliceView().zoom());
        return drawInSurface(drawn(), rect, surface);
    }

    static QImage drawInSurface(GUI::View& view, Eigen::Vector4i const& rect, QSize const& surface)
    {
        QImage image;
        Utils::Expected<void> const ran = GL::runWithOpenGL([&] {
            Utils::Expected<std::unique_ptr<GL::Framebuffer>> target = GL::Framebuffer::create(surface);
            if (!target)
                return;
            (*target)->bind();
            view.glView().setViewport(rect, surface.height());
            view.render();
            image = (*target)->toImage();
            (*target)->release();
        });
        EXPECT_TRUE(ran && !image.isNull());
        return image;
    }

    std::unique_ptr<Project> project;
    DataSet* dataSet = nullptr;
    DataSet::GeometricAnnotationData* annotations = nullptr;
    AnnotationActionSharedState shared;
    GlLandmarks landmarks{shared.landmarkSettings};
    GlBoundingBoxes boxes;
    GlLineMeasurements lines{shared.lineSettings};
    DrawnEveryFrame landmarksEveryFrame{landmarks, DrawnEveryFrame::Key::NewEveryFrame};
    DrawnEveryFrame boxesEveryFrame{boxes, DrawnEveryFrame::Key::None};
    DrawnEveryFrame linesEveryFrame{lines, DrawnEveryFrame::Key::NewEveryFrame};
    GlPoint cursor;
    GUI::RadiologyDisplay keptDisplay;
    GUI::RadiologyDisplay drawnDisplay;
};

/// The pixels of the surface outside the view's rectangle that differ from its top-left pixel, which no view covers.
int pixelsOutside(QImage const& surface, Eigen::Vector4i const& rect)
{
    QRect const view(rect[0], rect[1], rect[2], rect[3]);
    int count = 0;
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x)
            count += !view.contains(x, y) && surface.pixel(x, y) != surface.pixel(0, 0);
    return count;
}

/// Each change of a table, followed by frames of the kept view compared with the scene drawn anew.
void followEveryChange(bool boxesFirst)
{
    KeptOverlayScene scene(boxesFirst);
    Eigen::Vector4i rect(24, 40, 256, 192);
    QSize surface(300, 260);
    auto const moveSlice = [&](Eigen::Vector3d const& by) {
        Slice slice = scene.kept().sliceView().glSlice().slice();
        slice.setCenter(slice.center() + by);
        scene.kept().sliceView().glSlice().setSlice(slice);
    };
    struct Change
    {
        char const* what;
        std::function<void()> apply;
    };
    std::vector<GeometricAnnotation> const original = scene.annotations->data()[0];
    std::vector<Change> const changes{
        {"nothing yet", [] {}},
        {"edit a landmark", [&] { scene.annotations->change(0, 3, {3, Eigen::Vector3d(40, 12, 3.5)}); }},
        {"add a box", [&] { scene.annotations->add(0, {1, Geometry::AlignedBox({10, 30, 3}, {30, 44, 4})}); }},
        {"delete a line", [&] { scene.annotations->remove(0, 2); }},
        {"undo: the frame's annotations replaced", [&] { scene.annotations->setFrameData(0, original); }},
        {"select a line", [&] { scene.annotations->setFocus(0, 5); }},
        {"select a landmark", [&] { scene.annotations->setFocus(0, 6); }},
        {"clear the selection", [&] { scene.annotations->clearFocus(); }},
        {"the cursor moves over the annotations", [&] { scene.cursor.setPosition({30, 26, 3.5}); }},
        {"landmark names off", [&] { scene.shared.landmarkSettings.showNames = false; }},
        {"landmark size", [&] { scene.shared.landmarkSettings.pointSize = 16; }},
        {"line lengths off", [&] { scene.shared.lineSettings.showLength = false; }},
        {"line size", [&] { scene.shared.lineSettings.size = 13; }},
        {"lines hidden in slice views", [&] { scene.lines.setShownIn2DViews(false); }},
        {"lines shown again", [&] { scene.lines.setShownIn2DViews(true); }},
        {"landmarks hidden", [&] { scene.setVisible(scene.landmarks, false); }},
        {"landmarks shown", [&] { scene.setVisible(scene.landmarks, true); }},
        {"pan by one pixel", [&] { moveSlice(Eigen::Vector3d(scene.kept().sliceView().worldPerPixel(), 0, 0)); }},
        {"pan by whole pixels", [&] { moveSlice(Eigen::Vector3d(5, -7, 0) * scene.kept().sliceView().worldPerPixel()); }},
        {"pan by part of a pixel", [&] { moveSlice(Eigen::Vector3d(0.5, 0, 0) * scene.kept().sliceView().worldPerPixel()); }},
        {"pan beyond the kept picture's reach", [&] { moveSlice(Eigen::Vector3d(0, 150, 0) * scene.kept().sliceView().worldPerPixel()); }},
        {"pan back", [&] { moveSlice(Eigen::Vector3d(0, -150.5, 0) * scene.kept().sliceView().worldPerPixel()); }},
        {"zoom", [&] { scene.kept().sliceView().setZoom(1.6); }},
        {"pan what lay beyond the view into it",
         [&] { moveSlice(Eigen::Vector3d(40, 30, 0) * scene.kept().sliceView().worldPerPixel()); }},
        {"next slice", [&] { moveSlice(Eigen::Vector3d(0, 0, 1)); }},
        {"another frame shown", [&] { scene.dataSet->image->setFocus(1); }},
        {"the first frame again", [&] { scene.dataSet->image->setFocus(0); }},
        {"the view moves on its surface", [&] { rect = {40, 10, 256, 192}; }},
        {"resize", [&] { rect = {10, 20, 220, 170}; }},
        {"a larger surface", [&] { surface = QSize(320, 300); }},
    };
    for (Change const& change : changes)
    {
        SCOPED_TRACE(change.what);
        change.apply();
        // The first frame after a change of the overlays draws them as they are (or, after a pan by whole pixels,
        // shows their picture moved), the next makes their picture and shows it, the one after shows it again.
        QImage const first = scene.drawKept(rect, surface);
        QImage const made = scene.drawKept(rect, surface);
        QImage const again = scene.drawKept(rect, surface);
        QImage const anew = scene.drawAnew(rect, surface);
        for (QImage const* picture : {&first, &made})
        {
            PictureDifference const fromAnew = differenceOf(*picture, anew);
            EXPECT_LE(fromAnew.largest, 2) << fromAnew.pixels << " pixels differ";
            EXPECT_LE(fromAnew.beyondOneLevel, 8) << fromAnew.pixels << " pixels differ";
        }
        EXPECT_EQ(differenceOf(again, made).pixels, 0);
        // Nothing reaches past the view's rectangle, although the overlays are drawn in a state beyond it.
        for (QImage const* picture : {&first, &made})
            EXPECT_EQ(pixelsOutside(*picture, rect), 0);
        if (&change == &changes.front())
        {
            keep(made, "kept-overlay-picture");
            keep(anew, "kept-overlay-picture-anew");
        }
    }
}

}    // namespace

// After each change the kept view's picture is the one the same scene draws anew, within one level of 8 bits on the
// soft rims of points and lines and two where two rims overlap, on a few pixels (the kept picture holds colour and
// coverage in half floats and is blended over the view once, where drawing rounds each shape blended over it to 8
// bits); an unchanged frame shows exactly the picture of the frame before it.
TEST(KeptOverlayPicture, FollowsEveryChangeOfWhatTheOverlaysDraw)
{
    OMBRELIX_REQUIRE_OPENGL();
    for (bool const boxesFirst : {true, false})
    {
        SCOPED_TRACE(boxesFirst ? "boxes before the kept overlays" : "boxes after the kept overlays");
        followEveryChange(boxesFirst);
    }
}

TEST(KeptOverlayPicture, OverlaysOfAFrameWithoutAnnotationsAskForNoPicture)
{
    // A picture of nothing costs a cleared target and a blend over the view at every change of dataset.
    std::unique_ptr<Project> project = TestSupport::findingsProject(TestSupport::framesOf({16, 16, 4}, 2));
    DataSet::GeometricAnnotationData& annotations = *project->currentDataSet->geometricAnnotations();
    AnnotationActionSharedState shared;
    GlLandmarks landmarks{shared.landmarkSettings};
    GlBoundingBoxes boxes;
    EXPECT_FALSE(landmarks.drawingKey()) << "unbound";
    for (GlGeometricAnnotationOverlay* overlay : std::initializer_list<GlGeometricAnnotationOverlay*>{&landmarks, &boxes})
        overlay->setData(project->currentDataSet.get());
    EXPECT_FALSE(landmarks.drawingKey()) << "no annotation on the frame";
    annotations.setFrameData(0, {{0, Eigen::Vector3d(4, 4, 1)}});
    std::optional<std::uint64_t> const withLandmark = landmarks.drawingKey();
    ASSERT_TRUE(withLandmark);
    EXPECT_TRUE(boxes.drawingKey()) << "the frame holds an annotation";
    project->currentDataSet->image->setFocus(1);
    EXPECT_FALSE(landmarks.drawingKey()) << "the second frame holds none";
    project->currentDataSet->image->setFocus(0);
    EXPECT_TRUE(landmarks.drawingKey());
    EXPECT_NE(*landmarks.drawingKey(), *withLandmark) << "the drawing changed in between";
    annotations.setFrameData(0, {});
    EXPECT_FALSE(landmarks.drawingKey());
}
