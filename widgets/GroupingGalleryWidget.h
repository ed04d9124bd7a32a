#pragma once

#include "widgets/GalleryWidget.h"
#include "widgets/UiHelpers.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Ombrelix {

/// The groups that a grouping gallery shows.
namespace GalleryGrouping {

/// One line of a grouping gallery: a group's header or a gallery of elements. `begin` and `end` delimit a header's
/// title in `Tree::titles` and a gallery's elements in `Tree::elements`.
struct Line
{
    /// A header's depth is 1 for a top-level group; a gallery has that of the group holding it (0: the root).
    int depth = 0;
    bool header = false;
    std::size_t begin = 0;
    std::size_t end = 0;
};

/// A tree of titled groups as its lines appear top to bottom (depth first: a group's header, then its galleries and
/// sub-groups, then its next sibling). Titles (UTF-8) and elements sit in one string and one vector, so that a tree
/// of a hundred thousand groups costs a handful of allocations. The tree does not own the elements.
template <class T>
struct Tree
{
    std::vector<Line> lines;
    std::vector<T*> elements;
    std::string titles;

    void addHeader(int depth, std::string_view title)
    {
        lines.push_back({depth, true, titles.size(), titles.size() + title.size()});
        titles.append(title);
    }

    /// A gallery of `elements` from `begin` to `end`, already in place.
    void addGallery(int depth, std::size_t begin, std::size_t end) { lines.push_back({depth, false, begin, end}); }

    void addGallery(int depth, std::vector<T*> const& shown)
    {
        elements.insert(elements.end(), shown.begin(), shown.end());
        addGallery(depth, elements.size() - shown.size(), elements.size());
    }

    std::string_view title(Line const& header) const { return std::string_view(titles).substr(header.begin, header.end - header.begin); }
    std::vector<T*> elementsOf(Line const& gallery) const
    {
        return std::vector<T*>(elements.begin() + std::ptrdiff_t(gallery.begin), elements.begin() + std::ptrdiff_t(gallery.end));
    }
};

}    // namespace GalleryGrouping

/// Elements in titled groups: every group has a header line (indented by its depth) and every list of elements is
/// a grid gallery; the whole scrolls vertically. The user's selection is always inside one gallery.
///
/// Only the entries in and near the visible area have widgets: the height of every other header and gallery follows
/// from the tile size, so a tree of thousands of groups (a keystroke in a filter regroups them all) builds a few
/// dozen widgets, and scrolling hands the widgets that leave the area to the entries that come into it. Headers and
/// galleries are kept for the next tree or scroll: building, restyling and deleting a list view per group costs far
/// more than showing another vector in it.
template <class T>
class GroupingGalleryWidget : public QScrollArea
{
public:
    /// Room around the content and between its entries, in pixels; headers are indented by 50 per level below it.
    static constexpr int contentMargin = 6;

    GroupingGalleryWidget(typename GalleryWidget<T>::Painter painter, bool singleSelection, QWidget* parent = nullptr)
        : QScrollArea(parent), m_painter(std::move(painter)), m_singleSelection(singleSelection)
    {
        m_content = new QWidget(this);
        m_content->setStyleSheet("QWidget { background-color: #333333; }");
        setWidget(m_content);
        setWidgetResizable(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeEntries(); });
        setElements({});
    }

    ~GroupingGalleryWidget() override
    {
        // The galleries show vectors of this widget: let them go first.
        delete takeWidget();
    }

    Signal<> activationRequested;
    Signal<> elementSelectionChanged;
    Signal<> deleteRequested;
    Signal<> painted;
    /// A gallery was built (once for its life: later trees and scrolling show other elements in it).
    Signal<GalleryWidget<T>&> galleryCreated;

    /// Copied into every gallery when it is given elements to show.
    bool deleteOnDeleteKey = true;
    /// The galleries of the entries in and near the visible area, top to bottom.
    std::vector<GalleryWidget<T>*> galleries;

    /// Replaces all groups and galleries by those of the tree, nothing selected.
    void setElements(GalleryGrouping::Tree<T> tree)
    {
        m_selection.clear();
        releaseAll();
        m_tree = std::move(tree);
        m_entries.assign(m_tree.lines.size(), Entry());
        for (std::size_t line = 0; line < m_entries.size(); ++line)
            m_entries[line].line = &m_tree.lines[line];
        layOut();
    }

    /// The tile size (and the spacing around tiles) of every gallery, built or not. A tile wider than the galleries
    /// is shown smaller, so that one whole tile and its name always fit.
    void setTileSize(QSize const& tile, int spacing = GalleryWidget<T>::gridSpacing)
    {
        if (tile == m_requestedTile && spacing == m_spacing)
            return;
        m_requestedTile = tile;
        m_spacing = spacing;
        m_tile = QSize();
        layOut();
    }
    /// The tile size as shown.
    QSize tileSize() const { return m_tile; }

    /// The element painted as highlighted in every gallery; null for none.
    void setHighlightedElement(T const* element)
    {
        m_highlighted = element;
        for (GalleryWidget<T>* gallery : m_allGalleries)
            gallery->highlightedElement = element;
        m_content->update();
    }

    /// Selects these elements wherever they are shown, now and in galleries built later; emits nothing.
    void setSelectedElements(std::vector<T*> const& elements)
    {
        m_selection = elements;
        for (GalleryWidget<T>* gallery : galleries)
            gallery->setSelectedElements(elements);
    }

    /// The elements of every gallery's last full repaint, galleries in layout order.
    std::vector<T*> visibleElements() const
    {
        std::vector<T*> result;
        for (GalleryWidget<T> const* gallery : galleries)
            for (auto const& painted : gallery->paintedElements)
                result.push_back(painted.first);
        return result;
    }

    /// The selected elements, also those of galleries scrolled away.
    std::vector<T*> selection() const { return m_selection; }

    GalleryGrouping::Tree<T> const& tree() const { return m_tree; }

protected:
    bool viewportEvent(QEvent* event) override
    {
        bool const handled = QScrollArea::viewportEvent(event);
        if (event->type() == QEvent::Resize)
            layOut();
        return handled;
    }

private:
    /// A line of the tree with its place and, while it is near the visible area, its widget.
    struct Entry
    {
        GalleryGrouping::Line const* line = nullptr;
        int top = 0;
        int height = 0;
        QWidget* widget = nullptr;

        bool isGallery() const { return !line->header; }
    };

    int contentWidth() const { return std::max(viewport()->width() - 2 * contentMargin, 1); }

    /// Places every entry top to bottom; the last gallery takes the room left below the content. The content's new
    /// height may show or hide the scroll bar, which resizes the viewport: then once more at the new width.
    void layOut()
    {
        if (m_layingOut)
        {
            m_layOutAgain = true;
            return;
        }
        m_layingOut = true;
        for (int round = 0; round < 2; ++round)
        {
            m_layOutAgain = false;
            layOutOnce();
            if (!m_layOutAgain)
                break;
        }
        m_layingOut = false;
    }

    void fitTileToWidth(int width)
    {
        QSize fitted = m_requestedTile;
        int const room = width - 2 * m_spacing;
        if (room > 0 && fitted.width() > room)
            fitted = QSize(room, fitted.height() * room / fitted.width());
        if (fitted == m_tile)
            return;
        m_tile = fitted;
        for (GalleryWidget<T>* gallery : m_allGalleries)
            applyTileSize(*gallery);
    }

    void layOutOnce()
    {
        int const width = contentWidth();
        fitTileToWidth(width);
        int y = contentMargin;
        Entry* lastGallery = nullptr;
        for (Entry& entry : m_entries)
        {
            entry.top = y;
            entry.height = entry.isGallery() ? GalleryWidget<T>::gridHeight(entry.line->end - entry.line->begin, width, m_tile, m_spacing) : headerHeight();
            if (entry.isGallery())
                lastGallery = &entry;
            y += entry.height + contentMargin;
        }
        int const room = viewport()->height() - y;
        if (lastGallery && room > 0)
        {
            lastGallery->height += room;
            for (Entry* entry = lastGallery + 1; entry != m_entries.data() + m_entries.size(); ++entry)
                entry->top += room;
            y += room;
        }
        m_content->resize(viewport()->width(), m_entries.empty() ? 0 : y);
        for (Entry& entry : m_entries)
            if (entry.widget)
                place(entry);
        placeEntries();
    }

    /// Builds the entries within a viewport's height above and below the visible area and lets go of the others.
    void placeEntries()
    {
        int const top = verticalScrollBar()->value() - viewport()->height();
        int const bottom = verticalScrollBar()->value() + 2 * viewport()->height();
        auto const first = std::partition_point(m_entries.begin(), m_entries.end(), [top](Entry const& e) { return e.top + e.height < top; });
        auto const last = std::partition_point(first, m_entries.end(), [bottom](Entry const& e) { return e.top <= bottom; });
        for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry)
            if (entry->widget && (entry < first || entry >= last))
                release(*entry);
        galleries.clear();
        for (auto entry = first; entry != last; ++entry)
        {
            if (!entry->widget)
                build(*entry);
            if (entry->isGallery())
                galleries.push_back(static_cast<GalleryWidget<T>*>(entry->widget));
        }
        for (GalleryWidget<T>* gallery : galleries)
            gallery->setSizePolicy(QSizePolicy::Expanding, gallery == lastGalleryWidget() ? QSizePolicy::Expanding : QSizePolicy::Minimum);
    }

    QWidget* lastGalleryWidget() const
    {
        for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry)
            if (entry->isGallery())
                return entry->widget;
        return nullptr;
    }

    void place(Entry const& entry) const
    {
        int const indent = entry.isGallery() ? 0 : entry.line->depth * 50;
        entry.widget->setGeometry(contentMargin + indent, entry.top, contentWidth() - indent, entry.height);
    }

    /// Gives the entry a widget of its kind, a free one when there is one.
    void build(Entry& entry)
    {
        if (entry.isGallery())
        {
            // A free gallery shows no elements (see `release`), so its vector may change.
            GalleryWidget<T>* gallery = m_freeGalleries.empty() ? createGallery() : takeFront(m_freeGalleries);
            std::vector<T*>& shown = m_shownElements[gallery];
            shown.assign(m_tree.elements.begin() + std::ptrdiff_t(entry.line->begin), m_tree.elements.begin() + std::ptrdiff_t(entry.line->end));
            gallery->setElements(shown);
            gallery->deleteOnDeleteKey = deleteOnDeleteKey;
            gallery->setSelectedElements(m_selection);
            entry.widget = gallery;
        }
        else
        {
            QLabel* header = m_freeHeaders.empty() ? createHeader() : takeFront(m_freeHeaders);
            std::string_view const title = m_tree.title(*entry.line);
            QString const name = QString::fromUtf8(title.data(), int(title.size()));
            if (header->text() != name)
                header->setText(name);
            entry.widget = header;
        }
        place(entry);
        entry.widget->show();
    }

    /// A widget the tree no longer needs near the visible area is hidden; a free gallery shows nothing.
    void release(Entry& entry)
    {
        if (entry.isGallery())
        {
            auto* gallery = static_cast<GalleryWidget<T>*>(entry.widget);
            if (&gallery->elements() != &m_noElements)
                gallery->setElements(m_noElements);
            m_freeGalleries.push_back(gallery);
        }
        else
            m_freeHeaders.push_back(static_cast<QLabel*>(entry.widget));
        entry.widget->hide();
        entry.widget = nullptr;
    }

    /// Frees every widget in the order of the entries, so that a tree of the same shape gets the same ones.
    void releaseAll()
    {
        m_freeGalleries.clear();
        m_freeHeaders.clear();
        for (Entry& entry : m_entries)
            if (entry.widget)
                release(entry);
        for (GalleryWidget<T>* gallery : m_allGalleries)
            if (std::find(m_freeGalleries.begin(), m_freeGalleries.end(), gallery) == m_freeGalleries.end())
                m_freeGalleries.push_back(gallery);
        for (QLabel* header : m_allHeaders)
            if (std::find(m_freeHeaders.begin(), m_freeHeaders.end(), header) == m_freeHeaders.end())
                m_freeHeaders.push_back(header);
        galleries.clear();
    }

    template <class W>
    static W* takeFront(std::deque<W*>& free)
    {
        W* widget = free.front();
        free.pop_front();
        return widget;
    }

    int headerHeight()
    {
        if (m_headerHeight < 0)
            m_headerHeight = (m_allHeaders.empty() ? createHeaderForFree() : m_allHeaders.front())->sizeHint().height();
        return m_headerHeight;
    }

    QLabel* createHeaderForFree()
    {
        QLabel* header = createHeader();
        header->hide();
        m_freeHeaders.push_back(header);
        return header;
    }

    QLabel* createHeader()
    {
        // Group names come from the datasets (patient and study names): never interpreted as markup.
        auto* label = new QLabel(m_content);
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QString("QLabel { font-size: %1; color: %2}")
                                 .arg(UI::resolveStyleSheetVariable("fontSizeTitle"), UI::resolveStyleSheetVariable("blue")));
        m_allHeaders.push_back(label);
        return label;
    }

    GalleryWidget<T>* createGallery()
    {
        auto* gallery = new GalleryWidget<T>(m_noElements, m_painter, true, m_singleSelection, m_content);
        gallery->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        gallery->setStyleSheet("QListView { border: none }");
        gallery->heightForWidthEnabled = true;
        gallery->highlightedElement = m_highlighted;
        applyTileSize(*gallery);
        gallery->activationRequested.connect([this] { activationRequested.emitSignal(); });
        gallery->elementSelectionChanged.connect([this, gallery] {
            for (GalleryWidget<T>* other : galleries)
                if (other != gallery)
                    other->setSelectedElements({});
            m_selection = gallery->selection();
            elementSelectionChanged.emitSignal();
        });
        gallery->deleteRequested.connect([this] { deleteRequested.emitSignal(); });
        gallery->painted.connect([this] { painted.emitSignal(); });
        m_allGalleries.push_back(gallery);
        galleryCreated.emitSignal(*gallery);
        return gallery;
    }

    void applyTileSize(GalleryWidget<T>& gallery) const
    {
        gallery.tileWidth = m_tile.width();
        gallery.tileHeight = m_tile.height();
        gallery.setSpacing(m_spacing);
        gallery.galleryModel()->reset();
    }

    typename GalleryWidget<T>::Painter m_painter;
    bool const m_singleSelection;
    GalleryGrouping::Tree<T> m_tree;
    QWidget* m_content = nullptr;
    std::vector<Entry> m_entries;
    std::vector<GalleryWidget<T>*> m_allGalleries;
    /// What each built gallery shows while it is near the visible area.
    std::unordered_map<GalleryWidget<T> const*, std::vector<T*>> m_shownElements;
    std::vector<QLabel*> m_allHeaders;
    std::deque<GalleryWidget<T>*> m_freeGalleries;
    std::deque<QLabel*> m_freeHeaders;
    QSize m_requestedTile{0, 0};
    QSize m_tile{0, 0};
    int m_spacing = GalleryWidget<T>::gridSpacing;
    int m_headerHeight = -1;
    bool m_layingOut = false;
    bool m_layOutAgain = false;
    T const* m_highlighted = nullptr;
    std::vector<T*> m_selection;
    /// What a gallery shows while it is free.
    std::vector<T*> const m_noElements;
};

}    // namespace Ombrelix
