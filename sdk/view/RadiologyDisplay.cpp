#include "sdk/view/RadiologyDisplay.h"

#include "sdk/image/SharedImageSet.h"

#include <algorithm>

namespace Ombrelix::GUI {

RadiologyDisplay::RadiologyDisplay()
    : m_image2D(std::make_unique<ImageView2D>("2D", Slice::AnatomicalPlane::Axial, false)),
      m_volume(std::make_unique<ImageView3D>("3D"))
{
    struct Plane
    {
        char const* name;
        Slice::AnatomicalPlane plane;
        Eigen::Vector3d colour;
    };
    for (Plane const& plane : {Plane{"Axial", Slice::AnatomicalPlane::Axial, {1.0, 0.35, 0.35}},
                               Plane{"Coronal", Slice::AnatomicalPlane::Coronal, {0.35, 1.0, 0.35}},
                               Plane{"Sagittal", Slice::AnatomicalPlane::Sagittal, {0.4, 0.6, 1.0}}})
    {
        m_slices.push_back(std::make_unique<ImageView2D>(plane.name, plane.plane, true));
        m_slices.back()->setColour(plane.colour);
        ViewBorder border;
        border.colour = plane.colour;
        m_slices.back()->setBorder(border);
        m_slices.back()->setGroup(&m_group);
        m_group.addView(m_slices.back().get());
    }
    m_volume->setGroup(&m_group);
    for (View* view : views())
        view->changed.connect(this, [this] { update(); });
    m_layouter.changed.connect(this, [this] { update(); });
}

RadiologyDisplay::~RadiologyDisplay() = default;

std::vector<View*> RadiologyDisplay::views() const
{
    return {m_image2D.get(), m_slices[0].get(), m_slices[1].get(), m_slices[2].get(), m_volume.get()};
}

bool RadiologyDisplay::showsVolume() const
{
    SharedImageSet* const image = m_slices[0]->sliceView().firstIntensityImage();
    SharedImage* const frame = image ? image->get(-1) : nullptr;
    return frame && frame->descriptor().slices() > 1;
}

void RadiologyDisplay::layout(QSize const& size)
{
    layoutNormally(size);
    View const* const maximized = m_layouter.maximizedView();
    std::vector<View*> const shown = laidOutViews();
    if (!maximized || std::find(shown.begin(), shown.end(), maximized) == shown.end())
        return;
    for (View* view : views())
        view->glView().setViewport(view == maximized ? Eigen::Vector4i(0, 0, size.width(), size.height()) : Eigen::Vector4i(0, 0, 0, 0),
                                   size.height());
}

void RadiologyDisplay::layoutNormally(QSize const& size)
{
    int const height = size.height();
    for (View* view : views())
        view->glView().setViewport({0, 0, 0, 0}, height);
    if (!showsVolume())
    {
        m_image2D->glView().setViewport({0, 0, size.width(), height}, height);
        return;
    }
    int const halfWidth = size.width() / 2;
    int const halfHeight = height / 2;
    View* const grid[4] = {m_slices[0].get(), m_slices[2].get(), m_slices[1].get(), m_volume.get()};
    for (int i = 0; i < 4; ++i)
    {
        int const column = i % 2;
        int const row = i / 2;
        int const left = column * halfWidth;
        int const top = row * halfHeight;
        grid[i]->glView().setViewport({left, top, column ? size.width() - halfWidth : halfWidth, row ? height - halfHeight : halfHeight},
                                      height);
    }
}

std::vector<View*> RadiologyDisplay::laidOutViews() const
{
    std::vector<View*> shown;
    for (View* view : views())
        if (view->glView().width() > 0 && view->glView().height() > 0)
            shown.push_back(view);
    return shown;
}

View* RadiologyDisplay::viewAt(Eigen::Vector2d const& position) const
{
    for (View* view : laidOutViews())
    {
        Eigen::Vector4i const& rect = view->glView().viewport();
        if (position.x() >= rect[0] && position.x() < rect[0] + rect[2] && position.y() >= rect[1] && position.y() < rect[1] + rect[3])
            return view;
    }
    return nullptr;
}

void RadiologyDisplay::setBackgroundColor(Eigen::Vector3d const& colour)
{
    for (View* view : views())
        view->glView().setBackgroundColor(colour);
}

void RadiologyDisplay::centerSliceViewsAt(Eigen::Vector3d const& point, ImageView2D const* originator)
{
    m_group.centerAt(point, originator);
    update();
}

}    // namespace Ombrelix::GUI
