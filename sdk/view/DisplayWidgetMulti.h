#pragma once

#include "sdk/view/Adapters.h"
#include "sdk/view/RadiologyDisplay.h"

#include <QImage>
#include <QWidget>

#include <memory>

namespace Ombrelix {

namespace GUI {
class QtDisplayWidget;
}

/// The multi-view display as a widget: it owns a `GUI::RadiologyDisplay` and shows it through a
/// `GUI::QtDisplayWidget` that fills the widget. Screens and the host embed it; tools reach it through a
/// `DisplayWidgetMultiAdapter`.
class DisplayWidgetMulti : public QWidget
{
    Q_OBJECT

public:
    using LayoutMode = GUI::RadiologyDisplay::LayoutMode;

    explicit DisplayWidgetMulti(QWidget* parent = nullptr);
    ~DisplayWidgetMulti() override;

    GUI::RadiologyDisplay& display() { return *m_display; }
    GUI::QtDisplayWidget& displayWidget() { return *m_widget; }
    DisplayWidgetMultiAdapter adapter() { return DisplayWidgetMultiAdapter(*m_display); }

    /// The plain 2D views; the display has one, index 0. Null for any other index.
    ImageView2D* view2D(int index);
    /// The view groups; the display has one, index 0. Null for any other index.
    ViewGroup* viewGroup(int index);
    /// The views that list the data among their visible data; filter 0 all, 1 those laid out now.
    std::vector<InteractiveViewAdapter> dataViews(Data const* data, int filter = 0) const;

    void show2DView(bool show) { m_display->show2DView(show); }
    void showMPRViews(bool show) { m_display->showMPRViews(show); }
    void show3DView(bool show) { m_display->show3DView(show); }
    LayoutMode layoutMode() const { return m_display->layoutMode(); }
    void setLayoutMode(LayoutMode mode) { m_display->setLayoutMode(mode); }

    /// Draws all views again.
    void update() { m_display->update(); }
    /// The display as drawn now; a null image when nothing can be drawn (no OpenGL).
    QImage captureScreenshot();

private:
    std::unique_ptr<GUI::RadiologyDisplay> m_display;
    GUI::QtDisplayWidget* m_widget;
};

}    // namespace Ombrelix
