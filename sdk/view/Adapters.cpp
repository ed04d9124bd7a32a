/*
 * Forwards calls from small copyable handles to a display, its views and its view group, and saves
 * and restores the look of the views through a Properties tree. The handles hold raw pointers and
 * own nothing, so their methods can be const although they change the target, and the target must
 * outlive them. A view or display handle may hold null: queries then come back empty and changes
 * do nothing. Saving and restoring have to agree on the keys and on the view names, since each
 * view finds its settings by its name.
 */
#include "sdk/view/Adapters.h"

#include "sdk/core/Properties.h"
#include "sdk/view/DisplayWidgetMulti.h"
#include "sdk/view/GlSliceView.h"
#include "sdk/view/GlView.h"
#include "sdk/view/GlVolumeView.h"
#include "sdk/view/RadiologyDisplay.h"

#include <Eigen/Geometry>

#include <cmath>

namespace Ombrelix {

void InteractiveViewAdapter::addObject(GlObject* object) const
{
    if (m_view)
        m_view->glView().addObject(object);
}

void InteractiveViewAdapter::removeObject(GlObject* object) const
{
    if (m_view)
        m_view->glView().removeObject(object);
}

std::vector<GUI::EventHandler*> InteractiveViewAdapter::interactions() const
{
    return m_view ? m_view->eventHandlers() : std::vector<GUI::EventHandler*>();
}

DataList InteractiveViewAdapter::visibleData() const
{
    return m_view ? m_view->visibleData() : DataList();
}

void InteractiveViewAdapter::setVisibleData(DataList const& data) const
{
    if (m_view)
        m_view->setVisibleData(data);
}

// The visible list is copied, extended and set back as a whole. Reading it before the null check
// is fine, because a handle on no view gives an empty list.
void InteractiveViewAdapter::showData(Data* data) const
{
    DataList shown = visibleData();
    if (!m_view || !data || shown.contains(data))
        return;
    shown.add(data);
    setVisibleData(shown);
}

void InteractiveViewAdapter::hideData(Data* data) const
{
    DataList shown = visibleData();
    if (!m_view || !data || !shown.contains(data))
        return;
    shown.remove(data);
    setVisibleData(shown);
}

// Needs no null check, unlike the other handles: the constructor takes a reference.
std::optional<Eigen::Vector3d> ViewGroupAdapter::intersectionCenter() const
{
    return m_group->intersectionCenter();
}

std::vector<InteractiveViewAdapter> DisplayWidgetMultiAdapter::views(int filter) const
{
    std::vector<InteractiveViewAdapter> adapters;
    if (!m_display)
        return adapters;
    // Filter 1 alone narrows the list; another value, such as 2, gives the same views as 0.
    for (GUI::View* view : filter == 1 ? m_display->laidOutViews() : m_display->views())
        adapters.emplace_back(view);
    return adapters;
}

DisplayWidgetMultiAdapter::DisplayWidgetMultiAdapter(DisplayWidgetMulti& widget) : m_display(&widget.display()) {}

std::vector<InteractiveViewAdapter> DisplayWidgetMultiAdapter::dataViews(Data const* data, int filter) const
{
    std::vector<InteractiveViewAdapter> showing;
    for (InteractiveViewAdapter const& view : views(filter))
    {
        if (data && view.view()->visibleData().contains(data))
            showing.push_back(view);
    }
    return showing;
}

void DisplayWidgetMultiAdapter::show2DView(bool show) const
{
    if (m_display)
        m_display->show2DView(show);
}

void DisplayWidgetMultiAdapter::showMPRViews(bool show) const
{
    if (m_display)
        m_display->showMPRViews(show);
}

void DisplayWidgetMultiAdapter::show3DView(bool show) const
{
    if (m_display)
        m_display->show3DView(show);
}

void DisplayWidgetMultiAdapter::setLayoutMode(int mode) const
{
    // The range is tested before the cast, so a mode of -1 or 3 never reaches the display as a
    // LayoutMode.
    if (m_display && mode >= 0 && mode <= 2)
        m_display->setLayoutMode(GUI::RadiologyDisplay::LayoutMode(mode));
}

std::optional<ViewGroupAdapter> DisplayWidgetMultiAdapter::viewGroup(int index) const
{
    if (index != 0 || !m_display)
        return std::nullopt;
    return ViewGroupAdapter(m_display->viewGroup());
}

InteractiveViewAdapter DisplayWidgetMultiAdapter::view2D(int index) const
{
    // The count is 0 without a display, so the range test also keeps a null m_display from being
    // dereferenced.
    return InteractiveViewAdapter(index >= 0 && index < number2DViews() ? &m_display->imageView2D() : nullptr);
}

InteractiveViewAdapter DisplayWidgetMultiAdapter::viewSlice(int index) const
{
    return InteractiveViewAdapter(index >= 0 && index < numberSliceViews() ? &m_display->sliceView(index) : nullptr);
}

void DisplayWidgetMultiAdapter::update() const
{
    if (m_display)
        m_display->update();
}

namespace {

// A pose or camera matrix worth applying: finite, its last row (0 0 0 1), its axes independent.
bool soundViewMatrix(Eigen::Matrix4d const& matrix)
{
    // The determinant is compared by its size, so mirrored axes with a determinant of -1 pass.
    // Axes scaled by 0.0005 give 1.25e-10 and are refused.
    return matrix.allFinite() && matrix.row(3).isApprox(Eigen::RowVector4d(0, 0, 0, 1)) && std::abs(matrix.topLeftCorner<3, 3>().determinant()) > 1e-9;
}

}    // namespace

void DisplayWidgetMultiAdapter::configuration(Properties* properties) const
{
    if (!m_display || !properties)
        return;
    properties->setParam("layoutMode", int(m_display->layoutMode()));
    properties->setParam("show2D", m_display->is2DViewShown());
    properties->setParam("showMPR", m_display->areMPRViewsShown());
    properties->setParam("show3D", m_display->is3DViewShown());
    // Takes every view and not just those laid out, so a hidden view keeps its settings too. A
    // view that is neither a slice view nor a volume view has no values stored here.
    for (GUI::View* view : m_display->views())
    {
        Properties* stored = properties->subProperties(view->name(), true);
        if (auto* slices = dynamic_cast<GlSliceView*>(&view->glView()))
        {
            stored->setParam("slicePose", slices->glSlice().slice().pose());
            stored->setParam("zoom", slices->zoom());
            stored->setParam("flipY", slices->flipY());
        }
        else if (auto* volume = dynamic_cast<GlVolumeView*>(&view->glView()))
            stored->setParam("cameraMatrix", volume->matrix());
    }
}

// Restores the display-wide settings first, then those of each view, and redraws once at the end.
// Each value stands alone: a refused one does not hold back the others.
void DisplayWidgetMultiAdapter::configure(Properties const* properties) const
{
    if (!m_display || !properties)
        return;
    if (int mode = -1; properties->param("layoutMode", mode))
        setLayoutMode(mode);
    if (bool show = true; properties->param("show2D", show))
        m_display->show2DView(show);
    if (bool show = true; properties->param("showMPR", show))
        m_display->showMPRViews(show);
    if (bool show = true; properties->param("show3D", show))
        m_display->show3DView(show);
    for (GUI::View* view : m_display->views())
    {
        Properties const* stored = properties->subProperties(view->name());
        if (!stored)
            continue;
        if (auto* slices = dynamic_cast<GlSliceView*>(&view->glView()))
        {
            // The pose is uninitialised until param has filled it, so the soundness test must come
            // second; the short circuit sees to that.
            if (Eigen::Matrix4d pose; stored->param("slicePose", pose) && soundViewMatrix(pose))
            {
                // Starts from the current slice, so that whatever it holds besides the pose is
                // carried over.
                Slice slice = slices->glSlice().slice();
                slice.setPose(pose);
                slices->glSlice().setSlice(slice);
            }
            // Infinity would pass the test for being above 0, hence the separate test for a finite
            // value.
            if (double zoom = 0.0; stored->param("zoom", zoom) && std::isfinite(zoom) && zoom > 0.0)
                slices->setZoom(zoom);
            if (bool flip = false; stored->param("flipY", flip))
                slices->setFlipY(flip);
        }
        else if (auto* volume = dynamic_cast<GlVolumeView*>(&view->glView()))
        {
            if (Eigen::Matrix4d camera; stored->param("cameraMatrix", camera) && soundViewMatrix(camera))
                volume->setMatrix(camera);
        }
    }
    m_display->update();
}

}    // namespace Ombrelix
