/*
 * Runs the segmentation toolbox around an `AnnotationPanel`, which works on a project. In plain
 * mode the host's image and label map are lent to a dummy project; in project mode the data set
 * comes from the wrapper of a real one. `init` sets up one of the two modes, then `finishInit`
 * adds the layout, the opacity slider and the outlines. While the toolbox is open, signals from
 * the host and the project keep the views, the outlines and the algorithm's pair in step. The
 * destructor saves or hands over the result and takes things down in a fixed order, because the
 * panel, the data set and the outlines refer to objects they do not own.
 */
#include "plugin/SegmentationPanelController.h"

#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "plugin/HostViews.h"
#include "plugin/ProjectWrapper.h"
#include "plugin/SegmentationAlgorithms.h"
#include "sdk/core/Log.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/plugin/AlgorithmControllers.h"
#include "sdk/plugin/MainWindowBase.h"
#include "sdk/view/DisplayWidgetMulti.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/GlView.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/QtDisplayWidget.h"
#include "tools/AnnotationPanel.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>
#include <QWindow>

namespace Ombrelix {

namespace {

constexpr char controllerCategory[] = "AS.SegmentationPanelController";
constexpr char toolTipStyle[] = "QToolTip {    background-color: #282828;    color: white;    border: 1px solid #ffffff;    padding: 2px;    border-radius: 3px;}";

// Called from the constructor's initializer list, so without a main window the controller is never
// constructed.
MainWindowBase& hostWindow()
{
    MainWindowBase* window = MainWindowBase::find();
    if (!window)
        throw std::runtime_error("The segmentation toolbox needs the host's main window");
    return *window;
}

// Shift is not among the tested modifiers: Shift+H still counts as H, while Ctrl+H does not.
bool withoutCommandModifiers(QKeyEvent const& key)
{
    return !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

}    // namespace

// Deletes a project whose current data set holds borrowed objects. A project without a current
// data set is simply deleted.
void SegmentationPanelController::ProjectRelease::operator()(Project* project) const
{
    // The data set only borrowed the host's image and label map: it forgets them before it goes.
    if (std::unique_ptr<DataSet> dataSet = project->takeCurrentDataSet())
        dataSet->release();
    delete project;
}

// The cast decides the mode for the whole life of the controller: `m_projectData` is null for a
// plain image and label map.
SegmentationPanelController::SegmentationPanelController(SegmentationPanelAlgorithm* algorithm)
    : AlgorithmController(algorithm)
    , m_algorithm(algorithm)
    , m_projectData(dynamic_cast<SegmentProjectDataAlgorithm*>(algorithm))
    , m_host(hostWindow())
    , m_display(hostWindow().display())
    , m_outlines(std::make_unique<GlIsolineRenderer>())
{
    if (SharedImageSet* image = m_algorithm->image())
        image->destroyed.connect(this, [this](Data const*) { m_imageDeleted = true; });
    m_host.dataModel().dataAboutToBeRemoved.connect(this, [this](Data* data) { hostDataRemoved(data); });
    setStyleSheet(toolTipStyle);
    m_outlines->setThickness(2.0);
    m_outlines->setVisible(true);
    // The handler is given the host's selection as it stands when the signal arrives. It runs for
    // the toolbox's own changes too, which is why `m_busy` exists.
    m_host.onSelectedDataChanged.connect(this, [this] { onSelectedDataChanged(m_host.selectedData()); });
}

Project* SegmentationPanelController::project() const
{
    if (m_projectData)
        return m_projectData->openWrapper() ? m_projectData->openWrapper()->project() : nullptr;
    return m_project.get();
}

// When the mode cannot be set up, no layout is built and the widget stays empty.
void SegmentationPanelController::init()
{
    if (!(m_projectData ? initProjectMode() : initPlainMode()))
        return;
    finishInit();
}

// Builds the dummy project from the label map's own labels, then lends it the image and the label
// map as its current data set. The algorithm must already hold both, as they are dereferenced at
// once. Each failing step returns false before the panel exists.
bool SegmentationPanelController::initPlainMode()
{
    SharedImageSet& image = *m_algorithm->image();
    SharedImageSet& labelMap = *m_algorithm->labelMap();
    auto& labels = labelMap.components().getOrCreate<LabelDataComponent>();
    std::vector<Project::PixelwiseLabelType> types;
    // Value 0 gets no type and is hidden in 2D and 3D further down. A map with just the ten
    // default labels 0 to 9 therefore yields nine types, 1 to 9.
    for (auto const& [value, config] : labels.labelConfigs())
        if (value != 0)
        {
            Project::PixelwiseLabelType type;
            type.id = value;
            type.name = QString::fromStdString(config.name);
            type.value = std::uint8_t(value);
            type.color = config.color;
            types.push_back(type);
        }
    Project::PixelwiseLayers layers;
    layers.push_back(std::make_unique<Project::TypeSpecificData<Project::PixelwiseLabelType>>("dummy layer", "dummyLayerId", std::move(types)));
    std::unique_ptr<Project> project = Project::dummyProject(Flags<Project::ProjectType>(Project::Pixelwise), std::move(layers), Project::GeometricAnnotationLayers{});
    if (!project)
        return false;
    // The project has a single layer, so index 0 is the one to edit.
    project->setActivePixelwise(0);
    m_project.reset(project.release());
    labels.setVisibility2d(0, false);
    labels.setVisibility3d(0, false);

    std::unique_ptr<DataDescriptor> descriptor =
        DataDescriptor::create(*m_project, QString::fromStdString(image.name()), imageMetadataFromImageSet(image), DataSource());
    if (!descriptor)
        return false;
    // The plain pointer is kept because the project takes over the descriptor on the next line,
    // and `DataSet::load` still needs it.
    m_descriptor = descriptor.get();
    m_project->addDummyDescriptor(std::move(descriptor));
    // Lent, not given: with ownership off the data set never deletes the host's objects.
    std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
    labelMaps.emplace_back(&labelMap);
    std::unique_ptr<DataSet> dataSet = DataSet::load(*m_descriptor, std::unique_ptr<SharedImageSet>(&image), std::move(labelMaps), false);
    if (!dataSet)
        return false;
    // A label map of the host may already hold labels, so the flags are brought up to date from
    // its content. One made here starts empty and skips this.
    if (!m_algorithm->labelMapCreated())
        if (DataSet::PixelwiseData* layer = dataSet->pixelwise())
            layer->refreshFlagsByHistogram();
    // Taken before the move, since the project owns the data set afterwards; it is cleared again
    // if the project refuses.
    m_dataSet = dataSet.get();
    if (!m_project->setCurrentDataSet(std::move(dataSet)))
    {
        m_dataSet = nullptr;
        return false;
    }
    m_panel = std::make_unique<AnnotationPanel>(*m_project, m_display.adapter(), m_thumbnailLoader, true, false);
    // Called by hand, as plain mode does not connect the project's `dataSetLoaded` to the panel.
    m_panel->dataLoaded(*m_dataSet);
    if (DataSet::PixelwiseData* layer = m_dataSet->pixelwise())
        m_timestampConnection = layer->dataTimestampChanged.connect(this, [this](unsigned long long) { emit labelContentChanged(); });
    // Acts as if the user had selected both, which adds the label map to the views that already
    // show the image. The host's real selection is not changed.
    DataList selection;
    selection.add(&image);
    selection.add(&labelMap);
    onSelectedDataChanged(selection);
    return true;
}

// Uses the algorithm's project, which `compute` opens here unless one is open already. Success is
// judged by whether there is a current data set, not by the algorithm's status.
bool SegmentationPanelController::initProjectMode()
{
    m_projectData->compute();
    DataSet* current = m_projectData->currentData();
    if (!current)
    {
        Log::error(controllerCategory, "Could not load project data");
        return false;
    }
    HostViews::showInFirstViews(m_display, *current->image, dataOf(*current));
    Project& project = *this->project();
    m_panel = std::make_unique<AnnotationPanel>(project, m_display.adapter(), m_thumbnailLoader, true, false);
    // An empty text leaves the panel unrestricted.
    if (!m_projectData->allowedActions.value().empty())
    {
        Properties restriction;
        m_projectData->allowedActions.configuration(restriction);
        m_panel->configure(&restriction);
    }
    // The panel takes up the new data set first, then the controller follows it.
    project.dataSetLoaded.connect(m_panel.get(), [this](DataSet& dataSet) {
        m_panel->dataLoaded(dataSet);
        followDataSet(dataSet);
    });
    project.dataSetAboutToBeUnloaded.connect(this, [this](DataSet& dataSet) { dataSetUnloading(dataSet); });
    // The first data set was loaded before the signals above were connected, so the panel is told
    // directly.
    m_panel->dataLoaded(*current);
    m_dataSet = current;
    if (DataSet::PixelwiseData* layer = m_dataSet->pixelwise())
        m_timestampConnection = layer->dataTimestampChanged.connect(this, [this](unsigned long long) { emit labelContentChanged(); });
    return true;
}

void SegmentationPanelController::followDataSet(DataSet& dataSet)
{
    // A data set loaded through `onLoadImage`: the algorithm, the outlines and the selection handling follow it.
    m_dataSet = &dataSet;
    // Must come before `showOutlines`, which reads the image and label map from the algorithm.
    m_projectData->followCurrentData();
    // The old connection belongs to the previous data set's layer and would otherwise be
    // overwritten while still connected.
    if (m_timestampConnection)
        m_timestampConnection->disconnect();
    m_timestampConnection.reset();
    if (DataSet::PixelwiseData* layer = dataSet.pixelwise())
        m_timestampConnection = layer->dataTimestampChanged.connect(this, [this](unsigned long long) { emit labelContentChanged(); });
    // The slider exists only once `finishInit` has found a pixelwise layer; before that there are
    // no outlines to move.
    if (m_opacitySlider)
        showOutlines();
}

// Lists the image first and then the label map, leaving out whichever is missing. It is used both
// to show a data set and to remove it from the views.
DataList SegmentationPanelController::dataOf(DataSet const& dataSet) const
{
    DataList data;
    if (dataSet.image)
        data.add(dataSet.image.get());
    if (DataSet::PixelwiseData* layer = dataSet.pixelwise(); layer && layer->labelMap)
        data.add(layer->labelMap.get());
    return data;
}

void SegmentationPanelController::finishInit()
{
    auto* layout = new QVBoxLayout(this);
    // The layout makes the panel a Qt child of this widget although `m_panel` owns it. The
    // destructor therefore resets `m_panel` before `QWidget` deletes its children.
    layout->addWidget(m_panel.get());
    if (ControllerDecorator* decorator = getDecorator())
    {
        // The toolbox names itself in its pages: its frame keeps only the close button.
        decorator->setHeaderParts(ControllerDecorator::CloseButton);
        if (auto* frame = dynamic_cast<DefaultControllerDecorator*>(decorator))
            frame->setResizable(true);
    }
    // Without a pixelwise layer there is nothing to fade or outline, so the slider is left out and
    // display events are not filtered.
    if (!m_dataSet || !m_dataSet->pixelwise())
        return;
    m_display.displayWidget().installEventFilter(this);

    auto* options = new QGroupBox(tr("Display Options"), this);
    auto* row = new QHBoxLayout(options);
    row->addWidget(new QLabel(tr("Opacity"), options));
    m_opacitySlider = new QSlider(Qt::Horizontal, options);
    m_opacitySlider->setRange(0, 100);
    m_opacitySlider->setValue(50);
    row->addWidget(m_opacitySlider);
    m_percentLabel = new QLabel(tr("50%"), options);
    row->addWidget(m_percentLabel);
    layout->addWidget(options);
    // `setValue(50)` ran before this connection, so its signal did not reach `onOpacityChanged`.
    connect(m_opacitySlider, &QSlider::valueChanged, this, [this](int value) { onOpacityChanged(value); });
    // The label maps are drawn as the slider reads from the start, not only once it moves.
    onOpacityChanged(m_opacitySlider->value());
    showOutlines();
}

// Can be called again for each new data set. The outlines first leave every view, so they are not
// added twice and do not linger in views of the previous image.
void SegmentationPanelController::showOutlines()
{
    SharedImageSet* image = m_algorithm->image();
    SharedImageSet* labelMap = m_algorithm->labelMap();
    for (GUI::View* view : m_display.display().views())
        view->glView().removeObject(m_outlines.get());
    if (m_focusConnection)
        m_focusConnection->disconnect();
    m_focusConnection.reset();
    if (!image || !labelMap)
    {
        m_outlines->setLabelMap(nullptr);
        m_outlines->setLabelDataComponent(nullptr);
        return;
    }
    for (InteractiveViewAdapter const& view : m_display.dataViews(image))
        view.addObject(m_outlines.get());
    // The outlines show one frame of the label map, the one with the same index as the image's
    // focus.
    m_outlines->setLabelMap(labelMap->getShared(image->focus()));
    m_outlines->setLabelDataComponent(&labelMap->components().getOrCreate<LabelDataComponent>());
    // The label map is asked for anew on each focus change instead of being captured, because the
    // algorithm may by then point at another one or at none.
    m_focusConnection = image->focusChanged.connect(this, [this](int frame) {
        SharedImageSet* labels = m_algorithm->labelMap();
        m_outlines->setLabelMap(labels ? labels->getShared(frame) : nullptr);
    });
}

// Plain mode only: lets go of the image or the host's label map just before the host removes it. A
// label map made here belongs to the algorithm, so it is not treated as host data.
void SegmentationPanelController::hostDataRemoved(Data* data)
{
    // In project mode the project owns both and the browser takes them out of the host itself.
    if (m_projectData || !data)
        return;
    bool const image = data == m_algorithm->image();
    bool const hostLabelMap = data == m_algorithm->labelMap() && !m_algorithm->labelMapCreated();
    if (!image && !hostLabelMap)
        return;
    (image ? m_imageDeleted : m_labelMapDeleted) = true;
    // The data set forgets the host's objects while they are still whole; closing never touches them again.
    for (GUI::View* view : m_display.display().views())
        view->glView().removeObject(m_outlines.get());
    m_outlines->setLabelMap(nullptr);
    m_outlines->setLabelDataComponent(nullptr);
    // Otherwise a later focus change would give the outlines a label map again.
    if (m_focusConnection)
        m_focusConnection->disconnect();
    if (m_panel)
        m_panel->dataUnloaded();
    if (m_project)
        if (std::unique_ptr<DataSet> dataSet = m_project->takeCurrentDataSet())
            dataSet->release();
    // With no data set, `closePlainMode` skips the frames and finds no labelled data.
    m_dataSet = nullptr;
}

void SegmentationPanelController::onOpacityChanged(int value)
{
    m_percentLabel->setText(tr("%1%").arg(value));
    // The slider's percentage becomes a fraction, so 50 is passed on as 0.5 for both opacity
    // arguments.
    float const opacity = float(value) / 100.0f;
    m_panel->setPixelwiseOpacityVisibility(opacity, opacity, true, true);
}

// Slice objects are set to the outlines' new state instead of being flipped one by one, so all of
// them end up equal. They are touched only in the first 2D view, and only while it shows the
// image.
void SegmentationPanelController::toggleOutlines()
{
    bool const visible = !m_outlines->visible();
    m_outlines->setVisible(visible);
    ImageView2D* first = m_display.view2D(0);
    if (first && first->visibleData().contains(m_algorithm->image()))
        for (GlObject* object : first->glView().objects())
            if (object->typeName() == "GlObjectOnSlice")
                object->setVisible(visible);
}

// Ties what the views show to the host's selection. With the image selected, the label map joins
// each view that shows the image without it; with the image not selected, both leave all views.
// Nothing happens once the image or the host's label map has been deleted.
void SegmentationPanelController::onSelectedDataChanged(DataList const& selection)
{
    SharedImageSet* image = m_algorithm->image();
    if (m_busy || !image || m_imageDeleted || m_labelMapDeleted)
        return;
    // Changing the views can report a new selection, and the flag keeps that from entering this
    // method again.
    m_busy = true;
    if (selection.contains(image))
    {
        for (GUI::View* view : m_display.display().views())
        {
            DataList visible = view->visibleData();
            if (visible.contains(image) && m_algorithm->labelMap() && !visible.contains(m_algorithm->labelMap()))
            {
                visible.add(m_algorithm->labelMap());
                view->setVisibleData(visible);
            }
        }
    }
    else
    {
        DataList both;
        both.add(image);
        if (m_algorithm->labelMap())
            both.add(m_algorithm->labelMap());
        HostViews::removeFromEveryView(m_display, both);
    }
    m_busy = false;
}

// Sees the display widget's events before the widget does. H and O are used up here; everything
// else, including mouse events and keys with a command modifier, goes to the panel, whose answer
// decides whether the widget still gets it.
bool SegmentationPanelController::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_panel)
        return QWidget::eventFilter(watched, event);
    switch (event->type())
    {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        // Applies when this panel's window is active but the display's window lacks the focus: the
        // display's window then asks to be activated.
        if (isActiveWindow() && QGuiApplication::focusWindow() != m_display.windowHandle())
            if (QWindow* window = m_display.window()->windowHandle())
                window->requestActivate();
        break;
    case QEvent::KeyPress:
    {
        auto const* key = static_cast<QKeyEvent*>(event);
        if (!withoutCommandModifiers(*key))
            break;
        if (key->key() == Qt::Key_H)
        {
            toggleOutlines();
            m_display.update();
            return true;
        }
        if (key->key() == Qt::Key_O && m_opacitySlider)
        {
            // The previous value is not remembered: from 30 the key goes to 0, and the next press
            // gives 50. The slider's signal applies the opacity.
            m_opacitySlider->setValue(m_opacitySlider->value() == 0 ? 50 : 0);
            m_display.update();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return m_panel->inputEvent(event);
}

// Runs while the old data set is still whole: its edits are saved first, then the views, the
// outlines and the panel let go of it.
void SegmentationPanelController::dataSetUnloading(DataSet& dataSet)
{
    // A data set that forgot its data (the host deleted it) was saved before and is only dropped.
    if (dataSet.image)
        (void)dataSet.save(nullptr);
    HostViews::removeFromEveryView(m_display, dataOf(dataSet));
    m_outlines->setLabelMap(nullptr);
    m_outlines->setLabelDataComponent(nullptr);
    m_panel->dataUnloaded();
    // The next data set, if one follows, is taken up by `followDataSet`.
    if (m_timestampConnection)
        m_timestampConnection->disconnect();
    m_timestampConnection.reset();
    m_dataSet = nullptr;
}

// Works only with an open project; in plain mode the call does nothing.
void SegmentationPanelController::onAddImage(SharedImageSet* image)
{
    Dadoru::ProjectWrapper* wrapper = m_projectData ? m_projectData->openWrapper() : nullptr;
    if (!wrapper || !image)
        return;
    // Both settings are made before `addData` and stay on the wrapper afterwards.
    wrapper->copyData = true;
    wrapper->updateExisting = false;
    if (!wrapper->addData(*image, nullptr, {}, {}))
        return;
    Log::info(controllerCategory, "Dataset {} added.", image->name());
    // Reached only after a successful add, so a refused image does not cause the project to be
    // written.
    wrapper->save();
}

// Switches the open project to the named data set; an unknown name changes nothing. The project's
// signals take the panel and the outlines from the old data set to the new one, so only the views
// are filled here.
void SegmentationPanelController::onLoadImage(QString name)
{
    Dadoru::ProjectWrapper* wrapper = m_projectData ? m_projectData->openWrapper() : nullptr;
    DataDescriptor* descriptor = wrapper ? wrapper->findData(name.toStdString()) : nullptr;
    if (!descriptor)
        return;
    DataList const loaded = wrapper->loadAsCurrent(descriptor);
    if (DataSet* current = m_projectData->currentData())
        HostViews::showInFirstViews(m_display, *current->image, loaded);
    Log::info(controllerCategory, "Dataset {} loaded.", name.toStdString());
}

// Saves the current data set, then takes its image and label map out of the views. The project
// itself stays with its wrapper.
void SegmentationPanelController::closeProjectMode()
{
    DataSet* current = m_projectData->currentData();
    if (!current)
        return;
    DataSet::PixelwiseData* layer = current->pixelwise();
    // The edits always go back into the project, whatever "Save upon close" says.
    Log::info(controllerCategory, "Saving data to project");
    (void)current->save(nullptr);
    DataList shown;
    shown.add(current->image.get());
    if (m_algorithm->labelMap() && layer)
        shown.add(layer->labelMap.get());
    HostViews::removeFromEveryView(m_display, shown);
}

// Settles what becomes of the label map. One made here goes to the host if the image still exists
// and something was labelled; otherwise it is returned, so that the caller can keep it alive a
// little longer. A label map of the host stays where it is and only loses its unused labels.
std::unique_ptr<SharedImageSet> SegmentationPanelController::closePlainMode()
{
    std::unique_ptr<SharedImageSet> discarded;
    SharedImageSet* image = m_algorithm->image();
    SharedImageSet* labelMap = m_algorithm->labelMap();
    bool anyData = false;
    // There is no data set when `init` failed or the host deleted its data; the frames are then
    // left alone and `anyData` stays false.
    if (m_dataSet)
    {
        for (int frame = 0; frame < image->size(); ++frame)
        {
            image->get(frame)->setMask(nullptr);
            if (SharedImage* labels = labelMap->get(frame))
                labels->setMask(nullptr);
        }
        // One set flag is enough: false, true, false counts as labelled.
        if (DataSet::PixelwiseData* layer = m_dataSet->pixelwise())
            anyData = std::find(layer->hasData().begin(), layer->hasData().end(), true) != layer->hasData().end();
    }
    if (m_algorithm->labelMapCreated())
    {
        std::unique_ptr<SharedImageSet> created = m_algorithm->takeCreatedLabelMap();
        if (created && !m_imageDeleted && anyData)
        {
            // Has to happen before `add`, which takes the ownership; from then on only the
            // returned pointer is used. An image called "scan" gives "scan segmentation".
            created->components().getOrCreate<LabelDataComponent>().removeUnusedLabels(*created);
            created->setName(image->name() + " segmentation");
            Data* added = m_host.dataModel().add(std::move(created));
            DataList selection;
            selection.add(image);
            selection.add(added);
            // This changes the host's selection, but the destructor has set `m_busy`, so
            // `onSelectedDataChanged` ignores it.
            m_host.selectData(selection);
        }
        else if (created)
        {
            DataList gone;
            gone.add(created.get());
            // The views must drop the label map before it is destroyed.
            HostViews::removeFromEveryView(m_display, gone);
            discarded = std::move(created);
        }
    }
    else if (labelMap && !m_labelMapDeleted)
        labelMap->components().getOrCreate<LabelDataComponent>().removeUnusedLabels(*labelMap);
    m_host.recordAlgorithm(*m_algorithm, true);
    return discarded;
}

// The order matters throughout: the current action ends before the result is saved or handed over,
// and the outlines leave the views before they are deleted.
SegmentationPanelController::~SegmentationPanelController()
{
    m_busy = true;
    if (m_panel)
        m_panel->deactivateCurrentAction();
    for (GUI::View* view : m_display.display().views())
        view->glView().removeObject(m_outlines.get());
    // A label map made here and not handed over lives until the data set that borrowed it is gone.
    std::unique_ptr<SharedImageSet> discarded;
    if (m_projectData)
        closeProjectMode();
    else
        discarded = closePlainMode();
    // The panel was built on the project, so it lets go of its data and is destroyed before
    // `m_project`. Resetting the project releases the borrowed data set, and `discarded` is
    // destroyed only when this body ends. In project mode `m_project` is empty.
    if (m_panel)
        m_panel->dataUnloaded();
    m_outlines.reset();
    m_panel.reset();
    m_project.reset();
    disconnectAll();
}

}    // namespace Ombrelix
