/*
 * Builds the tool's page, keeps its limits in step with the data set, and runs a refinement when a
 * button or its shortcut key asks for it. Mouse and keyboard end in the same click handler, which
 * calls doOperation(). The engine behind it is made in activate() from the image and label map of
 * that moment and is dropped in deactivate(). A run sets locks, label and frames on the engine,
 * computes on a working copy in the background, swaps the result in and records one edit. The page
 * has to exist before dataSetChanged() meets an image, since that sets limits on the page's
 * widgets.
 */
#include "tools/RefineAction.h"

#include "model/DataSet.h"
#include "model/LayerDefinitions.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/qt/RunInBackground.h"
#include "sdk/seg/ImageUtils.h"
#include "sdk/seg/LabelMapRefinement.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/LabelMapEdit.h"
#include "widgets/LabelSelector.h"
#include "widgets/FrameSelector.h"
#include "widgets/UiHelpers.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace Ombrelix {

namespace {

// Ties an operation to its button, key and undo level. The text is a source string for
// translation, while levelName is used as it stands, for the undo level and for the log.
struct RefineButton
{
    RefineAction::Operation operation;
    char const* objectName;
    char const* text;
    /// The shortcut key, 0 for none.
    int key;
    char const* levelName;
};

// ui(), levelName() and inputEvent() all search this table, so an operation without a row would
// get no button, an empty level name and no shortcut. The key column is the plain letter that
// inputEvent() compares; the & in a text is Qt's separate mnemonic.
RefineButton const refineButtons[] = {
    {RefineAction::KeepLargestComponent, "LargestComponentButton", "&Keep Largest Component", Qt::Key_K, "Keep Largest Component"},
    {RefineAction::RemoveSmallComponents, "RemoveSmallComponents", "Remove Small Components", 0, "Remove Small Components"},
    {RefineAction::GaussianSmooth, "GaussianSmoothButton", "Gaussian &Smoothing", Qt::Key_S, "Gaussian Smooth"},
    {RefineAction::MedianSmooth, "MedianSmoothButton", "&Median Smoothing", Qt::Key_M, "Median Smoothing"},
    {RefineAction::FillHoles, "FillHolesButton", "&Fill Holes", Qt::Key_F, "Fill Holes"},
    {RefineAction::Dilate, "DilateButton", "&Dilate", Qt::Key_D, "Dilate"},
    {RefineAction::Erode, "ErodeButton", "&Erode", Qt::Key_E, "Erode"},
    {RefineAction::ImageBasedRefinement, "ImageRefineButton", "&Image-Based Refine", Qt::Key_I, "Image-based Refinement"},
};

// The translation context is fixed here, and it differs from the class name: renaming the class
// must leave this string alone, or the lookups would miss.
QString refineText(char const* text)
{
    return QCoreApplication::translate("AnnotationActionRefine", text);
}

}    // namespace

RefineAction::RefineAction() = default;

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// LabelMapRefinement type, which the header only declares.
RefineAction::~RefineAction() = default;

void RefineAction::configure(Properties const* properties)
{
    if (!properties)
        return;
    int value = 0;
    // Before ui() has run, the widget pointers are null and nothing is applied. A spin box clamps
    // to its current range, so a stored size of 20 becomes 8 while the maximum is 8.
    if (m_filterSize && properties->param("filterSize", value))
        m_filterSize->setValue(value);
    // A stored mode that the selector does not offer would leave it without one, and operations would then work on
    // frame 0 whatever frame is shown: such a value is ignored.
    if (m_frameSelector && properties->param("frameSelection", value) && value >= 0 && value < m_frameSelector->modeBox()->count())
        m_frameSelector->setMode(value);
    if (m_componentSize && properties->param("removeComponentsSize", value))
        m_componentSize->setValue(value);
}

void RefineAction::configuration(Properties* properties) const
{
    // ui() creates all the widgets in one go, so the null test on the filter size box stands for
    // the other two as well.
    if (!properties || !m_filterSize)
        return;
    properties->setParam("filterSize", m_filterSize->value());
    properties->setParam("frameSelection", m_frameSelector->mode());
    properties->setParam("removeComponentsSize", m_componentSize->value());
}

bool RefineAction::isProjectCompatible() const
{
    // One pixelwise layer anywhere in the project is enough here; whether one is active is the
    // separate question of areActiveLayersCompatible().
    return project && !project->pixelwiseLayers.empty();
}

bool RefineAction::isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool) const
{
    return kinds.test(Project::Pixelwise);
}

bool RefineAction::areActiveLayersCompatible() const
{
    return project && project->pixelwise() != nullptr;
}

QIcon RefineAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("RefineAction.png");
}

char const* RefineAction::levelName(Operation operation)
{
    for (RefineButton const& entry : refineButtons)
        if (entry.operation == operation)
            return entry.levelName;
    return "";
}

QPushButton* RefineAction::button(Operation operation) const
{
    // Before ui() has filled the map there is no entry, so callers have to expect null.
    auto const found = m_buttons.find(operation);
    return found == m_buttons.end() ? nullptr : found->second;
}

QWidget* RefineAction::ui(QWidget* parent)
{
    // The widgets belong to the page through Qt's parent chain; the members are plain pointers to
    // them and delete nothing.
    auto* page = new QWidget(parent);
    page->setObjectName("AnnotationActionRefine");
    page->setWindowTitle("Form");
    auto* layout = new QVBoxLayout(page);

    auto* labelGroup = new QGroupBox(refineText("Active Label"), page);
    labelGroup->setObjectName("DadorUelectorGroup");
    auto* labelLayout = new QVBoxLayout(labelGroup);
    m_labelSelector = new LabelSelector(sharedState->labelMapSettings, Flags<LabelSelector::SelectorOption>(39), labelGroup);
    labelLayout->addWidget(m_labelSelector);
    UI::adjustStyleOfTableWithinGroupBox(m_labelSelector, false);
    layout->addWidget(labelGroup);

    m_frameGroup = new QGroupBox(refineText("Frame Selection"), page);
    m_frameGroup->setObjectName("FrameGroupBox");
    auto* frameLayout = new QVBoxLayout(m_frameGroup);
    m_frameSelector = new FrameSelector(Flags<FrameSelector::Options>(31), m_frameGroup);
    frameLayout->addWidget(m_frameSelector);
    layout->addWidget(m_frameGroup);

    // Creates the button from its table row and enters it in m_buttons, where the shortcuts look
    // for it. The button itself is the context of the connection, so the handler goes away with
    // it.
    auto makeButton = [this](Operation operation, QWidget* group) {
        for (RefineButton const& entry : refineButtons)
            if (entry.operation == operation)
            {
                auto* button = new QPushButton(refineText(entry.text), group);
                button->setObjectName(entry.objectName);
                if (entry.key)
                    button->setToolTip(refineText("Press %1").arg(QKeySequence(entry.key).toString()));
                QObject::connect(button, &QPushButton::clicked, button, [this, operation] { doOperation(operation); });
                m_buttons[operation] = button;
                return button;
            }
        return static_cast<QPushButton*>(nullptr);
    };

    m_connectivityGroup = new QGroupBox(refineText("Connectivity Analysis"), page);
    m_connectivityGroup->setObjectName("ConnectivityGroupBox");
    auto* connectivity = new QVBoxLayout(m_connectivityGroup);
    connectivity->addWidget(makeButton(KeepLargestComponent, m_connectivityGroup));
    auto* smallRow = new QHBoxLayout();
    QPushButton* const removeSmall = makeButton(RemoveSmallComponents, m_connectivityGroup);
    // The size box beside it takes the room that is left, never the button's text.
    removeSmall->setMinimumWidth(removeSmall->sizeHint().width());
    smallRow->addWidget(removeSmall);
    auto* minSize = new QLabel(refineText("Min. Size:"), m_connectivityGroup);
    minSize->setObjectName("MinSizeLabel");
    minSize->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    smallRow->addWidget(minSize);
    m_componentSize = new QSpinBox(m_connectivityGroup);
    m_componentSize->setObjectName("SmallComponentsSizeSpinBox");
    // The lower bound of 1 also keeps the value positive for the unsigned conversion in
    // runOnEngine().
    m_componentSize->setRange(1, 9999);
    m_componentSize->setSuffix(" pixels");
    smallRow->addWidget(m_componentSize);
    m_componentSizeLabel = new QLabel(m_connectivityGroup);
    m_componentSizeLabel->setObjectName("SmallComponentsSizeLabel");
    smallRow->addWidget(m_componentSizeLabel);
    connectivity->addLayout(smallRow);
    connectivity->addWidget(makeButton(FillHoles, m_connectivityGroup));
    layout->addWidget(m_connectivityGroup);

    auto* filters = new QGroupBox(refineText("Filters"), page);
    filters->setObjectName("PostProcessingGroup");
    auto* filtersLayout = new QVBoxLayout(filters);
    auto* sizeRow = new QHBoxLayout();
    auto* sizeLabel = new QLabel(refineText("Filter Size (Pixels)"), filters);
    sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeRow->addWidget(sizeLabel);
    m_filterSlider = new QSlider(Qt::Horizontal, filters);
    m_filterSlider->setObjectName("KernelSizeSlider");
    m_filterSlider->setMinimum(1);
    m_filterSlider->setPageStep(1);
    sizeRow->addWidget(m_filterSlider);
    m_filterSize = new QSpinBox(filters);
    m_filterSize->setObjectName("KernelSizeSpinBox");
    m_filterSize->setMinimum(1);
    sizeRow->addWidget(m_filterSize);
    filtersLayout->addLayout(sizeRow);
    auto* grid = new QGridLayout();
    grid->addWidget(makeButton(GaussianSmooth, filters), 0, 0);
    grid->addWidget(makeButton(Dilate, filters), 0, 1);
    grid->addWidget(makeButton(Erode, filters), 0, 2);
    grid->addWidget(makeButton(MedianSmooth, filters), 1, 0);
    grid->addWidget(makeButton(ImageBasedRefinement, filters), 1, 1);
    filtersLayout->addLayout(grid);
    layout->addWidget(filters);

    // Slider and box mirror each other, and the box is the one that the operations read. These
    // connections come after the ranges are set, so the jump of the values from 0 to 1 above calls
    // no handler.
    QObject::connect(m_filterSlider, &QSlider::valueChanged, m_filterSize, [this](int value) { m_filterSize->setValue(value); });
    QObject::connect(m_filterSize, qOverload<int>(&QSpinBox::valueChanged), m_filterSlider, [this](int value) {
        // Blocking the slider's signals ends the exchange here; otherwise the slider would send
        // the value back to the box that has just changed.
        QSignalBlocker const blocker(m_filterSlider);
        m_filterSlider->setValue(value);
    });
    QObject::connect(m_componentSize, qOverload<int>(&QSpinBox::valueChanged), m_componentSize, [this] { updateComponentSizeThreshold(); });
    return page;
}

int RefineAction::filterSizeMaximum(Eigen::Vector3i const& dimensions)
{
    int smallest = std::min(dimensions.x(), dimensions.y());
    if (dimensions.z() >= 2)
        smallest = std::min(smallest, dimensions.z());
    // A grid of 512 x 512 x 30 has the smallest extent 30: half is 15, the tenth rule gives 10,
    // and the result is 10. A single slice of 512 x 512 gives 99 and 51, so 51. The cap of 99
    // decides from an extent of 1000 on.
    int const half = smallest > 199 ? 99 : smallest / 2;
    int const tenth = smallest > 109 ? smallest / 10 : 10;
    // An extent of 1 halves to 0, which would fall below the minimum of the slider and the box.
    return std::max(std::min(half, tenth), 1);
}

void RefineAction::dataSetChanged()
{
    // Without an image the limits of the previous data set stay in place.
    if (!dataSet || !dataSet->image || !dataSet->image->img())
        return;
    Image const& image = *dataSet->image->img();
    bool const volume = image.slices() >= 2;
    m_frameSelector->setSize(int(dataSet->frameCount()));
    m_frameGroup->setVisible(m_frameSelector->useful());
    int const maximum = filterSizeMaximum(image.dimensions());
    // If the slider stands above the new maximum, Qt clamps it and its signal carries the clamped
    // value to the box, before the box gets its own limit.
    m_filterSlider->setMaximum(maximum);
    m_filterSize->setMaximum(maximum);
    m_componentSize->setSuffix(volume ? " voxels" : " pixels");
    // Called directly because the volume shown depends on the new image's voxel size, even when
    // the number in the box stays the same and sends no signal.
    updateComponentSizeThreshold();
}

void RefineAction::updateComponentSizeThreshold()
{
    if (!m_componentSizeLabel)
        return;
    // The size box can change while no image is loaded; the label is then emptied, so that it does
    // not show a volume that belongs to another grid.
    if (!dataSet || !dataSet->image || !dataSet->image->img())
    {
        m_componentSizeLabel->clear();
        return;
    }
    // The world-to-data matrix: its determinant divides the voxel's volume into its world volume, sheared grids too.
    auto const [value, unit] =
        Utils::volumeDisplay(std::size_t(m_componentSize->value()), dataSet->image->img()->descriptor(), dataSet->image->matrix().inverse());
    m_componentSizeLabel->setText(value + unit);
}

void RefineAction::activate()
{
    // The old engine goes first, so that a data set without an image or label map leaves the
    // pointer null; doOperation() then returns without doing anything.
    m_engine.reset();
    DataSet::PixelwiseData* data = dataSet ? dataSet->pixelwise() : nullptr;
    if (data && data->labelMap && dataSet->image)
        m_engine = std::make_unique<Seg::LabelMapRefinement>(*dataSet->image, *data->labelMap);
}

void RefineAction::deactivate()
{
    m_engine.reset();
}

bool RefineAction::inputEvent(QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The label selector sees key presses only. The accept flag tells whether it took the key, and
    // a key it took never reaches the operations below.
    if (event->type() == QEvent::KeyPress && m_labelSelector)
    {
        m_labelSelector->keyPressEvent(key);
        if (key->isAccepted())
            return true;
    }
    for (RefineButton const& entry : refineButtons)
        if (entry.key && entry.key == key->key())
        {
            // Releases and repeats of a shortcut key are consumed as well but run nothing, so
            // holding the key down starts the operation once. click() has no effect on a disabled
            // button and otherwise takes the same path as the mouse.
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
                if (QPushButton* target = button(entry.operation))
                    target->click();
            return true;
        }
    return false;
}

void RefineAction::runOnEngine(Operation operation, int filterSize)
{
    // Called only from doOperation(), which has checked that the engine exists and has set the
    // locks, the affected label and the frames on it. The component operations and hole filling
    // take no filter size.
    Seg::LabelMapRefinement& engine = *m_engine;
    switch (operation)
    {
    case KeepLargestComponent: engine.keepNLargestComponents(1); break;
    case RemoveSmallComponents: engine.removeSmallComponents(std::nullopt, unsigned(m_componentSize->value())); break;
    case GaussianSmooth: engine.smooth(filterSize, Seg::LabelMapRefinement::Gaussian); break;
    case MedianSmooth: engine.smooth(filterSize, Seg::LabelMapRefinement::Median); break;
    case FillHoles: engine.fillHoles(); break;
    case Dilate: engine.dilate(filterSize); break;
    case Erode: engine.erode(filterSize); break;
    case ImageBasedRefinement: engine.imageBasedRefinement(filterSize); break;
    }
}

void RefineAction::doOperation(Operation operation)
{
    PixelwiseLabelType const* label = m_labelSelector ? m_labelSelector->activeLabel(true) : nullptr;
    auto const* layer = project ? project->pixelwise() : nullptr;
    if (!label || !layer || !dataSet || !m_engine)
        return;

    // The locked bits follow the label list's order; the refined label is never locked for its own operation, and a
    // label holding Background's value leaves the value 0 to Background's bit.
    std::vector<bool> const& locked = sharedState->labelMapSettings.locked;
    for (std::size_t i = 0; i < layer->types().size(); ++i)
    {
        if (holdsBackgroundValue(*layer, i))
            continue;
        std::uint8_t const value = layer->types()[i].value;
        // Called for unlocked labels too, so that a lock lifted since the last run does not linger
        // in the engine. With values 0, 1, 2, locks {false, true, true} and label 1 active, only 2
        // ends up locked. A label beyond the end of the lock list counts as unlocked.
        m_engine->lockLabel(value, value != label->value && i < locked.size() && locked[i]);
    }
    m_engine->setAffectedLabel(label->value);

    int const frameCount = int(dataSet->frameCount());
    // A negative focus is taken as frame 0. The range includes both ends and is cut to the frames
    // that exist; with no frames at all, last becomes -1 and the run stops at the test below.
    auto [first, last] = m_frameSelector->range(std::max(dataSet->image->focus(), 0));
    first = std::max(first, 0);
    last = std::min(last, frameCount - 1);
    if (first > last)
        return;
    // The engine's end is exclusive: frames 2 to 4 are passed as 2 and 5.
    m_engine->setAffectedFrames(std::size_t(first), std::size_t(last) + 1);
    int const filterSize = m_filterSize->value();

    // The frames are copied here, refined on the worker and written back here: the label map never changes under a
    // view or another tool that reads it meanwhile. The refinement needs no OpenGL context.
    m_engine->takeWorkingCopy();
    // A failure returns before swapIn(), so the label map keeps its content and no undo level
    // appears.
    try
    {
        QtHelpers::runInBackground({"Computing...", "Refine", m_connectivityGroup, false},
                                   [this, operation, filterSize](Progress::Task&) { runOnEngine(operation, filterSize); });
    }
    catch (std::exception const& error)
    {
        Log::error("", "{} failed: {}", levelName(operation), error.what());
        return;
    }
    // The refined frames have to be in the label map before the edit is committed. All frames go
    // into one edit, so a single undo step takes back the whole run.
    m_engine->swapIn();
    LabelMapEdit edit(*this);
    for (int frame = first; frame <= last; ++frame)
        edit.addFrame(std::size_t(frame));
    edit.commit(levelName(operation));
}

}    // namespace Ombrelix
