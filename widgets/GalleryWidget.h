#pragma once

#include "sdk/core/ScopeGuard.h"
#include "sdk/core/Signal.h"

#include <QAbstractListModel>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Ombrelix {

template <class T>
class GalleryWidget;

/// The list model of a gallery: one row per element of the gallery's vector, no data (tiles paint the element).
template <class T>
class GalleryModel : public QAbstractListModel
{
public:
    explicit GalleryModel(GalleryWidget<T>& gallery) : QAbstractListModel(&gallery), m_gallery(gallery) {}

    int rowCount(QModelIndex const& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_gallery.elements().size());
    }
    QVariant data(QModelIndex const&, int) const override { return {}; }

    /// Makes the view read the row count again and repaint; owners call it after changing the element vector.
    void reset() { emit layoutChanged(); }

    /// Shows another vector: the rows, the selection and the current index start anew.
    void showVector(std::vector<T*> const& elements)
    {
        beginResetModel();
        m_gallery.m_elements = &elements;
        endResetModel();
    }

private:
    GalleryWidget<T>& m_gallery;
};

/// Paints a gallery tile through the gallery's painter function.
template <class T>
class GalleryDelegate : public QStyledItemDelegate
{
public:
    explicit GalleryDelegate(GalleryWidget<T>& gallery) : QStyledItemDelegate(&gallery), m_gallery(gallery) {}

    void paint(QPainter* painter, QStyleOptionViewItem const& option, QModelIndex const& index) const override
    {
        if (T* element = m_gallery.elementAt(index))
            m_gallery.paintTile(*painter, *element, index.row(), option);
    }

    QSize sizeHint(QStyleOptionViewItem const&, QModelIndex const&) const override { return m_gallery.tileSize(); }

private:
    GalleryWidget<T>& m_gallery;
};

namespace Detail {
/// Set while any gallery of the process handles a key press, so that a key passed on to a parent that hands it to
/// another gallery is not handled twice.
inline bool galleryKeyPressRunning = false;
}    // namespace Detail

/// Shows the owner's elements as tiles, in a wrapping grid that scrolls vertically or in one row that scrolls
/// horizontally. The owner paints every tile through the painter function and keeps the element vector alive;
/// after changing the vector it calls `galleryModel()->reset()`. User actions come out as the signals below.
template <class T>
class GalleryWidget : public QListView, public SignalReceiver
{
public:
    /// Paints one element into the rectangle: (painter, element, rect, selected, hovered, highlighted).
    using Painter = std::function<void(QPainter&, T const&, QRect const&, bool, bool, bool)>;

    GalleryWidget(std::vector<T*> const& elements, Painter painter, bool gridMode, bool singleSelection, QWidget* parent = nullptr)
        : QListView(parent), m_elements(&elements), m_painter(std::move(painter)), m_gridMode(gridMode), m_singleSelection(singleSelection)
    {
        m_model = new GalleryModel<T>(*this);
        m_delegate = new GalleryDelegate<T>(*this);
        setFocusPolicy(Qt::StrongFocus);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setMouseTracking(true);
        if (m_gridMode)
        {
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setWrapping(true);
            setSelectionRectVisible(true);
            setSpacing(gridSpacing);
            verticalScrollBar()->setPageStep(1);
            verticalScrollBar()->setSingleStep(1);
        }
        else
        {
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            setWrapping(false);
            setContentsMargins(1, 1, 1, 1);
            setSpacing(3);
        }
        setSelectionMode(m_singleSelection ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
        setFlow(QListView::LeftToRight);
        setSelectionBehavior(QAbstractItemView::SelectItems);
        setAutoScroll(true);
        setDropIndicatorShown(false);
        setResizeMode(QListView::Adjust);
        setLayoutMode(QListView::SinglePass);
        setUniformItemSizes(true);
        setModel(m_model);
        setItemDelegate(m_delegate);
        connect(this, &QAbstractItemView::doubleClicked, this, [this](QModelIndex const& index) { onDoubleClicked(index); });
    }

    ~GalleryWidget() override { disconnectAll(); }

    /// An element was pressed with the mouse, with the event's keyboard modifiers; before the selection changes.
    Signal<T&, int> elementPressed;
    Signal<T&> elementDoubleClicked;
    Signal<> activationRequested;
    /// The user changed the selection (not emitted for `setSelectedElements`).
    Signal<> elementSelectionChanged;
    Signal<> deleteRequested;
    /// A full repaint ended; `paintedElements` lists its tiles.
    Signal<> painted;

    /// Painted as highlighted (the open dataset); null for none.
    T const* highlightedElement = nullptr;
    /// The tiles of the last full repaint as (element, row), in painting order.
    std::vector<std::pair<T*, int>> paintedElements;
    int tileWidth = 0;
    int tileHeight = 0;
    bool activateOnDoubleClick = true;
    bool activateOnReturn = true;
    bool deleteOnDeleteKey = true;
    bool heightForWidthEnabled = false;

    GalleryModel<T>* galleryModel() const { return m_model; }
    std::vector<T*> const& elements() const { return *m_elements; }

    /// Shows another vector of the owner's instead of the one given so far, as a new gallery would: nothing
    /// selected, nothing recorded as painted. The owner keeps the new vector alive as the first one.
    void setElements(std::vector<T*> const& elements)
    {
        paintedElements.clear();
        m_model->showVector(elements);
        updateGeometry();
    }
    bool gridMode() const { return m_gridMode; }

    /// Selects the tiles of the elements without emitting `elementSelectionChanged`; in single selection the first
    /// given element only. Elements that are not shown are skipped; when none is shown, a single selection stays
    /// and an extended one is cleared. Asked while a user's change of the selection is being handed on, it is done
    /// once that is over (the last such request counts).
    void setSelectedElements(std::vector<T*> const& elements)
    {
        if (m_inSelectionChanged)
        {
            m_selectionAfterChange = elements;
            return;
        }
        m_emitSelectionSignal = false;
        Utils::ScopeGuard const restore([this] { m_emitSelectionSignal = true; });
        QItemSelectionModel* selection = selectionModel();
        if (elements.empty())
        {
            selection->clearSelection();
            selection->clearCurrentIndex();
            return;
        }
        if (m_singleSelection)
        {
            int const row = rowOf(elements.front());
            if (row < 0)
                return;
            QModelIndex const index = m_model->index(row);
            selection->select(index, QItemSelectionModel::ClearAndSelect);
            selectCurrent(index);
            return;
        }
        QItemSelection ranges;
        QModelIndex first;
        for (T* element : elements)
        {
            int const row = rowOf(element);
            if (row < 0)
                continue;
            QModelIndex const index = m_model->index(row);
            ranges.select(index, index);
            if (!first.isValid())
                first = index;
        }
        if (!first.isValid())
        {
            selection->clearSelection();
            selection->clearCurrentIndex();
            return;
        }
        selection->select(ranges, QItemSelectionModel::ClearAndSelect);
        selectCurrent(first);
    }

    /// The elements of the selected rows, in the selection model's order.
    std::vector<T*> selection() const
    {
        std::vector<T*> result;
        for (QModelIndex const& index : selectionModel()->selectedRows(0))
            if (T* element = elementAt(index))
                result.push_back(element);
        return result;
    }

    bool hasHeightForWidth() const override { return heightForWidthEnabled; }

    /// The height of all rows at this width; a width without room for one whole tile counts as one column.
    int heightForWidth(int width) const override { return gridHeight(m_elements->size(), width, QSize(tileWidth, tileHeight), spacing()); }

    /// The spacing around tiles of a grid.
    static constexpr int gridSpacing = 10;
    /// The height of a grid of `count` tiles at this width.
    static int gridHeight(std::size_t count, int width, QSize const& tile, int spacing)
    {
        int const cell = std::max(tile.width() + 2 * spacing, 1);
        int const columns = std::max(width / cell, 1);
        int const rows = int((count + std::size_t(columns) - 1) / std::size_t(columns));
        return (tile.height() + 2 * spacing) * rows;
    }

    /// The element of a row of the model, or null for an invalid index or a row the vector no longer has.
    T* elementAt(QModelIndex const& index) const
    {
        if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= m_elements->size())
            return nullptr;
        return (*m_elements)[std::size_t(index.row())];
    }

    /// The size of one tile: the set size in a grid; in a strip shrunk to the room between the scroll bar and the
    /// spacing, keeping the proportions.
    QSize tileSize() const
    {
        if (m_gridMode)
            return QSize(tileWidth, tileHeight);
        int const room = std::max(height() - scrollBarExtent(*horizontalScrollBar(), horizontalScrollBarPolicy()) - 2 * spacing(), 0);
        if (tileHeight <= room)
            return QSize(tileWidth, tileHeight);
        return QSize(room * tileWidth / tileHeight, room);
    }

    void paintTile(QPainter& painter, T& element, int row, QStyleOptionViewItem const& option)
    {
        if (m_recordingPaint)
            paintedElements.emplace_back(&element, row);
        bool const selected = option.state.testFlag(QStyle::State_Selected);
        bool const hovered = option.state.testFlag(QStyle::State_MouseOver);
        m_painter(painter, element, option.rect, selected, hovered, &element == highlightedElement);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (T* element = elementAt(indexAt(event->pos())))
            elementPressed.emitSignal(*element, int(event->modifiers()));
        QAbstractItemView::mousePressEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return && activateOnReturn)
        {
            activationRequested.emitSignal();
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Delete && deleteOnDeleteKey)
        {
            deleteRequested.emitSignal();
            event->accept();
            return;
        }
        if (Detail::galleryKeyPressRunning)
            return;
        Detail::galleryKeyPressRunning = true;
        Utils::ScopeGuard const done([] { Detail::galleryKeyPressRunning = false; });
        m_searchKeyPressed = false;
        QAbstractItemView::keyPressEvent(event);
        // Typed text belongs to the screen around the gallery.
        if (m_searchKeyPressed)
            QWidget::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent* event) override
    {
        if (event->rect().topLeft() != QPoint(0, 0))
        {
            QListView::paintEvent(event);
            return;
        }
        paintedElements.clear();
        m_recordingPaint = true;
        QListView::paintEvent(event);
        m_recordingPaint = false;
        painted.emitSignal();
    }

    void keyboardSearch(QString const&) override { m_searchKeyPressed = true; }

    void selectionChanged(QItemSelection const& selected, QItemSelection const& deselected) override
    {
        m_inSelectionChanged = true;
        QListView::selectionChanged(selected, deselected);
        if (m_emitSelectionSignal)
            elementSelectionChanged.emitSignal();
        m_inSelectionChanged = false;
        // A slot may have changed the elements meanwhile (a dataset opened from a tile can reorder the list or
        // leave it), so that the clicked row now holds another element: what the owner asked for then is applied.
        if (std::optional<std::vector<T*>> asked = std::exchange(m_selectionAfterChange, std::nullopt))
            setSelectedElements(*asked);
    }

    void updateGeometries() override
    {
        QListView::updateGeometries();
        QScrollBar* bar = m_gridMode ? verticalScrollBar() : horizontalScrollBar();
        bar->setPageStep(1);
        bar->setSingleStep(1);
    }

    /// Splits the room left over beside the tiles evenly on both sides.
    int horizontalOffset() const override
    {
        if (m_gridMode)
        {
            int const room = width() - 6 - scrollBarExtent(*verticalScrollBar(), verticalScrollBarPolicy());
            int const cell = tileWidth + 2 * spacing();
            if (cell <= 0 || room / cell == 0)
                return 0;
            return -(room % cell) / 2;
        }
        int const room = height() - scrollBarExtent(*horizontalScrollBar(), horizontalScrollBarPolicy());
        int const extent = tileHeight <= room ? tileWidth : room;
        int const cell = extent + 2 * spacing();
        int const count = cell > 0 ? width() / cell : 0;
        if (count == 0)
            return QListView::horizontalOffset();
        return int(QListView::horizontalOffset() + (count * cell - width()) / 2.0);
    }

private:
    friend class GalleryModel<T>;

    /// The room a scroll bar takes across the view: none when it is switched off.
    static int scrollBarExtent(QScrollBar const& bar, Qt::ScrollBarPolicy policy)
    {
        if (policy == Qt::ScrollBarAlwaysOff)
            return 0;
        return bar.orientation() == Qt::Horizontal ? bar.height() : bar.width();
    }

    int rowOf(T const* element) const
    {
        auto const found = std::find(m_elements->begin(), m_elements->end(), element);
        return found == m_elements->end() ? -1 : int(found - m_elements->begin());
    }

    void selectCurrent(QModelIndex const& index)
    {
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        scrollTo(index, QAbstractItemView::EnsureVisible);
    }

    void onDoubleClicked(QModelIndex const& index)
    {
        if (T* element = elementAt(index))
            elementDoubleClicked.emitSignal(*element);
        if (activateOnDoubleClick)
            activationRequested.emitSignal();
    }

    std::vector<T*> const* m_elements;
    Painter m_painter;
    bool const m_gridMode;
    bool const m_singleSelection;
    GalleryModel<T>* m_model = nullptr;
    GalleryDelegate<T>* m_delegate = nullptr;
    bool m_emitSelectionSignal = true;
    bool m_inSelectionChanged = false;
    std::optional<std::vector<T*>> m_selectionAfterChange;
    bool m_searchKeyPressed = false;
    bool m_recordingPaint = false;
};

}    // namespace Ombrelix
