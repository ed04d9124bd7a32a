/*
 * Checks which views a RadiologyDisplay lays out and where, how DisplayWidgetMultiAdapter
 * switches, stores and restores that arrangement, how a widget finds the views showing some data,
 * and how a GlPoint is drawn. The layout tests give every view the same data, change modes or
 * visibility, then lay the display out and compare viewports. The configuration test compares two
 * displays by snapshots of their state, with the stored values passing through XML in between.
 * Only the point test needs OpenGL.
 */
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/MemImage.h"
#include "sdk/view/DisplayWidgetMulti.h"
#include "sdk/view/GlPoint.h"
#include "tests/sdk/view/Phantom.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <array>
#include <limits>
#include <map>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;

namespace {

using LayoutMode = GUI::RadiologyDisplay::LayoutMode;
using Rects = std::map<std::string, Eigen::Vector4i>;

/// The rectangles of the laid-out views of a display showing the phantom volume on a 300 x 300 surface.
struct VolumeLayout
{
    VolumeLayout()
    {
        for (GUI::View* view : display.views())
            view->setVisibleData({phantom.ct.get()});
    }

    // Lays the display out on each call, so changes to modes or visibility made since the last
    // call show in the result. Views left out of the layout have no entry.
    Rects rects()
    {
        display.layout(QSize(300, 300));
        Rects laidOut;
        for (GUI::View* view : display.laidOutViews())
            laidOut[view->name()] = view->glView().viewport();
        return laidOut;
    }

    // Declared before the display so that it is destroyed after it: the views are given the image
    // as a raw pointer.
    Phantom phantom;
    GUI::RadiologyDisplay display;
};

}    // namespace

TEST(DisplayLayout, ViewKindsAndLayoutModesPlaceTheShownViews)
{
    // Rectangles are x, y, width, height on the 300 x 300 surface. With three slices, standard
    // gives columns of 300 / 3 = 100; stacked and focused give the first view 200 pixels of the
    // width or height and share the remaining 100 among the others. A view shown alone fills the
    // surface, even in focused mode.
    struct Case
    {
        char const* name;
        bool mpr;
        bool volume;
        LayoutMode mode;
        Rects expected;
    };
    Case const cases[] = {
        {"all, standard", true, true, LayoutMode::Standard,
         {{"Axial", {0, 0, 150, 150}}, {"Sagittal", {150, 0, 150, 150}}, {"Coronal", {0, 150, 150, 150}}, {"3D", {150, 150, 150, 150}}}},
        {"slices, standard", true, false, LayoutMode::Standard,
         {{"Axial", {0, 0, 100, 300}}, {"Sagittal", {100, 0, 100, 300}}, {"Coronal", {200, 0, 100, 300}}}},
        {"all, stacked", true, true, LayoutMode::Stacked,
         {{"Axial", {0, 0, 200, 300}}, {"Sagittal", {200, 0, 100, 100}}, {"Coronal", {200, 100, 100, 100}}, {"3D", {200, 200, 100, 100}}}},
        {"all, focused", true, true, LayoutMode::Focused,
         {{"Axial", {0, 0, 300, 200}}, {"Sagittal", {0, 200, 100, 100}}, {"Coronal", {100, 200, 100, 100}}, {"3D", {200, 200, 100, 100}}}},
        {"volume alone, focused", false, true, LayoutMode::Focused, {{"3D", {0, 0, 300, 300}}}},
        {"nothing", false, false, LayoutMode::Standard, {}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh display for each case, so no mode or visibility carries over from the one
        // before.
        VolumeLayout shown;
        shown.display.showMPRViews(c.mpr);
        shown.display.show3DView(c.volume);
        shown.display.setLayoutMode(c.mode);
        EXPECT_EQ(shown.rects(), c.expected);
    }
}

TEST(DisplayLayout, TheAdapterSwitchesKindsAndLayoutsAndIgnoresUnknownModes)
{
    VolumeLayout shown;
    int redraws = 0;
    shown.display.updateRequested.connect([&] { ++redraws; });
    DisplayWidgetMultiAdapter adapter(shown.display);
    adapter.setLayoutMode(2);
    EXPECT_EQ(shown.display.layoutMode(), LayoutMode::Focused);
    // The values just outside the known modes on either side; both leave the focused layout in
    // place.
    adapter.setLayoutMode(3);
    adapter.setLayoutMode(-1);
    EXPECT_EQ(shown.display.layoutMode(), LayoutMode::Focused);
    adapter.show3DView(false);
    adapter.showMPRViews(false);
    EXPECT_TRUE(shown.rects().empty());
    // One request each for setLayoutMode(2), show3DView(false) and showMPRViews(false). The two
    // ignored modes ask for no redraw, and neither does laying out.
    EXPECT_EQ(redraws, 3);
    // Hiding the 2D view does not touch a volume's views.
    adapter.showMPRViews(true);
    adapter.show2DView(false);
    // The three slice views; the 3D view is still hidden from above.
    EXPECT_EQ(shown.rects().size(), 3u);
}

namespace {

/// What a display configuration covers, for comparing two displays.
struct ViewsLook
{
    // Copies the values out, so a snapshot keeps the old state while the display changes. The
    // axial view stands for the slice views.
    explicit ViewsLook(GUI::RadiologyDisplay& display)
        : mode(int(display.layoutMode())), kinds{display.is2DViewShown(), display.areMPRViewsShown(), display.is3DViewShown()},
          axialPose(display.sliceView(0).sliceView().glSlice().slice().pose()), axialZoom(display.sliceView(0).sliceView().zoom()),
          axialFlipped(display.sliceView(0).sliceView().flipY()), camera(display.volumeView().volumeView().matrix())
    {
    }
    // Matrices are compared within a tolerance, the mode, flags and zoom exactly. A zoom of 2.5
    // has an exact binary form, so writing it as text need not cost it any digits.
    bool operator==(ViewsLook const& other) const
    {
        return mode == other.mode && kinds == other.kinds && axialPose.isApprox(other.axialPose) && axialZoom == other.axialZoom &&
               axialFlipped == other.axialFlipped && camera.isApprox(other.camera);
    }

    int mode;
    std::array<bool, 3> kinds;
    Eigen::Matrix4d axialPose;
    double axialZoom;
    bool axialFlipped;
    Eigen::Matrix4d camera;
};

}    // namespace

TEST(DisplayLayout, TheAdapterStoresTheViewsAndAppliesOnlySoundKnownValues)
{
    VolumeLayout drawn;
    DisplayWidgetMultiAdapter adapter(drawn.display);
    adapter.setLayoutMode(1);
    adapter.show3DView(false);
    ImageView2D& axial = drawn.display.sliceView(0);
    Slice moved = axial.sliceView().glSlice().slice();
    moved.setCenter(Eigen::Vector3d(3, -4, 12.5));
    axial.sliceView().glSlice().setSlice(moved);
    axial.sliceView().setZoom(2.5);
    axial.sliceView().setFlipY(false);
    Eigen::Matrix4d camera = Eigen::Matrix4d::Identity();
    // The last column holds the translation, here the camera's position; the rotation stays the
    // identity.
    camera.block<3, 1>(0, 3) = Eigen::Vector3d(10, 20, 300);
    drawn.display.volumeView().volumeView().setMatrix(camera);
    Properties stored;
    adapter.configuration(&stored);
    // Through the file form a contour keeps it in.
    auto xml = PropertiesIO::write(stored);
    ASSERT_TRUE(xml) << xml.error();
    auto reread = PropertiesIO::readXML(*xml);
    ASSERT_TRUE(reread) << reread.error();

    VolumeLayout other;
    // The adapter is a temporary: what it configures lives in the display, and the properties need
    // only last for this call, held by reread.
    DisplayWidgetMultiAdapter(other.display).configure(reread->get());
    EXPECT_TRUE(ViewsLook(other.display) == ViewsLook(drawn.display));

    // Unsound or unknown entries leave the views as they are.
    ViewsLook const before(other.display);
    // Each entry fails in its own way: a mode out of range, text for a flag, an unknown name, a
    // negative zoom, a pose without axes, a number for a flag and a matrix that is not finite.
    Properties bad;
    bad.setParam("layoutMode", 7);
    bad.setParam("show3D", std::string("perhaps"));
    bad.setParam("cameraOfSomeoneElse", 1);
    Properties* axialGroup = bad.subProperties("Axial", true);
    axialGroup->setParam("zoom", -2.0);
    // Zero() is an Eigen expression; eval() makes it a plain matrix, so the entry has the type of
    // a real pose and only its content is unsound.
    axialGroup->setParam("slicePose", Eigen::Matrix4d::Zero().eval());
    axialGroup->setParam("flipY", 3.5);
    Eigen::Matrix4d endless = Eigen::Matrix4d::Identity();
    // A single infinite element in an otherwise valid matrix must be enough to have the camera
    // refused.
    endless(0, 3) = std::numeric_limits<double>::infinity();
    bad.subProperties("3D", true)->setParam("cameraMatrix", endless);
    DisplayWidgetMultiAdapter(other.display).configure(&bad);
    EXPECT_TRUE(ViewsLook(other.display) == before);
}

TEST(DisplayLayout, The2DViewShowsPlainImagesUnlessHidden)
{
    auto const planar = std::make_unique<SharedImageSet>();
    // One slice deep, which makes it a plain image: every view is given it, yet only the 2D view
    // is laid out.
    planar->add(std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(20, 10, 1)));
    GUI::RadiologyDisplay display;
    for (GUI::View* view : display.views())
        view->setVisibleData({planar.get()});
    display.layout(QSize(200, 100));
    ASSERT_EQ(display.laidOutViews(), std::vector<GUI::View*>{&display.imageView2D()});
    EXPECT_EQ(display.imageView2D().glView().viewport(), Eigen::Vector4i(0, 0, 200, 100));
    display.show2DView(false);
    display.layout(QSize(200, 100));
    EXPECT_TRUE(display.laidOutViews().empty());
}

TEST(DisplayWidgetMulti, DataViewsAreTheViewsListingTheData)
{
    Phantom phantom;
    DisplayWidgetMulti widget;
    widget.display().sliceView(1).setVisibleData({phantom.ct.get()});
    // The image comes second here, so the search must look beyond the first entry of a view's
    // data.
    widget.display().volumeView().setVisibleData({phantom.labels.get(), phantom.ct.get()});
    std::vector<GUI::View*> found;
    for (InteractiveViewAdapter const& view : widget.dataViews(phantom.ct.get()))
        found.push_back(view.view());
    EXPECT_EQ(found, (std::vector<GUI::View*>{&widget.display().sliceView(1), &widget.display().volumeView()}));
    EXPECT_TRUE(widget.dataViews(nullptr).empty());
    EXPECT_EQ(widget.view2D(0), &widget.display().imageView2D());
    // There is one 2D view, so any index past 0 gives null.
    EXPECT_EQ(widget.view2D(1), nullptr);
    EXPECT_EQ(widget.viewGroup(0), &widget.display().viewGroup());
}

TEST(GlPoint, DrawsASmoothedDiscOfItsSizeAndColourAtItsPosition)
{
    OMBRELIX_REQUIRE_OPENGL();
    Phantom phantom;
    GUI::RadiologyDisplay display;
    GUI::View& axial = display.sliceView(0);
    axial.setVisibleData({phantom.ct.get()});
    // The same size as the screenshot below, so that projected positions can be used directly as
    // pixel coordinates in the image.
    axial.glView().setViewport({0, 0, 256, 256}, 256);
    axial.reset();
    display.centerSliceViewsAt(phantom.sphereCentre());

    GlPoint point;
    point.setPosition(phantom.world({20, 3, 20}));    // in the air, which shows black
    point.setSize(12.0);
    point.setColor({1.0, 1.0, 0.0});
    axial.glView().addObject(&point);
    Utils::Expected<QImage> const image = axial.screenshot(QSize(256, 256));
    ASSERT_TRUE(image) << image.error();
    keep(*image, "glpoint");
    Eigen::Vector3d const centre = axial.glView().viewState().project(point.position());
    EXPECT_THAT(image->pixelColor(int(centre.x()), int(centre.y())), IsColour(QColor(255, 255, 0), 0));
    // Four pixels from the centre lie inside the disc of radius 6, eight pixels outside; so does the diagonal
    // corner of its bounding square (a smoothed point is round).
    EXPECT_THAT(image->pixelColor(int(centre.x()) + 4, int(centre.y())), IsColour(QColor(255, 255, 0), 0));
    EXPECT_THAT(image->pixelColor(int(centre.x()) + 8, int(centre.y())), IsColour(QColor(0, 0, 0), 0));
    // The distance is sqrt(25 + 25), about 7.07, beyond the radius of 6, while a square reaching 6
    // pixels each way would cover this pixel.
    EXPECT_THAT(image->pixelColor(int(centre.x()) + 5, int(centre.y()) + 5), IsColour(QColor(0, 0, 0), 0));
    // The view was given the address of a local that is destroyed before the display, so it has to
    // be taken out first.
    axial.glView().removeObject(&point);
}
