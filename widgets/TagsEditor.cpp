/*
 * Turns tag types into rows of a four-column item model, lets the user change those rows in a
 * table view, and builds tag types from the rows again when asked. The item roles hold the real
 * state, while the icons and the choice buttons are derived from it and must be refreshed whenever
 * it changes. The buttons are index widgets of the view, so each change to the rows or their
 * choices ends in `resetTagEditorButtons`. The choices of a tag are edited on a copy in a modal
 * dialog, and an empty result means there is nothing to apply.
 */
#include "widgets/TagsEditor.h"

#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"
#include "utils/Utils.h"
#include "widgets/UiHelpers.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

using Choices = QList<QPair<QString, QString>>;

// Keeps a choice's identifier beside its text, so renaming the choice leaves the identifier alone.
// The number equals `TagsEditor::IdentifierRole`, which does not clash because that role sits on
// the items of another model.
constexpr int choiceIdRole = Qt::UserRole + 3;

QString kindName(int kind)
{
    // Indexed by the numeric value of the kind, so the order must follow `TagType::Kind`. The
    // texts are translated once, at the first call.
    static QString const names[] = {QObject::tr("true/false"), QObject::tr("choice"), QObject::tr("number")};
    return kind >= 0 && kind < 3 ? names[kind] : QString();
}

QIcon const& lockIcon(bool locked)
{
    // Both icons are built at the first call and then shared by all rows.
    static QIcon const lockedIcon = QtHelpers::generateMultiSizeIcon("IconLockLocked.png");
    static QIcon const unlockedIcon = QtHelpers::generateMultiSizeIcon("IconLockUnlocked.png");
    return locked ? lockedIcon : unlockedIcon;
}

QIcon tagColourIcon(QColor const& colour)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// A first or read-only choice is enabled but not selectable. The remove and move buttons act on
// the selection, so this flag alone already keeps them away from it.
QListWidgetItem* choiceItem(QString const& name, QString const& id, bool first, bool readOnly)
{
    auto* item = new QListWidgetItem(name);
    item->setData(choiceIdRole, id);
    if (first || readOnly)
        item->setFlags(Qt::ItemIsEnabled);
    else
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    return item;
}

/// The row of the only selected item, or -1.
int singleSelectedRow(QListWidget const& list)
{
    QList<QListWidgetItem*> const selected = list.selectedItems();
    return selected.size() == 1 ? list.row(selected.front()) : -1;
}

// `to` is the row the item ends up in, because it is taken out before it is inserted: in a, b, c,
// moving 1 to 2 leaves a, c and then gives a, c, b. Making it current again lets the user press
// the button repeatedly.
void moveItem(QListWidget& list, int from, int to)
{
    QListWidgetItem* item = list.takeItem(from);
    list.insertItem(to, item);
    list.setCurrentItem(item);
}

}    // namespace

// An accepted dialog returns at least one choice, since the first cannot be removed and an empty
// list is started with one. Callers can therefore read an empty result as a cancelled dialog.
QList<QPair<QString, QString>> getEnumValues(QWidget* parent, QList<QPair<QString, QString>> choices, bool readOnly, QString tagName)
{
    QDialog dialog(parent);
    dialog.setObjectName("TagChoicesDialog");
    auto* layout = new QVBoxLayout(&dialog);
    // Tag names are the user's: escaped before they go into the rich text.
    auto* label = new QLabel(choices.isEmpty() ? QObject::tr("Enter possible choices for new tag:")
                                               : QObject::tr("Choices for tag <b>%1</b>:").arg(tagName.toHtmlEscaped()),
                             &dialog);
    label->setTextFormat(choices.isEmpty() ? Qt::PlainText : Qt::RichText);
    layout->addWidget(label);
    auto* frame = new FramedWidgetWithButtons(&dialog);
    auto* list = new QListWidget(frame);
    frame->setWidget(list);
    layout->addWidget(frame);

    // Tooltips and callbacks correspond by position: remove, down, up, add.
    if (!readOnly)
        frame->addListButtons(
            &dialog,
            {QObject::tr("Remove selected value"), QObject::tr("Move selected value down"), QObject::tr("Move selected value up"),
             QObject::tr("Add new value")},
            [list] {
                // `takeItem` only detaches the item and hands over its ownership, so it has to be
                // deleted here.
                if (int const row = singleSelectedRow(*list); row >= 0)
                    delete list->takeItem(row);
            },
            [list] {
                // Row 0 is the default and the last row has nowhere to go: of four choices, only
                // rows 1 and 2 can move down.
                if (int const row = singleSelectedRow(*list); row > 0 && row < list->count() - 1)
                    moveItem(*list, row, row + 1);
            },
            [list] {
                // Row 1 must stay too, or it would push the default out of the first place.
                if (int const row = singleSelectedRow(*list); row > 1)
                    moveItem(*list, row, row - 1);
            },
            [list](QWidget*) { list->addItem(choiceItem(QObject::tr("value #%1").arg(list->count()), Utils::generateUniqueID(), false, false)); });

    list->setSelectionMode(QAbstractItemView::SingleSelection);
    if (choices.isEmpty())
        list->addItem(choiceItem(QObject::tr("default"), Utils::generateUniqueID(), true, readOnly));
    for (int i = 0; i < choices.size(); ++i)
        list->addItem(choiceItem(choices[i].first, choices[i].second, i == 0, readOnly));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    auto* ok = new QPushButton(QObject::tr("Ok"), &dialog);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(ok);
    if (!readOnly)
    {
        auto* cancel = new QPushButton(QObject::tr("Cancel"), &dialog);
        QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
        buttons->addWidget(cancel);
    }
    layout->addLayout(buttons);

    // The filter belongs to the dialog and dies with it. It returns true for the keys it handles,
    // so the dialog does not process them a second time.
    new UI::LambdaFilter(&dialog, [&dialog](QObject*, QEvent* event) {
        if (event->type() != QEvent::KeyPress)
            return false;
        int const key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            dialog.accept();
        else if (key == Qt::Key_Escape)
            dialog.reject();
        else
            return false;
        return true;
    });

    // A snapshot of the texts before any editing, for whoever answers the request in place of the
    // user.
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->item(i)->text());
    if (UI::execChoices(dialog, tagName, entries) != QDialog::Accepted)
        return {};
    // Read from the list rather than from `choices`, so renames, removals and the new order are
    // all included.
    Choices result;
    for (int i = 0; i < list->count(); ++i)
        result.append({list->item(i)->text(), list->item(i)->data(choiceIdRole).toString()});
    return result;
}

// The order matters: the rows are filled first, `initGui` creates the view on the model, and
// `resetTagEditorButtons` comes last because it needs both.
TagsEditor::TagsEditor(std::vector<TagType> const& tagTypes, bool readOnly, QWidget* parent) : FramedWidgetWithButtons(parent), m_readOnly(readOnly)
{
    m_model = new QStandardItemModel(0, 4, this);
    for (TagType const& type : tagTypes)
    {
        Choices choices;
        for (TagType::EnumValue const& value : type.enumValues)
            choices.append({value.name, value.id});
        // Enum values found on a tag of another kind are dropped here, so `tagTypes()` does not
        // return them.
        appendRow(type.name, type.color, type.id, type.locked, type.kind, type.kind == TagType::Enum ? choices : Choices());
    }
    initGui();
    connectGui();
    resetTagEditorButtons();
}

TagsEditor::TagsEditor(QWidget* parent) : TagsEditor({}, false, parent) {}

// Creates one item per column, in the order of `Column`. The decorations are only pictures;
// `tagTypes()` reads the roles, so a change has to update both.
void TagsEditor::appendRow(QString const& name, QColor const& colour, QString const& identifier, bool locked, TagType::Kind kind,
                           Choices const& choices)
{
    auto* lock = new QStandardItem;
    lock->setData(lockIcon(locked), Qt::DecorationRole);
    lock->setData(locked, LockedRole);
    lock->setEditable(false);
    auto* colourItem = new QStandardItem;
    colourItem->setData(tagColourIcon(colour), Qt::DecorationRole);
    colourItem->setData(colour, ColourRole);
    colourItem->setEditable(false);
    // Shown as plain text, whatever the name holds.
    auto* nameItem = new QStandardItem(name);
    nameItem->setData(identifier, IdentifierRole);
    nameItem->setData(unsigned(kind), KindRole);
    // Without this role the stored value is invalid and reads back as an empty list, which the
    // readers rely on.
    if (!choices.isEmpty())
        nameItem->setData(QVariant::fromValue(choices), ChoicesRole);
    nameItem->setEditable(!m_readOnly);
    auto* kindItem = new QStandardItem(kindName(kind));
    kindItem->setEditable(false);
    m_model->appendRow({lock, colourItem, nameItem, kindItem});
}

void TagsEditor::initGui()
{
    m_view = new QTableView(this);
    m_view->setModel(m_model);
    setWidget(m_view);
    QHeaderView* header = m_view->horizontalHeader();
    // The name column stretches over whatever width these three leave.
    for (int column : {LockColumn, ColourColumn, KindColumn})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    header->setDefaultSectionSize(0);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    header->hide();
    m_view->verticalHeader()->hide();
    header->setMinimumSectionSize(0);
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_view->setShowGrid(false);
}

// Read-only leaves out the row buttons and the click handler, so locks and colours stay as they
// are. The choice buttons are made elsewhere and still open their dialog, which is then read-only
// as well.
void TagsEditor::connectGui()
{
    if (m_readOnly)
        return;
    addListButtons(
        this, {tr("Remove selected label"), tr("Move selected label down"), tr("Move selected label up"), tr("Add new label")},
        [this] { deleteCurrentType(); }, [this] { moveCurrentType(false); }, [this] { moveCurrentType(true); },
        [this](QWidget* button) { chooseKindToAdd(button); });
    connect(m_view, &QTableView::clicked, this, &TagsEditor::onClicked);
}

// Rebuilds every choice button from the model. Old widgets are cleared from all rows first, as a
// row may now hold a tag of another kind than the one its button was made for.
void TagsEditor::resetTagEditorButtons()
{
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_view->setIndexWidget(m_model->index(row, KindColumn), nullptr);
    for (int row = 0; row < m_model->rowCount(); ++row)
    {
        QStandardItem const* name = m_model->item(row, NameColumn);
        if (name->data(KindRole).toUInt() != TagType::Enum)
            continue;
        int const count = name->data(ChoicesRole).value<Choices>().size();
        auto* button = new QPushButton(count == 1 ? tr("1 choice") : tr("%1 choices").arg(count));
        button->setStyleSheet("margin: 0px; padding: 0px;");
        // A persistent index follows its row when others are inserted or removed, and turns
        // invalid when the row goes. A plain row number could open the choices of the wrong tag.
        QPersistentModelIndex const index = m_model->index(row, NameColumn);
        connect(button, &QPushButton::clicked, this, [this, index] {
            if (index.isValid())
                editChoices(index.row());
        });
        m_view->setIndexWidget(m_model->index(row, KindColumn), button);
    }
    m_view->verticalHeader()->resizeSections(QHeaderView::ResizeToContents);
    m_view->viewport()->update();
}

void TagsEditor::deleteCurrentType()
{
    QModelIndex const current = m_view->currentIndex();
    if (current.isValid())
        m_model->removeRow(current.row());
    resetTagEditorButtons();
}

// Does nothing at either end of the table. `target` is valid after the row is taken out: with A,
// B, C, moving B down takes it from 1, leaves A, C and inserts it at 2.
void TagsEditor::moveCurrentType(bool up)
{
    QModelIndex const current = m_view->currentIndex();
    if (!current.isValid())
        return;
    int const target = current.row() + (up ? -1 : 1);
    if (target < 0 || target >= m_model->rowCount())
        return;
    m_model->insertRow(target, m_model->takeRow(current.row()));
    // Selects the moved row, so that pressing the button again moves the same tag on.
    m_view->selectRow(target);
    resetTagEditorButtons();
}

void TagsEditor::addNewTagType(TagType::Kind kind, Choices const& choices)
{
    // Counted before the row is added: with two tags present, the new one is named "Tag 3" and
    // takes palette entry 2.
    int const count = m_model->rowCount();
    auto const& colour = Utils::paletteColor(std::size_t(count));
    appendRow(tr("Tag %1").arg(count + 1), QColor::fromRgbF(colour[0], colour[1], colour[2], colour[3]), QString(), false, kind, choices);
    resetTagEditorButtons();
}

void TagsEditor::chooseKindToAdd(QWidget* button)
{
    QMenu menu(this);
    QAction* boolEntry = menu.addAction(kindName(TagType::Bool));
    QAction* enumEntry = menu.addAction(kindName(TagType::Enum));
    QAction* floatEntry = menu.addAction(kindName(TagType::Float));
    // If the menu closes without a choice, the result matches none of the entries and no tag is
    // added.
    QAction const* chosen = QtHelpers::execMenu(menu, button->mapToGlobal(QPoint(0, button->height())));
    if (chosen == boolEntry)
        addNewTagType(TagType::Bool, {});
    else if (chosen == floatEntry)
        addNewTagType(TagType::Float, {});
    else if (chosen == enumEntry)
    {
        Choices const choices = getEnumValues(this, {}, false, QString());
        if (!choices.isEmpty())
            addNewTagType(TagType::Enum, choices);
    }
}

// Connected only when the editor is not read-only. Clicks on the name and kind columns change
// nothing here.
void TagsEditor::onClicked(QModelIndex const& index)
{
    QStandardItem* item = m_model->itemFromIndex(index);
    if (!item)
        return;
    if (index.column() == LockColumn)
    {
        bool const locked = !item->data(LockedRole).toBool();
        item->setData(locked, LockedRole);
        item->setData(lockIcon(locked), Qt::DecorationRole);
    }
    else if (index.column() == ColourColumn)
    {
        QString const name = m_model->item(index.row(), NameColumn)->text();
        QColor const colour = QtHelpers::getColour(item->data(ColourRole).value<QColor>(), this, tr("%1 color").arg(name));
        // An invalid colour means none was picked, so the old one stays.
        if (!colour.isValid())
            return;
        item->setData(colour, ColourRole);
        item->setData(tagColourIcon(colour), Qt::DecorationRole);
    }
}

void TagsEditor::editChoices(int row)
{
    QStandardItem* name = m_model->item(row, NameColumn);
    Choices const choices = getEnumValues(this, name->data(ChoicesRole).value<Choices>(), m_readOnly, name->text());
    // A cancelled dialog gives an empty list; storing it would wipe the tag's choices.
    if (m_readOnly || choices.isEmpty())
        return;
    name->setData(QVariant::fromValue(choices), ChoicesRole);
    resetTagEditorButtons();
}

// The order of the rows becomes the order of the tags, and the stored order of choices is kept, so
// the default stays first.
std::vector<TagType> TagsEditor::tagTypes() const
{
    std::vector<TagType> result;
    for (int row = 0; row < m_model->rowCount(); ++row)
    {
        QStandardItem const* name = m_model->item(row, NameColumn);
        TagType type;
        type.name = name->text();
        type.id = name->data(IdentifierRole).toString();
        type.locked = m_model->item(row, LockColumn)->data(LockedRole).toBool();
        type.color = m_model->item(row, ColourColumn)->data(ColourRole).value<QColor>();
        type.kind = TagType::Kind(name->data(KindRole).toUInt());
        if (type.kind == TagType::Enum)
            for (auto const& [choiceName, choiceId] : name->data(ChoicesRole).value<Choices>())
                type.enumValues.push_back({choiceName, choiceId});
        result.push_back(type);
    }
    return result;
}

}    // namespace Ombrelix
