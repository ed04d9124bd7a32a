/*
 * Turns pointer events into new, focused, moved and reshaped annotations. pointerEvent updates the
 * cursor and the line preview, then hands the event to the handler for the kind of the active
 * type. The handlers keep their progress between events in members: m_pressed marks a press
 * already taken, m_corners and m_linePreview hold what is half drawn, and the dragged members hold
 * what is being moved. For boxes, takeOverBox also places handles on the focused box, and
 * handleBoxEdited writes their shape back to the layer.
 */
#include "tools/GeometricAnnotationsAction.h"

#include "sdk/core/Log.h"
#include "sdk/image/GridBox.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/OverrideCursor.h"
#include "sdk/view/BoxAnnotationManipulator.h"
#include "sdk/view/GlBox.h"
#include "sdk/view/GlPoint.h"
#include "sdk/view/GlSliceView.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tools/GeometricAnnotationEditing.h"

#include <QPushButton>

#include <cmath>

namespace Ombrelix {

namespace {

/// Distance along the plane normal below which a click counts as lying in the first corner's slice.
constexpr double samePlane = 0.001;

bool isFlat(SharedImage const& image)
{
    Eigen::Vector3i const dimensions = image.descriptor().dimensions();
    return dimensions.z() == 1 && dimensions.y() > 1;
}

/// The direction in which the second corner of a box follows the depth click, one unit long along the slice's
/// normal: the image's axis across the slice's plane, so that the corner stays on its voxel column (on a sheared
/// grid that axis is not the normal); the normal where no axis of the image crosses the plane that way.
Eigen::Vector3d depthDirection(SharedImage const& image, Eigen::Vector3d const& normal)
{
    Eigen::Matrix3d const axes = image.matrix().topLeftCorner<3, 3>();
    int const axis = GridBox::axisAcross(axes, normal);
    // Dividing the axis by its share along the normal makes the result advance exactly one unit
    // along it. With normal (0, 0, 1) and axis (1, 0, 2) the share is 2 and the result (0.5, 0,
    // 1), so a depth of 4 shifts a corner by (2, 0, 4). A share of 0 cannot be divided by and
    // falls back to the normal.
    double const along = axis >= 0 ? normal.dot(axes.col(axis)) : 0.0;
    return along != 0.0 ? Eigen::Vector3d(axes.col(axis) / along) : normal;
}

GeometricEditing::ScreenDistance screenDistance(GUI::View& view)
{
    GL::ViewState const& state = view.glView().viewState();
    return [&state](Eigen::Vector3d const& a, Eigen::Vector3d const& b) { return (state.project(a) - state.project(b)).norm(); };
}

}    // namespace

bool GeometricAnnotationsAction::pointerEvent(bool held, Eigen::Vector3d const& point, GUI::View& view)
{
    // A point of this image never finishes what was begun on another.
    if (currentSite() != m_site)
        followSite();
    m_landmarkCursor->setPosition(point);
    // While end is empty the start follows the pointer. Once lineEvent has filled end, the start
    // stays fixed and only end follows.
    if (m_linePreview->end)
        m_linePreview->end = point;
    else
        m_linePreview->start = point;
    // The handlers dereference the layer, its annotations and the image without checking, so this
    // test has to come before the dispatch.
    if (!layer() || !currentAnnotations() || !dataSet->image->get(-1))
        return false;
    switch (activeTypeKind())
    {
    case GeometricAnnotationKind::Landmark:
        return landmarkEvent(held, point, view);
    case GeometricAnnotationKind::BoundingBox:
        return boxEvent(held, point, view);
    case GeometricAnnotationKind::LineMeasurement:
        return lineEvent(held, point, view);
    }
    return false;
}

void GeometricAnnotationsAction::updateCursor(bool held, bool hovered, bool dragging)
{
    if (dragging)
        m_cursor->set(Qt::ClosedHandCursor);
    else if (!held && hovered)
        m_cursor->set(Qt::PointingHandCursor);
    else
        m_cursor->set(Qt::ArrowCursor);
}

// A press on an unfocused landmark only focuses it. If the button stays down, the next event over
// it finds it focused and starts the drag, so one press can do both.
bool GeometricAnnotationsAction::landmarkEvent(bool held, Eigen::Vector3d const& point, GUI::View& view)
{
    DataSet::GeometricAnnotationData* data = layer();
    unsigned long const frame = currentFrame();
    std::vector<GeometricAnnotation> const& annotations = *currentAnnotations();
    std::optional<std::size_t> const hovered = GeometricEditing::hoveredLandmark(
        annotations, point, screenDistance(view), GeometricEditing::hoverThreshold(sharedState ? sharedState->landmarkSettings.pointSize : 10.0));
    auto isFocus = [&](std::size_t index) { return data->focus() == DataSet::FramePosition(frame, index); };

    bool consumed = false;
    if (!held)
    {
        consumed = m_pressed;
        m_pressed = false;
        m_draggedLandmark.reset();
    }
    else if (m_pressed)
    {
        consumed = true;
        if (!m_draggedLandmark && hovered)
        {
            if (isFocus(*hovered))
                m_draggedLandmark = hovered;
            else
                data->setFocus(frame, *hovered);
        }
        // The index may come from an earlier event, so it is checked against the list as it is
        // now. The type is kept and only the position replaced.
        if (m_draggedLandmark && *m_draggedLandmark < annotations.size())
            data->change(frame, *m_draggedLandmark, {annotations[*m_draggedLandmark].type, point});
    }
    else if (m_ui.AddLandmark->isChecked())
    {
        // Add mode is tested before hovering, so a landmark can be placed on top of another.
        // Setting m_pressed sends the rest of the press to the drag branch.
        addAnnotation({m_activeType, point});
        m_ui.AddLandmark->setChecked(false);
        m_pressed = true;
        consumed = true;
    }
    else if (hovered)
    {
        m_pressed = true;
        if (isFocus(*hovered))
            m_draggedLandmark = hovered;
        else
            data->setFocus(frame, *hovered);
        consumed = true;
    }
    updateCursor(held, hovered.has_value(), m_draggedLandmark.has_value());
    display.update();
    return consumed;
}

// Collects the corners over separate presses: the first fixes a corner and the slice's normal, the
// second completes the rectangle, and a third gives the depth where the second could not. Outside
// add mode a press only looks for a box to focus.
bool GeometricAnnotationsAction::boxEvent(bool held, Eigen::Vector3d const& point, GUI::View& view)
{
    m_cornerCursor->setPosition(point);
    auto& [first, second, third] = m_corners;
    Eigen::Vector3d const& n = m_planeNormal;
    Eigen::Vector3d const& depth = m_depthDirection;
    // Depth is the pointer's distance from the first corner along the normal; its position within
    // the slice is ignored. With normal and depth direction (0, 0, 1), first (10, 10, 5), second
    // (30, 20, 5) and the pointer at (0, 0, 12), the distance is 7 and the second corner becomes
    // (30, 20, 12).
    if (third)
        updatePreviewBox(*first + depth * (point - *first).dot(n), *second + depth * (*third - *first).dot(n));
    else if (second)
        updatePreviewBox(*first, *second + depth * (point - *first).dot(n));
    else if (first)
        updatePreviewBox(*first, point);

    if (!held)
    {
        bool const consumed = m_pressed;
        m_pressed = false;
        display.update();
        return consumed;
    }
    if (m_pressed)
        return true;
    if (!m_ui.AddBoundingBox->isChecked())
    {
        // Presses on the handles of the focused box belong to its manipulator.
        if (m_boxManipulator->interactionState() == 0)
        {
            SharedImage const& image = *dataSet->image->get(-1);
            std::optional<std::size_t> const hit = GeometricEditing::boxAt(
                *currentAnnotations(), image.worldToPixel(point), [&image](Eigen::Vector3d const& world) { return image.worldToPixel(world); },
                image.descriptor().dimensions().z() > 1);
            if (hit)
                layer()->setFocus(currentFrame(), *hit);
        }
        return false;
    }
    if (second)
    {
        // A press still in the first corner's slice gives no depth: it is consumed, but the box
        // goes on waiting.
        if (std::abs((point - *first).dot(n)) > samePlane)
        {
            third = point;
            addBB(*first, *second + depth * (*third - *first).dot(n));
        }
    }
    else if (first)
    {
        // Two corners are enough on a flat image, or when the second lies off the first one's
        // slice, as a press in another view can. Otherwise the box would have no thickness, so the
        // second corner is kept until the depth press.
        if (isFlat(*dataSet->image->get(-1)) || std::abs((point - *first).dot(n)) > samePlane)
            addBB(*first, point);
        else
        {
            second = point;
            if (GUI::RadiologyDisplay* shown = display.display())
                shown->centerSliceViewsAt((*first + point) / 2.0, dynamic_cast<ImageView2D const*>(&view));
            showDepthHint(true);
        }
    }
    else
    {
        first = point;
        // Only a 2D view supplies a normal; a press elsewhere keeps the previous one. The depth
        // direction is derived afterwards, since the corner formulas need the two to belong
        // together.
        if (auto const* slices = dynamic_cast<ImageView2D const*>(&view))
            m_planeNormal = slices->sliceView().glSlice().slice().normal();
        m_depthDirection = depthDirection(*dataSet->image->get(-1), m_planeNormal);
    }
    m_pressed = true;
    display.update();
    return true;
}

void GeometricAnnotationsAction::updatePreviewBox(Eigen::Vector3d const& a, Eigen::Vector3d const& b)
{
    SharedImage const& image = *dataSet->image->get(-1);
    if (!m_previewBox)
    {
        m_previewBox = std::make_unique<GlBox>();
        if (std::vector<GeometricAnnotationType> const* all = types(); all && m_activeType < all->size())
            m_previewBox->setColour((*all)[m_activeType].color.head<3>());
        m_previewBox->setLineWidth(4.0);
        for (InteractiveViewAdapter const& view : display.views(0))
            view.addObject(m_previewBox.get());
    }
    m_previewBox->placeOnGrid(image, a, b, isFlat(image));
}

void GeometricAnnotationsAction::addBB(Eigen::Vector3d const& a, Eigen::Vector3d const& b)
{
    SharedImage const* image = dataSet && dataSet->image ? dataSet->image->get(-1) : nullptr;
    if (!image)
        return;
    Eigen::Vector3d const pa = image->worldToPixel(a);
    Eigen::Vector3d const pb = image->worldToPixel(b);
    if (activeTypeKind() != GeometricAnnotationKind::BoundingBox)
    {
        Log::error("", "Could not add bounding box because the wrong type is selected. This should not be possible.");
        return;
    }
    addAnnotation({m_activeType, GridBox::fromPixels(*image, pa, pb)});
    m_ui.AddBoundingBox->setChecked(false);
}

void GeometricAnnotationsAction::showFocusedBoxHandles()
{
    DataSet::GeometricAnnotationData const* data = layer();
    std::vector<GeometricAnnotation> const* annotations = currentAnnotations();
    std::optional<DataSet::FramePosition> const focus = data ? data->focus() : std::nullopt;
    Geometry::AlignedBox const* box = nullptr;
    // The focus may name another frame or an index beyond the list, and get_if gives null for a
    // landmark or line. In these cases box stays null and the handles are hidden.
    if (focus && annotations && focus->first == currentFrame() && focus->second < annotations->size())
        box = std::get_if<Geometry::AlignedBox>(&(*annotations)[focus->second].geometry);
    if (box)
        takeOverBox(*box);
    else
    {
        m_boxManipulator->release();
        m_handleBox->setVisible(false);
    }
}

void GeometricAnnotationsAction::takeOverBox(Geometry::AlignedBox const& box)
{
    SharedImage const& image = *dataSet->image->get(-1);
    m_handleBox->placeOnGrid(image, box.corner(), box.oppositeCorner(), isFlat(image));
    m_handleBox->setVisible(true);
}

// Reverse of takeOverBox: reads the handles and writes the focused box, keeping its type. Does
// nothing unless the active type is a box type and the focus lies in the current frame.
void GeometricAnnotationsAction::handleBoxEdited()
{
    DataSet::GeometricAnnotationData* data = layer();
    std::vector<GeometricAnnotation> const* annotations = currentAnnotations();
    std::optional<DataSet::FramePosition> const focus = data ? data->focus() : std::nullopt;
    if (activeTypeKind() != GeometricAnnotationKind::BoundingBox || !focus || !annotations || focus->first != currentFrame()
        || focus->second >= annotations->size())
        return;
    GeometricAnnotation const& focused = (*annotations)[focus->second];
    // Only a box is reshaped by the handles.
    if (!std::holds_alternative<Geometry::AlignedBox>(focused.geometry))
        return;
    // The handles' box lies in the image's own coordinates (see `GlBox::placeOnGrid`).
    SharedImage const& image = *dataSet->image->get(-1);
    Eigen::Vector3d half = m_handleBox->size() / 2.0;
    // On a flat image both corners get the same z, whatever thickness the handles have.
    if (isFlat(image))
        half.z() = 0.0;
    Eigen::Vector3d const spacing = image.descriptor().spacing();
    // Dividing by the spacing turns lengths into pixels. Centre (10, 10, 10), size (4, 4, 4) and
    // spacing (2, 2, 1) give pa (4, 4, 8) and pb (6, 6, 12).
    Eigen::Vector3d const pa = (m_handleBox->center() - half).cwiseQuotient(spacing);
    Eigen::Vector3d const pb = (m_handleBox->center() + half).cwiseQuotient(spacing);
    data->change(focus->first, focus->second, {focused.type, GridBox::fromPixels(image, pa, pb)});
    display.update();
}

// The first call on an unfocused line only focuses it; the drag begins on a call that finds it
// focused. That is why lineEvent calls this again while the button stays down.
bool GeometricAnnotationsAction::grabLine(Eigen::Vector3d const& point, GUI::View& view)
{
    DataSet::GeometricAnnotationData* data = layer();
    unsigned long const frame = currentFrame();
    std::optional<GeometricEditing::LineGrab> const hovered = GeometricEditing::hoveredLine(
        *currentAnnotations(), point, screenDistance(view), GeometricEditing::hoverThreshold(sharedState ? sharedState->lineSettings.size : 10.0));
    if (!hovered)
        return false;
    m_pressed = true;
    if (data->focus() == DataSet::FramePosition(frame, hovered->index))
        m_draggedLine = hovered;
    else
        data->setFocus(frame, hovered->index);
    return true;
}

bool GeometricAnnotationsAction::lineEvent(bool held, Eigen::Vector3d const& point, GUI::View& view)
{
    DataSet::GeometricAnnotationData* data = layer();
    unsigned long const frame = currentFrame();
    std::vector<GeometricAnnotation> const& annotations = *currentAnnotations();
    bool const hovered = GeometricEditing::hoveredLine(annotations, point, screenDistance(view),
                                                       GeometricEditing::hoverThreshold(sharedState ? sharedState->lineSettings.size : 10.0))
                             .has_value();
    bool consumed = false;
    if (!held)
    {
        consumed = m_pressed;
        m_pressed = false;
        m_draggedLine.reset();
    }
    else if (m_pressed)
    {
        consumed = true;
        if (!m_draggedLine)
            grabLine(point, view);
        if (m_draggedLine && m_draggedLine->index < annotations.size())
            if (auto const* line = std::get_if<Geometry::LineSegment>(&annotations[m_draggedLine->index].geometry))
                data->change(frame, m_draggedLine->index, {annotations[m_draggedLine->index].type, m_draggedLine->movedTo(*line, point)});
    }
    else if (!m_ui.AddLineMeasurement->isChecked())
        consumed = grabLine(point, view);
    else if (m_linePreview->start && m_linePreview->end)
    {
        // pointerEvent has already put this event's point into end. Emptying both ends afterwards
        // lets the start follow the pointer again.
        addAnnotation({m_activeType, Geometry::LineSegment(*m_linePreview->start, *m_linePreview->end)});
        m_ui.AddLineMeasurement->setChecked(false);
        m_linePreview->start.reset();
        m_linePreview->end.reset();
        consumed = true;
    }
    else if (m_linePreview->start)
    {
        // Filling end is what fixes the start: from the next event on, pointerEvent moves end
        // alone.
        m_linePreview->end = m_linePreview->start;
        consumed = true;
    }
    updateCursor(held, hovered, m_draggedLine.has_value());
    display.update();
    return consumed;
}

}    // namespace Ombrelix
