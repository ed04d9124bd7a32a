/*
 * Keeps one contour under edit in step with its annotation, manipulator, voxel preview and undo
 * states. The tool sets an annotation, calls start, then finishStep after each edit, which copies
 * the annotation's points into the selected contour and records a state. undoStep goes the other
 * way, from a recorded state into contour and manipulator. release ends the drawing but leaves the
 * selection and the undo states.
 */
#include "segmentation/ContourDrawing.h"

#include "sdk/core/Log.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ContoursStorageComponent.h"
#include "sdk/seg/SmartSplineManipulator.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/GlPointBasedAnnotation.h"
#include "sdk/view/InteractiveObject.h"
#include "sdk/view/LoopManipulator.h"
#include "sdk/view/PointBasedAnnotationManipulator.h"
#include "segmentation/ContourAnnotation.h"

#include <algorithm>

namespace Ombrelix {

// Defined here, where the classes held by the unique pointers are complete; the header only
// declares them, which is not enough to destroy them.
ContourDrawing::ContourDrawing() = default;
ContourDrawing::~ContourDrawing() = default;

// The number is the count of the frame's stored contours with this label plus one: two such
// contours give "name 3". A null store gives 1.
std::string ContourDrawing::generateContourName(Seg::Contour const& contour, Seg::ContoursStorageComponent const* store, int frame,
                                                std::string const& labelName)
{
    std::size_t sameLabel = 0;
    if (store)
        for (Seg::Contour const* other : store->contours(frame))
            sameLabel += other->label == contour.label ? 1 : 0;
    return labelName + " " + std::to_string(sameLabel + 1);
}

// Keeps a plain pointer, so the contour must outlive the selection. Recorded undo states are left
// alone; clearSelection drops them too.
void ContourDrawing::select(Seg::Contour* contour, int index)
{
    m_selected = contour;
    m_selectedIndex = index;
}

void ContourDrawing::clearSelection()
{
    select(nullptr, -1);
    m_undos.clear();
}

bool ContourDrawing::updateContour(Seg::Contour& contour, Settings const& settings, std::optional<int> activeLabel) const
{
    if (m_annotation)
        contour.points = m_annotation->points();
    if (!activeLabel)
    {
        Log::error("DrawContourAction", "Please, select an active label to add a contour");
        return false;
    }
    contour.label = *activeLabel;
    // A text that names no type falls back to a closed spline. The type is set before isClosed is
    // asked below, since the settings depend on it.
    contour.type = Seg::Contour::stringToType(settings.typeText.toStdString()).value_or(Seg::Contour::Type::ClosedSpline);
    // Radius serves two purposes: for open contours it is the page's radius, for refined closed
    // ones the refine margin. A closed contour without refinement has both optional values
    // emptied.
    if (!contour.isClosed())
    {
        contour.radius = settings.radius;
        contour.adaptiveness = settings.adaptiveness;
    }
    else if (settings.refine)
        contour.radius = settings.refineMargin;
    else
    {
        contour.radius.reset();
        contour.adaptiveness.reset();
    }
    return true;
}

bool ContourDrawing::start(std::vector<Eigen::Vector3d> const& points, std::shared_ptr<SharedImage> image)
{
    if (!m_annotation)
        return false;
    m_annotation->setPoints(points);
    PointBasedAnnotationManipulator* manipulator = nullptr;
    // The annotation's class picks the manipulator. A smart spline without an image falls through
    // to the general manipulator, because there are no edges to trace.
    if (auto* loop = dynamic_cast<GlLoop*>(m_annotation.get()))
        manipulator = new LoopManipulator(*loop);
    else if (auto* smart = dynamic_cast<GlSmartSpline*>(m_annotation.get()); smart && image)
        manipulator = new SmartSplineManipulator(*smart, std::move(image));
    else
    {
        manipulator = new PointBasedAnnotationManipulator(*m_annotation);
        manipulator->setContourGestures(true);
    }
    // Without points the user starts by placing them; existing points are only adjusted.
    manipulator->setInteractionMode(points.empty() ? PointBasedAnnotationManipulator::Place : PointBasedAnnotationManipulator::Adjust, true);
    m_manipulator = manipulator;
    m_manipulatorObject = std::make_unique<InteractiveObject>(nullptr, manipulator, true);
    m_drawing = true;
    return true;
}

// Stored with the drawing flag false, so undoing back to this state reports Editing rather than
// Placing. An empty contour records nothing.
void ContourDrawing::recordStart()
{
    if (m_selected && !m_selected->points.empty())
        m_undos.push({*m_selected, false});
}

void ContourDrawing::makePreview(SharedImageSet const* labelMap, int frame, double outlineThickness)
{
    // Dropped before the check, so a null label map leaves no preview of an earlier drawing
    // behind.
    m_preview.reset();
    m_previewOutline.reset();
    if (!labelMap)
        return;
    // The preview holds a single image, so it is always addressed at index 0, while the label map
    // uses the frame.
    m_preview = std::make_unique<SharedImageSet>(labelMap->mem(frame)->clone());
    m_preview->setModality(Data::Modality::Label);
    // The copied matrix puts the preview at the same place as the label map's frame.
    m_preview->get(0)->setMatrix(labelMap->get(frame)->matrix());
    // Has to exist before the outline is given the component below.
    m_preview->components().getOrCreate<LabelDataComponent>();
    m_previewOutline = std::make_unique<GlIsolineRenderer>(outlineThickness);
    m_previewOutline->setLabelMap(m_preview->getShared(0));
    m_previewOutline->setLabelDataComponent(m_preview->components().get<LabelDataComponent>());
}

bool ContourDrawing::updatePreview(SharedImageSet const& reference, SharedImageSet const& labelMap, int frame, std::array<bool, 256> const& locked,
                                   bool volume)
{
    if (!m_annotation || !m_preview || !m_selected)
        return false;
    // For a closed contour on a volume no voxels are computed, yet the preview still counts as
    // ready.
    if (!volume || !m_selected->isClosed())
    {
        auto const mask = m_selected->labelMapFromContour(reference);
        auto* preview = static_cast<std::uint8_t*>(m_preview->mem(0)->data());
        auto const* current = static_cast<std::uint8_t const*>(labelMap.mem(frame)->data());
        // Without a mask the count is 0 and the preview keeps its voxels.
        std::size_t const count = std::min(m_preview->mem(0)->elementCount(), mask ? mask->elementCount() : 0);
        // Each voxel is rebuilt from the label map, so those the contour has left get their label
        // back. A voxel of label 3 under the mask becomes 255, or stays 3 if label 3 is locked.
        // The 8-bit label always fits the 256 lock entries.
        for (std::size_t i = 0; i < count; ++i)
            preview[i] = (*mask)[i] == 1 && !locked[current[i]] ? 255 : current[i];
        m_preview->get(0)->setDirtyMem();
    }
    m_previewReady = true;
    return true;
}

void ContourDrawing::colourPreview(LabelDataComponent const& labelConfigs, int label, std::optional<Eigen::Vector4d> const& layerColour)
{
    if (!m_preview)
        return;
    auto& target = m_preview->components().getOrCreate<LabelDataComponent>();
    // Copies all label settings first; the entry for 255 is set last, or this copy would replace
    // it.
    target.assign(labelConfigs);
    LabelDataComponent::LabelConfig config = labelConfigs.labelConfig(label).value_or(LabelDataComponent::LabelConfig{});
    if (!labelConfigs.hasLabel(label) && layerColour)
        config.color = *layerColour;
    // Forced on, so the contour being drawn shows even if its label is hidden.
    config.visible2d = true;
    config.visible3d = true;
    target.setLabelConfig(255, config);
}

// Clears the plain manipulator pointer together with the object built around it, so that no stale
// pointer remains. The annotation and the outline stay.
void ContourDrawing::releaseManipulator()
{
    m_manipulatorObject.reset();
    m_manipulator = nullptr;
    m_preview.reset();
}

void ContourDrawing::release()
{
    // Goes first, because the manipulator was built on a reference to the annotation that is reset
    // next.
    releaseManipulator();
    m_annotation.reset();
    m_previewOutline.reset();
    m_drawing = false;
    m_previewReady = false;
}

void ContourDrawing::followAnnotation()
{
    if (m_selected && m_annotation)
    {
        m_selected->points = m_annotation->points();
        ContourAnnotation::refreshCurve(*m_annotation, *m_selected);
    }
}

ContourDrawing::Step ContourDrawing::finishStep()
{
    Step step;
    if (!m_selected || !m_manipulator)
        return step;
    // The points are copied before the push, so the recorded state includes the step just
    // finished.
    followAnnotation();
    bool const placing = m_manipulator->interactionMode() == PointBasedAnnotationManipulator::Place;
    m_undos.push({*m_selected, placing});
    bool const freeform = m_selected->type == Seg::Contour::Type::ClosedLoop || m_selected->type == Seg::Contour::Type::SmartSpline;
    // Once its points are no longer being placed, a loop or smart spline is complete, and the step
    // ends here without touching the creation mode or asking for a preview.
    if (freeform && !placing)
    {
        step.acceptAsClosedSpline = true;
        return step;
    }
    if (m_selected->creationMode != Seg::Contour::Manual)
    {
        m_selected->creationMode = Seg::Contour::Manual;
        step.becameManual = true;
    }
    step.previewDue = m_manipulator->interactionMode() == PointBasedAnnotationManipulator::Edit;
    return step;
}

// Changes only the stored contour; the annotation keeps its class, so the tool has to replace it
// to show a closed spline.
bool ContourDrawing::convertToClosedSpline()
{
    if (!m_selected || !m_annotation)
        return false;
    auto const* smart = dynamic_cast<GlSmartSpline const*>(m_annotation.get());
    m_selected->type = Seg::Contour::Type::ClosedSpline;
    m_selected->points = smart ? smart->controlPoints() : m_annotation->points();
    return true;
}

ContourDrawing::Restored ContourDrawing::undoStep(bool redo)
{
    ActiveContourUndos::Undo const* state = redo ? m_undos.next() : m_undos.previous();
    if (!state)
    {
        // Back at the first state of a contour whose first point was still being placed: no point is left.
        if (!redo && m_undos.index() == 0 && m_undos.current() && m_undos.current()->drawing && m_manipulator)
        {
            m_manipulator->setPoints({});
            m_selected->points.clear();
        }
        return Restored::Nothing;
    }
    if (!m_selected || !m_manipulator || !m_annotation)
        return Restored::Nothing;
    // Only the points come back; label, type and settings keep their present values.
    m_selected->points = state->contour.points;
    m_manipulator->setPoints(state->contour.points);
    // Runs after the manipulator has the points, since the curve is drawn from those of the
    // annotation.
    ContourAnnotation::refreshCurve(*m_annotation, *m_selected);
    if (!state->drawing)
        return Restored::Editing;
    m_manipulator->setInteractionMode(PointBasedAnnotationManipulator::Place, true);
    return Restored::Placing;
}

bool ContourDrawing::canRedo() const
{
    // The sign is checked before the cast: an index of -1 would wrap around to 0 after adding one
    // and pass. With 3 states, index 1 can redo and index 2 cannot.
    return m_selected && m_undos.index() >= 0 && std::size_t(m_undos.index()) + 1 < m_undos.size();
}

}    // namespace Ombrelix
