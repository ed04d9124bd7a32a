/*
 * Keeps the table in step with the current frame and turns its selection into focus and edits. The
 * model has two levels: a top row's number is the type's index, and below it stand the frame's
 * annotations of that type, in the frame's order. indexOf and rowOf translate between rows and
 * frame indices, so both sides must keep the same order. Selecting an annotation row focuses its
 * annotation, and a changed focus selects the matching row. Deleting and retyping replace the
 * frame's whole list.
 */
#include "tools/GeometricAnnotationsAction.h"

#include "sdk/image/SharedImageSet.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tools/GeometricAnnotationEditing.h"

#include <QMenu>
#include <QStandardItemModel>
#include <QTreeView>

#include <algorithm>

namespace Ombrelix {

QStandardItem* GeometricAnnotationsAction::typeRow(unsigned long type) const
{
    return type < unsigned(m_model->rowCount()) ? m_model->item(int(type)) : nullptr;
}

// The type must exist in the layer, as it is not checked here. The flags leave out editing, so the
// text cannot be typed over in the table.
QStandardItem* GeometricAnnotationsAction::appendRow(QStandardItem* typeItem, unsigned long type, int number)
{
    auto* row = new QStandardItem(QString("%1 #%2").arg((*types())[type].name).arg(number));
    row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    typeItem->appendRow(row);
    return row;
}

void GeometricAnnotationsAction::renumber(QStandardItem* typeItem, unsigned long type)
{
    for (int row = 0; row < typeItem->rowCount(); ++row)
        typeItem->child(row)->setText(QString("%1 #%2").arg((*types())[type].name).arg(row + 1));
}

void GeometricAnnotationsAction::resetModel()
{
    // Only the annotation rows go; the type rows stay, and a frame without annotations leaves them
    // empty.
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_model->item(row)->removeRows(0, m_model->item(row)->rowCount());
    std::vector<GeometricAnnotation> const* annotations = currentAnnotations();
    if (!annotations)
        return;
    // One counter per type row, starting at 1: a frame with types 0, 1, 0 gives #1 and #2 under
    // type 0 and #1 under type 1.
    std::vector<int> counters(std::size_t(m_model->rowCount()), 1);
    for (GeometricAnnotation const& annotation : *annotations)
        // Annotations of a type the layer does not have get no row.
        if (QStandardItem* typeItem = typeRow(annotation.type))
            appendRow(typeItem, annotation.type, counters[annotation.type]++);
}

void GeometricAnnotationsAction::selectRow(QStandardItem* row)
{
    if (row && m_page)
        m_ui.AnnotationsView->selectionModel()->setCurrentIndex(row->index(), QItemSelectionModel::ClearAndSelect);
}

void GeometricAnnotationsAction::reduceSelection()
{
    if (!m_page)
        return;
    QItemSelectionModel* selection = m_ui.AnnotationsView->selectionModel();
    if (selection->selectedIndexes().size() > 1)
        selection->setCurrentIndex(selection->currentIndex(), QItemSelectionModel::ClearAndSelect);
}

std::vector<unsigned> GeometricAnnotationsAction::getSelectedAnnotationsIds() const
{
    std::vector<unsigned> ids;
    std::vector<GeometricAnnotation> const* annotations = currentAnnotations();
    if (!m_page || !annotations)
        return ids;
    // Selected type rows have no parent and are skipped. With types 0, 1, 0 in the frame, the
    // second row under type 0 gives index 2.
    for (QModelIndex const& index : m_ui.AnnotationsView->selectionModel()->selectedIndexes())
        if (index.parent().isValid())
            if (std::optional<std::size_t> const j = GeometricEditing::indexOf(*annotations, unsigned(index.parent().row()), std::size_t(index.row())))
                ids.push_back(unsigned(*j));
    return ids;
}

void GeometricAnnotationsAction::replaceFrame(std::vector<GeometricAnnotation> frame)
{
    if (DataSet::GeometricAnnotationData* data = layer())
        data->setFrameData(currentFrame(), std::move(frame));
    display.update();
}

void GeometricAnnotationsAction::removeSelected()
{
    std::vector<GeometricAnnotation> const* annotations = currentAnnotations();
    if (!annotations)
        return;
    std::vector<unsigned> const selected = getSelectedAnnotationsIds();
    // Nothing selected leaves the frame alone: replacing it with a copy would count as an edit.
    if (!selected.empty())
        replaceFrame(GeometricEditing::without(*annotations, selected));
    // Deleting shifts the later indices, so an old focus could name another annotation. It is
    // cleared even when nothing was deleted.
    layer()->clearFocus();
    display.update();
}

void GeometricAnnotationsAction::changeTypeOfSelected(unsigned long type)
{
    std::vector<GeometricAnnotation> const* annotations = currentAnnotations();
    std::vector<GeometricAnnotationType> const* all = types();
    if (!annotations || !all || type >= all->size())
        return;
    std::vector<unsigned> const selected = getSelectedAnnotationsIds();
    // Choosing the type that the selected annotations already have is no edit, and neither is an
    // empty selection.
    bool const changes = std::any_of(selected.begin(), selected.end(), [&](unsigned i) { return (*annotations)[i].type != type; });
    if (changes)
        replaceFrame(GeometricEditing::retyped(*annotations, selected, type));
}

std::unique_ptr<QMenu> GeometricAnnotationsAction::contextMenu()
{
    std::vector<unsigned> const selected = getSelectedAnnotationsIds();
    std::vector<GeometricAnnotation> const* annotations = currentAnnotations();
    std::vector<GeometricAnnotationType> const* all = types();
    auto kindOf = [&](unsigned i) { return (*all)[(*annotations)[i].type].kind; };
    // The order of the tests matters: all_of starts with the front element, so its type is
    // range-checked before kindOf looks it up, and each later one is checked before its own
    // lookup.
    bool const shareKind = annotations && all && !selected.empty() && std::all_of(selected.begin(), selected.end(), [&](unsigned i) {
                               return (*annotations)[i].type < all->size() && kindOf(i) == kindOf(selected.front());
                           });

    auto menu = std::make_unique<QMenu>();
    menu->setToolTipsVisible(true);
    QAction* remove = menu->addAction(tr("Delete"));
    remove->setToolTip(tr("Press Del"));
    connect(remove, &QAction::triggered, this, [this] { removeSelected(); });
    if (shareKind)
    {
        QMenu* change = menu->addMenu(tr("Change Type"));
        GeometricAnnotationKind const kind = kindOf(selected.front());
        for (std::size_t t = 0; t < all->size(); ++t)
            if ((*all)[t].kind == kind)
                connect(change->addAction((*all)[t].name), &QAction::triggered, this, [this, t] { changeTypeOfSelected(t); });
    }
    return menu;
}

void GeometricAnnotationsAction::showContextMenu(QPoint const& pos)
{
    // exec returns only once the menu is closed, so the local pointer keeps it alive while it is
    // shown.
    std::unique_ptr<QMenu> menu = contextMenu();
    menu->exec(m_ui.AnnotationsView->mapToGlobal(pos));
}

void GeometricAnnotationsAction::onAnnotationAdded(GeometricAnnotation const& annotation, unsigned long frame, unsigned long)
{
    QStandardItem* typeItem = typeRow(annotation.type);
    if (frame != currentFrame() || !typeItem)
        return;
    // The row goes last and takes the next number, which matches the frame's order when the
    // annotation comes after the others of its type.
    QStandardItem* row = appendRow(typeItem, annotation.type, typeItem->rowCount() + 1);
    if (m_page)
        m_ui.AnnotationsView->expand(typeItem->index());
    selectRow(row);
}

void GeometricAnnotationsAction::onAnnotationRemoved(GeometricAnnotation const& annotation, unsigned long frame, unsigned long index)
{
    QStandardItem* typeItem = typeRow(annotation.type);
    std::vector<GeometricAnnotation> const* annotations = currentAnnotations();
    if (frame != currentFrame() || !typeItem || !annotations)
        return;
    // The row is the number of annotations of the same type before the index. Removing index 2
    // from types 0, 1, 0, 0 counts one, so row 1 under type 0 goes. Only earlier entries are read,
    // so it does not matter whether the list still holds the removed one.
    auto const before = std::count_if(annotations->begin(), annotations->begin() + long(std::min<std::size_t>(index, annotations->size())),
                                      [&](GeometricAnnotation const& a) { return a.type == annotation.type; });
    typeItem->removeRow(int(before));
    renumber(typeItem, annotation.type);
}

void GeometricAnnotationsAction::onFocusChanged()
{
    showFocusedBoxHandles();
    DataSet::GeometricAnnotationData const* data = layer();
    std::vector<GeometricAnnotation> const* annotations = currentAnnotations();
    std::optional<DataSet::FramePosition> const focus = data ? data->focus() : std::nullopt;
    if (focus && annotations && focus->first == currentFrame() && focus->second < annotations->size())
    {
        GeometricAnnotation const& annotation = (*annotations)[focus->second];
        if (QStandardItem* typeItem = typeRow(annotation.type))
            selectRow(typeItem->child(int(GeometricEditing::rowOf(*annotations, focus->second))));
        display.update();
        return;
    }
    if (!m_page)
        return;
    QItemSelectionModel* selection = m_ui.AnnotationsView->selectionModel();
    QModelIndexList const selected = selection->selectedIndexes();
    // A selected type row stays selected: selecting one clears the focus, and clearing the
    // selection in turn would undo that click.
    if (std::any_of(selected.begin(), selected.end(), [](QModelIndex const& index) { return index.parent().isValid(); }))
        selection->clearSelection();
    display.update();
}

// The focus follows a single selected row. With several selected it is left alone, and they can be
// deleted or retyped together.
void GeometricAnnotationsAction::onSelectionChanged(QItemSelection const& selected)
{
    DataSet::GeometricAnnotationData* data = layer();
    if (!m_page || !data || m_ui.AnnotationsView->selectionModel()->selectedIndexes().size() > 1)
        return;
    if (selected.indexes().isEmpty())
    {
        data->clearFocus();
        return;
    }
    QModelIndex const first = selected.indexes().front();
    bool const annotationRow = first.parent().isValid();
    // An annotation row takes its type from its parent's number, a type row from its own. The type
    // is set before the focus, because handleBoxEdited acts only while the active type is a box
    // type.
    setActiveType(unsigned(annotationRow ? first.parent().row() : first.row()));
    std::vector<GeometricAnnotation> const* annotations = currentAnnotations();
    std::optional<std::size_t> const j = annotationRow && annotations
                                             ? GeometricEditing::indexOf(*annotations, unsigned(first.parent().row()), std::size_t(first.row()))
                                             : std::nullopt;
    if (!j)
    {
        data->clearFocus();
        return;
    }
    // setFocus stands first so that it runs whatever the checkbox says; the views are centred only
    // if it also returns true.
    if (data->setFocus(currentFrame(), *j) && m_ui.AutoFocusAnnotation->isChecked())
    {
        centerViewsOn((*annotations)[*j]);
        display.update();
    }
}

void GeometricAnnotationsAction::centerViewsOn(GeometricAnnotation const& annotation)
{
    if (GUI::RadiologyDisplay* shown = display.display())
        shown->centerSliceViewsAt(GeometricEditing::centerOf(annotation));
}

}    // namespace Ombrelix
