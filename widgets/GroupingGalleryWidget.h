#pragma once

#include "widgets/GalleryWidget.h"
#include "widgets/UiHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

/// The tree of groups that a grouping gallery shows: groups (`Node`) with titles, and lists of elements (`Leaf`).
namespace GalleryGrouping {

struct INode
{
    virtual ~INode() = default;
};

/// A group: its title (UTF-8; the root's is not shown) and its children in display order.
struct Node : INode
{
    Node() = default;
    Node(std::string name, std::vector<std::shared_ptr<INode>> children) : name(std::move(name)), children(std::move(children)) {}

    std::string name;
    std::vector<std::shared_ptr<INode>> children;
};

/// Elements shown as one gallery, in display order; the leaf does not own them.
template <class T>
struct Leaf : INode
{
    Leaf() = default;
    explicit Leaf(std::vector<T*> elements) : elements(std::move(elements)) {}

    std::vector<T*> elements;
};

}    // namespace GalleryGrouping

/// Elements in titled groups: every group has a header line (indented by its depth) and every list of elements is
/// a grid gallery; the whole scrolls vertically. The user's selection is always inside one gallery.
///
/// A new tree reuses the headers and galleries already built, in layout order, and keeps those it does not need
/// hidden in the layout for the next: a keystroke in a filter regroups hundreds of galleries, and building, restyling and
/// deleting a list view per group costs far more than showing another vector in it.
template <class T>
class GroupingGalleryWidget : public QScrollArea
{
public:
    GroupingGalleryWidget(typename GalleryWidget<T>::Painter painter, bool singleSelection, QWidget* parent = nullptr)
        : QScrollArea(parent), m_painter(std::move(painter)), m_singleSelection(singleSelection)
    {
        m_layout = new QVBoxLayout;
        m_content = new QWidget(this);
        m_content->setLayout(m_layout);
        m_content->setStyleSheet("QWidget { background-color: #333333; }");
        setWidget(m_content);
        setWidgetResizable(true);
        setElements(m_root);
    }

    ~GroupingGalleryWidget() override
    {
        // The galleries show the vectors of the tree's leaves: let them go first.
        delete takeWidget();
    }

    Signal<> activationRequested;
    Signal<> elementSelectionChanged;
    Signal<> deleteRequested;
    Signal<> painted;
    /// A gallery was built (once for its life: later trees may show other elements in it).
    Signal<GalleryWidget<T>&> galleryCreated;

    /// Copied into every gallery when the galleries are built.
    bool deleteOnDeleteKey = true;
    /// The galleries of the current tree in layout order.
    std::vector<GalleryWidget<T>*> galleries;

    /// Replaces all groups and galleries by those of the tree; the widget keeps a copy of it.
    void setElements(GalleryGrouping::Node const& root)
    {
        // The galleries show the old tree's leaves until they are shown new ones or none.
        GalleryGrouping::Node const previous = m_root;
        if (&root != &m_root)
            m_root = GalleryGrouping::Node(root.name, root.children);
        std::vector<Entry> entries;
        flatten(m_root, 0, entries);

        m_content->setUpdatesEnabled(false);
        galleries.clear();
        int position = 0;
        for (Entry const& entry : entries)
        {
            int const found = nextItemOfKind(position, entry.leaf != nullptr);
            for (; position < found; ++position)
                hideItem(*m_layout->itemAt(position));
            if (found == m_layout->count())
            {
                if (entry.leaf)
                    m_layout->addWidget(createGallery());
                else
                    m_layout->addLayout(createHeader());
            }
            QLayoutItem& item = *m_layout->itemAt(found);
            position = found + 1;
            if (entry.leaf)
            {
                auto* gallery = static_cast<GalleryWidget<T>*>(item.widget());
                showLeaf(*gallery, *entry.leaf);
                galleries.push_back(gallery);
                gallery->show();
            }
            else
            {
                auto& row = static_cast<QHBoxLayout&>(*item.layout());
                showHeader(row, entry);
                row.itemAt(1)->widget()->show();
            }
        }
        for (; position < m_layout->count(); ++position)
            hideItem(*m_layout->itemAt(position));
        letLastGalleryExpand();
        m_content->setUpdatesEnabled(true);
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

    std::vector<T*> selection() const
    {
        std::vector<T*> result;
        for (GalleryWidget<T> const* gallery : galleries)
            for (T* element : gallery->selection())
                result.push_back(element);
        return result;
    }

    GalleryGrouping::Node const& root() const { return m_root; }

private:
    /// One line of the content, top to bottom: a group's header (depth 1 and more) or a leaf's gallery.
    struct Entry
    {
        GalleryGrouping::Node const* group = nullptr;
        int depth = 0;
        GalleryGrouping::Leaf<T> const* leaf = nullptr;
    };

    /// Depth first: a group's sub-groups come below its header, before the group's next sibling.
    void flatten(GalleryGrouping::Node const& node, int depth, std::vector<Entry>& entries) const
    {
        if (depth > 0)
            entries.push_back({&node, depth, nullptr});
        for (std::shared_ptr<GalleryGrouping::INode> const& child : node.children)
        {
            if (auto const* group = dynamic_cast<GalleryGrouping::Node const*>(child.get()))
                flatten(*group, depth + 1, entries);
            else if (auto const* leaf = dynamic_cast<GalleryGrouping::Leaf<T> const*>(child.get()))
                entries.push_back({nullptr, depth, leaf});
        }
    }

    /// The first item from `position` on that is a gallery (or a header row), or the item count when none is.
    int nextItemOfKind(int position, bool gallery) const
    {
        for (; position < m_layout->count(); ++position)
            if ((m_layout->itemAt(position)->widget() != nullptr) == gallery)
                return position;
        return m_layout->count();
    }

    /// An item the tree does not need stays in the layout, hidden, which takes no room; a hidden gallery shows
    /// nothing.
    void hideItem(QLayoutItem& item)
    {
        if (auto* gallery = static_cast<GalleryWidget<T>*>(item.widget()))
        {
            if (&gallery->elements() != &m_noElements)
                gallery->setElements(m_noElements);
            gallery->hide();
        }
        else
            item.layout()->itemAt(1)->widget()->hide();
    }

    QHBoxLayout* createHeader()
    {
        auto* row = new QHBoxLayout;
        row->addSpacing(0);
        // Group names come from the datasets (patient and study names): never interpreted as markup.
        auto* label = new QLabel(m_content);
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QString("QLabel { font-size: %1; color: %2}")
                                 .arg(UI::resolveStyleSheetVariable("fontSizeTitle"), UI::resolveStyleSheetVariable("blue")));
        row->addWidget(label);
        return row;
    }

    static void showHeader(QHBoxLayout& row, Entry const& entry)
    {
        QSpacerItem* indent = row.itemAt(0)->spacerItem();
        if (indent->sizeHint().width() != entry.depth * 50)
        {
            indent->changeSize(entry.depth * 50, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
            row.invalidate();
        }
        auto* label = static_cast<QLabel*>(row.itemAt(1)->widget());
        QString const name = QString::fromStdString(entry.group->name);
        if (label->text() != name)
            label->setText(name);
    }

    GalleryWidget<T>* createGallery()
    {
        auto* gallery = new GalleryWidget<T>(m_noElements, m_painter, true, m_singleSelection, m_content);
        gallery->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        gallery->setStyleSheet("QListView { border: none }");
        gallery->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        gallery->heightForWidthEnabled = true;
        gallery->activationRequested.connect([this] { activationRequested.emitSignal(); });
        gallery->elementSelectionChanged.connect([this, gallery] {
            for (GalleryWidget<T>* other : galleries)
                if (other != gallery)
                    other->setSelectedElements({});
            elementSelectionChanged.emitSignal();
        });
        gallery->deleteRequested.connect([this] { deleteRequested.emitSignal(); });
        gallery->painted.connect([this] { painted.emitSignal(); });
        galleryCreated.emitSignal(*gallery);
        return gallery;
    }

    void showLeaf(GalleryWidget<T>& gallery, GalleryGrouping::Leaf<T> const& leaf)
    {
        gallery.setElements(leaf.elements);
        gallery.deleteOnDeleteKey = deleteOnDeleteKey;
        if (gallery.sizePolicy().verticalPolicy() != QSizePolicy::Minimum)
            gallery.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    }

    void letLastGalleryExpand()
    {
        if (!galleries.empty())
            galleries.back()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    typename GalleryWidget<T>::Painter m_painter;
    bool const m_singleSelection;
    GalleryGrouping::Node m_root;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    /// What a gallery shows before its first leaf and after its last.
    std::vector<T*> const m_noElements;
};

}    // namespace Ombrelix
