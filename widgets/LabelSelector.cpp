/*
 * Shows the labels of one or more layers as table rows and lets the user choose, hide and lock
 * them. The state lives in the shared LabelMapSettings: clicks, keys and menu entries write to it
 * and emit its changed signal, and onSettingsChanged() brings changes back into the table.
 * refresh() builds the rows layer by layer, so a row's distance from its layer's first row is the
 * label's index, which also addresses the visible and locked flags. The name item in column 3
 * carries the data that the delegate and the row lookups read. Two flags, m_ownChange and
 * m_selecting, stop the table from reacting to its own changes.
 */
#include "widgets/LabelSelector.h"

#include "sdk/qt/QtHelpers.h"
#include "widgets/LabelMapSettings.h"
#include "widgets/UiHelpers.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace Ombrelix {

namespace {

// In pixels. Drawing, row heights and the hit test in mousePressEvent() all use it, so the area
// that folds a layer is the area drawn as its header.
constexpr int headerHeight = 30;

struct SelectorIcons
{
    QIcon locked = QtHelpers::generateMultiSizeIcon("IconLockLocked.png");
    QIcon unlocked = QtHelpers::generateMultiSizeIcon("IconLockUnlocked.png");
    QIcon visible = QtHelpers::generateMultiSizeIcon("IconDataVisible.png");
    QIcon hidden = QtHelpers::generateMultiSizeIcon("IconDataHidden.png");
};

// Loaded on the first call and then shared by all selectors, because icons can only be made once
// the application object exists.
SelectorIcons const& icons()
{
    static SelectorIcons const instance;
    return instance;
}

// The components are red, green, blue and alpha, each from 0 to 1.
QIcon colourIcon(Eigen::Vector4d const& colour)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(QColor::fromRgbF(colour[0], colour[1], colour[2], colour[3]));
    return QIcon(pixmap);
}

/// A flag of the label at `index`; an index outside the vector reads as `outside`.
bool flagAt(std::vector<bool> const& flags, std::size_t index, bool outside)
{
    return index < flags.size() ? bool(flags[index]) : outside;
}

/// Dims the rows of inactive layers and draws a header above the first row of each layer: a fold arrow and the
/// layer's name.
class LayerDelegate : public QStyledItemDelegate
{
public:
    explicit LayerDelegate(QTableWidget* table) : QStyledItemDelegate(table), m_table(table) {}

    // Every cell of a row looks at the name item, so all columns agree on the height. An open
    // start row of 24 pixels grows to 54; a collapsed one shrinks to the header's 30, which leaves
    // no room for its label.
    QSize sizeHint(QStyleOptionViewItem const& option, QModelIndex const& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        QModelIndex const name = index.sibling(index.row(), 3);
        if (name.data(LabelSelector::LayerStartRole).toBool())
            size.setHeight(name.data(LabelSelector::CollapsedRole).toBool() ? headerHeight : size.height() + headerHeight);
        return size;
    }

    void paint(QPainter* painter, QStyleOptionViewItem const& option, QModelIndex const& index) const override
    {
        QModelIndex const name = index.sibling(index.row(), 3);
        // The role is set only on rows of the active layer; where it is missing, it reads as false
        // and the row is dimmed.
        double const opacity = name.data(LabelSelector::ActiveLayerRole).toBool() ? 1.0 : 0.35;
        bool const header = name.data(LabelSelector::LayerStartRole).toBool();

        // The top of a header row belongs to the header: the cell takes the rest.
        QStyleOptionViewItem cell = option;
        if (header)
            cell.rect.setTop(cell.rect.top() + headerHeight);
        painter->save();
        painter->setOpacity(opacity);
        QStyledItemDelegate::paint(painter, cell, index);
        painter->restore();
        if (!header)
            return;

        QRect const headerRect(option.rect.left(), option.rect.top(), option.rect.width(), headerHeight);
        // Without the style's colour (no style sheet loaded) the palette's button colour stands in for it.
        QColor background(UI::resolveStyleSheetVariable("darkGrey"));
        if (!background.isValid())
            background = option.palette.color(QPalette::Button);
        painter->fillRect(headerRect, background);
        // Each column fills its own part of the header, but the arrow, the title and the lines are
        // drawn once, from the name column, and reach left across the other columns.
        if (index.column() != 3)
            return;
        painter->save();
        int const left = m_table->columnViewportPosition(0);
        int const right = m_table->viewport()->width();
        painter->setPen(QColor(128, 128, 128, 80));
        int const layer = name.data(LabelSelector::LayerIndexRole).toInt();
        // The topmost layer needs no line to separate it from one above.
        if (layer > 0)
            painter->drawLine(left, headerRect.top(), right, headerRect.top());
        painter->drawLine(left, headerRect.top() + headerHeight - 1, right, headerRect.top() + headerHeight - 1);

        painter->setOpacity(opacity);
        QFont font = painter->font();
        font.setBold(true);
        painter->setFont(font);
        // The name stands out from the header in either theme: light on a dark header, dark on a light one.
        bool const darkHeader = background.lightness() < 128;
        QColor nameColour = darkHeader ? QColor(235, 235, 235) : QColor(20, 20, 20);
        if (!option.state.testFlag(QStyle::State_Enabled))
            nameColour = darkHeader ? QColor(150, 150, 150) : QColor(110, 110, 110);
        painter->setPen(nameColour);
        // Styles differ in the palette role they draw arrows with, so all three get the title's
        // colour.
        QPalette arrowColours = m_table->palette();
        for (QPalette::ColorRole const role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            arrowColours.setColor(role, nameColour);
        int const middle = headerRect.top() + headerHeight / 2;
        QStyleOption arrow;
        arrow.initFrom(m_table);
        arrow.palette = arrowColours;
        arrow.rect = QRect(left + 4, middle - 5, 10, 10);
        bool const collapsed = name.data(LabelSelector::CollapsedRole).toBool();
        m_table->style()->drawPrimitive(collapsed ? QStyle::PE_IndicatorArrowRight : QStyle::PE_IndicatorArrowDown, &arrow, painter, m_table);
        QString title = name.data(LabelSelector::LayerNameRole).toString();
        if (title.isEmpty())
            title = "Layer " + QString::number(layer);
        // The text starts 18 pixels in, which clears the arrow that covers pixels 4 to 13.
        painter->drawText(QRect(QPoint(left + 18, headerRect.top()), QPoint(option.rect.right(), headerRect.bottom())), Qt::AlignLeft | Qt::AlignVCenter,
                          title);
        painter->restore();
    }

private:
    QTableWidget* m_table;
};

}    // namespace

// The settings are held by reference and must outlive the widget. The active labels are cleaned up
// before the first refresh(), which selects their rows, and the signals are connected last, so
// that building the table does not write back into the settings.
LabelSelector::LabelSelector(LabelMapSettings& settings, Flags<SelectorOption> options, QWidget* parent)
    : QTableWidget(parent),
      m_showVisibility(options.test(SelectorOption::ShowVisibility)),
      m_showLock(options.test(SelectorOption::ShowLock)),
      m_hideBlank(options.test(SelectorOption::HideBlank)),
      m_selectable(options.test(SelectorOption::SelectLabels)),
      m_multiple(options.test(SelectorOption::MultipleLabels)),
      m_blankUnselectable(options.test(SelectorOption::BlankUnselectable)),
      m_settings(settings)
{
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    if (!m_selectable)
        setSelectionMode(QAbstractItemView::NoSelection);
    else
        setSelectionMode(m_multiple ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setColumnCount(4);
    setRowCount(0);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Row heights come from the delegate's sizeHint(), which is how header rows get their extra
    // space.
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setMinimumSectionSize(0);
    setColumnHidden(0, !m_showVisibility);
    setColumnHidden(1, !m_showLock);
    for (int column : {0, 1, 2})
        horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    setShowGrid(false);

    m_plainDelegate = new QStyledItemDelegate(this);
    m_layerDelegate = new LayerDelegate(this);
    // With a single layer there is nothing to tell apart, so no headers are drawn.
    setItemDelegate(m_settings.layers.size() > 1 ? m_layerDelegate : m_plainDelegate);
    readSettings();
    if (m_selectable && m_current && !m_settings.active.empty())
        keepPaintableActiveLabels();
    refresh();

    connect(this, &QWidget::customContextMenuRequested, this, &LabelSelector::showContextMenu);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { onSelectionChanged(); });
    connect(this, &QTableWidget::cellClicked, this, &LabelSelector::onCellClicked);
    m_settingsConnection = m_settings.changed.connect([this] { onSettingsChanged(); });
}

LabelSelector::~LabelSelector()
{
    // The connected lambda holds this pointer, and the settings live on after the widget: without
    // the disconnect, the next change would call into a destroyed object.
    m_settingsConnection->disconnect();
}

// Gives the first active label, or null when there is none, its index is out of range or
// holdsBackgroundValue() rejects it. The override is tested before that rejection so that it can
// stand in for label 0. The result points to the override or into the layer's labels, so it must
// not be kept once either is replaced.
PixelwiseLabelType const* LabelSelector::activeLabel(bool allowBlankOverride) const
{
    if (m_layers.empty() || !m_current || m_settings.active.empty())
        return nullptr;
    std::size_t const index = m_settings.active.front();
    if (allowBlankOverride && index == 0 && m_blankOverride)
        return m_blankOverride.get();
    if (holdsBackgroundValue(*m_current, index))
        return nullptr;
    return index < m_current->types().size() ? &m_current->types()[index] : nullptr;
}

// The override takes the place of label 0 in each layer's first row. Null brings the layers' own
// labels back.
void LabelSelector::setBlankOverride(std::unique_ptr<PixelwiseLabelType> label)
{
    m_blankOverride = std::move(label);
    refresh();
}

void LabelSelector::addCustomContextMenuAction(QString const& text, std::function<void()> callback)
{
    m_customEntries.emplace_back(text, std::move(callback));
}

void LabelSelector::clearCustomContextMenuActions()
{
    m_customEntries.clear();
}

// The table works on these copies, which lets onSettingsChanged() compare what is shown with what
// the settings now say.
void LabelSelector::readSettings()
{
    m_layers = m_settings.layers;
    m_current = m_settings.layer;
    m_activeLayer = m_settings.layerIndex;
}

// Rebuilds all rows from the copies made by readSettings(). Fold states are kept apart from the
// rows and so survive, and the selection is restored at the end from the active labels.
void LabelSelector::refresh()
{
    {
        QSignalBlocker const blockTable(this);
        // Removing selected rows changes the selection. Unblocked, that would reach
        // onSelectionChanged(), which would empty the active labels.
        QSignalBlocker const blockSelection(selectionModel());
        setRowCount(0);
        m_shownLabels.clear();
        // One entry for each layer, even one without labels, because later comparisons go through
        // both lists side by side.
        for (PixelwiseLayer const* layer : m_layers)
            m_shownLabels.push_back(layer->types());
        for (std::size_t layer = 0; layer < m_layers.size(); ++layer)
        {
            std::vector<PixelwiseLabelType> const& labels = m_layers[layer]->types();
            if (labels.empty())
                continue;
            QString const& name = m_layers[layer]->name();
            addRow(m_blankOverride ? *m_blankOverride : labels.front(), 0, int(layer), name);
            for (std::size_t label = 1; label < labels.size(); ++label)
                addRow(labels[label], int(label), int(layer), name);
        }
        if (!m_layers.empty())
            for (int row = 0; row < rowCount(); ++row)
            {
                // The blank row is hidden rather than left out, so that row numbers still
                // translate into label indices.
                if (m_hideBlank && (row == 0 || layerOfRow(row) != layerOfRow(row - 1)))
                    setRowHidden(row, true);
                bool const layerStart = isLayerStart(row);
                item(row, 3)->setData(LayerStartRole, layerStart);
                if (!isCollapsed(layerOfRow(row)))
                    continue;
                if (layerStart)
                {
                    // The height has to be fixed first: a row that resizes to its contents would
                    // not keep the height set here.
                    verticalHeader()->setSectionResizeMode(row, QHeaderView::Fixed);
                    setRowHeight(row, headerHeight);
                }
                else
                    setRowHidden(row, true);
            }
        refreshIcons();
        fixSize();
    }
    // Done after the blockers are gone, so that the view hears of the new selection. m_selecting
    // keeps onSelectionChanged() out of it.
    if (m_selectable && m_current)
        performSelection(m_current->types());
}

void LabelSelector::addRow(PixelwiseLabelType const& label, int index, int layer, QString const& layerName)
{
    int const row = rowCount();
    setRowCount(row + 1);
    bool const activeLayer = m_activeLayer && *m_activeLayer == std::size_t(layer);
    // A label holding Background's value would erase: it is not chosen until it is renumbered.
    bool const holdsBackground = index > 0 && label.value == 0;
    // Label 0 with value 0 can be chosen unless BlankUnselectable is set; a label 3 with value 0
    // cannot be chosen under any options.
    bool const rowSelectable = m_selectable && !(m_blankUnselectable && label.value == 0) && !holdsBackground;
    Qt::ItemFlags const selectable = rowSelectable ? Qt::ItemIsSelectable : Qt::NoItemFlags;
    // Label names come from the project: items show them as plain text.
    auto* visibility = new QTableWidgetItem;
    visibility->setFlags(selectable);
    auto* lock = new QTableWidgetItem;
    lock->setFlags(selectable);
    auto* colour = new QTableWidgetItem;
    colour->setData(Qt::DecorationRole, colourIcon(label.color));
    colour->setFlags(Qt::ItemIsEnabled | selectable);
    auto* name = new QTableWidgetItem(label.name);
    name->setFlags(Qt::ItemIsEnabled | selectable);
    name->setData(LabelValueRole, int(label.value));
    name->setData(LayerIndexRole, layer);
    if (activeLayer)
        name->setData(ActiveLayerRole, true);
    name->setData(LayerNameRole, layerName);
    // Stored with the row so that the delegate, which knows only the table's items, can draw the
    // fold state.
    name->setData(CollapsedRole, isCollapsed(layer));
    if (holdsBackground)
        name->setToolTip(QString::fromStdString(backgroundValueWarning(layerName, label.name)));
    else if (m_selectable && activeLayer)
    {
        lock->setToolTip(tr("Shift + %1").arg(index));
        colour->setToolTip(tr("Press %1").arg(index));
        name->setToolTip(tr("Press %1").arg(index));
    }
    setItem(row, 0, visibility);
    setItem(row, 1, lock);
    setItem(row, 2, colour);
    setItem(row, 3, name);
}

// Does nothing while the widget is hidden; showEvent() makes up for it.
void LabelSelector::refreshIcons()
{
    if (!isVisible() || m_layers.empty() || !m_activeLayer)
        return;
    for (int row = 0; row < rowCount(); ++row)
    {
        int const first = rowRangeForLayer(layerOfRow(row)).first;
        std::size_t const index = std::size_t(row - first);
        // The flags in the settings belong to the active layer. Rows of other layers have none to
        // show and appear visible and unlocked.
        bool const live = isRowOfActiveLayer(row);
        // A layer's first row, the blank label, has no visibility icon, and onCellClicked()
        // ignores that cell to match.
        if (m_showVisibility && row >= 1 && row != first)
        {
            bool const shown = !live || flagAt(m_settings.visible, index, true);
            item(row, 0)->setData(Qt::DecorationRole, shown ? icons().visible : icons().hidden);
        }
        if (m_showLock)
        {
            bool const locked = live && flagAt(m_settings.locked, index, false);
            item(row, 1)->setData(Qt::DecorationRole, locked ? icons().locked : icons().unlocked);
        }
    }
}

// Selects the rows of the active labels, where labels is the current layer's list. Rows are
// matched by label value within the active layer, and indices past the end of the list are
// skipped. With no active label the selection stays as it is.
void LabelSelector::performSelection(std::vector<PixelwiseLabelType> const& labels)
{
    if (m_settings.active.empty())
        return;
    m_selecting = true;
    auto const [first, end] = m_activeLayer ? rowRangeForLayer(int(*m_activeLayer)) : std::pair<int, int>(-1, -1);
    std::vector<int> rows;
    for (std::size_t const k : m_settings.active)
    {
        if (k >= labels.size())
            continue;
        for (int row = std::max(first, 0); row < end && first >= 0; ++row)
        {
            if (!(item(row, 3)->flags() & Qt::ItemIsSelectable))
                continue;
            int const value = item(row, 3)->data(LabelValueRole).toInt();
            // The first row shows the override when there is one, so label 0 is also found by the
            // override's value.
            if (value == labels[k].value || (k == 0 && m_blankOverride && value == m_blankOverride->value))
                rows.push_back(row);
        }
    }
    QItemSelection selection;
    for (int row : rows)
    {
        selection.select(model()->index(row, 0), model()->index(row, 3));
        // In single mode only the first match is selected, even if several labels share the value.
        if (!m_multiple)
            break;
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_selecting = false;
}

bool LabelSelector::isLayerStart(int row) const
{
    if (row < 0 || row >= rowCount())
        return false;
    if (!m_hideBlank)
        return row == 0 || layerOfRow(row) != layerOfRow(row - 1);
    // The row directly above a visible start row is the hidden blank of the same layer, so the
    // comparison goes two rows up. With two layers of three rows, row 4 is compared with row 2 and
    // starts the second layer.
    return row == 1 || (row >= 2 && layerOfRow(row) != layerOfRow(row - 2));
}

// Gives the first row and the row after the last one, hidden rows included. This relies on a
// layer's rows being adjacent. A layer without rows gives (-1, 1), not an empty range, so callers
// must check that first is not negative before using it.
std::pair<int, int> LabelSelector::rowRangeForLayer(int layer) const
{
    int first = -1;
    int last = 0;
    for (int row = 0; row < rowCount(); ++row)
        if (layerOfRow(row) == layer)
        {
            if (first < 0)
                first = row;
            last = row;
        }
    return {first, last + 1};
}

int LabelSelector::rowWithinLayer(int row, int layer) const
{
    return row - rowRangeForLayer(layer).first;
}

int LabelSelector::activeLayerRowCount() const
{
    if (!m_activeLayer)
        return 0;
    auto const [first, end] = rowRangeForLayer(int(*m_activeLayer));
    return first < 0 ? 0 : end - first;
}

void LabelSelector::fixSize()
{
    // Up to six shown rows, each at its own height (a layer's header row is taller, a collapsed one fixed), the others
    // scroll; without a shown row, the height of one. Never fewer than a few rows: a page too short scrolls instead.
    bool anyShown = false;
    for (int row = 0; row < rowCount() && !anyShown; ++row)
        anyShown = !isRowHidden(row);
    int const rows = anyShown ? UI::heightOfRows(*this, mostRowsShown) : verticalHeader()->defaultSectionSize() + 2 * frameWidth();
    // Only the height is limited, the width stays free. sizeHint() asks for this same maximum, so
    // the table takes as much height as its shown rows need and no more.
    setMaximumSize(16777215, rows + 2);
    UI::keepRowsInSight(*this);
}

QSize LabelSelector::sizeHint() const
{
    return QSize(100, maximumHeight());
}

// Gives -1 for a row that does not exist, which matches no layer. mousePressEvent() depends on
// this for clicks below the last row.
int LabelSelector::layerOfRow(int row) const
{
    QTableWidgetItem const* name = row >= 0 ? item(row, 3) : nullptr;
    return name ? name->data(LayerIndexRole).toInt() : -1;
}

bool LabelSelector::isRowOfActiveLayer(int row) const
{
    QTableWidgetItem const* name = item(row, 3);
    return name && name->data(ActiveLayerRole).toBool();
}

// Changes the existing rows in place instead of rebuilding them, so the selection survives
// folding.
void LabelSelector::toggleCollapsed(int layer)
{
    bool const collapsed = !isCollapsed(layer);
    if (collapsed)
        m_collapsed.insert(layer);
    else
        m_collapsed.erase(layer);
    auto const [first, end] = rowRangeForLayer(layer);
    for (int row = std::max(first, 0); row < end && first >= 0; ++row)
    {
        item(row, 3)->setData(CollapsedRole, collapsed);
        if (isLayerStart(row))
        {
            verticalHeader()->setSectionResizeMode(row, collapsed ? QHeaderView::Fixed : QHeaderView::ResizeToContents);
            if (collapsed)
                setRowHeight(row, headerHeight);
        }
        else
            setRowHidden(row, collapsed || (m_hideBlank && row == first));
    }
    fixSize();
    viewport()->update();
}

// For changes the table has already shown or will show itself: the flag makes onSettingsChanged()
// return at once. Keys and menu entries emit the signal directly instead, because they rely on
// that method to update the table.
void LabelSelector::emitOwnChange()
{
    m_ownChange = true;
    m_settings.changed.emitSignal();
    m_ownChange = false;
}

void LabelSelector::requestLayer(std::size_t layer)
{
    m_ownChange = true;
    // The callback may be unset. If it emits the settings' signal, the flag keeps this table from
    // reacting halfway through its own update.
    if (m_settings.setActiveLayer)
        m_settings.setActiveLayer(layer);
    m_ownChange = false;
    // The layer switch may move the focus elsewhere; the user goes on choosing labels here.
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

// Translates the selected rows into the active labels of the settings. The selection is first
// reduced to one layer; if that is a new layer, it becomes the active one and is requested. Only
// then are the rows rebuilt and the listeners told. An empty selection leaves no active label.
void LabelSelector::onSelectionChanged()
{
    if (!m_selectable || m_selecting)
        return;
    m_settings.active.clear();
    std::size_t const previousLayer = m_activeLayer.value_or(0);
    QItemSelection const selection = selectionModel()->selection();
    QModelIndexList chosen = selection.indexes();
    if (!chosen.isEmpty())
    {
        if (m_activeLayer && selection.size() >= 2)
        {
            // Labels of two layers cannot be active together: a label of another layer starts afresh.
            auto const other = std::find_if(chosen.begin(), chosen.end(), [this](QModelIndex const& index) {
                return layerOfRow(index.row()) != int(*m_activeLayer);
            });
            if (other != chosen.end())
                chosen = {*other};
        }
        {
            // Selecting the rows again would otherwise call this method once more from within
            // itself.
            QSignalBlocker const blocker(selectionModel());
            selectionModel()->clearSelection();
            for (QModelIndex const& index : chosen)
                selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        int const layer = layerOfRow(chosen.front().row());
        if (layer >= 0 && std::size_t(layer) < m_layers.size() && (!m_activeLayer || *m_activeLayer != std::size_t(layer)))
        {
            m_activeLayer = std::size_t(layer);
            m_current = m_layers[std::size_t(layer)];
        }
        int const first = m_activeLayer ? rowRangeForLayer(int(*m_activeLayer)).first : 0;
        // The list holds one index per cell, so each row turns up several times and must count
        // once. Rows 4 and 5 of a layer that starts at row 3 make labels 1 and 2 active.
        std::set<int> rowsTaken;
        for (QModelIndex const& index : chosen)
            if (rowsTaken.insert(index.row()).second)
                m_settings.active.push_back(std::size_t(index.row() - first));
    }
    if (m_activeLayer && *m_activeLayer != previousLayer)
        requestLayer(*m_activeLayer);
    refresh();
    emitOwnChange();
}

void LabelSelector::onCellClicked(int row, int column)
{
    if (!m_activeLayer)
        return;
    if (QTableWidgetItem const* name = item(row, 3))
    {
        int const layer = name->data(LayerIndexRole).toInt();
        // Reached when the click did not already switch layers through the selection, as in a
        // table without selectable labels. Such a click only makes the other layer active and
        // toggles no flag.
        if (std::size_t(layer) != *m_activeLayer && layer >= 0 && std::size_t(layer) < m_layers.size())
        {
            m_activeLayer = std::size_t(layer);
            m_current = m_layers[std::size_t(layer)];
            m_settings.active.clear();
            requestLayer(std::size_t(layer));
            if (std::size_t const index = std::size_t(row - rowRangeForLayer(layer).first); !holdsBackgroundValue(*m_current, index))
                m_settings.active = {index};
            emitOwnChange();
            refresh();
            return;
        }
    }
    int const first = rowRangeForLayer(int(*m_activeLayer)).first;
    // Only the visibility and lock columns toggle something. For a layer starting at row 3, a
    // click on the lock in row 5 flips locked[2].
    if (column > 1 || (column == 0 && row == first) || first < 0)
        return;
    std::size_t const index = std::size_t(row - first);
    // A row beyond the active layer's labels or flags toggles nothing.
    std::vector<bool>& flags = column == 0 ? m_settings.visible : m_settings.locked;
    if (!m_current || index >= m_current->types().size() || index >= flags.size())
        return;
    flags[index] = !flags[index];
    emitOwnChange();
    // onSettingsChanged() was held back by the flag, so the icons are updated here.
    refreshIcons();
}

void LabelSelector::mousePressEvent(QMouseEvent* event)
{
    int const row = rowAt(event->pos().y());
    // With several layers, the top 30 pixels of a start row are its header. A press there folds
    // the layer and never reaches the base class, so it selects nothing.
    if (m_layers.size() > 1 && isLayerStart(row) && event->pos().y() - rowViewportPosition(row) <= headerHeight - 1)
    {
        toggleCollapsed(layerOfRow(row));
        event->accept();
        return;
    }
    // Ctrl and click on a selected row would deselect it. The press is swallowed so that the label
    // stays chosen.
    if (event->modifiers() == Qt::ControlModifier && row >= 0 && isRowOfActiveLayer(row) && selectionModel()->isRowSelected(row, QModelIndex()))
    {
        event->accept();
        return;
    }
    // A label that cannot be chosen leaves the chosen one as it is; its visibility and lock cells still work.
    if (int const layer = layerOfRow(row); m_selectable && layer >= 0 && columnAt(event->pos().x()) > 1 &&
                                           holdsBackgroundValue(*m_layers[std::size_t(layer)], std::size_t(row - rowRangeForLayer(layer).first)))
    {
        event->accept();
        return;
    }
    QTableWidget::mousePressEvent(event);
}

void LabelSelector::keyPressEvent(QKeyEvent* event)
{
    if (!m_current)
        return;
    // Keys not handled below stay ignored and go on to the parent widget. Auto-repeat is left out
    // because a held key would keep switching a label or lock on and off.
    event->ignore();
    if (event->isAutoRepeat() || !m_settings.layer)
        return;
    // Keys by their place on the keyboard (X11 key codes): 1 to 9 are 10 to 18, 0 is 19, the key left of 1 is 49.
    quint32 const scanCode = event->nativeScanCode();
    if (!(scanCode >= 10 && scanCode <= 19) && scanCode != 49)
        return;
    event->accept();
    // The keypad flag is dropped so that it does not spoil the exact comparisons with no modifier
    // and with Shift.
    Qt::KeyboardModifiers const modifiers = event->modifiers() & ~Qt::KeypadModifier;
    std::size_t index = 0;
    if (scanCode == 19 || scanCode == 49)
    {
        if (m_hideBlank)
            return;
    }
    else
    {
        // The key 3 has code 12, which gives label 3. Labels past 9 have no key.
        index = scanCode - 9;
        if (index >= m_current->types().size())
            return;
        // Only choosing such a label is refused; Shift still toggles its lock.
        if (holdsBackgroundValue(*m_current, index) && modifiers == Qt::NoModifier)
            return;
    }
    std::vector<std::size_t>& active = m_settings.active;
    bool const chosen = modifiers == Qt::NoModifier && m_selectable;
    bool const locked = modifiers == Qt::ShiftModifier && m_showLock && index < m_settings.locked.size();
    if (chosen)
    {
        if (!m_multiple)
            active = {index};
        else if (auto const found = std::find(active.begin(), active.end(), index); found != active.end())
            active.erase(found);
        else
            active.push_back(index);
    }
    else if (locked)
        m_settings.locked[index] = !m_settings.locked[index];
    // Emitted without the own-change flag, so that onSettingsChanged() updates the selection and
    // the lock icons.
    m_settings.changed.emitSignal();
    // The label the key acted on may lie below the rows shown: it is scrolled to, so that its highlight shows.
    if ((chosen || locked) && m_activeLayer)
        if (int const row = rowRangeForLayer(int(*m_activeLayer)).first + int(index); row < rowCount())
            scrollTo(model()->index(row, 0));
}

void LabelSelector::keyReleaseEvent(QKeyEvent* event)
{
    event->ignore();
}

// Catches up on what was put off while the widget was hidden. The widget already counts as visible
// here, so refreshIcons() does its work. The delegate is set before the rows are built because it
// determines their heights.
void LabelSelector::showEvent(QShowEvent* event)
{
    if (m_rowsStale)
    {
        m_rowsStale = false;
        setItemDelegate(m_layers.size() > 1 ? m_layerDelegate : m_plainDelegate);
        refresh();
    }
    // The icons first: they make the rows as high as they are shown.
    refreshIcons();
    fixSize();
    QTableWidget::showEvent(event);
}

// Picks the cheapest update that fits: new swatches when only colours differ, a rebuild when
// layers or labels differ or another layer became current, otherwise just the selection and the
// icons. A hidden table only notes that its rows are stale.
void LabelSelector::onSettingsChanged()
{
    if (m_ownChange)
        return;
    // Has to be copied before readSettings() overwrites the members.
    std::vector<PixelwiseLayer const*> const oldLayers = m_layers;
    PixelwiseLayer const* const oldCurrent = m_current;
    readSettings();
    // A list that is not shown in a shown window (another tool's page, a screen behind) builds its rows when it
    // shows: every tool has one, and all of them built at once held up the window after another user's change.
    bool const waitsToShow = !isVisible() && window()->isVisible();
    // Another colour of a label changes the swatch of a list shown: its rows stay (a list made again costs a turn of the
    // window too).
    if (!waitsToShow && !m_rowsStale && oldLayers == m_layers && onlyColoursChanged())
        recolourRows();
    bool const layersChanged =
        oldLayers != m_layers || !std::equal(m_layers.begin(), m_layers.end(), m_shownLabels.begin(), m_shownLabels.end(),
                                             [](PixelwiseLayer const* layer, auto const& shown) { return layer->types() == shown; });
    if ((layersChanged || m_rowsStale) && waitsToShow)
    {
        m_rowsStale = true;
        // The active labels are shared through the settings, so they are put in order even while
        // the rows wait.
        if (m_current && m_selectable)
            keepPaintableActiveLabels();
        return;
    }
    if (layersChanged)
    {
        refresh();
        setItemDelegate(m_layers.size() > 1 ? m_layerDelegate : m_plainDelegate);
    }
    if (!m_current || !m_selectable)
        return;
    keepPaintableActiveLabels();
    performSelection(m_current->types());
    // Another current layer needs a rebuild even when the labels are the same, because the rows
    // record which layer is active.
    if (m_current != oldCurrent || layersChanged)
        refresh();
    else
        refreshIcons();
}

// The comparison stops at the first layer that differs in more than colour, so anyColour means
// something only when sameRows is true. A different number of layers also gives false.
bool LabelSelector::onlyColoursChanged() const
{
    bool anyColour = false;
    bool const sameRows = std::equal(m_layers.begin(), m_layers.end(), m_shownLabels.begin(), m_shownLabels.end(), [&](PixelwiseLayer const* layer, auto const& shown) {
        anyColour = anyColour || layer->types() != shown;
        return sameLabelsButColours(layer->types(), shown);
    });
    return sameRows && anyColour;
}

// Requires rows that still match the layers' labels one to one, as onlyColoursChanged() has
// established: the label index is not checked again. A first row showing the override keeps the
// override's colour.
void LabelSelector::recolourRows()
{
    for (int row = 0; row < rowCount(); ++row)
    {
        int const layer = layerOfRow(row);
        std::size_t const index = std::size_t(rowWithinLayer(row, layer));
        if (index == 0 && m_blankOverride)
            continue;
        item(row, 2)->setData(Qt::DecorationRole, colourIcon(m_layers[std::size_t(layer)]->types()[index].color));
    }
    for (std::size_t layer = 0; layer < m_layers.size(); ++layer)
        m_shownLabels[layer] = m_layers[layer]->types();
}

// Needs a current layer. Drops the active labels that holdsBackgroundValue() rejects, keeps the
// others in order, and falls back to the layer's default painting label so that the list does not
// end up empty.
void LabelSelector::keepPaintableActiveLabels()
{
    auto& active = m_settings.active;
    active.erase(std::remove_if(active.begin(), active.end(), [this](std::size_t index) { return holdsBackgroundValue(*m_current, index); }), active.end());
    if (active.empty())
        active = {defaultPaintingLabel(*m_current)};
}

void LabelSelector::showContextMenu(QPoint const& position)
{
    // popup() returns at once, so the menu outlives this function: it deletes itself on closing,
    // and its actions hold copies of setAll rather than references.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto const setAll = [this](std::vector<bool>& flags, bool value, bool keepBackgroundHidden) {
        std::fill(flags.begin(), flags.end(), value);
        // "Show all labels" leaves the flag of label 0 off. With four labels the flags become
        // false, true, true, true.
        if (keepBackgroundHidden && !flags.empty())
            flags[0] = false;
        m_settings.changed.emitSignal();
    };
    menu->addAction(tr("Show all labels"), this, [this, setAll] { setAll(m_settings.visible, true, true); });
    menu->addAction(tr("Hide all labels"), this, [this, setAll] { setAll(m_settings.visible, false, false); });
    menu->addAction(tr("Lock all labels"), this, [this, setAll] { setAll(m_settings.locked, true, false); });
    menu->addAction(tr("Unlock all labels"), this, [this, setAll] { setAll(m_settings.locked, false, false); });
    if (!m_customEntries.empty())
    {
        menu->addSeparator();
        for (auto const& [text, callback] : m_customEntries)
            menu->addAction(text, this, callback);
    }
    menu->popup(viewport()->mapToGlobal(position));
}

}    // namespace Ombrelix
