/*
 * Turns a lasso drawn with the left mouse button in a slice view into an 8-bit mask on the grid of
 * the current image. While enabled, an input manipulator gathers world points from press to
 * release, then hands them to the selector together with the slice's normal. The selector projects
 * the lasso and the voxel centres onto a plane across that normal, so the lasso cuts through the
 * whole volume, and sets the voxels inside it to 1. The mask replaces the stored selection before
 * the signal goes out. An image has to be set before the lasso is finished, or nothing is
 * selected.
 */
#include "sdk/seg/FreeformSelector.h"

#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlView.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/Manipulator.h"

#include <Eigen/Geometry>

namespace Ombrelix::Seg {

namespace {

/// Even-odd rule: whether the point lies inside the closed polygon.
bool inside(std::vector<Eigen::Vector2d> const& polygon, Eigen::Vector2d const& point)
{
    bool in = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
    {
        Eigen::Vector2d const& a = polygon[i];
        Eigen::Vector2d const& b = polygon[j];
        // An edge counts only when its ends lie on different sides of the point's y, so a corner
        // shared by two edges is not counted twice and the division never meets a zero height. For
        // a = (0, 0), b = (4, 4) and point (1, 2) the crossing is at x = 2, right of the point, so
        // the state flips.
        if ((a.y() > point.y()) != (b.y() > point.y()) && point.x() < a.x() + (point.y() - a.y()) * (b.x() - a.x()) / (b.y() - a.y()))
            in = !in;
    }
    return in;
}

}    // namespace

/// Collects the lasso's points from one slice view and draws the lasso while it is drawn.
class FreeformSelector::Input : public Manipulator
{
public:
    explicit Input(FreeformSelector& selector) : m_selector(selector) {}

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view) override
    {
        auto* const slices = dynamic_cast<ImageView2D*>(&view);
        std::optional<Eigen::Vector3d> const world = worldPoint(view, event.position);
        if (!slices || !world)
            return {};
        if (event.type == GUI::MouseEvent::Press && event.button == GUI::MouseEvent::LeftButton && event.modifiers == GUI::NoModifier)
        {
            // Starting with one point keeps the list non-empty while the state is 1, which the
            // calls to back() below rely on.
            m_points = {*world};
            setInteractionState(1);
        }
        else if (interactionState() == 1 && event.type == GUI::MouseEvent::Move)
        {
            // Moves of half a screen pixel or less are dropped: at 0.4 world units per pixel, a
            // point must be over 0.2 away from the last one kept.
            if ((*world - m_points.back()).norm() > 0.5 * slices->sliceView().worldPerPixel())
                m_points.push_back(*world);
        }
        else if (interactionState() == 1 && event.type == GUI::MouseEvent::Release)
        {
            setInteractionState(0);
            if (*world != m_points.back())
                m_points.push_back(*world);
            // The points are taken out first, so the lasso is no longer drawn once handlers of the
            // selection signal run.
            std::vector<Eigen::Vector3d> lasso;
            lasso.swap(m_points);
            m_selector.selectPolygon(lasso, slices->sliceView().glSlice().slice().normal());
        }
        else
            return {};
        view.update();
        return GUI::EventResult::consumed();
    }

    void draw(GlView const& view) override
    {
        auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
        if (!lines || m_points.size() < 2)
            return;
        // The stored points don't repeat the first one; it is added here just to draw the closing
        // edge.
        std::vector<Eigen::Vector3d> closed = m_points;
        closed.push_back(m_points.front());
        lines->renderLines(closed, GL::LineRenderer::Options({1.0, 1.0, 0.0}, 2.0), view.viewState(), GL::Primitive::LineStrip);
    }

private:
    FreeformSelector& m_selector;
    std::vector<Eigen::Vector3d> m_points;
};

FreeformSelector::FreeformSelector(DisplayWidgetMultiAdapter views) : m_views(views) {}

FreeformSelector::~FreeformSelector()
{
    // The inputs hold a reference to this selector, so they are removed before it goes.
    disable();
}

void FreeformSelector::enable()
{
    if (m_enabled)
        return;
    m_enabled = true;
    m_inputs.add(m_views, [this] { return new Input(*this); });
}

void FreeformSelector::disable()
{
    if (!m_enabled)
        return;
    m_enabled = false;
    m_inputs.remove();
}

void FreeformSelector::setImageToBeSelected(SharedImageSet const* image)
{
    m_image = image;
    // The old mask lies on the previous image's grid.
    m_selection.reset();
}

void FreeformSelector::selectPolygon(std::vector<Eigen::Vector3d> const& points, Eigen::Vector3d const& normal)
{
    // Every early return here keeps the former selection and sends no signal.
    if (!m_image || m_image->size() == 0 || points.size() < 3 || normal.squaredNorm() == 0.0)
        return;
    // Coordinates within the lasso's plane: voxel centres are projected along the normal.
    Eigen::Vector3d const n = normal.normalized();
    Eigen::Vector3d const u = n.unitOrthogonal();
    Eigen::Vector3d const v = n.cross(u);
    std::vector<Eigen::Vector2d> polygon;
    for (Eigen::Vector3d const& point : points)
        polygon.emplace_back(point.dot(u), point.dot(v));
    // A lasso without area (a click, a line) selects nothing.
    double area = 0.0;
    // The shoelace sum gives twice the signed area: a 2 by 1 rectangle yields 4 or -4 depending on
    // the drawing direction, hence the absolute value below.
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
        area += polygon[j].x() * polygon[i].y() - polygon[i].x() * polygon[j].y();
    if (std::abs(area) < 1e-12)
        return;

    SharedImage const& frame = *m_image->get();
    ImageDescriptor descriptor(PixelType::UByte, frame.descriptor().dimensions());
    descriptor.setSpacing(frame.descriptor().spacing(), frame.descriptor().isMetric());
    auto mask = TypedImage<std::uint8_t>::zeros(descriptor);
    Eigen::Matrix4d const& matrix = frame.matrix();
    // Each column is the world step of one voxel along that axis, so index times this plus the
    // offset gives a voxel's centre.
    Eigen::Matrix3d const linear = matrix.topLeftCorner<3, 3>() * descriptor.spacing().asDiagonal();
    Eigen::Vector3d const offset = matrix.block<3, 1>(0, 3);
    Eigen::Vector3i const dims = descriptor.dimensions();
    // When the normal runs along an image axis, voxels along that axis share their projection: test one layer and
    // copy it along the axis.
    int along = -1;
    for (int k = 0; k < 3; ++k)
        if (std::abs(n.dot(linear.col(k))) > (1.0 - 1e-9) * linear.col(k).norm())
            along = k;
    Eigen::Vector3i tested = dims;
    // With 512 x 512 x 100 voxels and a normal along z, 262,144 centres are tested instead of
    // 26,214,400.
    if (along >= 0)
        tested[along] = 1;
    for (int z = 0; z < tested.z(); ++z)
        for (int y = 0; y < tested.y(); ++y)
            for (int x = 0; x < tested.x(); ++x)
            {
                Eigen::Vector3d const world = linear * Eigen::Vector3d(x, y, z) + offset;
                if (!inside(polygon, {world.dot(u), world.dot(v)}))
                    continue;
                Eigen::Vector3i voxel(x, y, z);
                for (int layer = 0; layer < (along >= 0 ? dims[along] : 1); ++layer)
                {
                    if (along >= 0)
                        voxel[along] = layer;
                    mask->setValue(1, voxel.x(), voxel.y(), voxel.z());
                }
            }
    m_selection = std::make_unique<SharedImageSet>();
    m_selection->add(std::move(mask), matrix);
    selectionMade.emitSignal();
}

}    // namespace Ombrelix::Seg
