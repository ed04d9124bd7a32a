/*
 * Brings labels from a label map file, a mesh or another layer of the same dataset into the active
 * segmentation layer, with a live preview before anything is changed. Choosing a source fills
 * m_source, reloadMappings() then builds the widget that assigns source values to project labels,
 * and refreshPreview() turns both into m_preview, a relabelled clone of the layer's map.
 * importLabelMap() writes that same m_preview into the layer, so the user gets what was shown, or
 * a merge made from it. Changes of dataset, layers, locks or label colours arrive through signals
 * and rebuild, recolour or drop this state. Imported annotations take a separate path through
 * m_annotationModel and m_annotationPreview. init() has to run before activate(), since it creates
 * the renderers that activate() hands to the views.
 */
#include "annotation/ImportAction.h"

#include "io/LabelMaps.h"
#include "model/DisplayComponents.h"
#include "model/UndefinedLabelValues.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/SubProgress.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/Mesh.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/MeshIoAlgorithm.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/qt/RunInBackground.h"
#include "sdk/seg/LabelMap.h"
#include "sdk/seg/MeshToLabelMapAlgorithm.h"
#include "sdk/seg/ReplaceValuesAlgorithm.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/ImageView3D.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/AnnotationScreen.h"
#include "widgets/LabelSelector.h"
#include "widgets/FramedWidgetWithButtons.h"
#include "widgets/LabelMappingsWidget.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QCursor>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <malloc.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace Ombrelix {

namespace {

/// The box's sentence, then why, when known, as a sentence of its own.
QString withReason(QString const& sentence, std::string const& reason)
{
    // Leaving early also keeps why[0] below valid, as that needs at least one character.
    if (reason.empty())
        return sentence;
    // A reason "unexpected end of file" becomes a second paragraph reading "Unexpected end of
    // file", with the sentence itself unchanged.
    QString why = QString::fromStdString(reason);
    why[0] = why[0].toUpper();
    return sentence + "\n\n" + why;
}

// One row of the file dialog's filter. Extensions are written in lower case and without the
// leading dot, because isMeshFile() compares them with a lower-cased suffix and importPatterns()
// adds the "*." itself.
struct ImportFileKind
{
    char const* name;
    std::vector<char const*> extensions;
};

// The mesh entry must stay first: isMeshFile() reads its extensions through front(). The order is
// also the order of the filters in the dialog. The list is built on the first call and lives until
// the program ends, so the returned reference stays valid.
std::vector<ImportFileKind> const& importFileKinds()
{
    static std::vector<ImportFileKind> const kinds = {
        {"Mesh Files", {"stl", "ply", "off", "obj", "wrl"}},
        {"MHD Images", {"mhd"}},
        {"NIFTI Images", {"nii", "nii.gz"}},
        {"NRRD Images", {"nrrd"}},
        {"DICOM Files", {"dcm"}},
        {"PNG Images", {"png"}},
        {"Ombrelix Files", {"oxf"}},
    };
    return kinds;
}

// Joins the extensions as Qt's name filters expect them: {"nii", "nii.gz"} gives "*.nii *.nii.gz".
QString importPatterns(std::vector<char const*> const& extensions)
{
    QStringList patterns;
    for (char const* extension : extensions)
        patterns << QString("*.") + extension;
    return patterns.join(' ');
}

/// Whether a view draws slices (the 2D view and the slice views) rather than the volume.
bool importDrawsSlices(InteractiveViewAdapter const& view, DisplayWidgetMultiAdapter const& display)
{
    // Without a display there is no volume view to compare with, so the view counts as one that
    // draws slices.
    return !display.display() || view.view() != &display.display()->volumeView();
}

}    // namespace

// The annotation preview exists from construction, whereas m_previewRenderer stays null until
// init(). That is why other methods test the renderer before using it.
ImportAction::ImportAction() : m_annotationPreview(std::make_unique<GlAnnotationsPreview>()) {}

// The views were given raw pointers to the two renderers, so these are taken out before the
// members that own them are destroyed. The frame connection calls into this object and has to end
// with it too.
ImportAction::~ImportAction()
{
    for (InteractiveViewAdapter const& view : display.views())
    {
        view.removeObject(m_previewRenderer.get());
        view.removeObject(m_annotationPreview.get());
    }
    if (m_frameConnection)
        m_frameConnection->disconnect();
}

// Builds a Qt filter string, with entries separated by ";;" and the patterns of an entry in
// brackets, such as "Mesh Files (*.stl *.ply *.off *.obj *.wrl)".
QString ImportAction::labelFileFilter()
{
    QStringList all;
    QStringList entries;
    for (ImportFileKind const& kind : importFileKinds())
    {
        all << importPatterns(kind.extensions);
        entries << QString("%1 (%2)").arg(kind.name, importPatterns(kind.extensions));
    }
    // The combined entry can only be made once the loop has gathered the patterns of each kind, so
    // it is put in front afterwards.
    entries.prepend(QString("All supported files (%1)").arg(all.join(' ')));
    return entries.join(";;");
}

// Decides by name alone whether a path goes to the mesh reader. suffix() is the text after the
// last dot, so "Head.STL" gives "stl" and matches, while "scan.nii.gz" gives "gz" and does not.
bool ImportAction::isMeshFile(QString const& path)
{
    QString const suffix = QFileInfo(path).suffix().toLower();
    for (char const* extension : importFileKinds().front().extensions)
        if (suffix == extension)
            return true;
    return false;
}

// One layer of either kind is enough, because the page has a box for each and refreshBoxes() hides
// the one that has no active layer.
bool ImportAction::isProjectCompatible() const
{
    return project && (!project->pixelwiseLayers.empty() || !project->geometricAnnotationLayers.empty());
}

bool ImportAction::isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool) const
{
    return kinds.test(Project::Pixelwise) || kinds.test(Project::GeometricAnnotations);
}

bool ImportAction::areActiveLayersCompatible() const
{
    return project && (project->pixelwise() || project->geometricAnnotations());
}

QIcon ImportAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("ImportAction.png");
}

// Builds the page once sharedState is set, as the label selector is constructed from its settings.
// The widgets are children of the page, so Qt deletes them along with it. The mapping controls
// start hidden or disabled, and reloadMappings() brings them out when there is a source to map.
QWidget* ImportAction::ui(QWidget* parent)
{
    m_page = new QWidget(parent);
    m_page->setObjectName("AnnotationActionImportMesh");
    m_page->setWindowTitle("Form");
    m_page->resize(730, 448);
    auto* layout = new QVBoxLayout(m_page);
    layout->setObjectName("verticalLayout");

    m_labelsBox = new QGroupBox("Labels", m_page);
    m_labelsBox->setObjectName("groupBoxDadoru");
    auto* labelsLayout = new QVBoxLayout(m_labelsBox);
    labelsLayout->setObjectName("verticalLayout_5");
    m_labelSelector = new LabelSelector(sharedState->labelMapSettings,
                                        Flags<LabelSelector::SelectorOption>(LabelSelector::SelectorOption::ShowVisibility)
                                            | LabelSelector::SelectorOption::ShowLock,
                                        m_labelsBox);
    labelsLayout->addWidget(m_labelSelector);
    UI::adjustStyleOfTableWithinGroupBox(m_labelSelector, false);
    layout->addWidget(m_labelsBox);

    m_labelMapBox = new QGroupBox("Import Label Map", m_page);
    m_labelMapBox->setObjectName("LabelMapBox");
    auto* mapLayout = new QVBoxLayout(m_labelMapBox);
    mapLayout->setObjectName("verticalLayout_4");
    auto* sourceRow = new QHBoxLayout();
    sourceRow->setObjectName("horizontalLayout");
    m_selectFile = new QPushButton("Import from File...", m_labelMapBox);
    m_selectFile->setObjectName("SelectFile");
    m_selectLayer = new QPushButton("Import from other Layer...", m_labelMapBox);
    m_selectLayer->setObjectName("SelectLayer");
    sourceRow->addWidget(m_selectFile);
    sourceRow->addWidget(m_selectLayer);
    mapLayout->addLayout(sourceRow);
    m_mappingFrame = new FramedWidgetWithButtons(m_labelMapBox);
    m_mappingFrame->setObjectName("MappingsWidget");
    m_mappingFrame->setContentsMargins(0, 16, 0, 0);
    m_mappingFrame->setTitle("Assign Labels");
    m_mappingFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_mappingFrame->addAction("Add Mapping", "IconAdd.png", [this] {
        // The mapping widget comes and goes with the source while this button is made once, so the
        // pointer is looked up at each click and may be null.
        if (m_mappings)
            m_mappings->addMapping();
    });
    m_mappingFrame->addAction("Automatic Mappings", "ButtonCompute.png", [this] { showAutomaticMappingsMenu(); });
    m_mappingFrame->hide();
    mapLayout->addWidget(m_mappingFrame);
    m_noPixelwiseLabel = new QLabel("Please select a Segmentation layer for importing", m_labelMapBox);
    m_noPixelwiseLabel->setObjectName("NoPixelwiseLoadedLabel");
    m_noPixelwiseLabel->setAlignment(Qt::AlignCenter);
    m_noPixelwiseLabel->hide();
    mapLayout->addWidget(m_noPixelwiseLabel);
    m_showPreview = new QCheckBox("Show Preview", m_labelMapBox);
    m_showPreview->setObjectName("ShowPreviewCheckBox");
    m_showPreview->setChecked(true);
    m_showPreview->setContentsMargins(0, 0, 0, 8);
    m_showPreview->hide();
    mapLayout->addWidget(m_showPreview);
    m_importButton = new QPushButton("Apply", m_labelMapBox);
    m_importButton->setObjectName("ImportButton");
    // Stays disabled until reloadMappings() has both a source and an active segmentation layer.
    m_importButton->setEnabled(false);
    mapLayout->addWidget(m_importButton);
    layout->addWidget(m_labelMapBox);

    m_annotationsBox = new QGroupBox("Import Annotations", m_page);
    m_annotationsBox->setObjectName("AnnotationsBox");
    auto* annotationsLayout = new QVBoxLayout(m_annotationsBox);
    annotationsLayout->setObjectName("verticalLayout_2");
    auto* selectAnnotations = m_selectAnnotations = new QPushButton("Import From File...", m_annotationsBox);
    selectAnnotations->setObjectName("SelectAnnotationFileButton");
    annotationsLayout->addWidget(selectAnnotations);
    m_annotationsView = new QTreeView(m_annotationsBox);
    m_annotationsView->setObjectName("ImportedAnnotationsView");
    m_annotationsView->header()->hide();
    // The view does not take ownership of the model, which is a member of this object. This call
    // must precede the connection to selectionModel() below, because Qt creates the selection
    // model when a model is set.
    m_annotationsView->setModel(&m_annotationModel);
    annotationsLayout->addWidget(m_annotationsView);
    m_applyAnnotations = new QPushButton("Apply", m_annotationsBox);
    m_applyAnnotations->setObjectName("ApplyAnnotationsButton");
    m_applyAnnotations->setEnabled(false);
    annotationsLayout->addWidget(m_applyAnnotations);
    layout->addWidget(m_annotationsBox);

    // The page is the context object of these connections, so Qt drops them when the page is
    // deleted, even those whose sender is the annotation model, which is not part of the page.
    QObject::connect(m_selectFile, &QPushButton::clicked, m_page, [this] { chooseFile(); });
    QObject::connect(m_selectLayer, &QPushButton::clicked, m_page, [this] { chooseLayer(); });
    QObject::connect(m_importButton, &QPushButton::clicked, m_page, [this] { importLabelMap(); });
    QObject::connect(m_showPreview, &QCheckBox::toggled, m_page, [this](bool checked) {
        // Only the drawing is switched. m_preview stays in place, so Apply works with the preview
        // hidden. The renderer is null if init() has not run.
        if (m_previewRenderer)
            m_previewRenderer->setVisible(checked);
        display.update();
    });
    QObject::connect(selectAnnotations, &QPushButton::clicked, m_page, [this] { chooseAnnotationFile(); });
    QObject::connect(m_annotationsView->selectionModel(), &QItemSelectionModel::currentChanged, m_page,
                     [this](QModelIndex const& current) { jumpToAnnotation(current); });
    QObject::connect(&m_annotationModel, &QStandardItemModel::dataChanged, m_page,
                     [this](QModelIndex const&, QModelIndex const&, QVector<int> const& roles) {
                         // Ticking or unticking an entry changes what is previewed. Changes
                         // reported for other roles do not rebuild it.
                         if (roles.contains(Qt::CheckStateRole))
                             refreshAnnotationPreview();
                     });
    QObject::connect(m_applyAnnotations, &QPushButton::clicked, m_page, [this] { applyImportedAnnotations(); });
    refreshBoxes();
    return m_page;
}

// Matches the visible boxes to the active layers. It is called at the end of ui() and again from
// the project's signals, which may come before the page exists, hence the test of m_page.
void ImportAction::refreshBoxes()
{
    if (!m_page || !project)
        return;
    bool const pixelwise = project->pixelwise() != nullptr;
    m_labelMapBox->setVisible(pixelwise);
    m_labelsBox->setVisible(pixelwise);
    m_annotationsBox->setVisible(project->geometricAnnotations() != nullptr);
    // With a single segmentation layer there is no other one to copy from.
    m_selectLayer->setVisible(project->pixelwiseLayers.size() > 1);
}

// Subscribes to the project and creates the renderers. Without a project nothing is connected and
// m_previewRenderer stays null.
void ImportAction::init()
{
    if (!project)
        return;
    // The mapping widget was built for the layers as they were, so it is dropped. clearMappings()
    // keeps m_source, which a later change of the active layer can map again.
    project->layersChanged.connect(this, [this] {
        clearMappings();
        refreshBoxes();
    });
    // The preview is a copy of the label map made with the labels' colours of then.
    project->labelColoursChanged.connect(this, [this] {
        if (!m_preview || !project->pixelwise())
            return;
        Utils::setLabelColours(*m_preview, project->pixelwise()->types());
        display.update();
    });
    // Mappings point at labels of the active layer, so another layer needs a new widget and a new
    // preview. The chosen source is kept, sparing the user a second load.
    project->activePixelwiseChanged.connect(this, [this](auto const*) {
        reloadMappings();
        refreshBoxes();
    });
    project->activeGeometricAnnotationsChanged.connect(this, [this](auto const*) { refreshBoxes(); });
    // Locks decide which voxels the preview must leave alone. Comparing with the snapshot taken by
    // refreshPreview() avoids rebuilding the whole preview for changes that leave the locks as
    // they were.
    sharedState->labelMapSettings.changed.connect(this, [this] {
        if (sharedState->labelMapSettings.lockedLabels() != m_lockedSnapshot)
            refreshPreview();
    });
    m_previewRenderer = std::make_unique<GlLabelRenderer>(0.5);
    m_annotationPreview = std::make_unique<GlAnnotationsPreview>();
}

// Moves the frame connection from the old image to the new one and drops the chosen source, which
// was fitted to the old image.
void ImportAction::dataSetChanged()
{
    if (m_frameConnection)
        m_frameConnection->disconnect();
    // Without a new image the member stays empty, so neither the next call nor the destructor
    // handles the old connection again.
    m_frameConnection.reset();
    if (dataSet && dataSet->image)
        m_frameConnection = dataSet->image->focusChanged.connect(this, [this](int frame) { followFrame(frame); });
    clearLabelMap();
    loadAnnotations({});
}

// Keeps both previews on the frame the image shows.
void ImportAction::followFrame(int frame)
{
    if (m_preview)
    {
        // The focus moves first, because the getShared(-1) below names no frame of its own. The
        // renderer holds the map of one frame and so must be given it anew after each move.
        m_preview->setFocus(frame);
        if (m_previewRenderer)
            m_previewRenderer->setLabelMap(m_preview->getShared(-1));
    }
    if (m_annotationPreview)
        m_annotationPreview->setCurrentFrame(frame);
}

// Adds the previews to the views while the tool is in use. The label preview goes only to views
// that draw slices, the annotation preview to the volume view as well. deactivate() undoes each of
// these steps.
void ImportAction::activate()
{
    for (InteractiveViewAdapter const& view : display.views())
    {
        if (importDrawsSlices(view, display))
            view.addObject(m_previewRenderer.get());
        view.addObject(m_annotationPreview.get());
    }
    sharedState->labelMapSettings.hideBehindPreview();
    // The project's own annotations make way only when there are imported ones to look at.
    if (annotationView && !m_importedAnnotations.empty())
        annotationView->setGeometricAnnotationsVisible(false);
}

// Takes both objects out of each view without asking which views got the label preview, and shows
// the project's annotations again whether or not activate() hid them.
void ImportAction::deactivate()
{
    for (InteractiveViewAdapter const& view : display.views())
    {
        view.removeObject(m_previewRenderer.get());
        view.removeObject(m_annotationPreview.get());
    }
    sharedState->labelMapSettings.endPreview();
    if (annotationView)
        annotationView->setGeometricAnnotationsVisible(true);
}

// Puts the page back to its state without a mapping. It leaves m_source and m_preview alone, so
// callers follow it with refreshPreview(), which removes the preview once m_mappings is null.
void ImportAction::tearDownMappings()
{
    if (m_mappings)
    {
        // deleteLater() only deletes the widget when control is back in the event loop, so it is
        // hidden at once and the pointer cleared, which keeps the rest of the class from using it
        // meanwhile.
        m_mappings->hide();
        m_mappings->deleteLater();
        m_mappings = nullptr;
    }
    if (!m_page)
        return;
    m_mappingFrame->hide();
    m_noPixelwiseLabel->hide();
    m_importButton->setEnabled(false);
    m_showPreview->hide();
}

// Drops the mappings and the preview but keeps the source, unlike clearLabelMap().
void ImportAction::clearMappings()
{
    tearDownMappings();
    refreshPreview();
}

// Forgets the source with its descriptive texts, then the mappings and preview that depend on it.
// Used before a new source is chosen, when the dataset changes and after an import.
void ImportAction::clearLabelMap()
{
    m_source.reset();
    m_sourceDescription.clear();
    m_sourceName.clear();
    m_sourceKind.clear();
    tearDownMappings();
    refreshPreview();
}

// Rebuilds everything that depends on the source and the active layer. Called with no source it
// just clears the page, which selectLayer() relies on when its copy fails.
void ImportAction::reloadMappings()
{
    tearDownMappings();
    // With the mappings gone this removes the old preview, so the early returns below cannot leave
    // one behind.
    refreshPreview();
    if (!m_source || !m_page)
        return;
    if (!project->pixelwise())
    {
        // The source is kept: once a segmentation layer becomes active, the signal connected in
        // init() calls this method again and the mapping appears.
        m_noPixelwiseLabel->show();
        return;
    }
    m_mappings = new LabelMappingsWidget(*project, m_source->components().getOrCreate<LabelDataComponent>(), *project->activePixelwise,
                                         m_mappingFrame);
    m_mappings->setObjectName("mappingWidget");
    m_mappings->setStyleSheet(QString("QWidget#mappingWidget { border: 2px solid %1; border-top-width: 0px; }")
                                  .arg(UI::resolveStyleSheetVariable("darkerGrey")));
    // The default mappings are filled in before mappingsChanged is connected, so filling them does
    // not trigger previews of its own. The single refreshPreview() further down covers them.
    m_mappings->resetToLabelValueMapping();
    QObject::connect(m_mappings, &LabelMappingsWidget::mappingsChanged, m_mappings, [this] { refreshPreview(); });
    m_mappingFrame->setWidget(m_mappings);
    m_mappingFrame->show();
    m_importButton->setEnabled(true);
    m_showPreview->show();
    refreshPreview();
    // On a laptop screen the mappings push Apply below the panel's fold.
    UI::scrollIntoSight(*m_importButton);
}

void ImportAction::showAutomaticMappingsMenu()
{
    QMenu menu(m_mappingFrame);
    QAction* match = menu.addAction("Match values (default)");
    // A menu closed without a choice does not match the entry. m_mappings is tested only after the
    // menu has closed, as it may have gone while the menu was open.
    if (QtHelpers::execMenu(menu, QCursor::pos()) == match && m_mappings)
    {
        m_mappings->resetToLabelValueMapping();
        refreshPreview();
    }
}

// Detaches m_preview from the views and the renderer before freeing it. The reset has to come
// last, since the views' data lists refer to it by plain pointer.
void ImportAction::removePreview()
{
    if (!m_preview)
        return;
    for (InteractiveViewAdapter const& view : display.views())
    {
        DataList data = view.visibleData();
        // The views' lists are set again only if the preview was in them.
        if (data.remove(m_preview.get()))
            view.setVisibleData(data);
    }
    if (m_previewRenderer)
    {
        m_previewRenderer->setLabelMap(nullptr);
        m_previewRenderer->setLabelDataComponent(nullptr);
    }
    m_preview.reset();
}

// Makes the preview afresh from the layer's current map, the source and the current mappings.
// Starting over each time means a changed mapping leaves no trace of the previous one. If one of
// the inputs is absent, the result is simply no preview.
void ImportAction::refreshPreview()
{
    removePreview();
    DataSet::PixelwiseData* const layer = dataSet ? dataSet->pixelwise() : nullptr;
    if (!layer || !layer->labelMap || !m_source || !m_mappings)
    {
        display.update();
        return;
    }
    Log::debug("", "Creating import preview");
    // Works on a clone, so the layer keeps its labels until importLabelMap() writes the preview
    // into it.
    m_preview = generateImportedLabelmap(layer->labelMap->clone(), m_source, m_mappings->currentMappings());
    if (!m_preview)
        return;
    // The same locks are used for the restoring below and kept for the comparison in init(), so a
    // later change is measured against what this preview really shows.
    m_lockedSnapshot = sharedState->labelMapSettings.lockedLabels();
    resetLockedLabel(*layer->labelMap, *m_preview, m_lockedSnapshot);
    if (m_previewRenderer)
    {
        m_previewRenderer->setLabelMap(m_preview->getShared(-1));
        m_previewRenderer->setLabelDataComponent(m_preview->components().get<LabelDataComponent>());
        m_previewRenderer->setVisible(m_showPreview && m_showPreview->isChecked());
    }
    display.update();
}

// Takes ownership of the target, writes the mapped source labels into it and returns it. Returns
// null if either image is absent or the algorithm fails, in which case the target is freed.
std::unique_ptr<SharedImageSet> ImportAction::generateImportedLabelmap(std::unique_ptr<SharedImageSet> target,
                                                                       std::shared_ptr<SharedImageSet> source, Mappings const& mappings)
{
    Log::debug("", "Import labelmap mappings");
    std::vector<std::uint16_t> sources;
    std::vector<std::uint16_t> destinations;
    // The two lists are matched by position: mappings 1 -> 4 and 2 -> 0 give sources {1, 2} and
    // destinations {4, 0}. Values have to fit into 16 bits, as the casts would wrap larger ones.
    for (auto const& [from, to] : mappings)
    {
        Log::debug("", "  {} -> {}", from, to);
        sources.push_back(std::uint16_t(from));
        destinations.push_back(std::uint16_t(to));
    }
    if (!target || !source)
        return nullptr;
    ReplaceValuesAlgorithm replace(target.get(), source.get());
    replace.setForceCPU(true);
    replace.setUpdateLabelDataComponent(false);
    replace.setReplaceValues(std::move(sources), std::move(destinations));
    replace.compute();
    if (replace.status() != Algorithm::Success)
    {
        Log::error("", "Failed to import: {}", replace.status());
        return nullptr;
    }
    return target;
}

// Puts back voxels whose present label is locked. With label 3 locked, current voxels 3 3 0 and
// preview voxels 1 0 3, the result is 3 3 3: the first two are restored, while the third stays as
// imported, because a lock guards existing voxels and does not stop the label from being added
// elsewhere.
void ImportAction::resetLockedLabel(SharedImageSet const& current, SharedImageSet& preview, std::array<bool, 256> const& locked)
{
    if (std::none_of(locked.begin(), locked.end(), [](bool flag) { return flag; }))
        return;
    // Frames are paired by index, so sets of different length are not compared at all. Problems
    // found within the loop skip just the frame concerned.
    if (current.size() != preview.size())
    {
        Log::error("", "Labelmaps have different size, cannot reset locked labels");
        return;
    }
    Log::debug("", "Resetting locked labels");
    for (int frame = 0; frame < current.size(); ++frame)
    {
        MemImage const* from = current.mem(frame);
        MemImage* to = preview.mem(frame);
        auto const* fromVoxels = from ? from->typed<std::uint8_t>() : nullptr;
        auto* toVoxels = to ? to->typed<std::uint8_t>() : nullptr;
        if (!fromVoxels || !toVoxels)
        {
            Log::error("", "Could not access pixel data of labelmaps");
            continue;
        }
        if (fromVoxels->elementCount() != toVoxels->elementCount())
        {
            Log::error("", "Labelmaps have different pixel size, cannot reset locked labels");
            continue;
        }
        std::uint8_t const* in = fromVoxels->pointer();
        std::uint8_t* out = toVoxels->pointer();
        std::size_t const count = fromVoxels->elementCount();
        // Labels are 8-bit, so each one is a valid index into the 256 lock flags.
        for (std::size_t i = 0; i < count; ++i)
            if (locked[in[i]])
                out[i] = in[i];
        // The voxels were written through a raw pointer, which the image cannot notice by itself.
        preview.get(frame)->setDirtyMem();
    }
}

namespace {

/// Calls `perVoxel(shown label, imported label, whether the source holds no label there)` for every voxel of the frames
/// in which the three label maps have as many voxels, then `frameDone(frame)`. `perVoxel` takes the imported label by
/// reference where it changes it.
template <class Imported, class PerVoxel>
void forEachImportedVoxel(SharedImageSet const& current, SharedImageSet const& source, Imported& imported, PerVoxel&& perVoxel,
                          std::function<void(int)> const& frameDone = {})
{
    // Stops at the shortest of the three sets.
    for (int frame = 0; frame < current.size() && frame < source.size() && frame < imported.size(); ++frame)
    {
        auto const* before = current.mem(frame) ? current.mem(frame)->template typed<std::uint8_t>() : nullptr;
        auto* after = imported.mem(frame) ? imported.mem(frame)->template typed<std::uint8_t>() : nullptr;
        MemImage const* from = source.mem(frame);
        // A skipped frame gets neither perVoxel nor frameDone, so its labels are not counted and
        // not changed.
        if (!before || !after || !from || before->elementCount() != after->elementCount() || from->elementCount() != before->elementCount())
            continue;
        std::uint8_t const* in = before->pointer();
        auto* out = after->pointer();
        // The shown and imported maps must be 8-bit, but the source may have another pixel type,
        // so its voxels are visited in whatever type they have.
        visitTyped(*from, [&](auto const& sourceVoxels) {
            auto const* held = sourceVoxels.pointer();
            for (std::size_t i = 0, count = before->elementCount(); i < count; ++i)
                perVoxel(in[i], out[i], held[i] == 0);
        });
        if (frameDone)
            frameDone(frame);
    }
}

}    // namespace

// Counts, by shown label, the voxels the import would empty, split by cause. A voxel showing 2
// with result 0 counts under whereSourceEmpty if the source holds 0 there, and under mappedAway if
// it holds, say, 5. A voxel going from 2 to 4 is replaced rather than cleared and is not counted.
ImportAction::ClearedLabels ImportAction::clearedLabels(SharedImageSet const& current, SharedImageSet const& source, SharedImageSet const& imported)
{
    ClearedLabels cleared;
    forEachImportedVoxel(current, source, imported, [&](std::uint8_t shown, std::uint8_t const& result, bool sourceEmpty) {
        if (shown != 0 && result == 0)
            ++(sourceEmpty ? cleared.whereSourceEmpty : cleared.mappedAway)[shown];
    });
    return cleared;
}

// Turns a replacing import into a merging one. Where shown is 2 and the result 0, a source value
// of 0 brings the 2 back, while a source value of 5 leaves the voxel empty, because the user
// mapped 5 away.
void ImportAction::keepShownLabelsWhereSourceEmpty(SharedImageSet const& current, SharedImageSet const& source, SharedImageSet& imported)
{
    forEachImportedVoxel(
        current, source, imported,
        [](std::uint8_t shown, std::uint8_t& result, bool sourceEmpty) {
            if (result == 0 && sourceEmpty)
                result = shown;
        },
        [&imported](int frame) { imported.get(frame)->setDirtyMem(); });
}

void ImportAction::chooseFile()
{
    QString const path = QtHelpers::getOpenFilename(m_selectFile, QObject::tr("Load labels"), "loadLabel", labelFileFilter());
    // A canceled dialog gives an empty path. Stopping here keeps the earlier source, which
    // selectLabelMap() would clear first.
    if (!path.isEmpty())
        selectLabelMap(path, isMeshFile(path));
}

// Reads a mesh and fills it into a label map on the grid of the dataset's image. An empty result
// means there is nothing to import and the user either canceled or has already seen the reason;
// otherwise the pointer inside is not null.
std::optional<std::unique_ptr<SharedImageSet>> ImportAction::loadMeshSource(QString const& path)
{
    struct MeshLabels
    {
        // Tells a mesh that could not be read from one that was read but not converted, as the two
        // have different messages.
        bool read = false;
        std::unique_ptr<SharedImageSet> labels;
        /// Why the mesh could not be read or filled in, for the user.
        std::string reason;
    };
    // A file from outside may take long to read and to fill the image with: the window answers meanwhile, and Cancel
    // ends the reader.
    SharedImageSet const* const image = dataSet->image.get();
    // The lambda borrows the path and the image. That works because this call hands back the
    // worker's result, so both outlive the work.
    std::optional<MeshLabels> converted =
        QtHelpers::runInBackground({"Loading mesh...", "Import from mesh", m_selectFile, true}, [&path, image](Progress::Task& task) {
            // Reading fills the first half of the progress bar and conversion the second.
            SubProgress reading(task, 0.0, 0.5);
            MeshIoAlgorithm reader;
            reader.setProgress(&reading);
            reader.setLocation(path.toStdString());
            reader.compute();
            MeshLabels result;
            std::unique_ptr<Data> mesh = reader.takeOutput().extractFirst(Data::Kind::Mesh);
            if (!mesh || task.wasCanceled())
            {
                result.reason = reader.error();
                return result;
            }
            result.read = true;
            SubProgress filling(task, 0.5, 1.0);
            MeshToLabelMapAlgorithm convert(static_cast<Mesh const*>(mesh.get()), image);
            convert.setProgress(&filling);
            // Voxels of the mesh get 1 and the rest 0. The label set up at the end of this method
            // must use the same 1.
            convert.setValues(1, 0);
            convert.compute();
            // A conversion the user stopped is not worth a warning in the log.
            if (!convert.error().empty() && !task.wasCanceled())
                Log::warn("IO", "Cannot convert the mesh '{}' to a label map: {}", path.toStdString(), convert.error());
            result.reason = convert.error();
            result.labels = convert.takeOutput().extractFirstImage();
            return result;
        });
    // The mesh and the rasteriser's rows were freed on the worker's thread; its heap gives them back to the system
    // rather than keeping them for allocations that may never come.
    ::malloc_trim(0);
    if (!converted)
    {
        Log::debug("", "Loading the mesh {} was canceled", path.toStdString());
        return std::nullopt;
    }
    if (!converted->read)
    {
        UI::showError("Import from mesh", withReason(QString("Impossible to load mesh from %1").arg(path), converted->reason), m_selectFile);
        return std::nullopt;
    }
    std::unique_ptr<SharedImageSet> labels = std::move(converted->labels);
    if (!labels)
    {
        UI::showError("Import from mesh", withReason("Impossible to convert mesh to label map", converted->reason), m_selectFile);
        return std::nullopt;
    }
    // The new map needs a named entry for value 1, as the mapping widget takes its sources from
    // this component.
    LabelDataComponent& component = labels->components().getOrCreate<LabelDataComponent>();
    LabelDataComponent::LabelConfig config;
    config.name = "Mesh";
    config.color = {0.0, 0.0, 0.0, 0.0};
    component.setLabelConfig(1, config);
    return labels;
}

// Loads a label map and completes its label set. For an .oxf file with an active layer it first
// looks for the map stored under that layer's id, and otherwise reads the file like the other
// formats. As in loadMeshSource(), an empty result means the user has been told.
std::optional<std::unique_ptr<SharedImageSet>> ImportAction::loadFileSource(QString const& path)
{
    std::unique_ptr<SharedImageSet> labels;
    PixelwiseLayer const* const layer = project->pixelwise();
    if (layer && path.endsWith(".oxf", Qt::CaseInsensitive))
    {
        auto restored = dataSet->restorePixelwiseLayerFromOmbrelixFile(path.toStdString(), layer->id().toStdString());
        if (restored)
        {
            Log::debug("", "Restored labelmap for current layer from OmbrelixFile.");
            labels = std::move(*restored);
        }
        else
            Log::debug("", "OmbrelixFile did not contain labelmap for current layer. Assuming regular labelmap file.");
    }
    // Reached with no labels for other formats and also for an .oxf file without a map for this
    // layer.
    if (!labels)
    {
        std::vector<std::string> notes;
        auto loaded = IO::loadLabelMapFromPath(path, dataSet->image.get(), nullptr, &notes);
        if (!loaded)
        {
            UI::showError("Import Action", QString::fromStdString(loaded.error()));
            return std::nullopt;
        }
        labels = std::move(*loaded);
        for (std::string& overlap : overlapNotes(*labels, "map it to a label of the layer to import them"))
            notes.push_back(std::move(overlap));
        if (!notes.empty())
        {
            QStringList lines;
            for (std::string const& note : notes)
                lines << QString::fromStdString(note) + ".";
            // Notes only inform: the import goes on once the box is closed.
            QMessageBox box(QMessageBox::Information, "Import Labels", lines.join('\n'), QMessageBox::Ok);
            UI::execMessageBox(box);
        }
    }
    LabelDataComponent& component = labels->components().getOrCreate<LabelDataComponent>();
    // A copy taken before detectLabels(), so the loop at the end can tell labels the file defined
    // from those found in its voxels.
    auto const before = component.labelConfigs();
    component.detectLabels(*labels);
    // A file may name labels that none of its voxels holds (an export names every label of the project): only
    // values that occur are lost.
    QStringList ignored;
    for (auto const& [value, voxels] : undefinedLabelValues(*labels, layer ? layer->types() : std::vector<PixelwiseLabelType>()))
        ignored << QString::number(value);
    // Only a message: nothing is removed from the loaded map here.
    if (!ignored.isEmpty())
    {
        QMessageBox box(QMessageBox::Information, "Import Labels",
                        QString("Labels [%1] will be ignored because they are not part of the project definition. Go to 'Settings' > "
                                "'Project' to change it.")
                            .arg(ignored.join(',')),
                        QMessageBox::Ok);
        UI::execMessageBox(box);
    }
    // Labels the file did not define are made fully transparent. If it defines 1 and 2 and
    // detection adds 5, then 1 and 2 keep their colours and only 5 is changed.
    for (auto const& [value, config] : component.labelConfigs())
        if (!before.count(value))
        {
            LabelDataComponent::LabelConfig transparent = config;
            transparent.color = {0.0, 0.0, 0.0, 0.0};
            component.setLabelConfig(value, transparent);
        }
    return labels;
}

// Clears the old source before loading, so a failed or canceled load leaves none rather than the
// previous one.
void ImportAction::selectLabelMap(QString const& path, bool isMesh)
{
    clearLabelMap();
    if (path.isEmpty() || !dataSet || !dataSet->image)
        return;
    auto labels = isMesh ? loadMeshSource(path) : loadFileSource(path);
    if (!labels)
        return;
    m_source = std::move(*labels);
    // The map is fitted to the image before reloadMappings() makes a preview, which relates source
    // and layer voxel by voxel.
    Seg::ensureCompatibleLabelMap(*dataSet->image, *m_source);
    // The description names the undo level later. Kind and name fill the sentences of the question
    // in importLabelMap(), for instance "the file head.nii.gz".
    m_sourceDescription = path.toStdString();
    m_sourceKind = "file";
    m_sourceName = "the file " + QFileInfo(path).fileName();
    reloadMappings();
}

// Pairs each name with its layer index, because skipped layers shift the positions. With three
// layers and layer 1 active the list holds layers 0 and 2, so its second row stands for layer 2.
std::vector<std::pair<std::size_t, QString>> ImportAction::otherLayers() const
{
    std::vector<std::pair<std::size_t, QString>> layers;
    if (!dataSet || !project)
        return layers;
    for (std::size_t i = 0; i < project->pixelwiseLayers.size(); ++i)
        if (i != project->activePixelwise && dataSet->descriptor.pixelwise(i))
            layers.emplace_back(i, project->pixelwiseLayers[i]->name());
    return layers;
}

void ImportAction::chooseLayer()
{
    QMenu menu(m_selectLayer);
    std::vector<std::pair<std::size_t, QString>> const layers = otherLayers();
    std::vector<QAction*> entries;
    for (auto const& [index, name] : layers)
        entries.push_back(menu.addAction(name));
    QAction* chosen = QtHelpers::execMenu(menu, QCursor::pos());
    // Entries are compared by pointer, so two layers of the same name stay distinct. A dismissed
    // menu matches none and leaves the current source alone.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == chosen)
            selectLayer(layers[i].first);
}

// Takes a copy of another layer's map as the source, so the label set changes below do not touch
// that layer.
void ImportAction::selectLayer(std::size_t layerIndex)
{
    clearLabelMap();
    DataSet::PixelwiseData* const layer = dataSet ? dataSet->pixelwise(layerIndex) : nullptr;
    std::unique_ptr<SharedImageSet> clone = layer && layer->labelMap ? layer->labelMap->clone() : nullptr;
    if (clone)
    {
        // Only the active layer's working map carries its label set: any other takes its layer's names and colours
        // here, or its values could not be chosen as sources.
        Utils::setLabelDataComponent(*clone, project->pixelwiseLayers[layerIndex]->types(), true, true, {});
        // Leaves only labels that occur in the copy, so the mapping does not list values with no
        // voxels.
        clone->components().get<LabelDataComponent>()->removeUnusedLabels(*clone);
        m_source = std::move(clone);
        m_sourceDescription = "Import layer '" + project->pixelwiseLayers[layerIndex]->name().toStdString() + "'";
        m_sourceKind = "layer";
        m_sourceName = "the layer '" + project->pixelwiseLayers[layerIndex]->name() + "'";
    }
    else
    {
        QMessageBox box(QMessageBox::Warning, "Could not clone layer", "The selected layer could not be copied. Is there enough free memory?",
                        QMessageBox::Ok, m_selectFile);
        UI::execMessageBox(box);
    }
    // Also runs after a failed copy. The source is empty then, so the page merely stays cleared.
    reloadMappings();
}

// Applies the preview in a fixed order: ask if labels would be lost, merge if wanted, write the
// map, record the undo level, then forget the source. Each early return comes before the layer has
// been changed.
void ImportAction::importLabelMap()
{
    DataSet::PixelwiseData* const layer = dataSet ? dataSet->pixelwise() : nullptr;
    if (!m_preview || !layer)
    {
        UI::showError("Import failed",
                      "The segmentation could not be imported, because the mapping has failed. This should not happen. Please report this issue.",
                      m_importButton);
        return;
    }
    // The preview (and so Replace) clears labels that are shown where the source holds none (perhaps labels saved by
    // others since a file was written) and where its value is mapped to Background or ignored: the user chooses,
    // knowing what would go and why. Enter takes what the preview shows.
    if (ClearedLabels const cleared = clearedLabels(*layer->labelMap, *m_source, *m_preview);
        !cleared.whereSourceEmpty.empty() || !cleared.mappedAway.empty())
    {
        // Lists counts with label names: {1: 1, 5: 40} reads "1 voxel of Vessel, 40 voxels of
        // value 5" if only value 1 is defined in the layer, under the name Vessel.
        auto const named = [this](std::map<int, std::int64_t> const& voxelsByValue) {
            QStringList parts;
            for (auto const& [value, voxels] : voxelsByValue)
            {
                QString name = QString("value %1").arg(value);
                if (PixelwiseLayer const* definition = project ? project->pixelwise() : nullptr)
                    for (PixelwiseLabelType const& type : definition->types())
                        if (type.value == value)
                            name = type.name;
                parts << QString("%1 voxel%2 of %3").arg(voxels).arg(voxels == 1 ? "" : "s").arg(name);
            }
            return parts.join(", ");
        };
        // Merging only brings back labels where the source is empty. If labels are lost through
        // the mapping alone it would change nothing, so just Replace and Cancel are offered.
        bool const mayMerge = !cleared.whereSourceEmpty.empty();
        QStringList clears;
        if (mayMerge)
            clears << QString("where the %1 holds no label (%2)").arg(m_sourceKind, named(cleared.whereSourceEmpty));
        if (!cleared.mappedAway.empty())
            clears << QString("where the %1's value is mapped to Background or ignored (%2)").arg(m_sourceKind, named(cleared.mappedAway));
        // Both texts go into one arg() call, which fills the places at once, so a file name that
        // itself contains "%2" is left as it is.
        QString text =
            QString("Importing replaces the labels shown with those of %1, as the preview shows. It clears labels shown %2.").arg(m_sourceName, clears.join(" and "));
        if (mayMerge)
            text += QString(" Merge adds the %1's labels and keeps the labels shown where the %1 holds no label.").arg(m_sourceKind);
        QMessageBox box(QMessageBox::Question, "Import Labels", text,
                        (mayMerge ? QMessageBox::Yes : QMessageBox::NoButton) | QMessageBox::Discard | QMessageBox::Cancel, m_importButton);
        box.setObjectName("importReplacesLabelsBox");
        // File and label names come from outside, and plain text shows any markup in them
        // literally.
        box.setTextFormat(Qt::PlainText);
        if (mayMerge)
            box.button(QMessageBox::Yes)->setText("Merge");
        box.button(QMessageBox::Discard)->setText("Replace");
        box.setDefaultButton(QMessageBox::Discard);
        box.setEscapeButton(QMessageBox::Cancel);
        int const answer = UI::execMessageBox(box);
        // Any answer other than Replace or an offered Merge ends the import, with layer, source
        // and preview untouched.
        if (answer != QMessageBox::Discard && !(mayMerge && answer == QMessageBox::Yes))
            return;
        // Merges into m_preview itself, as that is what is written to the layer below.
        if (answer == QMessageBox::Yes)
            keepShownLabelsWhereSourceEmpty(*layer->labelMap, *m_source, *m_preview);
    }
    // A refused label map changes nothing: no undo level is recorded and the preview stays for another try.
    if (!layer->setLabelMap(*m_preview))
    {
        UI::showError("Import failed", "The imported label map does not fit the dataset image.", m_importButton);
        return;
    }
    // The import may touch any frame, so the undo level covers all of them, from 0 to frameCount()
    // - 1.
    std::vector<std::size_t> frames(dataSet->frameCount());
    for (std::size_t frame = 0; frame < frames.size(); ++frame)
        frames[frame] = frame;
    // Drops the folders, so a file "/data/head.nii" is recorded as "Import head.nii". It has to be
    // read before clearLabelMap() empties the description.
    std::string const name = Filesystem::Path(m_sourceDescription).filename();
    sharedState->undo.recordUndoLevel(fmt::format("Import {}", name), frames);
    // The label map stays hidden until the tool is left, as while previewing.
    display.update();
    clearLabelMap();
}

}    // namespace Ombrelix
