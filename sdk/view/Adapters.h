#pragma once

#include "sdk/image/DataList.h"

#include <Eigen/Core>

#include <optional>
#include <vector>

namespace Ombrelix {

class Data;
class DisplayWidgetMulti;
class GlObject;
class Properties;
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
    /// Adds the data to what the view shows (after the data it shows already); nothing when it shows it already.
    void showData(Data* data) const;
    /// Takes the data out of what the view shows.
    void hideData(Data* data) const;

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
    explicit DisplayWidgetMultiAdapter(DisplayWidgetMulti& widget);

    /// The display, or null for a handle on none.
    GUI::RadiologyDisplay* display() const { return m_display; }
    /// The views; filter 0 gives all of them, 1 those laid out now.
    std::vector<InteractiveViewAdapter> views(int filter = 0) const;
    /// The views that list the data among their visible data; filter as for `views`.
    std::vector<InteractiveViewAdapter> dataViews(Data const* data, int filter = 0) const;
    /// The display has one view group, index 0.
    std::optional<ViewGroupAdapter> viewGroup(int index) const;
    /// The plain 2D views (one) and the slice views through volumes (axial, coronal, sagittal); a handle on no
    /// view for an index out of range.
    int number2DViews() const { return m_display ? 1 : 0; }
    InteractiveViewAdapter view2D(int index) const;
    int numberSliceViews() const { return m_display ? 3 : 0; }
    InteractiveViewAdapter viewSlice(int index) const;

    /// Which kinds of views the display lays out, and how (`GUI::RadiologyDisplay`); a layout mode outside 0 to 2
    /// changes nothing.
    void show2DView(bool show) const;
    void showMPRViews(bool show) const;
    void show3DView(bool show) const;
    void setLayoutMode(int mode) const;
    /// Draws all views again.
    void update() const;

    /// How the views look now: "layoutMode", "show2D", "showMPR", "show3D", and a sub-group per view named after
    /// it with the slice views' "slicePose", "zoom" and "flipY" and the volume view's "cameraMatrix".
    void configuration(Properties* properties) const;
    /// Applies a configuration written by `configuration`. Only the keys named there are read, each only when it
    /// holds a sound value (a layout mode of 0 to 2, a finite zoom above 0, finite matrices whose axes are not
    /// degenerate); anything else, missing or unknown, leaves the views as they are.
    void configure(Properties const* properties) const;

private:
    GUI::RadiologyDisplay* m_display = nullptr;
};

}    // namespace Ombrelix
