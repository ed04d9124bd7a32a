#include "sdk/view/Adapters.h"

#include "sdk/view/DisplayWidgetMulti.h"
#include "sdk/view/GlView.h"
#include "sdk/view/RadiologyDisplay.h"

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

std::optional<Eigen::Vector3d> ViewGroupAdapter::intersectionCenter() const
{
    return m_group->intersectionCenter();
}

std::vector<InteractiveViewAdapter> DisplayWidgetMultiAdapter::views(int filter) const
{
    std::vector<InteractiveViewAdapter> adapters;
    if (!m_display)
        return adapters;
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

}    // namespace Ombrelix
