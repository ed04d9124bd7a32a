/*
 * Shows a folder of saved application states as a window and moves states between that folder and
 * the host. WorkspaceSaving does the transfer and needs no window. WorkspaceDatabase adds the
 * gallery, the details table and the tag editor, all working on entries that the store owns and
 * the window holds as plain pointers. An edit changes the entry in place, calls the store's
 * itemChanged to write the index, then refreshSortFilter rebuilds the shown list. Thumbnails
 * arrive later through a queued signal. The algorithm at the end opens the window and ties its
 * life to the host's main window.
 */
#include "plugin/WorkspaceDatabase.h"

#include "plugin/AlgorithmCreation.h"
#include "sdk/core/Log.h"
#include "sdk/plugin/ApplicationController.h"
#include "sdk/plugin/MainWindowBase.h"
#include "sdk/plugin/Workspace.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/view/DisplayWidgetMulti.h"
#include "widgets/GalleryPainter.h"
#include "widgets/GalleryWidget.h"
#include "widgets/ListManipulator.h"
#include "widgets/SmallDisplayWidgets.h"
#include "widgets/TagFilterDropDown.h"
#include "widgets/TagSelector.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace Ombrelix {

// ---- WorkspaceSaving

WorkspaceSaving::WorkspaceSaving(WorkspaceStore& store, ApplicationController& controller, DisplayWidgetMulti* display)
    : m_store(store), m_controller(controller), m_display(display)
{
}

// The store picks the id and calls the lambda with the workspace path; the entry joins the list
// when the lambda returns true. Data names are joined into the entry's name, so two data sets "CT"
// and "MR" give "CT, MR", and no data gives an empty name.
WorkspaceItem* WorkspaceSaving::save(bool replay)
{
    if (m_store.readOnly())
        return nullptr;
    QStringList names;
    DataList const all = m_controller.dataModel().getAll();
    for (Data* item : all.items())
        names << QString::fromStdString(item->name());
    return m_store.addItem(names.join(", "), [&](QString const& workspaceFile) {
        // The base name of the workspace file is the new entry's id, so the picture lands where
        // thumbPath later looks for it. If the workspace then fails to save, addItem removes the
        // picture again.
        saveScreenshot(m_store.thumbPath(QFileInfo(workspaceFile).completeBaseName()));
        Workspace workspace = m_controller.algorithmHistory();
        // The history alone tells how the data came about; the host's current state is read into
        // the same object before it is written, in either mode.
        workspace.retrieveState(m_controller);
        Utils::Expected<void> saved = workspace.saveToFile(workspaceFile.toStdString(), replay ? Workspace::Mode::Replay : Workspace::Mode::State);
        if (!saved)
            Log::error("", "{}", saved.error());
        return bool(saved);
    });
}

// The thumbnail comes after a successful opening because it pictures the restored display. An
// existing thumbnail is kept, so restoring an entry again does not replace its picture.
bool WorkspaceSaving::restore(WorkspaceItem const& item)
{
    // The workspace names its files relative to itself: nothing here changes the process's working directory.
    Utils::Expected<void> opened = m_controller.openWorkspace(m_store.workspacePath(item.id).toStdString(), &Workspace::askToRunCode);
    if (!opened)
    {
        Log::error("", "Could not restore {}: {}", item.name.toStdString(), opened.error());
        return false;
    }
    if (!m_store.readOnly() && !QFileInfo::exists(m_store.thumbPath(item.id)))
        saveScreenshot(m_store.thumbPath(item.id));
    return true;
}

// The display may be null, as when saving runs without a view; the entry then simply has no
// picture. A failed capture is logged and does not stop the saving of the workspace.
void WorkspaceSaving::saveScreenshot(QString const& file) const
{
    if (m_store.readOnly() || !m_display)
        return;
    QImage const shot = m_display->captureScreenshot();
    if (shot.isNull())
    {
        Log::error("", "Could not create screenshot");
        return;
    }
    // The picture is fitted into 400 by 400 with its proportions kept: a display of 1600 by 900
    // gives 400 by 225. Smaller displays are enlarged to the same box.
    shot.scaled(400, 400, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(file);
}

// ---- WorkspaceDatabase

namespace {

constexpr int sortByName = 0;
constexpr int sortByTime = 1;

// Without the selectable and editable flags the label column stays fixed. That matters because
// textEdited reads the label to find out which field of the entry a changed cell belongs to.
QTableWidgetItem* labelItem(QString const& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

// The tooltip carries the full text, since a long name or comment can be cut off in the column. A
// cell that is not editable can still be selected.
QTableWidgetItem* valueItem(QString const& text, bool editable)
{
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(text);
    item->setFlags(editable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}    // namespace

// The store must exist before the saving object, which keeps a reference to it; the members are
// declared in that order. The controller is dereferenced here and must not be null, while the
// display may be. When the store throws, no window is shown.
WorkspaceDatabase::WorkspaceDatabase(QString const& path, QSize size, ApplicationController* controller, DisplayWidgetMulti* display)
    : m_store(std::make_unique<WorkspaceStore>(path)), m_saving(std::make_unique<WorkspaceSaving>(*m_store, *controller, display))
{
    buildWindow(size);
    show();
}

// Connections are cut first, so that no signal reaches the window while the store is being closed.
WorkspaceDatabase::~WorkspaceDatabase()
{
    disconnectAll();
    closeStore();
}

// May be called more than once: the first call turns the store read-only and later ones return at
// once. The store object itself lives on, so entry pointers held by the window stay valid until
// the window is destroyed.
void WorkspaceDatabase::closeStore()
{
    m_store->close();
}

// Creates the widgets first, then fills them, then connects them. The order matters in the last
// part: the handlers use several widgets at once, for example refreshSortFilter reads both
// filters, the sort box, the gallery and the counter.
void WorkspaceDatabase::buildWindow(QSize size)
{
    setWindowTitle(QString("Ombrelix Workspace Database - %1").arg(m_store->path()));
    resize(size);
    auto* central = new QWidget(this);
    central->setObjectName("Database");
    setCentralWidget(central);
    auto* root = new QVBoxLayout(central);

    auto* bar = new QHBoxLayout();
    bar->setObjectName("SortFilterPanel");
    m_saveReplay = new QPushButton(tr("Save replay"), central);
    m_saveState = new QPushButton(tr("Save state"), central);
    bar->addWidget(m_saveReplay);
    bar->addWidget(m_saveState);
    bar->addWidget(new QLabel(tr("Sort by: "), central));
    m_sort = new QComboBox(central);
    m_sort->setObjectName("Sort");
    // The position in this box is passed unchanged to filterAndSort, where 0 sorts by name and any
    // other value by time. Changing the order of the texts changes the meaning of the choice.
    m_sort->addItems({tr("Name"), tr("Import Time")});
    bar->addWidget(m_sort);
    m_reverse = new QToolButton(central);
    m_reverse->setObjectName("Reverse");
    m_reverse->setCheckable(true);
    m_reverse->setToolTip(tr("Reverse"));
    static QIcon const reverseIcon = QtHelpers::generateMultiSizeIcon("ButtonDoubleArrows.png");
    m_reverse->setIcon(reverseIcon);
    bar->addWidget(m_reverse);
    bar->addStretch();
    bar->addWidget(new QLabel(tr("Filter: "), central));
    m_textFilter = new QLineEdit(central);
    m_textFilter->setObjectName("TextFilter");
    m_textFilter->setClearButtonEnabled(true);
    m_textFilter->setPlaceholderText(tr("Filter by name, comment, etc."));
    bar->addWidget(m_textFilter);
    m_tagFilter = new TagFilterDropDown(m_store->tagTypes(), tr("Tag filter"), central);
    bar->addWidget(m_tagFilter);
    m_count = new QLabel(central);
    m_count->setObjectName("LabelNbData");
    m_count->setMinimumWidth(100);
    bar->addWidget(m_count);
    root->addLayout(bar);

    auto* splitter = new QSplitter(Qt::Horizontal, central);
    splitter->setObjectName("DataBaseViewSplitter");
    splitter->setHandleWidth(6);
    m_gallery = new GalleryWidget<WorkspaceItem>(
        m_shownItems,
        [this](QPainter& painter, WorkspaceItem const& item, QRect const& rect, bool selected, bool hovered, bool highlighted) {
            paintTile(painter, item, rect, selected, hovered, highlighted);
        },
        true, false, splitter);
    // Entries go only through the context action "Delete".
    m_gallery->deleteOnDeleteKey = false;
    auto* panel = new QWidget(splitter);
    panel->setObjectName("PreviewPanel");
    auto* panelLayout = new QVBoxLayout(panel);
    m_preview = new AutoStretchImage(panel);
    panelLayout->addWidget(m_preview, 2);
    m_table = new QTableWidget(0, 2, panel);
    m_table->setObjectName("PreviewTable");
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    panelLayout->addWidget(m_table, 3);
    // The editor works on the list of tag types of the whole database, not on the tags of the
    // chosen entry; those are edited in the table above it.
    m_tagEditor = new ListManipulator("Tag", tr("Tags"), 0, 20, panel);
    m_tagEditor->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    panelLayout->addWidget(m_tagEditor);
    splitter->addWidget(m_gallery);
    splitter->addWidget(panel);
    root->addWidget(splitter, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addWidget(new QLabel(tr("Thumbnails      "), central));
    m_thumbnailSize = new QSlider(Qt::Horizontal, central);
    m_thumbnailSize->setObjectName("ThumbnailSize");
    m_thumbnailSize->setRange(1, 5);
    m_thumbnailSize->setPageStep(1);
    bottom->addWidget(m_thumbnailSize);
    bottom->addStretch();
    root->addLayout(bottom);

    fillTagEditor();
    // A database opened read-only can still be browsed, filtered and restored from. What would
    // write to it is switched off here, and the store refuses such changes as well.
    bool const writable = !m_store->readOnly();
    m_tagEditor->setEnabled(writable);
    m_saveState->setEnabled(writable);
    m_saveReplay->setEnabled(writable);

    connect(m_tagFilter, &TagFilterDropDown::filtersChanged, this, [this] { refreshSortFilter(); });
    connect(m_textFilter, &QLineEdit::textChanged, this, [this] { refreshSortFilter(); });
    connect(m_reverse, &QToolButton::toggled, this, [this] { refreshSortFilter(); });
    connect(m_sort, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { refreshSortFilter(); });
    // The first fill happens here, once the gallery and the filter widgets exist; no signal has
    // fired yet to cause it.
    refreshSortFilter();
    // The queued connection runs the handler later from the event loop. The handler resets the
    // gallery model, which must not happen in the middle of a paint that has just asked for a
    // picture.
    connect(&m_thumbnailLoader, &ThumbnailLoader::thumbnailLoaded, this, [this](QString const& path) { thumbnailLoaded(path); }, Qt::QueuedConnection);
    connect(m_thumbnailSize, &QSlider::valueChanged, this, [this](int value) {
        // The side grows with the square of the slider value. At a scale of 1 the values 1, 2 and
        // 5 give 116, 164 and 500 pixels. The spacing is a tenth of the side, capped at 15: 11 for
        // a side of 116, and 15 for 164.
        int const side = int((value * value * 16 + 100) * QtHelpers::dpiScale());
        m_gallery->tileWidth = side;
        m_gallery->tileHeight = side;
        m_gallery->setSpacing(std::min(side / 10, 15));
        m_gallery->galleryModel()->reset();
    });
    // The slider stands at 1 after setRange, so this is a real change and emits valueChanged. It
    // therefore has to follow the connection above, which gives the tiles their first size.
    m_thumbnailSize->setValue(2);
    // The check is needed although the editor is disabled for a read-only database: closeStore
    // makes the store read-only while the editor stays enabled.
    connect(m_tagEditor, &ListManipulator::changed, this, [this] {
        if (!m_store->readOnly())
            tagTypesEdited();
    });
    connect(m_saveState, &QPushButton::clicked, this, [this] { saveWorkspace(false); });
    connect(m_saveReplay, &QPushButton::clicked, this, [this] { saveWorkspace(true); });
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { textEdited(item); });
    m_gallery->elementSelectionChanged.connect(this, [this] { selectionChanged(); });
    // Opening a workspace replaces what the host shows, so activation counts only when it names
    // exactly one entry.
    m_gallery->activationRequested.connect(this, [this] {
        std::vector<WorkspaceItem*> const selected = m_gallery->selection();
        if (selected.size() == 1)
            loadWorkspace(*selected.front());
    });
    refreshRightClickAction();
}

// The new entry passes through the same filters as the others, so an active filter can keep it out
// of the gallery even though it was saved. The returned pointer belongs to the store, and null
// means that nothing was added.
WorkspaceItem* WorkspaceDatabase::saveWorkspace(bool replay)
{
    WorkspaceItem* saved = m_saving->save(replay);
    if (saved)
        refreshSortFilter();
    return saved;
}

bool WorkspaceDatabase::loadWorkspace(WorkspaceItem const& item)
{
    return m_saving->restore(item);
}

// Each row carries the position of its type in the store. tagTypesEdited reads these positions
// back to tell a renamed or moved type from a new one. Signals are blocked so that filling the
// rows is not taken for an edit by the user.
void WorkspaceDatabase::fillTagEditor()
{
    std::vector<ListManipulator::TableRow> rows;
    for (std::size_t k = 0; k < m_store->tagTypes().size(); ++k)
        rows.push_back({m_store->tagTypes()[k].name, m_store->tagTypes()[k].color, k});
    QSignalBlocker blocker(m_tagEditor);
    m_tagEditor->setRows(rows);
}

// Rebuilds the shown list and carries the selection over. The old selection is read before the
// list changes, and its pointers are only compared with the new list, not followed, so entries
// deleted in the meantime simply drop out. Entries hidden by the filter lose their selection too.
void WorkspaceDatabase::refreshSortFilter()
{
    std::vector<WorkspaceItem*> const selected = m_gallery->selection();
    auto const accepts = m_tagFilter->matchFunction();
    m_shownItems = WorkspaceStore::filterAndSort(m_store->items(), accepts, m_textFilter->text(), m_sort->currentIndex(), m_reverse->isChecked());
    std::size_t const total = m_store->items().size();
    // With 3 of 10 entries passing the filters the label reads "3/10 datasets"; with nothing
    // filtered out it reads "10 datasets".
    m_count->setText(m_shownItems.size() == total ? tr("%1 datasets").arg(total) : tr("%1/%2 datasets").arg(m_shownItems.size()).arg(total));
    std::vector<WorkspaceItem*> keep;
    for (WorkspaceItem* item : selected)
        if (std::find(m_shownItems.begin(), m_shownItems.end(), item) != m_shownItems.end())
            keep.push_back(item);
    // The model is reset before the selection is set, so that the selection applies to the new
    // rows.
    m_gallery->galleryModel()->reset();
    m_gallery->setSelectedElements(keep);
}

// The context menu acts on the selection, so it is turned off when nothing is selected. With
// several entries selected, the details show the first one, while the menu's actions apply to the
// whole selection.
void WorkspaceDatabase::selectionChanged()
{
    std::vector<WorkspaceItem*> const selected = m_gallery->selection();
    m_gallery->setContextMenuPolicy(selected.empty() ? Qt::NoContextMenu : Qt::ActionsContextMenu);
    m_currentItem = selected.empty() ? nullptr : selected.front();
    refreshPanel();
}

// Builds the table anew for the current entry; without one, the picture and the table stay empty.
// Signals of the table are blocked throughout, because setting the cells would otherwise reach
// textEdited and be saved as edits.
void WorkspaceDatabase::refreshPanel()
{
    m_preview->clearImage();
    QSignalBlocker blocker(m_table);
    m_table->setRowCount(0);
    if (!m_currentItem)
        return;
    WorkspaceItem* item = m_currentItem;
    QString const thumbnail = m_store->thumbPath(item->id);
    // If the picture is not loaded yet, the preview stays empty for now and thumbnailLoaded sets
    // it when it arrives.
    if (std::optional<QImage> image = m_thumbnailLoader.getThumbnail(thumbnail, item->id, false, ThumbnailLoader::LoadNext))
        m_preview->setImage(*image);
    bool const writable = !m_store->readOnly();
    // Returns the row so that the caller can put a widget into the second column. A null value
    // leaves that cell free for it.
    auto addRow = [this](QString const& label, QTableWidgetItem* value) {
        int const row = m_table->rowCount();
        m_table->insertRow(row);
        m_table->setItem(row, 0, labelItem(label));
        if (value)
            m_table->setItem(row, 1, value);
        return row;
    };
    // The translated labels "Name" and "Comments" also serve as keys in textEdited. The texts in
    // both places must stay the same, or edits of these rows no longer reach the entry.
    addRow(tr("Name"), valueItem(item->name, writable));
    // The stored time is in milliseconds since 1970 in UTC and is shown in local time.
    addRow(tr("Time added"), valueItem(QDateTime::fromMSecsSinceEpoch(qint64(item->dateAdded)).toString("yyyy-MM-dd HH:mm:ss"), false));
    if (!m_store->tagTypes().empty())
    {
        auto* selector = new TagSelector(m_store->tagTypes());
        selector->setReadOnly(!writable);
        // The selector is given the address of the entry's own tag values. The table must
        // therefore be rebuilt when the entry is deleted, as deleteSelected does.
        selector->setTagValues(&item->tags);
        int const row = addRow(tr("Tags"), nullptr);
        m_table->setCellWidget(row, 1, selector);
        m_table->setRowHeight(row, selector->sizeHint().height());
        connect(selector, &TagSelector::changed, this, [this, item, selector](int index, TagType::Kind, TagValue value) {
            if (index < 0 || std::size_t(index) >= item->tags.size())
                return;
            item->tags[std::size_t(index)] = value;
            m_store->itemChanged();
            // A changed tag can move the entry in or out of the active tag filter, so the shown
            // list is worked out again.
            refreshSortFilter();
            selector->refreshValues();
        });
    }
    addRow(tr("Comments"), valueItem(item->comment, writable));
    addRow(tr("Id"), valueItem(item->id, false));
    if (writable)
    {
        auto* open = new QToolButton();
        static QIcon const copyIcon = QtHelpers::generateMultiSizeIcon("IconCopy");
        open->setIcon(copyIcon);
        // The path is copied into the handler, so the button does not depend on the entry. The
        // desktop opens the file with whatever program is set for its type.
        QString const file = m_store->workspacePath(item->id);
        connect(open, &QToolButton::clicked, this, [file] { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); });
        int const row = addRow(tr("Workspace"), nullptr);
        m_table->setCellWidget(row, 1, open);
    }
}

// Finds the field through the label in the changed row, writes the text into the entry and saves
// the index. The list is then refreshed, since a new name can change the sort order and a new name
// or comment can change what the text filter lets through.
void WorkspaceDatabase::textEdited(QTableWidgetItem* changed)
{
    if (m_currentItem && changed)
        if (QTableWidgetItem* label = m_table->item(changed->row(), 0))
        {
            if (label->text() == tr("Name"))
                m_currentItem->name = changed->text();
            else if (label->text() == tr("Comments"))
                m_currentItem->comment = changed->text();
            m_store->itemChanged();
        }
    refreshSortFilter();
}

// Compares the editor's rows with the store's types and applies the difference in one step.
// Example: the store has A, B, C; the user removes B and adds D. The rows then carry 0, 2 and no
// index, the mapping becomes {0, 2, none}, and kept is {true, false, true}, so B is the one to ask
// about. Nothing in the store changes until the questions are answered.
void WorkspaceDatabase::tagTypesEdited()
{
    std::vector<ListManipulator::TableRow> const rows = m_tagEditor->rows();
    std::vector<TagType> types;
    std::vector<std::optional<std::size_t>> mapping;
    std::vector<bool> kept(m_store->tagTypes().size(), false);
    for (ListManipulator::TableRow const& row : rows)
    {
        TagType type;
        type.name = row.name;
        type.color = row.color;
        type.kind = TagType::Bool;
        types.push_back(type);
        // A row without an index, or with one beyond the present types, counts as a new type and
        // starts with no values from the entries.
        std::optional<std::size_t> const old = row.index && *row.index < kept.size() ? row.index : std::nullopt;
        mapping.push_back(old);
        if (old)
            kept[*old] = true;
    }
    for (std::size_t old = 0; old < kept.size(); ++old)
    {
        if (kept[old])
            continue;
        // Counts the entries that have the removed tag set. Indexing by the old position is valid
        // because the store keeps one value per type in each entry. A type that no entry uses goes
        // without a question.
        int const count = int(std::count_if(m_store->items().begin(), m_store->items().end(), [old](auto const& item) { return item->tags[old].boolValue; }));
        if (count == 0)
            continue;
        // One question is asked for each removed type still in use. The type's name is escaped
        // because the message is shown as rich text, where a name such as "a<b" would be read as
        // markup.
        QMessageBox box(QMessageBox::Warning, tr("Workspace database"),
                        tr("<b>%1</b> tags of type <b>%2</b> will be removed, are you sure?").arg(count).arg(m_store->tagTypes()[old].name.toHtmlEscaped()),
                        QMessageBox::NoButton, this);
        box.setObjectName("removeTagsBox");
        QPushButton* remove = box.addButton(tr("Remove anyway"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        UI::execMessageBox(box);
        if (box.clickedButton() != remove)
        {
            // Any answer other than removal, including closing the box, fills the editor from the
            // unchanged store. That undoes the whole edit, not just the removal of this type.
            fillTagEditor();
            return;
        }
    }
    // The tag filter is cleared while the old types still stand, and rebuilt once the store has
    // the new ones. The details and the context menu follow, as both are built from the list of
    // types.
    m_tagFilter->uncheckAll();
    m_store->setTagTypes(std::move(types), mapping);
    m_tagFilter->refresh();
    refreshPanel();
    refreshRightClickAction();
    // The next edit compares the row indices with the store's new positions, so the rows must be
    // renumbered after the store has changed.
    m_tagEditor->bakeIndices();
}

// The actions remember a tag type by its position, so they are built anew whenever the types
// change. A read-only database gets none, which leaves its context menu empty.
void WorkspaceDatabase::refreshRightClickAction()
{
    if (m_store->readOnly())
        return;
    // The call to actions returns a copy of the list, so removing actions from the gallery does
    // not disturb the loop.
    for (QAction* action : m_gallery->actions())
    {
        m_gallery->removeAction(action);
        delete action;
    }
    for (std::size_t k = 0; k < m_store->tagTypes().size(); ++k)
    {
        TagType const& type = m_store->tagTypes()[k];
        QPixmap swatch(40, 40);
        swatch.fill(type.color);
        auto* action = new QAction(QIcon(swatch), type.name, m_gallery);
        auto* menu = new QMenu(m_gallery);
        connect(menu->addAction(tr("Set")), &QAction::triggered, this, [this, k] { setTag(k, 1); });
        connect(menu->addAction(tr("Unset")), &QAction::triggered, this, [this, k] { setTag(k, 0); });
        connect(menu->addAction(tr("Toggle")), &QAction::triggered, this, [this, k] { setTag(k, 2); });
        action->setMenu(menu);
        m_gallery->addAction(action);
    }
    auto* remove = new QAction(tr("Delete"), m_gallery);
    remove->setObjectName("deleteEntries");
    connect(remove, &QAction::triggered, this, [this] { deleteSelected(); });
    m_gallery->addAction(remove);
}

// Mode 0 clears the tag, 1 sets it and 2 flips it for each entry by itself: with one selected
// entry on and another off, toggling swaps them. The index is written once for the whole
// selection.
void WorkspaceDatabase::setTag(std::size_t type, int mode)
{
    for (WorkspaceItem* item : m_gallery->selection())
        if (type < item->tags.size())
            item->tags[type] = TagValue::fromBool(mode == 2 ? !item->tags[type].boolValue : mode == 1);
    m_store->itemChanged();
    refreshSortFilter();
}

// The selection is copied first, since the entries vanish from the store one by one. Each removal
// also deletes the entry's files and writes the index.
void WorkspaceDatabase::deleteSelected()
{
    std::vector<WorkspaceItem*> const selected = m_gallery->selection();
    if (selected.empty())
        return;
    for (WorkspaceItem const* item : selected)
        m_store->removeItem(item);
    // The current entry may be among the deleted ones, so the pointer is dropped and the table
    // emptied before anything else can use them.
    m_currentItem = nullptr;
    refreshPanel();
    refreshSortFilter();
}

void WorkspaceDatabase::thumbnailLoaded(QString const& path)
{
    // Tiles painted before the picture arrived are dropped, so that they are drawn again with it.
    m_gallery->paintedElements.clear();
    m_gallery->galleryModel()->reset();
    // The details panel asked first; its picture arrives here too.
    if (m_currentItem && path == m_store->thumbPath(m_currentItem->id))
        if (std::optional<QImage> image = m_thumbnailLoader.getThumbnail(path, m_currentItem->id, false, ThumbnailLoader::DoNotQueue))
            m_preview->setImage(*image);
}

// A picture that is not loaded yet is requested with LoadLast, behind the one for the details
// panel, and the tile is drawn without it. thumbnailLoaded later causes a new paint, which then
// finds the picture.
void WorkspaceDatabase::paintTile(QPainter& painter, WorkspaceItem const& item, QRect const& rect, bool selected, bool hovered, bool highlighted)
{
    std::vector<QImage> images;
    if (std::optional<QImage> image = m_thumbnailLoader.getThumbnail(m_store->thumbPath(item.id), item.id, false, ThumbnailLoader::LoadLast))
        images.push_back(*image);
    // The combined case is tested first, because a tile that is both selected and hovered would
    // also match the simpler tests. With neither, no frame colour is passed.
    std::optional<QColor> frame;
    if (selected && hovered)
        frame = QColor("#6cb4d8");
    else if (selected)
        frame = QColor("#5994b2");
    else if (hovered)
        frame = QColor("#484848");
    genericPaintFunction(painter, rect, frame, item.name, QString(), images, item.tags, m_store->tagTypes(), {}, false, -1, highlighted);
}

// ---- WorkspaceDatabaseIOAlgorithm

WorkspaceDatabaseIOAlgorithm::WorkspaceDatabaseIOAlgorithm() : IoAlgorithm(IoMode::Input, 2) {}

WorkspaceDatabaseIOAlgorithm::~WorkspaceDatabaseIOAlgorithm() = default;

bool WorkspaceDatabaseIOAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    return createWithoutData<WorkspaceDatabaseIOAlgorithm>(data, out);
}

// Needs the host's main window. The status becomes Success once the database window is open and
// watched; the two failures above that point are logged and return without setting it.
void WorkspaceDatabaseIOAlgorithm::compute()
{
    MainWindowBase* window = MainWindowBase::find();
    if (!window)
    {
        Log::error("", "This algorithm can only be called with a GUI");
        return;
    }
    // The window gets 80 percent of the main window's size: 1500 by 1000 gives 1200 by 800.
    QSize const size(int(std::lround(0.8 * window->width())), int(std::lround(0.8 * window->height())));
    WorkspaceDatabase* database = nullptr;
    try
    {
        // The constructor throws when the folder has no index and is not empty, or when its index
        // cannot be read. No window is left behind in that case, so returning is enough.
        database = new WorkspaceDatabase(QString::fromStdString(location()), size, window, &window->display());
    }
    catch (std::exception const& e)
    {
        Log::error("", "{}", e.what());
        return;
    }
    // Either window closing ends the database window; its index and lock are settled at once, since a deletion
    // scheduled now may never run when the host's event loop ends.
    QPointer<WorkspaceDatabase> const guarded(database);
    QPointer<MainWindowBase> const host(window);
    // The handler needs the address of the filter it belongs to, which is known only after the
    // filter is built. The shared slot is captured empty and filled right after construction,
    // before the filter is installed on a window.
    auto self = std::make_shared<UI::LambdaFilter*>(nullptr);
    auto* filter = new UI::LambdaFilter(nullptr, [self, guarded, host](QObject*, QEvent* event) {
        if (event->type() != QEvent::Close)
            return false;
        // The filter comes off both windows at the first close, so a later close of the other one
        // does not run it again. The guarded pointers cover a window that is already gone.
        if (host)
            host->removeEventFilter(*self);
        if (guarded)
        {
            guarded->removeEventFilter(*self);
            guarded->closeStore();
            // The deletion is deferred because the window may be the one whose close event is
            // being handled right now. The same holds for the filter, whose own handler is
            // running.
            guarded->deleteLater();
        }
        (*self)->deleteLater();
        // The event is passed on, so the window that received it closes as usual.
        return false;
    });
    *self = filter;
    window->installEventFilter(filter);
    database->installEventFilter(filter);
    setStatus(Success);
}

}    // namespace Ombrelix
