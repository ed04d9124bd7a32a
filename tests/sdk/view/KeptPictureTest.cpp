#include "sdk/view/GlPoint.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/KeptPicture.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;

namespace {

/// A point that tells when its drawing changes and counts how often it is drawn.
class KeyedPoint : public GlPoint
{
public:
    void draw(GlView const& view) override
    {
        ++draws;
        GlPoint::draw(view);
    }
    std::optional<std::uint64_t> drawingKey() const override { return key; }

    std::uint64_t key = 1;
    int draws = 0;
};

GlPoint& pointOf(GlPoint& point, double size, Eigen::Vector3d const& colour)
{
    point.setSize(size);
    point.setColor(colour);
    return point;
}

}    // namespace

// Points drawn over each other at the view's centre: red (drawn every frame), green (kept), blue (every frame),
// yellow (kept, but after the blue one: only the first run of such objects is kept). The picture keeps that order.
// The first frame after a change draws the kept point as it is, the next makes its picture, and the frames after
// show that picture until its key or the view's state changes.
TEST(KeptPicture, StandsWhereItsObjectsStandAndIsDrawnAgainOnlyAfterAChange)
{
    OMBRELIX_REQUIRE_OPENGL();
    ImageView2D view("Axial", Slice::AnatomicalPlane::Axial, true);
    view.glView().setViewport({0, 0, 256, 192}, 192);
    GlPoint red;
    KeyedPoint green;
    GlPoint blue;
    KeyedPoint yellow;
    for (GlObject* object : std::initializer_list<GlObject*>{&pointOf(red, 60, {1, 0, 0}), &pointOf(green, 40, {0, 1, 0}),
                                                             &pointOf(blue, 20, {0, 0, 1}), &pointOf(yellow, 8, {1, 1, 0})})
        view.glView().addObject(object);
    Eigen::Vector3d const centre = view.glView().viewState().project(Eigen::Vector3d::Zero());
    auto const at = [&](QImage const& image, int dx) { return image.pixelColor(int(centre.x()) + dx, int(centre.y())); };

    QImage const drawn = keptScreenshot(view, "kept-picture-drawn");
    QImage const made = keptScreenshot(view, "kept-picture-order");
    EXPECT_EQ(green.draws, 2);
    EXPECT_THAT(at(made, 0), IsColour(QColor(255, 255, 0), 1));
    EXPECT_THAT(at(made, 7), IsColour(QColor(0, 0, 255), 1));
    EXPECT_THAT(at(made, 15), IsColour(QColor(0, 255, 0), 1));
    EXPECT_THAT(at(made, 25), IsColour(QColor(255, 0, 0), 1));
    for (int dx : {0, 7, 15, 25})
        EXPECT_THAT(at(made, dx), IsColour(at(drawn, dx), 1));
    EXPECT_EQ(keptScreenshot(view, "kept-picture-again"), made);
    EXPECT_EQ(green.draws, 2);
    EXPECT_EQ(yellow.draws, 3);

    struct Change
    {
        char const* what;
        std::function<void()> apply;
    };
    for (Change const& change : std::vector<Change>{
             {"a new key", [&] { green.key = 2; }},
             {"another size", [&] { view.glView().setViewport({0, 0, 200, 150}, 150); }},
             {"an object between hidden", [&] { blue.setVisible(false); }},
         })
    {
        SCOPED_TRACE(change.what);
        change.apply();
        int const before = green.draws;
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_TRUE(view.screenshot());
        EXPECT_EQ(green.draws, before + 2);
    }
    EXPECT_THAT(at(keptScreenshot(view, "kept-picture-without-blue"), 7), IsColour(QColor(0, 255, 0), 1));
    for (GlObject* object : std::vector<GlObject*>(view.glView().objects()))
        view.glView().removeObject(object);
}

// A pan by whole pixels shows the kept picture moved, without drawing its object, as far as the picture reaches
// beyond the view's edges; a pan beyond that makes the picture anew at once and a pan by part of a pixel draws the
// object. A view that comes to rest away from where its picture was made gets one of its own, the same within a
// level as the moved one. A point whose centre lies just beyond the view's edge shows the part of it within.
TEST(KeptPicture, FollowsPansByWholePixelsWithoutDrawingItsObjects)
{
    OMBRELIX_REQUIRE_OPENGL();
    ImageView2D view("Axial", Slice::AnatomicalPlane::Axial, true);
    view.glView().setViewport({0, 0, 256, 192}, 192);
    KeyedPoint point;
    view.glView().addObject(&pointOf(point, 20, {0, 1, 0}));
    keptScreenshot(view, "kept-picture-before-pans");
    keptScreenshot(view, "kept-picture-before-pans");
    // Moves what the view shows by `pixels` (x to the right, y down).
    auto const panBy = [&](Eigen::Vector2d const& pixels) {
        GL::ViewState const& state = view.glView().viewState();
        Slice slice = view.sliceView().glSlice().slice();
        Eigen::Vector3d const centre = state.project(slice.center());
        Eigen::Vector3d const by(pixels.x(), pixels.y(), 0.0);
        slice.setCenter(slice.center() - (state.unproject(centre + by) - state.unproject(centre)));
        view.sliceView().glSlice().setSlice(slice);
    };
    // The point, or the pixel of the view nearest to its centre where that lies beyond the view's edge.
    auto const pointShown = [&](QImage const& picture) {
        Eigen::Vector3d const at = view.glView().viewState().project(Eigen::Vector3d::Zero());
        return picture.pixelColor(std::clamp(int(std::floor(at.x())), 0, picture.width() - 1),
                                  std::clamp(int(std::floor(at.y())), 0, picture.height() - 1)) == QColor(0, 255, 0);
    };

    struct Pan
    {
        char const* what;
        std::vector<Eigen::Vector2d> steps;
        int drawnWhilePanning;
        int drawnComingToRest;
    };
    for (Pan const& pan : std::vector<Pan>{
             {"by whole pixels", {{12, -5}, {12, -5}}, 0, 1},
             {"by part of a pixel", {{0.5, 0}}, 1, 1},
             {"beyond the picture's reach", {{-(KeptPicture::margin + 20), 0}}, 1, 0},
             {"the point's centre beyond the view's edge", {{-10, 0}}, 0, 1},
         })
    {
        SCOPED_TRACE(pan.what);
        int const before = point.draws;
        QImage panned;
        for (Eigen::Vector2d const& step : pan.steps)
        {
            panBy(step);
            panned = keptScreenshot(view, "kept-picture-panned");
            EXPECT_TRUE(pointShown(panned));
        }
        EXPECT_EQ(point.draws, before + pan.drawnWhilePanning);
        QImage const atRest = keptScreenshot(view, "kept-picture-at-rest");
        EXPECT_EQ(point.draws, before + pan.drawnWhilePanning + pan.drawnComingToRest);
        EXPECT_EQ(keptScreenshot(view, "kept-picture-at-rest-again"), atRest);
        EXPECT_EQ(point.draws, before + pan.drawnWhilePanning + pan.drawnComingToRest);
        EXPECT_LE(differenceOf(panned, atRest).largest, 1);
        EXPECT_TRUE(pointShown(atRest));
    }
    view.glView().removeObject(&point);
}
