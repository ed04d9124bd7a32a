#pragma once

#include "sdk/image/DataList.h"

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace Ombrelix {

class GlObject;
class ViewGroup;

namespace GUI {
class EventHandler;
class RadiologyDisplay;
class View;
}    // namespace GUI

/// A light handle on one view of a display, passed by value.
class InteractiveViewAdapter
{
public:
    explicit InteractiveViewAdapter(GUI::View* view = nullptr) : m_view(view) {}

    GUI::View* view() const { return m_view; }
    /// Draws the object in the view until removed; the caller keeps it. An `InteractiveObject` also gets the view's
    /// input before the view's event handlers.
    void addObject(GlObject* object) const;
    void removeObject(GlObject* object) const;
    /// The view's event handlers, in the order they are asked.
    std::vector<GUI::EventHandler*> interactions() const;
    DataList visibleData() const;
    void setVisibleData(DataList const& data) const;

private:
    GUI::View* m_view;
};

/// A light handle on a view group.
class ViewGroupAdapter
{
public:
    explicit ViewGroupAdapter(ViewGroup& group) : m_group(&group) {}
    std::optional<Eigen::Vector3d> intersectionCenter() const;

private:
    ViewGroup* m_group;
};

/// A light handle on a display, passed by value.
class DisplayWidgetMultiAdapter
{
public:
    /// A handle on no display: no views, no view group, updates do nothing.
    DisplayWidgetMultiAdapter() = default;
    explicit DisplayWidgetMultiAdapter(GUI::RadiologyDisplay& display) : m_display(&display) {}

    /// The display, or null for a handle on none.
    GUI::RadiologyDisplay* display() const { return m_display; }
    /// The views; filter 0 gives all of them, 1 those laid out now.
    std::vector<InteractiveViewAdapter> views(int filter = 0) const;
    /// The display has one view group, index 0.
    std::optional<ViewGroupAdapter> viewGroup(int index) const;
    /// Draws all views again.
    void update() const;

private:
    GUI::RadiologyDisplay* m_display = nullptr;
};

}    // namespace Ombrelix
