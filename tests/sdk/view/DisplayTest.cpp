/*
 * Renders a small CT phantom with a labelled sphere and box through the slice, volume and image
 * views, then compares pixels of the pictures with expected colours. A fixture builds phantom and
 * display anew for each of its tests; its helpers take a 256 x 256 picture and look up the colour
 * where a voxel is projected. Tests then change something, such as display options, voxels, a mask
 * or an added drawing object, and take another picture. Expected colours follow from the window:
 * its lower end is black, its upper end white, and labels are blended over that grey by their
 * opacity. The upload test stands apart from the fixture because it has to start without a current
 * OpenGL context.
 */
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/Mask.h"
#include "sdk/image/SharedImage.h"
#include "sdk/view/DefaultEventHandlers.h"
#include "sdk/view/GlBox.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/InteractiveCroppingBox.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/sdk/view/Phantom.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <QOpenGLContext>

#include <Eigen/Geometry>

#include <algorithm>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;
using ::testing::Not;

namespace {

QColor const red(255, 0, 0);
QColor const green(0, 255, 0);
QColor const black(0, 0, 0);
// The window runs from 40 - 200 = -160 to 240, so 0 HU lies at 160 / 400 = 0.4 of it, and 0.4 *
// 255 = 102.
QColor const water(102, 102, 102);    // 0 HU at window 400, level 40
// The colour given to setBackgroundColor in SetUp, in bytes: 0.1 * 255 = 25.5 and 0.3 * 255 =
// 76.5, both rounded up. The two have to change together.
QColor const background(26, 26, 77);

/// A display showing the phantom in every view, each view 256 x 256 pixels and fitted to the data, the slice
/// views centred on the sphere.
class PhantomDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRELIX_REQUIRE_OPENGL();
        display.setBackgroundColor({0.1, 0.1, 0.3});
        for (GUI::View* view : display.views())
        {
            // Data and viewport are set before reset, which fits the view to what it shows. The
            // viewport has the size the screenshots are taken at, so projected positions can be
            // used as pixel positions.
            view->setVisibleData({phantom.ct.get(), phantom.labels.get()});
            view->glView().setViewport({0, 0, 256, 256}, 256);
            view->reset();
        }
        // Comes after the loop so that the slices of the three views end up through the sphere's
        // centre, voxel (40, 32, 20); the voxels picked in the tests rely on these planes.
        display.centerSliceViewsAt(phantom.sphereCentre());
    }

    // Takes a 256 x 256 picture and, if keepAs is not empty, keeps it under that name. A failed
    // screenshot is recorded as a test failure and yields a null image; the test itself goes on.
    QImage screenshot(GUI::View& view, std::string const& keepAs = {})
    {
        Utils::Expected<QImage> const image = view.screenshot(QSize(256, 256));
        EXPECT_TRUE(image) << (image ? "" : image.error());
        if (image && !keepAs.empty())
            keep(*image, keepAs);
        return image ? *image : QImage();
    }

    /// The 3D view casting rays alone (no slices), the CT at window 1000 and level 500.
    ImageView3D& raysOnly()
    {
        // With this window the range starts at 500 - 500 = 0 HU, so water sits exactly at its
        // lower end and lets the background through, while bone and the labels remain visible.
        auto* display3d = LazyInstantiatedDataComponent<DisplayOptions3d, Data>::get(*phantom.ct);
        display3d->setWindow(1000.0);
        display3d->setLevel(500.0);
        ImageView3D& volume = display.volumeView();
        volume.setShowSlices(false);
        return volume;
    }

    // Goes from voxel to world position through the phantom and from there to a pixel through the
    // view as it stands now. Moving the view between taking the picture and calling this would
    // look up another place.
    QColor at(GUI::View& view, QImage const& image, Eigen::Vector3d const& voxel)
    {
        return colourAt(image, view.glView(), phantom.world(voxel));
    }

    // Declared before the display and therefore destroyed after it: the views hold plain pointers
    // to the phantom's image sets.
    Phantom phantom;
    GUI::RadiologyDisplay display;
};

// One voxel per material on one slice plane. The coordinate across the plane has to match the
// plane, for example z = 20 for the axial one, or the voxel would not be the one drawn at that
// place.
struct SlicePoints
{
    int view;    // 0 axial, 1 coronal, 2 sagittal
    char const* name;
    Eigen::Vector3d sphere;
    Eigen::Vector3d box;    // NaN where the plane misses the box
    Eigen::Vector3d water;
    Eigen::Vector3d air;
};

}    // namespace

// Takes one picture per slice view and looks up a voxel of each material in it. Labels and air
// must match exactly, since labels are opaque here and air lies below the window; water may be off
// by one from rounding.
TEST_F(PhantomDisplay, SliceViewsShowLabelColoursWhereLabelsAreAndWindowedGreyElsewhere)
{
    // NaN marks a missing point. Testing x alone is enough below, because the missing point has
    // NaN in all its coordinates.
    double const none = std::nan("");
    // Voxels on each plane through the sphere's centre (40, 32, 20), away from the intersection lines.
    SlicePoints const cases[] = {
        {0, "axial", {43, 35, 20}, {15, 30, 20}, {30, 36, 20}, {2, 2, 20}},
        {1, "coronal", {43, 32, 21}, {15, 32, 25}, {30, 32, 25}, {2, 32, 25}},
        {2, "sagittal", {40, 35, 21}, {none, none, none}, {40, 20, 25}, {40, 62, 25}},
    };
    for (SlicePoints const& points : cases)
    {
        SCOPED_TRACE(points.name);
        GUI::View& view = display.sliceView(points.view);
        QImage const image = screenshot(view, std::string("slice-") + points.name);
        EXPECT_THAT(at(view, image, points.sphere), IsColour(red, 0));
        if (!std::isnan(points.box.x()))
        {
            EXPECT_THAT(at(view, image, points.box), IsColour(green, 0));
        }
        EXPECT_THAT(at(view, image, points.water), IsColour(water, 1));
        EXPECT_THAT(at(view, image, points.air), IsColour(black, 0));
        // The data is fitted with a margin: the corner shows the background.
        EXPECT_THAT(image.pixelColor(1, 1), IsColour(background, 1));
    }
}

TEST_F(PhantomDisplay, SliceViewsDrawTheOtherPlanesAsLinesInTheirColours)
{
    GUI::View& axial = display.sliceView(0);
    QImage const image = screenshot(axial);
    // A one-pixel line covers one pixel's worth of the pixels across it, wherever it falls between them.
    auto const acrossLine = [&](Eigen::Vector3d const& voxel, bool vertical, QColor const& under) {
        // The line's position in the picture is found by projecting a voxel lying on it; the five
        // pixels around that position, across the line, are then added up.
        Eigen::Vector3d const window = axial.glView().viewState().project(phantom.world(voxel));
        Eigen::Vector3i sum = Eigen::Vector3i::Zero();
        for (int offset = -2; offset <= 2; ++offset)
        {
            QColor const colour = vertical ? image.pixelColor(int(window.x()) + offset, int(window.y()))
                                           : image.pixelColor(int(window.x()), int(window.y()) + offset);
            // Only the difference from the colour underneath is summed. A line spread 40 to 60
            // over two pixels then gives the same total as one that fills a single pixel, while
            // pixels it does not touch add nothing.
            sum += Eigen::Vector3i(colour.red() - under.red(), colour.green() - under.green(), colour.blue() - under.blue());
        }
        // Adding the underlying colour back once gives the colour a fully covered pixel would
        // have. Clamping is needed because rounding in the five pixels can push a sum outside 0 to
        // 255.
        return QColor(std::clamp(sum.x() + under.red(), 0, 255), std::clamp(sum.y() + under.green(), 0, 255),
                      std::clamp(sum.z() + under.blue(), 0, 255));
    };
    // The sagittal plane (x = 40) crosses the air above the body, the coronal plane (y = 32) the water.
    EXPECT_THAT(acrossLine({40, 3, 20}, true, black), IsColour(QColor(102, 153, 255), 4));
    // The coronal plane runs horizontally through the axial picture, so it is sampled up and down.
    // At x = 30 it is away from the labels and from the vertical line at x = 40.
    EXPECT_THAT(acrossLine({30, 32, 20}, false, water), IsColour(QColor(89, 255, 89), 4));
    // With the lines switched off, the same place in the air must be plain black again.
    display.sliceView(0).setShowIntersectionLines(false);
    EXPECT_THAT(at(axial, screenshot(axial), {40, 3, 20}), IsColour(black, 0));
}

// Looks at the volume view with and without the slice planes. The label colours are checked
// without them, as the planes pass through the sphere's centre and would cover the places looked
// up.
TEST_F(PhantomDisplay, VolumeViewShowsLabelsInFrontOfTransparentWater)
{
    auto* display3d = LazyInstantiatedDataComponent<DisplayOptions3d, Data>::get(*phantom.ct);
    display3d->setWindow(1000.0);
    display3d->setLevel(500.0);
    GUI::View& volume = display.volumeView();
    // Taken while the slices are still shown; the comparison with the later picture needs both.
    QImage const withSlices = screenshot(volume, "volume");
    display.volumeView().setShowSlices(false);
    QImage const image = screenshot(volume);
    // Seen from the front: the sphere is red (bone blurred by linear sampling tints its rim), the box green, water
    // and air let the background through.
    EXPECT_THAT(at(volume, image, {40, 32, 20}), IsColour(red, 16));
    EXPECT_THAT(at(volume, image, {15, 32, 20}), IsColour(green, 0));
    EXPECT_THAT(at(volume, image, {30, 32, 5}), IsColour(background, 1));
    EXPECT_THAT(image.pixelColor(1, 1), IsColour(background, 1));
    // The axial plane, seen edge-on through the sphere's centre, is drawn over the box in the axial colour.
    EXPECT_THAT(at(volume, withSlices, {15, 32, 20}), Not(IsColour(green, 20)));

    // A label recoloured between frames is drawn in its new colour in the next one.
    auto& colours = *phantom.labels->components().get<LabelDataComponent>();
    // A copy of the box's settings, so changing its colour has no effect until setLabelConfig
    // hands it back.
    LabelDataComponent::LabelConfig box = *colours.labelConfig(2);
    box.color = {0.0, 0.0, 1.0, 1.0};
    colours.setLabelConfig(2, box);
    EXPECT_THAT(at(volume, screenshot(volume), {15, 32, 20}), IsColour(QColor(0, 0, 255), 0));
}

// Draws each case twice, once taking every sample and once leaping over empty blocks, and compares
// the two pictures pixel by pixel. The cases vary what counts as empty, the direction of the rays,
// the labels and the quality.
TEST_F(PhantomDisplay, VolumeViewLeapsOverEmptyBlocksWithoutChangingThePicture)
{
    ImageView3D& volume = display.volumeView();
    volume.setShowSlices(false);
    GlVolumeView& rays = volume.volumeView();
    // Kept so that every case starts from the same view; turning the current matrix instead would
    // add up the rotations from case to case.
    Eigen::Matrix4d const front = rays.matrix();
    // Read from right to left: move the sphere's centre to the origin, turn by 0.7 radians about a
    // slanted axis, move back. The phantom stays in the picture, and the rays cross the blocks at
    // an angle to all three axes.
    Eigen::Affine3d turn = Eigen::Translation3d(phantom.sphereCentre()) * Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 1, 0.3).normalized()) *
                           Eigen::Translation3d(-phantom.sphereCentre());
    auto* display3d = LazyInstantiatedDataComponent<DisplayOptions3d, Data>::get(*phantom.ct);
    struct Case
    {
        // The lower end is level - window / 2: 500 - 500 = 0 for water, -200 - 1000 = -1200 for
        // below air, and 600 - 200 = 400 for between water and bone.
        double window, level;   // lower ends: water exactly, below air (nothing empty), between water and bone
        bool labels;
        bool turned;
        bool lowQuality;
    };
    Case const cases[] = {
        {1000, 500, true, false, false}, {1000, 500, false, true, false}, {2000, -200, true, true, false},
        {400, 600, false, false, false}, {400, 600, true, true, true},    {1000, 500, true, true, true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "window " << c.window << " level " << c.level << (c.labels ? " labels" : "")
                                        << (c.turned ? " turned" : "") << (c.lowQuality ? " low quality" : ""));
        // Every setting is written in every case, since the view and the options keep what the
        // case before left in them.
        display3d->setWindow(c.window);
        display3d->setLevel(c.level);
        c.labels ? volume.showData(phantom.labels.get()) : volume.hideData(phantom.labels.get());
        rays.setMatrix(c.turned ? Eigen::Matrix4d(turn.matrix() * front) : front);
        rays.setLowQuality(c.lowQuality);
        // Between the two pictures only this switch changes, so any difference comes from the
        // leaping.
        rays.setLeapsEmptyBlocks(false);
        QImage const everySample = screenshot(volume);
        rays.setLeapsEmptyBlocks(true);
        QImage const leaping = screenshot(volume, c.turned && c.labels && !c.lowQuality ? "volume-leaping" : "");
        // The loops below take their bounds from one picture and read both, so a difference in
        // size has to end the test here.
        ASSERT_EQ(leaping.size(), everySample.size());
        int largest = 0;
        for (int y = 0; y < leaping.height(); ++y)
            for (int x = 0; x < leaping.width(); ++x)
            {
                QColor const a = leaping.pixelColor(x, y);
                QColor const b = everySample.pixelColor(x, y);
                largest = std::max({largest, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
            }
        // The largest difference in any channel of any pixel may be 2 of 255, which leaves room
        // for rounding but not for a skipped sample that shows.
        EXPECT_LE(largest, 2);
    }
}

// Checks that low quality keeps sphere, box and background at the same pixels as the sharp
// picture. The tolerances are wider than there, for example 24 instead of 16 for the sphere.
TEST_F(PhantomDisplay, VolumeViewDrawsDragsCoarselyWithThingsInTheirPlaces)
{
    ImageView3D& volume = raysOnly();
    volume.volumeView().setLowQuality(true);
    QImage const coarse = screenshot(volume, "volume-dragging");
    EXPECT_THAT(at(volume, coarse, {40, 32, 20}), IsColour(red, 24));
    EXPECT_THAT(at(volume, coarse, {15, 32, 20}), IsColour(green, 8));
    EXPECT_THAT(at(volume, coarse, {30, 32, 5}), IsColour(background, 2));
    EXPECT_THAT(coarse.pixelColor(1, 1), IsColour(background, 1));
}

// Follows the two frames after a volume is shown: a coarse one that asks for a redraw, then a
// sharp one that does not. Reference pictures of both kinds, taken first, tell which kind a later
// frame is.
TEST_F(PhantomDisplay, AVolumeJustShownLargeIsDrawnCoarselyOnceAndSharpInTheFrameAfter)
{
    ImageView3D& volume = raysOnly();
    GlVolumeView& rays = volume.volumeView();
    QImage const sharp = screenshot(volume);
    rays.setLowQuality(true);
    QImage const coarse = screenshot(volume);
    rays.setLowQuality(false);
    // If both looked the same, the comparisons below could not tell a coarse frame from a sharp
    // one.
    ASSERT_NE(coarse, sharp);
    int asked = 0;
    auto const counter = display.updateRequested.connect([&asked] { ++asked; });
    auto* const handler = volume.eventHandler<GUI::VolumeViewDefaultEventHandler>();

    // The phantom's 320 KB are below a threshold of 1 MB: shown, it is drawn sharp at once.
    handler->setUseLowQualityRenderingDuringInteraction(true, ByteSize::fromMB(1));
    handler->volumeShown();
    // The data take 64 * 64 * 40 voxels * 2 bytes = 327680 bytes, less than the threshold, so no
    // second frame is due.
    EXPECT_FALSE(rays.sharpFramePending());
    EXPECT_EQ(screenshot(volume), sharp);

    // A threshold of zero makes the phantom count as large.
    handler->setUseLowQualityRenderingDuringInteraction(true, ByteSize::fromMB(0));
    handler->volumeShown();
    // Reset after volumeShown, so that only requests made while drawing are counted.
    asked = 0;
    EXPECT_EQ(screenshot(volume), coarse);
    EXPECT_EQ(asked, 1) << "the coarse frame asks for the sharp one";
    EXPECT_TRUE(rays.sharpFramePending());
    EXPECT_EQ(screenshot(volume), sharp);
    EXPECT_FALSE(rays.sharpFramePending());
    // Still one: the sharp frame must not ask for another, or the view would redraw forever.
    EXPECT_EQ(asked, 1);

    // Without low quality while dragging, nothing is ever drawn coarsely.
    handler->setUseLowQualityRenderingDuringInteraction(false, ByteSize::fromMB(0));
    handler->volumeShown();
    EXPECT_EQ(screenshot(volume), sharp);
    // The connected function writes to a local variable, and the display outlives this function.
    counter->disconnect();
}

// Replaces the phantom in all views by a 2D set of two frames with a label image. Such data have
// no volume to show, so the layout must come down to the image view alone; changing the focus must
// then redraw it with the other frame.
TEST_F(PhantomDisplay, TwoDimensionalDataAndFramesShowInTheImageView)
{
    // Two frames of 100 x 80: a ramp from 0 to 99 along x, and its mirror image.
    auto set = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < 2; ++frame)
    {
        auto ramp = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(100, 80, 1));
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 100; ++x)
                ramp->setValue(std::uint8_t(frame == 0 ? x : 99 - x), x, y);
        set->add(std::move(ramp));
    }
    // Level 50 and window 100 cover 0 to 100, so a ramp value is its own percentage of white: 50
    // gives 0.5 * 255, or 128.
    auto* options = LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(*set);
    options->setWindow(100.0);
    options->setLevel(50.0);
    auto labels = std::make_unique<SharedImageSet>();
    auto labelValues = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(100, 80, 1));
    for (int y = 10; y <= 20; ++y)
        for (int x = 10; x <= 20; ++x)
            labelValues->setValue(3, x, y);
    labels->add(std::move(labelValues));
    labels->setModality(Data::Modality::Label);
    LabelDataComponent::LabelConfig blue;
    blue.color = {0.0, 0.0, 1.0, 1.0};
    labels->components().add(std::make_unique<LabelDataComponent>())->setLabelConfig(3, blue);
    // At (15, 15) the grey is 0.15 * 255 = 38. Half of it is 19, and half of full blue adds 128 to
    // the blue channel, which gives (19, 19, 147).
    LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(*labels)->setAlpha(0.5);

    ImageView2D& view = display.imageView2D();
    for (GUI::View* each : display.views())
        each->setVisibleData({set.get(), labels.get()});
    view.reset();
    display.layout(QSize(256, 256));
    EXPECT_FALSE(display.showsVolume());
    EXPECT_EQ(display.laidOutViews(), std::vector<GUI::View*>{&view});
    view.sliceView().setInterpolationMode(0);

    // Looks up a pixel of the 2D image by way of its world position, as the fixture's lookup knows
    // only the phantom's voxels.
    auto const pixel = [&](QImage const& image, int x, int y) { return colourAt(image, view.glView(), set->get(-1)->pixelToWorld({double(x), double(y), 0.0})); };
    QImage const first = screenshot(view, "image2d-frame1");
    EXPECT_THAT(pixel(first, 50, 40), IsColour(QColor(128, 128, 128), 1));
    // Label 3 at half opacity over the grey of 15 / 100.
    EXPECT_THAT(pixel(first, 15, 15), IsColour(QColor(19, 19, 147), 2));
    // Row 0 of a 2D image is at the top.
    EXPECT_LT(view.glView().viewState().project(set->get(-1)->pixelToWorld({0, 0, 0})).y(),
              view.glView().viewState().project(set->get(-1)->pixelToWorld({0, 79, 0})).y());

    int redraws = 0;
    display.updateRequested.connect([&] { ++redraws; });
    set->setFocus(1);
    EXPECT_GT(redraws, 0);
    QImage const second = screenshot(view, "image2d-frame2");
    // The second frame is mirrored: at x = 80 it holds 99 - 80 = 19, and 0.19 * 255 = 48.
    EXPECT_THAT(pixel(second, 80, 40), IsColour(QColor(48, 48, 48), 1));
}

// Changes one thing after the other and checks that the display asks for a redraw and that the
// next picture shows the change. Each step builds on the settings of the one before, so their
// order matters for the expected colours.
TEST_F(PhantomDisplay, WindowLevelOpacityFocusAndVoxelEditsReachTheViews)
{
    GUI::View& axial = display.sliceView(0);
    Eigen::Vector3d const waterVoxel(30, 36, 20);
    Eigen::Vector3d const sphereVoxel(43, 35, 20);
    int redraws = 0;
    display.updateRequested.connect([&] { ++redraws; });

    auto* options = phantom.ct->components().get<DisplayOptions2d>();
    // The range becomes -100 to 100, with water in the middle at 128. The steps below keep this
    // window.
    options->setWindow(200.0);
    options->setLevel(0.0);
    EXPECT_GT(redraws, 0);
    EXPECT_THAT(at(axial, screenshot(axial), waterVoxel), IsColour(QColor(128, 128, 128), 1));

    redraws = 0;
    LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(*phantom.labels)->setAlpha(0.5);
    EXPECT_GT(redraws, 0);
    // Half red over the white of bone.
    EXPECT_THAT(at(axial, screenshot(axial), sphereVoxel), IsColour(QColor(255, 128, 128), 2));

    redraws = 0;
    auto brighter = std::make_unique<TypedImage<std::int16_t>>(phantom.ct->get(0)->descriptor());
    brighter->fill(60);
    // The new frame gets the first frame's matrix, so the same voxel lies at the same world
    // position and is found at the same pixel.
    phantom.ct->add(std::move(brighter), phantom.ct->matrix(0));
    phantom.ct->setFocus(1);
    EXPECT_GT(redraws, 0);
    // 60 HU lies at (60 + 100) / 200 = 0.8 of the window, and 0.8 * 255 = 204.
    EXPECT_THAT(at(axial, screenshot(axial), waterVoxel), IsColour(QColor(204, 204, 204), 1));

    // Voxels changed in place show once the frame is marked dirty.
    phantom.ct->setFocus(0);
    // Overwrites the whole shown slice, z = 20, with -100, the lower end of the window. Water
    // turns black, and so does the bone under the label, which leaves half red over black: (128,
    // 0, 0).
    auto* values = phantom.ct->mem(0)->typed<std::int16_t>();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            values->setValue(-100, x, y, 20);
    phantom.ct->get(0)->setDirtyMem();
    EXPECT_THAT(at(axial, screenshot(axial), waterVoxel), IsColour(QColor(0, 0, 0), 0));
    EXPECT_THAT(at(axial, screenshot(axial), sphereVoxel), IsColour(QColor(128, 0, 0), 1));
}

// Destroys the label set and then the CT while the views still show them. Each must vanish from
// the views' lists at once, and drawing must go on with what is left.
TEST_F(PhantomDisplay, ImageSetsDestroyedWhileShownLeaveTheViews)
{
    phantom.labels.reset();
    for (GUI::View* view : display.views())
    {
        EXPECT_EQ(view->visibleData().size(), 1u);
        EXPECT_EQ(view->glView().images().size(), 1u);
    }
    GUI::View& axial = display.sliceView(0);
    // Without its label the sphere shows the bone itself, which is white in this window.
    EXPECT_THAT(at(axial, screenshot(axial), {43, 35, 20}), IsColour(QColor(255, 255, 255), 0));
    ASSERT_TRUE(screenshot(display.volumeView()).width() == 256);

    // Worked out while the CT still exists, for looking up the same place after it is gone.
    Eigen::Vector3d const inside = phantom.world({43, 35, 20});
    phantom.ct.reset();
    for (GUI::View* view : display.views())
        EXPECT_TRUE(view->visibleData().empty());
    QImage const empty = screenshot(axial);
    EXPECT_THAT(colourAt(empty, axial.glView(), inside), IsColour(background, 1));
}

// Adds an outline and a half transparent label preview to a view by pointer. Both objects live in
// this function and are not handed over to the view, so they are removed before they go out of
// scope.
TEST_F(PhantomDisplay, GlObjectsDrawLabelOutlinesAndPreviewsUntilTheirOwnersRemoveThem)
{
    GUI::View& axial = display.sliceView(0);
    // Leaves the labels out of the view's own data; otherwise their fill would cover the sphere,
    // and the outline could not be told from it.
    axial.setVisibleData({phantom.ct.get()});
    GlIsolineRenderer outlines(4.0);
    outlines.setLabelMap(phantom.labels->getShared(0));
    outlines.setLabelDataComponent(phantom.labels->components().get<LabelDataComponent>());
    axial.glView().addObject(&outlines);
    QImage const outlined = screenshot(axial, "slice-axial-isolines");
    // The sphere's rim (radius 8 mm) is red; its inside keeps the white of bone, the water outside its grey.
    Eigen::Vector3d const rim = phantom.sphereCentre() + Eigen::Vector3d(3.0, 7.5, 0.0).normalized() * Phantom::sphereRadius;
    // The direction (3, 7.5) is scaled to the radius of 8 mm, giving about (2.97, 7.43). This
    // keeps the point clear of the intersection lines through the centre.
    EXPECT_THAT(colourAt(outlined, axial.glView(), rim), IsColour(red, 0));
    EXPECT_THAT(at(axial, outlined, {43, 35, 20}), IsColour(QColor(255, 255, 255), 0));
    EXPECT_THAT(at(axial, outlined, {30, 36, 20}), IsColour(water, 1));
    // The box's rim is green.
    EXPECT_THAT(at(axial, outlined, {15, 25, 20}), IsColour(green, 0));

    GlLabelRenderer preview(0.5);
    preview.setLabelMap(phantom.labels->getShared(0));
    preview.setLabelDataComponent(phantom.labels->components().get<LabelDataComponent>());
    axial.glView().addObject(&preview);
    // Half green over water: 102 / 2 = 51 for red and blue, (102 + 255) / 2 = 178.5 for green,
    // rounded to 179.
    EXPECT_THAT(at(axial, screenshot(axial), {15, 30, 20}), IsColour(QColor(51, 179, 51), 2));

    axial.glView().removeObject(&outlines);
    axial.glView().removeObject(&preview);
    QImage const plain = screenshot(axial);
    EXPECT_THAT(colourAt(plain, axial.glView(), rim), Not(IsColour(red, 40)));
    EXPECT_THAT(at(axial, plain, {15, 30, 20}), IsColour(water, 1));
}

TEST_F(PhantomDisplay, LabelPassesKeptNearTheLabelledVoxelsShowWhatTheyShowOverTheWholeView)
{
    // The label passes leave out pixels away from the blocks of labelled voxels: labelling two corner voxels off
    // every shown plane spreads those blocks over the whole frame and must change no pixel, on planes through the
    // labels (with outlines 8 pixels wide, reaching beyond them) and on one beside all of them.
    GlIsolineRenderer outlines(8.0);
    outlines.setLabelMap(phantom.labels->getShared(0));
    outlines.setLabelDataComponent(phantom.labels->components().get<LabelDataComponent>());
    struct Shown
    {
        int view;
        Eigen::Vector3d centre;
    };
    // Three planes go through the labels: axial at z = 20, coronal at y = 32 and sagittal at x =
    // 15, through the box. The last, axial at z = 36, passes beside them.
    std::vector<Shown> const shown = {{0, {40, 32, 20}}, {1, {40, 32, 20}}, {2, {15, 32, 20}}, {0, {40, 32, 36}}};
    auto const pictures = [&] {
        std::vector<QImage> taken;
        for (Shown const& plane : shown)
        {
            display.centerSliceViewsAt(phantom.world(plane.centre));
            GUI::View& view = display.sliceView(plane.view);
            // The outlines are added only for the one picture and removed again, as the same
            // object serves several views.
            view.glView().addObject(&outlines);
            taken.push_back(screenshot(view));
            view.glView().removeObject(&outlines);
        }
        return taken;
    };
    // Has to be taken before the labels are edited below.
    std::vector<QImage> const near = pictures();
    auto* labels = phantom.labels->mem(0)->typed<std::uint8_t>();
    // Opposite corners of the 64 x 64 x 40 volume. Neither lies on z = 20, y = 32, x = 15 or z =
    // 36, so the new labels themselves never show in the pictures.
    labels->setValue(1, 0, 0, 0);
    labels->setValue(2, 63, 63, 39);
    // Marks the voxels as changed; without it the second set of pictures could be drawn from the
    // labels as they were before.
    phantom.labels->get(0)->setDirtyMem();
    std::vector<QImage> const whole = pictures();
    for (std::size_t i = 0; i < shown.size(); ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(near[i].size(), whole[i].size());
        int differing = 0;
        for (int y = 0; y < near[i].height(); ++y)
            for (int x = 0; x < near[i].width(); ++x)
                differing += near[i].pixel(x, y) != whole[i].pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
    // The planes through the labels show them.
    EXPECT_THAT(at(display.sliceView(0), near[0], {43, 35, 20}), IsColour(red, 0));
}

// Goes through the ways an upload can end: no context, an uploader that reports an error, and
// success. A failure must come back as an error value with its message and leave neither a copy
// nor a revision behind.
TEST(ImageUpload, SyncFailsCleanlyWithoutAContextOrWithAFailingUploader)
{
    Phantom phantom;
    SharedImage& frame = *phantom.ct->get(0);
    ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
    Utils::Expected<void> const withoutContext = frame.syncGl();
    ASSERT_FALSE(withoutContext);
    EXPECT_NE(withoutContext.error().find("context"), std::string::npos) << withoutContext.error();
    EXPECT_EQ(frame.glCopy(), nullptr);
    EXPECT_EQ(frame.glRevision(), 0u);

    // The uploader is shared by all images, so the previous one is kept and put back right after
    // the call, before an assertion could leave the test with the failing one in place.
    SharedImage::GlUploader const original =
        SharedImage::setGlUploader([](SharedImage&, std::unique_ptr<SharedImage::GlCopy>&) -> Utils::Expected<void> {
            return Utils::makeUnexpected("out of video memory");
        });
    Utils::Expected<void> const failing = frame.syncGl();
    SharedImage::setGlUploader(original);
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error(), "out of video memory");

    OMBRELIX_REQUIRE_OPENGL();
    ASSERT_TRUE(GL::runWithOpenGL([&] { EXPECT_TRUE(frame.syncGl()); }));
    EXPECT_NE(frame.glCopy(), nullptr);
    // Equal revisions mean that the copy holds the current voxels. Marking the voxels as changed
    // below sets the two apart until the next upload.
    EXPECT_EQ(frame.glRevision(), frame.memRevision());
    frame.setDirtyMem();
    EXPECT_NE(frame.glRevision(), frame.memRevision());
}

TEST_F(PhantomDisplay, BoxesDrawTheirEdgesWhereTheirMatrixPlacesThem)
{
    GUI::View& axial = display.sliceView(0);
    // A 20 x 10 mm box around the sphere's centre, moved 4 mm to the right by its matrix.
    GlBox box(Eigen::Vector3d::Zero(), {20.0, 10.0, 30.0});
    Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
    // The box is defined around its own origin; the last column of the matrix moves it to the
    // sphere's centre plus 4 mm. Half its width is 10 mm, so its edges lie at 4 - 10 = -6 and 4 +
    // 10 = 14 mm from that centre.
    placement.block<3, 1>(0, 3) = phantom.sphereCentre() + Eigen::Vector3d(4.0, 0.0, 0.0);
    box.setMatrix(placement);
    box.setColour({1.0, 1.0, 0.0});
    box.setLineWidth(3.0);
    EXPECT_TRUE(box.bounds().center().isApprox(phantom.sphereCentre() + Eigen::Vector3d(4.0, 0.0, 0.0), 1e-12));
    axial.glView().addObject(&box);
    QImage const drawn = screenshot(axial, "slice-axial-box");
    QColor const yellow(255, 255, 0);
    // The left edge lies 6 mm left of the centre, the right one 14 mm right of it; inside, the sphere keeps its label.
    EXPECT_THAT(colourAt(drawn, axial.glView(), phantom.sphereCentre() + Eigen::Vector3d(-6.0, 2.0, 0.0)), IsColour(yellow, 10));
    EXPECT_THAT(colourAt(drawn, axial.glView(), phantom.sphereCentre() + Eigen::Vector3d(14.0, -2.0, 0.0)), IsColour(yellow, 10));
    EXPECT_THAT(colourAt(drawn, axial.glView(), phantom.sphereCentre() + Eigen::Vector3d(3.0, 3.0, 0.0)), IsColour(red, 0));
    axial.glView().removeObject(&box);
}

namespace {

/// Every edge of a box drawn, as boxes were drawn in all views.
struct AllEdgesOf : GlObject
{
    // Keeps a reference, so the box has to outlive this object.
    explicit AllEdgesOf(GlBox const& box) : box(box) {}
    void draw(GlView const& view) override
    {
        // Takes colour and width from the box itself, so that its picture differs from the box's
        // own only in the edges drawn.
        GL::InstanceManagerBase::lookup<GL::LineRenderer>()->renderLines(box.edges(), GL::LineRenderer::Options(box.colour(), box.lineWidth()),
                                                                          view.viewState());
    }
    Geometry::AlignedBox bounds() const override { return {}; }
    std::string typeName() const override { return "allEdges"; }
    GlBox const& box;
};

}    // namespace

// Compares the box's own drawing, reduced to one face when seen along an axis, with a drawing of
// all its edges. Seen that way the edges of front and back fall on each other, so both must give
// the same outline.
TEST_F(PhantomDisplay, BoxesSeenAlongAnAxisDrawTheOutlineOfAllTheirEdgesWithOneFace)
{
    GlBox box(phantom.sphereCentre(), {20.0, 10.0, 30.0});
    box.setColour({1.0, 1.0, 0.0});
    box.setLineWidth(2.0);
    // Two end points for each of the twelve edges.
    EXPECT_EQ(box.edges().size(), 24u);
    GUI::View& axial = display.sliceView(0);
    GUI::View& coronal = display.sliceView(1);
    // The result is the index of the axis, 2 for z in the axial view and 1 for y in the coronal
    // one, or -1 if the view does not look along one, as the volume view does here.
    EXPECT_EQ(box.axisSeenAlong(axial.glView().viewState()), 2);
    EXPECT_EQ(box.axisSeenAlong(coronal.glView().viewState()), 1);
    EXPECT_EQ(box.axisSeenAlong(display.volumeView().glView().viewState()), -1);

    AllEdgesOf allEdges(box);
    for (GUI::View* view : {&axial, &coronal})
    {
        view->glView().addObject(&box);
        QImage const oneFace = screenshot(*view, "box-one-face");
        view->glView().removeObject(&box);
        view->glView().addObject(&allEdges);
        QImage const all = screenshot(*view, "box-all-edges");
        view->glView().removeObject(&allEdges);
        // Where the outline covers pixels wholly both are the same but for the corners' rounding; its soft rim,
        // which the twelve edges blended two or three times over itself, is lighter.
        int covered = 0;
        for (int y = 0; y < all.height(); ++y)
            for (int x = 0; x < all.width(); ++x)
            {
                QColor const before = all.pixelColor(x, y);
                QColor const after = oneFace.pixelColor(x, y);
                // Pure yellow marks the pixels that the outline covers wholly; the others are rim
                // or lie outside it.
                if (before == QColor(255, 255, 0))
                {
                    ++covered;
                    EXPECT_THAT(after, IsColour(before, 16)) << x << ", " << y;
                }
                else
                {
                    EXPECT_LE(std::abs(after.red() - before.red()), 96) << x << ", " << y;
                    EXPECT_LE(std::abs(after.blue() - before.blue()), 96) << x << ", " << y;
                }
            }
        // Makes sure there was an outline to compare: two empty pictures would pass the checks
        // above.
        EXPECT_GT(covered, 100);
    }
}

// The crop box outlines the voxels a cropping border keeps and reads the same border back.
TEST_F(PhantomDisplay, CroppingBoxOutlinesTheBorderItStandsFor)
{
    SharedImage const& frame = *phantom.ct->get(0);
    // Voxels to cut off at the lower and upper end of each axis. Of 64 x 64 x 40 voxels this keeps
    // x from 24 to 55, y from 8 to 55 and z from 4 to 35.
    Eigen::Vector3i const lower(24, 8, 4);
    Eigen::Vector3i const upper(8, 8, 4);
    InteractiveCroppingBox box(frame, lower, upper);
    box.setLineWidth(2);
    GUI::View& axial = display.sliceView(0);
    axial.glView().addObject(&box);
    QImage const drawn = screenshot(axial, "slice-axial-crop-box");
    // Voxel centres lie at whole coordinates, so the outer face of the first kept voxel, 24, is at
    // 23.5.
    EXPECT_THAT(colourAt(drawn, axial.glView(), phantom.world({23.5, 30, 20})), IsColour(QColor(255, 255, 0), 10)) << "the box's left edge";
    EXPECT_THAT(at(axial, drawn, {30, 36, 20}), IsColour(water, 1));
    axial.glView().removeObject(&box);

    Eigen::Vector3i lowerBack;
    Eigen::Vector3i upperBack;
    // The way back from the box to the border must return the same numbers without rounding loss.
    box.cropOffsets(frame, lowerBack, upperBack);
    EXPECT_EQ(lowerBack, lower);
    EXPECT_EQ(upperBack, upper);
}

// Masking tints the voxels outside the frame's cropping border in the masking colour (the volume view too, kept
// to look at); mode 1 shows them plainly.
TEST_F(PhantomDisplay, MaskedSliceViewsTintVoxelsOutsideTheCroppingBorder)
{
    SharedImage& frame = *phantom.ct->get(0);
    auto mask = std::make_shared<CroppingMask>(frame.descriptor().dimensions());
    // The same border as in the cropping box test: x = 7 lies below 24 and is outside, x = 30 and
    // x = 43 are inside.
    mask->setBorder({24, 8, 4}, {8, 8, 4});
    frame.setMask(mask);
    auto& options = phantom.ct->components().getOrCreate<DisplayOptions2d>();
    options.setMaskingColor({0.0, 0.0, 1.0, 1.0});
    options.setMaskingMode(3);
    GUI::View& axial = display.sliceView(0);
    QImage const masked = screenshot(axial, "slice-axial-masked");
    // Halfway between the water's grey and the masking colour: 102 / 2 = 51 for red and green, 51
    // + 127.5 for blue.
    EXPECT_THAT(at(axial, masked, {7, 40, 20}), IsColour(QColor(51, 51, 178), 2)) << "water left of the region";
    EXPECT_THAT(at(axial, masked, {30, 36, 20}), IsColour(water, 1)) << "water inside the region";
    EXPECT_THAT(at(axial, masked, {43, 35, 20}), IsColour(red, 0)) << "labels are drawn over the tint";
    auto& volumeOptions = phantom.ct->components().getOrCreate<DisplayOptions3d>();
    volumeOptions.setMaskingColor({0.0, 0.0, 1.0, 1.0});
    volumeOptions.setMaskingMode(2);
    // This picture is only kept; a failed screenshot is the one thing that is checked here.
    screenshot(display.volumeView(), "volume-masked");
    // The mask is still set on the frame, so the mode alone takes the tint away.
    options.setMaskingMode(1);
    EXPECT_THAT(at(axial, screenshot(axial), {7, 40, 20}), IsColour(water, 1));
    frame.setMask(nullptr);
}
