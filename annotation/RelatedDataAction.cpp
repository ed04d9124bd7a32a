/*
 * Shows a related dataset of the same project together with the current one: it lists the
 * candidates, offers registration of the chosen image, draws its label map as outlines and can
 * copy those labels into the active pixelwise layer. A click in the list leads to
 * selectionChanged, which drops the previous data, has loadRelated fetch the new image and label
 * map, and passes both to the registration widget. The pose link, the registration widget and the
 * outline all refer to that loaded data, so releaseRelatedData is the one place that lets go of
 * everything. The page from ui must exist before a dataset or selection is handled, because those
 * methods use its widgets directly.
 */
#include "annotation/RelatedDataAction.h"

#include "model/DataSet.h"
#include "model/DisplayComponents.h"
#include "model/ThumbnailLoader.h"
#include "sdk/core/Log.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/LinkPose.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/seg/ImageResamplingAlgorithm.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "tools/AnnotationActionSharedState.h"
#include "widgets/ImageRegistrationWidget.h"
#include "widgets/UiHelpers.h"

#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Ombrelix {

namespace {

QString const copyToolTip = "Copies the labels from the related dataset to the current one.";

}    // namespace

// A plain click on the selected row clears the selection. The event must not reach the base class
// afterwards, which would select the row again. The row remains the current one, so other methods
// ask selectedItems() before they use currentRow().
void DeselectableQListWidget::mousePressEvent(QMouseEvent* event)
{
    QListWidgetItem* item = itemAt(event->pos());
    if (item && item->isSelected() && event->modifiers() == Qt::NoModifier)
    {
        item->setSelected(false);
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

RelatedDataAction::RelatedDataAction() = default;

RelatedDataAction::~RelatedDataAction()
{
    // The link was built from raw pointers to the related image and label map, so it goes while
    // both still exist. The call after it takes the outline out of the views before the outline is
    // destroyed.
    m_linkPose.reset();
    setRelatedLabelMapVisible(false, true);
}

SharedImageSet* RelatedDataAction::fixedImage() const
{
    return dataSet ? dataSet->image.get() : nullptr;
}

bool RelatedDataAction::isProjectCompatible() const
{
    return project && project->type == Project::Local;
}

bool RelatedDataAction::areActiveLayersCompatible() const
{
    return project && project->pixelwise() != nullptr;
}

QIcon RelatedDataAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("RelatedDataActionBeta.png");
}

QWidget* RelatedDataAction::ui(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName("AnnotationActionLoadRelated");
    page->setWindowTitle("Form");
    page->resize(618, 389);
    auto* layout = new QVBoxLayout(page);
    layout->setObjectName("verticalLayout");
    auto* group = new QGroupBox("Related Datasets", page);
    group->setObjectName("LabelMapBox");
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setObjectName("verticalLayout_2");
    m_list = new DeselectableQListWidget(group);
    m_list->setObjectName("RelatedDataListWidget");
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    groupLayout->addWidget(m_list);
    m_hint = new QLabel(group);
    m_hint->setObjectName("LabelNoRelatedData");
    m_hint->setTextFormat(Qt::RichText);
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setText("<html><head/><body><p><span style=\" font-weight:700;\">No Related Data selected</span></p><p>To select Related Data use the "
                    "List View above.<br/>To add new Related Data go to the DataBase View, right-click on an image and select &quot;Add to "
                    "Related Data&quot;.</p></body></html>");
    groupLayout->addWidget(m_hint);
    m_thumbnail = new QLabel(group);
    m_thumbnail->setObjectName("LabelRelatedThumbnail");
    m_thumbnail->setAlignment(Qt::AlignCenter);
    groupLayout->addWidget(m_thumbnail);
    layout->addWidget(group);

    // Created without a parent; the layout adopts it at index 1, below the list, and the copy
    // button added later ends up beneath it. The fixed image may still be null here, as
    // dataSetChanged sets it again.
    m_registration = new ImageRegistrationWidget(nullptr, display, fixedImage());
    m_registration->setRunRegistrationInit(true);
    m_registration->setDeformationBoxVisible(false);
    m_registration->setAffineRegistrationEnabled(false);
    layout->insertWidget(1, m_registration);

    m_copyButton = new QPushButton("Copy Related Labels", page);
    m_copyButton->setToolTip(copyToolTip);
    layout->addWidget(m_copyButton);

    QObject::connect(m_copyButton, &QPushButton::clicked, page, [this] { copyRelatedLabels(); });
    QObject::connect(m_list, &QListWidget::itemSelectionChanged, page, [this] { selectionChanged(); });
    // The choice is remembered even while nothing is loaded, and loadRelated applies it to the
    // next label map. Passing false for recreate keeps an existing outline object and just shows
    // or hides it.
    sharedState->relatedOutlineToggled.connect(this, [this](bool visible) {
        m_showRelatedLabelMap = visible;
        setRelatedLabelMapVisible(visible, false);
    });
    return page;
}

void RelatedDataAction::init()
{
    if (!project)
        return;
    // Another user's change of the labels reaches the related outline as it reaches the dataset's own labels.
    project->labelColoursChanged.connect(this, [this] { takeLayerLabels(); });
    project->layersChanged.connect(this, [this] { takeLayerLabels(); });
}

// Gives the related label map the label types of the active layer, so that one value has the same
// colour in both. It does nothing until a label map is loaded, so the signals connected in init
// may arrive at any time.
void RelatedDataAction::takeLayerLabels()
{
    if (!m_relatedLabelMap || !project->pixelwise())
        return;
    Utils::setLabelDataComponent(*m_relatedLabelMap, project->pixelwise()->types(), true, true, {});
    display.update();
}

// Can be called with nothing loaded. The link and the widget let go before the data does. The
// label map is reset before the outline call, so that call removes the old outline and finds
// nothing to build a new one from, even while outlines are switched on.
void RelatedDataAction::releaseRelatedData()
{
    m_linkPose.reset();
    if (m_poseConnection)
        m_poseConnection->disconnect();
    m_poseConnection.reset();
    if (m_registration)
        m_registration->setMoving(nullptr, nullptr);
    m_relatedLabelMap.reset();
    setRelatedLabelMapVisible(m_showRelatedLabelMap, true);
    m_relatedImage = nullptr;
}

void RelatedDataAction::dataSetChanged()
{
    // What belonged to the previous dataset goes first: its related image died with it, and a row kept from it would
    // make the first selection in the next dataset look unchanged.
    m_dataSetConnections.clear();
    releaseRelatedData();
    m_selectedRow = -1;
    {
        // Without the blocker, clearing a selected row would run selectionChanged against the new
        // dataset and store -1 as its selected index, before the remembered one is read below.
        QSignalBlocker const quiet(m_list);
        m_list->clear();
    }
    if (m_registration)
        m_registration->setFixed(fixedImage());
    if (!dataSet)
    {
        updateImageLabel();
        return;
    }
    m_dataSetConnections.add(dataSet->descriptor.relatedDataChanged.connect(this, [this] { rebuildList(); }));
    m_dataSetConnections.add(dataSet->relatedImageAboutToChange.connect(this, [this] {
        // Whoever unloads the related image: the tool lets go of it first.
        if (m_relatedImage)
            releaseRelatedData();
    }));
    fillList();
    // Setting a row selects it and so runs selectionChanged through the signal. With -1 the
    // selection of the fresh list does not change and no signal comes, so the call is made by hand
    // to bring the buttons and the registration widget into the unselected state.
    int const selected = dataSet->descriptor.selectedRelatedDataIndex();
    m_list->setCurrentRow(selected);
    if (selected < 0)
        selectionChanged();
    updateImageLabel();
    display.update();
}

void RelatedDataAction::fillList()
{
    for (DataDescriptor::RelatedData const& entry : dataSet->descriptor.relatedData)
        if (DataDescriptor const* related = project->findDescriptorFromID(entry.id))
            addRelatedToListWidget(related->name, entry.id);
}

void RelatedDataAction::rebuildList()
{
    if (!dataSet)
        return;
    // Must be read before the list is cleared. Signals are not blocked here, so clearing a
    // selected row runs selectionChanged, which stores -1: a remembered 1 becomes -1 in the
    // descriptor until setCurrentRow(1) below restores it and loads the data again.
    int const remembered = dataSet->descriptor.selectedRelatedDataIndex();
    m_list->clear();
    if (dataSet->descriptor.relatedData.empty())
    {
        m_registration->setEnabled(false);
        m_copyButton->setEnabled(false);
        updateImageLabel();
        return;
    }
    fillList();
    if (remembered < 0)
        m_list->setCurrentRow(-1);
    else
    {
        m_list->setCurrentRow(remembered);
        m_registration->setEnabled(true);
    }
    updateImageLabel();
    setRelatedLabelMapVisible(m_showRelatedLabelMap, true);
}

// The id kept under Qt::UserRole identifies a row, not the displayed name, so two datasets of the
// same name can both be listed while the same id is refused a second time. updateImageLabel finds
// the dataset through this id.
void RelatedDataAction::addRelatedToListWidget(QString const& name, QString const& identifier)
{
    for (int row = 0; row < m_list->count(); ++row)
        if (m_list->item(row)->data(Qt::UserRole).toString() == identifier)
        {
            Log::warn("Dadoru.RelatedDataAction", "Trying to add related data again!");
            return;
        }
    if (!project->findDescriptorFromID(identifier))
        return;
    // Passing the list as parent already inserts the item, and the list owns it from then on.
    auto* item = new QListWidgetItem(name, m_list);
    item->setData(Qt::UserRole, identifier);
}

DataDescriptor* RelatedDataAction::selectedRelatedProjectData() const
{
    if (!dataSet)
        return nullptr;
    DataDescriptor::RelatedData const* entry = dataSet->descriptor.selectedRelatedData();
    return entry ? project->findDescriptorFromID(entry->id) : nullptr;
}

// Brings descriptor, loaded data, buttons and registration widget in line with the list. It may
// run again for an unchanged row, in which case the loaded image and label map are kept.
void RelatedDataAction::selectionChanged()
{
    if (!dataSet)
        return;
    bool const selected = !m_list->selectedItems().isEmpty();
    int const row = selected ? m_list->currentRow() : -1;
    // An empty selection counts as a change each time, so leftovers are dropped even if the row
    // was already -1. Going from row 0 to 2 is a change; a second report of row 2 is not.
    bool const changed = row != m_selectedRow || !selected;
    m_selectedRow = row;
    dataSet->descriptor.setSelectedRelatedDataIndex(row);
    m_registration->setEnabled(selected);
    // Released before the dataset unloads the image: m_relatedImage is null by then, so the
    // relatedImageAboutToChange handler has nothing left to release.
    if (changed && m_relatedImage)
    {
        releaseRelatedData();
        dataSet->unloadRelatedImage();
    }
    // This is the result for a missing dataset, a missing record and a record without data alike;
    // the branches below replace it only when stored labels exist, and enable the button only when
    // the dimensions fit as well.
    m_copyButton->setText("No label data");
    bool copyEnabled = false;
    DataDescriptor::RelatedData* entry = dataSet->descriptor.selectedRelatedData();
    DataDescriptor* related = entry ? project->findDescriptorFromID(entry->id) : nullptr;
    DataDescriptor::PixelwiseData const* record = related ? related->pixelwise() : nullptr;
    if (!related)
    {
        if (changed)
            releaseRelatedData();
        setLinkPose(false);
    }
    else if (!record)
        setLinkPose(true);
    else
    {
        if (record->hasData())
        {
            bool const compatible = dataSet->descriptor.isRelatedDimensionCompatible();
            m_copyButton->setText(compatible ? "Copy Related Labels" : "Incompatible dimensions");
            m_copyButton->setToolTip(copyToolTip);
            copyEnabled = compatible;
        }
        if (changed)
            loadRelated(*entry, *related);
        // Has to follow loadRelated, because the link is made from the image and label map that it
        // loads.
        setLinkPose(true);
    }
    m_copyButton->setEnabled(copyEnabled);
    // Runs for every outcome: after a deselection both pointers are null, which takes the previous
    // image away from the widget.
    m_registration->setFixed(fixedImage());
    m_registration->setMoving(m_relatedImage, m_relatedLabelMap.get());
    updateImageLabel();
}

// Needs a related dataset with a pixelwise record, which is used below without a test;
// selectionChanged calls this only in the branch that has one. The image belongs to the dataset
// and is loaded only if it is not there yet, while the label map is owned by this tool.
void RelatedDataAction::loadRelated(DataDescriptor::RelatedData const& entry, DataDescriptor const& related)
{
    ProgressDialog progress(nullptr, Qt::FramelessWindowHint);
    if (!dataSet->relatedImage())
        dataSet->loadRelatedImage(entry, &progress);
    m_relatedImage = dataSet->relatedImage();
    // Connected after the image has been loaded, so matrix changes made during loading are not
    // recorded as moves.
    if (m_relatedImage)
        m_poseConnection = m_relatedImage->matrixChanged.connect(this, [this](Data const*) { recordPose(); });
    auto labels = related.pixelwise()->loadLabelMap(nullptr);
    // Reset before the result is looked at, so a failed load leaves no label map of an earlier
    // selection behind.
    m_relatedLabelMap.reset();
    if (labels)
        m_relatedLabelMap = std::move(*labels);
    if (m_relatedLabelMap)
    {
        // The label map lies where its image lies: placed by the same pose as the related image. Its outlines take
        // the layer's colours, whatever label set the stored file carries.
        DataSet::setRelatedMatrix(entry, &related, &dataSet->descriptor, m_relatedLabelMap.get(), dataSet->image.get());
        takeLayerLabels();
    }
    setRelatedLabelMapVisible(m_showRelatedLabelMap, true);
    progress.close();
}

// Stores the pose of the related image in the selected entry; the matrix of frame 0 stands for all
// frames. An equal pose is ignored, so the project hears of a change only when there is one. An
// entry without a stored pose takes the first one reported.
void RelatedDataAction::recordPose()
{
    DataDescriptor::RelatedData* entry = dataSet ? dataSet->descriptor.selectedRelatedData() : nullptr;
    if (!entry || !m_relatedImage || (entry->toWorld && *entry->toWorld == m_relatedImage->matrix(0)))
        return;
    entry->toWorld = m_relatedImage->matrix(0);
    // A changed pose is a change of the descriptor, so that it is saved with the project.
    project->descriptorChanged.emitSignal(&dataSet->descriptor);
}

// With recreate the existing outline is dropped first, whatever follows, which is needed once the
// label map it was made for has been replaced or released. A new one is built only if outlines are
// wanted and both image and label map are present.
void RelatedDataAction::setRelatedLabelMapVisible(bool visible, bool recreate)
{
    if (recreate && m_outline)
    {
        // The views were given a raw pointer, so the outline must be taken out of each of them
        // before reset destroys it. This stands ahead of the test for an image, so that it also
        // works when no image is loaded.
        m_outline->setVisible(false);
        for (InteractiveViewAdapter const& view : display.views())
            view.removeObject(m_outline.get());
        m_outline.reset();
        display.update();
    }
    if (!m_relatedImage)
        return;
    if (!visible)
    {
        if (m_outline)
            m_outline->setVisible(false);
        display.update();
        return;
    }
    if (!m_relatedLabelMap)
        return;
    if (!m_outline)
    {
        m_outline = std::make_unique<GlIsolineRenderer>(4.0);
        for (InteractiveViewAdapter const& view : display.views())
            view.addObject(m_outline.get());
    }
    m_outline->setLabelMap(m_relatedLabelMap->getShared(-1));
    m_outline->setLabelDataComponent(&m_relatedLabelMap->components().getOrCreate<LabelDataComponent>());
    m_outline->setVisible(true);
    display.update();
}

// Switching on without both image and label map changes nothing, so selectionChanged can ask for
// the link even for a dataset that has no labels. Switching on again replaces the earlier link.
void RelatedDataAction::setLinkPose(bool on)
{
    if (on && m_relatedImage && m_relatedLabelMap)
        m_linkPose = std::make_unique<LinkPose>(DataList({m_relatedImage.get(), m_relatedLabelMap.get()}));
    else if (!on)
        m_linkPose.reset();
}

void RelatedDataAction::activate()
{
    if (dataSet && m_relatedImage && m_relatedLabelMap)
    {
        m_registration->setFixed(fixedImage());
        m_registration->setMoving(m_relatedImage, m_relatedLabelMap.get());
        setLinkPose(true);
        return;
    }
    m_registration->setFixed(nullptr);
    m_registration->setMoving(nullptr, nullptr);
    setLinkPose(false);
}

// Takes the data away from the registration widget and ends the link, but keeps the image, label
// map and outline loaded. That lets activate hand them back without reading anything again.
void RelatedDataAction::deactivate()
{
    m_registration->setFixed(nullptr);
    m_registration->setMoving(nullptr, nullptr);
    setLinkPose(false);
}

void RelatedDataAction::updateImageLabel()
{
    int const row = m_list->selectedItems().isEmpty() ? -1 : m_list->currentRow();
    if (row < 0)
    {
        m_hint->show();
        m_thumbnail->clear();
        return;
    }
    m_hint->hide();
    DataDescriptor const* related = project->findDescriptorFromID(m_list->item(row)->data(Qt::UserRole).toString());
    if (!related)
        return;
    // The thumbnail is fitted into this box with its proportions kept: a label 410 wide gives 400
    // by 250, and a square image of 512 then becomes 250 by 250.
    QSize const target(m_thumbnail->width() - 10, 250);
    std::optional<QImage> image =
        thumbnailLoader ? thumbnailLoader->getThumbnail(related->thumbnailPath(), related->id, false, ThumbnailLoader::LoadNext) : std::nullopt;
    if (!image)
    {
        m_thumbnail->setPixmap(QPixmap(":/ThumbnailPlaceholder.png").scaled(target, Qt::KeepAspectRatio));
        return;
    }
    QImage const scaled = image->scaled(target, Qt::KeepAspectRatio, Qt::FastTransformation);
    DataDescriptor::PixelwiseData const* record = related->pixelwise();
    std::optional<QImage> labels =
        record ? thumbnailLoader->getThumbnail(record->thumbnailPath(), related->id, true, ThumbnailLoader::LoadNext) : std::nullopt;
    if (!labels)
    {
        m_thumbnail->setPixmap(QPixmap::fromImage(scaled));
        return;
    }
    // The colour table is set on a copy, so the loaded thumbnail keeps its own. The labels are
    // then stretched to the exact size of the scaled image, whatever their proportions, so that
    // both cover the same area.
    QImage coloured = *labels;
    coloured.setColorTable(project->pixelwiseColorTable());
    QImage combined(scaled.size(), QImage::Format_RGB32);
    QPainter painter(&combined);
    painter.drawImage(0, 0, scaled);
    painter.drawImage(0, 0, coloured.scaled(scaled.size(), Qt::IgnoreAspectRatio));
    // The painter has to finish before the image it draws on is converted.
    painter.end();
    m_thumbnail->setPixmap(QPixmap::fromImage(combined));
}

void RelatedDataAction::copyRelatedLabels()
{
    DataSet::PixelwiseData* const layer = dataSet ? dataSet->pixelwise() : nullptr;
    DataDescriptor::RelatedData const* entry = dataSet ? dataSet->descriptor.selectedRelatedData() : nullptr;
    DataDescriptor* related = entry ? project->findDescriptorFromID(entry->id) : nullptr;
    DataDescriptor::PixelwiseData const* record = related ? related->pixelwise() : nullptr;
    if (!layer || !record)
        return;
    // One frame with data is enough to ask; a layer whose frames are all empty is overwritten
    // without a question.
    if (std::find(layer->hasData().begin(), layer->hasData().end(), true) != layer->hasData().end())
    {
        QMessageBox box(QMessageBox::Question, "Replace existing labels?", "Replace existing labels?", QMessageBox::Yes | QMessageBox::No);
        box.setInformativeText("The current dataset already has a label map, which would be replaced when importing from related data. Do you "
                               "want to continue?");
        box.setDefaultButton(QMessageBox::No);
        if (UI::execMessageBox(box) != QMessageBox::Yes)
            return;
    }
    ProgressDialog progress(nullptr, Qt::FramelessWindowHint);
    std::unique_ptr<Progress::Task> task = progress.addTask(4, "Copying labels...");
    // Loads a separate copy instead of using m_relatedLabelMap: the labels may be resampled in
    // place below, which would otherwise alter the map behind the outlines.
    auto loaded = record->loadLabelMap(nullptr);
    if (!loaded || !*loaded)
    {
        progress.close();
        return;
    }
    SharedImageSet& labels = **loaded;
    // Places the labels by the pose stored in the entry, which recordPose keeps up to date, so a
    // registration made by the user counts in the copy. It must come before the comparison below,
    // which looks at the matrices.
    DataSet::setRelatedMatrix(*entry, related, &dataSet->descriptor, &labels, dataSet->image.get());
    task->incrementStep();
    // A different number of frames settles the matter and skips the loop. Otherwise one frame
    // whose geometry or pose differs is enough to have the whole set resampled, and labels that
    // already match are taken over untouched.
    bool mismatch = labels.size() != dataSet->image->size();
    for (int frame = 0; frame < labels.size() && !mismatch; ++frame)
    {
        Image const* target = dataSet->image->img(std::min(frame, dataSet->image->size() - 1));
        mismatch = !labels.img(frame)->descriptor().isApprox(target->descriptor(), 0x41)
                   || !labels.matrix(frame).isApprox(dataSet->image->matrix(std::min(frame, dataSet->image->size() - 1)));
    }
    task->incrementStep();
    if (mismatch)
    {
        ImageResamplingAlgorithm resample(&labels, dataSet->image.get());
        // With no new image set created, the result lands in labels itself, which is what
        // setLabelMap receives afterwards.
        resample.setCreateNew(false);
        resample.compute();
        task->incrementStep();
    }
    bool const copied = layer->setLabelMap(labels);
    if (copied)
    {
        QMessageBox box(QMessageBox::Information, "Copy Related Labels", "Labels copied succesfully!", QMessageBox::Ok);
        UI::execMessageBox(box);
        // Every frame may have changed: one level over all of them, and only when something was copied.
        std::vector<std::size_t> frames(dataSet->frameCount());
        for (std::size_t frame = 0; frame < frames.size(); ++frame)
            frames[frame] = frame;
        sharedState->undo.recordUndoLevel("Copy Related LabelMap", frames);
    }
    else
    {
        QMessageBox box(QMessageBox::Warning, "Copy Related Labels", "Failed to copy related labels: label maps are incompatible.", QMessageBox::Ok);
        UI::execMessageBox(box);
    }
    task->incrementStep();
    display.update();
    progress.close();
}

}    // namespace Ombrelix
