#include "sdk/view/InteractiveCroppingBox.h"

#include "sdk/image/SharedImage.h"
#include "sdk/view/GlSliceView.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/Manipulator.h"

#include <Eigen/LU>

#include <cmath>

namespace Ombrelix {

namespace {

/// Grabbing distance of a face, in pixels of the view.
constexpr double grabPixels = 6.0;

}    // namespace

class InteractiveCroppingBox::FaceDragger : public Manipulator
{
public:
    explicit FaceDragger(InteractiveCroppingBox& owner) : m_owner(owner) {}

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view) override
    {
        if (event.type == GUI::MouseEvent::Release && m_axis >= 0)
        {
            m_axis = -1;
            setInteractionState(0);
            return GUI::EventResult::consumed();
        }
        if (event.type != GUI::MouseEvent::Press && event.type != GUI::MouseEvent::Move)
            return {};
        auto const* slices = dynamic_cast<ImageView2D const*>(&view);
        std::optional<Eigen::Vector3d> const world = worldPoint(view, event.position);
        if (!slices || !world)
            return {};
        GlBox& box = m_owner.box();
        Eigen::Vector3d const local = (box.matrix().inverse() * world->homogeneous()).head<3>();
        Eigen::Vector3d low = box.center() - box.size() / 2.0;
        Eigen::Vector3d high = box.center() + box.size() / 2.0;
        if (event.type == GUI::MouseEvent::Press)
        {
            if (event.button != GUI::MouseEvent::LeftButton)
                return {};
            double const tolerance = grabPixels * slices->sliceView().worldPerPixel();
            grab(local, low, high, tolerance);
            if (m_axis < 0)
                return {};
            setInteractionState(1);
            return GUI::EventResult::consumed();
        }
        if (m_axis < 0)
            return {};
        if (m_high)
            high[m_axis] = std::max(local[m_axis], low[m_axis]);
        else
            low[m_axis] = std::min(local[m_axis], high[m_axis]);
        Eigen::Vector3d const size = high - low;
        if (size != box.size() || (low + high) / 2.0 != box.center())
        {
            box.setSize(size);
            box.setCenter((low + high) / 2.0);
            m_owner.changed.emitSignal();
        }
        return GUI::EventResult::consumed();
    }

private:
    /// The face nearest to the point within the tolerance whose outline the point lies in, if any.
    void grab(Eigen::Vector3d const& local, Eigen::Vector3d const& low, Eigen::Vector3d const& high, double tolerance)
    {
        m_axis = -1;
        double nearest = tolerance;
        for (int axis = 0; axis < 3; ++axis)
        {
            bool within = true;
            for (int other = 0; other < 3; ++other)
                if (other != axis && (local[other] < low[other] - tolerance || local[other] > high[other] + tolerance))
                    within = false;
            if (!within)
                continue;
            for (bool highSide : {false, true})
            {
                double const distance = std::abs(local[axis] - (highSide ? high[axis] : low[axis]));
                if (distance <= nearest)
                {
                    nearest = distance;
                    m_axis = axis;
                    m_high = highSide;
                }
            }
        }
    }

    InteractiveCroppingBox& m_owner;
    int m_axis = -1;
    bool m_high = false;
};

InteractiveCroppingBox::InteractiveCroppingBox(SharedImage const& image, Eigen::Vector3i const& lower, Eigen::Vector3i const& upper)
    : InteractiveObject(new GlBox(), new FaceDragger(*this), true)
{
    update(image, lower, upper);
}

InteractiveCroppingBox::~InteractiveCroppingBox() = default;

void InteractiveCroppingBox::update(SharedImage const& image, Eigen::Vector3i const& lower, Eigen::Vector3i const& upper)
{
    Eigen::Vector3d const spacing = image.descriptor().spacing();
    Eigen::Vector3d const dimensions = image.descriptor().dimensions().cast<double>();
    Eigen::Vector3d const low = (lower.cast<double>() - Eigen::Vector3d::Constant(0.5)).cwiseProduct(spacing);
    Eigen::Vector3d const high = (dimensions - upper.cast<double>() - Eigen::Vector3d::Constant(0.5)).cwiseProduct(spacing);
    GlBox& shape = box();
    shape.setMatrix(image.matrix());
    shape.setSize(high - low);
    shape.setCenter((low + high) / 2.0);
}

void InteractiveCroppingBox::cropOffsets(SharedImage const& image, Eigen::Vector3i& lower, Eigen::Vector3i& upper) const
{
    Eigen::Vector3d const spacing = image.descriptor().spacing();
    Eigen::Vector3i const dimensions = image.descriptor().dimensions();
    // The box's corners on the image's grid, voxel centres at whole numbers.
    GlBox const& shape = box();
    Eigen::Matrix4d const toImage = image.matrix().inverse() * shape.matrix();
    Eigen::Vector3d const a = (toImage * (shape.center() - shape.size() / 2.0).homogeneous()).head<3>().cwiseQuotient(spacing);
    Eigen::Vector3d const b = (toImage * (shape.center() + shape.size() / 2.0).homogeneous()).head<3>().cwiseQuotient(spacing);
    Eigen::Vector3d const low = a.cwiseMin(b);
    Eigen::Vector3d const high = a.cwiseMax(b);
    for (int axis = 0; axis < 3; ++axis)
    {
        lower[axis] = int(std::lround(low[axis] + 0.5));
        upper[axis] = dimensions[axis] - int(std::lround(high[axis] + 0.5));
    }
}

}    // namespace Ombrelix
