#pragma once

#include "sdk/view/View.h"

#include <functional>
#include <memory>

class QWidget;

namespace Ombrelix {

class Data;

namespace GUI {
class RadiologyDisplay;
}

/// The display-options entry of a view: it makes the widget that edits how the view's first image is shown (window,
/// level, presets). The creator can be replaced, so that a screen can extend the widgets it makes. The display's
/// widget offers it in the view's context menu as "Display Options...".
class InteractiveViewOptionsOverlay : public GUI::ViewOverlay
{
public:
    /// Makes the widget for (the view's first image, the display, the view); may make none.
    using WidgetCreator = std::function<std::unique_ptr<QWidget>(Data*, GUI::RadiologyDisplay&, GUI::View&)>;

    InteractiveViewOptionsOverlay(GUI::RadiologyDisplay& display, GUI::View& view);

    WidgetCreator const& displayOptionsWidgetCreator() const { return m_creator; }
    void setDisplayOptionsWidgetCreator(WidgetCreator creator) { m_creator = std::move(creator); }
    /// The creator's widget for the view's first image now; null without creator or image.
    std::unique_ptr<QWidget> createDisplayOptionsWidget() const;

    /// The built-in creator: a `DisplayOptions2dWidget` for an image set in a slice view, else none.
    static std::unique_ptr<QWidget> defaultWidget(Data* data, GUI::RadiologyDisplay& display, GUI::View& view);

private:
    GUI::RadiologyDisplay& m_display;
    GUI::View& m_view;
    WidgetCreator m_creator;
};

}    // namespace Ombrelix
