/*
 * Shows a project's datasets as a gallery of thumbnails, with sort, filter and grouping controls
 * above and a preview panel beside it. The controls hand sort and filter functions to the shared
 * ProjectSortFilter, whose signals come back here to rebuild the gallery, the counts and the
 * panel. That object also holds the selection, which the preview, the context menu and the
 * commands read. The panel is rebuilt as a whole for another dataset, while changes to the shown
 * one just refresh its values. The controls must exist before the project's signals are connected,
 * because the handlers use them without checking.
 */
#include "database/DatabaseView.h"

#include "database/ContextMenuRules.h"
#include "database/DatasetCommands.h"
#include "database/DatasetExports.h"
#include "database/DropImport.h"
#include "database/GalleryTexts.h"
#include "database/GroupingTree.h"
#include "database/PreviewRows.h"
#include "database/SameTagsFilter.h"
#include "database/ThumbnailSize.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "network/EditRights.h"
#include "sdk/core/Log.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "utils/Utils.h"
#include "widgets/DatabaseFilterSettings.h"
#include "widgets/DatasetLicenseFilter.h"
#include "widgets/GenericWidgets.h"
#include "widgets/ImportInfo.h"
#include "widgets/LayerSelector.h"
#include "widgets/SmallDisplayWidgets.h"
#include "widgets/TagFilterDropDown.h"
#include "widgets/TagSelector.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidgetAction>

namespace Ombrelix::Database {

namespace {

// The order is part of the data: updateSort passes the combo box index to sortFunction and
// configuration saves that same index. Tag types are appended behind these entries, so a new fixed
// mode also shifts the indices of the tag sorts.
QStringList const fixedSortModes{"Name", "Data Path", "Import Time", "Latest Edit Time", "Image Size", "Max Spacing", "Frames", "Patient Name"};

QString const& blueBorder()
{
    // Resolved at the first call and then kept, so the style sheet variable is looked up once and
    // not before the program's start-up has reached this screen.
    static QString const style = "border-color: " + UI::resolveStyleSheetVariable("blue");
    return style;
}

QString const& redBorder()
{
    static QString const style = "border-color: " + UI::resolveStyleSheetVariable("red");
    return style;
}

QIcon const& reverseIcon()
{
    // Created at the first call, because Qt needs a running application object before it can make
    // pixmaps; a namespace-level constant would be built too early.
    static QIcon const icon = QtHelpers::generateMultiSizeIcon("ButtonDoubleArrows.png");
    return icon;
}

/// Marks a filter control; an unchanged style is not set again, which would polish the control anew.
void setBorder(QWidget* control, QString const& style)
{
    if (control->styleSheet() != style)
        control->setStyleSheet(style);
}

// Hands the widget back with its own type, so that creating, naming and storing it fit in one
// expression. It serves layouts too, as setObjectName belongs to QObject.
template <class W>
W* named(W* widget, char const* name)
{
    widget->setObjectName(name);
    return widget;
}

QComboBox* comboBox(char const* name, QStringList const& items, QWidget* parent)
{
    auto* box = named(new QComboBox(parent), name);
    box->addItems(items);
    return box;
}

}    // namespace

// Creates the gallery and the filter widgets first, since setupUI places them in its layouts, and
// connects the project's signals last, in setupSignals. setupUI already applies a first filter and
// sort, before anything here listens for the result; setupSignals makes up for that with its own
// call of regroup.
DatabaseView::DatabaseView(Project& project, ProjectSortFilter& sortFilter, ThumbnailLoader& thumbnailLoader, QWidget* parent)
    : QWidget(parent), m_project(project), m_sortFilter(sortFilter), m_thumbnailLoader(thumbnailLoader), m_galleryPainter(thumbnailLoader, project)
{
    setObjectName("Database");
    m_gallery = new GroupingGalleryWidget<DataDescriptor>(
        [this](QPainter& painter, DataDescriptor const& descriptor, QRect const& rect, bool selected, bool hovered, bool current) {
            m_galleryPainter.paint(painter, descriptor, rect, selected, hovered, current);
        },
        false, this);
    m_gallery->galleryCreated.connect(this, [](GalleryWidget<DataDescriptor>& list) {
        // Tiles draw their tool tip themselves: a tool-tip request repaints the tile under it. Never consumes it.
        new UI::LambdaFilter(list.viewport(), [&list](QObject*, QEvent* event) {
            if (event->type() == QEvent::ToolTip)
                if (QModelIndex const index = list.indexAt(static_cast<QHelpEvent*>(event)->pos()); index.isValid())
                    list.update(index);
            return false;
        });
    });
    m_overlayLabel = new LabelOverlay("", m_gallery);
    m_previewImage = named(new AutoStretchImage(this), "previewImage");
    m_tagFilter = new TagFilterDropDown(project.tagSystem().tagTypes(), "Tag filter", this);
    m_licenseFilter = new DatasetLicenseFilter(project.datasetLicenses, this);
    m_layerSelector = new LayerSelector(project, this);

    m_galleryPainter.showName = true;
    m_galleryPainter.nameInTooltip = false;
    m_galleryPainter.showLabelMapOverlay = true;
    m_layerSelector->setVisible(!m_layerSelector->trivial());

    // The key is switched off for a read-only project. The rights on the server are a second
    // condition, checked in setupSignals where deleteRequested is connected.
    m_gallery->deleteOnDeleteKey = !project.readOnly;
    m_gallery->setMouseTracking(true);
    m_gallery->setToolTipDuration(0);
    refreshContextMenuPolicy();
    connect(m_gallery, &QWidget::customContextMenuRequested, this, [this](QPoint const& at) {
        // popup returns at once instead of waiting for a choice, so the menu has to outlive this
        // handler; it deletes itself when closed.
        buildContextMenu()->popup(m_gallery->viewport()->mapToGlobal(at));
    });

    // The default way to open a dataset. The gallery's activation and the menu's Annotate entry
    // read this member when they fire, so a function assigned later takes effect for both.
    annotateCallback = [this](DataDescriptor& descriptor) { m_project.switchDataSetWithProgress(descriptor, this); };
    setupUI();
    setupSignals();
    updateNumberDataSets();

    project.dataSetLoaded.connect(this, [this](DataSet& dataSet) { m_gallery->setHighlightedElement(&dataSet.descriptor); });
}

DatabaseView::~DatabaseView()
{
    // Done in the destructor's body, while the members are still there. The project, the sort
    // filter and the loader are held by reference and can go on sending signals after this view is
    // gone.
    disconnectAll();
}

// Builds the filter bar, the splitter with gallery and preview, and the thumbnail row, then
// connects the controls. Where a start value has to run through its handler the connection comes
// first; where it must not, as with the sort modes, the connection comes after the value.
void DatabaseView::setupUI()
{
    auto* root = new QVBoxLayout(this);

    // Three groups that keep their controls together and move onto a second line where the screen is narrow.
    auto* bar = named(new FlowLayout(0, 12, 6), "SortFilterPanel");
    // Each group is one widget in the flow layout, so a line break falls between groups and does
    // not separate a label from its control. The caller gets the box as parent for its controls
    // and the inner layout to add them to.
    auto const group = [this, bar](char const* name) {
        auto* box = named(new QWidget(this), name);
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(0, 0, 0, 0);
        bar->addWidget(box);
        return std::pair{box, line};
    };
    auto [sortGroup, sortLine] = group("SortGroup");
    sortLine->addWidget(named(new QLabel("Sort by: ", sortGroup), "SortLabel"));
    m_sort = named(new QComboBox(sortGroup), "Sort");
    sortLine->addWidget(m_sort);
    m_reverse = named(new QToolButton(sortGroup), "Reverse");
    m_reverse->setCheckable(true);
    m_reverse->setToolTip("Reverse");
    m_reverse->setIcon(reverseIcon());
    sortLine->addWidget(m_reverse);
    m_groupLabel = named(new QLabel("Group by:", sortGroup), "GroupLabel");
    sortLine->addWidget(m_groupLabel);
    // "No grouping" takes index 0, so index 1 is the first level of the hierarchy. regroup passes
    // this index on to groupingTree unchanged.
    QStringList groupItems{"No grouping"};
    for (std::string const& level : m_project.datasetGroupingHierarchy())
        groupItems << QString::fromStdString(level);
    m_groupComboBox = comboBox("GroupComboBox", groupItems, sortGroup);
    sortLine->addWidget(m_groupComboBox);

    auto [textGroup, textLine] = group("TextFilterGroup");
    textLine->addWidget(named(new QLabel("Filter: ", textGroup), "FilterLabel"));
    m_textFilter = named(new QLineEdit(textGroup), "TextFilter");
    m_textFilter->setClearButtonEnabled(true);
    m_textFilter->setPlaceholderText("Filter by name, comment, etc.");
    // Wide enough for the hint and the clear button that typing shows, so that neither squeezes it nor widens the
    // window.
    QFontMetrics const metrics(m_textFilter->font());
    // Hint width plus two font heights plus 16 pixels: a hint 150 pixels wide in a font 15 pixels
    // high gives 150 + 30 + 16 = 196.
    m_textFilter->setMinimumWidth(metrics.horizontalAdvance(m_textFilter->placeholderText()) + 2 * metrics.height() + 16);
    textLine->addWidget(m_textFilter);

    auto [choiceGroup, choiceLine] = group("ChoiceFilterGroup");
    // updateFilter compares the indices with 1 and 2, and a border marks any index from 1 on, so
    // "all" must stay first, followed by "with" and then "without". The comment filter below keeps
    // the same order.
    m_annotationFilter = comboBox("AnnotationFilter", {"All annotations", "With annotations", "Without annotations"}, choiceGroup);
    choiceLine->addWidget(m_annotationFilter);
    m_commentFilter = comboBox("CommentFilter", {"All comments", "With comments", "Without comments"}, choiceGroup);
    choiceLine->addWidget(m_commentFilter);
    choiceLine->addWidget(m_tagFilter);
    choiceLine->addWidget(m_licenseFilter);
    choiceLine->addWidget(m_layerSelector);
    m_countsLabel = named(new QLabel(choiceGroup), "LabelNbData");
    m_countsLabel->setMinimumSize(100, 0);
    m_countsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    choiceLine->addWidget(m_countsLabel);
    root->addLayout(bar);

    m_splitter = named(new QSplitter(Qt::Horizontal, this), "DataBaseViewSplitter");
    auto* gallerySide = named(new QWidget(m_splitter), "GalleryPlaceholder");
    auto* galleryLayout = named(new QVBoxLayout(gallerySide), "verticalLayout_6");
    galleryLayout->setContentsMargins(4, 4, 4, 4);
    galleryLayout->addWidget(m_gallery);
    m_previewPanel = named(new QWidget(m_splitter), "PreviewPanel");
    auto* previewLayout = new QVBoxLayout(m_previewPanel);
    previewLayout->setContentsMargins(9, 9, 9, 9);
    m_previewEmptyLabel = named(new QLabel("No Data Selected", m_previewPanel), "PreviewEmptyLabel");
    QFont bold = m_previewEmptyLabel->font();
    bold.setBold(true);
    m_previewEmptyLabel->setFont(bold);
    m_previewEmptyLabel->setAlignment(Qt::AlignCenter);
    previewLayout->addWidget(m_previewEmptyLabel);
    // The picture ignores its own size: the panel's height is shared between it and the facts and tags.
    previewLayout->addWidget(m_previewImage, 2);
    auto* scrollArea = named(new QScrollArea(m_previewPanel), "PreviewPanelScrollArea");
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // Made without a parent; the scroll area takes ownership when setWidget is called below.
    auto* scrollWidget = named(new QWidget, "PreviewPanelScrollAreaWidget");
    auto* scrollLayout = named(new QVBoxLayout(scrollWidget), "PreviewPanelScrollAreaLayout");
    m_previewScrollLayout = scrollLayout;
    scrollLayout->setSpacing(0);
    scrollLayout->setContentsMargins(0, 0, 0, 0);
    m_previewTable = named(new QTableWidget(0, 2, scrollWidget), "PreviewTable");
    m_previewTable->horizontalHeader()->hide();
    m_previewTable->verticalHeader()->hide();
    // The table does not scroll itself. It takes the height of its contents, and the surrounding
    // scroll area moves the facts and the tag editor together.
    m_previewTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_previewTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_previewTable->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_previewTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_previewTable->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    scrollLayout->addWidget(m_previewTable);
    scrollArea->setWidget(scrollWidget);
    m_previewScrollArea = scrollArea;
    previewLayout->addWidget(scrollArea, 3);
    m_splitter->addWidget(gallerySide);
    m_splitter->addWidget(m_previewPanel);
    m_splitter->setHandleWidth(6);
    // Extra width goes to the gallery, while the panel keeps its own. The gallery cannot be
    // dragged shut; the panel is left collapsible.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setCollapsible(0, false);
    root->addWidget(m_splitter, 1);
    setAcceptDrops(true);
    m_previewPanel->setMinimumWidth(500);
    m_gallery->setMinimumWidth(500);

    auto* bottom = named(new QHBoxLayout, "horizontalLayout_2");
    auto* thumbnailsLabel = named(new QLabel("Thumbnails      ", this), "label");
    QFont title = thumbnailsLabel->font();
    title.setPointSize(12);
    title.setBold(true);
    thumbnailsLabel->setFont(title);
    bottom->addWidget(thumbnailsLabel);
    m_showLabelMaps = named(new QCheckBox("Show Label Maps", this), "Dadoru");
    bottom->addWidget(m_showLabelMaps);
    m_thumbnailSlider = named(new QSlider(Qt::Horizontal, this), "ThumbnailSize");
    m_thumbnailSlider->setTickPosition(QSlider::TicksBelow);
    m_thumbnailSlider->setTickInterval(1);
    m_thumbnailSlider->setTracking(true);
    m_thumbnailSlider->setMinimumWidth(150);
    bottom->addWidget(m_thumbnailSlider);
    bottom->addStretch();
    root->addLayout(bottom);

    // Connected before the start values below, so that setChecked(true) and setValue(50) run
    // through these handlers and the painter and the tile size match the controls from the
    // beginning.
    connect(m_thumbnailSlider, &QSlider::valueChanged, this, [this] { applyThumbnailSize(); });
    connect(m_showLabelMaps, &QCheckBox::toggled, this, [this](bool checked) {
        m_galleryPainter.showLabelMapOverlay = checked;
        resetGalleries();
    });
    m_showLabelMaps->setChecked(true);
    m_thumbnailSlider->setRange(0, 100);
    m_thumbnailSlider->setPageStep(10);
    m_thumbnailSlider->setSingleStep(1);
    m_thumbnailSlider->setValue(50);
    m_thumbnailSlider->setToolTip("Change Thumbnail Size (Ctrl + Wheel)");

    // The border tells the state of the text: none when empty, blue for a valid regular
    // expression, red for an invalid one. Typing "ct[" turns it red until the bracket is closed.
    // The filter is applied in all three cases.
    connect(m_textFilter, &QLineEdit::textChanged, this, [this](QString const& text) {
        updateFilter();
        if (text.isEmpty())
            setBorder(m_textFilter, "");
        else
            setBorder(m_textFilter, QRegularExpression(text).isValid() ? blueBorder() : redBorder());
    });
    // Both boxes share one handler, which captures its own box. Index 0 filters nothing and
    // therefore gets no border.
    for (QComboBox* box : {m_annotationFilter, m_commentFilter})
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, box](int index) {
            updateFilter();
            setBorder(box, index >= 1 ? blueBorder() : "");
        });
    connect(m_tagFilter, &TagFilterDropDown::filtersChanged, this, [this] {
        updateFilter();
        setBorder(m_tagFilter, m_tagFilter->hasFilter() ? blueBorder() : "");
    });
    m_tagFilter->setVisible(!m_tagFilter->empty());
    connect(m_licenseFilter, &DatasetLicenseFilter::filterChanged, this, [this] {
        updateFilter();
        setBorder(m_licenseFilter, m_licenseFilter->hasFilter() ? blueBorder() : "");
    });
    m_licenseFilter->setVisible(!m_licenseFilter->isEmpty());

    updateFilter();
    // Added before the connection, because filling an empty combo box selects its first entry and
    // would already call updateSort. The explicit call below then sorts once, with all the fixed
    // modes in place.
    m_sort->addItems(fixedSortModes);
    connect(m_sort, &QComboBox::currentTextChanged, this, [this] { updateSort(); });
    connect(m_reverse, &QToolButton::toggled, this, [this] { updateSort(); });
    updateSort();

    connect(m_previewTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { onPreviewItemChanged(item); });
    updatePreviewPanel();

    m_overlayLabel->setStyleSheet("font-size: 22pt");
    m_overlayLabel->setAlignment(Qt::AlignCenter);

    // Without a hierarchy the box holds just "No grouping", so it is hidden along with its label;
    // regroup still reads index 0 from it.
    bool const grouping = !m_project.datasetGroupingHierarchy().empty();
    m_groupLabel->setVisible(grouping);
    m_groupComboBox->setVisible(grouping);
}

// Connects the project, its tags and licences, the sort filter, the gallery and the thumbnail
// loader to this view. It needs the widgets made by setupUI, and it fills in the tag sorts and the
// first gallery contents itself.
void DatabaseView::setupSignals()
{
    m_project.descriptorsAdded.connect(this, [this] { updateNumberDataSets(); });
    // Comes while the descriptor still exists. Dropping the pointer here keeps the panel and its
    // handlers from using a dataset that is about to be deleted.
    m_project.descriptorAboutToBeRemoved.connect(this, [this](DataDescriptor const* descriptor) {
        if (descriptor == m_previewedDescriptor)
        {
            m_previewedDescriptor = nullptr;
            updatePreviewPanel();
        }
    });
    // The same dataset is still shown, so its values are refreshed in place; a rebuild would
    // destroy the editor the user may be working in.
    m_project.descriptorChanged.connect(this, [this](DataDescriptor* descriptor) {
        repaintTiles(descriptor);
        if (descriptor == m_previewedDescriptor)
            refreshPanelData();
    });
    m_project.descriptorsRemoved.connect(this, [this] { updateNumberDataSets(); });
    m_project.activeLayerChanged.connect(this, [this] {
        resetGalleries();
        updatePreviewPanel();
    });
    // Unlike a change of the active layer, this rebuild of the panel can wait until the screen is
    // shown. The layer selector may become trivial or stop being so, hence its visibility is set
    // again.
    m_project.layersChanged.connect(this, [this] {
        resetGalleries();
        updatePreviewPanelWhenShown();
        m_layerSelector->setVisible(!m_layerSelector->trivial());
    });
    // The tiles lay their label maps over the images in the labels' colours.
    m_project.labelColoursChanged.connect(this, [this] {
        for (GalleryWidget<DataDescriptor>* list : m_gallery->galleries)
            list->viewport()->update();
    });
    // Runs while the old tag types still exist. A sort by tag falls back to the name first, so
    // updateSort does not keep a sort bound to a type that may go. The tag entries are then
    // removed from the end: with three tag types, the last three go and the current entry stays
    // untouched.
    m_project.tagSystem().tagTypesAboutToChange.connect(this, [this] {
        if (m_sort->currentIndex() >= TagSortBase)
            m_sort->setCurrentIndex(SortByName);
        while (m_sort->count() > TagSortBase)
            m_sort->removeItem(m_sort->count() - 1);
        m_tagFilter->uncheckAll();
    });
    appendTagSortItems();
    // The second half of the change: the new types are appended behind the fixed modes, which the
    // handler above has left alone in the box. Without that removal the tag sorts would appear
    // twice.
    m_project.tagSystem().tagTypesChanged.connect(this, [this](auto const&) {
        appendTagSortItems();
        m_tagFilter->refresh();
        m_tagFilter->setVisible(!m_tagFilter->empty());
        updatePreviewPanelWhenShown();
    });
    m_project.datasetLicenses.licensesChanged.connect(this, [this] {
        m_licenseFilter->setVisible(!m_licenseFilter->isEmpty());
        updatePreviewPanel();
    });
    // The filter and sort applied in setupUI came before the connection on the next line, so the
    // gallery is filled by hand this once.
    regroup();
    m_sortFilter.sortedFilteredChanged.connect(this, [this] { regroup(); });
    m_sortFilter.selectionChanged.connect(this, [this] { onSelectionChanged(); });
    connect(m_groupComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { regroup(); });
    // The gallery hands its selection to the sort filter, whose selectionChanged leads to
    // onSelectionChanged. The menu and the panel follow from there, so a selection set by other
    // code takes the same way.
    m_gallery->elementSelectionChanged.connect(this, [this] { m_sortFilter.setSelection(m_gallery->selection()); });
    m_gallery->activationRequested.connect(this, [this] {
        std::vector<DataDescriptor*> const selected = m_gallery->selection();
        if (!selected.empty() && annotateCallback)
            annotateCallback(*selected.front());
    });
    // Checked once, when the view is built; without the right the request from the gallery has no
    // receiver.
    if (Network::mayEdit(m_project.permissions, Network::Edit::Delete))
        m_gallery->deleteRequested.connect(this, [this] { maybeDeleteDescriptors(); });
    // Tied to painting, so scrolling, resizing or regrouping adjusts the cache along with the set
    // of visible tiles.
    m_gallery->painted.connect(this, [this] {
        std::vector<QString> paths;
        for (DataDescriptor const* descriptor : m_gallery->visibleElements())
            paths.push_back(descriptor->thumbnailPath());
        // The cache must hold what the visible tiles show, measured in MiB.
        m_thumbnailLoader.setCacheOverrideSize(m_thumbnailLoader.cacheSizeFor(paths));
    });
    // Queued, so the handler runs from this view's event loop and not inside the loader's call,
    // whichever thread that call is made in.
    connect(&m_thumbnailLoader, &ThumbnailLoader::thumbnailLoaded, this,
            [this](QString const& path, QString const& id) { thumbnailLoaded(path, id); }, Qt::QueuedConnection);
}

// Appends one entry per type in tag order, so the entry at TagSortBase + n stands for tag n. It
// does not clear anything: the caller must have removed earlier tag entries.
void DatabaseView::appendTagSortItems()
{
    for (TagType const& tag : m_project.tagSystem().tagTypes())
    {
        QPixmap swatch(100, 100);
        swatch.fill(tag.color);
        m_sort->addItem(QIcon(swatch), tag.name);
    }
}

// Converts the slider's position from 0 to 100 into the edge length of a tile. This length, not
// the position, is what configuration saves.
int DatabaseView::thumbnailSize() const
{
    return tileEdge(m_thumbnailSlider->value());
}

// Applies the slider to painter and gallery. A tile too small for the name shows it in the tool
// tip instead, so exactly one of the two painter flags is set.
void DatabaseView::applyThumbnailSize()
{
    int const size = thumbnailSize();
    m_galleryPainter.showName = nameOnTile(size);
    m_galleryPainter.nameInTooltip = !nameOnTile(size);
    m_gallery->setTileSize(QSize(size, size));
}

// Resets the models of the existing galleries, one per group, so their tiles are built anew. The
// grouping and the elements stay as they are; changing those is the work of regroup.
void DatabaseView::resetGalleries()
{
    for (GalleryWidget<DataDescriptor>* list : m_gallery->galleries)
        list->galleryModel()->reset();
}

// Looks the dataset up among the tiles painted so far instead of searching the models. A tile not
// painted yet needs no update, as it will read the current data when its turn comes.
void DatabaseView::repaintTiles(DataDescriptor const* descriptor)
{
    for (GalleryWidget<DataDescriptor>* list : m_gallery->galleries)
        for (auto const& [element, row] : list->paintedElements)
            if (element == descriptor)
                list->update(list->model()->index(row, 0));
}

// Rebuilds the gallery from the sort filter's current result. The selection is set after the
// elements, since it refers to tiles that setElements has to provide first, and the tile size is
// applied at the end for galleries that have just been made.
void DatabaseView::regroup()
{
    std::vector<DataDescriptor*> const& shown = m_sortFilter.sortedFiltered();
    m_gallery->setHighlightedElement(m_sortFilter.currentDescriptor());
    m_gallery->setElements(groupingTree(shown, m_groupComboBox->currentIndex(), m_project.datasetGroupingHierarchy().size()));
    m_gallery->setSelectedElements(m_sortFilter.selection());
    m_overlayLabel->setText(galleryOverlayText(shown.size(), m_project.descriptors.size()));
    // The label is a child of the gallery, like the widgets inside it; raising it keeps newly made
    // ones from covering the text.
    m_overlayLabel->raise();
    updateNumberDataSets();
    applyThumbnailSize();
}

void DatabaseView::updateNumberDataSets()
{
    std::size_t const total = m_project.descriptors.size();
    // The widest possible text is set for a moment to measure it. The label then keeps that
    // minimum width, so the controls next to it do not shift while the counts change during
    // typing. The real text follows in the same call, before anything is painted.
    m_countsLabel->setText(widestDatasetCountsText(total));
    m_countsLabel->setMinimumWidth(m_countsLabel->sizeHint().width());
    m_countsLabel->setText(datasetCountsText(m_sortFilter.sortedFiltered().size(), total));
}

// Brings a finished thumbnail to the panel and to the painted tiles. The panel takes it from the
// cache with DoNotQueue, so a miss does not ask for another load. Tiles are matched by identifier
// alone, since they also show the label map.
void DatabaseView::thumbnailLoaded(QString const& path, QString const& id)
{
    // The dataset's label-map thumbnails arrive under its identifier too; the panel shows only the image's.
    if (m_previewedDescriptor && m_previewedDescriptor->id == id && path == m_previewedDescriptor->thumbnailPath())
        if (std::optional<QImage> const image = m_thumbnailLoader.getThumbnail(path, id, false, ThumbnailLoader::DoNotQueue))
            m_previewImage->setImage(*image);
    for (GalleryWidget<DataDescriptor>* list : m_gallery->galleries)
        for (auto const& [element, row] : list->paintedElements)
            if (element->id == id)
                list->update(list->model()->index(row, 0));
}

void DatabaseView::refreshContextMenuPolicy()
{
    // Every command works on the selection: without one there is no menu.
    m_gallery->setContextMenuPolicy(m_sortFilter.selection().empty() ? Qt::NoContextMenu : Qt::CustomContextMenu);
}

// Spreads a new selection to the gallery, the menu policy and the panel. The panel previews the
// first selected dataset, and m_previewedDescriptor has to be set before updatePreviewPanel, which
// reads nothing else to find it.
void DatabaseView::onSelectionChanged()
{
    std::vector<DataDescriptor*> const& selection = m_sortFilter.selection();
    m_gallery->setSelectedElements(selection);
    resetGalleries();
    refreshContextMenuPolicy();
    m_previewedDescriptor = selection.empty() ? nullptr : selection.front();
    // isHidden asks whether the panel itself was hidden, not whether it can be seen. With
    // isVisible, a view behind another screen would count as hidden too.
    if (m_previewedDescriptor && m_previewPanel->isHidden())
        m_previewPanel->show();
    updatePreviewPanel();
}

// Passes the settings on to the namespace's function of the same name. The qualification is
// needed: a plain call would find this method first and recurse.
DatasetFilterFunction DatabaseView::filterFunctionFromProperties(Project const& project, Properties const* settings)
{
    return Ombrelix::filterFunctionFromProperties(project, settings);
}

// Builds the filter from all the controls together, so each handler can call it without knowing
// the others. The sort argument stays empty here, as the filter argument does in updateSort.
void DatabaseView::updateFilter()
{
    int const annotations = m_annotationFilter->currentIndex();
    int const comments = m_commentFilter->currentIndex();
    // Each box becomes two flags, for datasets with and datasets without. Index 0 gives true and
    // true, index 1 ("With annotations") gives true and false, index 2 gives false and true.
    m_sortFilter.setSortFilter({}, filterFunctionFromParameters(annotations != 2, annotations != 1, comments != 2, comments != 1,
                                                                m_textFilter->text(), m_tagFilter->matchFunction(),
                                                                m_licenseFilter->selectedLicenses()));
}

// The tag types go along because an index behind the fixed modes names a tag, and the sort
// function needs its type.
void DatabaseView::updateSort()
{
    m_sortFilter.setSortFilter(sortFunction(m_sort->currentIndex(), m_reverse->isChecked(), m_project.tagSystem().tagTypes()), {});
}

// Defers the rebuild just when the window is on screen and this view is not. Before the window is
// first shown the panel is built at once, so it is ready when the window appears.
void DatabaseView::updatePreviewPanelWhenShown()
{
    // The panel's editors are many widgets: built on the window's thread for a screen behind another, they would
    // hold up the screen the user works on.
    if (!isVisible() && window()->isVisible())
        m_previewOutdated = true;
    else
        updatePreviewPanel();
}

// Makes up for a rebuild that was put off. updatePreviewPanel clears the flag, so showing the view
// again without a change in between costs nothing.
void DatabaseView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_previewOutdated)
        updatePreviewPanel();
}

// Tears the panel down and builds it for m_previewedDescriptor, or leaves just the empty label
// when there is none. It creates the rows and editors; their editable state and the licence choice
// come from refreshPanelData at the end.
void DatabaseView::updatePreviewPanel()
{
    m_previewOutdated = false;
    if (m_previewTagSelector)
    {
        // Hidden at once, because the deletion waits for the event loop. Waiting is needed, since
        // a rebuild can be set off by the editor's own signal, and the editor must survive until
        // that signal returns.
        m_previewTagSelector->hide();
        m_previewTagSelector->deleteLater();
    }
    // The clearing below deletes the table's items and the licence box inside it. The pointers are
    // dropped before that, so that refreshPanelData, which tests them for null, cannot reach a
    // deleted object.
    m_previewTagSelector = nullptr;
    m_previewLicenseBox = nullptr;
    m_previewNameItem = m_previewCommentsItem = nullptr;
    m_previewImage->clearImage();
    m_previewTable->clear();
    m_previewTable->clearSpans();
    m_previewTable->setRowCount(0);
    m_previewTable->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_previewScrollArea->setProperty("darkStyle", 1);
    m_previewScrollArea->setStyleSheet("QWidget { background-color: #333333; }");
    m_previewTable->setStyleSheet("QTableWidget { border: None; }");

    bool const previewing = m_previewedDescriptor != nullptr;
    m_previewEmptyLabel->setVisible(!previewing);
    m_previewScrollArea->setVisible(previewing);
    m_previewImage->setVisible(previewing);
    m_previewTable->setVisible(previewing);
    if (!previewing)
        return;

    // Every setItem and every change to an item reports itemChanged, which onPreviewItemChanged
    // would take for input by the user. The block lasts until the end of this method.
    QSignalBlocker const blocker(m_previewTable);
    // When the picture is not at hand yet, the panel stays without one for now; LoadNext requests
    // it and thumbnailLoaded sets it on arrival.
    if (std::optional<QImage> const image = m_thumbnailLoader.getThumbnail(m_previewedDescriptor->thumbnailPath(), m_previewedDescriptor->id,
                                                                            false, ThumbnailLoader::LoadNext))
        m_previewImage->setImage(*image);

    std::vector<PreviewRow> const rows = previewRows(*m_previewedDescriptor);
    m_previewTable->setRowCount(int(rows.size()));
    for (int row = 0; row < int(rows.size()); ++row)
    {
        PreviewRow const& shown = rows[std::size_t(row)];
        auto* key = new QTableWidgetItem(shown.key);
        key->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        m_previewTable->setItem(row, 0, key);
        auto* value = new QTableWidgetItem(shown.value);
        value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        value->setToolTip(shown.value);
        m_previewTable->setItem(row, 1, value);
        // Rows are recognised by their key text, here and in onPreviewItemChanged. A key renamed
        // in previewRows must be renamed in both places, or its cell loses its editor.
        if (shown.key == "Name")
            m_previewNameItem = value;
        else if (shown.key == "Comments")
            m_previewCommentsItem = value;
        else if (shown.key == "License")
            addPreviewLicenseChooser(row);
    }
    // Without tag types no editor is made and m_previewTagSelector stays null, which
    // refreshPanelData allows for.
    if (!m_project.tagSystem().tagTypes().empty())
        addPreviewTagEditor();
    m_previewTable->resizeColumnToContents(0);
    m_previewTable->resizeRowsToContents();
    // Comes after resizeRowsToContents, which would otherwise undo it. The row gets a third more
    // than the box asks for: a hint of 24 pixels gives int(31.92) = 31.
    if (m_previewLicenseBox)
        for (int row = 0; row < m_previewTable->rowCount(); ++row)
            if (m_previewTable->cellWidget(row, 1) == m_previewLicenseBox)
                m_previewTable->setRowHeight(row, int(m_previewLicenseBox->sizeHint().height() * 1.33));
    refreshPanelData();
}

// Puts a combo box into the value cell of the given row. Entry 0 is "None" and entry n is the
// defined licence n - 1; refreshPanelData relies on the same shift when it selects the current
// one.
void DatabaseView::addPreviewLicenseChooser(int row)
{
    auto* box = named(new QComboBox(this), "PreviewLicenseBox");
    box->addItem("None");
    for (auto const& license : m_project.datasetLicenses.definedLicenses())
        box->addItem(QString::fromStdString(license.info.name.value()));
    // Scrolling the panel must never change the licence.
    new UI::LambdaFilter(box, [](QObject*, QEvent* event) { return event->type() == QEvent::Wheel; });
    // Connected after the entries are added, so filling the box does not write a licence to the
    // dataset. The list is fetched anew at each choice and the index checked against it, because
    // the licences may have changed since the box was filled.
    connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (!m_previewedDescriptor || index < 0)
            return;
        auto const& licenses = m_project.datasetLicenses.definedLicenses();
        if (index == 0)
            m_previewedDescriptor->setDatasetLicenseId({});
        else if (std::size_t(index) <= licenses.size())
            m_previewedDescriptor->setDatasetLicenseId(licenses[std::size_t(index) - 1].id);
    });
    // The table takes ownership of the box and deletes it with the row, so m_previewLicenseBox
    // only borrows it.
    m_previewTable->setCellWidget(row, 1, box);
    m_previewLicenseBox = box;
}

// Adds the tag editor below the table. It expects a previewed dataset and at least one tag type,
// both of which updatePreviewPanel checks before the call.
void DatabaseView::addPreviewTagEditor()
{
    auto* editor = named(new TagSelector(m_project.tagSystem().tagTypes(), this), "PreviewTagSelector");
    editor->setContentsMargins(8, 6, 6, 8);
    editor->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    editor->setFixedWidth(m_previewTable->width() - 24);
    // The editor receives a pointer to the dataset's own values. refreshPanelData later just calls
    // refreshValues, without handing them over again, so the editor must be replaced when another
    // dataset is previewed.
    editor->setTagValues(&m_previewedDescriptor->tagValues.values());
    // The change goes to the dataset that is previewed when the signal arrives, and is dropped if
    // there is none.
    connect(editor, &TagSelector::changed, this, [this](int tag, TagType::Kind, TagValue value) {
        if (m_previewedDescriptor)
            (void)m_previewedDescriptor->requestTagChange(std::size_t(tag), value);
    });
    if (editor->layout())
        editor->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
    m_previewScrollLayout->addWidget(editor);
    m_previewTagSelector = editor;
}

// Brings the existing editors up to date without replacing them. It sets the values as well as
// whether they can be edited, and each editor may be missing, so each is tested first.
void DatabaseView::refreshPanelData()
{
    if (!m_previewedDescriptor)
        return;
    // Collects what decides about editing: the project's and the dataset's read-only flags, the
    // user's rights, and whether several datasets are selected while the panel shows the first of
    // them.
    EditContext context;
    context.projectReadOnly = m_project.readOnly;
    context.datasetReadOnly = m_previewedDescriptor->readOnly;
    context.multipleSelection = m_sortFilter.selection().size() > 1;
    context.rights = m_project.permissions;

    if (m_previewTagSelector)
    {
        m_previewTagSelector->refreshValues();
        Editability const tags = tagEditorEditability(context);
        m_previewTagSelector->setReadOnly(!tags.editable);
        m_previewTagSelector->setToolTip(tags.toolTip);
    }
    // Text, tool tip and flags each report itemChanged. updatePreviewPanel blocks the table's
    // signals around this, but a call from descriptorChanged does not, and the flag keeps those
    // reports from being taken for edits.
    m_fillingPreview = true;
    for (auto const& [item, text] : {std::pair{m_previewNameItem, m_previewedDescriptor->name}, std::pair{m_previewCommentsItem, m_previewedDescriptor->comments}})
    {
        if (!item)
            continue;
        Editability const editability = valueCellEditability(context, text);
        item->setText(text);
        item->setToolTip(editability.toolTip);
        // Sets or clears just the editable bit, so the cell stays enabled and its text can still
        // be selected when editing is not allowed.
        item->setFlags(editability.editable ? item->flags() | Qt::ItemIsEditable : item->flags() & ~Qt::ItemIsEditable);
    }
    m_fillingPreview = false;
    if (m_previewLicenseBox)
    {
        Editability const license = licenseChooserEditability(context);
        m_previewLicenseBox->setEnabled(license.editable);
        m_previewLicenseBox->setToolTip(license.toolTip);
        // Selecting the entry would otherwise run the chooser's handler and write the licence back
        // to the dataset it was just read from.
        QSignalBlocker const blocker(m_previewLicenseBox);
        QString const& id = m_previewedDescriptor->datasetLicenseId();
        if (id.isEmpty())
            m_previewLicenseBox->setCurrentIndex(0);
        else
        {
            // Finds the entry by identifier, with the shift for "None": a match at position 2 of
            // the defined licences selects entry 3.
            auto const& licenses = m_project.datasetLicenses.definedLicenses();
            for (std::size_t index = 0; index < licenses.size(); ++index)
                if (licenses[index].id == id)
                    m_previewLicenseBox->setCurrentIndex(int(index) + 1);
        }
    }
}

// Turns an edit in the table into a request to the dataset. Changes made by the panel itself,
// changes without a dataset and changes in the key column are ignored; the key to the left of the
// edited cell says which property is meant.
void DatabaseView::onPreviewItemChanged(QTableWidgetItem* item)
{
    if (m_fillingPreview || !m_previewedDescriptor || item->column() == 0)
        return;
    QTableWidgetItem const* keyItem = m_previewTable->item(item->row(), item->column() - 1);
    QString const key = keyItem ? keyItem->text() : QString();
    if (key == "Name")
    {
        // A refused name is replaced by the one the dataset still has. setText reports itemChanged
        // before it returns, so without the flag the old name would be requested as if it had been
        // typed.
        if (!m_previewedDescriptor->requestNameChange(item->text()))
        {
            m_fillingPreview = true;
            item->setText(m_previewedDescriptor->name);
            m_fillingPreview = false;
        }
    }
    else if (key == "Comments")
        (void)m_previewedDescriptor->requestCommentsChange(item->text());
}

// The shared way to delete: both the gallery's delete request and the menu's Delete entry end
// here.
void DatabaseView::maybeDeleteDescriptors()
{
    DatasetCommands(m_project, m_sortFilter, this).deleteSelection();
}

// Makes a new menu at each opening, because its entries and their states hold for the selection at
// that moment. The caller does not delete it; closing does.
QMenu* DatabaseView::buildContextMenu()
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A QMenu does not show the tool tips of its actions by default, and the text in
    // MenuEntryState would then stay unseen.
    menu->setToolTipsVisible(true);
    addCommandsTo(*menu);
    return menu;
}

// Fills the menu in two steps: ContextMenuRules says which entries exist and in which state, from
// plain copies of the project's and datasets' facts, and the switch attaches the commands. An
// entry's visibility, enabled state and tool tip are therefore changed in the rules, not here.
void DatabaseView::addCommandsTo(QMenu& menu)
{
    ContextMenuRules const rules(MenuProject::of(m_project));
    std::vector<DataDescriptor*> const selection = m_sortFilter.selection();
    std::vector<MenuDataset> selected;
    for (DataDescriptor const* descriptor : selection)
        selected.push_back(MenuDataset::of(*descriptor));
    std::optional<MenuDataset> loaded;
    if (m_project.currentDataSet)
        loaded = MenuDataset::of(m_project.currentDataSet->descriptor);

    // The actions below capture both objects by value. These locals are gone when this method
    // returns, long before the user picks an entry.
    DatasetCommands const commands(m_project, m_sortFilter, this);
    DatasetExports const exports(this);
    DataDescriptor* const first = selection.empty() ? nullptr : selection.front();
    // Wraps an action for a single dataset into one without arguments, as a menu action needs it.
    // It is bound to the first dataset selected when the menu was built and does nothing if there
    // was none.
    auto const onFirst = [first](auto act) {
        return [first, act] {
            if (first)
                act(*first);
        };
    };
    std::vector<TagType> const& tagTypes = m_project.tagSystem().tagTypes();

    for (MenuItem const& item : rules.layout())
    {
        if (item.entry == MenuEntry::Separator)
        {
            menu.addSeparator();
            continue;
        }
        MenuEntryState const state = rules.state(item, selected, loaded);
        QString const text = item.entry == MenuEntry::Tag ? tagTypes[std::size_t(item.tag)].name : menuEntryText(item.entry);
        QAction* action = nullptr;
        // Also points action at the submenu's own entry, so the state set after the switch reaches
        // submenus and plain entries alike.
        auto const addSubmenu = [&]() {
            QMenu* submenu = menu.addMenu(text);
            action = submenu->menuAction();
            return submenu;
        };
        // Each case must set action, which is used without a check afterwards. A new MenuEntry
        // therefore needs its own case here as well as its text and its rules.
        switch (item.entry)
        {
            case MenuEntry::Annotate:
                action = menu.addAction(text, this, onFirst([this](DataDescriptor& d) { annotateCallback(d); }));
                break;
            case MenuEntry::ReleaseLock:
                action = menu.addAction(text, this, [commands] { commands.releaseLock(); });
                break;
            case MenuEntry::CopyShareLink:
                // Without a shareLink function the clipboard keeps its contents.
                action = menu.addAction(text, this, onFirst([this](DataDescriptor& d) {
                    if (shareLink)
                        QApplication::clipboard()->setText(shareLink(d));
                }));
                break;
            case MenuEntry::OpenInViewer:
                action = menu.addAction(text, this, [commands] { commands.openInViewer(); });
                break;
            case MenuEntry::Tag:
            {
                QMenu* submenu = addSubmenu();
                action->setData("TAG_ACTION");
                std::size_t const tag = std::size_t(item.tag);
                TagType const& type = tagTypes[tag];
                // A locked tag keeps its entry but gets neither colour nor values. The break
                // leaves just the switch, so the entry's state is still set below.
                if (type.locked)
                    break;
                QPixmap swatch(40, 40);
                swatch.fill(type.color);
                action->setIcon(QIcon(swatch));
                // The kind decides the submenu: Float gets a field with "Apply", Bool gets "Set"
                // and "Unset", and Enum gets one entry per value, whose position is passed to
                // fromEnum.
                if (type.kind == TagType::Float)
                {
                    auto* field = new QDoubleSpinBox(submenu);
                    // The range spans two million, too much for one fixed step. The adaptive step
                    // grows with the number: 0.1 is not used at 1100, where one step is 100.
                    field->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
                    field->setRange(-1000000.0, 1000000.0);
                    field->setValue(0.0);
                    auto* fieldAction = new QWidgetAction(submenu);
                    fieldAction->setDefaultWidget(field);
                    submenu->addAction(fieldAction);
                    // The field is read when "Apply" is chosen, not when the menu is built; typing
                    // a number alone changes no dataset. The submenu owns the field, so the
                    // pointer holds as long as the entry does.
                    submenu->addAction("Apply", this, [commands, tag, field] { commands.setTag(tag, TagValue::fromFloat(float(field->value()))); });
                }
                else if (type.kind == TagType::Bool)
                {
                    submenu->addAction("Set", this, [commands, tag] { commands.setTag(tag, TagValue::fromBool(true)); });
                    submenu->addAction("Unset", this, [commands, tag] { commands.setTag(tag, TagValue::fromBool(false)); });
                }
                else if (type.kind == TagType::Enum)
                    for (std::size_t choice = 0; choice < type.enumValues.size(); ++choice)
                        submenu->addAction(type.enumValues[choice].name, this,
                                           [commands, tag, choice] { commands.setTag(tag, TagValue::fromEnum(choice)); });
                break;
            }
            case MenuEntry::SameTags:
                // Copies this dataset's tags into the tag filter. With the filter's signals
                // blocked, the border and the filter are updated by hand, so the gallery is
                // filtered once, after the whole state is set. The tag types are captured as a
                // copy.
                action = menu.addAction(text, this, onFirst([this, tagTypes](DataDescriptor& d) {
                    QSignalBlocker const blocker(m_tagFilter);
                    m_tagFilter->setState(sameTagsFilter(tagTypes, d.tagValues.values()));
                    setBorder(m_tagFilter, m_tagFilter->hasFilter() ? blueBorder() : "");
                    updateFilter();
                }));
                break;
            case MenuEntry::SetLicense:
            {
                QMenu* submenu = addSubmenu();
                submenu->addAction("None", this, [commands] { commands.setLicense({}); });
                // The identifier is copied into the action, because the loop's reference does not
                // last until the user chooses.
                for (auto const& license : m_project.datasetLicenses.definedLicenses())
                    submenu->addAction(QString::fromStdString(license.info.name.value()), this, [commands, id = license.id] { commands.setLicense(id); });
                break;
            }
            case MenuEntry::ReadOnly:
            {
                QMenu* submenu = addSubmenu();
                submenu->addAction("Set", this, [commands] { commands.setReadOnly(true); });
                submenu->addAction("Unset", this, [commands] { commands.setReadOnly(false); });
                break;
            }
            case MenuEntry::ExportData:
                action = menu.addAction(text, this, onFirst([exports](DataDescriptor& d) { exports.exportData(d); }));
                break;
            case MenuEntry::ExportSegmentation:
            {
                QMenu* submenu = addSubmenu();
                // With fewer than two layers there is nothing to choose between, so one entry
                // exports the active layer. The flag passed to exportLabelMap is false for the
                // active layer and true for all.
                if (m_project.pixelwiseLayers.size() < 2)
                    submenu->addAction("As Label Map...", this, onFirst([exports](DataDescriptor& d) { exports.exportLabelMap(d, false); }));
                else
                {
                    QMenu* labelMaps = submenu->addMenu("As Label Map");
                    labelMaps->addAction("Active Layer...", this, onFirst([exports](DataDescriptor& d) { exports.exportLabelMap(d, false); }));
                    labelMaps->addAction("All Layers...", this, onFirst([exports](DataDescriptor& d) { exports.exportLabelMap(d, true); }));
                }
                submenu->addAction("As Mesh...", this, onFirst([exports](DataDescriptor& d) { exports.exportMeshes(d); }));
                break;
            }
            case MenuEntry::ExportGeometricAnnotations:
                addSubmenu()->addAction("As XML File...", this,
                                        onFirst([exports](DataDescriptor& d) { exports.exportGeometricAnnotations(d); }));
                break;
            case MenuEntry::MakeDataLocal:
                action = menu.addAction(text, this, [commands] { commands.makeSelectionLocal(); });
                break;
            case MenuEntry::Delete:
                action = menu.addAction(text, this, [this] { maybeDeleteDescriptors(); });
                break;
            case MenuEntry::CreateDataList:
                action = menu.addAction(text, this, [this, exports] {
                    // Read when the entry is chosen, in selection order, and turned into const
                    // pointers, since the export does not change the datasets.
                    std::vector<DataDescriptor const*> const datasets(m_sortFilter.selection().begin(), m_sortFilter.selection().end());
                    exports.createDataList(m_project, datasets);
                });
                break;
            case MenuEntry::AddToRelatedData:
                action = menu.addAction(text, this, [this, commands] {
                    commands.addToRelatedData();
                    resetGalleries();    // the tiles of the selection show the link to the loaded dataset
                });
                break;
            case MenuEntry::RemoveFromRelatedData:
                action = menu.addAction(text, this, [this, commands] {
                    commands.removeFromRelatedData();
                    resetGalleries();
                });
                break;
            // Separators have left the loop before the switch; the case is there so that the
            // switch names every value of the enumeration.
            case MenuEntry::Separator:
                break;
        }
        action->setVisible(state.visible);
        action->setEnabled(state.enabled);
        action->setToolTip(state.toolTip);
    }
}

// Writes a log line and opens nothing. The gallery's menu comes from customContextMenuRequested,
// connected in the constructor.
void DatabaseView::contextMenuEvent(QContextMenuEvent*)
{
    Log::info("", "Context Menu");
}

// Changes the tile size by moving the slider, whose handler does the rest. Ctrl must be the sole
// modifier: Ctrl with Shift does nothing here. The slider limits the value itself, so 98 plus 5
// steps ends at 100.
void DatabaseView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() != Qt::ControlModifier)
        return;
    if (std::optional<int> const steps = sliderStepsOfWheel(event->pixelDelta(), event->angleDelta()))
        m_thumbnailSlider->setValue(m_thumbnailSlider->value() + *steps);
    event->accept();
}

// Accepting here is what lets Qt deliver the later drop; a drag without URLs or for a project that
// does not take it is left alone.
void DatabaseView::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptsDrag(m_project) && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

// Imports the dropped local files after asking how to treat them. Whether the project imports is
// asked again at this point, with a check of its own, before anything is read from the event.
void DatabaseView::dropEvent(QDropEvent* event)
{
    if (!importsDrop(m_project))
        return;
    std::vector<Import::Entry> entries;
    for (QString const& path : droppedLocalFiles(event->mimeData()->urls()))
    {
        Import::Entry entry;
        entry.path = path;
        entries.push_back(std::move(entry));
    }
    QMessageBox question(QMessageBox::Question, "Import Data", dropImportQuestion(m_project), QMessageBox::Yes | QMessageBox::No, this);
    // Any answer other than "Yes" means no copying, including a box closed without a choice. The
    // import runs in both cases; it can be given up through the progress dialog.
    bool const copyData = UI::execMessageBox(question) == QMessageBox::Yes;
    ProgressDialog progress(this);
    // The value 0 names no layers to modify, so a drop brings in the datasets alone.
    Project::ImportResult const result = m_project.import(entries, copyData, Project::LayersToModify(0), &progress);
    if (!result.canceled)
        UI::showImportInfo(result, this);
    event->acceptProposedAction();
}

// Restores what configuration saved. A setting that is missing leaves its control as it is. The
// values go through the controls, so their handlers bring the sort, the filter, the borders and
// the tile size along.
void DatabaseView::configure(Properties const* properties)
{
    if (!properties)
        return;
    int sortMode = 0;
    // The saved index may name a tag type this project does not have. With the eight fixed modes
    // and one tag the box has nine entries, so 8 is taken and 9 is skipped.
    if (properties->param("sortMode", sortMode) && sortMode >= 0 && sortMode < m_sort->count())
        m_sort->setCurrentIndex(sortMode);
    bool flag = false;
    if (properties->param("reverseSort", flag))
        m_reverse->setChecked(flag);
    std::string text;
    if (properties->param("textFilter", text))
        m_textFilter->setText(QString::fromStdString(text));
    int index = 0;
    if (properties->param("annotationFilter", index))
        m_annotationFilter->setCurrentIndex(index);
    if (properties->param("commentFilter", index))
        m_commentFilter->setCurrentIndex(index);
    if (Properties const* tagFilter = properties->subProperties("tagFilter"))
        m_tagFilter->configure(tagFilter);
    if (Properties const* licenseFilter = properties->subProperties("licenseFilter"))
        m_licenseFilter->configure(licenseFilter);
    if (properties->param("showLabelThumbnails", flag))
        m_showLabelMaps->setChecked(flag);
    int size = 0;
    // The setting is a tile's edge length, so it is turned back into a slider position; a length
    // without a position leaves the slider alone.
    if (properties->param("thumbnailSize", size))
        if (std::optional<int> const value = sliderValueForEdge(size))
            m_thumbnailSlider->setValue(*value);
}

// Writes the settings under the names configure reads, so a name changed here must change there
// too. The sort mode is saved as an index and thus depends on the order of the entries. The choice
// of grouping is not saved.
void DatabaseView::configuration(Properties* properties) const
{
    properties->setParam("sortMode", m_sort->currentIndex());
    properties->setParam("reverseSort", m_reverse->isChecked());
    properties->setParam("textFilter", m_textFilter->text().toStdString());
    properties->setParam("annotationFilter", m_annotationFilter->currentIndex());
    properties->setParam("commentFilter", m_commentFilter->currentIndex());
    m_tagFilter->configuration(properties->addSubProperties("tagFilter"));
    m_licenseFilter->configuration(properties->addSubProperties("licenseFilter"));
    properties->setParam("showLabelThumbnails", m_showLabelMaps->isChecked());
    properties->setParam("thumbnailSize", thumbnailSize());
}

}    // namespace Ombrelix::Database
