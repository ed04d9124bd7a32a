#include "tools/AnnotationPanel.h"

#include "model/DataSet.h"
#include "model/DisplayComponents.h"
#include "model/Project.h"
#include "network/EditRights.h"
#include "sdk/core/Log.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/QtHelpers.h"
#include "tools/AnnotationActionHelpers.h"
#include "tools/AnnotationScreen.h"
#include "tools/UndoAction.h"
#include "utils/DadoruSettings.h"
#include "widgets/ImageUtils.h"
#include "widgets/UiHelpers.h"

#include <QAbstractItemView>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace Ombrelix {

namespace {

constexpr std::chrono::milliseconds lockNoticeDuration{10000};
constexpr char const* rightBackNotice = "Your right to annotate is back: you can edit the dataset now.";

/// A page's scroll area that asks for its page's whole height, so that it takes no more room than its page needs.
class FittingScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        QSize hint = QScrollArea::sizeHint();
        if (widget())
            hint.setHeight(widget()->sizeHint().height() + 2 * frameWidth());
        return hint;
    }
};

/// Why the loaded dataset's labels cannot be edited; empty when they can.
QString readOnlyReason(Project const& project, DataSet const& dataSet)
{
    if (project.readOnly)
        return "The dataset cannot be edited because the project is read-only";
    if (dataSet.descriptor.readOnly)
        return "This dataset is read-only and cannot be edited.";
    if (!project.permissions.canAnnotate)
        return "You don't have the permission to edit this dataset.";
    if (dataSet.hasLock())
        return {};
    if (dataSet.takingLockBack())
        return "The lock on the dataset ran out while the server could not be reached. It is being taken back: your changes stay, and "
               "are saved once it is back.";
    if (dataSet.descriptor.lockedByOtherUser)
        return dataSet.descriptor.lockDescription() + ": the dataset is open read-only until the lock is released.";
    return "The dataset could not be locked for editing, so it is open read-only. Open it again to retry.";
}

bool isKeyEvent(QEvent const* event)
{
    return event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
}

}    // namespace

AnnotationPanel::AnnotationPanel(Project& project, DisplayWidgetMultiAdapter display, ThumbnailLoader& thumbnailLoader, bool compact, bool restricted,
                                 QWidget* parent)
    : QWidget(parent), m_project(project), m_display(display)
{
    m_stack = new LessSillyStackedWidget(this);
    m_dropdown = new FatDropdown(&m_currentAction, &m_actions, this);
    m_delegate = new FatDropdownDelegate(m_dropdown, &m_actions, &m_visibleActions, &m_dataSet);
    m_dropdown->setItemDelegate(m_delegate);
    m_readOnlyBox = new QGroupBox(this);
    auto* bannerLayout = new QHBoxLayout(m_readOnlyBox);
    auto* warning = new QLabel(m_readOnlyBox);
    warning->setPixmap(QtHelpers::generateMultiSizeIcon("Warning.png").pixmap(32, 32));
    m_readOnlyLabel = new QLabel(m_readOnlyBox);
    m_readOnlyLabel->setWordWrap(true);
    m_readOnlyLabel->setSizePolicy(QSizePolicy::Expanding, m_readOnlyLabel->sizePolicy().verticalPolicy());
    bannerLayout->addWidget(warning);
    bannerLayout->addWidget(m_readOnlyLabel);
    m_readOnlyBox->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_dropdown);
    layout->addWidget(m_readOnlyBox);
    layout->addWidget(m_stack);

    auto* filter = new UI::LambdaFilter(m_dropdown, [this](QObject*, QEvent* event) {
        if (event->type() == QEvent::Enter)
        {
            m_dropdown->hovered = true;
            m_dropdown->update();
        }
        else if (event->type() == QEvent::Leave)
        {
            m_dropdown->hovered = false;
            m_dropdown->helpHovered = false;
            m_dropdown->update();
        }
        else if (isKeyEvent(event))
        {
            int const key = static_cast<QKeyEvent*>(event)->key();
            if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            {
                inputEvent(event);
                m_dropdown->hidePopup();
                return true;
            }
        }
        return false;
    });
    m_dropdown->view()->installEventFilter(filter);
    m_dropdown->setMinimumHeight(61);
    if (compact)
    {
        m_dropdown->setStyleSheet(QString("min-height: %1").arg(41.25, 0, 'g'));
        m_dropdown->scale = 0.75;
        m_delegate->scale = 0.75;
    }

    LabelMapSettings& labels = m_sharedState.labelMapSettings;
    labels.changed.connect(this, [this] { refreshLabelData(); });
    if (m_project.pixelwise())
        setUpActiveLayer();
    m_project.activePixelwiseChanged.connect(this, [this](auto const*) { setUpActiveLayer(); });
    auto refreshLayers = [this] {
        LabelMapSettings& settings = m_sharedState.labelMapSettings;
        settings.layers.clear();
        for (auto const& layer : m_project.pixelwiseLayers)
            settings.layers.push_back(layer.get());
    };
    m_project.layersChanged.connect(this, [this, refreshLayers] {
        refreshLayers();
        m_sharedState.labelMapSettings.changed.emitSignal();
    });
    // The lists recolour their rows in place and the label maps take the new colours.
    m_project.labelColoursChanged.connect(this, [this] { m_sharedState.labelMapSettings.changed.emitSignal(); });
    refreshLayers();
    labels.setActiveLayer = [this](std::optional<std::size_t> index) { m_project.setActivePixelwise(index); };

    for (std::unique_ptr<AnnotationAction>& tool : AnnotationActionHelpers::instantiateActions(restricted))
    {
        int const index = int(m_actions.size());
        tool->project = &m_project;
        tool->display = m_display;
        tool->thumbnailLoader = &thumbnailLoader;
        tool->sharedState = &m_sharedState;
        tool->annotationView = dynamic_cast<AnnotationScreen*>(parent);
        QWidget* page = tool->ui(nullptr);
        if (!page)
            continue;
        if (compact)
            m_stack->insertWidget(index, page);
        else
            m_stack->insertWidget(index, scrollingPage(page, tool->keptInSight()));
        m_stack->widget(index)->setEnabled(false);
        if (QLayout* pageLayout = page->layout())
        {
            pageLayout->setContentsMargins(0, 0, 0, 0);
            pageLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
        }
        if (auto* undo = dynamic_cast<UndoAction*>(tool.get()))
        {
            m_sharedState.undo.setTool(undo);
            undo->setDataComponentsID({"ContoursStorageComponent", "FrameInfoDataComponent"});
        }
        tool->init();
        m_actions.push_back({tool->text(), tool->description(), tool->docPath(), tool->icon(), std::move(tool)});
        // A read-only project gets only its first tool, the pointer.
        if (m_project.readOnly)
            break;
    }
    if (!compact)
    {
        m_smallestWidth = 500;
        // The pages scroll: on a low screen the tool's page gets less than its height rather than the window
        // growing taller than the screen.
        m_stack->setMinimumHeight(8 * fontMetrics().height());
    }

    m_mayAnnotate = Network::mayEdit(m_project.permissions, Network::Edit::LabelMaps);
    m_project.permissionsChanged.connect(this, [this] { onRightsChanged(); });
    m_project.layersChanged.connect(this, [this] { refreshActionsAvailable(); });
    m_project.activeLayerChanged.connect(this, [this] { refreshActionsAvailable(); });
    QObject::connect(m_dropdown, &QComboBox::currentTextChanged, this, [this] { switchToRow(m_dropdown->currentIndex()); });

    m_currentAction = 0;
    refreshActionsAvailable();
    if (!m_actions.empty() && m_actions[0].action->active)
        deactivate(0);
}

AnnotationPanel::~AnnotationPanel()
{
    dataUnloaded();
    while (!m_actions.empty())
        m_actions.pop_back();
}

void AnnotationPanel::setUpActiveLayer()
{
    LabelMapSettings& settings = m_sharedState.labelMapSettings;
    auto const* layer = m_project.pixelwise();
    if (!layer)
    {
        settings.layer = nullptr;
        settings.locked.clear();
        settings.visible.clear();
        settings.active.clear();
        settings.layerIndex.reset();
        m_sharedState.painter.setCurrent(nullptr, nullptr);
    }
    else
    {
        std::size_t const count = layer->types().size();
        settings.layer = layer;
        settings.layerIndex = m_project.activePixelwise;
        settings.locked.assign(count, false);
        settings.visible.assign(count, true);
        if (count > 0)
            settings.visible[0] = false;
        if (settings.active.empty())
            settings.active = {defaultPaintingLabel(*layer)};
        DataSet::PixelwiseData* data = m_dataSet ? m_dataSet->pixelwise() : nullptr;
        if (data)
            m_sharedState.painter.setCurrent(m_dataSet->image.get(), data->labelMap.get());
        else
            m_sharedState.painter.setCurrent(nullptr, nullptr);
    }
    settings.changed.emitSignal();
}

void AnnotationPanel::refreshLabelData()
{
    DataSet::PixelwiseData* data = m_dataSet ? m_dataSet->pixelwise() : nullptr;
    auto const* layer = m_project.pixelwise();
    if (!data || !layer)
        return;
    LabelMapSettings const& settings = m_sharedState.labelMapSettings;
    Utils::setLabelDataComponent(*data->labelMap, layer->types(), settings.globalVisibility2D, settings.globalVisibility3D, settings.visible);
    m_display.update();
}

bool AnnotationPanel::isDisabled(QString const& name) const
{
    return m_project.settings.disabledActions.split(';').contains(name);
}

void AnnotationPanel::refreshActionsAvailable()
{
    std::vector<int> visible;
    for (std::size_t i = 0; i < m_actions.size(); ++i)
    {
        AnnotationAction const& tool = *m_actions[i].action;
        if (tool.isProjectCompatible() && tool.areActiveLayersCompatible() && !isDisabled(m_actions[i].text))
            visible.push_back(int(i));
    }
    if (visible == m_visibleActions)
        return;
    m_visibleActions = visible;
    bool const wasBlocked = m_dropdown->blockSignals(true);
    QString const currentText = m_dropdown->currentText();
    m_dropdown->clear();
    for (int index : m_visibleActions)
        m_dropdown->addItem(QIcon(), m_actions[std::size_t(index)].text);
    m_previousAction.reset();
    int const row = m_dropdown->findText(currentText);
    if (row >= 0 && !currentText.isEmpty())
        m_dropdown->setCurrentIndex(row);
    else
    {
        if (!m_actions.empty() && m_actions[std::size_t(m_currentAction)].action->active)
            deactivate(m_currentAction);
        m_currentAction = m_visibleActions.empty() ? 0 : m_visibleActions.front();
        m_dropdown->setCurrentIndex(0);
        m_stack->setCurrentIndex(m_currentAction);
        activateCurrentAction();
    }
    m_dropdown->blockSignals(wasBlocked);
}

void AnnotationPanel::switchToRow(int row)
{
    if (row < 0 || std::size_t(row) >= m_visibleActions.size())
        return;
    int const index = m_visibleActions[std::size_t(row)];
    if (index == m_currentAction)
        return;
    m_previousAction = m_currentAction;
    if (m_actions[std::size_t(m_currentAction)].action->active)
        deactivate(m_currentAction);
    m_stack->setCurrentIndex(index);
    m_currentAction = index;
    activateCurrentAction();
    m_dropdown->update();
}

void AnnotationPanel::deactivate(int index)
{
    AnnotationAction& tool = *m_actions[std::size_t(index)].action;
    tool.active = false;
    tool.deactivate();
    m_stack->widget(index)->setEnabled(false);
}

void AnnotationPanel::activateCurrentAction()
{
    if (m_actions.empty() || !m_dataSet)
        return;
    AnnotationAction& tool = *m_actions[std::size_t(m_currentAction)].action;
    if (tool.active || !mayWorkOn(tool, *m_dataSet) || !tool.areActiveLayersCompatible())
        return;
    Log::debug("", "Activating {}", m_actions[std::size_t(m_currentAction)].text.toStdString());
    tool.active = true;
    tool.activate();
    m_stack->widget(m_currentAction)->setEnabled(true);
}

void AnnotationPanel::deactivateCurrentAction()
{
    if (!m_actions.empty() && m_actions[std::size_t(m_currentAction)].action->active)
        deactivate(m_currentAction);
}

void AnnotationPanel::dataLoaded(DataSet& dataSet)
{
    m_dataSet = &dataSet;
    if (DataSet::PixelwiseData* data = dataSet.pixelwise(); data && dataSet.descriptor.pixelwise() && dataSet.image && dataSet.image->img(-1))
    {
        Image const& image = *dataSet.image->img(-1);
        auto const [minimum, maximum] = ViewUtils::minMaxRadius(image);
        BrushSettings& brush = m_sharedState.brushSettings;
        if (brush.radius < minimum || brush.radius > maximum)
        {
            brush.radius = float(minimum + (maximum - minimum) * 0.5);
            brush.changed.emitSignal(false);
        }
        m_sharedState.painter.setCurrent(dataSet.image.get(), data->labelMap.get());
        refreshLabelData();
    }

    m_dataSetLinks = {dataSet.lockChanged.connect(this, [this] { onLockChanged(); }),
                      m_project.descriptorChanged.connect(this, [this](DataDescriptor* changed) {
                          if (m_dataSet && changed == &m_dataSet->descriptor && !m_noticeShown)
                              refreshEditState();
                      })};
    m_noticeShown = false;
    refreshEditState();
}

void AnnotationPanel::refreshEditState()
{
    if (!m_dataSet)
        return;
    DataSet& dataSet = *m_dataSet;
    QString const banner = readOnlyReason(m_project, dataSet);
    m_readOnlyLabel->setText(banner);
    m_readOnlyBox->setVisible(!banner.isEmpty());

    // A tool may ask the user something (the undo history's leftovers): the box's event loop can replace the data
    // set meanwhile, and the tools after it are then given the new one by its own load, never this one.
    for (std::size_t index = 0; index < m_actions.size() && m_dataSet == &dataSet; ++index)
    {
        AnnotationAction& tool = *m_actions[index].action;
        bool const may = mayWorkOn(tool, dataSet);
        if (may == (tool.dataSet == &dataSet))
            continue;
        if (!may && tool.active)
            deactivate(int(index));
        tool.dataSet = may ? &dataSet : nullptr;
        tool.dataSetChanged();
    }
    // The user's changes kept from an earlier session wait until the dataset can be edited: the banner says so.
    if (UndoAction const* undo = m_sharedState.undo.tool(); m_dataSet == &dataSet && !banner.isEmpty() && undo && undo->dataSet != &dataSet)
        if (QString const kept = undo->keptChangesNotice(dataSet.descriptor); !kept.isEmpty())
            m_readOnlyLabel->setText(banner + " " + kept);
    if (m_dataSet != &dataSet)
        return;
    activateCurrentAction();
    m_dropdown->update();
}

void AnnotationPanel::onLockChanged()
{
    bool const gained = m_dataSet && m_dataSet->hasLock();
    bool const takenBack = gained && m_dataSet->takingLockBack();
    m_noticeShown = false;
    refreshEditState();
    if (!gained)
        return;
    bool const rightReturned = std::exchange(m_annotateRightReturned, false);
    if (!m_dataSet->isEditable())
        return;
    showEditableNotice(rightReturned ? rightBackNotice
                       : takenBack   ? "The lock is back: your changes are saved as before."
                                     : "The lock has been released: you can edit the dataset now.");
}

void AnnotationPanel::onRightsChanged()
{
    bool const may = Network::mayEdit(m_project.permissions, Network::Edit::LabelMaps);
    bool const returned = may && !m_mayAnnotate;
    m_mayAnnotate = may;
    m_annotateRightReturned = may && (m_annotateRightReturned || returned);
    m_noticeShown = false;
    refreshEditState();
    // With the lock still held the tools work again at once; otherwise once the lock is back.
    if (returned && m_dataSet && m_dataSet->hasLock() && m_dataSet->isEditable())
    {
        m_annotateRightReturned = false;
        showEditableNotice(rightBackNotice);
    }
}

void AnnotationPanel::showEditableNotice(QString const& text)
{
    // Said where the user looks, for a while; the banner then shows the dataset's state again.
    m_readOnlyLabel->setText(text);
    m_readOnlyBox->setVisible(true);
    m_noticeShown = true;
    QTimer::singleShot(lockNoticeDuration, this, [this, shown = m_dataSet] {
        if (m_dataSet != shown)
            return;
        m_noticeShown = false;
        refreshEditState();
    });
}

void AnnotationPanel::dataUnloaded()
{
    if (!m_dataSet)
        return;
    for (auto const& link : m_dataSetLinks)
        link->disconnect();
    m_dataSetLinks.clear();
    m_noticeShown = false;
    // The lock and rights of the dataset that goes say nothing of the next one.
    m_readOnlyLabel->clear();
    m_readOnlyBox->setVisible(false);
    if (m_dataSet->descriptor.pixelwise())
        m_sharedState.painter.setCurrent(nullptr, nullptr);
    deactivateCurrentAction();
    m_dataSet = nullptr;
    for (Action& record : m_actions)
        if (record.action->dataSet)
        {
            record.action->dataSet = nullptr;
            record.action->dataSetChanged();
        }
}

QString AnnotationPanel::bannerText() const
{
    return m_readOnlyLabel->text();
}

bool AnnotationPanel::bannerShown() const
{
    return !m_readOnlyBox->isHidden();
}

bool AnnotationPanel::inputEvent(QEvent* event)
{
    AnnotationAction* current = m_actions.empty() ? nullptr : m_actions[std::size_t(m_currentAction)].action.get();
    if (isKeyEvent(event))
    {
        auto* key = static_cast<QKeyEvent*>(event);
        bool const press = event->type() == QEvent::KeyPress && !key->isAutoRepeat();
        Qt::KeyboardModifiers const modifiers = key->modifiers() & ~Qt::KeypadModifier;
        bool const redoWithCtrlY = DadoruSettings().m_redoWithCtrlY.value();

        if (key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F12)
        {
            // The key follows the listed row: F1 chooses the first row, whatever tools are left out.
            std::size_t const row = std::size_t(key->key() - Qt::Key_F1);
            if (press && row < m_visibleActions.size())
            {
                int chosen = int(row);
                if (m_visibleActions[row] == m_currentAction && m_previousAction)
                {
                    auto previous = std::find(m_visibleActions.begin(), m_visibleActions.end(), *m_previousAction);
                    chosen = previous != m_visibleActions.end() ? int(previous - m_visibleActions.begin()) : -1;
                }
                if (chosen >= 0)
                    m_dropdown->setCurrentIndex(chosen);
            }
            return true;
        }

        bool const undo = key->key() == Qt::Key_Z && modifiers == Qt::ControlModifier;
        bool const redo = redoWithCtrlY ? key->key() == Qt::Key_Y && modifiers == Qt::ControlModifier
                                        : key->key() == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
        if (undo || redo)
        {
            if (!press)
                return true;
            if (current && current->active && m_actions[std::size_t(m_currentAction)].text == "Draw Contour" && current->inputEvent(event))
                return true;
            if (undo)
                m_sharedState.undo.previous();
            else
                m_sharedState.undo.next();
            return true;
        }
    }
    if (!current || !current->active)
        return false;
    bool const used = current->inputEvent(event);
    if (used && isKeyEvent(event))
        event->accept();
    return used;
}

bool AnnotationPanel::keepsViewsOnVoxelGrid() const
{
    AnnotationAction const* const current = m_actions.empty() ? nullptr : m_actions[std::size_t(m_currentAction)].action.get();
    return current && current->active && current->keepsViewsOnVoxelGrid();
}

void AnnotationPanel::setPixelwiseOpacityVisibility(float opacity2D, float opacity3D, bool visible2D, bool visible3D)
{
    DataSet::PixelwiseData* data = m_dataSet ? m_dataSet->pixelwise() : nullptr;
    if (!data)
        return;
    data->labelMap->components().getOrCreate<DisplayOptions2d>().setAlpha(opacity2D);
    data->labelMap->components().getOrCreate<DisplayOptions3d>().setAlpha(opacity3D);
    if (m_dataSet->image)
        m_dataSet->image->components().getOrCreate<DisplayOptions3d>().setAlpha(1.0 - opacity3D);
    LabelMapSettings& settings = m_sharedState.labelMapSettings;
    settings.globalOpacity2D = opacity2D;
    settings.globalOpacity3D = opacity3D;
    settings.globalVisibility2D = visible2D;
    settings.globalVisibility3D = visible3D;
    settings.changed.emitSignal();
}

void AnnotationPanel::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (Action const& record : m_actions)
        record.action->configuration(properties->subProperties(record.text.toStdString(), true));
    m_sharedState.configuration(properties->subProperties("actionsSharedState", true));
}

void AnnotationPanel::configure(Properties const* properties)
{
    if (properties)
    {
        if (Properties const* shared = properties->subProperties("actionsSharedState"))
            m_sharedState.configure(shared);
        for (Action& record : m_actions)
            if (Properties const* block = properties->subProperties(record.text.toStdString()))
                record.action->configure(block);
    }
    refreshActionsAvailable();
}

QWidget* AnnotationPanel::scrollingPage(QWidget* page, std::vector<QWidget*> const& keptInSight)
{
    auto* scroll = keptInSight.empty() ? new QScrollArea(m_stack) : new FittingScrollArea(m_stack);
    scroll->setWidget(page);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->horizontalScrollBar()->setEnabled(false);
    scroll->setWidgetResizable(true);
    UI::keepWideEnoughForItsWidget(scroll);
    m_pageScrolls.push_back(scroll);
    if (keptInSight.empty())
        return scroll;
    // The kept widgets follow the page's scrolling part directly; the room left over goes below them.
    auto* holder = new QWidget(m_stack);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(scroll);
    for (QWidget* widget : keptInSight)
    {
        if (QLayout* own = widget->parentWidget() ? widget->parentWidget()->layout() : nullptr)
            own->removeWidget(widget);
        layout->addWidget(widget);
    }
    layout->addStretch(1);
    return holder;
}

QSize AnnotationPanel::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    hint.setWidth(std::max(hint.width(), m_smallestWidth));
    return hint;
}

void AnnotationPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (QScrollArea* scroll : m_pageScrolls)
        scroll->widget()->setMaximumWidth(m_stack->width());
}

}    // namespace Ombrelix
