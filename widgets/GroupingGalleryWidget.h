#pragma once

#include "widgets/GalleryWidget.h"
#include "widgets/UiHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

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
template <class T>
class GroupingGalleryWidget : public QScrollArea
{
public:
    GroupingGalleryWidget(typename GalleryWidget<T>::Painter painter, bool singleSelection, QWidget* parent = nullptr)
        : QScrollArea(parent), m_painter(std::move(painter)), m_singleSelection(singleSelection)
    {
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

    /// Copied into every gallery when the galleries are built.
    bool deleteOnDeleteKey = true;
    /// The galleries of the current tree in layout order.
    std::vector<GalleryWidget<T>*> galleries;

    /// Replaces all groups and galleries by those of the tree; the widget keeps a copy of it.
    void setElements(GalleryGrouping::Node const& root)
    {
        if (QWidget* old = takeWidget())
        {
            // Until it is gone, the old content's galleries still refer to the vectors of the old tree's leaves.
            auto const oldTree = std::make_shared<GalleryGrouping::Node>(m_root);
            connect(old, &QObject::destroyed, [oldTree] {});
            old->setParent(this);
            old->hide();
            old->deleteLater();
        }
        galleries.clear();
        m_layout = new QVBoxLayout;
        m_content = new QWidget(this);
        m_content->setLayout(m_layout);
        m_content->setStyleSheet("QWidget { background-color: #333333; }");
        setWidget(m_content);
        setWidgetResizable(true);
        if (&root != &m_root)
        {
            GalleryGrouping::Node copy(root.name, root.children);
            m_root = std::move(copy);
        }
        createTree(m_root, 0);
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
    void createTree(GalleryGrouping::Node const& node, int depth)
    {
        if (depth > 0)
            addHeader(node, depth);
        for (std::shared_ptr<GalleryGrouping::INode> const& child : node.children)
        {
            if (auto const* group = dynamic_cast<GalleryGrouping::Node const*>(child.get()))
                createTree(*group, depth + 1);
            else if (auto* leaf = dynamic_cast<GalleryGrouping::Leaf<T>*>(child.get()))
                addGallery(*leaf);
        }
        if (depth == 0)
            letLastGalleryExpand();
    }

    void addHeader(GalleryGrouping::Node const& node, int depth)
    {
        auto* row = new QHBoxLayout;
        row->addSpacing(depth * 50);
        // Group names come from the datasets (patient and study names): never interpreted as markup.
        auto* label = new QLabel(QString::fromStdString(node.name));
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QString("QLabel { font-size: %1; color: %2}")
                                 .arg(UI::resolveStyleSheetVariable("fontSizeTitle"), UI::resolveStyleSheetVariable("blue")));
        row->addWidget(label);
        m_layout->addLayout(row);
    }

    void addGallery(GalleryGrouping::Leaf<T>& leaf)
    {
        auto* gallery = new GalleryWidget<T>(leaf.elements, m_painter, true, m_singleSelection, this);
        gallery->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        gallery->setStyleSheet("QListView { border: none }");
        gallery->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        gallery->heightForWidthEnabled = true;
        gallery->updateGeometry();
        gallery->deleteOnDeleteKey = deleteOnDeleteKey;
        gallery->activationRequested.connect([this] { activationRequested.emitSignal(); });
        gallery->elementSelectionChanged.connect([this, gallery] {
            for (GalleryWidget<T>* other : galleries)
                if (other != gallery)
                    other->setSelectedElements({});
            elementSelectionChanged.emitSignal();
        });
        gallery->deleteRequested.connect([this] { deleteRequested.emitSignal(); });
        gallery->painted.connect([this] { painted.emitSignal(); });
        galleries.push_back(gallery);
        m_layout->addWidget(gallery);
    }

    void letLastGalleryExpand()
    {
        for (int item = m_layout->count() - 1; item >= 0; --item)
            if (auto* gallery = dynamic_cast<GalleryWidget<T>*>(m_layout->itemAt(item)->widget()))
            {
                gallery->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
                return;
            }
    }

    typename GalleryWidget<T>::Painter m_painter;
    bool const m_singleSelection;
    GalleryGrouping::Node m_root;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
};

}    // namespace Ombrelix
