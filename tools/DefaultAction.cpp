#include "tools/DefaultAction.h"

#include "model/DataSet.h"
#include "model/UnkeptEdits.h"
#include "network/EditRights.h"
#include "sdk/core/Properties.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/RealWorldMappingDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/image/ZeroVoxels.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/seg/ImageUtils.h"
#include "sdk/seg/LabelStatistics.h"
#include "sdk/view/InteractiveObject.h"
#include "sdk/view/LambdaManipulator.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tools/ViewUtils.h"
#include "utils/DadoruSettings.h"
#include "widgets/FrameSelector.h"
#include "widgets/TagSelector.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <Eigen/LU>

#include <cmath>
#include <iterator>
#include <optional>

namespace Ombrelix {

namespace {

/// Images of up to this many values (width x height x slices x channels) are computed on the GUI thread.
constexpr double synchronousLimit = 1000000.0;

/// The conversion of image values that the unit selector chose, with the unit of the converted values.
struct ValueMapping
{
    std::function<double(double)> function;
    std::string unit;
};

/// The mapping that the unit selector's index chooses among the image's mappings with a name; raw values for an
/// index below 0, beyond the named mappings, or an image without mappings.
ValueMapping valueMapping(SharedImageSet const& image, int mappingIndex)
{
    auto const* component = image.components().get<RealWorldMappingDataComponent>();
    if (mappingIndex < 0 || !component)
        return {};
    int named = 0;
    for (RealWorldMappingDataComponent::Mapping const& mapping : component->mappings)
        if (!mapping.name.empty() && named++ == mappingIndex)
            return {[mapping](double value) { return mapping.apply(value); }, mapping.unit};
    return {};
}

using StatisticsMap = std::unordered_map<int, Utils::Statistics>;

void setUnit(StatisticsMap& statistics, std::string const& unit)
{
    for (auto& entry : statistics)
        entry.second.text = unit;
}

template <bool withProgress>
std::unique_ptr<StatisticsMap> getLabelMapStats(SharedImageSet const* image, ValueMapping const& mapping, SharedImageSet const* labelMap,
                                                int channel, Progress* progress = nullptr)
{
    auto maps = Seg::computeLabelStatistics(image, {labelMap}, mapping.function, channel, withProgress ? progress : nullptr);
    if (maps.size() != 1)
        return nullptr;
    setUnit(maps[0], mapping.unit);
    return std::make_unique<StatisticsMap>(std::move(maps[0]));
}

template <bool withProgress>
std::unique_ptr<StatisticsMap> getLabelStatsFromBoundingBoxes(SharedImageSet const* image, ValueMapping const& mapping,
                                                              Utils::BoxList const& boxes, int channel, Progress* progress = nullptr)
{
    auto result = std::make_unique<StatisticsMap>(
        Utils::computeLabelStatisticsFromBoundingBox(image, boxes, mapping.function, channel, withProgress ? progress : nullptr));
    setUnit(*result, mapping.unit);
    return result;
}

/// The focused label-map frame, copied by the statistics' worker as it starts, so that it reads nothing the brush may
/// change: the brush waits for the copy to be taken (`VoxelCopyJob`), not for the statistics. Pages of the map that
/// hold only zeros are not copied, and a map known to be empty is not read at all: the copy of an empty map of a large
/// volume takes no memory.
class FocusedLabelsCopy
{
public:
    explicit FocusedLabelsCopy(SharedImageSet const& set)
    {
        SharedImage* const frame = set.get(-1);
        if (!frame)
            return;
        m_frame.emplace(Frame{frame->descriptor(), frame->matrix()});
        if (!frame->isAllZero())
            m_job.emplace(*frame);
    }

    /// On the worker, once: the copy as a single-frame set (empty when the map had no frame). Throws std::bad_alloc
    /// when the memory cannot be had.
    std::shared_ptr<SharedImageSet> take()
    {
        auto copy = std::make_shared<SharedImageSet>();
        if (!m_frame)
            return copy;
        if (m_job)
            copy->add(MemImage::adopt(m_frame->descriptor, m_job->take(), 0), m_frame->matrix);
        else if (std::unique_ptr<MemImage> zeros = MemImage::create(m_frame->descriptor))
            copy->add(std::move(zeros), m_frame->matrix)->markAllZero();
        return copy;
    }

private:
    struct Frame
    {
        ImageDescriptor descriptor;
        Eigen::Matrix4d matrix;
    };
    std::optional<Frame> m_frame;
    std::optional<VoxelCopyJob> m_job;
};

/// The focused frame of the dataset's image for a worker, without a copy: nothing writes the image's voxels in place
/// while it is annotated, and a frame given new voxels leaves the worker the old ones, which it keeps alive.
std::shared_ptr<SharedImageSet> shareFocusedFrame(SharedImageSet const& set)
{
    auto shared = std::make_shared<SharedImageSet>();
    if (SharedImage const* frame = set.get(-1))
        shared->add(std::make_shared<SharedImage>(frame->sharedMem(), frame->matrix()));
    return shared;
}

/// What the view button of a kind (2D, slice views, 3D) shows; with a note when the kind cannot show the image.
QString viewKindTip(std::size_t kind, bool showsImage)
{
    static char const* const tips[] = {QT_TRANSLATE_NOOP("DefaultAction", "2D view, for images of a single slice"),
                                       QT_TRANSLATE_NOOP("DefaultAction", "Axial, sagittal and coronal slice views, for volumes"),
                                       QT_TRANSLATE_NOOP("DefaultAction", "3D view, for volumes")};
    QString const tip = QCoreApplication::translate("DefaultAction", tips[kind]);
    return showsImage ? tip : tip + QCoreApplication::translate("DefaultAction", " (not for this image)");
}

QToolButton* viewButton(char const* name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText("...");
    button->setCheckable(true);
    return button;
}

}    // namespace

DefaultAction::DefaultAction()
    : m_hoverManipulator(std::make_unique<Seg::LambdaManipulator>()),
      m_hoverObject(std::make_unique<InteractiveObject>(nullptr, m_hoverManipulator.get(), false))
{
    m_hoverManipulator->setCallback(
        [this](bool left, bool right, Eigen::Vector3d const& world, GUI::View& view) { return hover(left, right, world, view); });
    DadoruSettings::settingsChanged.connect(this, [this] {
        if (dataSet && dataSet->image)
            updateImageInfo(*dataSet->image);
    });
}

DefaultAction::~DefaultAction()
{
    m_labelPopup.reset();
    for (InteractiveViewAdapter const& view : display.views())
        view.removeObject(m_hoverObject.get());
    stopStatsThreads();
}

bool DefaultAction::hover(bool leftHeld, bool rightHeld, Eigen::Vector3d const& world, GUI::View& view)
{
    DataSet::PixelwiseData* const labels = dataSet ? dataSet->pixelwise() : nullptr;
    std::optional<std::uint8_t> const value =
        labels && labels->labelMap && !leftHeld && !rightHeld ? Seg::getValueAt(*labels->labelMap, view, world) : std::nullopt;
    PixelwiseLabelType const* label = nullptr;
    if (value && *value != 0 && project->pixelwise())
        for (PixelwiseLabelType const& candidate : project->pixelwise()->types())
            if (candidate.value == *value)
            {
                label = &candidate;
                break;
            }
    if (!label)
    {
        m_labelPopup.reset();
        return false;
    }
    QColor const colour = QColor::fromRgbF(label->color[0], label->color[1], label->color[2], 1.0);
    m_labelPopup = UI::getTypePopup(std::move(m_labelPopup), QCursor::pos(), label->name, colour);
    return false;
}

QIcon DefaultAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("PointerAction.png");
}

void DefaultAction::configure(Properties const* properties)
{
    if (!properties || !m_page.widget)
        return;
    bool on = false;
    if (properties->param("Views2D", on))
        m_page.show2DViews->setChecked(on);
    if (properties->param("ViewsSlice", on))
        m_page.showSliceViews->setChecked(on);
    if (properties->param("Views3D", on))
        m_page.show3DView->setChecked(on);
    int index = 0;
    if (properties->param("ViewsLayout", index))
        m_page.viewLayout->setCurrentIndex(index);
    if (properties->param("frameSelection", index))
        m_page.frameSelector->setMode(index);
}

void DefaultAction::configuration(Properties* properties) const
{
    if (!properties || !m_page.widget)
        return;
    properties->setParam("Views2D", m_page.show2DViews->isChecked());
    properties->setParam("ViewsSlice", m_page.showSliceViews->isChecked());
    properties->setParam("Views3D", m_page.show3DView->isChecked());
    properties->setParam("ViewsLayout", m_page.viewLayout->currentIndex());
    properties->setParam("frameSelection", m_page.frameSelector->mode());
}

void DefaultAction::buildPage(QWidget* parent)
{
    Page& p = m_page;
    p.widget = new QWidget(parent);
    p.widget->setObjectName("AnnotationActionDefault");
    p.widget->setWindowTitle("Form");
    auto* layout = new QVBoxLayout(p.widget);
    layout->setObjectName("verticalLayout");

    auto* views = new QGroupBox(tr("View Layout"), p.widget);
    views->setObjectName("groupBox");
    auto* viewsLayout = new QHBoxLayout(views);
    p.show2DViews = viewButton("Show2DViews", views);
    p.showSliceViews = viewButton("ShowSliceViews", views);
    p.show3DView = viewButton("Show3DView", views);
    p.viewLayout = new QComboBox(views);
    p.viewLayout->setObjectName("ViewLayout");
    for (QWidget* widget : std::initializer_list<QWidget*>{p.show2DViews, p.showSliceViews, p.show3DView, p.viewLayout})
        viewsLayout->addWidget(widget);
    viewsLayout->addStretch();
    layout->addWidget(views);

    p.annotatedGroupBox = new QGroupBox(p.widget);
    p.annotatedGroupBox->setObjectName("AnnotatedGroupBox");
    auto* annotatedLayout = new QVBoxLayout(p.annotatedGroupBox);
    p.singleFrameAnnotated = new QPushButton(tr("Consider annotated, even if empty"), p.annotatedGroupBox);
    p.singleFrameAnnotated->setObjectName("SingleFrameAnnotated");
    p.singleFrameAnnotated->setCheckable(true);
    p.singleFrameAnnotated->setToolTip(tr("Should be used for images that do not contain any structure of interest"));
    annotatedLayout->addWidget(p.singleFrameAnnotated);
    p.rangeGroupBox = new QGroupBox(tr("Range"), p.annotatedGroupBox);
    p.rangeGroupBox->setObjectName("RangeGroupBox");
    auto* rangeLayout = new QVBoxLayout(p.rangeGroupBox);
    p.frameSelector = new FrameSelector(Flags<FrameSelector::Options>(FrameSelector::ThisAndPrevious | FrameSelector::ThisAndNext
                                                                      | FrameSelector::RangeOfFrames | FrameSelector::AllFrames),
                                        p.rangeGroupBox);
    rangeLayout->addWidget(p.frameSelector);
    p.onlyOnNonAnnotated = new QCheckBox(tr("Apply only to frames that are not actually annotated"), p.rangeGroupBox);
    p.onlyOnNonAnnotated->setObjectName("OnlyOnNonAnnotated");
    rangeLayout->addWidget(p.onlyOnNonAnnotated);
    auto* markRange = new QWidget(p.rangeGroupBox);
    markRange->setObjectName("MarkRange");
    auto* markLayout = new QHBoxLayout(markRange);
    markLayout->setContentsMargins(0, 0, 0, 0);
    p.markRangeAnnotated = new QPushButton(tr("Mark range as annotated"), markRange);
    p.markRangeAnnotated->setObjectName("MarkRangeAnnotated");
    p.markRangeNotAnnotated = new QPushButton(tr("Mark range as not annotated"), markRange);
    p.markRangeNotAnnotated->setObjectName("MarkRangeNotAnnotated");
    markLayout->addWidget(p.markRangeAnnotated);
    markLayout->addWidget(p.markRangeNotAnnotated);
    rangeLayout->addWidget(markRange);
    annotatedLayout->addWidget(p.rangeGroupBox);
    layout->addWidget(p.annotatedGroupBox);

    auto* comments = new QGroupBox(tr("Comments"), p.widget);
    comments->setObjectName("groupBox_2");
    auto* commentsLayout = new QHBoxLayout(comments);
    p.commentEdit = new QLineEdit(comments);
    p.commentEdit->setObjectName("CommentEdit");
    commentsLayout->addWidget(p.commentEdit);
    layout->addWidget(comments);

    p.tagsGroupBox = new QGroupBox(tr("Tags"), p.widget);
    p.tagsGroupBox->setObjectName("TagsGroupBox");
    auto* tagsLayout = new QVBoxLayout(p.tagsGroupBox);
    p.tagSelector = new TagSelector(project->tags.tagTypes(), p.tagsGroupBox);
    tagsLayout->addWidget(p.tagSelector);
    layout->addWidget(p.tagsGroupBox);

    p.statisticsGroupBox = new QGroupBox(tr("Statistics"), p.widget);
    p.statisticsGroupBox->setObjectName("StatisticsGroupBox");
    auto* statisticsBox = new QVBoxLayout(p.statisticsGroupBox);
    p.statisticsLayout = new QVBoxLayout;
    p.statisticsLayout->setObjectName("StatisticsLayout");
    statisticsBox->addLayout(p.statisticsLayout);
    layout->addWidget(p.statisticsGroupBox);

    p.imageInfoGroupBox = new QGroupBox(tr("Image Information"), p.widget);
    p.imageInfoGroupBox->setObjectName("ImageInfoGroupBox");
    p.imageInfoLayout = new QFormLayout(p.imageInfoGroupBox);
    p.imageInfoLayout->setObjectName("ImageInfoLayout");
    layout->addWidget(p.imageInfoGroupBox);
    layout->addStretch();
}

QWidget* DefaultAction::ui(QWidget* parent)
{
    buildPage(parent);
    Page& p = m_page;
    p.imageInfoGroupBox->hide();
    connectPage();
    refreshTagsBox();
    if (project->readOnly)
        p.annotatedGroupBox->setEnabled(false);
    setupStatisticsWidgets();

    struct ViewKind
    {
        QToolButton* button;
        char const* icon;
        char const* disabled;
        void (DisplayWidgetMultiAdapter::*show)(bool) const;
    };
    ViewKind const kinds[] = {{p.show2DViews, "IconView2D", "IconView2D_disabled", &DisplayWidgetMultiAdapter::show2DView},
                              {p.showSliceViews, "IconViewMPR", "IconViewMPR_disabled", &DisplayWidgetMultiAdapter::showMPRViews},
                              {p.show3DView, "IconView3D", "IconView3D_disabled", &DisplayWidgetMultiAdapter::show3DView}};
    for (std::size_t index = 0; index < std::size(kinds); ++index)
    {
        ViewKind const& kind = kinds[index];
        QSize const size = kind.button->iconSize();
        kind.button->setIconSize(QSize(int(std::lround(size.width() * 1.5)), int(std::lround(size.height() * 1.5))));
        kind.button->setChecked(true);
        kind.button->setIcon(QtHelpers::generateMultiSizeIcon(kind.icon, nullptr, kind.disabled));
        kind.button->setToolTip(viewKindTip(index, true));
        // Connected only now, like the layout box below.
        connect(kind.button, &QToolButton::clicked, this, [this, button = kind.button, show = kind.show](bool checked) {
            // The views of the last kind that shows the image stay: hiding them would leave the view area empty.
            if (!checked && !otherViewKindShown(button))
                return button->setChecked(true);
            (display.*show)(checked);
        });
    }
    p.viewLayout->addItem(QtHelpers::generateMultiSizeIcon("IconLayoutRows"), tr("Standard"));
    p.viewLayout->addItem(QtHelpers::generateMultiSizeIcon("IconLayoutFocusPlusStack"), tr("Stacked"));
    p.viewLayout->addItem(QtHelpers::generateMultiSizeIcon("IconLayoutFocusPlusRows"), tr("Focused"));
    p.viewLayout->setToolTip(tr("How the shown views share the view area"));

    // Connected only now, so that filling the layout box leaves the display's layout alone.
    connect(p.viewLayout, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) { display.setLayoutMode(index); });
    return p.widget;
}

bool DefaultAction::otherViewKindShown(QToolButton const* button) const
{
    for (QToolButton const* other : {m_page.show2DViews, m_page.showSliceViews, m_page.show3DView})
        if (other != button && other->isEnabled() && other->isChecked())
            return true;
    return false;
}

void DefaultAction::connectPage()
{
    Page& p = m_page;
    connect(p.singleFrameAnnotated, &QPushButton::toggled, this, [this](bool on) {
        if (dataSet)
            dataSet->descriptor.considerFrameAnnotated(std::size_t(currentFrame()), on);
    });
    connect(p.markRangeAnnotated, &QPushButton::clicked, this, [this] { markRange(true); });
    connect(p.markRangeNotAnnotated, &QPushButton::clicked, this, [this] { markRange(false); });
    // editingFinished comes again when the edit loses its focus, also to the busy dialog or a box of the request it
    // sent: only a text the user changed since is sent.
    connect(p.commentEdit, &QLineEdit::editingFinished, this, [this] {
        if (!dataSet || !m_page.commentEdit->isModified())
            return;
        m_page.commentEdit->setModified(false);
        dataSet->descriptor.requestCommentsChange(m_page.commentEdit->text());
    });
    connect(p.tagSelector, &TagSelector::changed, this, [this](int index, TagType::Kind, TagValue value) {
        if (dataSet && index >= 0)
            dataSet->descriptor.requestTagChange(std::size_t(index), value);
    });
    project->tagsChanged.connect(this, [this] {
        m_page.tagSelector->refreshAll();
        refreshTagsBox();
    });
    project->descriptorChanged.connect(this, [this](DataDescriptor* descriptor) { followDescriptor(descriptor); });
}

void DefaultAction::refreshTagsBox()
{
    m_page.tagsGroupBox->setVisible(!project->tags.tagTypes().empty());
}

int DefaultAction::currentFrame() const
{
    return dataSet && dataSet->image ? std::max(0, dataSet->image->focus()) : 0;
}

void DefaultAction::markRange(bool annotated)
{
    if (!dataSet)
        return;
    auto const [first, last] = m_page.frameSelector->range(currentFrame());
    for (int frame = first; frame <= last; ++frame)
    {
        if (annotated && m_page.onlyOnNonAnnotated->isChecked() && dataSet->hasData(std::size_t(frame)))
            continue;
        dataSet->descriptor.considerFrameAnnotated(std::size_t(frame), annotated);
    }
}

void DefaultAction::followDescriptor(DataDescriptor* descriptor)
{
    if (!dataSet || descriptor != &dataSet->descriptor)
        return;
    m_page.commentEdit->setText(descriptor->comments);
    m_page.tagSelector->refreshValues();
    QSignalBlocker blocker(m_page.singleFrameAnnotated);
    m_page.singleFrameAnnotated->setChecked(descriptor->isConsideredAnnotated(std::size_t(currentFrame())));
}

void DefaultAction::applyViewKinds()
{
    GUI::RadiologyDisplay* const shown = display.display();
    if (!shown || !dataSet || !dataSet->image)
        return;
    struct Kind
    {
        QToolButton* button;
        GUI::View* firstView;
        void (GUI::RadiologyDisplay::*show)(bool);
    };
    Kind const kinds[] = {{m_page.show2DViews, &shown->imageView2D(), &GUI::RadiologyDisplay::show2DView},
                          {m_page.showSliceViews, &shown->sliceView(0), &GUI::RadiologyDisplay::showMPRViews},
                          {m_page.show3DView, &shown->volumeView(), &GUI::RadiologyDisplay::show3DView}};
    for (std::size_t index = 0; index < std::size(kinds); ++index)
    {
        Kind const& kind = kinds[index];
        bool const accepts = ViewUtils::acceptsData(InteractiveViewAdapter(kind.firstView), *dataSet->image);
        (shown->*kind.show)(accepts && kind.button->isChecked());
        kind.button->setEnabled(accepts);
        kind.button->setToolTip(viewKindTip(index, accepts));
    }
}

void DefaultAction::dataSetChanged()
{
    if (!m_page.widget)
        return;
    Page& p = m_page;
    m_frameConnection.reset();
    m_workers.invalidate();
    if (!dataSet || !dataSet->image)
    {
        p.commentEdit->clear();
        p.tagSelector->setTagValues(nullptr);
        p.imageInfoGroupBox->hide();
        refreshStatisticsForDataSet();
        p.annotatedGroupBox->setEnabled(false);
        for (QToolButton* button : {p.show2DViews, p.showSliceViews, p.show3DView})
            button->setEnabled(false);
        return;
    }
    setupStatisticsWidgets();
    applyViewKinds();
    m_frameConnection = dataSet->image->focusChanged.connect(this, [this](int) {
        startStatsThreads();
        m_page.singleFrameAnnotated->setChecked(dataSet->descriptor.isConsideredAnnotated(std::size_t(currentFrame())));
    });
    p.singleFrameAnnotated->setChecked(dataSet->descriptor.isConsideredAnnotated(std::size_t(currentFrame())));
    // A remote project's server keeps no such marks: the box says so instead of taking marks that would be lost.
    QString const unkept = unkeptEditReason(*project, UnkeptEdit::ConsideredAnnotated);
    p.annotatedGroupBox->setEnabled(dataSet->isEditable() && unkept.isEmpty());
    p.annotatedGroupBox->setToolTip(unkept);
    p.singleFrameAnnotated->setToolTip(unkept.isEmpty() ? tr("Should be used for images that do not contain any structure of interest") : unkept);
    p.rangeGroupBox->setVisible(dataSet->image->size() > 1);
    p.frameSelector->setSize(dataSet->image->size());
    p.commentEdit->setText(dataSet->descriptor.comments);
    p.tagSelector->setTagValues(&dataSet->descriptor.tagValues.values());
    bool const mayEditTags = Network::mayEdit(project->permissions, Network::Edit::Tags);
    bool const mayEditComment = Network::mayEdit(project->permissions, Network::Edit::Comments);
    bool const recordReadOnly = project->readOnly || dataSet->descriptor.readOnly;
    p.tagSelector->setReadOnly(recordReadOnly || !mayEditTags);
    // A comment typed where it cannot be stored would be lost without a word: the box takes no input then.
    p.commentEdit->setReadOnly(recordReadOnly || !mayEditComment);
    QString tagsTooltip;
    QString commentTooltip;
    if (project->readOnly)
    {
        tagsTooltip = tr("Tags cannot be changed when the project is read-only");
        commentTooltip = tr("The comment cannot be changed when the project is read-only");
    }
    else
    {
        if (!mayEditTags)
            tagsTooltip = tr("You do not have the permission to edit tags");
        if (!mayEditComment)
            commentTooltip = tr("You do not have the permission to edit the comment");
        else if (dataSet->descriptor.readOnly)
            commentTooltip = tr("The comment cannot be changed, because the dataset is read-only");
    }
    p.tagSelector->setToolTip(tagsTooltip);
    p.commentEdit->setToolTip(commentTooltip);
    refreshStatisticsForDataSet();
    updateImageInfo(*dataSet->image);
}

void DefaultAction::activate()
{
    // Connected here, dropped on deactivation: each activation connects each layer exactly once.
    if (dataSet)
    {
        if (DataSet::PixelwiseData* labels = dataSet->pixelwise())
            m_dataConnections.push_back(labels->dataTimestampChanged.connect(this, [this](unsigned long long) { startStatsThreads(); }));
        if (DataSet::GeometricAnnotationData* annotations = dataSet->geometricAnnotations())
            m_dataConnections.push_back(
                annotations->dataTimestampChanged.connect(this, [this](unsigned long long) { startStatsThreads(); }));
    }
    if (m_page.statisticsGroupBox)
        m_page.statisticsGroupBox->setVisible(project->pixelwise() || project->geometricAnnotations());
    for (InteractiveViewAdapter const& view : display.views())
        view.addObject(m_hoverObject.get());
    startStatsThreads();
}

void DefaultAction::deactivate()
{
    for (auto const& connection : m_dataConnections)
        connection->disconnect();
    m_dataConnections.clear();
    stopStatsThreads();
    m_labelPopup.reset();
    for (InteractiveViewAdapter const& view : display.views())
        view.removeObject(m_hoverObject.get());
}

void DefaultAction::updateImageInfo(SharedImageSet const& image)
{
    if (!m_page.widget)
        return;
    QFormLayout* const rows = m_page.imageInfoLayout;
    while (rows->rowCount() > 0)
        rows->removeRow(0);
    auto const* info = image.components().get<ImageInfoDataComponent>();
    if (!info || !DadoruSettings().m_showPatientInformation.value())
    {
        m_page.imageInfoGroupBox->hide();
        return;
    }
    using Field = std::pair<char const*, std::string>;
    std::vector<std::vector<Field>> const groups = {
        {{"Patient ID", info->patientId}, {"Patient Name", info->patientName}, {"Patient Birth Date", info->patientBirthDate},
         {"Patient Comment", info->patientComment}},
        {{"Study ID", info->studyId}, {"Study Instance UID", info->studyInstanceUid}, {"Study Date", info->studyDate},
         {"Study Time", info->studyTime}, {"Study Description", info->studyDescription}},
        {{"Series Instance UID", info->seriesInstanceUid}, {"Series Number", info->seriesNumber}, {"Series Date", info->seriesDate},
         {"Series Time", info->seriesTime}, {"Series Description", info->seriesDescription}},
        {{"Frame of Reference UID", info->frameOfReferenceUid}},
    };
    int added = 0;
    for (std::size_t group = 0; group < groups.size(); ++group)
    {
        int addedHere = 0;
        for (auto const& [name, value] : groups[group])
        {
            if (value.empty())
                continue;
            auto* edit = new QLineEdit(QString::fromStdString(value));
            edit->setReadOnly(true);
            edit->setCursorPosition(0);
            rows->addRow(tr(name), edit);
            ++addedHere;
        }
        if (addedHere > 0 && group < 3)
            rows->addRow(new QWidget);
        added += addedHere;
    }
    m_page.imageInfoGroupBox->setVisible(added > 0);
}

// ---- statistics

LabelStatisticsWidget* DefaultAction::segmentationStatsWidget() const
{
    return project->pixelwise() && !m_statisticsWidgets.empty() ? m_statisticsWidgets[0] : nullptr;
}

LabelStatisticsWidget* DefaultAction::boundingBoxStatisticsWidget() const
{
    if (!project->geometricAnnotations() || m_statisticsWidgets.empty())
        return nullptr;
    std::size_t const index = project->pixelwise() ? 1 : 0;
    return index < m_statisticsWidgets.size() ? m_statisticsWidgets[index] : nullptr;
}

void DefaultAction::setupStatisticsWidgets()
{
    if (!dataSet || !m_page.widget)
        return;
    QVBoxLayout* const layout = m_page.statisticsLayout;
    while (QLayoutItem* item = layout->takeAt(0))
    {
        delete item->widget();
        delete item;
    }
    m_statisticsWidgets.clear();
    if (project->pixelwise())
        m_statisticsWidgets.push_back(addStatisticsWidget(tr("Segmentations")));
    if (project->geometricAnnotations())
        m_statisticsWidgets.push_back(addStatisticsWidget(tr("Bounding Boxes")));
    m_page.scalingWarning = new QLabel(tr("Warning: This dataset has a scaling matrix - the area/volumes take it into account."));
    m_page.statisticsHint = new QLabel(tr("Create annotations to display statistics."));
    for (QLabel* label : {m_page.scalingWarning, m_page.statisticsHint})
    {
        label->setWordWrap(true);
        label->hide();
        layout->addWidget(label);
    }
}

LabelStatisticsWidget* DefaultAction::addStatisticsWidget(QString const& title)
{
    auto* widget = new StatisticsWidget(title, m_page.statisticsGroupBox);
    widget->unitRow()->hide();
    connect(widget->unitSelector(), qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { startStatsThreads(); });
    SharedImage const* frame = dataSet && dataSet->image ? dataSet->image->get(-1) : nullptr;
    widget->channelRow()->setVisible(frame && frame->descriptor().channels() > 1);
    connect(widget->channelSelector(), qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { startStatsThreads(); });
    m_page.statisticsGroupBox->show();
    m_page.statisticsLayout->addWidget(widget);
    connect(widget->table(), &QTableWidget::cellClicked, this, [this, widget](int row, int) { centreOnRow(widget, row); });
    return widget;
}

void DefaultAction::refreshStatisticsForDataSet()
{
    if (!dataSet || !dataSet->image || !dataSet->image->get(-1))
    {
        if (m_page.scalingWarning)
            m_page.scalingWarning->hide();
        for (StatisticsWidget* widget : m_statisticsWidgets)
        {
            widget->unitRow()->hide();
            widget->channelRow()->hide();
        }
        return;
    }
    SharedImageSet const& image = *dataSet->image;
    if (project->pixelwise())
        m_page.scalingWarning->setVisible(Utils::scalesSizes(image.matrix(-1)));
    int const channels = image.get(-1)->descriptor().channels();
    auto const* mappings = image.components().get<RealWorldMappingDataComponent>();
    for (StatisticsWidget* widget : m_statisticsWidgets)
    {
        QSignalBlocker unitBlocker(widget->unitSelector());
        QSignalBlocker channelBlocker(widget->channelSelector());
        if (mappings)
        {
            widget->unitSelector()->clear();
            widget->unitSelector()->addItem(tr("Intensity"));
            for (RealWorldMappingDataComponent::Mapping const& mapping : mappings->mappings)
                if (!mapping.name.empty())
                    widget->unitSelector()->addItem(QString::fromStdString(mapping.name));
            widget->unitRow()->setVisible(widget->unitSelector()->count() > 1);
        }
        else
            widget->unitRow()->hide();
        widget->channelRow()->setVisible(channels > 1);
        if (channels > 1)
        {
            widget->channelSelector()->clear();
            for (int channel = 0; channel < channels; ++channel)
                widget->channelSelector()->addItem(QString::number(channel));
        }
    }
}

void DefaultAction::startStatsThreads()
{
    auto const updateHint = [this] {
        if (!m_page.statisticsHint)
            return;
        bool const anyShown = std::any_of(m_statisticsWidgets.begin(), m_statisticsWidgets.end(),
                                          [](StatisticsWidget* widget) { return !widget->isHidden(); });
        m_page.statisticsHint->setVisible(!anyShown);
    };
    bool const pixelwise = project->pixelwise() != nullptr;
    bool const geometric = project->geometricAnnotations() != nullptr;
    SharedImageSet* const image = dataSet ? dataSet->image.get() : nullptr;
    if (!active || (!pixelwise && !geometric) || !image || !image->get(-1) || m_statisticsWidgets.empty())
        return updateHint();
    ++m_computationsStarted;

    StatisticsWidget* const reference = segmentationStatsWidget() ? segmentationStatsWidget() : boundingBoxStatisticsWidget();
    int const mappingIndex = reference && !reference->unitRow()->isHidden() ? reference->unitSelector()->currentIndex() - 1 : -1;
    ValueMapping const mapping = valueMapping(*image, mappingIndex);
    int const channel = reference && !reference->channelRow()->isHidden() ? std::max(0, reference->channelSelector()->currentIndex()) : 0;

    Utils::BoxList boxes;
    DataSet::GeometricAnnotationData* const annotations = geometric ? dataSet->geometricAnnotations() : nullptr;
    if (annotations && std::size_t(image->focus()) < annotations->data().size())
        for (GeometricAnnotation const& annotation : annotations->data()[std::size_t(image->focus())])
            if (auto const* box = std::get_if<Geometry::AlignedBox>(&annotation.geometry))
                boxes.emplace_back(*box, annotation.type + 1);

    ImageDescriptor const& descriptor = image->get(-1)->descriptor();
    double const values = double(descriptor.width()) * descriptor.height() * descriptor.slices() * descriptor.channels();
    DataSet::PixelwiseData* const labels = pixelwise ? dataSet->pixelwise() : nullptr;
    if (values <= synchronousLimit)
    {
        if (labels && labels->labelMap)
            if (auto result = getLabelMapStats<false>(image, mapping, labels->labelMap.get(), channel))
                fillTableWithStats(*result, true);
        if (geometric)
        {
            if (!boxes.empty())
                fillTableWithStats(*getLabelStatsFromBoundingBoxes<false>(image, mapping, boxes, channel), false);
            else if (StatisticsWidget* widget = boundingBoxStatisticsWidget())
                widget->hide();
        }
        return updateHint();
    }

    for (StatisticsWidget* widget : m_statisticsWidgets)
    {
        widget->show();
        widget->showComputing();
    }
    // Workers read the focused frames as they are now (the label map's is copied by its worker as it starts, and the
    // brush waits for that copy alone), so the brush may go on painting the working label map and the user may change
    // frames while they run.
    std::shared_ptr<SharedImageSet> const frame = shareFocusedFrame(*image);
    if (labels && labels->labelMap)
    {
        auto const labelCopy = std::make_shared<FocusedLabelsCopy>(*labels->labelMap);
        m_workers.start(
            LabelStatisticsWorkers::LabelMap,
            [=](Progress* progress) {
                std::shared_ptr<SharedImageSet> const labelFrame = labelCopy->take();
                return getLabelMapStats<true>(frame.get(), mapping, labelFrame.get(), channel, progress);
            },
            [this](LabelStatisticsWorkers::Result result) { fillTableWithStats(*result, true); });
    }
    if (geometric)
    {
        if (!boxes.empty())
            m_workers.start(
                LabelStatisticsWorkers::BoundingBoxes,
                [=](Progress* progress) { return getLabelStatsFromBoundingBoxes<true>(frame.get(), mapping, boxes, channel, progress); },
                [this](LabelStatisticsWorkers::Result result) { fillTableWithStats(*result, false); });
        else if (StatisticsWidget* widget = boundingBoxStatisticsWidget())
            widget->hide();
    }
    updateHint();
}

void DefaultAction::stopStatsThreads()
{
    m_workers.stopAll();
}

LabelStatisticsWidget::ImageFacts DefaultAction::imageFacts() const
{
    LabelStatisticsWidget::ImageFacts facts;
    SharedImageSet const& image = *dataSet->image;
    ImageDescriptor const descriptor = image.get(-1)->descriptor();
    facts.volume = descriptor.slices() > 1;
    facts.centre = Eigen::Vector3d(descriptor.width() / 2, descriptor.height() / 2, descriptor.slices() / 2);
    // The amount in world units: the voxel size over the determinant of the world-to-data matrix.
    Eigen::Matrix4d const worldToData = image.matrix(-1).inverse();
    facts.amount = [descriptor, worldToData](std::uint64_t count) { return Utils::volumeDisplay(count, descriptor, worldToData); };
    return facts;
}

std::vector<LabelStatisticsWidget::Entry> DefaultAction::entries(bool isSegmentation) const
{
    std::vector<LabelStatisticsWidget::Entry> result;
    if (isSegmentation)
    {
        for (PixelwiseLabelType const& label : project->pixelwise()->types())
            result.push_back({int(label.value), label.name, label.color});
        return result;
    }
    auto const& types = project->geometricAnnotations()->types();
    for (std::size_t i = 0; i < types.size(); ++i)
        result.push_back({int(i) + 1, types[i].name, types[i].color});
    return result;
}

void DefaultAction::fillTableWithStats(std::unordered_map<int, Utils::Statistics> const& stats, bool isSegmentation)
{
    StatisticsWidget* const target = isSegmentation ? segmentationStatsWidget() : boundingBoxStatisticsWidget();
    if (!target)
        return;    // the layer's widget is gone: the result is dropped
    auto const updateHint = [this] {
        bool const anyShown = std::any_of(m_statisticsWidgets.begin(), m_statisticsWidgets.end(),
                                          [](StatisticsWidget* widget) { return !widget->isHidden(); });
        m_page.statisticsHint->setVisible(!anyShown);
    };
    if (stats.empty())
    {
        target->hide();
        return updateHint();
    }
    target->clear();
    target->show();
    updateHint();
    if (!dataSet || !dataSet->image || !(isSegmentation ? project->pixelwise() != nullptr : project->geometricAnnotations() != nullptr))
        return;
    target->fill(stats, entries(isSegmentation), imageFacts());
}

void DefaultAction::centreOnRow(StatisticsWidget* widget, int row)
{
    if (!dataSet || !dataSet->image)
        return;
    QTableWidgetItem* const name = widget->table()->item(row, 1);
    QVariant const position = name ? name->data(LabelStatisticsWidget::positionRole) : QVariant();
    if (!position.canConvert<QList<double>>())
        return;
    QList<double> const pixel = position.value<QList<double>>();
    if (pixel.size() < 3)
        return;
    Eigen::Vector3d const world = dataSet->image->get(-1)->pixelToWorld({pixel[0], pixel[1], pixel[2]});
    if (GUI::RadiologyDisplay* shown = display.display())
        shown->centerSliceViewsAt(world);
}

}    // namespace Ombrelix
