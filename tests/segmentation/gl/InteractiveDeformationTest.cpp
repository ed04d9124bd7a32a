/*
 * Checks the deformation tool from a mouse drag to the changed label map. During a drag the tool
 * fills a displacement field at half the image's resolution on the GPU and the view shows the
 * labels through it; only the release writes the labels, records one undo level and zeroes the
 * field. The field is read back and compared with the drag, and the final labels with a warp
 * computed by scipy. Other tests cover discarding a drag, failure to get GPU memory, and a volume
 * with several frames, where the field is attached to the focused frame of the label map. Anything
 * needed from the field must be read before the release.
 */
#include "model/DisplayComponents.h"
#include "sdk/image/Deformation.h"
#include "sdk/gl/ContextManager.h"
#include "sdk/registration/GlDenseDeformation.h"
#include "sdk/view/DeformationPasses.h"
#include "sdk/view/RadiologyDisplay.h"
#include "segmentation/InteractiveDeformationAction.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/gui/SingleToolFixture.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;

namespace {

using DeformationFixture = TestSupport::SingleToolFixture<InteractiveDeformationAction>;

// The label values also serve as indices into the project's label types and the list of locked
// labels.
constexpr std::uint8_t liver = 1;
// The Python script below has this value written out as 2, so the two must change together.
constexpr std::uint8_t spleen = 2;

/// Presses the left button at the first point, moves with it held through the others and, unless told not to,
/// releases it at the last; the points are world positions on the view's plane.
class Drag
{
public:
    // The path needs at least one point. No release is sent here, so a test can look at the state
    // in mid-drag; one that wants the labels changed must call release().
    Drag(GUI::View& view, std::vector<Eigen::Vector3d> const& path) : m_view(view)
    {
        send(GUI::MouseEvent::Press, path.front(), GUI::MouseEvent::LeftButton);
        for (std::size_t i = 1; i < path.size(); ++i)
            send(GUI::MouseEvent::Move, path[i], GUI::MouseEvent::LeftButton);
        m_last = path.back();
    }
    // Released where the last move ended, with no button down any more, so the release adds no
    // movement.
    void release() { send(GUI::MouseEvent::Release, m_last, GUI::MouseEvent::NoButton); }

private:
    void send(GUI::MouseEvent::Type type, Eigen::Vector3d const& world, int buttons)
    {
        GUI::MouseEvent event;
        event.type = type;
        // A move has no button that changed, only the held ones in `buttons`; press and release
        // both name the left button.
        event.button = type == GUI::MouseEvent::Move ? GUI::MouseEvent::NoButton : GUI::MouseEvent::LeftButton;
        event.buttons = buttons;
        event.position = m_view.glView().viewState().project(world).head<2>();
        m_view.dispatchMouseEvent(event);
    }

    // Only a reference, so the view must outlive the drag.
    GUI::View& m_view;
    Eigen::Vector3d m_last = Eigen::Vector3d::Zero();
};

// Centre and radius are in voxels, not millimetres, and the distance counts z too: with several
// slices this paints a ball, and with one slice and a centre at z = 0 a disc.
void paintDisc(std::uint8_t* labels, Eigen::Vector3i const& size, Eigen::Vector3d const& centre, double radius, std::uint8_t value)
{
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
                if ((Eigen::Vector3d(x, y, z) - centre).norm() <= radius)
                    labels[std::size_t(x + size.x() * (y + size.y() * z))] = value;
}

// Writes the first slice only, with both corners included: (100, 10) to (120, 25) is 21 x 16
// pixels.
void paintBox(std::uint8_t* labels, Eigen::Vector3i const& size, Eigen::Vector2i const& low, Eigen::Vector2i const& high, std::uint8_t value)
{
    for (int y = low.y(); y <= high.y(); ++y)
        for (int x = low.x(); x <= high.x(); ++x)
            labels[std::size_t(x + size.x() * y)] = value;
}

/// Centroid (voxels) of one label's voxels with x below `xLimit`.
Eigen::Vector2d centroid(std::uint8_t const* labels, Eigen::Vector3i const& size, std::uint8_t value, int xLimit)
{
    // Reads one slice; for another, pass a pointer to that slice's first voxel. `xLimit` itself is
    // left out.
    Eigen::Vector2d sum = Eigen::Vector2d::Zero();
    int count = 0;
    for (int y = 0; y < size.y(); ++y)
        for (int x = 0; x < xLimit; ++x)
            if (labels[std::size_t(x + size.x() * y)] == value)
            {
                sum += Eigen::Vector2d(x, y);
                ++count;
            }
    // With no voxel found the zero sum is returned instead of a division by zero. The cast gives
    // both branches the same type, as sum / count is an Eigen expression.
    return count ? Eigen::Vector2d(sum / count) : sum;
}

/// Shows the dataset and its label map, in the label colours, fitted into the view.
void showInView(DeformationFixture& f, ImageView2D& view)
{
    SharedImageSet* labels = f.dataSet->pixelwise()->labelMap.get();
    Utils::setLabelDataComponent(*labels, f.tools.project->pixelwise()->types(), true, true, {});
    showInSmallView(view, {f.dataSet->image.get(), labels});
}

/// The tool over a plain 2D image of `size` shown in the display's 2D view, its circle of `radius` millimetres.
struct FlatScene
{
    // The members are built in the order of their declaration: the display first, as the fixture
    // takes its address and the view is a reference into it. The radius is set last, once the tool
    // is running.
    FlatScene(Eigen::Vector3i const& size, float radius) : f(size, 1, &display), view(display.imageView2D())
    {
        showInView(f, view);
        f.state.brushSettings.radius = radius;
    }

    GUI::RadiologyDisplay display;
    DeformationFixture f;
    ImageView2D& view;
};

/// The displacements as the GPU holds them (x, y, z per voxel); empty when they cannot be read.
std::vector<float> displacements(SharedImage& field)
{
    // Stays empty if reading back fails, so callers must tell that apart from a field of zeros. A
    // 64 x 64 x 1 field gives 12288 floats.
    std::vector<float> values;
    // Reading the texture needs a current OpenGL context, which a test does not have by itself.
    GL::runWithOpenGL([&] {
        if (Utils::Expected<std::unique_ptr<MemImage>> read = DeformationPasses::readBack(field))
        {
            auto const* first = static_cast<float const*>((*read)->data());
            values.assign(first, first + (*read)->elementCount());
        }
    });
    return values;
}

bool isZero(SharedImage& field)
{
    std::vector<float> const values = displacements(field);
    // all_of is true on an empty list, so a failed read would pass as a zero field without the
    // first check.
    return !values.empty() && std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; });
}

bool showsCircle(GUI::View const& view)
{
    auto const& objects = view.glView().objects();
    // The circle is not in the view's list itself but inside an InteractiveObject, hence the two
    // casts; other objects give null and are passed over.
    return std::any_of(objects.begin(), objects.end(), [](GlObject* object) {
        auto const* interactive = dynamic_cast<InteractiveObject*>(object);
        return interactive && dynamic_cast<GlCircle*>(interactive->object());
    });
}

QByteArray bytesOf(void const* data, std::size_t size)
{
    return QByteArray(static_cast<char const*>(data), int(size));
}

/// Voxels where our result differs from the labels warped by scipy through the same field (linear field, nearest
/// labels, locked spleen kept); arguments: folder, label width, height, field width, height, spacing, field spacing.
char const* const scipyWarp = R"(
import sys
import numpy as np
from scipy import ndimage
folder, w, h, fw, fh = sys.argv[1], *map(int, sys.argv[2:6])
spacing, fieldSpacing = float(sys.argv[6]), float(sys.argv[7])
before = np.fromfile(folder + "/before.raw", np.uint8).reshape(h, w)
after = np.fromfile(folder + "/after.raw", np.uint8).reshape(h, w)
field = np.fromfile(folder + "/field.raw", np.float32).reshape(fh, fw, 3)
y, x = np.mgrid[0:h, 0:w].astype(float)
wx, wy = x * spacing, y * spacing
at = [wy / fieldSpacing, wx / fieldSpacing]
dx = ndimage.map_coordinates(field[..., 0], at, order=1, mode="nearest")
dy = ndimage.map_coordinates(field[..., 1], at, order=1, mode="nearest")
sx = np.floor((wx + dx) / spacing + 0.5).astype(int)
sy = np.floor((wy + dy) / spacing + 0.5).astype(int)
inside = (sx >= 0) & (sx < w) & (sy >= 0) & (sy < h)
pulled = np.where(inside, before[np.clip(sy, 0, h - 1), np.clip(sx, 0, w - 1)], 0)
expected = np.where((before == 2) | (pulled == 2), before, pulled)
print(int((expected != after).sum()))
)";

}    // namespace

TEST(InteractiveDeformationField, IsHalfTheImageOnEveryAxisWithAtLeastOneVoxel)
{
    struct Case
    {
        Eigen::Vector3i image;
        Eigen::Vector3i field;
    };
    // Halves are rounded down, so 5 x 3 gives 2 x 1, and an axis of one voxel stays at one instead
    // of falling to zero.
    for (Case const& c : {Case{{5, 3, 1}, {2, 1, 1}}, Case{{128, 128, 1}, {64, 64, 1}}, Case{{7, 9, 3}, {3, 4, 1}}, Case{{1, 1, 1}, {1, 1, 1}}})
    {
        ImageDescriptor image(PixelType::UByte, c.image);
        image.setSpacing({0.5, 0.75, 2.0}, true);
        ImageDescriptor const field = displacementFieldDescriptor(image, 2);
        EXPECT_EQ(field.dimensions(), c.field) << c.image.transpose();
        EXPECT_EQ(field.pixelType(), PixelType::Float);
        EXPECT_EQ(field.channels(), 3);
        // The spacing doubles on all axes, even where the size could not be halved: 2.0 becomes
        // 4.0 for a single slice.
        EXPECT_EQ(field.spacing(), Eigen::Vector3d(1.0, 1.5, 4.0));
    }
}

// A new user drags a disc of 5 mm 6 mm to the right with a circle of 20 mm: the disc follows, a far box and a locked
// blob in the way stay as they are, and the result is the labels warped through the shown field.
TEST(InteractiveDeformationTool, ADragMovesTheDiscAsAWarpThroughTheFieldAndRecordsOneLevel)
{
    OMBRELIX_REQUIRE_OPENGL();
    // 128 voxels of 0.5 mm make 64 mm. Painting below is in voxels and dragging in millimetres, so
    // the disc at voxel (40, 64) is gripped at (20, 32).
    Eigen::Vector3i const size(128, 128, 1);
    FlatScene scene(size, 10.0f);
    DeformationFixture& f = scene.f;
    ImageView2D& view = scene.view;
    f.state.labelMapSettings.locked[spleen] = true;
    std::uint8_t* labels = f.labels(0);
    paintDisc(labels, size, {40, 64, 0}, 5.0, liver);
    paintBox(labels, size, {100, 10}, {120, 25}, liver);
    // Covers 27.5 to 29 mm in x. The disc, of 2.5 mm radius, ends at 26 mm and would reach 28.5,
    // so it runs into this locked blob.
    paintBox(labels, size, {55, 62}, {58, 66}, spleen);
    // The labels were written through a bare pointer, so the image has to be told that its memory
    // has changed before the view or the tool uses its GPU copy.
    f.dataSet->pixelwise()->labelMap->getShared(0)->setDirtyMem();
    std::vector<std::uint8_t> const before(labels, labels + size.prod());
    std::size_t const levels = f.undo.levelNames(0).size();
    ASSERT_FALSE(f.tool.failed());
    ASSERT_TRUE(showsCircle(view));

    Eigen::Vector3d const start(20.0, 32.0, 0.0);
    Eigen::Vector3d const end(26.0, 32.0, 0.0);
    // The path strays up to 1 mm in y but ends at the starting height, so the expected net shift
    // is 6 mm in x and none in y.
    Drag drag(view, {start, {22.0, 33.0, 0.0}, {24.0, 32.5, 0.0}, end});
    ASSERT_TRUE(f.tool.dragging());
    // Mid-drag the label map is shown through the field and stays untouched in memory.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), labels));
    // Sampled at the disc's old and new centre, in the locked blob and on the circle's rim,
    // against a background colour far from them all.
    QImage const midDrag = keptScreenshot(view, "deformation-mid-drag");
    QColor const background = colourAt(midDrag, view.glView(), {4.0, 60.0, 0.0});
    EXPECT_THAT(colourAt(midDrag, view.glView(), {25.0, 32.0, 0.0}), ::testing::Not(IsColour(background, 30))) << "the disc arrived";
    EXPECT_THAT(colourAt(midDrag, view.glView(), {20.0, 32.0, 0.0}), IsColour(background, 30)) << "the disc left";
    PixelwiseLabelType const& spleenType = f.tools.project->pixelwise()->types()[spleen];
    QColor const spleenColour = QColor::fromRgbF(spleenType.color[0], spleenType.color[1], spleenType.color[2]);
    EXPECT_THAT(colourAt(midDrag, view.glView(), {28.25, 32.0, 0.0}), IsColour(spleenColour, 40)) << "the locked blob stays";
    // The circle follows the pointer, so its rim is one radius of 10 mm from the end of the drag.
    EXPECT_THAT(colourAt(midDrag, view.glView(), end + Eigen::Vector3d(0.0, -10.0, 0.0)), IsColour(QColor(255, 255, 0), 60))
        << "the circle's rim";

    SharedImage& field = f.tool.denseDeformation()->displacementField();
    ASSERT_EQ(field.descriptor().dimensions(), Eigen::Vector3i(64, 64, 1));
    // Copied before the release, which zeroes the field; the comparison with scipy needs the
    // values that were on screen.
    std::vector<float> const shown = displacements(field);
    ASSERT_EQ(shown.size(), std::size_t(64 * 64 * 3));
    QByteArray const fieldBytes = bytesOf(shown.data(), shown.size() * sizeof(float));
    drag.release();

    EXPECT_FALSE(f.tool.dragging());
    ASSERT_EQ(f.undo.levelNames(0).size(), levels + 1);
    EXPECT_EQ(f.undo.levelNames(0).back(), "Deformation");
    // Columns from 90 on are left out because the far box has the same label and would pull the
    // centroid. From voxel 40 to 52 is 12 voxels, times 0.5 mm gives the 6 mm.
    Eigen::Vector2d const moved = (centroid(labels, size, liver, 90) - centroid(before.data(), size, liver, 90)) * 0.5;
    EXPECT_NEAR(moved.x(), 6.0, 1.0);
    EXPECT_NEAR(moved.y(), 0.0, 1.0);
    for (int y = 0; y < size.y(); ++y)
        for (int x = 0; x < size.x(); ++x)
        {
            std::size_t const i = std::size_t(x + size.x() * y);
            // Checks the voxels that must not change: those beyond column 90, and any that are
            // spleen before or after, so the locked label neither loses nor gains a voxel.
            if (x >= 90 || before[i] == spleen || labels[i] == spleen)
            {
                ASSERT_EQ(labels[i], before[i]) << x << " " << y;
            }
        }
    EXPECT_TRUE(isZero(field)) << "the next drag starts afresh";

    QTemporaryDir folder;
    for (auto const& [name, bytes] : {std::pair<char const*, QByteArray>{"before.raw", bytesOf(before.data(), before.size())},
                                      {"after.raw", bytesOf(labels, before.size())}, {"field.raw", fieldBytes}})
    {
        // The file is closed at the end of each pass, which writes out its data before Python
        // reads it.
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The arguments are in the order the script unpacks them: label width and height, field width
    // and height, label spacing, field spacing.
    TestSupport::ProcessResult const warped =
        TestSupport::runPython(scipyWarp, {folder.path(), "128", "128", "64", "64", "0.5", "1.0"});
    ASSERT_EQ(warped.exitCode, 0) << warped.output;
    // A few voxels out of 16384 may differ, since nearest-label lookup can fall either way where a
    // position lies almost midway between two voxels.
    EXPECT_LE(std::stoi(warped.output), 10) << "voxels that differ from scipy's warp";
}

// Space during a drag discards it and takes the circle away; Space again brings it back.
TEST(InteractiveDeformationTool, SpaceDiscardsADragAndTogglesTheCircle)
{
    OMBRELIX_REQUIRE_OPENGL();
    Eigen::Vector3i const size(64, 64, 1);
    FlatScene scene(size, 6.0f);
    DeformationFixture& f = scene.f;
    ImageView2D& view = scene.view;
    std::uint8_t* labels = f.labels(0);
    // The disc is centred at (15, 15) mm, just where the drag starts, so the drag would change
    // labels if it were not discarded.
    paintDisc(labels, size, {30, 30, 0}, 6.0, liver);
    f.dataSet->pixelwise()->labelMap->getShared(0)->setDirtyMem();
    std::vector<std::uint8_t> const before(labels, labels + size.prod());
    std::size_t const levels = f.undo.levelNames(0).size();

    Drag drag(view, {{15.0, 15.0, 0.0}, {18.0, 15.0, 0.0}});
    ASSERT_TRUE(f.tool.dragging());
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    EXPECT_TRUE(f.tool.inputEvent(&space));
    EXPECT_FALSE(f.tool.dragging());
    EXPECT_FALSE(f.tool.page()->isEnabled());
    EXPECT_FALSE(showsCircle(view));
    // The button comes up after the drag was discarded; this late release must neither write
    // labels nor add an undo level.
    drag.release();
    EXPECT_EQ(f.undo.levelNames(0).size(), levels);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), labels));
    EXPECT_TRUE(isZero(f.tool.denseDeformation()->displacementField()));

    // The last argument marks the event as auto-repeat. It must be ignored, or holding the key
    // down would switch the tool on and off.
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    EXPECT_FALSE(f.tool.inputEvent(&repeated));
    EXPECT_TRUE(f.tool.inputEvent(&space));
    EXPECT_TRUE(f.tool.page()->isEnabled());
    EXPECT_TRUE(showsCircle(view));

    // Ctrl with the wheel resizes the circle at once; the wheel alone is left to the views.
    double const radius = f.tool.circle().radius();
    // An angle delta of 120 is one notch of a common mouse wheel. This event and the next differ
    // only in the Ctrl modifier.
    QWheelEvent plain(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    EXPECT_FALSE(f.tool.inputEvent(&plain));
    QWheelEvent sizing(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    EXPECT_TRUE(f.tool.inputEvent(&sizing));
    EXPECT_GT(f.tool.circle().radius(), radius);
    // The new size is also stored in the brush settings, so circle and setting stay the same.
    EXPECT_EQ(f.tool.circle().radius(), double(f.state.brushSettings.radius));

    // A drag that pulls nothing but background records nothing.
    Drag(view, {{5.0, 5.0, 0.0}, {8.0, 5.0, 0.0}}).release();
    EXPECT_EQ(f.undo.levelNames(0).size(), levels);
}

TEST(InteractiveDeformationTool, AFailingUploadDisablesTheToolUntilTheDatasetChanges)
{
    OMBRELIX_REQUIRE_OPENGL();
    // Setting an uploader returns the one in force until then, which is kept to be put back. The
    // replacement has to be in place before the scene is built, because the tool asks for its
    // field while the fixture starts it.
    SharedImage::GlUploader const working = SharedImage::setGlUploader(
        [](SharedImage&, std::unique_ptr<SharedImage::GlCopy>&) -> Utils::Expected<void> { return Utils::makeUnexpected("out of GPU memory"); });
    FlatScene scene({32, 32, 1}, 4.0f);
    DeformationFixture& f = scene.f;
    ImageView2D& view = scene.view;
    // Restored before the first check, as the uploader is shared by all images and the later
    // activation has to succeed.
    SharedImage::setGlUploader(working);

    // Gathers all signs of the disabled state. isHidden() is used because isVisible() would also
    // be false when only a parent window is not shown.
    auto const disabled = [&] {
        return f.tool.failed() && !f.tool.page()->isEnabled() && !f.tool.form().NoResources->isHidden() &&
               f.tool.form().NoResources->text().contains("Insufficient system resources") && !showsCircle(view);
    };
    EXPECT_TRUE(disabled());
    EXPECT_FALSE(f.tool.denseDeformation());
    // Even though the field would fit now, the tool stays off for this dataset.
    f.tool.deactivate();
    f.tool.activate();
    EXPECT_TRUE(disabled());
    // The label map must not be left with a deformation when the tool has none to give.
    EXPECT_EQ(frameDeformation(*f.dataSet->pixelwise()->labelMap, 0), nullptr);

    f.tool.deactivate();
    // The change of dataset, between deactivate and activate, is what clears the failure;
    // switching the tool off and on did not.
    f.tool.dataSetChanged();
    f.tool.activate();
    EXPECT_FALSE(f.tool.failed());
    EXPECT_TRUE(f.tool.page()->isEnabled());
    EXPECT_TRUE(f.tool.form().NoResources->isHidden());
    EXPECT_TRUE(showsCircle(view));
    // The frame holds the very object the tool uses, not a copy of it.
    EXPECT_EQ(frameDeformation(*f.dataSet->pixelwise()->labelMap, 0), f.tool.denseDeformation());
}

// On a volume the drag in the axial view pulls within its plane; the field follows the focused frame and leaves
// the label map with the tool.
TEST(InteractiveDeformationTool, OnAVolumeTheFieldFollowsTheFocusedFrameAndLeavesWithTheTool)
{
    OMBRELIX_REQUIRE_OPENGL();
    // Eight slices, so halving also applies in z and the field below is 24 x 24 x 4.
    Eigen::Vector3i const size(48, 48, 8);
    GUI::RadiologyDisplay display;
    DeformationFixture f(size, 2, &display);
    ImageView2D& axial = display.sliceView(0);
    showInView(f, axial);
    f.state.brushSettings.radius = 6.0f;
    SharedImageSet& labelSet = *f.dataSet->pixelwise()->labelMap;
    std::uint8_t* labels = f.labels(0);
    // A cylinder of radius 3 mm through every slice.
    for (int z = 0; z < size.z(); ++z)
        paintDisc(labels + std::size_t(size.x() * size.y() * z), {size.x(), size.y(), 1}, {20, 24, 0}, 6.0, liver);
    labelSet.getShared(0)->setDirtyMem();
    std::vector<std::uint8_t> const before(labels, labels + size.prod());

    auto const deformation = f.tool.denseDeformation();
    ASSERT_TRUE(deformation);
    EXPECT_EQ(deformation->displacementField().descriptor().dimensions(), Eigen::Vector3i(24, 24, 4));
    EXPECT_EQ(frameDeformation(labelSet, 0), deformation);

    // The drag points must lie on the plane of the shown slice, so its z is asked from the view
    // instead of being assumed.
    double const plane = axial.sliceView().glSlice().slice().center().z();
    Drag drag(axial, {{10.0, 12.0, plane}, {12.0, 12.0, plane}});
    std::vector<float> const values = displacements(deformation->displacementField());
    ASSERT_FALSE(values.empty());
    // The field tells where a voxel takes its label from, so a move to the right gives negative x
    // values. The strongest pull is therefore the minimum, found from a start of zero.
    float largestX = 0.0f;
    for (std::size_t voxel = 0; voxel < values.size() / 3; ++voxel)
    {
        // The values are interleaved: x, y and z of voxel 10 are at 30, 31 and 32.
        largestX = std::min(largestX, values[3 * voxel]);
        ASSERT_EQ(values[3 * voxel + 2], 0.0f) << "nothing moves across slices";
    }
    EXPECT_NEAR(largestX, -2.0f, 0.2f) << "the centre pulls from 2 mm to the left";
    drag.release();
    EXPECT_EQ(f.undo.levelNames(0).back(), "Deformation");
    // The offset 48 * 48 * 3 leads to the first voxel of slice 3. The drag of 2 mm is 4 voxels,
    // and at least half of that must show in the centroid.
    EXPECT_GT(centroid(labels + std::size_t(size.x() * size.y() * 3), size, liver, size.x()).x(),
              centroid(before.data() + std::size_t(size.x() * size.y() * 3), size, liver, size.x()).x() + 2.0);

    // Changing the focus alone must move the same field from frame 0 to frame 1, without the tool
    // being restarted.
    f.dataSet->image->setFocus(1);
    EXPECT_EQ(f.tool.attachedFrame(), 1);
    EXPECT_EQ(frameDeformation(labelSet, 0), nullptr);
    EXPECT_EQ(frameDeformation(labelSet, 1), deformation);

    f.tool.deactivate();
    EXPECT_EQ(frameDeformation(labelSet, 1), nullptr);
    EXPECT_FALSE(showsCircle(axial));
    // An inactive tool parks its circle far outside any image here, apart from removing it from
    // the view.
    EXPECT_EQ(f.tool.circle().center(), Eigen::Vector3d(-20000.0, -20000.0, -20000.0));
    // Leaves the tool active, as the fixture had it at the start of the test.
    f.tool.activate();
}
