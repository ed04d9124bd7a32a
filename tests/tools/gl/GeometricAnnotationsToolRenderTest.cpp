#include "files/GeometricAnnotationFiles.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/core/Properties.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlBox.h"
#include "sdk/view/GlVolumeView.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/tools/ToolFixtures.h"
#include "tests/sdk/view/Phantom.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "tests/support/SkewedGrids.h"
#include "tools/GeometricAnnotationsAction.h"
#include "tools/GlBoundingBoxes.h"
#include "tools/GlLandmarks.h"
#include "tools/GlLineMeasurements.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;
using GUI::MouseEvent;

namespace {

/// The phantom (on a grid with this image-to-world matrix) as a loaded dataset of a project whose geometric layer
/// has Tip (landmark, blue), Lesion (box, yellow), Ruler (line, green) and Apex (landmark, red); shown in every view
/// of an 800 x 600 display that carries the three overlays, with the geometric tool active on it.
struct ToolOnPhantom
{
    explicit ToolOnPhantom(Eigen::Matrix4d const& matrix = Phantom::placement()) : phantom(matrix)
    {
        auto* options3d = LazyInstantiatedDataComponent<DisplayOptions3d, Data>::get(*phantom.ct);
        options3d->setWindow(1000.0);
        options3d->setLevel(500.0);
        project = TestSupport::findingsProject(std::move(phantom.ct));
        dataSet = project->currentDataSet.get();
        data = dataSet->geometricAnnotations();
        landmarks.setData(dataSet);
        boxes.setData(dataSet);
        lines.setData(dataSet);
        for (GUI::View* view : display.views())
        {
            view->setVisibleData(DataList({dataSet->image.get()}));
            for (GlObject* overlay : std::initializer_list<GlObject*>{&boxes, &lines, &landmarks})
                view->glView().addObject(overlay);
        }
        display.layout(QSize(800, 600));
        for (GUI::View* view : display.laidOutViews())
            view->reset();

        tool.project = project.get();
        tool.sharedState = &shared;
        tool.display = DisplayWidgetMultiAdapter(display);
        page.reset(tool.ui(nullptr));
        tool.dataSet = dataSet;
        tool.dataSetChanged();
        tool.active = true;
        tool.activate();
    }

    ~ToolOnPhantom()
    {
        tool.active = false;
        tool.deactivate();
        for (GUI::View* view : display.views())
            for (GlObject* overlay : std::initializer_list<GlObject*>{&boxes, &lines, &landmarks})
                view->glView().removeObject(overlay);
    }

    void key(int code, quint32 scanCode = 0)
    {
        QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier, scanCode, 0, 0);
        tool.inputEvent(&event);
    }
    /// World position of a voxel centre of the phantom.
    Eigen::Vector3d world(Eigen::Vector3d const& voxel) const { return dataSet->image->get(0)->pixelToWorld(voxel); }
    Eigen::Vector2d at(GUI::View& view, Eigen::Vector3d const& world) { return view.glView().viewState().project(world).head<2>(); }
    void click(GUI::View& view, Eigen::Vector2d const& position)
    {
        MouseEvent event;
        event.position = position;
        event.button = MouseEvent::LeftButton;
        event.type = MouseEvent::Move;
        view.dispatchMouseEvent(event);
        event.type = MouseEvent::Press;
        event.buttons = MouseEvent::LeftButton;
        view.dispatchMouseEvent(event);
        event.type = MouseEvent::Release;
        event.buttons = MouseEvent::NoButton;
        view.dispatchMouseEvent(event);
    }

    /// A drag with the middle button, which pans a slice view.
    void pan(GUI::View& view, Eigen::Vector2d const& from, Eigen::Vector2d const& to)
    {
        MouseEvent event;
        event.button = MouseEvent::MiddleButton;
        event.buttons = MouseEvent::MiddleButton;
        event.position = from;
        event.type = MouseEvent::Press;
        view.dispatchMouseEvent(event);
        event.position = to;
        event.type = MouseEvent::Move;
        view.dispatchMouseEvent(event);
        event.type = MouseEvent::Release;
        event.buttons = MouseEvent::NoButton;
        view.dispatchMouseEvent(event);
    }

    /// The laid-out views drawn into one picture of the display, kept under `name`.
    QImage shot(char const* name)
    {
        QImage picture(800, 600, QImage::Format_RGB32);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        for (GUI::View* view : display.laidOutViews())
        {
            Eigen::Vector4i const rect = view->glView().viewport();
            Utils::Expected<QImage> image = view->screenshot(QSize(rect[2], rect[3]));
            EXPECT_TRUE(image) << (image ? "" : image.error());
            if (image)
                painter.drawImage(rect[0], rect[1], *image);
        }
        painter.end();
        keep(picture, name);
        return picture;
    }

    Phantom phantom;
    std::unique_ptr<Project> project;
    DataSet* dataSet = nullptr;
    DataSet::GeometricAnnotationData* data = nullptr;
    AnnotationActionSharedState shared;
    GlLandmarks landmarks{shared.landmarkSettings};
    GlBoundingBoxes boxes;
    GlLineMeasurements lines{shared.lineSettings};
    GUI::RadiologyDisplay display;
    GeometricAnnotationsAction tool;
    std::unique_ptr<QWidget> page;
};

/// The pixels of the view's rectangle in the picture of the display that are near the colour.
int pixelsNear(QImage const& picture, GUI::View const& view, QColor const& colour)
{
    Eigen::Vector4i const rect = view.glView().viewport();
    int count = 0;
    for (int y = rect[1]; y < rect[1] + rect[3]; ++y)
        for (int x = rect[0]; x < rect[0] + rect[2]; ++x)
        {
            QColor const pixel = picture.pixelColor(x, y);
            count += std::abs(pixel.red() - colour.red()) < 12 && std::abs(pixel.green() - colour.green()) < 12
                     && std::abs(pixel.blue() - colour.blue()) < 12;
        }
    return count;
}

}    // namespace

// What the tool adds is drawn by the overlays in every view: kept as "geometric-tool-*.png" under view-screenshots.
TEST(GeometricAnnotationsToolRender, AnnotationsMadeWithTheToolAreDrawnInEveryView)
{
    OMBRELIX_REQUIRE_OPENGL();
    ToolOnPhantom scene;
    ImageView2D& axial = scene.display.sliceView(0);
    ImageView2D& coronal = scene.display.sliceView(1);
    ImageView2D& sagittal = scene.display.sliceView(2);
    ImageView3D& volume = scene.display.volumeView();
    scene.shot("geometric-tool-0-empty");

    // Over no surface the press is taken from the volume view (it does not turn), the release adds nothing.
    scene.key(Qt::Key_A);
    Eigen::Vector4i const volumeRect = volume.glView().viewport();
    MouseEvent offSurface;
    offSurface.position = Eigen::Vector2d(volumeRect[0] + 2, volumeRect[1] + 2);
    offSurface.button = MouseEvent::LeftButton;
    offSurface.type = MouseEvent::Press;
    offSurface.buttons = MouseEvent::LeftButton;
    EXPECT_EQ(volume.dispatchMouseEvent(offSurface).propagation, GUI::EventResult::Consumed);
    offSurface.type = MouseEvent::Release;
    offSurface.buttons = MouseEvent::NoButton;
    EXPECT_EQ(volume.dispatchMouseEvent(offSurface).propagation, GUI::EventResult::Continue);
    EXPECT_TRUE(scene.data->data()[0].empty());
    EXPECT_TRUE(scene.tool.page().AddLandmark->isChecked());

    // A landmark on the phantom's surface, clicked in the volume view over the sphere.
    Eigen::Vector3d const centre = scene.world({40, 32, 20});
    Eigen::Vector2d const overSphere = scene.at(volume, centre);
    scene.click(volume, overSphere);
    ASSERT_EQ(scene.data->data()[0].size(), 1u);
    Eigen::Vector3d const surface = std::get<Eigen::Vector3d>(scene.data->data()[0][0].geometry);
    EXPECT_LT(std::abs((surface - centre).norm() - Phantom::sphereRadius), 1.0) << surface.transpose();
    EXPECT_EQ(scene.data->focus(), DataSet::FramePosition(0, 0)) << "the new row was selected, and the selection focuses";
    EXPECT_FALSE(scene.tool.page().AddLandmark->isChecked());

    // An Apex landmark clicked in the axial view; the slice views centre on it, so every view shows it.
    scene.key(Qt::Key_4, 13);
    scene.key(Qt::Key_A);
    Eigen::Vector3d const apex = axial.sliceView().worldAt(scene.at(axial, scene.world({20, 40, 20})));
    scene.click(axial, scene.at(axial, apex));
    QImage const withLandmarks = scene.shot("geometric-tool-1-landmarks");
    for (GUI::View* view : std::initializer_list<GUI::View*>{&axial, &coronal, &sagittal, &volume})
        EXPECT_GT(pixelsNear(withLandmarks, *view, QColor(255, 0, 0)), 40) << view->name();

    // A line of 12.35 mm by two clicks; its length is written beside it.
    scene.key(Qt::Key_3, 12);
    scene.key(Qt::Key_A);
    Eigen::Vector3d const start = apex + Eigen::Vector3d(-2, -14, 0);
    scene.click(axial, scene.at(axial, start));
    scene.click(axial, scene.at(axial, start + Eigen::Vector3d(12.35, 0, 0)));
    ASSERT_EQ(scene.data->data()[0].size(), 3u);
    ASSERT_FALSE(scene.lines.labels().empty());
    EXPECT_EQ(scene.lines.labels()[0].text, "Ruler #1 (12.35 mm)");
    EXPECT_GT(pixelsNear(scene.shot("geometric-tool-1-ruler"), axial, QColor(0, 255, 0)), 30) << "the ruler";

    // A box: a rectangle in the axial view, its depth from the coronal view.
    scene.key(Qt::Key_2, 11);
    scene.key(Qt::Key_A);
    Eigen::Vector3d const corner = apex + Eigen::Vector3d(4, 4, 0);
    scene.click(axial, scene.at(axial, corner));
    scene.click(axial, scene.at(axial, corner + Eigen::Vector3d(14, 10, 0)));
    scene.click(coronal, scene.at(coronal, corner + Eigen::Vector3d(7, 5, 12)));
    ASSERT_EQ(scene.data->data()[0].size(), 4u);
    auto const& made = std::get<Geometry::AlignedBox>(scene.data->data()[0][3].geometry);
    EXPECT_GT(made.sizes().z(), 10.0);
    // The new box has the focus: drawn 4 wide, the others 2.
    ASSERT_EQ(scene.boxes.boxes().size(), 4u);
    EXPECT_EQ(scene.boxes.boxes()[3]->lineWidth(), 4.0);
    EXPECT_EQ(scene.boxes.boxes()[0]->lineWidth(), 2.0);
    QImage const all = scene.shot("geometric-tool-2-all-kinds");
    for (GUI::View* view : std::initializer_list<GUI::View*>{&axial, &coronal, &sagittal})
    {
        EXPECT_GT(pixelsNear(all, *view, QColor(255, 255, 0)), 100) << view->name();
        EXPECT_EQ(pixelsNear(withLandmarks, *view, QColor(255, 255, 0)), 0) << view->name();
    }
    // The click in the coronal view moved the axial view to the box's far face, 12 mm from the ruler's slice.
    EXPECT_EQ(pixelsNear(all, axial, QColor(0, 255, 0)), 0) << "the ruler belongs to another slice";

    // The labels ("#" numbers) and the landmark focus, for a person to compare.
    scene.data->setFocus(0, 1);
    scene.shot("geometric-tool-3-focused-apex");

    // A pan of the axial view moves the image and the annotations together by the pixels the mouse moved: the view
    // shows the picture it kept of the overlays moved (the soft lines of the cursor, drawn anew, round within a level).
    QImage const resting = scene.shot("geometric-tool-4-before-pan");
    Eigen::Vector2i const by(9, -6);
    Eigen::Vector2d const grabbed = scene.at(axial, apex);
    scene.pan(axial, grabbed, grabbed + by.cast<double>());
    QImage const panned = scene.shot("geometric-tool-5-panned");
    Eigen::Vector4i const rect = axial.glView().viewport();
    QRect const inBoth(rect[0] + std::max(0, by.x()), rect[1] + std::max(0, by.y()), rect[2] - std::abs(by.x()), rect[3] - std::abs(by.y()));
    PictureDifference const moved = differenceOf(panned.copy(inBoth), resting.copy(inBoth.translated(-by.x(), -by.y())));
    EXPECT_EQ(moved.beyondOneLevel, 0) << moved.pixels << " pixels differ";
    EXPECT_GT(pixelsNear(panned, axial, QColor(255, 255, 0)), 100) << "the boxes moved along";
}

// A box waiting for its depth is the tool's, not the dataset's: choosing another tool takes it out of every view (the
// dataset, and so a save, holds none); back in the tool it waits for its depth again, and the depth click makes it.
TEST(GeometricAnnotationsToolRender, ABoxWaitingForItsDepthIsNotDrawnAwayFromTheTool)
{
    OMBRELIX_REQUIRE_OPENGL();
    ToolOnPhantom scene;
    ImageView2D& axial = scene.display.sliceView(0);
    ImageView2D& coronal = scene.display.sliceView(1);
    ImageView2D& sagittal = scene.display.sliceView(2);
    QColor const yellow(255, 255, 0);
    scene.key(Qt::Key_2, 11);
    scene.key(Qt::Key_A);
    Eigen::Vector3d const corner = scene.world({20, 30, 20});
    scene.click(axial, scene.at(axial, corner));
    scene.click(axial, scene.at(axial, corner + Eigen::Vector3d(14, 10, 0)));
    EXPECT_GT(pixelsNear(scene.shot("geometric-tool-6-box-waiting"), axial, yellow), 100) << "the rectangle and its hint";

    scene.tool.active = false;
    scene.tool.deactivate();
    QImage const away = scene.shot("geometric-tool-7-box-left-waiting");
    for (GUI::View* view : std::initializer_list<GUI::View*>{&axial, &coronal, &sagittal, &scene.display.volumeView()})
        EXPECT_EQ(pixelsNear(away, *view, yellow), 0) << view->name();
    EXPECT_TRUE(scene.data->data()[0].empty());

    scene.tool.active = true;
    scene.tool.activate();
    EXPECT_GT(pixelsNear(scene.shot("geometric-tool-8-box-waiting-again"), axial, yellow), 100);
    scene.click(coronal, scene.at(coronal, corner + Eigen::Vector3d(7, 5, 12)));
    ASSERT_EQ(scene.data->data()[0].size(), 1u);
    EXPECT_GT(std::get<Geometry::AlignedBox>(scene.data->data()[0][0].geometry).sizes().z(), 10.0);
}

namespace {

/// Whether the picture shows an outline in the colour along the screen rectangle between two opposite corners: at
/// its corners and the middles of its edges (within two pixels), and nowhere inside it away from its edges.
void expectRectangle(QImage const& picture, Eigen::Vector2d const& a, Eigen::Vector2d const& b, QColor const& colour, std::string const& what)
{
    auto near = [&](double x, double y, int reach) {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
            {
                QColor const pixel = picture.pixelColor(int(std::lround(x)) + dx, int(std::lround(y)) + dy);
                if (std::abs(pixel.red() - colour.red()) < 12 && std::abs(pixel.green() - colour.green()) < 12
                    && std::abs(pixel.blue() - colour.blue()) < 12)
                    return true;
            }
        return false;
    };
    Eigen::Vector2d const low = a.cwiseMin(b);
    Eigen::Vector2d const high = a.cwiseMax(b);
    Eigen::Vector2d const middle = (low + high) / 2.0;
    for (Eigen::Vector2d const& point : {low, high, Eigen::Vector2d(low.x(), high.y()), Eigen::Vector2d(high.x(), low.y()),
                                         Eigen::Vector2d(middle.x(), low.y()), Eigen::Vector2d(middle.x(), high.y()),
                                         Eigen::Vector2d(low.x(), middle.y()), Eigen::Vector2d(high.x(), middle.y())})
        EXPECT_TRUE(near(point.x(), point.y(), 2)) << what << ": no outline at " << point.transpose();
    int inside = 0;
    for (int y = int(low.y()) + 6; y < int(high.y()) - 5; ++y)
        for (int x = int(low.x()) + 6; x < int(high.x()) - 5; ++x)
            inside += near(x, y, 0);
    EXPECT_EQ(inside, 0) << what << ": lines inside the rectangle";
}

}    // namespace

// On a series from a tilted gantry the voxel grid is sheared against the world. A box clicked in the axial view and
// given its depth in the coronal one is drawn where it was clicked, as one rectangle, before and after its depth; its
// handles lie on it; and it is stored and exported at the voxels clicked: with the views on the voxel grid, as the
// application resets them, and with views along the world's axes. Kept as "geometric-tool-9-tilted-*.png" under
// view-screenshots.
TEST(GeometricAnnotationsToolRender, ABoxOnAShearedGridIsDrawnAndStoredAtItsClicks)
{
    OMBRELIX_REQUIRE_OPENGL();
    for (bool const onVoxelGrid : {true, false})
    {
        std::string const views = onVoxelGrid ? "views on the voxel grid" : "views along the world's axes";
        ToolOnPhantom scene(TestSupport::gantryTilt());
        ImageView2D& axial = scene.display.sliceView(0);
        ImageView2D& coronal = scene.display.sliceView(1);
        SharedImage const& frame = *scene.dataSet->image->get(0);
        if (onVoxelGrid)
        {
            // The slice views turned with the image's y axis, as the application's view reset turns them.
            Eigen::Matrix3d const turn =
                Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitY(), frame.matrix().block<3, 1>(0, 1)).toRotationMatrix();
            for (int view = 0; view < 3; ++view)
            {
                GlSlice& shown = scene.display.sliceView(view).sliceView().glSlice();
                Slice turned = shown.slice();
                Eigen::Matrix4d pose = turned.pose();
                pose.topLeftCorner<3, 3>() = turn * pose.topLeftCorner<3, 3>();
                turned.setPose(pose);
                shown.setSlice(turned);
            }
        }
        std::string const name = std::string("geometric-tool-9-tilted-") + (onVoxelGrid ? "grid-" : "world-");
        QColor const yellow(255, 255, 0);
        scene.key(Qt::Key_2, 11);
        scene.key(Qt::Key_A);

        // Two clicks in the axial view, on voxel columns; on views along the world's axes the two lie on different
        // slices of voxels.
        double const slice = frame.worldToPixel(axial.sliceView().glSlice().slice().center()).z();
        Eigen::Vector2d const first = scene.at(axial, frame.pixelToWorld({18.0, 20.0, slice}));
        Eigen::Vector2d const second = scene.at(axial, frame.pixelToWorld({34.0, 44.0, slice}));
        Eigen::Vector3d const firstVoxel = frame.worldToPixel(axial.sliceView().worldAt(first));
        Eigen::Vector3d const secondVoxel = frame.worldToPixel(axial.sliceView().worldAt(second));
        ASSERT_TRUE(firstVoxel.head<2>().isApprox(Eigen::Vector2d(18.0, 20.0), 1e-6)) << views << ": " << firstVoxel.transpose();
        // On the voxel grid the clicks lie in one slice of voxels.
        EXPECT_EQ(std::abs(secondVoxel.z() - firstVoxel.z()) < 1e-6, onVoxelGrid) << views << ": " << secondVoxel.transpose();
        scene.click(axial, first);
        scene.click(axial, second);
        expectRectangle(scene.shot((name + "box-waiting").c_str()), first, second, yellow, views + ", waiting for its depth");

        // The depth from the coronal view, some slices further: the second corner goes there on its voxel column.
        Eigen::Vector2d const depth = scene.at(coronal, frame.pixelToWorld(Eigen::Vector3d(26.0, 32.0, slice + 5.0)));
        Eigen::Vector3d const normal = axial.sliceView().glSlice().slice().normal();
        double const depthOffset = normal.dot(coronal.sliceView().worldAt(depth));
        auto offsetAt = [&](double z) { return normal.dot(frame.pixelToWorld({34.0, 44.0, z})); };
        double const depthSlice = secondVoxel.z() + (depthOffset - offsetAt(secondVoxel.z())) / (offsetAt(secondVoxel.z() + 1.0) - offsetAt(secondVoxel.z()));
        scene.click(coronal, depth);
        ASSERT_EQ(scene.data->data()[0].size(), 1u) << views;

        // Stored and exported at the voxels clicked.
        Eigen::Vector3d const low(18.0, 20.0, std::min(firstVoxel.z(), depthSlice));
        Eigen::Vector3d const high(34.0, 44.0, std::max(firstVoxel.z(), depthSlice));
        Properties stored;
        IO::saveGeometricAnnotations(scene.data->data(), stored);
        std::vector<double> points;
        ASSERT_TRUE(stored.subProperties("0") && stored.subProperties("0")->param("points", points) && points.size() == 6u) << views;
        Eigen::Vector3d const a = frame.worldToPixel(Eigen::Vector3d(points[0], points[1], points[2]));
        Eigen::Vector3d const b = frame.worldToPixel(Eigen::Vector3d(points[3], points[4], points[5]));
        EXPECT_TRUE(a.cwiseMin(b).isApprox(low, 1e-6) && a.cwiseMax(b).isApprox(high, 1e-6))
            << views << ": stored at voxels " << a.transpose() << " and " << b.transpose() << ", clicked " << low.transpose() << " and " << high.transpose();
        QTemporaryDir folder;
        QString const exported = folder.path() + "/annotations.json";
        ASSERT_TRUE(IO::geometricAnnotationsToJson(exported, scene.data->data(), scene.project->geometricAnnotations()->types(),
                                                   *scene.dataSet->image, {{"Lesion", 1}}));
        QFile json(exported);
        ASSERT_TRUE(json.open(QIODevice::ReadOnly));
        QJsonObject const voxels = QJsonDocument::fromJson(json.readAll())["annotations"][0]["coordinates"]["imageSpace"].toObject();
        auto voxel = [&](char const* corner) {
            QJsonArray const xyz = voxels[corner].toArray();
            return Eigen::Vector3d(xyz[0].toDouble(), xyz[1].toDouble(), xyz[2].toDouble());
        };
        EXPECT_TRUE(voxel("lowerLeftFront").isApprox(low, 1e-6)) << views << ": " << voxel("lowerLeftFront").transpose();
        EXPECT_TRUE(voxel("upperRightBack").isApprox(high, 1e-6)) << views << ": " << voxel("upperRightBack").transpose();

        // Drawn on the clicked voxels' columns in the slice the axial view shows now (on the voxel grid it went to the
        // depth click's).
        double const shown = frame.worldToPixel(axial.sliceView().glSlice().slice().center()).z();
        expectRectangle(scene.shot((name + "box-made").c_str()), scene.at(axial, frame.pixelToWorld({18.0, 20.0, shown})),
                        scene.at(axial, frame.pixelToWorld({34.0, 44.0, shown})), yellow, views + ", made");
        // The focused box's handles lie on it.
        ASSERT_EQ(scene.boxes.boxes().size(), 1u);
        GlBox const& drawn = *scene.boxes.boxes()[0];
        for (int corner = 0; corner < 8; ++corner)
            EXPECT_LT((scene.tool.handleBox().corner(corner) - drawn.corner(corner)).norm(), 1e-6) << views << ": corner " << corner;
    }
}

// In slice views of 360 x 250, a laptop's, the hint of a rectangle waiting for its depth keeps clear of the middle
// of the image: it stays whole in the view's lowest quarter. Kept as "geometric-tool-12-depth-hint-small-view.png".
TEST(GeometricAnnotationsToolRender, TheDepthHintKeepsClearOfTheMiddleOfASmallView)
{
    OMBRELIX_REQUIRE_OPENGL();
    ToolOnPhantom scene;
    scene.display.layout(QSize(720, 500));
    ImageView2D& axial = scene.display.sliceView(0);
    for (GUI::View* view : scene.display.laidOutViews())
        view->reset();
    Eigen::Vector4i const rect = axial.glView().viewport();
    ASSERT_EQ(rect[2], 360);
    ASSERT_EQ(rect[3], 250);
    scene.key(Qt::Key_2, 11);
    scene.key(Qt::Key_A);
    Eigen::Vector3d const corner = scene.world({20, 30, 20});
    scene.click(axial, scene.at(axial, corner));
    scene.click(axial, scene.at(axial, corner + Eigen::Vector3d(14, 10, 0)));
    std::vector<GUI::ViewOverlay*> hints;
    for (GUI::ViewOverlay* overlay : axial.addedOverlays())
        if (overlay->text() == GeometricAnnotationsAction::depthHintText)
            hints.push_back(overlay);
    ASSERT_EQ(hints.size(), 1u);

    Utils::Expected<QImage> const shown = axial.screenshot(QSize(rect[2], rect[3]));
    ASSERT_TRUE(shown) << shown.error();
    keep(*shown, "geometric-tool-12-depth-hint-small-view");
    hints.front()->setVisible(false);
    Utils::Expected<QImage> const without = axial.screenshot(QSize(rect[2], rect[3]));
    ASSERT_TRUE(without) << without.error();
    int highest = rect[3];
    int rightmost = 0;
    int pixels = 0;
    for (int y = 0; y < rect[3]; ++y)
        for (int x = 0; x < rect[2]; ++x)
            if (shown->pixel(x, y) != without->pixel(x, y))
            {
                ++pixels;
                highest = std::min(highest, y);
                rightmost = std::max(rightmost, x);
            }
    EXPECT_GT(pixels, 100) << "the hint is not drawn";
    EXPECT_GE(highest, rect[3] * 3 / 4) << "the hint reaches up to row " << highest << " of " << rect[3];
    EXPECT_LT(rightmost, rect[2] - 2) << "the hint runs out of the view";
}
