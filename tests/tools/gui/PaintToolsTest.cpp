/*
 * Runs the brush, the eraser and the thresholding tool on a small scan with known voxels, and
 * checks the label map, the frame flags and the undo levels they leave. The PaintTools fixture
 * owns the project, the display, the shared state and the undo tool; start() makes a tool over
 * them, and the tests steer it by changing the shared settings and locks. Input arrives as key
 * events, mouse events in the first slice view or edits of the page's widgets. Several results are
 * compared with what Python scripts compute, which read the label bytes from standard input.
 */
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/HistogramDataComponent.h"
#include "sdk/seg/Brush.h"
#include "sdk/seg/FreeformSelector.h"
#include "sdk/seg/ThresholdTool.h"
#include "tests/sdk/seg/PaintingTestSupport.h"
#include "tests/support/KeyTyping.h"
#include "tests/tools/ToolFixtures.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/BrushAction.h"
#include "tools/EraseAction.h"
#include "tools/ThresholdingAction.h"
#include "tools/UndoAction.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Properties.h"
#include "utils/DadoruSettings.h"
#include "widgets/FrameSelector.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <fmt/format.h>

using namespace Ombrelix;
using namespace Ombrelix::PaintingTests;

namespace {

// 4800 voxels with three different edge lengths and spacings, so swapped axes or voxels taken for
// millimetres change the results.
Eigen::Vector3i const gridSize(24, 20, 10);
Eigen::Vector3d const spacing(0.7, 0.9, 1.6);
int const frameCount = 3;
// These values are also the positions of the labels in locked, visible and active, where 0 is
// Background.
constexpr std::uint8_t liver = 1;
constexpr std::uint8_t spleen = 2;

// There is no origin to add: voxel (8, 10, 5) has its centre at (5.6, 9, 8) mm.
Eigen::Vector3d world(Eigen::Vector3d const& voxel)
{
    return voxel.cwiseProduct(spacing);
}

/// The tool project's "Scan" (3 frames of 24 x 20 x 10 voxels) with a bone sphere (1000, radius 4 mm around voxel
/// (8, 10, 5)) in water (0) on every frame, loaded, in a display; the shared state set up as the panel does it
/// ("Organs" active, Liver the active label) with an undo tool; the tools are made, given their page and started as
/// the panel does.
class PaintTools : public ::testing::Test
{
protected:
    PaintTools() : fixture(gridSize, frameCount, false, spacing)
    {
        for (int frame = 0; frame < frameCount; ++frame)
        {
            auto* values = static_cast<std::int16_t*>(fixture.image->mem(frame)->data());
            // x runs fastest, the order that at() computes too. Along x the sphere reaches voxel
            // 13, at 3.5 mm from the centre, while voxel 14 at 4.2 mm is water; overall it spans x
            // 3..13, y 6..14 and z 3..7.
            for (int z = 0; z < gridSize.z(); ++z)
                for (int y = 0; y < gridSize.y(); ++y)
                    for (int x = 0; x < gridSize.x(); ++x)
                        *values++ = (world({double(x), double(y), double(z)}) - world({8, 10, 5})).norm() <= 4.0 ? 1000 : 0;
        }
        dataSet = &fixture.load();
        layer = dataSet->pixelwise();
        undo.project = fixture.project.get();
        undoPage.reset(undo.ui(nullptr));
        undo.setBaseFolder(undoFolder.path());
        undo.dataSet = dataSet;
        undo.dataSetChanged();
        shared.undo.setTool(&undo);

        LabelMapSettings& settings = shared.labelMapSettings;
        for (auto const& projectLayer : fixture.project->pixelwiseLayers)
            settings.layers.push_back(projectLayer.get());
        settings.layer = fixture.project->pixelwise();
        settings.layerIndex = 0;
        settings.locked.assign(3, false);
        settings.visible = {false, true, true};
        settings.active = {1};
        shared.painter.setCurrent(dataSet->image.get(), layer->labelMap.get());
        // Fixed here so that a change of the defaults in BrushSettings does not alter the strokes
        // the tests expect. The radius is in millimetres.
        shared.brushSettings.radius = 2.0f;
        shared.brushSettings.adaptiveness = 0.5f;
        shared.brushSettings.sampleOnPath = false;
        shared.brushSettings.filter = false;
        showIn(display, *dataSet->image, layer->labelMap.get(), world({8, 10, 5}));
        // A static local is set once per process, so the settings are initialised for the first
        // fixture and later ones reuse the result.
        static bool const settingsStored = bool(GlobalSettings::init("Ombrelix", "Paint Tools Test"));
        EXPECT_TRUE(settingsStored);
    }

    // The order matters: project, shared state and display are set before the page is made, init()
    // follows the page, and the data set is there before dataSetChanged() and activate(). The tool
    // belongs to the test and its page to the fixture, so the page outlives the tool, and
    // pages.back() is the page of the tool started last.
    template <class T>
    std::unique_ptr<T> start()
    {
        auto tool = std::make_unique<T>();
        tool->project = fixture.project.get();
        tool->sharedState = &shared;
        tool->display = DisplayWidgetMultiAdapter(display);
        pages.emplace_back(tool->ui(nullptr));
        tool->init();
        tool->dataSet = dataSet;
        tool->dataSetChanged();
        tool->active = true;
        tool->activate();
        return tool;
    }

    bool key(AnnotationAction& tool, int code, bool press = true, bool autoRepeat = false)
    {
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, code, Qt::NoModifier, QString(), autoRepeat);
        return tool.inputEvent(&event);
    }
    // The signal tells tools that are already running about the lock; writing the flag alone would
    // not announce it.
    void lock(std::size_t index, bool locked = true)
    {
        shared.labelMapSettings.locked[index] = locked;
        shared.labelMapSettings.changed.emitSignal();
    }
    std::uint8_t* labels(int frame = 0) const { return fixture.labels(0, frame); }
    std::size_t count(std::uint8_t value, int frame = 0) const { return std::size_t(std::count(labels(frame), labels(frame) + gridSize.prod(), value)); }
    std::vector<std::string> levels() const { return undo.levelNames(0); }
    // For (8, 10, 5) this is 8 + 24 * (10 + 20 * 5) = 2648.
    std::size_t at(int x, int y, int z) const { return std::size_t(x + gridSize.x() * (y + gridSize.y() * z)); }
    // Also true for a frame without labels, so a caller has to check the number of painted voxels
    // as well.
    bool onlyInBone(int frame = 0) const
    {
        auto const* values = static_cast<std::int16_t const*>(dataSet->image->mem(frame)->data());
        for (int i = 0; i < gridSize.prod(); ++i)
            if (labels(frame)[i] != 0 && values[i] != 1000)
                return false;
        return true;
    }

    // Destroyed in reverse order: the pages and the undo tool go before the temporary folder given
    // to that tool, and the project goes last.
    TestSupport::ToolProject fixture;
    DataSet* dataSet = nullptr;
    DataSet::PixelwiseData* layer = nullptr;
    GUI::RadiologyDisplay display;
    AnnotationActionSharedState shared;
    QTemporaryDir undoFolder;
    UndoAction undo;
    std::unique_ptr<QWidget> undoPage;
    std::vector<std::unique_ptr<QWidget>> pages;
};

}    // namespace

TEST_F(PaintTools, BrushWithXHeldPaintsACapsuleOfTheRadiusAlongThePathAndRecordsOneLevelPerStroke)
{
    auto brush = start<BrushAction>();
    std::size_t const levelsBefore = levels().size();
    Mouse const axial{display.sliceView(0)};
    std::vector<Eigen::Vector3d> const path{world({3, 4, 5}), world({9, 9, 5}), world({18, 12, 5})};
    // Holding X sets the adaptiveness to 0, so the stroke ignores the edge of the bone and covers
    // the full capsule; the release brings back the 0.5 of the settings.
    EXPECT_TRUE(key(*brush, Qt::Key_X));
    EXPECT_EQ(shared.painter.adaptiveness(), 0.0);
    axial.drag(path);
    EXPECT_TRUE(key(*brush, Qt::Key_X, false));
    EXPECT_EQ(shared.painter.adaptiveness(), 0.5);
    EXPECT_FALSE(display.volumeView().isHidden(layer->labelMap.get()));
    EXPECT_EQ(numpyDifferences(capsuleScript(gridSize, spacing, Eigen::Vector3d::Zero(), path, 2.0, liver), *layer->labelMap), 0);
    ASSERT_EQ(levels().size(), levelsBefore + 1);
    EXPECT_EQ(levels().back(), "Paint Liver");
    EXPECT_EQ(layer->hasData(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(layer->labelMap->components().get<FrameInfoDataComponent>()->frameType(0), FrameInfoDataComponent::Type::Manual);

    // Without X the adaptive stroke, begun in the bone, stays in the sphere although it runs out into the water.
    std::fill_n(labels(), gridSize.prod(), std::uint8_t(0));
    shared.brushSettings.radius = 3.0f;
    shared.brushSettings.changed.emitSignal(false);
    // While the stroke lasts the label map is out of the 3D view.
    axial.send(GUI::MouseEvent::Press, world({9, 10, 5}));
    EXPECT_TRUE(display.volumeView().isHidden(layer->labelMap.get()));
    // Bone ends at x = 13 in this row, so the last three voxels of the way lie in water.
    axial.send(GUI::MouseEvent::Move, world({16, 10, 5}));
    axial.send(GUI::MouseEvent::Release, world({16, 10, 5}));
    EXPECT_FALSE(display.volumeView().isHidden(layer->labelMap.get()));
    // Without this an empty stroke would pass the next check.
    EXPECT_GT(count(liver), 20u);
    EXPECT_TRUE(onlyInBone());
    EXPECT_EQ(levels().size(), levelsBefore + 2);
}

TEST_F(PaintTools, AStrokeMarksOnlyTheVoxelsItPaintedForTheViewsToTakeUp)
{
    // What the views' next upload of the label map is told changed, at every move of a stroke: on a large CT, a
    // whole frame copied to the GPU at every move stops the window.
    SharedImage& frame = *layer->labelMap->get(0);
    std::vector<Eigen::AlignedBox3i> changed;
    struct RecordedUploads
    {
        // setGlUploader returns the uploader it replaces. Keeping it here and putting it back in
        // the destructor restores it even when an ASSERT leaves the test early.
        SharedImage::GlUploader previous;
        ~RecordedUploads() { SharedImage::setGlUploader(std::move(previous)); }
    } const uploads{SharedImage::setGlUploader([&](SharedImage& image, std::unique_ptr<SharedImage::GlCopy>&) {
        // Only uploads of frame 0 of the label map are recorded; those of other images report
        // success without doing anything. The box is read during the upload, while it still covers
        // what changed since the previous copy.
        if (&image == &frame)
            changed.push_back(image.changedSinceGlCopy());
        return Utils::Expected<void>();
    })};
    for (bool erasing : {false, true})
    {
        SCOPED_TRACE(erasing ? "the eraser on a propagated frame" : "the brush");
        std::unique_ptr<AnnotationAction> const tool = erasing ? std::unique_ptr<AnnotationAction>(start<EraseAction>()) : start<BrushAction>();
        if (erasing)
        {
            layer->labelMap->components().getOrCreate<FrameInfoDataComponent>().addFrame(0, FrameInfoDataComponent::Type::Propagated);
            ASSERT_TRUE(key(*tool, Qt::Key_E));
        }
        // Takes up whatever earlier steps left marked, so the boxes collected after clear() come
        // from the stroke alone.
        ASSERT_TRUE(frame.syncGl());
        changed.clear();
        Mouse const axial{display.sliceView(0)};
        axial.send(GUI::MouseEvent::Press, world({7, 10, 5}));
        axial.send(GUI::MouseEvent::Move, world({9, 10, 5}));
        // Synced before the release, so the box belongs to the press and the move and not to what
        // finishing the stroke may mark.
        ASSERT_TRUE(frame.syncGl());
        axial.send(GUI::MouseEvent::Release, world({9, 10, 5}));
        // The eraser works on what the brush painted in the first round, so the order of the two
        // matters.
        EXPECT_EQ(labels()[at(8, 10, 5)], erasing ? 0 : liver);
        ASSERT_FALSE(changed.empty());
        EXPECT_TRUE(changed.back().contains(Eigen::Vector3i(8, 10, 5)));
        EXPECT_LT(changed.back().sizes().prod(), gridSize.prod() / 4) << "the whole frame was marked changed";
    }
}

TEST_F(PaintTools, TheDefaultAdaptiveBrushPaintsOneUnbrokenStrokeOverUniformTissue)
{
    // Frame 0 becomes uniform tissue: 100 with scanner-like noise (a sum of three uniform draws, about 10 units wide).
    std::uint32_t seed = 2024;
    // A fixed seed and unsigned wrap-around give the same noise on every run. Each draw lies in
    // -5..5: a top byte of 200 gives 200 % 11 - 5 = -3. Three draws put the tissue between 85 and
    // 115.
    auto const draw = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 24) % 11 - 5;
    };
    auto* values = static_cast<std::int16_t*>(dataSet->image->mem(0)->data());
    for (int i = 0; i < gridSize.prod(); ++i)
        values[i] = std::int16_t(100 + draw() + draw() + draw());
    // Brings back the defaults that the fixture overrode, except the radius, which stays 2 mm.
    // This happens before the brush starts, so no changed signal is sent.
    BrushSettings const defaults;
    BrushSettings& settings = shared.brushSettings;
    settings.adaptiveness = defaults.adaptiveness;
    settings.sampleOnPath = defaults.sampleOnPath;
    settings.filter = defaults.filter;
    settings.imageFilterLevel = defaults.imageFilterLevel;
    auto brush = start<BrushAction>();

    // A straight drag along the axial view's row y = 10, one move per voxel or so, as a hand gives it.
    Mouse const axial{display.sliceView(0)};
    axial.send(GUI::MouseEvent::Press, world({3, 10, 5}));
    // Each move advances 17 / 24, about 0.7 voxels or 0.5 mm, much less than the brush radius of 2
    // mm, so neighbouring positions overlap widely.
    for (int step = 1; step <= 24; ++step)
        axial.send(GUI::MouseEvent::Move, world({3 + 17.0 * step / 24, 10, 5}));
    axial.send(GUI::MouseEvent::Release, world({20, 10, 5}));

    std::string const script = fmt::format(R"(
import sys, numpy as np
from scipy import ndimage
labels = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8).reshape({2}, {1}, {0})
painted = labels == {3}
_, components = ndimage.label(painted)
gaps = int((~painted[5, 10, 3:21]).sum())
print(components, gaps, int(painted.sum()))
)",
                                           gridSize.x(), gridSize.y(), gridSize.z(), liver);
    // The labels are reshaped to z, y, x. By default ndimage.label joins only voxels that share a
    // face, so pieces touching at a corner would count apart. The slice 3:21 covers x = 3..20,
    // both ends of the drag included.
    TestSupport::ProcessResult const result = TestSupport::runPython(script, {}, bytes(*layer->labelMap));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream output(result.output);
    int components = -1, gaps = -1, painted = 0;
    output >> components >> gaps >> painted;
    EXPECT_EQ(components, 1) << "one connected stroke";
    EXPECT_EQ(gaps, 0) << "every voxel under the path is painted";
    // The path alone covers 18 voxels, so more than 85 needs a stroke of some width.
    EXPECT_GT(painted, 17 * 5) << "the stroke is as wide as the brush, not a thread";
}

TEST_F(PaintTools, BrushSparesLockedLabelsAndRecordsNothingWhenTheSettingSaysSo)
{
    auto brush = start<BrushAction>();
    // With every voxel a locked Spleen the stroke has nothing it may change.
    std::fill_n(labels(), gridSize.prod(), spleen);
    lock(2);
    DadoruSettings().m_recordUndoPaintBrush.setValue(false);
    std::size_t const levelsBefore = levels().size();
    Mouse const axial{display.sliceView(0)};
    EXPECT_TRUE(key(*brush, Qt::Key_X));
    axial.drag({world({3, 4, 5}), world({18, 12, 5})});
    EXPECT_EQ(count(spleen), std::size_t(gridSize.prod()));
    EXPECT_EQ(levels().size(), levelsBefore);
    lock(2, false);
    axial.drag({world({3, 4, 5}), world({18, 12, 5})});
    EXPECT_GT(count(liver), 0u) << "unlocked at once";
    // The setting outlives the temporary object it is written through, and other tests count on
    // strokes recording a level.
    DadoruSettings().m_recordUndoPaintBrush.setValue(true);
}

// Spleen holding Background's value (an older project file) owns no voxels: whether the brush may paint unlabelled
// voxels is Background's lock alone, whatever Spleen's says.
TEST_F(PaintTools, BrushFollowsBackgroundsLockBesideALabelHoldingItsValue)
{
    fixture.project->pixelwiseLayers[0]->types()[spleen].value = 0;
    auto brush = start<BrushAction>();
    Mouse const axial{display.sliceView(0)};
    struct Case
    {
        bool backgroundLocked;
        bool spleenLocked;
    };
    for (Case const c : {Case{true, false}, Case{false, true}})
    {
        SCOPED_TRACE(testing::Message() << "Background locked " << c.backgroundLocked << ", Spleen locked " << c.spleenLocked);
        std::fill_n(labels(), gridSize.prod(), 0);
        // Written without a signal; the lock() that follows announces both locks at once, so the
        // brush is not told of a half-changed pair.
        shared.labelMapSettings.locked[2] = c.spleenLocked;
        lock(0, c.backgroundLocked);
        axial.drag({world({3, 4, 5}), world({18, 12, 5})});
        // Spleen's lock is the opposite of Background's in both cases, so a brush going by the
        // wrong one fails each time.
        EXPECT_EQ(count(liver) > 0, !c.backgroundLocked);
    }
}

TEST_F(PaintTools, BrushMarksFramesAsTheFlagAndTheFrameInfoSayAndSpaceAndXIgnoreAutoRepeat)
{
    auto brush = start<BrushAction>();
    Mouse const axial{display.sliceView(0)};
    // Background: a grey preview, and painting 0 leaves a frame without data alone...
    shared.labelMapSettings.active = {0};
    shared.labelMapSettings.changed.emitSignal();
    EXPECT_EQ(brush->brush()->previewColor(), Eigen::Vector4d(0.5, 0.5, 0.5, 1.0));
    // Written straight into memory, which does not set the data flag; the stroke must remove the
    // label without setting it.
    labels()[at(8, 10, 5)] = liver;
    axial.drag({world({8, 10, 5})});
    EXPECT_EQ(labels()[at(8, 10, 5)], 0);
    EXPECT_FALSE(layer->hasData()[0]);
    // ... but a propagated frame it touched counts as drawn by hand.
    layer->labelMap->components().getOrCreate<FrameInfoDataComponent>().addFrame(0, FrameInfoDataComponent::Type::Propagated);
    labels()[at(8, 10, 5)] = liver;
    axial.drag({world({8, 10, 5})});
    EXPECT_TRUE(layer->hasData()[0]);
    EXPECT_EQ(layer->labelMap->components().get<FrameInfoDataComponent>()->frameType(0), FrameInfoDataComponent::Type::Manual);

    // Space switches on each press rather than while it is held: off at the first press,
    // unaffected by the repeat and the release, on again at the second press. The page is disabled
    // and enabled along with the brush.
    EXPECT_TRUE(key(*brush, Qt::Key_Space));
    EXPECT_FALSE(brush->brush()->isEnabled());
    EXPECT_FALSE(brush->page()->isEnabled());
    EXPECT_TRUE(key(*brush, Qt::Key_Space, true, true));
    EXPECT_FALSE(brush->brush()->isEnabled()) << "auto-repeat";
    EXPECT_TRUE(key(*brush, Qt::Key_Space, false));
    EXPECT_TRUE(key(*brush, Qt::Key_Space));
    EXPECT_TRUE(brush->brush()->isEnabled());
    EXPECT_TRUE(brush->page()->isEnabled());
    // The repeat is consumed yet leaves the adaptiveness alone; a first press would have set it to
    // 0.
    EXPECT_TRUE(key(*brush, Qt::Key_X, true, true));
    EXPECT_EQ(shared.painter.adaptiveness(), 0.5) << "auto-repeated X";
    EXPECT_FALSE(key(*brush, Qt::Key_Q));
}

TEST_F(PaintTools, EraserSparesLocksAndTheButtonsExcludeEachOtherWithThePenChangedNotStacked)
{
    auto erase = start<EraseAction>();
    std::fill_n(labels(), gridSize.prod(), liver);
    // Spleen takes rows 0..9 of slice 5, 240 voxels, leaving 4560 of Liver. The drag from y = 4 to
    // y = 12 in that slice crosses both, so one stroke tests the lock and the erasing.
    std::fill_n(labels() + at(0, 0, 5), gridSize.x() * 10, spleen);
    lock(2);
    // The tool opens with the eraser off: a drag sets window and level and erases nothing until E arms it, after
    // which a drag erases and leaves the window and level alone.
    EXPECT_FALSE(erase->form().EraserEnabled->isChecked());
    EXPECT_FALSE(erase->eraser()->isEnabled());
    auto const* displayOptions = LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(*dataSet->image);
    Mouse const axial{display.sliceView(0)};
    std::size_t const levelsBefore = levels().size();
    double const windowBefore = displayOptions->window();
    double const levelBefore = displayOptions->level();
    axial.drag({world({3, 4, 5}), world({18, 12, 5})});
    EXPECT_TRUE(displayOptions->window() != windowBefore || displayOptions->level() != levelBefore);
    EXPECT_EQ(count(liver), std::size_t(gridSize.prod() - gridSize.x() * 10)) << "nothing erased before E";
    EXPECT_EQ(levels().size(), levelsBefore);
    EXPECT_TRUE(key(*erase, Qt::Key_E));
    EXPECT_TRUE(erase->eraser()->isEnabled());
    // Read again because the first drag has already changed them.
    double const window = displayOptions->window();
    double const level = displayOptions->level();
    axial.drag({world({3, 4, 5}), world({18, 12, 5})});
    EXPECT_EQ(displayOptions->window(), window);
    EXPECT_EQ(displayOptions->level(), level);
    EXPECT_EQ(count(spleen), std::size_t(gridSize.x() * 10)) << "locked";
    EXPECT_LT(count(liver), std::size_t(gridSize.prod() - gridSize.x() * 10));
    ASSERT_EQ(levels().size(), levelsBefore + 1);
    EXPECT_EQ(levels().back(), "Erase");

    EXPECT_TRUE(key(*erase, Qt::Key_U));
    EXPECT_FALSE(erase->form().EraserEnabled->isChecked());
    EXPECT_TRUE(erase->freeformSelector()->isEnabled());
    EXPECT_FALSE(erase->eraser()->isEnabled());
    // Cutting shows its pen as an override cursor. Qt keeps these on a stack, so setting it twice
    // would leave one behind after a single restore. The key presses and the data set change that
    // follow are the occasions on which a second one could be pushed.
    ASSERT_TRUE(QApplication::overrideCursor());
    key(*erase, Qt::Key_U);
    key(*erase, Qt::Key_U);
    erase->dataSetChanged();
    EXPECT_TRUE(key(*erase, Qt::Key_U, true, true));
    EXPECT_TRUE(erase->form().CuttingEnabled->isChecked()) << "auto-repeat";
    erase->active = false;
    erase->deactivate();
    EXPECT_FALSE(erase->form().CuttingEnabled->isChecked());
    EXPECT_FALSE(erase->form().EraserEnabled->isChecked());
    EXPECT_FALSE(QApplication::overrideCursor()) << "one pen, restored when the tool is left";
}

TEST_F(PaintTools, ScissorsKeepWhatTheLassoEnclosesAndLockedLabelsAndCheckTheSelectionsSize)
{
    auto erase = start<EraseAction>();
    std::fill_n(labels(), gridSize.prod(), liver);
    // 48 Spleen voxels in rows 0 and 1 of slice 7, outside the lasso: without the lock the cut
    // would remove them.
    std::fill_n(labels() + at(0, 0, 7), gridSize.x() * 2, spleen);
    lock(2);
    // The labels were written straight into memory, so the flag has to be set by hand.
    layer->setHasData(0, true, false);
    key(*erase, Qt::Key_U);
    std::size_t const levelsBefore = levels().size();
    // A square lasso over voxels 5..10 in x and y, extruded along z.
    std::vector<Eigen::Vector3d> const square{world({4.5, 4.5, 5}), world({10.5, 4.5, 5}), world({10.5, 10.5, 5}), world({4.5, 10.5, 5})};
    // The corners lie halfway between voxel centres, so no centre falls on the edge: 4.5 to 10.5
    // encloses 5..10, which is 36 voxels in each slice. Completing the polygon triggers the cut;
    // no button is pressed.
    erase->freeformSelector()->selectPolygon(square, Eigen::Vector3d::UnitZ());
    for (int z = 0; z < gridSize.z(); ++z)
        for (int y = 0; y < gridSize.y(); ++y)
            for (int x = 0; x < gridSize.x(); ++x)
            {
                bool const inside = x >= 5 && x <= 10 && y >= 5 && y <= 10;
                bool const locked = z == 7 && y < 2;
                ASSERT_EQ(labels()[at(x, y, z)], locked ? spleen : inside ? liver : 0) << x << " " << y << " " << z;
            }
    ASSERT_EQ(levels().size(), levelsBefore + 1);
    EXPECT_EQ(levels().back(), "Lasso Cut");
    EXPECT_FALSE(erase->freeformSelector()->selectedVolume());
    // The same lasso now finds only what was kept, so no empty level is recorded.
    erase->freeformSelector()->selectPolygon(square, Eigen::Vector3d::UnitZ());
    EXPECT_EQ(levels().size(), levelsBefore + 1) << "nothing left to cut";

    // A selection of another size than the label map cuts nothing.
    auto other = image({10, 10, 10}, {1, 1, 1}, [](int, int, int) { return 0; });
    // The selection is 10 x 10 x 10 against a map of 24 x 20 x 10. The 360 Liver voxels left by
    // the first cut stay and no level is added.
    erase->freeformSelector()->setImageToBeSelected(other.get());
    erase->freeformSelector()->selectPolygon({world({0, 0, 0}), world({1, 0, 0}), world({1, 1, 0})}, Eigen::Vector3d::UnitZ());
    EXPECT_EQ(count(liver), 36u * std::size_t(gridSize.z()));
    EXPECT_EQ(levels().size(), levelsBefore + 1);
}

TEST_F(PaintTools, ClearButtonsOverTheFrameChoicesInsideAndOutsideTheRegionEqualNumpy)
{
    auto erase = start<EraseAction>();
    // Frames 0 and 2 hold Liver in the lower half and Spleen in the upper half; frame 1 has no data flag.
    auto fill = [&] {
        for (int frame = 0; frame < frameCount; ++frame)
        {
            // Half the frame is 2400 voxels, so Liver fills slices 0..4 and Spleen 5..9. Refilled
            // before each case because clearing changes both labels and flags.
            std::fill_n(labels(frame), gridSize.prod() / 2, liver);
            std::fill_n(labels(frame) + gridSize.prod() / 2, gridSize.prod() / 2, spleen);
            layer->setHasData(std::size_t(frame), frame != 1, false);
        }
    };
    dataSet->image->setFocus(1);
    // Both are margins counted from their own side of the image: x 2..19, y 3..19 and z 1..7
    // remain, 18 * 17 * 7 = 2142 voxels that include both labels.
    dataSet->descriptor.viewerMetadata.roiLower = {2, 3, 1};
    dataSet->descriptor.viewerMetadata.roiUpper = {4, 0, 2};
    // The data set is announced again so that the tool takes up the new region and shows its check
    // box.
    erase->dataSetChanged();
    EXPECT_FALSE(erase->form().ClearROI->isHidden());

    QByteArray results;
    std::string cases;
    for (int mode = 0; mode < 5; ++mode)
        for (bool const roi : {false, true})
            for (bool const activeOnly : {false, true})
            {
                fill();
                erase->frameSelector()->setMode(mode);
                // The boxes count from 1, so 2..3 means frames 1 and 2. They matter in the range
                // mode only, although they are set for each case.
                erase->frameSelector()->fromBox()->setValue(2);
                erase->frameSelector()->toBox()->setValue(3);
                erase->form().ClearROI->setChecked(roi);
                lock(1, !activeOnly);    // Clear All spares the locked Liver; Clear Active removes the locked one
                std::size_t const levelsBefore = levels().size();
                key(*erase, activeOnly ? Qt::Key_T : Qt::Key_A);
                // A level is recorded even when no voxel changes: with only the focused frame
                // chosen, that is frame 1, which has no data flag and is skipped.
                EXPECT_EQ(levels().size(), levelsBefore + 1);
                EXPECT_EQ(levels().back(), activeOnly ? "Clear Label Liver" : "Clear All Labels");
                // All three frames are kept, not just the chosen ones, so a frame cleared by
                // mistake shows up. Twenty cases give 20 * 3 * 4800 = 288000 bytes.
                for (int frame = 0; frame < frameCount; ++frame)
                    results += bytes(*layer->labelMap, frame);
                cases += fmt::format("({}, {}, {}),", mode, roi ? "True" : "False", activeOnly ? "True" : "False");
            }
    // The modes of the selector as listed: only this, next ones, previous ones, range (2..3), all; focus on 1.
    std::string const script = fmt::format(R"(
import sys, numpy as np
shape = ({2}, {1}, {0})
data = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8).reshape(-1, 3, *shape)
ranges = [(1, 1), (1, 2), (0, 1), (1, 2), (0, 2)]
wrong = 0
for got, (mode, roi, active) in zip(data, [{3}]):
    start = np.zeros((3,) + shape, np.uint8); half = np.prod(shape) // 2
    start.reshape(3, -1)[:, :half] = 1; start.reshape(3, -1)[:, half:] = 2
    expected = start.copy()
    region = np.zeros(shape, bool)
    region[1:{2} - 2, 3:{1} - 0, 2:{0} - 4] = True
    for f in range(ranges[mode][0], ranges[mode][1] + 1):
        if f == 1:
            continue
        where = (start[f] == 1) if active else (start[f] != 1)
        if roi:
            where &= region
        expected[f][where] = 0
    wrong += int((expected != got).sum())
print(wrong)
)",
                                           gridSize.x(), gridSize.y(), gridSize.z(), cases);
    // In the script an active case clears label 1 and the others clear everything but label 1,
    // matching the lock on Liver. zip pairs cases and label bytes by position, so both must be
    // appended in the same order.
    TestSupport::ProcessResult const result = TestSupport::runPython(script, {}, results);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(std::stoi(result.output), 0);

    // A frame emptied completely loses its flag; one whose labels lie outside the region keeps it.
    fill();
    erase->frameSelector()->setMode(4);
    erase->form().ClearROI->setChecked(true);
    // Without the lock Clear All may take Liver too, which emptying a frame needs.
    lock(1, false);
    key(*erase, Qt::Key_A);
    EXPECT_EQ(layer->hasData(), (std::vector<bool>{true, false, true}));
    erase->form().ClearROI->setChecked(false);
    key(*erase, Qt::Key_A);
    EXPECT_EQ(layer->hasData(), (std::vector<bool>{false, false, false}));
}

TEST_F(PaintTools, ThresholdingBoundsFollowTheFrameAndTheEndsPushEachOther)
{
    // Frame 0 holds 0 .. 1000, frame 2 one constant value.
    auto* values = static_cast<std::int16_t*>(dataSet->image->mem(0)->data());
    for (int i = 0; i < gridSize.prod(); ++i)
        values[i] = std::int16_t(i % 1001);
    std::fill_n(static_cast<std::int16_t*>(dataSet->image->mem(2)->data()), gridSize.prod(), std::int16_t(7));
    auto threshold = start<ThresholdingAction>();
    Ui_AnnotationActionThresholding const& form = threshold->form();
    // The bounds leave 2% of the value range on each side: 0 - 20 and 1000 + 20. The ends start at
    // a quarter and three quarters of the 1040 between them, -20 + 260 = 240 and -20 + 780 = 760,
    // and the sliders show the same as percentages.
    EXPECT_DOUBLE_EQ(threshold->lowerBound(), -20.0);
    EXPECT_DOUBLE_EQ(threshold->upperBound(), 1020.0);
    EXPECT_DOUBLE_EQ(form.SpinBoxLow->value(), 240.0);
    EXPECT_DOUBLE_EQ(form.SpinBoxHigh->value(), 760.0);
    EXPECT_EQ(form.SliderLow->value(), 25);
    EXPECT_EQ(form.SliderHigh->value(), 75);
    EXPECT_DOUBLE_EQ(threshold->thresholdTool()->low(), 240.0);

    // 90% of the way is -20 + 936 = 916, above the high end's 760.
    form.SliderLow->setValue(90);
    EXPECT_DOUBLE_EQ(form.SpinBoxHigh->value(), form.SpinBoxLow->value()) << "the high end moved along";
    // Now the high end goes below the low one at 916 and pulls it down; both take the value
    // rounded to two decimals.
    form.SpinBoxHigh->setValue(100.126);
    EXPECT_DOUBLE_EQ(form.SpinBoxLow->value(), 100.13);
    EXPECT_DOUBLE_EQ(threshold->thresholdTool()->high(), 100.13) << "2 decimals";
    form.SpinBoxHigh->setValue(5000.0);
    EXPECT_DOUBLE_EQ(threshold->thresholdTool()->high(), 1020.0) << "limited to the bounds";

    // A constant frame gets finite bounds around its value and the range within them.
    dataSet->image->setFocus(2);
    // The new focus alone brings new bounds, 7 - 1 and 7 + 1, because a share of an empty range
    // would be 0. The sliders stand at 25 and 75 again.
    EXPECT_DOUBLE_EQ(threshold->lowerBound(), 6.0);
    EXPECT_DOUBLE_EQ(threshold->upperBound(), 8.0);
    EXPECT_EQ(form.SliderLow->value(), 25);
    EXPECT_EQ(form.SliderHigh->value(), 75);
    EXPECT_TRUE(std::isfinite(threshold->thresholdTool()->low()));
    EXPECT_FALSE(key(*threshold, Qt::Key_Q));
}

// A float frame holding infinities (as a NIfTI file may) gets the bounds of its finite values: with an infinity
// among them the range collapsed to one value and the sliders had nothing to divide.
TEST_F(PaintTools, ThresholdingBoundsOfAFloatFrameHoldingInfinitiesAreThoseOfItsFiniteValues)
{
    // Frame 1 held 16 bit integers, which cannot store an infinity, so a float frame replaces it.
    // The two infinities take the place of zeros at 0 and 101, but other zeros remain, for
    // instance at 202. The finite values therefore still run from 0 to 100 and the bounds are 0 -
    // 2 and 100 + 2.
    auto floats = std::make_unique<TypedImage<float>>(gridSize);
    for (int i = 0; i < gridSize.prod(); ++i)
        (*floats)[std::size_t(i)] = float(i % 101);    // 0 .. 100
    (*floats)[0] = std::numeric_limits<float>::infinity();
    (*floats)[101] = -std::numeric_limits<float>::infinity();
    dataSet->image->get(1)->update(std::shared_ptr<MemImage>(std::move(floats)));
    dataSet->image->setFocus(1);
    auto threshold = start<ThresholdingAction>();
    EXPECT_DOUBLE_EQ(threshold->lowerBound(), -2.0);
    EXPECT_DOUBLE_EQ(threshold->upperBound(), 102.0);
    EXPECT_GE(threshold->thresholdTool()->low(), -2.0);
    EXPECT_LT(threshold->thresholdTool()->low(), threshold->thresholdTool()->high());
    EXPECT_LE(threshold->thresholdTool()->high(), 102.0);
}

TEST_F(PaintTools, NumberBoxesTakeWhatIsTypedQuicklyAndClampItOnceWhenEditingFinishes)
{
    // Frame 0 holds 0 .. 1000: the range boxes go from -20 to 1020.
    auto* values = static_cast<std::int16_t*>(dataSet->image->mem(0)->data());
    for (int i = 0; i < gridSize.prod(); ++i)
        values[i] = std::int16_t(i % 1001);
    auto threshold = start<ThresholdingAction>();
    Ui_AnnotationActionThresholding const& form = threshold->form();
    QDoubleSpinBox* low = form.SpinBoxLow;
    QDoubleSpinBox* high = form.SpinBoxHigh;
    struct Case
    {
        QDoubleSpinBox* box;
        char const* typed;
        double low;
        double high;
    };
    // The cases build on each other, starting from 240 and 760. The first three set or clamp one
    // end; then 9.5 lowers the high end, 12.25 passes it and takes it along, and -5 pulls the low
    // end down in the same way.
    Case const cases[] = {
        {low, "200", 200.0, 760.0},      {low, "-5000", -20.0, 760.0},  {high, "2000", -20.0, 1020.0},
        {high, "9.5", -20.0, 9.5},       {low, "12.25", 12.25, 12.25},  {high, "-5", -5.0, -5.0},
    };
    for (Case const& c : cases)
    {
        double const lowBefore = threshold->thresholdTool()->low();
        c.box->selectAll();
        TestSupport::typeQuickly(c.box, c.typed);
        EXPECT_DOUBLE_EQ(threshold->thresholdTool()->low(), lowBefore) << c.typed << ": nothing applies while typing";
        TestSupport::pressKeyOn(c.box, Qt::Key_Return);
        EXPECT_DOUBLE_EQ(low->value(), c.low) << c.typed;
        EXPECT_DOUBLE_EQ(high->value(), c.high) << c.typed;
        EXPECT_DOUBLE_EQ(threshold->thresholdTool()->low(), c.low) << c.typed;
        EXPECT_DOUBLE_EQ(threshold->thresholdTool()->high(), c.high) << c.typed;
    }

    // The brush size box takes its typed diameter the same way, clamped to what the image allows.
    auto brush = start<BrushAction>();
    // The box is found by its suffix on the page of the tool started last, which is the brush.
    QDoubleSpinBox* size = nullptr;
    for (QDoubleSpinBox* box : pages.back()->findChildren<QDoubleSpinBox*>())
        if (box->suffix() == " mm")
            size = box;
    ASSERT_TRUE(size);
    size->selectAll();
    TestSupport::typeQuickly(size, "3.5");
    TestSupport::pressKeyOn(size, Qt::Key_Return);
    // The box shows a diameter and the setting holds a radius: 3.5 mm becomes 1.75.
    EXPECT_FLOAT_EQ(shared.brushSettings.radius, 1.75f);
    size->selectAll();
    TestSupport::typeQuickly(size, "90000");
    TestSupport::pressKeyOn(size, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(size->value(), size->maximum());
    EXPECT_FLOAT_EQ(shared.brushSettings.radius, float(size->maximum() / 2.0));
}

TEST_F(PaintTools, ThresholdingAllFramesEqualsNumpySparesLocksAndRecordsOneLevel)
{
    for (int frame = 0; frame < frameCount; ++frame)
    {
        auto* values = static_cast<std::int16_t*>(dataSet->image->mem(frame)->data());
        // 37 shares no factor with 1000, so any 1000 voxels in a row hold each value from 0 to 999
        // once, and frame * 11 shifts the pattern so that mixed-up frames are noticed.
        for (int i = 0; i < gridSize.prod(); ++i)
            values[i] = std::int16_t((i * 37 + frame * 11) % 1000);
        // Many of these first 300 voxels hold values within the range applied below, so only the
        // lock keeps Liver out of them.
        std::fill_n(labels(frame), 300, spleen);
        LazyInstantiatedDataComponent<HistogramDataComponent, SharedImageSet>::get(*dataSet->image)->minmaxOriginal(frame);
    }
    auto threshold = start<ThresholdingAction>();
    lock(2);
    threshold->frameSelector()->setMode(4);
    // Both ends belong to the range. The values are whole, so 612.5 takes 300..612, and a high end
    // rounded up to 613 would show.
    threshold->form().SpinBoxLow->setValue(300.0);
    threshold->form().SpinBoxHigh->setValue(612.5);
    std::size_t const levelsBefore = levels().size();
    threshold->form().Apply->click();
    ASSERT_EQ(levels().size(), levelsBefore + 1);
    EXPECT_EQ(levels().back(), "Threshold label Liver");
    EXPECT_EQ(layer->hasData(), (std::vector<bool>{true, true, true}));

    QByteArray written;
    for (int frame = 0; frame < frameCount; ++frame)
        written += bytes(*layer->labelMap, frame);
    std::string const script = fmt::format(R"(
import sys, numpy as np
got = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8).reshape(3, -1)
i = np.arange(got.shape[1])
wrong = 0
for f in range(3):
    values = (i * 37 + f * 11) % 1000
    expected = np.where((values >= 300) & (values <= 612.5), 1, 0)
    expected[:300] = 2
    wrong += int((expected != got[f]).sum())
print(wrong)
)");
    // The formula for the voxel values is repeated in the script and has to change along with the
    // loop above.
    TestSupport::ProcessResult const result = TestSupport::runPython(script, {}, written);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(std::stoi(result.output), 0);

    // The level covers every frame: undoing it brings every frame back.
    undo.previous();
    for (int frame = 0; frame < frameCount; ++frame)
        EXPECT_EQ(count(liver, frame), 0u) << frame;
}

TEST_F(PaintTools, PagesAndAPaintedViewRenderForAPersonToLookAt)
{
    QString const folder = qEnvironmentVariable("OMBRELIX_RENDER_DIR", QDir::tempPath());
    QDir().mkpath(folder);
    auto brush = start<BrushAction>();
    auto erase = start<EraseAction>();
    auto threshold = start<ThresholdingAction>();
    // The pages lie in the order in which their tools were started.
    for (auto [page, name] : {std::pair{pages[0].get(), "brush-page"}, std::pair{pages[1].get(), "erase-page"}, std::pair{pages[2].get(), "thresholding-page"}})
    {
        page->resize(380, page->sizeHint().height());
        QPixmap const picture = page->grab();
        EXPECT_FALSE(picture.isNull());
        picture.save(folder + "/" + name + ".png");
    }

    // A stroke across the sphere (Liver), then Spleen by thresholding the bone on this frame, seen in the axial view.
    threshold->deactivate();
    // All three tools were started and are active together; leaving the other two keeps the brush
    // as the one that takes the drag.
    erase->deactivate();
    brush->activate();
    Mouse const axial{display.sliceView(0)};
    key(*brush, Qt::Key_X);
    axial.drag({world({2, 3, 5}), world({12, 8, 5}), world({20, 16, 5})});
    key(*brush, Qt::Key_X, false);
    brush->deactivate();
    shared.labelMapSettings.active = {2};
    shared.labelMapSettings.changed.emitSignal();
    threshold->activate();
    threshold->frameSelector()->setMode(0);
    threshold->form().SpinBoxLow->setValue(500.0);
    threshold->form().SpinBoxHigh->setValue(1020.0);
    // Locking Liver keeps the part of the stroke that lies in the bone from turning into Spleen.
    lock(1);
    threshold->form().Apply->click();
    EXPECT_GT(count(spleen), 0u);
    EXPECT_GT(count(liver), 0u) << "the locked stroke survives in the sphere";
    Utils::Expected<QImage> const view = display.sliceView(0).screenshot(QSize(400, 400));
    // The checks on the labels have run by now; only the pictures need OpenGL.
    if (!view)
        GTEST_SKIP() << "no OpenGL for the view's picture: " << view.error();
    view->save(folder + "/painted-axial.png");

    // The previews: the threshold's over water and bone (all but the locked stroke), then the brush's outline and
    // the eraser's circle where the pointer hovers; each changes the picture.
    threshold->form().SpinBoxLow->setValue(-20.0);
    QImage const thresholdPreview = *display.sliceView(0).screenshot(QSize(400, 400));
    thresholdPreview.save(folder + "/threshold-preview-axial.png");
    EXPECT_NE(thresholdPreview, *view);
    threshold->deactivate();
    brush->activate();
    // A move without a press only hovers, so the labels stay as they were and a difference from
    // the first picture comes from the preview.
    axial.send(GUI::MouseEvent::Move, world({15, 15, 5}), GUI::NoModifier, false);
    QImage const outline = *display.sliceView(0).screenshot(QSize(400, 400));
    outline.save(folder + "/brush-preview-axial.png");
    EXPECT_NE(outline, *view);
    brush->deactivate();
    erase->activate();
    // Leaving the tool switches the eraser off, so E must arm it before its circle can appear.
    key(*erase, Qt::Key_E);
    axial.send(GUI::MouseEvent::Move, world({15, 15, 5}), GUI::NoModifier, false);
    QImage const circle = *display.sliceView(0).screenshot(QSize(400, 400));
    circle.save(folder + "/eraser-preview-axial.png");
    EXPECT_NE(circle, *view);
}

TEST_F(PaintTools, EraseSettingsApplyOnlyWhatIsPresentAndInRange)
{
    auto erase = start<EraseAction>();
    Properties stored;
    stored.setParam("frameSelection", 4);
    stored.setParam("clearROI", true);
    erase->configure(&stored);
    EXPECT_EQ(erase->frameSelector()->mode(), 4);
    EXPECT_TRUE(erase->form().ClearROI->isChecked());
    // The modes run from 0 to 4, so 5 and -1 are the nearest values outside. Such a value is
    // dropped and not clamped: -1 would otherwise give 0 instead of the stored 4.
    for (int const outOfRange : {5, -1, 1000})
    {
        Properties bad;
        bad.setParam("frameSelection", outOfRange);
        erase->configure(&bad);
        EXPECT_EQ(erase->frameSelector()->mode(), 4) << outOfRange;
        EXPECT_TRUE(erase->form().ClearROI->isChecked()) << "an absent key changes nothing";
    }
    Properties written;
    erase->configuration(&written);
    // The start values differ from the expected ones, so the checks pass only if param() wrote to
    // them.
    int mode = -1;
    bool clearROI = false;
    EXPECT_TRUE(written.param("frameSelection", mode));
    EXPECT_TRUE(written.param("clearROI", clearROI));
    EXPECT_EQ(mode, 4);
    EXPECT_TRUE(clearROI);
}
