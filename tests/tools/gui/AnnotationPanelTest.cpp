#include "sdk/core/GlobalSettings.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/tools/gui/PanelFixture.h"
#include "utils/DadoruSettings.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::PanelFixture;
using TestSupport::StandInAction;

namespace {

// Writes the redo setting through a short-lived DadoruSettings object; the value outlives the
// object. ASSERT_TRUE in a helper returns from the helper only, so a failed initialisation marks
// the test as failed but does not stop the caller.
void setRedoWithCtrlY(bool on)
{
    // A function-local static runs the initialisation on the first call only; later calls reuse
    // its result.
    static bool const initialised = bool(GlobalSettings::init("Ombrelix", "Tools Panel Test"));
    ASSERT_TRUE(initialised);
    DadoruSettings settings;
    settings.m_redoWithCtrlY.setValue(on);
}

}    // namespace

TEST(AnnotationPanel, FunctionKeysFollowTheListedRowAndSwitchBackAndTheRebuiltListForgets)
{
    PanelFixture fixture;
    fixture.listOnly({"Pointer", "Brush", "Thresholding"});
    fixture.load();
    EXPECT_EQ(fixture.current(), "Pointer");
    EXPECT_TRUE(fixture.tool("Pointer")->active);
    // The key is the row in the list, whatever tools are left out before it.
    EXPECT_EQ(fixture.functionKey("Brush"), Qt::Key_F2);
    // Thresholding is the third name given to listOnly, hence F3.
    EXPECT_EQ(fixture.functionKey("Thresholding"), Qt::Key_F3);

    EXPECT_TRUE(fixture.press(Qt::Key_F3));
    EXPECT_EQ(fixture.current(), "Thresholding");
    EXPECT_FALSE(fixture.tool("Pointer")->active);
    EXPECT_TRUE(fixture.tool("Thresholding")->active);
    EXPECT_TRUE(fixture.press(Qt::Key_F3));
    EXPECT_EQ(fixture.current(), "Pointer") << "the same key again returns to the tool before";
    // With three rows, F4 is the first key without a tool. The panel still consumes such keys, so
    // they do not reach anything else.
    for (int const beyond : {Qt::Key_F4, Qt::Key_F5, Qt::Key_F12})
    {
        EXPECT_TRUE(fixture.press(beyond)) << "consumed although no row holds a tool";
        EXPECT_EQ(fixture.current(), "Pointer");
    }
    // The last argument marks the event as auto-repeat. F2 belongs to Brush, so a panel that
    // ignored the flag would switch here.
    EXPECT_TRUE(fixture.press(Qt::Key_F2, Qt::NoModifier, true));
    EXPECT_EQ(fixture.current(), "Pointer") << "auto-repeat does nothing";

    // Makes Brush current with Pointer as the tool before it, so that there is something to forget
    // when the list is rebuilt.
    fixture.press(Qt::Key_F2);
    EXPECT_EQ(fixture.current(), "Brush");
    // Brush stays in the second row of the longer list, so F2 is still its key. If the earlier
    // tool were remembered, the next F2 would go back to Pointer.
    fixture.listOnly({"Pointer", "Brush", "Thresholding", "Measurements"});
    EXPECT_EQ(fixture.current(), "Brush") << "the current tool stays";
    fixture.press(Qt::Key_F2);
    EXPECT_EQ(fixture.current(), "Brush") << "the earlier tool is forgotten with the rebuilt list";
}

TEST(AnnotationPanel, UndoAndRedoKeysFollowTheSettingAndDrawContourComesFirst)
{
    PanelFixture fixture;
    fixture.listOnly({"Pointer", "Brush", "Draw Contour", "Undo/Redo"});
    fixture.load();
    UndoAction& undo = *fixture.undo();
    fixture.tools.labels(0, 0)[0] = 1;
    // Records one step to work with: each undo below takes currentLevel(0) to 0 and each redo
    // takes it back to 1.
    fixture.panel->sharedState().undo.recordUndoLevel("Paint Liver", {0});
    fixture.choose("Undo/Redo");
    ASSERT_EQ(fixture.current(), "Undo/Redo");

    // The redo pair is the combination that redoes under the given setting; the other pair is the
    // one that redoes under the opposite setting and must be left alone.
    struct Case
    {
        bool ctrlY;
        int redoKey;
        Qt::KeyboardModifiers redoModifiers;
        int otherKey;
        Qt::KeyboardModifiers otherModifiers;
    };
    for (Case const& c : {Case{true, Qt::Key_Y, Qt::ControlModifier, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
                          Case{false, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Y, Qt::ControlModifier}})
    {
        setRedoWithCtrlY(c.ctrlY);
        // Ctrl+Z undoes under both settings. Each pass ends with a redo to level 1, which is what
        // lets the second pass undo again.
        EXPECT_TRUE(fixture.press(Qt::Key_Z, Qt::ControlModifier));
        EXPECT_EQ(undo.currentLevel(0), 0u) << c.ctrlY;
        EXPECT_FALSE(fixture.press(c.otherKey, c.otherModifiers)) << "an ordinary key for the undo tool";
        EXPECT_EQ(undo.currentLevel(0), 0u) << c.ctrlY;
        EXPECT_TRUE(fixture.press(c.redoKey, c.redoModifiers, true));
        EXPECT_EQ(undo.currentLevel(0), 0u) << "auto-repeat does nothing";
        EXPECT_TRUE(fixture.press(c.redoKey, c.redoModifiers));
        EXPECT_EQ(undo.currentLevel(0), 1u) << c.ctrlY;
    }
    // The setting is not tied to the fixture, so tests run later in the same process would
    // otherwise see the false of the last case.
    setRedoWithCtrlY(true);

    // The contour tool undoes its own drawing steps first.
    fixture.choose("Draw Contour");
    StandInAction& contour = *fixture.tool("Draw Contour");
    ASSERT_TRUE(contour.active);
    contour.consumeInput = [](QEvent*) { return true; };
    fixture.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undo.currentLevel(0), 1u);
    EXPECT_EQ(contour.calls.back(), "input");
    contour.consumeInput = [](QEvent*) { return false; };
    fixture.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undo.currentLevel(0), 0u);
}

TEST(AnnotationPanel, LoadingPutsABrushRadiusOutsideTheImagesRangeInTheMiddleOfIt)
{
    // The range runs from half the smallest spacing to the smaller of half the smallest extent and 128 spacings.
    struct Case
    {
        Eigen::Vector3i size;
        Eigen::Vector3d spacing;
        float radius;
    };
    // The expected radius is the middle of the range. For 160 x 128 x 6 voxels of 0.7, 0.7 and 5
    // mm the lower end is 0.35; the extents are 112, 89.6 and 30, so the upper end is the smaller
    // of 15 and 89.6, and (0.35 + 15) / 2 = 7.675. For 8 x 8 x 2 it is (0.5 + 1) / 2 = 0.75.
    for (Case const& c : {Case{{64, 64, 64}, {1.0, 1.0, 1.0}, 16.25f}, Case{{128, 128, 128}, {1.0, 1.0, 1.0}, 32.25f},
                          Case{{160, 128, 6}, {0.7, 0.7, 5.0}, 7.675f}, Case{{8, 8, 2}, {1.0, 1.0, 1.0}, 0.75f}})
    {
        PanelFixture fixture(false, false, c.size, c.spacing);
        // Zero lies below the lower end of every range here, so loading has to replace it.
        fixture.panel->sharedState().brushSettings.radius = 0.0f;
        fixture.load();
        EXPECT_FLOAT_EQ(fixture.panel->sharedState().brushSettings.radius, c.radius) << c.size.transpose();
    }

    // Unit spacing over 128 voxels allows radii from 0.5 to 64 mm.
    PanelFixture fixture(false, false, {128, 128, 128}, {1.0, 1.0, 1.0});
    fixture.panel->sharedState().brushSettings.radius = 0.0f;
    std::vector<bool> changes;
    // Connected before loading, so that the correction made by the load is recorded together with
    // its argument.
    fixture.panel->sharedState().brushSettings.changed.connect([&](bool realign) { changes.push_back(realign); });
    DataSet& dataSet = fixture.load();
    EXPECT_FLOAT_EQ(fixture.panel->sharedState().brushSettings.radius, 32.25f);
    EXPECT_EQ(changes, std::vector<bool>{false});
    // A radius inside the range stays.
    fixture.panel->dataUnloaded();
    // Assigning the field sends no signal, so the count of one checked below also shows that the
    // second load announced nothing.
    fixture.panel->sharedState().brushSettings.radius = 3.0f;
    fixture.panel->dataLoaded(dataSet);
    EXPECT_FLOAT_EQ(fixture.panel->sharedState().brushSettings.radius, 3.0f);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(fixture.panel->sharedState().painter.labelMap(), dataSet.pixelwise()->labelMap.get());
    fixture.panel->dataUnloaded();
    // The label map belongs to the dataset, so the painter must let go of its pointer when the
    // dataset is unloaded.
    EXPECT_EQ(fixture.panel->sharedState().painter.labelMap(), nullptr);
}

TEST(AnnotationPanel, BannerSaysWhyTheDatasetCannotBeEdited)
{
    // mayAnnotate defaults to true, so only the last case has to spell it out.
    struct Case
    {
        char const* what;
        bool readOnlyProject;
        bool readOnlyDataset;
        bool mayEdit;
        char const* banner;
        bool mayAnnotate = true;
    };
    for (Case const& c : {Case{"editable", false, false, true, ""},
                          Case{"read-only project", true, false, true, "The dataset cannot be edited because the project is read-only"},
                          Case{"read-only dataset", false, true, true, "This dataset is read-only and cannot be edited."},
                          // Records (names, tags) are another right: the labels stay editable.
                          Case{"no right to edit records", false, false, false, ""},
                          Case{"no right to annotate", false, false, true, "You don't have the permission to edit this dataset.", false}})
    {
        PanelFixture fixture(c.readOnlyProject);
        fixture.tools.descriptor->readOnly = c.readOnlyDataset;
        fixture.tools.project->permissions.canEditData = c.mayEdit;
        fixture.tools.project->permissions.canAnnotate = c.mayAnnotate;
        fixture.tools.load();
        fixture.panel->dataLoaded(*fixture.tools.project->currentDataSet);
        EXPECT_EQ(fixture.panel->bannerText(), c.banner) << c.what;
        // The conversion to QString makes this a comparison of text; comparing the char pointer
        // with a literal would compare addresses.
        EXPECT_EQ(fixture.panel->bannerShown(), QString(c.banner) != "") << c.what;
        if (c.readOnlyProject)
        {
            // ASSERT rather than EXPECT, because the next line indexes the list.
            ASSERT_EQ(fixture.panel->actions().size(), 1u) << "a read-only project keeps only the pointer";
            EXPECT_EQ(fixture.panel->actions()[0].text, "Pointer");
        }
        if (c.readOnlyDataset)
        {
            EXPECT_NE(fixture.tool("Pointer")->dataSet, nullptr) << "read-only tools still get the dataset";
            EXPECT_EQ(fixture.tool("Brush")->dataSet, nullptr);
        }
    }
}

TEST(AnnotationPanel, ADatasetLockedByAnotherNamesTheHolderAndTheBannerFollowsTheLock)
{
    PanelFixture fixture(false, false, {16, 12, 4}, {0.5, 0.5, 2.0}, Project::Remote);
    fixture.listOnly({"Pointer", "Brush"});
    // This right stays off to the end of the test, yet the brush works once the lock is held:
    // annotating does not depend on it.
    fixture.tools.project->permissions.canEditData = false;
    DataDescriptor& descriptor = *fixture.tools.descriptor;
    descriptor.lockedByOtherUser = true;
    descriptor.lockHolder = "ben";
    // Built as 09:05 local time and stored as UTC, so the 09:05 expected in the banner means that
    // it is shown in local time.
    descriptor.lockedSince = QDateTime(QDate::currentDate(), QTime(9, 5)).toUTC();
    DataSet& dataSet = fixture.load();
    EXPECT_EQ(fixture.panel->bannerText(), "Locked by ben since 09:05: the dataset is open read-only until the lock is released.");
    EXPECT_TRUE(fixture.panel->bannerShown());
    // A locked tool can still be chosen: Brush becomes the current tool but is neither activated
    // nor given the dataset.
    fixture.press(Qt::Key_F2);
    EXPECT_EQ(fixture.current(), "Brush");
    EXPECT_FALSE(fixture.tool("Brush")->active);
    EXPECT_EQ(fixture.tool("Brush")->dataSet, nullptr);
    EXPECT_EQ(fixture.tool("Pointer")->dataSet, &dataSet) << "looking needs no lock";

    // The holder lets go and this copy takes the lock: the user is told, and the brush works without reopening.
    descriptor.setLockHolder(std::nullopt);
    // The lock is assigned before the signal is sent, since the panel updates the banner and the
    // tools on the signal.
    dataSet.lock = DatasetLock{"AbCdEfGh123456", std::chrono::system_clock::now() + std::chrono::hours(1)};
    dataSet.lockChanged.emitSignal();
    EXPECT_EQ(fixture.panel->bannerText(), "The lock has been released: you can edit the dataset now.");
    EXPECT_TRUE(fixture.tool("Brush")->active);
    EXPECT_EQ(fixture.tool("Brush")->dataSet, &dataSet);

    // Lost again: the banner says so and the brush stops.
    dataSet.lock.reset();
    // Now there is neither a lock of our own nor a known holder, which gives the general message
    // with the advice to retry.
    dataSet.lockChanged.emitSignal();
    EXPECT_EQ(fixture.panel->bannerText(), "The dataset could not be locked for editing, so it is open read-only. Open it again to retry.");
    EXPECT_FALSE(fixture.tool("Brush")->active);
    EXPECT_EQ(fixture.tool("Brush")->dataSet, nullptr);
    // A change of holder updates the banner without lockChanged. The last two fields are left
    // empty, and the text then has no "since" part.
    descriptor.setLockHolder(DatasetLockHolder{descriptor.id, 2, "cai", {}, {}});
    EXPECT_EQ(fixture.panel->bannerText(), "Locked by cai: the dataset is open read-only until the lock is released.");
}

TEST(AnnotationPanel, DisabledToolsAreWholeNamesAndTheCurrentOneFallsBack)
{
    PanelFixture fixture;
    fixture.load();
    fixture.listOnly({"Pointer", "Brush", "Thresholding"});
    fixture.press(Qt::Key_F3);
    ASSERT_EQ(fixture.current(), "Thresholding");

    // The names are separated by semicolons. The first two entries merely contain the names of
    // listed tools; only the third equals one.
    fixture.tools.project->settings.disabledActions = "Thresholding Old;Brush Plus;Thresholding";
    // Changing the settings string does not reach the panel by itself, so the refresh is asked
    // for.
    fixture.panel->refreshActionsAvailable();
    QStringList listed;
    // visibleActions yields indices into actions(), not the actions themselves.
    for (int index : fixture.panel->visibleActions())
        listed << fixture.panel->actions()[std::size_t(index)].text;
    EXPECT_FALSE(listed.contains("Thresholding"));
    EXPECT_TRUE(listed.contains("Brush")) << "a name that only contains another is not that name";
    EXPECT_EQ(fixture.current(), "Pointer");
    EXPECT_TRUE(fixture.tool("Pointer")->active);
    EXPECT_FALSE(fixture.tool("Thresholding")->active);
}

TEST(AnnotationPanel, SettingsOfToolsAndSharedStateGoIntoTheirBlocks)
{
    PanelFixture fixture;
    fixture.panel->sharedState().brushSettings.radius = 3.0f;
    fixture.undo()->enabledBox()->setChecked(false);
    Properties stored;
    fixture.panel->configuration(&stored);
    // The shared state has a block of its own, and the tool's block is found under the same name
    // by which the tool is listed.
    ASSERT_NE(stored.subProperties("actionsSharedState"), nullptr);
    ASSERT_NE(stored.subProperties("Undo/Redo"), nullptr);

    PanelFixture other;
    other.panel->configure(&stored);
    EXPECT_EQ(other.panel->sharedState().brushSettings.radius, 3.0f);
    EXPECT_FALSE(other.undo()->enabledBox()->isChecked());
}

TEST(AnnotationPanel, OpacityAndVisibilityReachTheLabelMapAndTheSharedSettings)
{
    PanelFixture fixture;
    // The arguments are the 2D opacity, the 3D opacity, the 2D visibility and the 3D visibility.
    fixture.panel->setPixelwiseOpacityVisibility(0.5f, 0.25f, true, false);
    EXPECT_EQ(fixture.panel->sharedState().labelMapSettings.globalOpacity2D, 1.0f) << "nothing without a dataset";

    DataSet& dataSet = fixture.load();
    int changes = 0;
    fixture.panel->sharedState().labelMapSettings.changed.connect([&] { ++changes; });
    fixture.panel->setPixelwiseOpacityVisibility(0.5f, 0.25f, true, false);
    SharedImageSet const& labels = *dataSet.pixelwise()->labelMap;
    EXPECT_DOUBLE_EQ(labels.components().get<DisplayOptions2d>()->alpha(), 0.5);
    EXPECT_DOUBLE_EQ(labels.components().get<DisplayOptions3d>()->alpha(), 0.25);
    // In 3D the image takes the complement of the label map's opacity: 1 - 0.25 = 0.75.
    EXPECT_DOUBLE_EQ(dataSet.image->components().get<DisplayOptions3d>()->alpha(), 0.75);
    LabelMapSettings const& settings = fixture.panel->sharedState().labelMapSettings;
    EXPECT_EQ(settings.globalOpacity3D, 0.25f);
    EXPECT_FALSE(settings.globalVisibility3D);
    // Four values set in one call are announced once.
    EXPECT_EQ(changes, 1);
}
