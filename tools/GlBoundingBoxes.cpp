/*
 * Turns the annotations of the shown frame into box objects and draws their outlines in few
 * batches. `update` makes one GlBox per annotation, whatever its kind, so an index into m_boxes is
 * also an index into the frame's annotations; focus, labels and the drawn mask all rely on that.
 * `draw` combines the axis the view looks along with the set of boxes it shows into a key for
 * cached GPU outlines, which `uploadOutlines` fills on a miss. Each rebuild empties the cache, so
 * new outlines are uploaded at the next draw.
 */
#include "tools/GlBoundingBoxes.h"

#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/gl/VertexBuffer.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlBox.h"
#include "sdk/view/GlView.h"

namespace Ombrelix {

// One cache entry of m_outlines. Depending on the key's axis, `uploadOutlines` fills either the
// faces or the edge runs, and the other stays empty.
struct GlBoundingBoxes::Outlines
{
    /// The depth of the slice they were made for, where the section depends on it.
    std::optional<double> sectionDepth;
    /// Views that look along an axis of the boxes: the face across it, one outline per box.
    GL::OutlineBuffer faces;
    /// Other views: all edges of consecutive boxes of one line width, one buffer each.
    struct EdgeRun
    {
        double width = 1.0;
        GL::LineBuffer edges;
    };
    std::vector<std::unique_ptr<EdgeRun>> edgeRuns;
};

// Constructor and destructor are defined here because destroying the unique_ptr members needs the
// complete types Outlines and GlBox, which the header only declares.
GlBoundingBoxes::GlBoundingBoxes() = default;

GlBoundingBoxes::~GlBoundingBoxes() = default;

// An image of one slice counts only if it has more than one row; a missing image counts as not
// two-dimensional.
bool GlBoundingBoxes::isTwoDimensional() const
{
    Image const* image = m_dataSet && m_dataSet->image ? m_dataSet->image->img(-1) : nullptr;
    return image && image->height() > 1 && image->slices() == 1;
}

void GlBoundingBoxes::update()
{
    m_boxes.clear();
    if (std::vector<GeometricAnnotation> const* annotations = frameAnnotations())
        for (GeometricAnnotation const& annotation : *annotations)
            addGlBox(annotation);
    // Must follow the filling of m_boxes: it sets the line widths of the new boxes and drops
    // outlines uploaded from the old ones.
    adjustFocus();
    drawingChanged();
}

std::unique_ptr<GlBox> GlBoundingBoxes::makeBox(Geometry::AlignedBox const& aligned, SharedImage const& frame, bool twoDimensional,
                                                Eigen::Vector3d const& colour)
{
    auto box = std::make_unique<GlBox>();
    box->setColour(colour);
    box->placeOnGrid(frame, aligned.corner(), aligned.oppositeCorner(), twoDimensional);
    return box;
}

void GlBoundingBoxes::addGlBox(GeometricAnnotation const& annotation)
{
    GeometricAnnotationType const* type = typeOf(annotation);
    // Annotations of another geometry get a default box as a placeholder. Leaving them out would
    // shift later indices, and focus and labels would pick the wrong box.
    Geometry::AlignedBox const aligned =
        std::holds_alternative<Geometry::AlignedBox>(annotation.geometry) ? std::get<Geometry::AlignedBox>(annotation.geometry) : Geometry::AlignedBox();
    // m_dataSet needs no check: `update` gets here only with annotations present, and `setData`
    // keeps those only together with a dataset that has an image. An annotation without a known
    // type gets yellow.
    m_boxes.push_back(makeBox(aligned, *m_dataSet->image->get(-1), isTwoDimensional(), type ? type->color.head<3>() : Eigen::Vector3d(1.0, 1.0, 0.0)));
}

void GlBoundingBoxes::adjustFocus()
{
    auto const focus = m_annotations ? m_annotations->focus() : std::nullopt;
    // The focus is a pair of frame and annotation index: with {3, 1} and frame 3 shown, m_boxes[1]
    // becomes 4 wide and the others 2. On any other frame all stay at 2.
    for (std::size_t i = 0; i < m_boxes.size(); ++i)
        m_boxes[i]->setLineWidth(focus && focus->first == currentFrame() && focus->second == i ? 4.0 : 2.0);
    // Line widths are stored with the uploaded runs, so a moved focus makes them stale even if no
    // box moved.
    m_outlines.clear();
}

std::vector<GlGeometricAnnotationOverlay::Label> GlBoundingBoxes::labels(std::optional<ShownSlab> const& slab) const
{
    std::vector<Label> result;
    std::vector<GeometricAnnotation> const* annotations = frameAnnotations();
    if (!annotations)
        return result;
    Eigen::Vector3d shift = Eigen::Vector3d::Zero();
    // On a 2D frame the anchor moves by one pixel along x and y: with a spacing of 0.5, a lower
    // corner at (10, 20) gives (10.5, 20.5) in the box's coordinates.
    if (isTwoDimensional())
        shift.head<2>() = m_dataSet->image->img(-1)->descriptor().spacing().head<2>();
    forEachNamed(GeometricAnnotationKind::BoundingBox, [&](GeometricAnnotation const& annotation, GeometricAnnotationType const& type,
                                                           std::string const& name) {
        // The index comes from the annotation's address, which works because `forEachNamed` passes
        // references into this same vector. Visiting copies would break it.
        GlBox const& box = *m_boxes[std::size_t(&annotation - annotations->data())];
        Eigen::Vector3d anchor = (box.matrix() * (box.center() - box.size() / 2 + shift).homogeneous()).head<3>();
        // On a sheared grid the lower corner lies elsewhere on the screen than the box's section in the slice.
        if (int const axis = slab ? box.axisAcross(slab->normal) : -1; axis >= 0)
            anchor = box.alongAxisInto(anchor, axis, slab->normal * slab->offset, slab->normal);
        result.push_back({name, anchor, type.color});
    }, slab);
    return result;
}

std::vector<bool> GlBoundingBoxes::drawnBoxes(std::optional<ShownSlab> const& slab) const
{
    std::vector<GeometricAnnotation> const* annotations = frameAnnotations();
    std::vector<bool> drawn(m_boxes.size(), false);
    // Entries past the shorter of the two lists stay false, as do placeholders whose type is not a
    // bounding box.
    for (std::size_t i = 0; annotations && i < annotations->size() && i < m_boxes.size(); ++i)
        if (GeometricAnnotationType const* type = typeOf((*annotations)[i]); type && type->kind == GeometricAnnotationKind::BoundingBox)
            drawn[i] = !slab || slab->meets((*annotations)[i]);
    return drawn;
}

bool GlBoundingBoxes::uploadOutlines(int faceAxis, std::vector<bool> const& drawnBoxes, GlView const& view, Outlines& outlines) const
{
    std::vector<GlBox const*> drawn;
    for (std::size_t i = 0; i < drawnBoxes.size(); ++i)
        if (drawnBoxes[i])
            drawn.push_back(m_boxes[i].get());
    if (faceAxis >= 0)
    {
        std::vector<GL::Outline> faces;
        for (GlBox const* box : drawn)
            faces.push_back(box->outlineSeenIn(faceAxis, view));
        return GL::LineRenderer::makeOutlineData(faces, outlines.faces);
    }
    std::vector<Eigen::Vector3d> points;
    std::vector<Eigen::Vector4d> colours;
    double width = 0.0;
    bool uploaded = true;
    // Closes the current run, if it holds points, and starts an empty one. The upload stands
    // before `&& uploaded` so that it is still tried after an earlier run failed.
    auto const endRun = [&] {
        if (points.empty())
            return;
        auto run = std::make_unique<Outlines::EdgeRun>();
        run->width = width;
        uploaded = GL::LineRenderer::makeVertexData(points, colours, GL::Primitive::Lines, run->edges) && uploaded;
        outlines.edgeRuns.push_back(std::move(run));
        points.clear();
        colours.clear();
    };
    for (GlBox const* box : drawn)
    {
        // A run has a single width, so a change of width starts a new one: widths 2, 2, 4, 2 give
        // three runs and keep the boxes' order. The first box finds no points yet, so no empty run
        // is made.
        if (box->lineWidth() != width)
        {
            endRun();
            width = box->lineWidth();
        }
        std::vector<Eigen::Vector3d> const edges = box->edges();
        points.insert(points.end(), edges.begin(), edges.end());
        // One colour per edge point keeps both lists equally long; `homogeneous` appends 1 as
        // alpha.
        colours.insert(colours.end(), edges.size(), box->colour().homogeneous());
    }
    // The loop closes a run only when the width changes, so the last one is still open here.
    endRun();
    return uploaded;
}

void GlBoundingBoxes::draw(GlView const& view)
{
    if (!isBound() || !shownIn(view))
        return;
    drawLabels(view);
    auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
    if (!lines)
        return;
    // The first box stands for all of them, as they share the frame's orientation.
    int const faceAxis = m_boxes.empty() ? -1 : m_boxes.front()->axisSeenAlong(view.viewState());
    std::optional<double> const sectionDepth = faceAxis >= 0 ? m_boxes.front()->sectionDepth(faceAxis, view) : std::nullopt;
    OutlinesKey const key{faceAxis, drawnBoxes(shownSlab(view))};
    std::unique_ptr<Outlines>& outlines = m_outlines[key];
    // The key leaves out the depth, so an entry made at another depth is dropped here and made
    // again below.
    if (outlines && outlines->sectionDepth != sectionDepth)
        outlines.reset();
    if (!outlines)
    {
        outlines = std::make_unique<Outlines>();
        outlines->sectionDepth = sectionDepth;
        if (!uploadOutlines(faceAxis, key.second, view, *outlines))
        {
            // Erasing the entry lets the next draw try again. It also ends the life of what
            // `outlines` refers to, so nothing may use that reference afterwards.
            m_outlines.erase(key);
            return;
        }
    }
    lines->render(outlines->faces, view.viewState());
    // White leaves the vertices' colours as they are.
    for (std::unique_ptr<Outlines::EdgeRun> const& run : outlines->edgeRuns)
        lines->render(run->edges, GL::LineRenderer::Options(Eigen::Vector3d::Ones(), run->width), view.viewState());
}

}    // namespace Ombrelix
