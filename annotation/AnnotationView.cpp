/*
 * Runs the annotation screen: it joins the project, the radiology display, the tool panel, the
 * gallery and the form's controls. Project signals lead to dataLoaded and dataUnloaded, which set
 * or clear the current dataset that most handlers check first. updateDataVisualization decides
 * what the views hold, refreshDisplayOptions carries the controls' state into views and overlays,
 * and refreshDisplayOptionsFromSharedState goes the other way. Input reaches the shortcuts through
 * one function, whether it arrives at the display widget or at the screen. For remote projects,
 * windowing presets are read on load and written back on unload.
 */
#include "annotation/AnnotationView.h"

#include "network/BackgroundRequests.h"

#include "annotation/AnnotationForm.h"
#include "annotation/DataControllerHandler.h"
#include "annotation/DisplayOptionsWidgetOverwrite.h"
#include "annotation/FrameNotches.h"
#include "annotation/WindowToSelectionHints.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/DisplayComponents.h"
#include "model/Project.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "network/ProjectEndpoints.h"
#include "sdk/core/ByteSize.h"
#include "sdk/core/Log.h"
#include "sdk/image/HistogramDataComponent.h"
#include "sdk/image/ImageUtils.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/view/Animations.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "sdk/view/RadiologyViewOverlays.h"
#include "sdk/view/TransferFunctionDisplayWidget.h"
#include "settings/ApplicationWidget.h"
#include "tools/AnnotationPanel.h"
#include "tools/GlBoundingBoxes.h"
#include "tools/GlLandmarks.h"
#include "tools/GlLineMeasurements.h"
#include "tools/Interaction2D.h"
#include "tools/Interaction3D.h"
#include "tools/ViewUtils.h"
#include "utils/DadoruSettings.h"
#include "widgets/GalleryWidget.h"
#include "widgets/LayerSelector.h"
#include "widgets/SmallDisplayWidgets.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QLabel>
#include <QOpenGLContext>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace Ombrelix {

namespace {

/// Overlays of the views: everything this display draws except the data name.
constexpr int overlayFlags = 2043;

/// Height (pixels) of the side panel below which the display options start folded.
constexpr int displayOptionsFoldedBelow = 800;

// Drops the fourth component, so a setting of (0.1, 0.2, 0.3, 1.0) becomes the background (0.1,
// 0.2, 0.3).
Eigen::Vector3d rgbOf(Eigen::Vector4d const& colour)
{
    return colour.head<3>();
}

// Starts from the view's present border, so whatever is not set here is kept, including the colour
// of a view that is not framed. For framed views darker(115) divides the brightness by 1.15, which
// turns white into a grey of about 0.87 in each channel.
GUI::ViewBorder borderFor(GUI::View const& view, int width, bool framed)
{
    GUI::ViewBorder border = view.border();
    border.shown = true;
    border.width = width;
    border.style = 0;
    if (framed)
    {
        QColor const grey = QColor(Qt::white).darker(115);
        border.colour = {grey.redF(), grey.greenF(), grey.blueF()};
    }
    border.mode = 1;
    border.highlightColour = Eigen::Vector3d(0.33, 0.33, 0.33);
    return border;
}

// A view that does not have this kind of overlay is passed over.
void setOverlayVisible(GUI::View& view, int type, bool visible)
{
    if (GUI::ViewOverlay* overlay = view.overlay(type))
        overlay->setVisible(visible);
}

// Looks at the context current on the calling thread and answers false when there is none.
// Versions 4.3, 4.6 and 5.0 pass; 4.2 and 3.3 do not.
bool hasContextOf43OrNewer()
{
    QOpenGLContext const* context = QOpenGLContext::currentContext();
    if (!context)
        return false;
    auto const [major, minor] = context->format().version();
    return major > 4 || (major == 4 && minor >= 3);
}

/// What the views of the display draw besides the data: background, overlays, borders, blending.
void setUpViews(GUI::RadiologyDisplay& display, DadoruSettings const& settings)
{
    display.setBackgroundColor(rgbOf(settings.m_displayWidgetBackground));
    RadiologyViewOverlays::addOverlays(display, overlayFlags);
    for (int i = 0; i < 3; ++i)
        display.sliceView(i).setBlendingMode(0);
    // Without a suitable current context the volume view keeps the render mode it has. This
    // function is called directly by buildDisplay and again from the function handed to
    // warmUpWith, and each call asks for the context anew.
    if (hasContextOf43OrNewer())
        display.volumeView().setRenderMode(5);
    for (GUI::View* view : display.views())
    {
        bool const framed = view == &display.imageView2D() || view == &display.volumeView();
        view->setBorder(borderFor(*view, settings.m_displayWidgetViewBorderSize, framed));
    }
}

/// Adds the parameters and sub-groups of `stored` whose names `written` lacks (tools not loaded in this run, keys of
/// other releases).
void keepUnwrittenAnnotationKeys(Properties& written, Properties const& stored)
{
    // Values already written win over stored ones. With a stored "a" and "b" and a written "a",
    // just "b" is copied. A sub-group is copied whole or not at all: nothing is merged into a
    // group whose name is already present.
    for (Properties::Param const& param : stored.params())
        if (!written.hasParam(param.name))
            (void)written.setParamEntry(param);
    for (Properties const* group : stored.subProperties())
        if (!written.subProperties(group->name()))
            *written.addSubProperties(group->name()) = *group;
}

}    // namespace

AnnotationView::AnnotationView(Project& project, ProjectSortFilter& sortFilter, ThumbnailLoader& thumbnailLoader, bool annotationOnly, QWidget* parent)
    : QWidget(parent)
    , m_project(project)
    , m_sortFilter(sortFilter)
    , m_form(std::make_unique<Ui_Annotation>())
    , m_display(std::make_unique<GUI::RadiologyDisplay>())
    , m_frameScrollBar(new NotchedScrollBar)
    , m_galleryPainter(thumbnailLoader, project)
    , m_galleryKeyTimer(std::make_unique<QTimer>())
    , m_shortcuts(*this)
{
    m_panel = std::make_unique<AnnotationPanel>(project, DisplayWidgetMultiAdapter(*m_display), thumbnailLoader, false, annotationOnly, this);
    // A single shot of 0 ms fires on the next turn of the event loop. stepGallery starts it, so a
    // step through the gallery does not run inside the handling of the key that asked for it.
    m_galleryKeyTimer->setInterval(0);
    m_galleryKeyTimer->setSingleShot(true);

    m_layerSelector = new LayerSelector(project, this);
    m_frameScrollBar->setOrientation(Qt::Horizontal);
    m_frameScrollBar->setPageStep(1);
    m_frameScrollBar->setSingleStep(1);
    m_windowLevelWidget = new TransferFunctionDisplayWidget(nullptr, this);
    m_windowLevelWidget->setCompact(true);

    // Without a gallery m_gallery stays null, which the gallery code elsewhere tests for.
    if (!annotationOnly)
        buildGallery();

    DadoruSettings::settingsChanged.connect(this, [this] { applySettings(); });
    applyAnimationSettings(DadoruSettings());
    // Queued, so the handler runs from this object's event loop with its own copies of the strings
    // and not inside the loader's emit.
    QObject::connect(&thumbnailLoader, &ThumbnailLoader::thumbnailLoaded, this,
                     [this](QString path, QString key) { thumbnailLoaded(path, key); }, Qt::QueuedConnection);
    buildDisplay();

    m_form->setupUi(this);
    UI::replaceWidget(m_form->DisplayWidgetPlaceholder, m_displayWidget);
    UI::replaceWidget(m_form->FocusScrollbarPlaceholder, m_frameScrollBar);
    UI::replaceWidget(m_form->AnnotationPanelPlaceholder, m_panel.get());
    UI::replaceWidget(m_form->WindowLevelPlaceholder, m_windowLevelWidget);
    UI::replaceWidget(m_form->LayersPlaceholder, m_layerSelector);

    m_dataControllerHandler = std::make_unique<DataControllerHandler>(m_display.get(), m_form->DataControllerPlaceholder);
    m_form->AnnotationPanelSplitter->setHandleWidth(6);
    m_form->AnnotationPanelSplitter->setCollapsible(0, false);
    // The views take the room the window gains; the tool panel keeps the width its pages ask for.
    m_form->AnnotationPanelSplitter->setStretchFactor(0, 1);
    m_form->AnnotationPanelSplitter->setStretchFactor(1, 0);
    m_form->RelatedDataGroupBox->hide();
    m_displayOptionsOverwrite = std::make_unique<DisplayOptionsWidgetOverwrite>(*this);

    if (m_gallery)
        UI::replaceWidget(m_form->SmallGalleryPlaceholder, m_gallery);
    else
        delete m_form->SmallGalleryPlaceholder;
    m_form->SmallGalleryPlaceholder = nullptr;
    m_layerSelector->setVisible(!m_layerSelector->trivial());

    DadoruSettings const settings;
    m_isolineRenderer = std::make_unique<GlIsolineRenderer>(4.0);
    m_isolineRenderer->setVisible(settings.m_showLabelMapContours);
    for (GUI::View* view : m_display->views())
        view->glView().addObject(m_isolineRenderer.get());
    m_landmarks = std::make_unique<GlLandmarks>(m_panel->sharedState().landmarkSettings);
    m_lineMeasurements = std::make_unique<GlLineMeasurements>(m_panel->sharedState().lineSettings);
    m_boundingBoxes = std::make_unique<GlBoundingBoxes>();
    // The overlays are added as plain pointers to each view; this object keeps ownership and takes
    // them out of the views again in the destructor.
    for (GUI::View* view : m_display->views())
        for (GlGeometricAnnotationOverlay* overlay : geometricOverlays())
            view->glView().addObject(overlay);

    connectProject();

    m_displayWidget->setMinimumWidth(400);
    // The scroll bar changes nothing but the image's focus. The image then signals focusChanged,
    // and onFocusedFrameChanged brings the scroll bar, the label and the outlines into line, so a
    // frame change from any source takes the same path.
    QObject::connect(m_frameScrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_currentDataSet || !m_currentDataSet->image)
            return;
        m_currentDataSet->image->setFocus(value);
        m_display->update();
    });

    foldDisplayOptionsWhereLow();
    m_form->FocusContainer->hide();
    m_form->WindowLevel2D3D->addItems({"2D", "3D"});
    m_form->InterpolationMode->addItems({"Nearest Neighbour", "Linear", "Cubic"});
    m_form->InterpolationMode->setCurrentText("Linear");
    // The opacity rows concern label maps, so they are shown just for projects whose type includes
    // Pixelwise.
    m_form->Opacity->setVisible(m_project.settings.projectType.test(Project::Pixelwise));
    m_form->VisibilityOpacity3DContainer->hide();
    m_form->LabelOpacitySlider2D->setValue(50);
    m_form->LabelOpacitySlider3D->setValue(50);
    m_form->Opacity->setEnabled(false);
    m_form->WindowLevelReset->setIcon(QtHelpers::generateMultiSizeIcon("ButtonReload.png"));

    connectWidgets();

    // The widest text is set first to measure the minimum width, so the slider beside it does not
    // shift between "5%" and "100%". The refresh that follows replaces the text by the real value,
    // so it has to come after this loop.
    for (QLabel* value : {m_form->LabelOpacityValue2D, m_form->LabelOpacityValue3D})
    {
        value->setText("100%");
        value->setMinimumWidth(value->sizeHint().width());
    }
    refreshDisplayOptions();
    m_form->DisplayOptionsBox->setEnabled(false);

    m_form->ShowRelatedLabelMapCheckBox->setToolTip("Shows an outline of the related labelmap in the views");
    QObject::connect(m_form->ShowRelatedLabelMapCheckBox, &QCheckBox::clicked, this,
                     [this](bool checked) { m_panel->sharedState().relatedOutlineToggled.emitSignal(checked); });
    // Tells the listeners the starting state, outline off, which matches the unchecked box.
    m_panel->sharedState().relatedOutlineToggled.emitSignal(false);

    GlView const& volume = m_display->volumeView().glView();
    // The box is of use when the volume view has a real area of at least 1 by 1 pixel;
    // refreshRelatedCheckBoxes applies the same test for each dataset.
    m_form->ShowRelated3DCheckBox->setEnabled(volume.width() >= 1 && volume.height() >= 1);
    m_form->ShowRelated3DCheckBox->setToolTip("Shows related data in the 3D view");
    // Connected to clicked, which setChecked does not emit: just the user's own click shows or
    // hides the image here. The state also counts in updateDataVisualization, which takes the
    // image out again if the box is unchecked.
    QObject::connect(m_form->ShowRelated3DCheckBox, &QCheckBox::clicked, this, [this](bool checked) {
        DataSet* const current = m_project.currentDataSet.get();
        SharedImageSet* const related = current ? current->relatedImage() : nullptr;
        if (!related)
            return;
        if (checked)
            m_display->volumeView().showData(related);
        else
            m_display->volumeView().hideData(related);
        m_display->update();
    });

    // From here on the display widget's events pass through eventFilter before the widget sees
    // them.
    m_displayWidget->installEventFilter(this);

    m_noDataSetText = annotationOnly ? "No image is open. Load one with Load, or drop an image file here."
                                     : "No dataset is open. Choose one in the gallery below, or double-click one on the Database screen.";
    m_noDataSetHint = new QLabel(m_noDataSetText, m_displayWidget);
    m_noDataSetHint->setObjectName("NoDataSetHint");
    m_noDataSetHint->setWordWrap(true);
    m_noDataSetHint->setAlignment(Qt::AlignCenter);
    m_noDataSetHint->setStyleSheet("QLabel { color: #d0d0d0; background: transparent; font-size: 15px; }");
    // The hint lies over the display widget; without this it would take the mouse events meant for
    // the widget below.
    m_noDataSetHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* hintLayout = new QVBoxLayout(m_displayWidget);
    hintLayout->setContentsMargins(40, 40, 40, 40);
    hintLayout->addWidget(m_noDataSetHint, 0, Qt::AlignCenter);
}

AnnotationView::~AnnotationView()
{
    // Widgets going away under the mouse make Qt send the display widget synthetic moves: none may reach the tool
    // panel while it is taken apart.
    m_displayWidget->removeEventFilter(this);
    // Animations go first, since a reset with animation may still be moving views that are
    // destroyed below.
    Animations::cancelAllAnimations();
    disconnectAll();
    dropDataSetConnections();
    // The panel, the options overwrite and the controller handler were built on the display or on
    // this screen, so they go while both are still whole.
    m_panel.reset();
    m_displayOptionsOverwrite.reset();
    m_dataControllerHandler.reset();
    m_notchColorFunction = nullptr;
    m_frameScrollBar->notchColor = nullptr;
    m_galleryKeyTimer.reset();
    m_windowingPresets.clear();
    // The views hold bare pointers to these overlays. They are taken out while the display still
    // exists, before the overlays themselves are destroyed.
    for (GUI::View* view : m_display->views())
    {
        view->glView().removeObject(m_isolineRenderer.get());
        for (GlGeometricAnnotationOverlay* overlay : geometricOverlays())
            view->glView().removeObject(overlay);
    }
    // The display widget draws the display; it goes first.
    delete m_displayWidget;
    m_displayWidget = nullptr;
    m_display.reset();
    m_isolineRenderer.reset();
}

void AnnotationView::buildGallery()
{
    auto* gallery = new GalleryWidget<DataDescriptor>(
        m_sortFilter.sortedFiltered(),
        [this](QPainter& painter, DataDescriptor const& descriptor, QRect const& rect, bool selected, bool hovered, bool) {
            m_galleryPainter.paint(painter, descriptor, rect, selected, hovered, false);
        },
        false, true, this);
    gallery->setObjectName("SmallGallery");
    gallery->tileWidth = 120;
    gallery->tileHeight = 120;
    gallery->setMaximumHeight(120);
    // Opening is handled by the selection and double-click signals connected below, so the
    // gallery's own activation is switched off; deleting by key is off as well.
    gallery->activateOnDoubleClick = false;
    gallery->activateOnReturn = false;
    gallery->deleteOnDeleteKey = false;
    m_gallery = gallery;

    // The step is made by sending the gallery a left or right key press. Its own key handling
    // finds the neighbouring tile, and the changed selection then opens the dataset as a click
    // would.
    QObject::connect(m_galleryKeyTimer.get(), &QTimer::timeout, this, [this] {
        QKeyEvent press(QEvent::KeyPress, m_galleryKeyLeft ? Qt::Key_Left : Qt::Key_Right, Qt::NoModifier, QString());
        QCoreApplication::sendEvent(m_gallery, &press);
    });

    m_galleryPainter.showName = false;
    m_galleryPainter.nameInTooltip = true;
    m_galleryPainter.showTagText = false;
    m_galleryPainter.maxTagRows = 1;
    m_galleryPainter.showLabelMapOverlay = true;

    m_sortFilter.sortedFilteredChanged.connect(this, [this] { refreshGallery(); });
    m_sortFilter.currentDescriptorChanged.connect(this, [this] { refreshGallery(); });
    // The whole selection is passed on to the sort filter, but just its first entry is opened. An
    // empty selection leaves the open dataset as it is.
    m_gallery->elementSelectionChanged.connect(this, [this] {
        std::vector<DataDescriptor*> const selection = m_gallery->selection();
        m_sortFilter.setSelection(selection);
        if (!selection.empty())
            openFromGallery(*selection.front());
    });
    // The tile of the dataset shown is selected already: a double click on any other opens it (also one that
    // did not open before).
    m_gallery->elementDoubleClicked.connect(this, [this](DataDescriptor& descriptor) {
        if (!m_project.currentDataSet || &m_project.currentDataSet->descriptor != &descriptor)
            openFromGallery(descriptor);
    });
    refreshGallery();
}

// Success is judged by comparing the address of the project's current descriptor with the one
// asked for, so a cancelled or failed switch and one that left another dataset open are treated
// alike.
void AnnotationView::openFromGallery(DataDescriptor& descriptor)
{
    m_project.switchDataSetWithProgress(descriptor, this);
    // A dataset that did not open is not left selected, so that a click on its tile tries again.
    if (!m_project.currentDataSet || &m_project.currentDataSet->descriptor != &descriptor)
        refreshGallery();
}

// Resets the model and then selects the current descriptor again. If the filter has removed that
// descriptor from the list, the selection is emptied, although the dataset may still be open.
void AnnotationView::refreshGallery()
{
    if (!m_gallery)
        return;
    m_gallery->galleryModel()->reset();
    DataDescriptor* const current = m_sortFilter.currentDescriptor();
    std::vector<DataDescriptor*> const& shown = m_sortFilter.sortedFiltered();
    if (current && std::find(shown.begin(), shown.end(), current) != shown.end())
        m_gallery->setSelectedElements({current});
    else
        m_gallery->setSelectedElements({});
}

void AnnotationView::buildDisplay()
{
    DadoruSettings const settings;
    m_displayWidget = new GUI::QtDisplayWidget(*m_display, this);
    m_displayWidget->setObjectName("DisplayWidget");
    m_displayWidget->setFocusPolicy(Qt::StrongFocus);
    m_displayWidget->setMouseTracking(true);
    setUpViews(*m_display, settings);
    // The function captures nothing and reads the settings when it is called, so it does not rely
    // on the local settings object above.
    m_displayWidget->warmUpWith([](GUI::RadiologyDisplay& display) { setUpViews(display, DadoruSettings()); });

    for (GUI::View* view : m_display->views())
    {
        if (auto* const volume = dynamic_cast<GUI::VolumeView*>(view))
        {
            auto interaction = std::make_unique<Interaction3D>(*volume);
            interaction->resetRequested.connect(this, [this] { resetViews(true); });
            interaction->centerRequested.connect(this, [this](Eigen::Vector3d point) { m_display->centerSliceViewsAt(point); });
            interaction->setUseLowQualityRenderingDuringInteraction(settings.m_volumeRendererInteractionLod != 0,
                                                                    ByteSize::fromMB(settings.m_volumeRendererInteractionLodSizeThreshold));
            // The display's default handler is taken out before the project's own is added, so
            // that the two do not both answer the same input. The slice views below are treated
            // the same way.
            volume->removeEventHandler(volume->eventHandler<GUI::VolumeViewDefaultEventHandler>());
            volume->addEventHandler(std::move(interaction), 0);
        }
        else if (auto* const slices = dynamic_cast<GUI::SliceView*>(view))
        {
            auto interaction = std::make_unique<Interaction2D>(*slices);
            interaction->resetRequested.connect(this, [this] { resetViews(true); });
            interaction->centerRequested.connect(this, [this, slices](Eigen::Vector3d point) { m_display->centerSliceViewsAt(point, slices); });
            slices->removeEventHandler(slices->eventHandler<GUI::SliceViewDefaultEventHandler>());
            slices->addEventHandler(std::move(interaction), 0);
        }
    }
    std::vector<GUI::View*> const views = m_display->views();
    // The patient information goes to the first two entries of views() at most, and there if the
    // setting asks for it. applySettings repeats this rule, so the two must be changed together.
    for (std::size_t i = 0; i < views.size(); ++i)
        setOverlayVisible(*views[i], RadiologyViewOverlays::PatientInformation, i < 2 && settings.m_showPatientInformation);
    // The views shown change with the dataset (after its reset: the tools choose them when it has loaded) and with the
    // layout buttons; a fit for the old layout would leave the image tiny or cut off in the new one.
    m_display->layoutChanged.connect(this, [this] { fitViewsToLayout(); });
}

// Runs when settings change while the screen is open. It reads each view's border and changes just
// the width, so the colour and the other values from setUpViews remain. The interaction handler is
// found by its type among the handlers of each view, because no pointer to it is kept.
void AnnotationView::applySettings()
{
    DadoruSettings const settings;
    m_display->setBackgroundColor(rgbOf(settings.m_displayWidgetBackground));
    std::vector<GUI::View*> const views = m_display->views();
    for (std::size_t i = 0; i < views.size(); ++i)
    {
        GUI::ViewBorder border = views[i]->border();
        border.width = settings.m_displayWidgetViewBorderSize;
        views[i]->setBorder(border);
        for (GUI::EventHandler* handler : views[i]->eventHandlers())
            if (auto* const interaction = dynamic_cast<Interaction3D*>(handler))
                interaction->setUseLowQualityRenderingDuringInteraction(settings.m_volumeRendererInteractionLod != 0,
                                                                        ByteSize::fromMB(settings.m_volumeRendererInteractionLodSizeThreshold));
        setOverlayVisible(*views[i], RadiologyViewOverlays::PatientInformation, i < 2 && settings.m_showPatientInformation);
    }
    m_isolineRenderer->setVisible(settings.m_showLabelMapContours);
    // This has the last word on the outlines: it shows them if the setting is on, the project has
    // an active pixelwise layer and the 2D annotations are ticked.
    refreshDisplayOptions();
}

// The handlers assume that the form, the overlays and the panel exist, so this is called after the
// constructor has made them.
void AnnotationView::connectProject()
{
    // A layer change comes in two steps. The running tool is stopped while its layer is still
    // active; after the change the views get the new layer's data first, then the panel works out
    // which tools are available and starts the current one on it.
    m_project.activeLayerAboutToChange.connect(this, [this] { m_panel->deactivateCurrentAction(); });
    m_project.activeLayerChanged.connect(this, [this] {
        updateDataVisualization();
        m_panel->refreshActionsAvailable();
        m_panel->activateCurrentAction();
        m_frameScrollBar->update();
        if (m_gallery)
            m_gallery->galleryModel()->reset();
    });
    m_project.activePixelwiseChanged.connect(this, [this](auto const*) { refreshDisplayOptions(); });
    // Another user's change of the labels (a colour) changes every view: drawn a view a turn, as another dataset.
    auto const drawViewByView = [this] {
        if (m_currentDataSet)
            m_displayWidget->updateViewByView(GUI::QtDisplayWidget::Waiting::LastPicture);
    };
    m_project.layersChanged.connect(this, [this, drawViewByView] {
        m_layerSelector->setVisible(!m_layerSelector->trivial());
        drawViewByView();
    });
    m_project.labelColoursChanged.connect(this, [this, drawViewByView] {
        drawViewByView();
        if (m_gallery)
            m_gallery->viewport()->update();
    });
    m_project.tagsChanged.connect(this, [this] {
        if (m_gallery)
            m_gallery->galleryModel()->reset();
    });
    m_project.dataSetLoaded.connect(this, [this](DataSet& set) { dataLoaded(set); });
    m_project.dataSetAboutToBeUnloaded.connect(this, [this](DataSet& set) { dataUnloaded(set); });
    // While the next dataset loads the views say which one, over their background.
    m_project.dataSetAboutToBeLoaded.connect(this, [this](DataDescriptor const& descriptor) {
        // While a dataset is still shown the hint stays hidden; the text is set when the views are
        // already empty.
        if (m_currentDataSet)
            return;
        m_noDataSetHint->setText(UI::openingDatasetText(descriptor.name));
        m_noDataSetHint->show();
    });
    // Repaints just the tile concerned: its position in the shown list is its row in the model. A
    // descriptor that the filter hides has no tile and is passed over.
    m_project.descriptorChanged.connect(this, [this](DataDescriptor* descriptor) {
        if (m_gallery)
        {
            std::vector<DataDescriptor*> const& shown = m_gallery->elements();
            auto const found = std::find(shown.begin(), shown.end(), descriptor);
            if (found != shown.end())
                m_gallery->update(m_gallery->galleryModel()->index(int(found - shown.begin())));
        }
        if (m_currentDataSet && &m_currentDataSet->descriptor == descriptor)
            m_frameScrollBar->update();
    });
}

void AnnotationView::connectWidgets()
{
    QObject::connect(m_form->WindowLevel2D3D, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
        if (!m_currentDataSet || !m_currentDataSet->image)
            return;
        SharedImageSet& image = *m_currentDataSet->image;
        // The two option types are different classes, so one branch is cast to the common base
        // TransferFunction to give the conditional expression a single type.
        TransferFunction* function = m_form->WindowLevel2D3D->currentText() == "2D"
                                         ? static_cast<TransferFunction*>(&image.components().getOrCreate<DisplayOptions2d>())
                                         : &image.components().getOrCreate<DisplayOptions3d>();
        m_windowLevelWidget->setTransferFunction(function);
        m_windowLevelWidget->resetZoom();
    });
    QObject::connect(m_form->WindowLevelReset, &QToolButton::clicked, this, [this] {
        if (!m_currentDataSet || !m_currentDataSet->image)
            return;
        QString const mode = m_form->WindowLevel2D3D->currentText();
        Utils::autoWindow(*m_currentDataSet->image, mode == "2D", mode == "3D", 0.001, 0.001);
    });
    // One refresh serves all of these controls, since refreshDisplayOptions reads each of them
    // afresh and does not need to know which one changed.
    auto const refresh = [this] { refreshDisplayOptions(); };
    QObject::connect(m_form->LabelsVisible2D, &QCheckBox::toggled, this, refresh);
    QObject::connect(m_form->LabelOpacitySlider2D, &QSlider::valueChanged, this, refresh);
    QObject::connect(m_form->LabelsVisible3D, &QCheckBox::toggled, this, refresh);
    QObject::connect(m_form->LabelOpacitySlider3D, &QSlider::valueChanged, this, refresh);
    QObject::connect(m_form->InterpolationMode, qOverload<int>(&QComboBox::currentIndexChanged), this, refresh);
    QObject::connect(m_form->BlendingSlider, &QSlider::valueChanged, this, [this](int value) {
        // The slider holds whole percent: 30 gives a blend of 0.3. The refresh then gives the
        // related image an alpha of 0.3 and the main image 0.7.
        m_relatedBlend = value / 100.0;
        refreshDisplayOptions();
    });
    LabelMapSettings& labels = m_panel->sharedState().labelMapSettings;
    labels.changed.connect(this, [this, &labels] {
        // The refresh below writes to the same settings, and without the block its change would
        // call this handler again. setBlocked returns the former state. refreshDisplayOptions also
        // blocks and restores, but as it finds the signal blocked it leaves it so, and the
        // outermost level lifts the block.
        bool const wasBlocked = labels.changed.setBlocked(true);
        refreshDisplayOptionsFromSharedState();
        refreshDisplayOptions();
        labels.changed.setBlocked(wasBlocked);
    });
}

void AnnotationView::configure(Properties const* properties)
{
    if (!properties)
        return;
    // The whole input is kept, so that configuration can hand back keys this run does not write.
    m_storedState = *properties;
    bool const hasPresets = m_windowingPresets.configure(*properties);
    if (hasPresets)
        if (Properties const* visibility = properties->subProperties("visibilityPresets"))
        {
            if (Properties const* lines = visibility->subProperties("view2DMPRLines"))
            {
                // The 2D lines are switched on when the group is present but has no value. The 3D
                // setting below differs: without a value the volume view is left as it is.
                bool show = true;
                lines->param("value", show);
                for (GUI::View* view : m_display->views())
                    if (auto* const slices = dynamic_cast<ImageView2D*>(view))
                        slices->setShowIntersectionLines(show);
            }
            if (Properties const* slices = visibility->subProperties("view3DMPRLines"))
            {
                bool show = true;
                if (slices->param("value", show))
                    m_display->volumeView().setShowSlices(show);
            }
        }
    m_panel->configure(properties);
    int interpolation = 0;
    // The index comes from stored data, so it is checked against the entries: with three modes 0
    // to 2 are accepted, and 3 or -1 leaves the current choice.
    if (properties->param("interpolationMode", interpolation) && interpolation >= 0 && interpolation < m_form->InterpolationMode->count())
        m_form->InterpolationMode->setCurrentIndex(interpolation);
    // Comes after the panel's configure, so that the controls show the label settings as the panel
    // has left them.
    refreshDisplayOptionsFromSharedState();
}

// Interpolation mode and panel state are written from the screen for local projects. For other
// projects those keys come from the state kept by configure, through keepUnwrittenAnnotationKeys,
// so what was stored passes through unchanged.
void AnnotationView::configuration(Properties* properties) const
{
    if (!properties)
        return;
    m_windowingPresets.configuration(*properties);
    Properties* visibility = properties->subProperties("visibilityPresets", true);
    visibility->subProperties("view2DMPRLines", true)->setParam("value", int(m_display->imageView2D().showIntersectionLines()));
    visibility->subProperties("view3DMPRLines", true)->setParam("value", int(m_display->volumeView().showSlices()));
    if (m_project.type == Project::Local)
    {
        properties->setParam("interpolationMode", m_form->InterpolationMode->currentIndex());
        m_panel->configuration(properties);
    }
    keepUnwrittenAnnotationKeys(*properties, m_storedState);
}

// Cuts the connections to the dataset's own objects and to its related image. It is called before
// new ones are made, when a dataset goes and in the destructor, so no handler of a former dataset
// stays behind.
void AnnotationView::dropDataSetConnections()
{
    for (auto const& connection : m_dataSetConnections)
        connection->disconnect();
    m_dataSetConnections.clear();
    for (auto const& connection : m_relatedConnections)
        connection->disconnect();
    m_relatedConnections.clear();
}

// The order carries this method: old connections are dropped, the related image and the presets
// are brought in, the controls are set under blockers, the data is put into the views, the views
// are fitted to it, and then the tool panel is told. With no image it stops after the presets, and
// the panel is not called.
void AnnotationView::dataLoaded(DataSet& set)
{
    m_noDataSetHint->hide();
    m_noDataSetHint->setText(m_noDataSetText);
    dropDataSetConnections();
    m_currentDataSet = &set;
    SharedImageSet* const image = set.image.get();
    // Connected before the related image is loaded, while the redraw on the same signal is
    // connected after it. A change signalled during that load thus updates just the check boxes,
    // and the block below does the refresh itself.
    m_dataSetConnections.push_back(set.relatedImageChanged.connect(this, [this] { refreshRelatedCheckBoxes(); }));
    ensureFrameInformation(set);

    DataDescriptor& descriptor = set.descriptor;
    m_form->ShowRelatedLabelMapCheckBox->setEnabled(false);
    if (DataDescriptor::RelatedData* const related = descriptor.selectedRelatedData())
    {
        if (!set.relatedImage())
            set.loadRelatedImage(*related, nullptr);
        refreshRelatedCheckBoxes();
        // A dataset with one slice has nothing to offer a 3D view: 1 turns the box off, 2 or more
        // turn it on.
        m_form->ShowRelated3DCheckBox->setEnabled(descriptor.imageMetadata.slices > 1);
        refreshDisplayOptions();
        updateDataVisualization();
    }
    // The views are told to let go of the old related image while its pointer can still be read
    // from the dataset.
    m_dataSetConnections.push_back(set.relatedImageAboutToChange.connect(this, [this] {
        if (SharedImageSet* const related = m_currentDataSet ? m_currentDataSet->relatedImage() : nullptr)
            for (GUI::View* view : m_display->views())
                view->hideData(related);
    }));
    m_dataSetConnections.push_back(set.relatedImageChanged.connect(this, [this] {
        refreshDisplayOptions();
        updateDataVisualization();
    }));
    // A save may replace the shown labels by the server's newer ones (the user's restored into them, or let go).
    m_dataSetConnections.push_back(set.saved.connect(this, [this] {
        if (DataSet::PixelwiseData* const layer = m_currentDataSet->pixelwise(); layer && layer->labelMap)
            m_isolineRenderer->setLabelMap(layer->labelMap->getShared(-1));
        m_displayWidget->updateViewByView(GUI::QtDisplayWidget::Waiting::LastPicture);
    }));
    m_form->DisplayOptionsBox->setEnabled(true);
    // The stored presets must be read before updateWindowingPresets, which copies them into the
    // image's options.
    if (m_project.type == Project::Remote)
        loadRemotePresets();
    updateWindowingPresets();
    if (!image)
        return;

    auto& options2d = image->components().getOrCreate<DisplayOptions2d>();
    m_dataSetConnections.push_back(options2d.changed.connect(this, [this] { m_display->update(); }));
    SharedImage* const focused = image->get(-1);
    bool const volumetric = focused && focused->descriptor().slices() > 1;
    if (volumetric)
    {
        m_dataSetConnections.push_back(image->components().getOrCreate<DisplayOptions3d>().changed.connect(this, [this] { m_display->update(); }));
        m_form->WindowLevel2D3D->setEnabled(true);
    }
    else
    {
        // Without the blocker, setting the text would run the handler from connectWidgets, which
        // changes the transfer function and the zoom. The function is set below in any case.
        QSignalBlocker const blocker(m_form->WindowLevel2D3D);
        m_form->WindowLevel2D3D->setCurrentText("2D");
        m_form->WindowLevel2D3D->setEnabled(false);
    }
    // The user's choice of "2D" or "3D" carries over from the last dataset; for a flat image it
    // was just forced to "2D".
    if (m_form->WindowLevel2D3D->currentText() == "2D")
        m_windowLevelWidget->setTransferFunction(&options2d);
    else if (volumetric)
        m_windowLevelWidget->setTransferFunction(&image->components().getOrCreate<DisplayOptions3d>());
    m_windowLevelWidget->setImage(image, image->focus());

    int const frames = image->size();
    if (frames > 1)
    {
        {
            // setRange and setValue can emit valueChanged, which would write a focus back into the
            // image while the bar is being set up. Ten frames give the range 0 to 9.
            QSignalBlocker const blocker(m_frameScrollBar);
            m_frameScrollBar->setRange(0, frames - 1);
            m_frameScrollBar->setValue(image->focus());
        }
        AnnotationActionSharedState const& shared = m_panel->sharedState();
        m_notchColorFunction = frameNotchFunction(set, {shared.frameColorHasData, shared.frameColorMarked, shared.frameColorAnnotated});
        m_frameScrollBar->notchColor = m_notchColorFunction;
        // The notches colour the frames by their state, so a layer that gains or loses data on a
        // frame has to repaint the bar.
        auto const repaint = [this] { m_frameScrollBar->update(); };
        for (auto const& layer : set.pixelwiseLayers)
            m_dataSetConnections.push_back(layer->hasDataChanged.connect(this, repaint));
        for (auto const& layer : set.geometricLayers)
            m_dataSetConnections.push_back(layer->hasDataChanged.connect(this, repaint));
        QLabel* const label = m_form->FocusLabel;
        // The label's minimum width is measured with a sizing text before the real text is set, so
        // the scroll bar keeps its length while the user moves through the frames.
        label->setText(frameLabelSizingText(frames));
        label->setMinimumWidth(label->sizeHint().width());
        label->setText(frameLabelText(image->focus(), frames));
        m_form->FocusContainer->show();
        m_dataSetConnections.push_back(image->focusChanged.connect(this, [this](int) { onFocusedFrameChanged(); }));
    }

    // The index -1 stands for the single 2D view, 0 to 2 for the three slice views, so one loop
    // gives all four the same vertical orientation.
    for (int i = -1; i < 3; ++i)
    {
        ImageView2D& view = i < 0 ? m_display->imageView2D() : m_display->sliceView(i);
        view.setFlipY(descriptor.imageMetadata.topDown);
    }

    updateDataVisualization();
    // The fit needs the data already in the views and their flip already set. It is done without
    // animation, and if the widget has no size yet it is marked to be repeated.
    resetViews(false);
    if (volumetric)
        if (auto* const interaction = m_display->volumeView().eventHandler<Interaction3D>())
            interaction->volumeShown();
    m_panel->dataLoaded(set);
    m_dataControllerHandler->dataLoaded(set);
    refreshDisplayOptions();
    m_form->Opacity->setEnabled(true);

    QSlider* const slider3D = m_form->LabelOpacitySlider3D;
    // Full opacity would hide the volume, so for a dataset without annotations a slider standing
    // at 100 is brought down to 50. Other values, and datasets that have annotations, keep the
    // slider where it is. The change runs refreshDisplayOptions through the slider's signal.
    if (m_project.activePixelwise && slider3D->value() == slider3D->maximum() && !descriptor.hasData())
        slider3D->setValue(slider3D->maximum() / 2);
    // Drawn from the event loop's next turn on, which the load's progress dialog leaves at once, a view a turn (also
    // when this screen shows only after the load): a synchronous repaint drew every view here and then once more for
    // the display's own update, and on llvmpipe each such frame of the volume view costs as much as loading a small
    // dataset many times over.
    m_displayWidget->updateViewByView(GUI::QtDisplayWidget::Waiting::Background);
    if (isVisible())
        update();
}

void AnnotationView::onFocusedFrameChanged()
{
    if (!m_currentDataSet || !m_currentDataSet->image)
        return;
    SharedImageSet* const image = m_currentDataSet->image.get();
    {
        // This runs on the image's own focus signal. Without the blocker the scroll bar would
        // answer by setting the focus once more.
        QSignalBlocker const blocker(m_frameScrollBar);
        m_frameScrollBar->setValue(image->focus());
    }
    // The image set is the same object for each frame, so it is taken off first and then given
    // again with the new frame number.
    m_windowLevelWidget->setImage(nullptr, 0);
    m_windowLevelWidget->setImage(image, image->focus());
    m_windowLevelWidget->resetZoom();
    m_form->FocusLabel->setText(frameLabelText(image->focus(), image->size()));
    if (DataSet::PixelwiseData* const layer = m_currentDataSet->pixelwise(); layer && layer->labelMap)
        m_isolineRenderer->setLabelMap(layer->labelMap->getShared(-1));
}

void AnnotationView::refreshRelatedCheckBoxes()
{
    if (!m_currentDataSet)
        return;
    DataDescriptor& descriptor = m_currentDataSet->descriptor;
    DataDescriptor* const related = descriptor.selectedRelatedDataDescriptor();
    if (!related)
        return;
    DataDescriptor::PixelwiseData const* const record = related->pixelwise();
    // The outline can be shown if the related dataset has a pixelwise record, that record has
    // data, and its dimensions fit those of the open dataset. The null test comes first, since a
    // related dataset may have no such record.
    m_form->ShowRelatedLabelMapCheckBox->setEnabled(record && record->hasData() && descriptor.isRelatedDimensionCompatible());
    GlView const& volume = m_display->volumeView().glView();
    m_form->ShowRelated3DCheckBox->setEnabled(volume.width() >= 1 && volume.height() >= 1 && descriptor.imageMetadata.slices > 1);
}

// Undoes dataLoaded while the dataset still exists. The widgets, the panel and the controller
// handler let go of it first, and then the connections are cut. The pointer must be null before
// updateDataVisualization, because that method takes its emptying branch when there is no current
// dataset.
void AnnotationView::dataUnloaded(DataSet&)
{
    m_form->DisplayOptionsBox->setEnabled(false);
    if (m_project.type == Project::Remote)
        writeBackRemotePresets();
    // The function set here is a component of the image, so the widget must drop it before the
    // image goes.
    m_windowLevelWidget->setTransferFunction(nullptr);
    m_windowLevelWidget->setImage(nullptr, 0);
    m_panel->dataUnloaded();
    m_dataControllerHandler->dataUnloaded();
    dropDataSetConnections();
    m_currentDataSet = nullptr;
    updateDataVisualization();
    m_form->Opacity->setEnabled(false);
    m_form->FocusContainer->hide();
    m_notchColorFunction = nullptr;
    m_frameScrollBar->notchColor = nullptr;
    m_display->autoLayouter().setMaximizedView(nullptr);
    m_noDataSetHint->setText(m_noDataSetText);
    m_noDataSetHint->show();
    // Nothing of the dataset that went stays on screen while the next one loads.
    m_displayWidget->updateViewByView(GUI::QtDisplayWidget::Waiting::Background);
}

// Rebuilds the list of what the views show: the main image, then the related one if there is any,
// then the active label map. It can be called at any time. Without a dataset or image it empties
// the views and the overlays, so both loading and unloading end up here.
void AnnotationView::updateDataVisualization()
{
    if (m_currentDataSet && m_currentDataSet->image)
    {
        DataSet& set = *m_currentDataSet;
        DataList data({set.image.get()});
        SharedImageSet* const related = set.relatedImage();
        DataDescriptor* const relatedDescriptor = set.descriptor.selectedRelatedDataDescriptor();
        // The connections are made anew on each call. If the old ones stayed, three calls would
        // lead to three redraws for one change of the related image's options.
        for (auto const& connection : m_relatedConnections)
            connection->disconnect();
        m_relatedConnections.clear();
        if (related && relatedDescriptor)
        {
            QSlider* const blend = m_form->BlendingSlider;
            {
                // The range of 1 to 99 keeps both images at least faintly visible. The slider is
                // set to 50 and the blend to 0.5 together and under a blocker, so no refresh sees
                // one without the other. Each call with a related image starts again from this
                // middle value.
                QSignalBlocker const blocker(blend);
                blend->setRange(1, 99);
                blend->setSingleStep(1);
                blend->setValue(50);
            }
            m_relatedBlend = 0.5;
            blend->setToolTip("Adjusts the visibility of related data (Alt + Mouse Drag)");
            data.add(related);
            auto& relatedOptions = related->components().getOrCreate<DisplayOptions2d>();
            bool const wasBlocked = relatedOptions.changed.setBlocked(true);
            relatedOptions.removeAllWindowLevelPresets();
            for (WindowingPreset const& preset : m_windowingPresets.presets(related->modality()))
                relatedOptions.addWindowLevelPreset({preset.name, preset.window, preset.level});
            // With no preset for the related modality a window is computed from the histogram. The
            // result may be NaN, and then the options keep the window they have.
            if (relatedOptions.windowLevelPresets().empty())
            {
                auto const [window, level] =
                    related->components().getOrCreate<HistogramDataComponent>().computeAutoWindowing(0, 0, related->focus(), true);
                if (!std::isnan(window) && !std::isnan(level))
                    relatedOptions.setWindowLevel(window, level);
            }
            relatedOptions.changed.setBlocked(wasBlocked);
            m_relatedConnections.push_back(relatedOptions.changed.connect(this, [this] { m_display->update(); }));
        }
        else if (related)
            for (GUI::View* view : m_display->views())
                view->hideData(related);

        DataSet::PixelwiseData* const layer = set.pixelwise();
        if (layer && layer->labelMap)
        {
            data.add(layer->labelMap.get());
            m_isolineRenderer->setLabelMap(layer->labelMap->getShared(-1));
            // A label map fresh from its file or new has no label colours yet; the display options fill them into this
            // component, which the outlines must read rather than the stand-in colours of labels without one.
            m_isolineRenderer->setLabelDataComponent(&layer->labelMap->components().getOrCreate<LabelDataComponent>());
            QSlider const* const source = DadoruSettings().m_link2DAnd3DOpacity ? m_form->LabelOpacitySlider3D : m_form->LabelOpacitySlider2D;
            layer->labelMap->components().getOrCreate<DisplayOptions3d>().setAlpha(source->value() / 100.0);
            refreshDisplayOptions();
        }
        else
        {
            m_isolineRenderer->setLabelMap(nullptr);
            m_isolineRenderer->setLabelDataComponent(nullptr);
        }
        // This sets the full list on all views, so the volume view has to be relieved of the
        // related image afterwards; done the other way round, it would come back.
        for (GUI::View* view : m_display->views())
            view->setVisibleData(data);
        if (related && relatedDescriptor && !m_form->ShowRelated3DCheckBox->isChecked())
            m_display->volumeView().hideData(related);
    }
    else
    {
        m_isolineRenderer->setLabelMap(nullptr);
        m_isolineRenderer->setLabelDataComponent(nullptr);
        for (GUI::View* view : m_display->views())
            view->setVisibleData(DataList());
    }
    // The overlays get null when there is no image, so they hold no pointer to a dataset that is
    // being unloaded.
    for (GlGeometricAnnotationOverlay* overlay : geometricOverlays())
        overlay->setData(m_currentDataSet && m_currentDataSet->image ? m_currentDataSet : nullptr);
    m_display->update();
}

// Carries the state of the form's controls into the views, the panel's label settings, the image
// options and the overlays. It reads all of them each time, so it can be called after any change
// and also when no dataset is open.
void AnnotationView::refreshDisplayOptions()
{
    QString const interpolation = m_form->InterpolationMode->currentText();
    // The choice is recognised by its text: nearest neighbour gives 0, cubic 2, and linear or any
    // other text 1. Renaming an entry in the constructor means changing it here too.
    int const mode = interpolation == "Nearest Neighbour" ? 0 : interpolation == "Cubic" ? 2 : 1;
    m_display->imageView2D().setInterpolationMode(mode);
    for (int i = 0; i < 3; ++i)
        m_display->sliceView(i).setInterpolationMode(mode);

    bool const show2D = m_form->LabelsVisible2D->isChecked();
    bool const show3D = m_form->LabelsVisible3D->isChecked();
    DataSet* const projectSet = m_project.currentDataSet.get();
    // With no dataset open the 3D controls count as usable; just a dataset with exactly one slice
    // hides them. As linking needs this as well, a flat dataset uses its own 2D opacity even when
    // the link setting is on.
    bool const volumetric = !projectSet || projectSet->descriptor.imageMetadata.slices != 1;
    m_form->VisibilityOpacity3DContainer->setVisible(volumetric);
    bool const linked = volumetric && DadoruSettings().m_link2DAnd3DOpacity;
    PixelwiseLayer const* const pixelwise = m_project.pixelwise();

    if (pixelwise)
    {
        LabelMapSettings& labels = m_panel->sharedState().labelMapSettings;
        // The calls below write the shared label settings. Left unblocked, their change signal
        // would lead back here through the handler in connectWidgets.
        bool const wasBlocked = labels.changed.setBlocked(true);
        // When linked, the 3D slider decides for both: with 3D at 70 and 2D at 50, both opacities
        // are 0.7. Not linked, they are 0.5 and 0.7.
        float const opacity2D = float((linked ? m_form->LabelOpacitySlider3D : m_form->LabelOpacitySlider2D)->value()) / 100.0f;
        float const opacity3D = float(m_form->LabelOpacitySlider3D->value()) / 100.0f;
        m_panel->setPixelwiseOpacityVisibility(opacity2D, opacity3D, show2D, show3D);
        if (projectSet)
            if (DataSet::PixelwiseData* const layer = projectSet->pixelwise(); layer && layer->labelMap)
                Utils::setLabelDataComponent(*layer->labelMap, pixelwise->types(), show2D, show3D, labels.visible);
        labels.changed.setBlocked(wasBlocked);
    }

    if (m_currentDataSet && m_currentDataSet->image)
    {
        DataDescriptor const& descriptor = m_currentDataSet->descriptor;
        bool const hasRelated = descriptor.selectedRelatedDataDescriptor() != nullptr;
        m_form->RelatedDataGroupBox->setVisible(hasRelated);
        auto& mainOptions = m_currentDataSet->image->components().getOrCreate<DisplayOptions2d>();
        if (SharedImageSet* const related = m_currentDataSet->relatedImage(); related && hasRelated)
        {
            // The two alphas add up to 1. With no related dataset chosen the main image goes back
            // to 1.0; if one is chosen but its image is not there, the main alpha is left as it
            // is.
            related->components().getOrCreate<DisplayOptions2d>().setAlpha(m_relatedBlend);
            mainOptions.setAlpha(1.0 - m_relatedBlend);
        }
        else if (!hasRelated)
            mainOptions.setAlpha(1.0);
    }

    m_form->Slider2DWidget->setEnabled(!linked && pixelwise && show2D);
    DadoruSettings const settings;
    m_isolineRenderer->setVisible(pixelwise && show2D && settings.m_showLabelMapContours);
    for (GlGeometricAnnotationOverlay* overlay : geometricOverlays())
    {
        // The annotations need both the tick of their own kind of view and the common flag from
        // setGeometricAnnotationsVisible, so clearing that flag hides them without changing the
        // check boxes.
        overlay->setShownIn2DViews(show2D && m_geometricAnnotationsVisible);
        overlay->setShownIn3DViews(show3D && m_geometricAnnotationsVisible);
    }
    m_form->LabelOpacitySlider2D->setToolTip(linked ? "See 'Link 2D and 3D Opacity Value' in Application Settings" : "");
    m_form->Slider3DWidget->setEnabled(volumetric && show3D && pixelwise);
    m_display->update();
    // The 2D slider follows the 3D one silently, since its valueChanged would enter this method
    // again. The labels are written after this, so the 2D label shows the linked value.
    if (linked)
        QtHelpers::setSilent(m_form->LabelOpacitySlider2D, m_form->LabelOpacitySlider3D->value());
    m_form->LabelOpacityValue2D->setText(QString("%1%").arg(m_form->LabelOpacitySlider2D->value()));
    m_form->LabelOpacityValue3D->setText(QString("%1%").arg(m_form->LabelOpacitySlider3D->value()));
}

void AnnotationView::foldDisplayOptionsWhereLow()
{
    // On a low screen (a laptop's) the display options would push the main buttons of the tools' pages out of sight:
    // they stay folded there until the user unfolds them. Once the user has chosen, the choice stays.
    QGroupBox* const options = m_form->DisplayOptionsBox;
    // Qt emits clicked for the user's own action but not for setChecked, so the automatic folding
    // below does not count as a choice.
    QObject::connect(options, &QGroupBox::clicked, this, [this] { m_displayOptionsChosen = true; });
    new UI::LambdaFilter(m_form->SidePanelContainer, [this, options](QObject*, QEvent* event) {
        // The box follows each resize of the panel until the user has chosen: a height of 799
        // folds it, 800 opens it. Returning false lets the panel handle the event as usual.
        if (event->type() == QEvent::Resize && !m_displayOptionsChosen)
            options->setChecked(static_cast<QResizeEvent*>(event)->size().height() >= displayOptionsFoldedBelow);
        return false;
    });
}

// The counterpart of refreshDisplayOptions: it shows the shared label settings in the controls.
// The value labels are written here directly, because the slider signals that would update them
// are blocked.
void AnnotationView::refreshDisplayOptionsFromSharedState()
{
    // The blockers last until the method returns. Otherwise the first control set would run
    // refreshDisplayOptions, which would write the controls not yet updated back over the shared
    // settings.
    std::vector<QSignalBlocker> blockers;
    for (QObject* widget : std::initializer_list<QObject*>{m_form->LabelsVisible2D, m_form->LabelOpacitySlider2D, m_form->LabelOpacityValue2D,
                                                           m_form->LabelOpacityText2D, m_form->LabelsVisible3D, m_form->LabelOpacitySlider3D,
                                                           m_form->LabelOpacityValue3D, m_form->LabelOpacityText3D})
        blockers.emplace_back(widget);
    LabelMapSettings const& labels = m_panel->sharedState().labelMapSettings;
    // Fractions of a percent are cut off, not rounded: 0.756 is shown as 75.
    int const opacity2D = int(std::trunc(labels.globalOpacity2D * 100.0f));
    m_form->LabelsVisible2D->setChecked(labels.globalVisibility2D);
    m_form->LabelOpacitySlider2D->setValue(opacity2D);
    m_form->LabelOpacityValue2D->setText(QString("%1%").arg(opacity2D));
    for (QWidget* widget : std::initializer_list<QWidget*>{m_form->LabelOpacitySlider2D, m_form->LabelOpacityValue2D, m_form->LabelOpacityText2D})
        widget->setEnabled(labels.globalVisibility2D);
    DataSet* const projectSet = m_project.currentDataSet.get();
    bool const volumetric = !projectSet || projectSet->descriptor.imageMetadata.slices != 1;
    int const opacity3D = int(std::trunc(labels.globalOpacity3D * 100.0f));
    // For a dataset with one slice the 3D box is shown unticked whatever the shared setting says,
    // and the 3D slider is disabled with it.
    m_form->LabelsVisible3D->setChecked(labels.globalVisibility3D && volumetric);
    m_form->LabelOpacitySlider3D->setValue(opacity3D);
    m_form->LabelOpacityValue3D->setText(QString("%1%").arg(opacity3D));
    m_form->Slider3DWidget->setEnabled(m_form->LabelsVisible3D->isChecked());
    m_form->Slider2DWidget->setEnabled(labels.globalVisibility2D);
}

// The key is compared with the descriptor ids in the shown list. A thumbnail whose dataset is
// filtered out matches no row and causes no repaint.
void AnnotationView::thumbnailLoaded(QString const&, QString const& key)
{
    if (!m_gallery)
        return;
    std::vector<DataDescriptor*> const& shown = m_gallery->elements();
    for (std::size_t row = 0; row < shown.size(); ++row)
        if (shown[row]->id == key)
            m_gallery->update(m_gallery->galleryModel()->index(int(row)));
}

// Null when there is no dataset or no image, so callers test the result instead of both
// conditions.
SharedImage* AnnotationView::shownImage() const
{
    return m_currentDataSet && m_currentDataSet->image ? m_currentDataSet->image->get(-1) : nullptr;
}

// The display works in device pixels: a widget of 800 by 600 at a ratio of 1.5 is laid out as 1200
// by 900. A hidden widget that has a size is laid out too, but the result is true just for a
// visible one, so the callers know whether the fit has to be repeated.
bool AnnotationView::layOutDisplay()
{
    double const ratio = m_displayWidget->devicePixelRatioF();
    QSize const size(int(m_displayWidget->width() * ratio), int(m_displayWidget->height() * ratio));
    if (!size.isEmpty())
        m_display->layout(size);
    return m_displayWidget->isVisible() && !size.isEmpty();
}

void AnnotationView::resetViews(bool animate)
{
    // A reset asked for by a view while no dataset is shown has nothing to fit.
    if (!shownImage())
        return;
    // The fit below is still made when the layout was not final. The flag makes eventFilter repeat
    // it once the display widget is shown or resized.
    m_resetPending = !layOutDisplay();
    using Flag = ViewUtils::ResetFlag;
    Flags<Flag> flags{Flag::Center, Flag::ZoomToFit, Flag::Orientation, Flag::UseCroppingMask};
    // The 2D brush paints the voxels of one slice under the pointer: on views off the grid its strokes would cross slices.
    if (DadoruSettings().m_alignViewsToVoxelGrid == 0 || m_panel->keepsViewsOnVoxelGrid())
        flags = Flags<Flag>{Flag::Center, Flag::ZoomToFit, Flag::Orientation, Flag::UseCroppingMask, Flag::AlignToVoxelGrid};
    ViewUtils::resetViews(DisplayWidgetMultiAdapter(*m_display), *shownImage(), flags, animate);
}

// Called when the layout of the views changes. Unlike resetViews it does no fit at all while the
// widget is hidden or has no size, but leaves the work to the pending reset.
void AnnotationView::fitViewsToLayout()
{
    if (!shownImage())
        return;
    if (!layOutDisplay())
    {
        m_resetPending = true;
        return;
    }
    ViewUtils::fitSliceViews(DisplayWidgetMultiAdapter(*m_display), *shownImage(), true);
}

std::vector<GlGeometricAnnotationOverlay*> AnnotationView::geometricOverlays() const
{
    // The list is empty until the constructor has made the overlays, so the loops over it do
    // nothing in a call that comes earlier. The pointers remain owned by this object.
    if (!m_landmarks)
        return {};
    return {m_boundingBoxes.get(), m_lineMeasurements.get(), m_landmarks.get()};
}

void AnnotationView::setGeometricAnnotationsVisible(bool visible)
{
    m_geometricAnnotationsVisible = visible;
    refreshDisplayOptions();
}

bool AnnotationView::inputEvent(QEvent* event)
{
    // Display events from the filter and the screen's own mouse, wheel and key handlers all come
    // through here, so a shortcut behaves the same wherever the event arrived.
    return m_shortcuts.inputEvent(event);
}

bool AnnotationView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_displayWidget)
        return QWidget::eventFilter(watched, event);
    // A dataset loaded while the screen was hidden was fitted into views of no size: fit it once they have one.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) && m_resetPending && m_displayWidget->width() > 0 && m_displayWidget->height() > 0)
    {
        // Cleared before the call, because resetViews sets the flag again if the layout still
        // fails.
        m_resetPending = false;
        resetViews(false);
    }
    // The widget under the mouse takes the focus, so key shortcuts work on the views without a
    // click first.
    if (event->type() == QEvent::MouseMove)
        m_displayWidget->setFocus(Qt::OtherFocusReason);
    bool const key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    // Just the event's address is remembered, to be recognised if Qt passes the same event on to
    // this screen. When the event was used it stops at the filter, so the mark is taken back.
    m_keyFromDisplay = key ? event : nullptr;
    bool const used = inputEvent(event);
    if (used)
        m_keyFromDisplay = nullptr;
    return used;
}

// The mark serves for a single question and is cleared by it. A later event may be created at the
// same address and must not be mistaken for this one.
bool AnnotationView::cameFromDisplay(QEvent const* event)
{
    bool const seen = event == m_keyFromDisplay;
    m_keyFromDisplay = nullptr;
    return seen;
}

// If no shortcut or tool takes the event, the base class gets it and ignores it by default, so it
// goes on to the parent widget. The other mouse handlers and the wheel do the same.
void AnnotationView::mousePressEvent(QMouseEvent* event)
{
    if (!inputEvent(event))
        QWidget::mousePressEvent(event);
}

void AnnotationView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!inputEvent(event))
        QWidget::mouseDoubleClickEvent(event);
}

void AnnotationView::mouseMoveEvent(QMouseEvent* event)
{
    if (!inputEvent(event))
        QWidget::mouseMoveEvent(event);
}

void AnnotationView::wheelEvent(QWheelEvent* event)
{
    if (!inputEvent(event))
        QWidget::wheelEvent(event);
}

// A key that the display did not use takes the way filter, display widget, this screen, and is
// turned away here. A key from another child widget has no mark, so its shortcut runs now.
bool AnnotationView::takeUnusedKey(QKeyEvent* event)
{
    // A key of the display that nothing used comes up here once more: its shortcut ran already (twice, Ctrl+2 would
    // maximise a view and restore it at once).
    return !cameFromDisplay(event) && inputEvent(event);
}

void AnnotationView::keyPressEvent(QKeyEvent* event)
{
    if (!takeUnusedKey(event))
        QWidget::keyPressEvent(event);
}

void AnnotationView::keyReleaseEvent(QKeyEvent* event)
{
    if (!takeUnusedKey(event))
        QWidget::keyReleaseEvent(event);
}

// Shortcut effects.

void AnnotationView::applyWindowLevelPreset(int index)
{
    // The index counts in the list made by updateWindowingPresets: the presets for the image's
    // modality come first, then the dataset's own. With three of the former, index 3 is the first
    // of the dataset's.
    if (m_currentDataSet && m_currentDataSet->image)
        LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(*m_currentDataSet->image)->applyWindowLevelPreset(index);
}

void AnnotationView::toggleMaximizedView(int index)
{
    if (!m_currentDataSet || !m_currentDataSet->image)
        return;
    // The index counts just the views that accept this image. If the second of the display's views
    // does not, index 1 means the third. An index beyond the last accepting view does nothing;
    // callers pass zero or more.
    std::vector<GUI::View*> accepting;
    for (GUI::View* view : m_display->views())
        if (view && ViewUtils::acceptsData(InteractiveViewAdapter(view), *m_currentDataSet->image))
            accepting.push_back(view);
    if (index >= int(accepting.size()))
        return;
    GUI::DisplayAutoLayouter& layouter = m_display->autoLayouter();
    GUI::View* const view = accepting[std::size_t(index)];
    // Asking for the view that is already maximised clears it, which brings the normal layout
    // back.
    layouter.setMaximizedView(layouter.maximizedView() == view ? nullptr : view);
}

int AnnotationView::currentFrame() const
{
    // Frame 0 is also the answer when nothing is open; frameCount tells the two cases apart by
    // returning 0.
    return m_currentDataSet && m_currentDataSet->image ? m_currentDataSet->image->focus() : 0;
}

int AnnotationView::frameCount() const
{
    return m_currentDataSet && m_currentDataSet->image ? m_currentDataSet->image->size() : 0;
}

void AnnotationView::setCurrentFrame(int frame)
{
    // The scroll bar and the label follow through the image's focusChanged signal, so nothing else
    // needs updating here.
    if (m_currentDataSet && m_currentDataSet->image)
        m_currentDataSet->image->setFocus(frame);
}

int AnnotationView::pageStep() const
{
    return int(DadoruSettings().m_pageStep.value());
}

// Starting the timer again before it has fired replaces the earlier request, so several quick
// calls give one step in the last direction. Without a gallery nothing is connected to the timer
// and the step has no effect.
void AnnotationView::stepGallery(bool left)
{
    m_galleryKeyLeft = left;
    m_galleryKeyTimer->start();
}

void AnnotationView::centerSliceViews()
{
    ViewUtils::center2DViewsAtIntersection(DisplayWidgetMultiAdapter(*m_display));
}

void AnnotationView::toggleLabelDisplay()
{
    // The check box's toggled signal runs refreshDisplayOptions, so the shortcut and a click by
    // the user have the same effect.
    m_form->LabelsVisible2D->toggle();
}

void AnnotationView::startWindowToSelection()
{
    if (!m_currentDataSet || !m_currentDataSet->image)
        return;
    SharedImageSet& image = *m_currentDataSet->image;
    // Ends and destroys itself.
    new Dadoru::WindowToSelection(*m_display, image, *LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(image));
}

// The exact blend is kept while the slider shows it cut to whole percent: 0.755 puts the slider at
// 75. It is set silently, because its signal would write the cut value back as the blend.
void AnnotationView::setRelatedBlend(double blend)
{
    m_relatedBlend = blend;
    QtHelpers::setSilent(m_form->BlendingSlider, int(m_relatedBlend * 100.0));
    refreshDisplayOptions();
}

bool AnnotationView::forwardToPanel(QEvent* event)
{
    // A colour function provided by a tool has priority over the dataset's own. It is looked up
    // again on each forwarded event, so the bar returns to the dataset's colours once the tool's
    // function is empty.
    std::function<std::pair<bool, QColor>(int)> const& tools = m_panel->sharedState().frameColorFunction;
    m_frameScrollBar->notchColor = tools ? tools : m_notchColorFunction;
    m_frameScrollBar->update();
    return m_panel->inputEvent(event);
}

void AnnotationView::redraw()
{
    m_display->update();
}

// Windowing presets.

void AnnotationView::updateWindowingPresets()
{
    // Builds the option list from nothing each time, so a second call adds no duplicates. The
    // signal is blocked while the list is incomplete and then sent once by hand, so listeners see
    // just the finished list.
    if (!m_currentDataSet || !m_currentDataSet->image)
        return;
    SharedImageSet& image = *m_currentDataSet->image;
    auto& options = image.components().getOrCreate<DisplayOptions2d>();
    bool const wasBlocked = options.changed.setBlocked(true);
    options.removeAllWindowLevelPresets();
    for (WindowingPreset const& preset : m_windowingPresets.presets(image.modality()))
        options.addWindowLevelPreset({preset.name, preset.window, preset.level});
    for (DisplayOptions2d::WindowLevelPreset const& preset : m_currentDataSet->descriptor.viewerMetadata.windowingPresets)
        options.addWindowLevelPreset(preset);
    options.changed.setBlocked(wasBlocked);
    options.changed.emitSignal();
}

// A preset for the modality goes into the set shared by all images of that modality, another one
// into the open dataset's metadata. The rebuilt list then offers it at once.
void AnnotationView::addWindowingPreset(DisplayOptions2d::WindowLevelPreset preset, bool forModality)
{
    if (!m_currentDataSet || !m_currentDataSet->image)
        return;
    if (forModality)
        m_windowingPresets.append(m_currentDataSet->image->modality(), {true, preset.name, preset.window, preset.level});
    else
        m_currentDataSet->descriptor.viewerMetadata.windowingPresets.push_back(std::move(preset));
    updateWindowingPresets();
}

// There are three outcomes: an empty optional means the user cancelled, an Expected without value
// carries the error, and otherwise the metadata object is there. Callers check both levels before
// they dereference twice. The lambda refers to locals of this method, which last until the call
// returns its result.
std::optional<Utils::Expected<QJsonObject>> AnnotationView::readRemoteMetaData() const
{
    Filesystem::Url const url(m_project.settings.path.toStdString());
    return Network::runRequestsOffGuiThread("Reading the windowing presets...", nullptr, [&](Progress::Task* task) {
        return Network::readProjectMetaData(url, m_project.authProvider(), task);
    });
}

// If the read was cancelled or failed, the stored presets are dropped, so none from an earlier
// read are offered as the server's present ones.
void AnnotationView::loadRemotePresets()
{
    auto const read = readRemoteMetaData();
    if (read && *read)
        m_windowingPresets.loadFromMetaData(**read);
    else
        m_windowingPresets.dropStored();
}

// Reads the server's metadata, merges the pending presets into it and writes the result back.
// Success is also returned when there was nothing to do: the project is not remote, or no preset
// is pending.
Utils::Expected<void> AnnotationView::storePendingRemotePresets()
{
    if (m_project.type != Project::Remote || !m_windowingPresets.hasPending())
        return {};
    // Only a metadata object that was read may be written back: a failed read would otherwise replace the other
    // members of the server's metadata with nothing.
    auto const metaData = readRemoteMetaData();
    auto const notStored = [](std::string const& why) { return Utils::makeUnexpected("The windowing presets you added were not stored on the server: " + why); };
    if (!metaData)
        return notStored("reading the project metadata was cancelled");
    if (!*metaData)
        return notStored(metaData->error());
    // Presets the server already has are marked as stored before the merge. If nothing is left to
    // add, the merge gives no object and nothing is sent.
    m_windowingPresets.takeHeldAsStored(**metaData);
    std::optional<QJsonObject> const merged = m_windowingPresets.mergedMetaData(**metaData);
    if (!merged)
        return {};
    Network::WriteResult const sent =
        Network::updateProjectMetaData(Filesystem::Url(m_project.settings.path.toStdString()), m_project.authProvider(), *merged, nullptr);
    if (sent.applied())
    {
        m_windowingPresets.markStored();
        return {};
    }
    // A write without confirmation may have reached the server. It is noted as such and still
    // reported as not stored; the next attempt reads the metadata first and can find the presets
    // there.
    if (sent.unconfirmed())
        m_windowingPresets.markMaybeStored();
    return notStored(sent.failureText());
}

// The stored presets are dropped whether or not the write succeeded, since loadRemotePresets reads
// them again with the next dataset. The presets that are still pending remain for a later attempt.
void AnnotationView::writeBackRemotePresets()
{
    Utils::Expected<void> const stored = storePendingRemotePresets();
    m_windowingPresets.dropStored();
    if (stored)
    {
        // Forgetting the last message after a success means that the same failure is shown to the
        // user again if it returns.
        m_presetsNotStoredTold.clear();
        return;
    }
    Log::warn("", "{}", stored.error());
    // Each failure goes to the log, but the notice is raised just when its text differs from the
    // last one, so closing several datasets while offline does not repeat it.
    if (stored.error() == m_presetsNotStoredTold)
        return;
    m_presetsNotStoredTold = stored.error();
    noticeRaised.emitSignal(stored.error() + ". They are still offered and are sent again when a dataset is closed or the project is saved.");
}

}    // namespace Ombrelix
