/*
 * Drives the connected-components tool through its form buttons and mouse callback, and checks the
 * stage, the component numbers, the label assignments and the label map that result. The tests
 * paint boxes straight into the label map, then either raise its data timestamp or click a start
 * button. An analysis runs on its own thread, so its result can be read only after the helper has
 * waited for the threads and handled their events. Component numbers follow from the analysis, so
 * the tests mostly look them up at a voxel, whereas assignments map such a number to a label's
 * index in the project's list.
 */
#include "app/StyleSheets.h"
#include "sdk/core/ScopeGuard.h"
#include "segmentation/ConnectedComponentsAction.h"
#include "sdk/image/Slice.h"
#include "tests/model/CapturedLog.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/gui/SingleToolFixture.h"
#include "widgets/LabelSelector.h"
#include "widgets/FramedIconAndText.h"
#include "widgets/UiHelpers.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QWidgetAction>

#include <cmath>
#include <functional>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;
using Stage = ConnectedComponentsAction::Stage;

namespace {

Eigen::Vector3i const frameSize(24, 20, 6);

/// The connected-components tool working in the views of a display, on two frames of 24 x 20 x 6 voxels of
/// 0.5 x 0.5 x 2 mm.
struct ComponentsTool
{
    // The tool already starts an analysis when the fixture activates it, so each test begins only
    // once that first result is in.
    ComponentsTool() { settle(); }

    /// Waits until every analysis thread has reported and the reports are handled.
    void settle()
    {
        // A thread that has ended may still have its report waiting in the event queue. The events
        // are therefore processed after the wait; in the other order a late report would be
        // missed.
        EXPECT_TRUE(eventually([this] { return tool().runningThreads() == 0; }));
        QCoreApplication::processEvents();
    }
    /// The label map changed: the tool analyses it again (Auto-Start is on).
    void analyse()
    {
        // Writing voxels alone tells the tool nothing; the new timestamp is what makes it start
        // again.
        fixture.dataSet->pixelwise()->incrementDataTimestamp();
        settle();
    }
    // Fills the voxels from low to high, both corners included, so {2, 2, 0} to {7, 7, 5} is 6 x 6
    // x 6 = 216 voxels. The corners must lie inside the frame, as the index is not checked. No
    // timestamp changes here, so call analyse() or click a start button afterwards.
    void box(Eigen::Vector3i const& low, Eigen::Vector3i const& high, std::uint8_t value, int frame = 0)
    {
        for (int z = low.z(); z <= high.z(); ++z)
            for (int y = low.y(); y <= high.y(); ++y)
                for (int x = low.x(); x <= high.x(); ++x)
                    fixture.labels(frame)[std::size_t(x + frameSize.x() * (y + frameSize.y() * z))] = value;
    }
    // Voxels lie with x running fastest, then y, then z: (3, 3, 2) is at 3 + 24 * (3 + 20 * 2) =
    // 1035.
    std::uint8_t labelAt(int x, int y, int z) const { return fixture.labels(0)[std::size_t(x + frameSize.x() * (y + frameSize.y() * z))]; }
    // Reads the component number in the first frame, not the label. Call settle() first, or the
    // number may come from an earlier analysis.
    std::uint8_t componentAt(int x, int y, int z) const
    {
        return static_cast<ComponentImage const*>(tool().componentImage().mem(0))->getValue(x, y, z);
    }
    // Turns voxel indices into millimetres by the spacing alone, so (3, 3, 2) becomes (1.5, 1.5,
    // 4.0). Fractions are allowed, which the drawn circle needs.
    static Eigen::Vector3d world(double x, double y, double z) { return {x * 0.5, y * 0.5, z * 2.0}; }
    // Looks the view up by its plane, so that the tests do not depend on the order of the
    // display's views. Without an axial one the first view serves.
    ImageView2D& axialView()
    {
        for (int i = 0; i < 3; ++i)
            if (display.sliceView(i).sliceView().glSlice().plane() == Slice::AnatomicalPlane::Axial)
                return display.sliceView(i);
        return display.sliceView(0);
    }
    // Passes one mouse event to the tool as if it came from the axial view; true means that the
    // tool took it. A click is a call with primary true and then one with false, while a lone
    // false is a hover.
    bool mouse(bool primary, Eigen::Vector3d const& at) { return tool().mouseCallback(primary, false, at, axialView()); }
    ConnectedComponentsAction& tool() { return fixture.tool; }
    ConnectedComponentsAction const& tool() const { return fixture.tool; }
    std::vector<std::string> levels() const { return fixture.undo.levelNames(0); }

    // Declared before the fixture, which gets its address: the display is thus built first and
    // destroyed last, and outlives the tool that works in its views.
    GUI::RadiologyDisplay display;
    SingleToolFixture<ConnectedComponentsAction> fixture{frameSize, 2, &display};
};

/// Info lines reach the log while it lives.
struct InfoLog
{
    // The level is global to the process, hence the destructor. It sets the fixed level 3 rather
    // than the one found here, so the end of an inner object also ends the Info lines for an outer
    // one.
    InfoLog() { Log::setGlobalLevel(2); }
    ~InfoLog() { Log::setGlobalLevel(3); }
    CapturedLog log;
    bool has(std::string const& message) const { return log.contains(Log::Level::Info, "", message); }
};

}    // namespace

TEST(ConnectedComponentsTool, StagesFollowTheAnalysesAndTheirStamps)
{
    ComponentsTool components;
    ConnectedComponentsAction& tool = components.tool();
    // Activation analysed the empty frame: only the background, nothing left to assign.
    EXPECT_EQ(tool.stage(), Stage::Assigning);
    // The background counts as a component, so every expected count is one more than the number of
    // painted regions.
    EXPECT_EQ(tool.componentCount(), 1);
    EXPECT_EQ(tool.form().UnassignedComponents->text(), "0 unassigned components");
    EXPECT_TRUE(tool.form().AcceptAssignment->isEnabled());

    InfoLog info;
    tool.form().Reset->click();
    EXPECT_EQ(tool.stage(), Stage::Idle);
    tool.form().StartAnalysis->click();
    EXPECT_EQ(tool.stage(), Stage::Analysing);
    EXPECT_FALSE(tool.labelSelector()->isEnabled());
    // A second click on the same button cancels. The stage is Idle at once, without waiting for
    // the thread.
    tool.form().StartAnalysis->click();
    EXPECT_EQ(tool.stage(), Stage::Idle);
    // Lets the cancelled analysis deliver its report. It must be logged and dropped, and must not
    // move the stage on to Assigning.
    components.settle();
    EXPECT_EQ(tool.stage(), Stage::Idle);
    EXPECT_TRUE(info.has("Not expecting an analysis, ignoring"));
    EXPECT_TRUE(tool.labelSelector()->isEnabled());

    // The label map changes while an analysis runs: back to Idle and a new analysis; the old result is dropped as
    // outdated, or as not expected when the new one came first.
    components.box({2, 2, 0}, {7, 7, 5}, 1);
    // The box was written without a new timestamp, so this click starts the analysis that the next
    // change makes outdated.
    tool.form().StartAnalysis->click();
    InfoLog changed;
    components.fixture.dataSet->pixelwise()->incrementDataTimestamp();
    EXPECT_EQ(tool.stage(), Stage::Analysing);
    components.settle();
    EXPECT_TRUE(changed.has("Outdated analysis, ignoring") || changed.has("Not expecting an analysis, ignoring"));
    EXPECT_EQ(tool.stage(), Stage::Assigning);
    EXPECT_EQ(tool.componentCount(), 2);
    EXPECT_EQ(tool.form().UnassignedComponents->text(), "1 unassigned component");
    EXPECT_FALSE(tool.form().AcceptAssignment->isEnabled());

    // A tool destroyed while its analysis runs waits for the thread, whose report then goes nowhere.
    {
        // With 200 x 200 x 40 = 1.6 million voxels the analysis is still running right after
        // construction. There is no settle() here on purpose, as the closing brace has to destroy
        // the tool in the middle of its work.
        SingleToolFixture<ConnectedComponentsAction> large({200, 200, 40}, 1);
        EXPECT_EQ(large.tool.stage(), Stage::Analysing);
    }
    // Delivers whatever the destroyed tool's thread left in the queue; a report that still reached
    // for the tool would show here.
    QCoreApplication::processEvents();
}

TEST(ConnectedComponentsTool, AcceptWritesTheValuesOfTheAssignedLabelsAsOneUndoLevel)
{
    ComponentsTool components;
    std::vector<PixelwiseLabelType>& labels = components.fixture.tools.project->pixelwise()->types();
    // Values that differ from the indices tell the two apart: assignments must hold index 2, while
    // Accept must write the voxel value 9.
    labels[1].value = 4;
    labels[2].value = 9;
    components.box({2, 2, 0}, {7, 7, 5}, 4);
    components.box({14, 2, 0}, {21, 9, 5}, 4);
    components.analyse();
    ConnectedComponentsAction& tool = components.tool();
    ASSERT_EQ(tool.componentCount(), 3);
    std::uint8_t const small = components.componentAt(3, 3, 2);

    RecordedDialogs dialogs;
    // The recorded menu answers with its third entry, Spleen, in place of a user.
    dialogs.menuChoice = 2;
    QStringList unusedMarks;
    // Runs while the menu exists and collects the entries whose row carries the unused mark. The
    // mark is in a label inside the row's widget, not in the action's text, so the widget has to
    // be searched.
    dialogs.onMenu = [&](QtHelpers::DialogRequest const& request) {
        for (QAction* action : qobject_cast<QMenu*>(request.widget)->actions())
            for (QLabel* text : static_cast<QWidgetAction*>(action)->defaultWidget()->findChildren<QLabel*>())
                if (text->text().contains("(unused)"))
                    unusedMarks << action->text();
    };
    tool.setPointerPosition(QPoint(100, 100));
    tool.form().AssignManually->click();
    EXPECT_TRUE(components.mouse(true, ComponentsTool::world(3, 3, 2)));
    EXPECT_TRUE(components.mouse(false, ComponentsTool::world(3, 3, 2)));
    ASSERT_EQ(dialogs.requests().size(), 1u);
    EXPECT_EQ(dialogs.requests()[0].options, (QStringList{"Background", "Liver", "Spleen"}));
    // Liver is marked unused although both boxes hold its value: the mark tells whether a
    // component is assigned to the label, not whether the label map contains it.
    EXPECT_EQ(unusedMarks, (QStringList{"Background", "Liver", "Spleen"}));
    EXPECT_EQ(tool.assignments(), (ComponentAssignments{{small, 2}}));
    unusedMarks.clear();
    // Now nothing is chosen, so the menu is opened only to read its marks again. Spleen has lost
    // its mark through the assignment above, which stays as it was.
    dialogs.menuChoice = -1;
    components.mouse(true, ComponentsTool::world(3, 3, 2));
    components.mouse(false, ComponentsTool::world(3, 3, 2));
    EXPECT_EQ(unusedMarks, (QStringList{"Background", "Liver"}));

    tool.form().PossibleAssignments->setCurrentIndex(1);
    tool.form().SetUnassignedTo->click();
    EXPECT_EQ(tool.form().UnassignedComponents->text(), "0 unassigned components");
    std::size_t const levelsBefore = components.levels().size();
    tool.form().AcceptAssignment->click();
    EXPECT_EQ(components.labelAt(3, 3, 2), 9);
    EXPECT_EQ(components.labelAt(15, 3, 2), 0);
    EXPECT_EQ(components.labelAt(0, 0, 0), 0);
    // However many components are written, Accept adds exactly one undo level.
    ASSERT_EQ(components.levels().size(), levelsBefore + 1);
    EXPECT_EQ(components.levels().back(), "Connected components assignment");
    EXPECT_TRUE(components.fixture.dataSet->pixelwise()->hasData()[0]);
    // The tool's own change of the label map starts no analysis.
    components.settle();
    EXPECT_EQ(tool.stage(), Stage::Idle);
}

TEST(ConnectedComponentsTool, TheLabelMenuHighlightsAndTakesThePointerAndTheKeys)
{
    qApp->setStyleSheet(Dadoru::loadApplicationStyleSheet());
    // The style sheet and the style variables belong to the whole process, so the guard resets
    // them even when an ASSERT leaves the test early. Being declared before the tool, it runs
    // after the tool is gone.
    Utils::ScopeGuard const plain([] {
        qApp->setStyleSheet(QString());
        UI::g_uiStyleVariables.clear();
    });
    ComponentsTool components;
    components.box({2, 2, 0}, {7, 7, 5}, 1);
    components.analyse();
    ConnectedComponentsAction& tool = components.tool();
    ASSERT_EQ(tool.componentCount(), 2);
    std::uint8_t const component = components.componentAt(3, 3, 2);
    tool.setPointerPosition(QPoint(100, 100));
    tool.form().AssignManually->click();

    // Lists the rows drawn as chosen, judged by the background role of each row's widget. Exactly
    // one name is expected, so a row that kept its highlight would fail the test too.
    auto highlighted = [](QMenu* menu) {
        QStringList names;
        for (QAction* action : menu->actions())
            if (static_cast<QWidgetAction*>(action)->defaultWidget()->backgroundRole() == QPalette::Highlight)
                names << action->text();
        return names;
    };
    struct Way
    {
        char const* name;
        /// Picks "Spleen" in the open menu as a user does.
        std::function<void(QMenu*)> pick;
        // Index of the label the component must have afterwards. The two ways expect different
        // labels, so the second also shows that a new choice replaces the old one.
        std::uint8_t expected;
    };
    Way const ways[] = {
        {"pointer",
         [&](QMenu* menu) {
             QWidget* const row = static_cast<QWidgetAction*>(menu->actions()[2])->defaultWidget();
             // The row's geometry is relative to the menu, which suits the events below, as they
             // are sent to the menu's window.
             QPoint const over = row->geometry().center();
             // The pointer comes in from the menu's left edge, as a hand moves it.
             for (int x : {2, over.x() / 2, over.x()})
                 TestSupport::systemMouse(menu->windowHandle(), QEvent::MouseMove, QPoint(x, over.y()), Qt::NoButton, Qt::NoButton);
             EXPECT_EQ(highlighted(menu), QStringList{"Spleen"});
             // As the user sees it under the application's style sheet: the menu's highlight colour.
             QImage const shown = row->grab().toImage();
             // The pixel is taken near the left edge at half height, to meet the row's background
             // rather than its text.
             EXPECT_EQ(shown.pixelColor(2, shown.height() / 2), QColor("#29abe2"));
             TestSupport::systemMouse(menu->windowHandle(), QEvent::MouseButtonPress, over, Qt::LeftButton, Qt::LeftButton);
             TestSupport::systemMouse(menu->windowHandle(), QEvent::MouseButtonRelease, over, Qt::LeftButton, Qt::NoButton);
         },
         2},
        {"keys",
         [&](QMenu* menu) {
             // No row is chosen when the menu opens: the first Down goes to Background, the second
             // to Liver.
             TestSupport::pressKeyOn(menu, Qt::Key_Down);
             TestSupport::pressKeyOn(menu, Qt::Key_Down);
             EXPECT_EQ(highlighted(menu), QStringList{"Liver"});
             TestSupport::pressKeyOn(menu, Qt::Key_Return);
         },
         1},
    };
    for (Way const& way : ways)
    {
        // Shows that a menu really opened. Without this flag a missing menu would appear only as a
        // wrong assignment.
        bool seen = false;
        QTimer user;
        user.setInterval(10);
        // Plays the user from inside the menu's event loop. It looks for an open popup every 10 ms
        // and acts on the first one it finds.
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* const menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Stopped before the pick, since handling the pick's events could otherwise fire the
            // timer again on the same menu.
            user.stop();
            seen = true;
            way.pick(menu);
            // A menu that took nothing is closed, so that the test goes on.
            if (QApplication::activePopupWidget() == menu)
                menu->close();
        });
        // Must run before the mouse calls, because the menu is open and answered within them; code
        // after them would come too late.
        user.start();
        EXPECT_TRUE(components.mouse(true, ComponentsTool::world(3, 3, 2)));
        EXPECT_TRUE(components.mouse(false, ComponentsTool::world(3, 3, 2)));
        EXPECT_TRUE(seen) << way.name;
        EXPECT_EQ(tool.assignments(), (ComponentAssignments{{component, way.expected}})) << way.name;
    }
    EXPECT_TRUE(tool.form().AcceptAssignment->isEnabled());
}

TEST(ConnectedComponentsTool, HoverNamesTheComponentUnderThePointer)
{
    ComponentsTool components;
    // Fourteen separate 2 x 2 patches in slice 0, seven to a row and three voxels apart, so that a
    // gap of one voxel keeps them from joining. For k = 8 the patch covers x 4 to 5 and y 4 to 5.
    // With the Spleen box and the background that makes 16 components.
    for (int k = 0; k < 14; ++k)
        components.box({1 + 3 * (k % 7), 1 + 3 * (k / 7), 0}, {2 + 3 * (k % 7), 2 + 3 * (k / 7), 0}, 1);
    components.box({2, 12, 0}, {7, 17, 5}, 2);
    components.fixture.state.labelMapSettings.locked[2] = true;
    components.analyse();
    ConnectedComponentsAction& tool = components.tool();
    tool.setPointerPosition(QPoint(100, 100));
    ASSERT_EQ(tool.componentCount(), 16);
    Eigen::Vector3i twelve(-1, -1, -1);
    // Which patch gets number 12 is up to the analysis, so it is searched for. The break leaves
    // only the inner loop; the test on twelve.x() ends the outer one.
    for (int y = 0; y < frameSize.y() && twelve.x() < 0; ++y)
        for (int x = 0; x < frameSize.x(); ++x)
            if (components.componentAt(x, y, 0) == 12)
            {
                twelve = {x, y, 0};
                break;
            }
    ASSERT_GE(twelve.x(), 0);

    struct Case
    {
        Eigen::Vector3d at;
        // Null where no popup may appear, as over the background.
        char const* text;
        std::optional<QColor> colour;
    };
    PixelwiseLabelType const& spleen = components.fixture.tools.project->pixelwise()->types()[2];
    QColor const spleenColour = QColor::fromRgbF(spleen.color[0], spleen.color[1], spleen.color[2]);
    for (Case const& c : {Case{ComponentsTool::world(3, 13, 1), "Spleen (locked)", spleenColour},
                          Case{ComponentsTool::world(twelve.x(), twelve.y(), 0), "Component #12", std::nullopt},
                          Case{ComponentsTool::world(0, 0, 0), nullptr, std::nullopt}})
    {
        // No press came before, so this is a hover. The tool shows its popup but does not take the
        // event, which leaves the move to the view.
        EXPECT_FALSE(components.mouse(false, c.at));
        auto const* const popup = dynamic_cast<FramedIconAndText*>(tool.hoverPopup());
        if (!c.text)
        {
            EXPECT_FALSE(popup);
            continue;
        }
        ASSERT_TRUE(popup) << c.text;
        EXPECT_EQ(popup->text(), c.text);
        EXPECT_EQ(popup->color(), c.colour) << c.text;
    }

    // Assigning manually passes presses on locked components on to the view.
    tool.form().AssignManually->click();
    EXPECT_FALSE(components.mouse(true, ComponentsTool::world(3, 13, 1)));
    EXPECT_FALSE(tool.hoverPopup());
}

TEST(ConnectedComponentsTool, CutsAlongADrawnSplineAndAlongAViewsPlane)
{
    ComponentsTool components;
    ConnectedComponentsAction& tool = components.tool();
    // Switched off so that the components come only from the button below, which takes them from
    // the labels.
    tool.form().AutoStartAnalysis->setChecked(false);
    components.box({2, 2, 0}, {9, 9, 5}, 1);
    components.box({14, 12, 0}, {19, 17, 5}, 2);
    components.fixture.state.labelMapSettings.locked[2] = true;
    tool.form().UseLabelsPushbutton->click();
    ASSERT_EQ(tool.componentCount(), 3);
    std::uint8_t const liver = components.componentAt(2, 2, 0);
    tool.form().PossibleAssignments->setCurrentIndex(2);
    // Gives the liver component a label first, so that its loss through the cut can be seen
    // further down.
    tool.form().SetUnassignedTo->click();

    // A circle around the right half of the liver box, drawn with the button held, cuts it on release.
    tool.form().SplitManually->click();
    // Seventeen points in steps of 22.5 degrees, the last on top of the first, so the curve is
    // closed. The centre is voxel (10, 5.5) and the radius 4.5 voxels: (9, 5) lies inside, (2, 5)
    // outside.
    for (int k = 0; k <= 16; ++k)
        EXPECT_TRUE(components.mouse(true, ComponentsTool::world(10 + 4.5 * std::cos(k * M_PI / 8), 5.5 + 4.5 * std::sin(k * M_PI / 8), 2)));
    EXPECT_EQ(tool.cutSpline().points().size(), 17u);
    EXPECT_TRUE(components.mouse(false, ComponentsTool::world(10, 5.5, 2)));
    EXPECT_FALSE(tool.form().SplitManually->isChecked());
    EXPECT_TRUE(tool.cutSpline().points().empty());
    EXPECT_EQ(tool.componentCount(), 4);
    // The circle was drawn in slice 2 only, yet the cut goes through the whole depth, so the first
    // and last slices are checked. Numbers 0 to 2 were in use, so the part cut off becomes 3.
    for (int z : {0, 5})
    {
        EXPECT_EQ(components.componentAt(2, 5, z), liver) << z;
        EXPECT_EQ(components.componentAt(9, 5, z), 3) << z;
    }
    EXPECT_EQ(tool.assignments().count(liver), 0u) << "the cut component lost its label";
    EXPECT_EQ(tool.assignments().size(), 1u) << "only the locked one is left";

    // The axial plane at 5 mm cuts every unlocked component that crosses it, the locked one stays whole.
    ImageView2D& axial = components.axialView();
    // This is a copy, so the new centre counts only once setSlice() hands it back. Slices lie at
    // 0, 2, 4, 6, 8 and 10 mm, so a plane at 5 mm parts slices 0 to 2 from 3 to 5.
    Slice slice = axial.sliceView().glSlice().slice();
    slice.setCenter({0, 0, 5});
    axial.sliceView().glSlice().setSlice(slice);
    QComboBox* const views = tool.form().SplitViewSelection;
    EXPECT_EQ(views->count(), 3);
    views->setCurrentIndex(views->findText("Axial View"));
    // findText() gives -1 when the name is missing, and the split would then have no view to work
    // with.
    ASSERT_GE(views->currentIndex(), 0);
    RecordedDialogs dialogs;
    tool.form().SplitView->click();
    EXPECT_TRUE(dialogs.requests().empty());
    // Both parts of the liver box cross the plane and become two each: 4 + 2 = 6. The background
    // and the locked component add nothing.
    EXPECT_EQ(tool.componentCount(), 6);
    EXPECT_NE(components.componentAt(2, 5, 0), components.componentAt(2, 5, 5));
    EXPECT_NE(components.componentAt(9, 5, 0), components.componentAt(9, 5, 5));
    EXPECT_EQ(components.componentAt(15, 15, 0), components.componentAt(15, 15, 5));
    EXPECT_EQ(components.componentAt(2, 5, 0), liver) << "the part on the plane's positive side keeps its number";
}

TEST(ConnectedComponentsTool, TakesTheLabelsAsComponentsAndGivesThemBackTheirLabels)
{
    ComponentsTool components;
    ConnectedComponentsAction& tool = components.tool();
    components.box({2, 2, 0}, {7, 7, 5}, 1);
    components.box({12, 2, 0}, {17, 7, 5}, 2);
    components.box({2, 12, 0}, {4, 14, 1}, 5);    // a value without label
    components.fixture.state.labelMapSettings.locked[2] = true;
    tool.form().UseLabelsPushbutton->click();
    ASSERT_EQ(tool.stage(), Stage::Assigning);
    // Components are numbered without gaps, not by label value: the values 1, 2 and 5 become 1, 2
    // and 3, and the background is the fourth.
    EXPECT_EQ(tool.componentCount(), 4);
    EXPECT_EQ(tool.lockedAssignments(), (ComponentAssignments{{2, 2}}));
    tool.form().PossibleAssignments->setCurrentIndex(0);
    tool.form().SetUnassignedTo->click();
    // Only component 3 had no label, so it alone gets label 0; the two taken from labels keep
    // theirs.
    EXPECT_EQ(tool.assignments(), (ComponentAssignments{{1, 1}, {2, 2}, {3, 0}}));
    EXPECT_EQ(tool.form().UnassignedComponents->text(), "0 unassigned components");
}

TEST(ConnectedComponentsTool, ReadsItsSettingsWithinTheRangesOfItsSpinBoxes)
{
    ComponentsTool components;
    ConnectedComponentsAction& tool = components.tool();
    struct Case
    {
        std::int64_t minimum, biggest;
        int minimumShown, biggestShown;
    };
    // Too small, too large and fitting: -5 and 0 are raised to 1, 1000000000 and 300 are lowered
    // to 99999 and 250. The fitting case must stay last, as the checks after the loop rely on its
    // 40.
    for (Case const c : {Case{-5, 0, 1, 1}, Case{1000000000, 300, 99999, 250}, Case{40, 12, 40, 12}})
    {
        Properties stored;
        stored.setParam("autoStart", false);
        stored.setParam("minimumComponentSize", c.minimum);
        stored.setParam("onlyNBiggest", true);
        stored.setParam("numberBiggest", c.biggest);
        tool.configure(&stored);
        EXPECT_EQ(tool.form().MinimumComponentSize->value(), c.minimumShown) << c.minimum;
        EXPECT_EQ(tool.form().NumberBiggest->value(), c.biggestShown) << c.biggest;
    }
    EXPECT_FALSE(tool.form().AutoStartAnalysis->isChecked());
    EXPECT_TRUE(tool.form().NumberBiggest->isEnabled());
    Properties written;
    tool.configuration(&written);
    int minimum = 0;
    EXPECT_TRUE(written.param("minimumComponentSize", minimum));
    EXPECT_EQ(minimum, 40);
    Properties empty;
    tool.configure(&empty);
    EXPECT_EQ(tool.form().MinimumComponentSize->value(), 40) << "missing keys keep the present values";
    EXPECT_EQ(tool.form().MinimumComponentSize->suffix(), " voxels");
}

TEST(ConnectedComponentsTool, AnalysingTheComponentsAgainKeepsTheLockedComponentsBound)
{
    ComponentsTool components;
    ConnectedComponentsAction& tool = components.tool();
    components.box({12, 2, 0}, {17, 7, 5}, 2);    // Spleen, locked: component 1, while label value 2 ...
    components.box({2, 12, 0}, {4, 14, 1}, 5);    // ... is the number of this unlocked component
    components.fixture.state.labelMapSettings.locked[2] = true;
    tool.form().UseLabelsPushbutton->click();
    ASSERT_EQ(tool.lockedAssignments(), (ComponentAssignments{{1, 2}}));
    tool.form().StartAnalysis->click();
    components.settle();
    ASSERT_EQ(tool.stage(), Stage::Assigning);
    // The new analysis may number the components differently, so the number is read again before
    // the binding is checked.
    std::uint8_t const spleen = components.componentAt(12, 2, 0);
    EXPECT_EQ(tool.lockedAssignments(), (ComponentAssignments{{spleen, 2}}));
    // This component had number 2, the same as the locked label's value and index. A mix-up of
    // these numbers would give it an assignment.
    EXPECT_EQ(tool.assignments().count(components.componentAt(2, 12, 0)), 0u);
}

TEST(ConnectedComponentsTool, OneVoxelIsTheVolumeItCoversInTheWorld)
{
    ComponentsTool components;
    double const tilt = 15.0 * M_PI / 180.0;
    struct Case
    {
        char const* what;
        Eigen::Vector3d yAxis;
        Eigen::Vector3d zAxis;
        char const* volume;
    };
    // Voxels of 0.5 x 0.5 x 2 mm: a tilted gantry's sheared grid covers cos 15° of that, a stretched one 1.5 times it.
    for (Case const& c : {Case{"rigid", {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}, "0.50 mm³"},
                          Case{"sheared", {0.0, std::cos(tilt), -std::sin(tilt)}, {0.0, 0.0, 1.0}, "0.48 mm³"},
                          Case{"stretched", {0.0, 1.0, 0.0}, {0.0, 0.0, 1.5}, "0.75 mm³"}})
    {
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        // The columns of the matrix are the grid's axes in the world. The volume scales with its
        // determinant: 0.5 x 0.5 x 2 = 0.5 mm³, times cos 15° = 0.966 gives 0.48, times 1.5 gives
        // 0.75.
        matrix.block<3, 1>(0, 1) = c.yAxis;
        matrix.block<3, 1>(0, 2) = c.zAxis;
        for (int frame = 0; frame < 2; ++frame)
            components.fixture.dataSet->image->setMatrix(matrix, frame);
        QSpinBox* size = components.tool().form().MinimumComponentSize;
        // A spin box signals only a real change, so it goes to 2 and back to 1 to have the volume
        // text worked out again with the new matrix.
        size->setValue(2);
        size->setValue(1);
        EXPECT_EQ(components.tool().form().MinCompVolumeLabel->text(), c.volume) << c.what;
    }
}
