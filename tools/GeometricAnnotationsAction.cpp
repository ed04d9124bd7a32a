#include "tools/GeometricAnnotationsAction.h"

#include "sdk/core/Properties.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/IntAdjusterWidget.h"
#include "sdk/qt/OverrideCursor.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/view/BoxAnnotationManipulator.h"
#include "sdk/view/GlBox.h"
#include "sdk/view/GlPoint.h"
#include "sdk/view/InteractiveObject.h"
#include "sdk/view/LambdaManipulator.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tools/GeometricAnnotationEditing.h"
#include "tools/GlLineMeasurements.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QColor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

QString kindSuffix(GeometricAnnotationKind kind)
{
    switch (kind)
    {
    case GeometricAnnotationKind::Landmark:
        return " (Landmark)";
    case GeometricAnnotationKind::BoundingBox:
        return " (Bounding Box)";
    case GeometricAnnotationKind::LineMeasurement:
        return " (Line Measurement)";
    }
    return {};
}

IntAdjusterWidget* sizeSlider(QWidget* parent, char const* name)
{
    auto* slider = new IntAdjusterWidget(parent);
    slider->setObjectName(name);
    slider->setRange(1, 49);
    slider->setSingleStep(1);
    return slider;
}

}    // namespace

void Ui_GeometricAnnotationsAction::setupUi(QWidget* form)
{
    form->setObjectName("GeometricAnnotationsAction");
    auto* layout = new QVBoxLayout(form);
    auto group = [&](QGroupBox*& member, char const* name, QString const& title) {
        member = new QGroupBox(title, form);
        member->setObjectName(name);
        layout->addWidget(member);
        return new QVBoxLayout(member);
    };
    auto button = [](QPushButton*& member, QWidget* parent, char const* name, QString const& text, bool checkable) {
        member = new QPushButton(text, parent);
        member->setObjectName(name);
        member->setCheckable(checkable);
        parent->layout()->addWidget(member);
    };
    auto check = [](QCheckBox*& member, QWidget* parent, char const* name, QString const& text) {
        member = new QCheckBox(text, parent);
        member->setObjectName(name);
        return member;
    };

    group(groupBox, "groupBox", QObject::tr("Annotations"));
    AnnotationsView = new QTreeView(groupBox);
    AnnotationsView->setObjectName("AnnotationsView");
    AnnotationsView->setContextMenuPolicy(Qt::CustomContextMenu);
    AnnotationsView->setRootIsDecorated(true);
    AnnotationsView->setHeaderHidden(true);
    groupBox->layout()->addWidget(AnnotationsView);
    button(Clear, groupBox, "Clear", QObject::tr("Clear Annotations"), false);
    groupBox->layout()->addWidget(check(AutoFocusAnnotation, groupBox, "AutoFocusAnnotation", QObject::tr("Center Views on Selected Annotation")));

    group(GroupBoxLandmarks, "GroupBoxLandmarks", QObject::tr("Landmarks"));
    button(AddLandmark, GroupBoxLandmarks, "AddLandmark", QObject::tr("&Add Landmark"), true);
    AddLandmark->setToolTip(QObject::tr("Press A"));
    button(AddAtIntersection, GroupBoxLandmarks, "AddAtIntersection", QObject::tr("Add Landmark at Views Intersection"), false);
    AddAtIntersection->setToolTip(QObject::tr("Alt + A"));
    auto* landmarkRow = new QHBoxLayout;
    landmarkRow->addWidget(new QLabel(QObject::tr("Point Size"), GroupBoxLandmarks));
    PointSizeSlider = sizeSlider(GroupBoxLandmarks, "PointSizeSlider");
    landmarkRow->addWidget(PointSizeSlider);
    landmarkRow->addWidget(check(ShowNamesCheckBox, GroupBoxLandmarks, "ShowNamesCheckBox", QObject::tr("Show Names")));
    ShowNamesCheckBox->setChecked(true);
    static_cast<QVBoxLayout*>(GroupBoxLandmarks->layout())->addLayout(landmarkRow);

    group(GroupBoxBoundingBoxes, "GroupBoxBoundingBoxes", QObject::tr("Bounding Boxes"));
    button(AddBoundingBox, GroupBoxBoundingBoxes, "AddBoundingBox", QObject::tr("Add Bounding Box"), true);

    group(GroupBoxLines, "GroupBoxLines", QObject::tr("Line Measurements"));
    button(AddLineMeasurement, GroupBoxLines, "AddLineMeasurement", QObject::tr("Add Line Measurement"), true);
    auto* lineRow = new QHBoxLayout;
    lineRow->addWidget(new QLabel(QObject::tr("Size"), GroupBoxLines));
    LinePointSizeSlider = sizeSlider(GroupBoxLines, "LinePointSizeSlider");
    lineRow->addWidget(LinePointSizeSlider);
    lineRow->addWidget(check(ShowLineNamesCheckBox, GroupBoxLines, "ShowLineNamesCheckBox", QObject::tr("Show Names")));
    lineRow->addWidget(check(ShowLineLengthCeckBox, GroupBoxLines, "ShowLineLengthCeckBox", QObject::tr("Show Length")));
    static_cast<QVBoxLayout*>(GroupBoxLines->layout())->addLayout(lineRow);
    layout->addStretch();
}

void GlLineMeasurementToBeAdded::draw(GlView const& view)
{
    std::vector<Eigen::Vector3d> points;
    for (std::optional<Eigen::Vector3d> const& point : {start, end})
        if (point)
            points.push_back(*point);
    GlLineMeasurements::renderSingleLine(points, view, colour, settings);
}

/// Places landmarks on the surface rendered in the volume view while Add Landmark is on.
class Internal::CustomVolumeViewHandler : public GUI::EventHandler
{
public:
    CustomVolumeViewHandler(GeometricAnnotationsAction& tool, GlVolumeView& view) : m_tool(tool), m_view(view) {}

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event) override
    {
        if (!m_tool.m_page || !m_tool.m_page->isEnabled() || !m_tool.m_ui.AddLandmark->isChecked())
            return {};
        Eigen::Vector2d const origin = m_view.viewport().head<2>().cast<double>();
        Eigen::Vector2i const pixel = (event.position - origin).array().floor().cast<int>();
        switch (event.type)
        {
        case GUI::MouseEvent::Press:
            m_button = event.button;
            m_pressed = true;
            return GUI::EventResult::consumed();
        case GUI::MouseEvent::Release:
            if (m_pressed && m_button == GUI::MouseEvent::LeftButton && event.button == GUI::MouseEvent::LeftButton)
            {
                m_pressed = false;
                std::optional<Eigen::Vector3d> const hit = m_view.firstHitpointLocation(pixel);
                if (hit && m_tool.dataSet)
                {
                    m_tool.placeLandmarkIn3D(*hit);
                    return GUI::EventResult::consumed();
                }
            }
            return {};
        case GUI::MouseEvent::Move:
            if (std::optional<Eigen::Vector3d> const hit = m_view.firstHitpointLocation(pixel))
                m_tool.m_landmarkCursor->setPosition(*hit);
            return {};
        default:
            return {};
        }
    }

private:
    GeometricAnnotationsAction& m_tool;
    GlVolumeView& m_view;
    int m_button = GUI::MouseEvent::NoButton;
    bool m_pressed = false;
};

GeometricAnnotationsAction::GeometricAnnotationsAction()
    : m_model(std::make_unique<QStandardItemModel>()), m_landmarkCursor(std::make_unique<GlPoint>()),
      m_linePreview(std::make_unique<GlLineMeasurementToBeAdded>()), m_cornerCursor(std::make_unique<GlPoint>()),
      m_handleBox(std::make_unique<GlBox>()), m_boxManipulator(std::make_unique<BoxAnnotationManipulator>(*m_handleBox)),
      m_pointer(std::make_unique<Seg::LambdaManipulator>()), m_cursor(std::make_unique<OverrideCursor>())
{
    m_landmarkCursor->setSize(10.0);
    m_pointer->setCallback([this](bool held, bool, Eigen::Vector3d const& point, GUI::View& view) { return pointerEvent(held, point, view); });
    m_pointerObject = std::make_unique<InteractiveObject>(nullptr, m_pointer.get(), false);
    m_boxObject = std::make_unique<InteractiveObject>(m_handleBox.get(), m_boxManipulator.get(), false);
    m_boxManipulator->changed.connect(this, [this] { handleBoxEdited(); });
    // Shown once a box has the focus; until then its handles would edit nothing.
    m_handleBox->setVisible(false);
    m_handleBox->setLineWidth(2.0);
}

GeometricAnnotationsAction::~GeometricAnnotationsAction()
{
    if (active)
        deactivate();
    for (GlObject* object : std::initializer_list<GlObject*>{m_landmarkCursor.get(), m_linePreview.get(), m_cornerCursor.get(), m_previewBox.get()})
        removeFromViews(object);
}

void GeometricAnnotationsAction::configure(Properties const* properties)
{
    if (!properties || !m_page)
        return;
    bool focus = true;
    if (properties->param("focusOnSelection", focus))
        m_ui.AutoFocusAnnotation->setChecked(focus);
    int size = 0;
    if (properties->param("pointSize", size))
        m_ui.PointSizeSlider->setValue(size);
    bool names = true;
    if (properties->param("showNames", names))
        m_ui.ShowNamesCheckBox->setChecked(names);
}

void GeometricAnnotationsAction::configuration(Properties* properties) const
{
    if (!properties || !m_page)
        return;
    properties->setParam("focusOnSelection", m_ui.AutoFocusAnnotation->isChecked());
    properties->setParam("pointSize", m_ui.PointSizeSlider->value());
    properties->setParam("showNames", m_ui.ShowNamesCheckBox->isChecked());
}

bool GeometricAnnotationsAction::isProjectCompatible() const
{
    return project && !project->geometricAnnotationLayers.empty();
}

bool GeometricAnnotationsAction::isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool) const
{
    return kinds.test(Project::GeometricAnnotations);
}

bool GeometricAnnotationsAction::areActiveLayersCompatible() const
{
    return project && project->geometricAnnotations();
}

void GeometricAnnotationsAction::dataSetChanged()
{
    followSite();
    if (!dataSet || !m_page)
        return;
    SharedImage const* image = dataSet->image ? dataSet->image->get(-1) : nullptr;
    m_ui.AddAtIntersection->setVisible(image && image->descriptor().dimensions().z() > 1);
}

QIcon GeometricAnnotationsAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("GeometricAnnotationsAction.png", nullptr, nullptr);
}

QWidget* GeometricAnnotationsAction::ui(QWidget* parent)
{
    auto* page = new QWidget(parent);
    m_page = page;
    m_ui.setupUi(page);
    m_ui.AnnotationsView->setModel(m_model.get());
    m_ui.AnnotationsView->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_ui.AnnotationsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_ui.AutoFocusAnnotation->setChecked(true);
    if (sharedState)
    {
        m_ui.PointSizeSlider->setValue(int(sharedState->landmarkSettings.pointSize));
        m_ui.ShowNamesCheckBox->setChecked(sharedState->landmarkSettings.showNames);
        m_ui.LinePointSizeSlider->setValue(int(sharedState->lineSettings.size));
        m_ui.ShowLineNamesCheckBox->setChecked(sharedState->lineSettings.showNames);
        m_ui.ShowLineLengthCeckBox->setChecked(sharedState->lineSettings.showLength);
    }

    auto cursorToggle = [this](GlObject* cursor) {
        return [this, cursor](bool on) {
            reduceSelection();
            if (on)
                addToViews(cursor, false);
            else
                removeFromViews(cursor);
            display.update();
        };
    };
    connect(m_ui.AddLandmark, &QPushButton::toggled, this, cursorToggle(m_landmarkCursor.get()));
    connect(m_ui.AddLineMeasurement, &QPushButton::toggled, this, cursorToggle(m_linePreview.get()));
    connect(m_ui.AddBoundingBox, &QPushButton::toggled, this, [this](bool on) {
        if (on)
        {
            for (InteractiveViewAdapter const& view : display.views(0))
                view.addObject(m_cornerCursor.get());
        }
        else
        {
            removeFromViews(m_cornerCursor.get());
            removeFromViews(m_previewBox.get());
            m_previewBox.reset();
        }
        forgetBoxCorners();
        display.update();
    });
    connect(m_ui.AddAtIntersection, &QPushButton::clicked, this, [this] { addLandmarkAtIntersection(); });
    connect(m_ui.AnnotationsView, &QTreeView::customContextMenuRequested, this, [this](QPoint const& pos) { showContextMenu(pos); });
    connect(m_ui.AnnotationsView, &QTreeView::activated, this, [this](QModelIndex const& index) {
        if (m_ui.AutoFocusAnnotation->isChecked() || !dataSet || !index.parent().isValid() || !currentAnnotations())
            return;
        if (std::optional<std::size_t> const j = GeometricEditing::indexOf(*currentAnnotations(), unsigned(index.parent().row()), std::size_t(index.row())))
            centerViewsOn((*currentAnnotations())[*j]);
    });
    connect(m_ui.AnnotationsView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](QItemSelection const& selected, QItemSelection const&) { onSelectionChanged(selected); });
    connect(m_ui.Clear, &QPushButton::clicked, this, [this] { clearFrame(); });

    auto setting = [this](auto* widget, auto write) {
        return [this, widget, write](auto value) {
            if (!sharedState)
                return;
            QSignalBlocker const quiet(widget);
            write(value);
            refreshLineSettings();
            display.update();
        };
    };
    connect(m_ui.PointSizeSlider, &IntAdjusterWidget::valueChanged, this,
            setting(m_ui.PointSizeSlider, [this](int v) { sharedState->landmarkSettings.pointSize = v; }));
    connect(m_ui.ShowNamesCheckBox, &QCheckBox::toggled, this,
            setting(m_ui.ShowNamesCheckBox, [this](bool on) { sharedState->landmarkSettings.showNames = on; }));
    connect(m_ui.LinePointSizeSlider, &IntAdjusterWidget::valueChanged, this,
            setting(m_ui.LinePointSizeSlider, [this](int v) { sharedState->lineSettings.size = v; }));
    connect(m_ui.ShowLineNamesCheckBox, &QCheckBox::toggled, this,
            setting(m_ui.ShowLineNamesCheckBox, [this](bool on) { sharedState->lineSettings.showNames = on; }));
    connect(m_ui.ShowLineLengthCeckBox, &QCheckBox::toggled, this,
            setting(m_ui.ShowLineLengthCeckBox, [this](bool on) { sharedState->lineSettings.showLength = on; }));
    refreshLineSettings();
    return page;
}

DataSet::GeometricAnnotationData* GeometricAnnotationsAction::layer() const
{
    return dataSet ? dataSet->geometricAnnotations() : nullptr;
}

std::vector<GeometricAnnotationType> const* GeometricAnnotationsAction::types() const
{
    auto const* layerTypes = project ? project->geometricAnnotations() : nullptr;
    return layerTypes ? &layerTypes->types() : nullptr;
}

unsigned long GeometricAnnotationsAction::currentFrame() const
{
    int const focus = dataSet && dataSet->image ? dataSet->image->focus() : 0;
    return unsigned(std::max(focus, 0));
}

std::vector<GeometricAnnotation> const* GeometricAnnotationsAction::currentAnnotations() const
{
    DataSet::GeometricAnnotationData const* data = layer();
    if (!data || currentFrame() >= data->data().size())
        return nullptr;
    return &data->data()[currentFrame()];
}

void GeometricAnnotationsAction::setActiveType(unsigned index)
{
    std::vector<GeometricAnnotationType> const* all = types();
    m_activeType = all && index < all->size() ? index : 0;
    if (!all || all->empty())
        return;
    GeometricAnnotationType const& type = (*all)[m_activeType];
    Eigen::Vector3d const colour = type.color.head<3>();
    m_landmarkCursor->setColor(colour);
    m_linePreview->colour = colour;
    if (m_previewBox)
        m_previewBox->setColour(colour);
    m_cornerCursor->setColor(colour);
    display.update();
    if (m_page)
    {
        m_ui.GroupBoxLandmarks->setVisible(type.kind == GeometricAnnotationKind::Landmark);
        m_ui.GroupBoxBoundingBoxes->setVisible(type.kind == GeometricAnnotationKind::BoundingBox);
        m_ui.GroupBoxLines->setVisible(type.kind == GeometricAnnotationKind::LineMeasurement);
    }
}

GeometricAnnotationKind GeometricAnnotationsAction::activeTypeKind() const
{
    std::vector<GeometricAnnotationType> const* all = types();
    return all && m_activeType < all->size() ? (*all)[m_activeType].kind : GeometricAnnotationKind::Landmark;
}

void GeometricAnnotationsAction::activate()
{
    if (GUI::RadiologyDisplay* shown = display.display())
    {
        auto handler = std::make_unique<Internal::CustomVolumeViewHandler>(*this, shown->volumeView().volumeView());
        m_volumeHandler = handler.get();
        // Asked before the view's own handler, which would turn the view on the same press.
        shown->volumeView().addEventHandler(std::move(handler), 1);
    }
    setActiveType(m_activeType);
    followSite();
    showUnfinished(true);

    m_model->clear();
    if (std::vector<GeometricAnnotationType> const* all = types())
        for (std::size_t i = 0; i < all->size(); ++i)
        {
            GeometricAnnotationType const& type = (*all)[i];
            auto* row = new QStandardItem(type.name + kindSuffix(type.kind));
            row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            QPixmap swatch(48, 48);
            swatch.fill(QColor::fromRgbF(type.color[0], type.color[1], type.color[2], type.color[3]));
            row->setData(swatch, Qt::DecorationRole);
            row->setToolTip(QString("Press %1").arg(i + 1));
            m_model->appendRow(row);
        }
    resetModel();
    if (m_page)
        m_ui.AnnotationsView->expandAll();
    selectRow(typeRow(m_activeType));

    if (DataSet::GeometricAnnotationData* data = layer())
    {
        m_dataConnections.add(data->focusChanged.connect(this, [this] { onFocusChanged(); }));
        m_dataConnections.add(dataSet->image->focusChanged.connect(this, [this](int) {
            m_draggedLandmark.reset();
            followSite();
            resetModel();
        }));
        m_dataConnections.add(data->dataChanged.connect(this, [this] { resetModel(); }));
        m_dataConnections.add(data->annotationAdded.connect(
            this, [this](GeometricAnnotation const& annotation, unsigned long frame, unsigned long index) { onAnnotationAdded(annotation, frame, index); }));
        m_dataConnections.add(data->annotationRemoved.connect(
            this, [this](GeometricAnnotation annotation, unsigned long frame, unsigned long index) { onAnnotationRemoved(annotation, frame, index); }));
    }
    addToViews(m_pointerObject.get(), true);
    addToViews(m_boxObject.get(), true);
    display.update();
}

void GeometricAnnotationsAction::deactivate()
{
    if (GUI::RadiologyDisplay* shown = display.display(); shown && m_volumeHandler)
        shown->volumeView().removeEventHandler(m_volumeHandler);
    m_volumeHandler = nullptr;
    m_dataConnections.clear();
    m_model->clear();
    if (m_page)
        m_ui.AddLandmark->setChecked(false);
    removeFromViews(m_pointerObject.get());
    removeFromViews(m_boxObject.get());
    m_draggedLandmark.reset();
    m_draggedLine.reset();
    m_pressed = false;
    m_cursor->restore();
    showUnfinished(false);
}

void GeometricAnnotationsAction::showUnfinished(bool show)
{
    // A box or line still being drawn belongs to the tool: away from it, it would look like an annotation of the
    // dataset, which it is not. It comes back with the tool, where drawing goes on.
    bool const boxes = show && m_page && m_ui.AddBoundingBox->isChecked();
    bool const lines = show && m_page && m_ui.AddLineMeasurement->isChecked();
    for (InteractiveViewAdapter const& view : display.views(0))
        for (GlObject* object : std::initializer_list<GlObject*>{m_cornerCursor.get(), m_previewBox.get()})
            if (object && boxes)
                view.addObject(object);
            else if (object)
                view.removeObject(object);
    if (lines)
        addToViews(m_linePreview.get(), false);
    else
        removeFromViews(m_linePreview.get());
    showDepthHint(boxes && m_corners[1] && !m_corners[2]);
}

GeometricAnnotationsAction::DrawingSite GeometricAnnotationsAction::currentSite() const
{
    return {dataSet ? &dataSet->descriptor : nullptr, project ? project->geometricAnnotations() : nullptr, currentFrame()};
}

void GeometricAnnotationsAction::followSite()
{
    if (DrawingSite const here = currentSite(); here != m_site)
    {
        m_site = here;
        endDrawing();
    }
    showFocusedBoxHandles();
}

void GeometricAnnotationsAction::endDrawing()
{
    forgetBoxCorners();
    removeFromViews(m_previewBox.get());
    m_previewBox.reset();
    m_linePreview->start.reset();
    m_linePreview->end.reset();
    m_boxManipulator->release();
    m_draggedLandmark.reset();
    m_draggedLine.reset();
    m_pressed = false;
    display.update();
}

bool GeometricAnnotationsAction::suspended() const
{
    return m_page && !m_page->isEnabled();
}

void GeometricAnnotationsAction::setSuspended(bool suspend)
{
    for (InteractiveViewAdapter const& view : display.views(0))
    {
        if (dynamic_cast<ImageView2D*>(view.view()))
        {
            if (suspend)
                view.removeObject(m_pointerObject.get());
            else
                view.addObject(m_pointerObject.get());
        }
        if (suspend)
            view.removeObject(m_landmarkCursor.get());
        else
            view.addObject(m_landmarkCursor.get());
    }
    m_page->setEnabled(!suspend);
    display.update();
}

bool GeometricAnnotationsAction::inputEvent(QEvent* event)
{
    if (!dataSet || !m_page || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    bool const press = event->type() == QEvent::KeyPress && !key->isAutoRepeat();
    // With Ctrl or Alt a digit is the screen's: a view maximised, a window preset.
    bool const screenDigit = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (key->nativeScanCode() >= 10 && key->nativeScanCode() <= 18 && !screenDigit)
    {
        if (press)
            selectRow(typeRow(key->nativeScanCode() - 10));
        return true;
    }
    switch (key->key())
    {
    case Qt::Key_Space:
        if (press)
            setSuspended(m_page->isEnabled());
        return press;
    case Qt::Key_A:
        if (press)
        {
            switch (activeTypeKind())
            {
            case GeometricAnnotationKind::LineMeasurement:
                m_ui.AddLineMeasurement->click();
                break;
            case GeometricAnnotationKind::BoundingBox:
                m_ui.AddBoundingBox->click();
                break;
            case GeometricAnnotationKind::Landmark:
                if (key->modifiers() == Qt::AltModifier)
                    m_ui.AddAtIntersection->click();
                else
                    m_ui.AddLandmark->click();
                break;
            }
        }
        return true;
    case Qt::Key_Escape:
        if (press)
        {
            m_ui.AddLandmark->setChecked(false);
            m_ui.AddBoundingBox->setChecked(false);
            m_ui.AddLineMeasurement->setChecked(false);
        }
        return false;
    case Qt::Key_Delete:
        if (press)
            removeSelected();
        return true;
    default:
        return false;
    }
}

void GeometricAnnotationsAction::addAnnotation(GeometricAnnotation annotation)
{
    DataSet::GeometricAnnotationData* data = layer();
    if (!data)
        return;
    unsigned long const frame = currentFrame();
    data->add(frame, std::move(annotation));
    if (frame < data->data().size() && !data->data()[frame].empty())
        data->setFocus(frame, data->data()[frame].size() - 1);
}

void GeometricAnnotationsAction::addLandmarkAtIntersection()
{
    reduceSelection();
    std::optional<ViewGroupAdapter> const group = display.viewGroup(0);
    std::optional<Eigen::Vector3d> const centre = group ? group->intersectionCenter() : std::nullopt;
    if (centre && dataSet)
        addAnnotation({m_activeType, *centre});
}

void GeometricAnnotationsAction::placeLandmarkIn3D(Eigen::Vector3d const& point)
{
    if (DataSet::GeometricAnnotationData* data = layer())
        data->add(currentFrame(), {m_activeType, point});
    m_ui.AddLandmark->setChecked(false);
}

void GeometricAnnotationsAction::clearFrame()
{
    DataSet::GeometricAnnotationData* data = layer();
    if (!data)
        return;
    QMessageBox box(QMessageBox::Question, tr("Clear"), tr("Clear all annotations from this frame?"), QMessageBox::Yes | QMessageBox::No);
    UI::withoutDefaultButton(box);
    if (UI::execMessageBox(box) != QMessageBox::Yes)
        return;
    // An empty frame stays untouched, so that the dataset does not count as modified.
    if (currentAnnotations() && !currentAnnotations()->empty())
        data->clear(currentFrame());
    display.update();
}

void GeometricAnnotationsAction::addToViews(GlObject* object, bool slicesOnly)
{
    if (!object)
        return;
    std::vector<InteractiveViewAdapter> const views =
        slicesOnly || !dataSet ? display.views(0) : display.dataViews(dataSet->image.get(), 0);
    for (InteractiveViewAdapter const& view : views)
        if (!slicesOnly || dynamic_cast<ImageView2D*>(view.view()))
            view.addObject(object);
}

void GeometricAnnotationsAction::removeFromViews(GlObject* object)
{
    if (!object)
        return;
    for (InteractiveViewAdapter const& view : display.views(0))
        view.removeObject(object);
}

void GeometricAnnotationsAction::forgetBoxCorners()
{
    m_corners = {};
    showDepthHint(false);
}

void GeometricAnnotationsAction::showDepthHint(bool show)
{
    for (auto const& [view, hint] : m_depthHints)
        view->removeOverlay(hint);
    m_depthHints.clear();
    if (show)
    {
        QColor const styled(UI::resolveStyleSheetVariable("yellow"));
        Eigen::Vector4d const yellow = UI::qcolorToVec4(styled.isValid() ? styled : QColor(Qt::yellow));
        for (InteractiveViewAdapter const& adapter : display.views(0))
            if (auto* const view = dynamic_cast<ImageView2D*>(adapter.view()))
            {
                auto hint = std::make_unique<GUI::ViewOverlay>(GUI::ViewOverlay::BottomLeft, [] { return std::string(depthHintText); });
                hint->setColour(yellow);
                m_depthHints.emplace_back(view, view->addOverlay(std::move(hint)));
            }
    }
    display.update();
}

void GeometricAnnotationsAction::refreshLineSettings()
{
    if (sharedState)
        m_linePreview->settings = sharedState->lineSettings;
}

}    // namespace Ombrelix
