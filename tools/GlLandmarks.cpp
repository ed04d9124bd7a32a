/*
 * Draws the landmarks of the shown frame as smooth points with their names, then the focused one
 * once more at a larger size. `refreshBuffers` only collects positions and colours and marks them
 * as not uploaded; `draw` creates the GL buffers and fills them. For a slice through a volume,
 * `drawOnSlab` picks the landmarks that meet the slab, relying on m_positions having the order in
 * which `forEachNamed` visits.
 */
#include "tools/GlLandmarks.h"

#include "sdk/gl/FixedFunctionPipeline.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/RenderState.h"
#include "sdk/gl/VertexBuffer.h"
#include "sdk/view/GlView.h"

namespace Ombrelix {

namespace {

// The type decides what counts as a landmark, not the geometry, so an annotation without a point
// is placed at the origin.
Eigen::Vector3d pointOf(GeometricAnnotation const& annotation)
{
    auto const* point = std::get_if<Eigen::Vector3d>(&annotation.geometry);
    return point ? *point : Eigen::Vector3d::Zero();
}

}    // namespace

GlLandmarks::GlLandmarks(AnnotationActionSharedState::LandmarkSettings& settings) : m_settings(settings) {}

GlLandmarks::~GlLandmarks() = default;

void GlLandmarks::refreshBuffers()
{
    m_positions.clear();
    m_colours.clear();
    forEachNamed(GeometricAnnotationKind::Landmark, [&](GeometricAnnotation const& annotation, GeometricAnnotationType const& type, std::string const&) {
        m_positions.push_back(m_transformPoint(pointOf(annotation)).cast<float>());
        m_colours.push_back(Eigen::Vector4f(float(type.color[0]), float(type.color[1]), float(type.color[2]), 1.0f));
    });
    // Leaves the upload to the next `draw`, so several refreshes in a row cost one upload.
    m_uploaded = false;
    drawingChanged();
}

std::vector<GlGeometricAnnotationOverlay::Label> GlLandmarks::labels(std::optional<ShownSlab> const& slab) const
{
    std::vector<Label> result;
    if (m_settings.showNames)
        forEachNamed(GeometricAnnotationKind::Landmark, [&](GeometricAnnotation const& annotation, GeometricAnnotationType const& type,
                                                            std::string const& name) {
            result.push_back({name, m_transformPoint(pointOf(annotation)), type.color});
        }, slab);
    return result;
}

// Needs m_buffer created and filled, as `draw` does before calling it.
void GlLandmarks::drawOnSlab(ShownSlab const& slab)
{
    std::vector<Eigen::Vector3f> positions;
    std::vector<Eigen::Vector4f> colours;
    std::size_t next = 0;
    // The buffers hold the frame's landmarks in the order visited here.
    forEachNamed(GeometricAnnotationKind::Landmark, [&](GeometricAnnotation const& annotation, GeometricAnnotationType const&, std::string const&) {
        // The slab is tested here and not passed to `forEachNamed`, which would skip landmarks
        // without advancing `next`. If only the third of three meets the slab, `next` has to be 2
        // by then.
        if (slab.meets(annotation))
        {
            positions.push_back(m_positions[next]);
            colours.push_back(m_colours[next]);
        }
        ++next;
    });
    // All landmarks meet the slab, so the full buffer serves without another upload.
    if (positions.size() == m_positions.size())
    {
        m_buffer->draw(GL::Primitive::Points);
        return;
    }
    if (positions.empty())
        return;
    if (!m_slabBuffer)
        m_slabBuffer = std::make_unique<GL::VertexBuffer>(GL::VertexBuffer::Usage::StaticDraw);
    // The selection depends on the view's slab, so it is uploaded at each such draw.
    if (m_slabBuffer->setData(positions, colours))
        m_slabBuffer->draw(GL::Primitive::Points);
}

void GlLandmarks::draw(GlView const& view)
{
    auto* const pipeline = GL::InstanceManagerBase::lookup<GL::FixedFunctionPipeline>();
    if (!isBound() || m_positions.empty() || !shownIn(view) || !pipeline)
        return;
    if (!m_buffer)
        m_buffer = std::make_unique<GL::VertexBuffer>(GL::VertexBuffer::Usage::StaticDraw);
    // Keeps the result, so an upload that failed is tried again at the next draw.
    if (!m_uploaded)
        m_uploaded = m_buffer->setData(m_positions, m_colours);
    std::optional<ShownSlab> const slab = shownSlab(view);
    GL::BlendingGuard blending;
    pipeline->enable(view.viewState());
    pipeline->setPointSize(m_settings.pointSize);
    pipeline->enablePointSmoothing();
    if (slab)
        drawOnSlab(*slab);
    else
        m_buffer->draw(GL::Primitive::Points);
    pipeline->disable();

    drawLabels(view);

    GeometricAnnotation const* focus = focused(GeometricAnnotationKind::Landmark);
    // The focused landmark follows the same slab rule as the rest, so it does not show up on
    // slices it does not meet.
    if (focus && (!slab || slab->meets(*focus)))
    {
        if (!m_focusBuffer)
            m_focusBuffer = std::make_unique<GL::VertexBuffer>(GL::VertexBuffer::Usage::StaticDraw);
        m_focusBuffer->setData({m_transformPoint(pointOf(*focus)).cast<float>()});
        pipeline->enable(view.viewState());
        // This size is fixed and does not follow the point size setting.
        pipeline->setPointSize(15.0);
        pipeline->enablePointSmoothing();
        // The type cannot be null here, because `focused` returns only annotations whose type it
        // found.
        pipeline->setDefaultColor(typeOf(*focus)->color.head<3>());
        m_focusBuffer->draw(GL::Primitive::Points);
        pipeline->disable();
    }
}

}    // namespace Ombrelix
