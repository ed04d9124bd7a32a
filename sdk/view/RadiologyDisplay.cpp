/*
 * Creates the five views of a display, forwards their change signals into one redraw request, and
 * divides a surface among the views that suit the loaded data. The layout is held in the views
 * themselves: `layout` writes a viewport rectangle into each, and `laidOutViews` and `viewAt` read
 * those rectangles back, so they answer for the last `layout` call. The setters only store a
 * choice and send signals; no rectangle moves until `layout` runs again.
 */
#include "sdk/view/RadiologyDisplay.h"

#include "sdk/image/SharedImageSet.h"
#include "sdk/view/Animations.h"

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
    // The order here fixes the indexes of `m_slices` (0 axial, 1 coronal, 2 sagittal), on which
    // `sliceView`, `views` and `layoutNormally` rely.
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
    // Connected last, because `views` needs all three slice views to exist; changes made during
    // the set-up above ask for no redraw.
    for (View* view : views())
        view->changed.connect(this, [this] { update(); });
    m_layouter.changed.connect(this, [this] { update(); });
}

// The body runs before the members are destroyed, so the animations are dropped while the views
// they step still exist.
RadiologyDisplay::~RadiologyDisplay()
{
    // View resets play as animations named after the display, stepping its views and their handlers.
    Animations::dropAnimationsOf(this);
}

std::vector<View*> RadiologyDisplay::views() const
{
    return {m_image2D.get(), m_slices[0].get(), m_slices[1].get(), m_slices[2].get(), m_volume.get()};
}

bool RadiologyDisplay::showsVolume() const
{
    // The axial view's image decides for the whole display. No image, no frame or a single slice
    // all count as no volume, which leads to the 2D view.
    SharedImageSet* const image = m_slices[0]->sliceView().firstIntensityImage();
    SharedImage* const frame = image ? image->get(-1) : nullptr;
    return frame && frame->descriptor().slices() > 1;
}

namespace {

/// Places the views in a grid of `columns` columns inside a rectangle (left, top, width, height), row by row.
void placeGrid(std::vector<View*> const& views, Eigen::Vector4i const& area, int columns, int surfaceHeight)
{
    // `columns` must be at least 1, since it divides below.
    if (views.empty())
        return;
    // Rounds up, so a part-filled last row still gets its space: 3 views in 2 columns give (3 + 1)
    // / 2 = 2 rows.
    int const rows = (int(views.size()) + columns - 1) / columns;
    for (std::size_t i = 0; i < views.size(); ++i)
    {
        int const column = int(i) % columns;
        int const row = int(i) / columns;
        // Edges are rounded the same way for neighbours, so the views tile the area without gaps.
        int const left = area[0] + area[2] * column / columns;
        // Multiplying before dividing keeps the last edge on the area's border: a width of 100 in
        // 3 columns has edges 0, 33, 66 and 100, while dividing first would end at 99.
        int const right = area[0] + area[2] * (column + 1) / columns;
        int const top = area[1] + area[3] * row / rows;
        int const bottom = area[1] + area[3] * (row + 1) / rows;
        views[i]->glView().setViewport({left, top, right - left, bottom - top}, surfaceHeight);
    }
}

}    // namespace

// Stores the value before any signal goes out, so that listeners read the new setting. A redraw is
// asked for even when the value is the same, but `layoutChanged` is emitted only for a real
// change.
template <class T>
void RadiologyDisplay::changeLayout(T& setting, T value)
{
    bool const changed = setting != value;
    setting = value;
    update();
    if (changed)
        layoutChanged.emitSignal();
}

void RadiologyDisplay::show2DView(bool show)
{
    changeLayout(m_show2D, show);
}

void RadiologyDisplay::showMPRViews(bool show)
{
    changeLayout(m_showMPR, show);
}

void RadiologyDisplay::show3DView(bool show)
{
    changeLayout(m_show3D, show);
}

void RadiologyDisplay::setLayoutMode(LayoutMode mode)
{
    changeLayout(m_layoutMode, mode);
}

// The normal layout comes first because it tells whether the maximised view would be shown at all;
// if not, that layout simply stands. The maximised pointer is only compared with the display's own
// views, never dereferenced.
void RadiologyDisplay::layout(QSize const& size)
{
    layoutNormally(size);
    View const* const maximized = m_layouter.maximizedView();
    std::vector<View*> const shown = laidOutViews();
    if (!maximized || std::find(shown.begin(), shown.end(), maximized) == shown.end())
        return;
    // The other views get empty rectangles, which also takes them out of `laidOutViews` and
    // `viewAt`.
    for (View* view : views())
        view->glView().setViewport(view == maximized ? Eigen::Vector4i(0, 0, size.width(), size.height()) : Eigen::Vector4i(0, 0, 0, 0),
                                   size.height());
}

void RadiologyDisplay::layoutNormally(QSize const& size)
{
    int const height = size.height();
    // Every rectangle is emptied first, so a view not placed below does not keep its place from an
    // earlier layout.
    for (View* view : views())
        view->glView().setViewport({0, 0, 0, 0}, height);

    std::vector<View*> shown;
    if (!showsVolume())
    {
        if (m_show2D)
            shown.push_back(m_image2D.get());
    }
    else
    {
        // Sagittal goes before coronal here, unlike in `m_slices`: two by two, this puts axial and
        // sagittal on top, coronal and the volume below.
        if (m_showMPR)
            shown.insert(shown.end(), {m_slices[0].get(), m_slices[2].get(), m_slices[1].get()});
        if (m_show3D)
            shown.push_back(m_volume.get());
    }
    if (shown.empty())
        return;

    Eigen::Vector4i const whole(0, 0, size.width(), height);
    // A lone view fills the surface in any mode. Past this point `others` holds at least one view,
    // so its size can serve as a column count.
    if (shown.size() == 1)
        return placeGrid(shown, whole, 1, height);
    std::vector<View*> const others(shown.begin() + 1, shown.end());
    switch (m_layoutMode)
    {
    case LayoutMode::Stacked:
    {
        // The division rounds down and the other views take the remainder: a width of 1000 gives
        // 666 to the focus and 334 to the rest.
        int const focusWidth = size.width() * 2 / 3;
        placeGrid({shown.front()}, {0, 0, focusWidth, height}, 1, height);
        placeGrid(others, {focusWidth, 0, size.width() - focusWidth, height}, 1, height);
        return;
    }
    case LayoutMode::Focused:
    {
        int const focusHeight = height * 2 / 3;
        placeGrid({shown.front()}, {0, 0, size.width(), focusHeight}, 1, height);
        placeGrid(others, {0, focusHeight, size.width(), height - focusHeight}, int(others.size()), height);
        return;
    }
    case LayoutMode::Standard: break;
    }
    // Standard mode ends here: four views make two columns, three slice views without the volume
    // make one row.
    placeGrid(shown, whole, shown.size() == 4 ? 2 : int(shown.size()), height);
}

// Judged by the rectangles alone, so a view squeezed to zero width or height by rounding on a tiny
// surface is left out too.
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
        // The right and bottom edges are excluded, so a point on a shared edge belongs to one view
        // only: with an edge at x = 500, 499.5 hits the left view and 500 the right one.
        if (position.x() >= rect[0] && position.x() < rect[0] + rect[2] && position.y() >= rect[1] && position.y() < rect[1] + rect[3])
            return view;
    }
    return nullptr;
}

void RadiologyDisplay::setBackgroundColor(Eigen::Vector3d const& colour)
{
    // Includes views without a rectangle, so they have the colour when a later layout shows them.
    for (View* view : views())
        view->glView().setBackgroundColor(colour);
}

void RadiologyDisplay::centerSliceViewsAt(Eigen::Vector3d const& point, ImageView2D const* originator)
{
    m_group.centerAt(point, originator);
    update();
}

}    // namespace Ombrelix::GUI
