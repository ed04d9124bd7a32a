/*
 * Drives a table of labels with synthetic keys, clicks and signals, and reads the result from the
 * settings object it shares with its panel. PanelFixture plays the panel: it owns the layers,
 * answers requests for another active layer and emits the change signal that makes the selectors
 * follow. Rows run through the layers in order, so with the default layers rows 0 to 2 are Organs
 * and rows 3 and 4 Vessels, while the settings count labels within the active layer. Columns 0 to
 * 3 hold visibility, lock, colour swatch and name. A fixture is declared before its selectors, so
 * that it outlives them.
 */
#include "sdk/qt/QtHelpers.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/widgets/gui/Rendering.h"
#include "widgets/LabelSelector.h"
#include "widgets/LabelMapSettings.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QGroupBox>
#include <QMouseEvent>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QStyledItemDelegate>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

using Option = LabelSelector::SelectorOption;

// What most tests use: both icon columns and choosing labels, one at a time and with the blank
// shown. Tests add MultipleLabels or HideBlank to it where they need them.
Flags<Option> const brush{Option::ShowVisibility, Option::ShowLock, Option::SelectLabels};

/// The label-map settings of a panel over the layers Organs (Background, Liver 1, Spleen 2) and Vessels (Background,
/// Artery 7), kept up to date as the panel does when the active layer changes.
struct PanelFixture
{
    // Takes over the layers and starts on the first one. The callback holds this and the settings
    // hold plain pointers into the layers, so the fixture must stay where it was built.
    explicit PanelFixture(Project::PixelwiseLayers pixelwise = TestSupport::organAndVesselLayers()) : layers(std::move(pixelwise))
    {
        for (auto const& layer : layers)
            settings.layers.push_back(layer.get());
        settings.setActiveLayer = [this](std::optional<std::size_t> index) {
            // Noted before the switch, so a test can tell how often the selector asked, even for a
            // layer that is active already.
            requests.push_back(index);
            activate(index);
        };
        activate(0);
    }

    // Switches the settings to a layer, or to none. The flag lists are laid out anew, so locks and
    // visibility set on the earlier layer are lost, whereas a choice of labels carries over by
    // index.
    void activate(std::optional<std::size_t> index)
    {
        settings.layerIndex = index;
        settings.layer = index ? layers[*index].get() : nullptr;
        // The count includes Background: three for Organs, two for Vessels. Without a layer it is
        // 0 and both flag lists end up empty.
        std::size_t const count = settings.layer ? settings.layer->types().size() : 0;
        settings.locked.assign(count, false);
        settings.visible.assign(count, true);
        if (count > 0)
            settings.visible[0] = false;
        // Fills in a choice only where there is none: the first label after Background, or
        // Background if the layer has nothing else. An index kept from before may thus name
        // another label: 1 is Liver in Organs and Artery in Vessels.
        if (settings.active.empty() && count > 0)
            settings.active = {count < 2 ? 0u : 1u};
        // Comes last, so that listeners find the layer, the flags and the choice in agreement.
        settings.changed.emitSignal();
    }

    // Declared before the settings and so destroyed after them, as the settings point into these
    // layers without owning them.
    Project::PixelwiseLayers layers;
    LabelMapSettings settings;
    std::vector<std::optional<std::size_t>> requests;
};

/// Sends a key press with the X11 key code of its place on the keyboard; true when the selector took it.
bool pressKey(LabelSelector& selector, quint32 scanCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
{
    // The key itself is given as unknown, so only the scan code can tell the selector which key it
    // was. The digits 1 to 9 have the codes 10 to 18, and 0 has 19.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, modifiers, scanCode, 0, 0, QString(), autoRepeat);
    QApplication::sendEvent(&selector, &event);
    // An ignored key event travels on to the parent widget. The selectors given to this helper
    // have no parent, so the flag is the selector's own answer.
    return event.isAccepted();
}

// Clicks a cell by sending press and release straight to the viewport. As nothing is looked up on
// the screen, a row scrolled out of sight can be clicked too, such as row 300 in the test of the
// full label set.
void click(LabelSelector& selector, int row, int column, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Aims 5 pixels above the bottom of the row, since the first row of a layer carries the header
    // at its top and a press there folds the layer.
    QPoint const point(selector.columnViewportPosition(column) + 5, selector.rowViewportPosition(row) + selector.rowHeight(row) - 5);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    {
        QMouseEvent event(type, point, Qt::LeftButton, Qt::LeftButton, modifiers);
        QApplication::sendEvent(selector.viewport(), &event);
    }
}

// The selection model promises no order for its rows, so they are sorted before they are compared.
std::vector<int> selectedRows(LabelSelector const& selector)
{
    std::vector<int> rows;
    for (QModelIndex const& index : selector.selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Icons have no comparison of their own, so their pixels at size 16 are compared. The null check
// comes first because two null images would count as equal.
bool showsIcon(LabelSelector const& selector, int row, int column, char const* name)
{
    QIcon const icon = selector.item(row, column)->data(Qt::DecorationRole).value<QIcon>();
    return !icon.isNull() && icon.pixmap(16).toImage() == QtHelpers::generateMultiSizeIcon(name).pixmap(16).toImage();
}

QString nameOf(LabelSelector const& selector, int row)
{
    return selector.item(row, 3)->text();
}

}    // namespace

TEST(LabelSelector, RowsOfAllLayersWithHeadersAndOnlyTheActiveLayerLive)
{
    PanelFixture panel;
    LabelSelector selector(panel.settings, brush);
    ASSERT_EQ(selector.rowCount(), 5);
    std::vector<QString> names;
    for (int row = 0; row < 5; ++row)
        names.push_back(nameOf(selector, row));
    EXPECT_EQ(names, (std::vector<QString>{"Background", "Liver", "Spleen", "Background", "Artery"}));
    for (int row = 0; row < 5; ++row)
    {
        QTableWidgetItem const* name = selector.item(row, 3);
        EXPECT_EQ(name->data(LabelSelector::LayerStartRole).toBool(), row == 0 || row == 3) << row;
        EXPECT_EQ(name->data(LabelSelector::ActiveLayerRole).toBool(), row < 3) << row;
        // Only rows of the active layer name a key, as a digit chooses within that layer.
        EXPECT_EQ(name->toolTip(), row < 3 ? QString("Press %1").arg(row) : QString()) << row;
    }
    EXPECT_EQ(selector.item(4, 3)->data(LabelSelector::LabelValueRole).toInt(), 7);
    // The range is half open: Vessels fills rows 3 and 4. An index without a layer gives a start
    // of -1.
    EXPECT_EQ(selector.rowRangeForLayer(1), std::make_pair(3, 5));
    EXPECT_EQ(selector.rowRangeForLayer(5), std::make_pair(-1, 1));
    EXPECT_EQ(selector.activeLayerRowCount(), 3);
    EXPECT_EQ(selectedRows(selector), std::vector<int>{1}) << "active [1] from the panel";
    EXPECT_EQ(selector.activeLabel(false)->name, "Liver");
    EXPECT_STRNE(typeid(*selector.itemDelegate()).name(), typeid(QStyledItemDelegate).name()) << "the layer delegate";

    // The style variables are global, so the old ones are set aside and put back at the end. The
    // checks in between are all EXPECT, which go on after a failure; an ASSERT would return before
    // the restoring line.
    QMap<QString, QString> const styleVariables = std::exchange(UI::g_uiStyleVariables, {{"darkGrey", "#5a5a5a"}});
    selector.resize(260, selector.sizeHint().height());
    selector.show();
    QApplication::processEvents();
    EXPECT_TRUE(showsIcon(selector, 1, 1, "IconLockUnlocked.png"));
    EXPECT_TRUE(showsIcon(selector, 2, 0, "IconDataVisible.png"));
    EXPECT_TRUE(selector.item(0, 0)->data(Qt::DecorationRole).isNull()) << "no visibility icon for the first row of a layer";
    TestSupport::saveRendering(selector, "label-selector-two-layers");
    UI::g_uiStyleVariables = styleVariables;
}

/// The colour of the swatch in the row.
QString swatchOf(LabelSelector const& selector, int row)
{
    // Samples near the middle of an 8 by 8 picture, away from any border, and gives the colour as
    // #rrggbb.
    return selector.item(row, 2)->data(Qt::DecorationRole).value<QIcon>().pixmap(8, 8).toImage().pixelColor(4, 4).name();
}

// A label recoloured in place (another user's change): the list shown takes the colour at once in the rows it has; a
// list on a page not shown (another tool's) builds its rows only when it shows, and shows the new colour then.
TEST(LabelSelector, ARecolouredLabelReachesAListShownLaterWhenItShows)
{
    PanelFixture panel;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* const shown = new LabelSelector(panel.settings, brush, &window);
    auto* const later = new LabelSelector(panel.settings, brush, &window);
    layout->addWidget(shown);
    layout->addWidget(later);
    // Hidden before the window shows, so this list is not on screen when the colour changes. Its
    // rows exist already, still with the red of Liver.
    later->hide();
    window.show();
    QApplication::processEvents();
    ASSERT_EQ(swatchOf(*later, 1), "#ff0000");
    // The address of the cell is kept, to tell an item updated in place from a new one with the
    // same look.
    QTableWidgetItem const* const swatch = shown->item(1, 2);

    panel.layers[0]->types()[1].color = Eigen::Vector4d(1.0, 0.5, 0.0, 1.0);
    panel.settings.changed.emitSignal();
    // The green part of 0.5 becomes 128 of 255, which is 80 in hexadecimal.
    EXPECT_EQ(swatchOf(*shown, 1), "#ff8000");
    EXPECT_EQ(shown->item(1, 2), swatch) << "the list shown made its rows again";
    EXPECT_EQ(swatchOf(*later, 1), "#ff0000") << "the list not shown built its rows again";
    EXPECT_EQ(later->activeLabel(false)->name, "Liver");

    later->show();
    QApplication::processEvents();
    EXPECT_EQ(swatchOf(*later, 1), "#ff8000");
    EXPECT_EQ(later->rowCount(), 5);
    EXPECT_EQ(selectedRows(*later), std::vector<int>{1});
}

TEST(LabelSelector, DigitKeysByScanCodeChooseAndLockLabels)
{
    PanelFixture panel;
    LabelSelector selector(panel.settings, brush);
    selector.show();
    int changes = 0;
    // Counts the emissions of the shared signal, whoever causes them.
    panel.settings.changed.connect([&] { ++changes; });

    struct Case
    {
        char const* what;
        quint32 scanCode;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        bool taken;
        // The number of change signals this one press causes; the counter is set back before each
        // case.
        int changes;
        // The settings expected after the press. They carry over from case to case, so the order
        // of the table matters: the second Shift+2 unlocks only because the first one locked.
        std::vector<std::size_t> active;
        std::vector<bool> locked;
    };
    // Being taken and causing a signal are separate: Control+2 is taken and signals although
    // nothing differs afterwards, while 3 is taken without a signal because Organs ends at index
    // 2.
    std::vector<Case> const cases{
        {"2", 11, Qt::NoModifier, false, true, 1, {2}, {false, false, false}},
        {"1", 10, Qt::NoModifier, false, true, 1, {1}, {false, false, false}},
        {"Shift+2 locks", 11, Qt::ShiftModifier, false, true, 1, {1}, {false, false, true}},
        {"Shift+2 again unlocks", 11, Qt::ShiftModifier, false, true, 1, {1}, {false, false, false}},
        {"Control+2 is taken and changes nothing", 11, Qt::ControlModifier, false, true, 1, {1}, {false, false, false}},
        {"Alt+2 too", 11, Qt::AltModifier, false, true, 1, {1}, {false, false, false}},
        {"3: beyond the labels", 12, Qt::NoModifier, false, true, 0, {1}, {false, false, false}},
        {"auto-repeat goes to the parent", 10, Qt::NoModifier, true, false, 0, {1}, {false, false, false}},
        {"a letter goes to the parent", 38, Qt::NoModifier, false, false, 0, {1}, {false, false, false}},
        {"0 is the blank", 19, Qt::NoModifier, false, true, 1, {0}, {false, false, false}},
        {"the key left of 1 too", 49, Qt::NoModifier, false, true, 1, {0}, {false, false, false}},
    };
    for (Case const& c : cases)
    {
        changes = 0;
        EXPECT_EQ(pressKey(selector, c.scanCode, c.modifiers, c.autoRepeat), c.taken) << c.what;
        EXPECT_EQ(changes, c.changes) << c.what;
        EXPECT_EQ(panel.settings.active, c.active) << c.what;
        EXPECT_EQ(panel.settings.locked, c.locked) << c.what;
    }
    pressKey(selector, 11);
    EXPECT_EQ(selectedRows(selector), std::vector<int>{2}) << "the table follows the settings";
    pressKey(selector, 11, Qt::ShiftModifier);
    EXPECT_TRUE(showsIcon(selector, 2, 1, "IconLockLocked.png"));

    // Without the lock column Shift locks nothing.
    LabelSelector noLock(panel.settings, Flags<Option>{Option::ShowVisibility, Option::SelectLabels});
    // The lock on index 2 is left from the Shift press above; Shift+1 must not add one at index 1.
    pressKey(noLock, 10, Qt::ShiftModifier);
    EXPECT_EQ(panel.settings.locked, (std::vector<bool>{false, false, true}));
}

TEST(LabelSelector, SeveralLabelsAndHiddenBlanks)
{
    PanelFixture panel;
    // The fixture begins with label 1 chosen, so the digit 2 adds to it where a selector for
    // single labels would replace it.
    LabelSelector multiple(panel.settings, brush | Option::MultipleLabels);
    pressKey(multiple, 11);
    EXPECT_EQ(panel.settings.active, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(selectedRows(multiple), (std::vector<int>{1, 2}));
    pressKey(multiple, 11);
    EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{1}) << "the same digit again removes it";

    // The first shown row of each layer is its header (the hidden blank of Vessels counts too, unseen).
    LabelSelector eraser(panel.settings, Flags<Option>{Option::ShowVisibility, Option::ShowLock, Option::SelectLabels, Option::HideBlank});
    for (int row = 0; row < eraser.rowCount(); ++row)
    {
        EXPECT_EQ(eraser.isRowHidden(row), row == 0 || row == 3) << row;
        EXPECT_EQ(eraser.isLayerStart(row), row == 1 || row == 3 || row == 4) << row;
    }
    int changes = 0;
    panel.settings.changed.connect([&] { ++changes; });
    // Both blank keys are still taken when the blank is hidden, but they choose nothing and send
    // no signal.
    EXPECT_TRUE(pressKey(eraser, 19));
    EXPECT_TRUE(pressKey(eraser, 49));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{1});
}

TEST(LabelSelector, VisibilityAndLockCellsToggleTheActiveLayersFlags)
{
    PanelFixture panel;
    LabelSelector selector(panel.settings, brush);
    selector.show();
    int changes = 0;
    panel.settings.changed.connect([&] { ++changes; });

    // The table's own signal is emitted directly, which tests the toggling apart from mouse
    // positions, selection and headers.
    emit selector.cellClicked(1, 0);
    EXPECT_EQ(panel.settings.visible, (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(showsIcon(selector, 1, 0, "IconDataHidden.png"));
    emit selector.cellClicked(0, 0);
    EXPECT_EQ(panel.settings.visible, (std::vector<bool>{false, false, true})) << "label 0 cannot be shown or hidden here";
    emit selector.cellClicked(0, 1);
    EXPECT_EQ(panel.settings.locked, (std::vector<bool>{true, false, false})) << "but it can be locked";
    // One signal for hiding Liver and one for locking Background; the click on the visibility of
    // Background caused none.
    EXPECT_EQ(changes, 2);
    emit selector.cellClicked(2, 3);
    EXPECT_EQ(changes, 2) << "the name column toggles nothing";

    // Flags the panel has not laid out yet read as visible and unlocked, and toggle nothing.
    panel.settings.visible.clear();
    // Clearing the lists sends no signal, so the icons have to be refreshed by hand. The clicks
    // that follow must leave the lists empty and not write past their end.
    panel.settings.locked.clear();
    selector.refreshIcons();
    EXPECT_TRUE(showsIcon(selector, 1, 0, "IconDataVisible.png"));
    EXPECT_TRUE(showsIcon(selector, 1, 1, "IconLockUnlocked.png"));
    emit selector.cellClicked(1, 0);
    emit selector.cellClicked(1, 1);
    EXPECT_TRUE(panel.settings.visible.empty());
    EXPECT_TRUE(panel.settings.locked.empty());
    EXPECT_EQ(changes, 2);
}

TEST(LabelSelector, ClickOnAnotherLayersLabelAsksForThatLayerOnce)
{
    PanelFixture panel;
    QWidget page;
    auto* selector = new LabelSelector(panel.settings, brush, &page);
    selector->resize(260, 200);
    page.resize(300, 220);
    page.show();
    // A widget has the focus only while its window is the active one, so without this the focus
    // check below could not hold.
    QApplication::setActiveWindow(&page);
    QApplication::processEvents();

    // Row 4 is the second row of Vessels, which starts at row 3, so the click means layer 1 and
    // label 4 - 3 = 1.
    click(*selector, 4, 3);
    EXPECT_EQ(panel.requests, (std::vector<std::optional<std::size_t>>{1}));
    EXPECT_EQ(panel.settings.layerIndex, std::optional<std::size_t>(1));
    EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{1});
    EXPECT_EQ(selector->activeLabel(false)->name, "Artery");
    EXPECT_EQ(selectedRows(*selector), std::vector<int>{4});
    EXPECT_TRUE(selector->item(4, 3)->data(LabelSelector::ActiveLayerRole).toBool());
    EXPECT_FALSE(selector->item(1, 3)->data(LabelSelector::ActiveLayerRole).toBool());
    QApplication::processEvents();
    EXPECT_TRUE(selector->hasFocus()) << "the focus comes back after the switch";

    // Control-clicking the selected label keeps it.
    click(*selector, 4, 3, Qt::ControlModifier);
    // Control with a click would normally deselect a selected row. The label stays chosen, and the
    // list of requests shows that the layer was not asked for again.
    EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{1});
    EXPECT_EQ(panel.requests.size(), 1u);
}

TEST(LabelSelector, HeadersFoldTheirLayers)
{
    PanelFixture panel;
    for (Flags<Option> const options : {brush, brush | Option::HideBlank})
    {
        LabelSelector selector(panel.settings, options);
        selector.resize(260, 300);
        selector.show();
        bool const hideBlank = options.test(Option::HideBlank);
        // Vessels has rows 3 and 4. With the blank shown, row 3 carries the header and row 4 folds
        // away; with it hidden, row 4 is the first row in sight and carries the header itself.
        int const header = hideBlank ? 4 : 3;
        int const below = hideBlank ? 3 : 4;
        // Five pixels below the top of the row is inside the header, where the click helper
        // deliberately does not go.
        QPoint const top(50, selector.rowViewportPosition(header) + 5);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        {
            QMouseEvent event(type, top, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(selector.viewport(), &event);
        }
        // The row with the header cannot be hidden when folded, as the header would go with it. It
        // shrinks to the 30 pixels of the header instead.
        EXPECT_EQ(selector.rowHeight(header), 30);
        EXPECT_TRUE(selector.isRowHidden(hideBlank ? 3 : 4));
        EXPECT_TRUE(selector.item(header, 3)->data(LabelSelector::CollapsedRole).toBool());
        EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{1}) << "folding selects nothing";
        TestSupport::saveRendering(selector, hideBlank ? "label-selector-folded-hide-blank" : "label-selector-folded");

        // Refreshing must not lose the folded state, which belongs to the layer and not to one
        // filling of the table.
        selector.refresh();
        EXPECT_TRUE(selector.isRowHidden(hideBlank ? 3 : 4)) << "folded layers stay folded";
        // A press alone is enough to unfold. The position is asked for again, since row heights
        // may have changed with the folding.
        QMouseEvent press(QEvent::MouseButtonPress, QPoint(50, selector.rowViewportPosition(header) + 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(selector.viewport(), &press);
        // Row 4 returns when the blank is shown; with the blank hidden, row 3 stays away because
        // it is the blank, not because of the fold.
        EXPECT_EQ(selector.isRowHidden(below), hideBlank) << "unfolded, except the hidden blank";
        EXPECT_EQ(selector.isRowHidden(hideBlank ? 4 : 3), false);
    }
}

/// One layer "Many" of Background and nine labels of the values 1 to 9: more than the six rows a list shows.
Project::PixelwiseLayers nineLabels()
{
    Project::PixelwiseLayers many;
    std::vector<PixelwiseLabelType> labels;
    for (int i = 1; i <= 9; ++i)
        labels.push_back(TestSupport::label(i, "Label", std::uint8_t(i), {0, 0, 1, 1}));
    many.push_back(std::make_unique<PixelwiseLayer>("Many", "ManyLayer001", labels));
    return many;
}

TEST(LabelSelector, OneLayerHasNoHeadersAndTheTableShowsSixRowsAndScrollsToTheOthers)
{
    PanelFixture panel(nineLabels());
    LabelSelector selector(panel.settings, brush);
    // Headers need a delegate of their own, and with a single layer there are none to draw, so the
    // plain Qt delegate is expected exactly.
    EXPECT_EQ(typeid(*selector.itemDelegate()), typeid(QStyledItemDelegate));
    selector.resize(260, 200);
    selector.show();
    QApplication::processEvents();
    EXPECT_EQ(selector.sizeHint(), QSize(100, selector.maximumHeight()));
    selector.resize(260, selector.maximumHeight());
    QApplication::processEvents();
    ASSERT_EQ(selector.rowCount(), 10);
    EXPECT_LE(selector.rowViewportPosition(5) + selector.rowHeight(5), selector.viewport()->height()) << "six rows show";
    EXPECT_GT(selector.rowViewportPosition(6) + selector.rowHeight(6), selector.viewport()->height()) << "the seventh is scrolled to";
    EXPECT_GT(selector.verticalScrollBar()->maximum(), 0);
    click(selector, 0, 3);
    EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{0}) << "the top of row 0 is no header";

    // Settings without any layer: the table keeps the height of one row and has no active label,
    // yet a digit key is still taken.
    LabelMapSettings nothing;
    LabelSelector empty(nothing, brush);
    EXPECT_EQ(empty.rowCount(), 0);
    EXPECT_EQ(empty.maximumHeight(), empty.verticalHeader()->defaultSectionSize() + 2 * empty.frameWidth() + 2) << "one row high";
    EXPECT_EQ(empty.activeLabel(true), nullptr);
    EXPECT_TRUE(pressKey(empty, 10)) << "without labels a key goes no further";
}

// A label chosen (or locked) by its key below the six rows shown is scrolled to, so that its highlight shows; one
// above them too.
TEST(LabelSelector, ALabelActedOnByItsKeyIsScrolledIntoView)
{
    PanelFixture panel(nineLabels());
    LabelSelector selector(panel.settings, brush);
    selector.show();
    selector.resize(260, selector.maximumHeight());
    QApplication::processEvents();
    ASSERT_EQ(selector.rowCount(), 10);
    // True only if the whole row lies in the viewport; a row cut off at either edge does not
    // count.
    auto const shown = [&selector](int row) {
        return selector.rowViewportPosition(row) >= 0 && selector.rowViewportPosition(row) + selector.rowHeight(row) <= selector.viewport()->height();
    };
    ASSERT_FALSE(shown(9));
    struct Case
    {
        quint32 scanCode;
        Qt::KeyboardModifiers modifiers;
        int row;
    };
    // The order makes each key scroll: the list starts at the top, 9 lies below the view, 1 then
    // lies above it, and 8 is below again. The last one locks without choosing.
    for (Case const& c : {Case{18, Qt::NoModifier, 9}, Case{10, Qt::NoModifier, 1}, Case{17, Qt::ShiftModifier, 8}})
    {
        ASSERT_TRUE(pressKey(selector, c.scanCode, c.modifiers));
        QApplication::processEvents();
        EXPECT_TRUE(shown(c.row)) << c.row;
        // Shift with a digit leaves the choice at row 1, so the selection is compared only for the
        // plain digits.
        if (c.modifiers == Qt::NoModifier)
        {
            EXPECT_EQ(selectedRows(selector), std::vector<int>{c.row});
        }
    }
    EXPECT_TRUE(panel.settings.locked[8]);
}

TEST(LabelSelector, OnAToolPageBothLayersShowWithTheirNamesReadableInBothThemes)
{
    // The layers Organs and Vessels, each with more labels, on a page laid out as a tool's: the selector in a group
    // box, another group box under it, a stretch, in the panel's scroll area.
    Project::PixelwiseLayers layers;
    // Four labels and Background make five rows for each layer, so the second header is at row 5,
    // the last of the six rows in view.
    for (char const* layerName : {"Organs", "Vessels"})
    {
        std::vector<PixelwiseLabelType> labels;
        for (int i = 1; i <= 4; ++i)
        {
            std::string const labelName = std::string(layerName) + " " + std::to_string(i);
            labels.push_back(TestSupport::label(i, labelName.c_str(), std::uint8_t(i), {1, 0.5, 0, 1}));
        }
        layers.push_back(std::make_unique<PixelwiseLayer>(layerName, QString(layerName) + "Layer01", labels));
    }
    PanelFixture panel(std::move(layers));
    struct Theme
    {
        char const* name;
        char const* darkGrey;
        QColor window;
        QColor text;
    };
    for (Theme const& theme : {Theme{"dark", "#3a3a3a", QColor(43, 43, 43), QColor(220, 220, 220)},
                               Theme{"light", "", QColor(240, 240, 240), QColor(20, 20, 20)}})
    {
        SCOPED_TRACE(theme.name);
        UI::g_uiStyleVariables = {{"darkGrey", theme.darkGrey}};
        QScrollArea panelArea;
        // Child widgets inherit this palette once the page is set into the scroll area, so the
        // selector is drawn in the colours of the theme.
        QPalette colours = panelArea.palette();
        colours.setColor(QPalette::Window, theme.window);
        colours.setColor(QPalette::Base, theme.window);
        colours.setColor(QPalette::Button, theme.window.darker(115));
        colours.setColor(QPalette::Text, theme.text);
        colours.setColor(QPalette::WindowText, theme.text);
        panelArea.setPalette(colours);
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        auto* labelsBox = new QGroupBox("Active Label");
        auto* selector = new LabelSelector(panel.settings, brush);
        (new QVBoxLayout(labelsBox))->addWidget(selector);
        layout->addWidget(labelsBox);
        layout->addWidget(new QGroupBox("Brush Options"));
        layout->addStretch();
        // The scroll area takes ownership of the page and everything laid out on it, so each pass
        // of the loop ends with its widgets deleted.
        panelArea.setWidget(page);
        panelArea.setWidgetResizable(true);
        panelArea.resize(420, 700);
        panelArea.show();
        QApplication::processEvents();
        TestSupport::saveRendering(panelArea, QString("label-list-two-layers-%1").arg(theme.name));

        // Six rows lie inside the table's viewport, both headers among them; the others are scrolled to.
        ASSERT_EQ(selector->rowCount(), 10);
        for (int row = 0; row < LabelSelector::mostRowsShown; ++row)
            EXPECT_LE(selector->rowViewportPosition(row) + selector->rowHeight(row), selector->viewport()->height()) << row;
        EXPECT_GT(selector->rowViewportPosition(6) + selector->rowHeight(6), selector->viewport()->height());
        // Each header shows its layer's name: its text pixels stand well apart from the header's colour.
        QImage const shown = selector->viewport()->grab().toImage();
        for (int header : {0, 5})
        {
            int const top = selector->rowViewportPosition(header);
            // The reference colour is taken at half the height of the 30 pixel header and near its
            // right edge, beyond the strip searched for text below.
            QColor const background = shown.pixelColor(shown.width() - 3, top + 15);
            int contrasting = 0;
            // The name starts 18 pixels in; the other layer's header is dimmed as its rows are, yet still readable.
            int const left = std::max(selector->columnViewportPosition(0), 0) + 18;
            // Stays 4 pixels clear of the header's upper and lower edges, so that border lines are
            // not counted as text.
            for (int y = top + 4; y < top + 26; ++y)
                for (int x = left; x < left + 60 && x < shown.width(); ++x)
                    contrasting += std::abs(shown.pixelColor(x, y).lightness() - background.lightness()) > 50;
            EXPECT_GT(contrasting, 15) << "header " << header;
        }
    }
    // The variables are global, so the theme is cleared for the tests that run after this one.
    UI::g_uiStyleVariables = {};
}

TEST(LabelSelector, FullLabelSetOf255)
{
    Project::PixelwiseLayers full;
    std::vector<PixelwiseLabelType> labels;
    for (int i = 1; i <= 255; ++i)
        labels.push_back(TestSupport::label(i, "Label", std::uint8_t(i), {0, 1, 0, 1}));
    full.push_back(std::make_unique<PixelwiseLayer>("Full", "FullLayer001", labels));
    full.push_back(std::make_unique<PixelwiseLayer>("Also full", "FullLayer002", labels));
    PanelFixture panel(std::move(full));
    LabelSelector selector(panel.settings, brush | Option::MultipleLabels);
    selector.show();
    // Each layer has its 255 labels and Background, so the rows are 2 times 256.
    EXPECT_EQ(selector.rowCount(), 512);
    pressKey(selector, 18);
    pressKey(selector, 18, Qt::ShiftModifier);
    EXPECT_EQ(panel.settings.active, (std::vector<std::size_t>{1, 9}));
    EXPECT_TRUE(panel.settings.locked[9]);
    // The tooltip goes by index and is not limited to the nine digits of a keyboard.
    EXPECT_EQ(selector.item(255, 3)->toolTip(), "Press 255");
    click(selector, 300, 3);
    EXPECT_EQ(panel.requests, (std::vector<std::optional<std::size_t>>{1}));
    // The second layer starts at row 256, so row 300 is its label 44. A plain click replaces the
    // earlier choice even where several labels are allowed.
    EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{300 - 256});
}

TEST(LabelSelector, BlankOverrideStandsForLabelZero)
{
    PanelFixture panel;
    LabelSelector selector(panel.settings, brush);
    auto blank = std::make_unique<PixelwiseLabelType>(TestSupport::label(-1, "Unknown", 253, {1, 1, 0, 1}));
    // The selector takes ownership of the substitute, which then stands in the blank row of both
    // layers, not just the active one.
    selector.setBlankOverride(std::move(blank));
    EXPECT_EQ(nameOf(selector, 0), "Unknown");
    EXPECT_EQ(nameOf(selector, 3), "Unknown");
    pressKey(selector, 19);
    EXPECT_EQ(selectedRows(selector), std::vector<int>{0});
    // The flag decides which label stands for the blank: true gives the substitute with its value
    // 253, false the layer's own Background.
    EXPECT_EQ(selector.activeLabel(true)->value, 253);
    EXPECT_EQ(selector.activeLabel(false)->name, "Background");

    selector.setBlankOverride(nullptr);
    EXPECT_EQ(nameOf(selector, 0), "Background");
}

TEST(LabelSelector, EmptyOrStaleActiveLabels)
{
    PanelFixture panel;
    LabelSelector selector(panel.settings, brush);
    panel.settings.active.clear();
    panel.settings.changed.emitSignal();
    // The fixture does not react to its own signal, so it is the selector that fills an empty
    // choice, with the first label after Background.
    EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{1});

    // Organs has the indices 0 to 2. An index beyond them must be answered with no label rather
    // than read past the end.
    panel.settings.active = {7};
    panel.settings.changed.emitSignal();
    EXPECT_EQ(selector.activeLabel(false), nullptr) << "an index without a label is no label";
    EXPECT_TRUE(selectedRows(selector).empty());

    Project::PixelwiseLayers backgroundOnly;
    backgroundOnly.push_back(std::make_unique<PixelwiseLayer>("Empty", "EmptyLayer01", std::vector<PixelwiseLabelType>{}));
    PanelFixture bare(std::move(backgroundOnly));
    LabelSelector single(bare.settings, brush);
    bare.settings.active.clear();
    bare.settings.changed.emitSignal();
    // With nothing but Background in the layer, the choice falls back to index 0 instead of 1.
    EXPECT_EQ(bare.settings.active, std::vector<std::size_t>{0});
}

TEST(LabelSelector, ALabelHoldingBackgroundsValueIsNeverChosenUntilRenumbered)
{
    // Liver holds the value 0, as an older project file may have it: painting with it would erase.
    Project::PixelwiseLayers layers = TestSupport::organAndVesselLayers();
    layers[0]->types()[1].value = 0;
    PanelFixture panel(std::move(layers));
    // Makes sure that the fixture really handed over the unusable label, as the change checked
    // further down would otherwise prove nothing.
    ASSERT_EQ(panel.settings.active, std::vector<std::size_t>{1}) << "as a panel restored it";
    LabelSelector selector(panel.settings, brush);
    selector.show();
    QApplication::processEvents();
    EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{2}) << "Spleen in its place";
    // Stops the test here on a null label, which the next line would dereference.
    ASSERT_NE(selector.activeLabel(true), nullptr);
    EXPECT_EQ(selector.activeLabel(true)->name, "Spleen");
    EXPECT_NE(selector.item(1, 3)->toolTip().indexOf("\"Liver\" of layer \"Organs\" has the value 0"), -1) << selector.item(1, 3)->toolTip().toStdString();

    // Three ways lead to the label: a click, its key and a choice written into the settings from
    // elsewhere. After each of them Spleen has to be the active one.
    click(selector, 1, 3);
    EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{2}) << "a click on Liver";
    pressKey(selector, 10);
    EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{2}) << "the key 1";
    panel.settings.active = {1};
    panel.settings.changed.emitSignal();
    EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{2}) << "set by another page";
    EXPECT_EQ(selectedRows(selector), std::vector<int>{2});
    // Background and Liver share the value 0 here, so matching rows by value would select both;
    // the index tells them apart.
    panel.settings.active = {0};
    panel.settings.changed.emitSignal();
    EXPECT_EQ(selectedRows(selector), std::vector<int>{0}) << "Background alone, not Liver beside it";

    // Renumbered, Liver is a label like any other.
    panel.layers[0]->types()[1].value = 3;
    // The value was changed directly in the layer, so the selector learns of it only through this
    // signal.
    panel.settings.changed.emitSignal();
    click(selector, 1, 3);
    EXPECT_EQ(panel.settings.active, std::vector<std::size_t>{1});
    ASSERT_NE(selector.activeLabel(true), nullptr);
    EXPECT_EQ(selector.activeLabel(true)->value, 3);
    EXPECT_EQ(selector.item(1, 3)->toolTip(), "Press 1");
}

TEST(LabelSelector, ContextMenuShowsHidesLocksAndRunsCustomEntries)
{
    PanelFixture panel;
    LabelSelector selector(panel.settings, brush);
    selector.show();
    int custom = 0;
    selector.addCustomContextMenuAction("Clear seeds", [&] { ++custom; });
    // Emitting the signal opens the menu without a mouse. It becomes a child of the selector,
    // where the test finds it, and opening it must not block, or the test would stop here.
    emit selector.customContextMenuRequested(QPoint(5, 5));
    QMenu* menu = selector.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QList<QAction*> const entries = menu->actions();
    // Show all, hide all, lock all and unlock all come first, then a separator and the custom
    // entry.
    ASSERT_EQ(entries.size(), 6);
    EXPECT_TRUE(entries[4]->isSeparator());

    // Hiding comes before showing because the labels start out visible, so each entry has
    // something to change.
    entries[1]->trigger();
    EXPECT_EQ(panel.settings.visible, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(showsIcon(selector, 2, 0, "IconDataHidden.png")) << "the icons follow through the change signal";
    entries[0]->trigger();
    EXPECT_EQ(panel.settings.visible, (std::vector<bool>{false, true, true})) << "Background stays hidden";
    entries[2]->trigger();
    // Locking includes Background, unlike showing, which leaves it hidden.
    EXPECT_EQ(panel.settings.locked, (std::vector<bool>{true, true, true}));
    entries[3]->trigger();
    EXPECT_EQ(panel.settings.locked, (std::vector<bool>{false, false, false}));
    entries[5]->trigger();
    EXPECT_EQ(custom, 1);
    menu->close();

    selector.clearCustomContextMenuActions();
    emit selector.customContextMenuRequested(QPoint(5, 5));
    // No event loop runs here, so pending deferred deletions are carried out by hand. The newest
    // menu is the last child, and with no custom entry the separator is gone as well, which leaves
    // four entries.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QMenu*> const menus = selector.findChildren<QMenu*>();
    EXPECT_EQ(menus.back()->actions().size(), 4);
}
