#include "sdk/view/GlPoint.h"
#include "sdk/view/ImageView2D.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <gtest/gtest.h>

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
