/*
 * Binds an overlay to one dataset's annotations and works out what each view shows of them and
 * when it has to be made again. `setData` connects the signals of the image and the annotations to
 * `refreshBuffers`, which subclasses implement. A drawing key from a shared counter tells whether
 * the labels kept per view still hold. For slice views through a volume, `shownSlab` derives the
 * slab of world on show, and `meets` compares an annotation's extent along the normal with it.
 */
#include "tools/GlGeometricAnnotationOverlay.h"

#include "model/Project.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlSliceView.h"

#include <Eigen/LU>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>

namespace Ombrelix {

namespace {

// The first number is 1, which leaves 0 to mean that no key was given yet, both in m_drawingKey
// and in ViewLabels.
std::uint64_t nextOverlayDrawingKey()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}    // namespace

void GlGeometricAnnotationOverlay::setData(DataSet const* dataSet)
{
    // The old dataset's signals must go first, or they would go on refreshing an overlay that
    // shows another dataset.
    disconnectAll();
    m_dataSet = nullptr;
    m_annotations = dataSet ? dataSet->geometricAnnotations() : nullptr;
    if (!m_annotations || !dataSet->image || !dataSet->project.geometricAnnotations())
    {
        // With this null, `frameAnnotations` returns null, so the refresh below rebuilds to
        // nothing.
        m_annotations = nullptr;
        m_types.clear();
        refreshBuffers();
        return;
    }
    m_dataSet = dataSet;
    m_types = dataSet->project.geometricAnnotations()->types();
    // Dataset and types have to be set before this, since rebuilding looks up both.
    refreshBuffers();
    dataSet->image->focusChanged.connect(this, [this](int) { refreshBuffers(); });
    m_annotations->dataTimestampChanged.connect(this, [this](unsigned long long) { refreshBuffers(); });
    m_annotations->focusChanged.connect(this, [this] { refreshBuffers(); });
}

bool GlGeometricAnnotationOverlay::shownIn(GlView const& view) const
{
    return view.kind() == GlView::SliceKind ? m_shownIn2D : m_shownIn3D;
}

std::size_t GlGeometricAnnotationOverlay::currentFrame() const
{
    // A negative focus counts as frame 0.
    return m_dataSet && m_dataSet->image ? std::size_t(std::max(0, m_dataSet->image->focus())) : 0;
}

std::vector<GeometricAnnotation> const* GlGeometricAnnotationOverlay::frameAnnotations() const
{
    // The image may show a frame for which no annotation list exists. The pointer returned below
    // leads into the annotation data itself and should not be kept across edits.
    if (!m_annotations || currentFrame() >= m_annotations->data().size())
        return nullptr;
    return &m_annotations->data()[currentFrame()];
}

GeometricAnnotationType const* GlGeometricAnnotationOverlay::typeOf(GeometricAnnotation const& annotation) const
{
    return annotation.type < m_types.size() ? &m_types[annotation.type] : nullptr;
}

GeometricAnnotation const* GlGeometricAnnotationOverlay::focused(GeometricAnnotationKind kind) const
{
    std::vector<GeometricAnnotation> const* annotations = frameAnnotations();
    auto const focus = m_annotations ? m_annotations->focus() : std::nullopt;
    // The focus may name another frame or an index beyond this frame's list; both count as no
    // focus here.
    if (!annotations || !focus || focus->first != currentFrame() || focus->second >= annotations->size())
        return nullptr;
    GeometricAnnotation const& annotation = (*annotations)[focus->second];
    GeometricAnnotationType const* type = typeOf(annotation);
    return type && type->kind == kind ? &annotation : nullptr;
}

void GlGeometricAnnotationOverlay::drawingChanged()
{
    m_drawingKey = nextOverlayDrawingKey();
}

std::optional<std::uint64_t> GlGeometricAnnotationOverlay::drawingKey() const
{
    // A picture of nothing would still cost a cleared target and a blend over the whole view, in every view and at
    // every change of dataset: an overlay with nothing to draw is drawn, as nothing, in place.
    std::vector<GeometricAnnotation> const* const annotations = frameAnnotations();
    if (!isBound() || !annotations || annotations->empty())
        return std::nullopt;
    std::vector<double> settings = drawingSettings();
    settings.insert(settings.end(), {double(m_shownIn2D), double(m_shownIn3D)});
    // Settings and flags are compared here at each query, not signalled: hiding the overlay in 2D
    // views turns a 1 into a 0 in the list, which yields a new key.
    if (m_drawingKey == 0 || settings != m_settingsSeen)
    {
        m_settingsSeen = std::move(settings);
        m_drawingKey = nextOverlayDrawingKey();
    }
    return m_drawingKey;
}

void GlGeometricAnnotationOverlay::drawLabels(GlView const& view)
{
    std::uint64_t const key = *drawingKey();
    std::optional<ShownSlab> const slab = shownSlab(view);
    ViewLabels& drawn = m_labels[&view];
    // Labels are kept per view because each view may show another slab. A view seen for the first
    // time has key 0, which is never handed out, so its labels are made.
    if (key != drawn.key || !(drawn.slab == slab))
    {
        drawn.placed.setLabels(labels(slab));
        drawn.key = key;
        drawn.slab = slab;
    }
    drawn.placed.draw(view);
}

std::optional<GlGeometricAnnotationOverlay::ShownSlab> GlGeometricAnnotationOverlay::shownSlab(GlView const& view) const
{
    auto const* sliceView = dynamic_cast<GlSliceView const*>(&view);
    std::shared_ptr<SharedImage> const frame = m_dataSet && m_dataSet->image ? m_dataSet->image->getShared(-1) : nullptr;
    if (!sliceView || !sliceView->glSlice().isVolumeSlice() || !frame)
        return std::nullopt;
    Slice const& slice = sliceView->glSlice().slice();
    ShownSlab slab;
    slab.normal = slice.normal();
    slab.offset = slab.normal.dot(slice.center());
    // How far one voxel reaches along the normal, whichever way the image's axes lie.
    Eigen::Vector3d const spacing = frame->descriptor().spacing();
    // Sums the reach of half a voxel along each axis. On an unrotated frame with spacing (1, 1,
    // 2), the normal (0, 0, 1) gives 1.0 and (0, 0.6, 0.8) gives (0.6 + 1.6) / 2 = 1.1.
    for (int axis = 0; axis < 3; ++axis)
        slab.halfThickness += std::abs(slab.normal.dot(frame->matrix().block<3, 1>(0, axis))) * spacing[axis] / 2.0;
    Eigen::Matrix3d const axes = frame->matrix().topLeftCorner<3, 3>();
    bool invertible = false;
    Eigen::Matrix3d toAxes;
    axes.computeInverseWithCheck(toAxes, invertible);
    // Otherwise both matrices stay at identity and boxes are measured along the world's axes.
    if (invertible)
    {
        slab.axes = axes;
        slab.toAxes = toAxes;
    }
    return slab;
}

bool GlGeometricAnnotationOverlay::ShownSlab::meets(GeometricAnnotation const& annotation) const
{
    double low = 0.0;
    double high = 0.0;
    if (auto const* point = std::get_if<Eigen::Vector3d>(&annotation.geometry))
        low = high = normal.dot(*point);
    else if (auto const* line = std::get_if<Geometry::LineSegment>(&annotation.geometry))
        std::tie(low, high) = std::minmax(normal.dot(line->start()), normal.dot(line->end()));
    else
    {
        // The box runs along the frame's axes from one corner to the other: each axis's part of the diagonal
        // reaches one way along the normal.
        auto const& box = std::get<Geometry::AlignedBox>(annotation.geometry);
        // Splits the diagonal into its parts along the frame's axes, which on a rotated or sheared
        // grid differ from its world components.
        Eigen::Vector3d const diagonal = toAxes * (box.oppositeCorner() - box.corner());
        low = high = normal.dot(box.corner());
        for (int axis = 0; axis < 3; ++axis)
        {
            // Negative parts lower one end, the others raise the other end. With the normal along
            // z, a corner at z = 10 and a diagonal of -4 in z, the box covers 6 to 10.
            double const reach = diagonal[axis] * normal.dot(axes.col(axis));
            (reach < 0.0 ? low : high) += reach;
        }
    }
    // Touching counts as meeting: a range of 6 to 10 meets a slab at offset 5 with half thickness
    // 1, which ends at 6.
    return high >= offset - halfThickness && low <= offset + halfThickness;
}

}    // namespace Ombrelix
