/*
 * Builds the display and the Qt widget that draws it, then answers each lookup from the display.
 * The display is made first because the widget is constructed with a reference to it.
 */
#include "sdk/view/DisplayWidgetMulti.h"

#include "sdk/view/QtDisplayWidget.h"

#include <QVBoxLayout>

namespace Ombrelix {

DisplayWidgetMulti::DisplayWidgetMulti(QWidget* parent)
    : QWidget(parent), m_display(std::make_unique<GUI::RadiologyDisplay>()), m_widget(new GUI::QtDisplayWidget(*m_display, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_widget);
    // Keyboard focus given to this outer widget lands on the inner one.
    setFocusProxy(m_widget);
}

// Left to the QWidget base, the child would be deleted only after m_display had already been
// destroyed.
DisplayWidgetMulti::~DisplayWidgetMulti()
{
    // The Qt widget watches the display: it goes first.
    delete m_widget;
}

ImageView2D* DisplayWidgetMulti::view2D(int index)
{
    return index == 0 ? &m_display->imageView2D() : nullptr;
}

ViewGroup* DisplayWidgetMulti::viewGroup(int index)
{
    return index == 0 ? &m_display->viewGroup() : nullptr;
}

std::vector<InteractiveViewAdapter> DisplayWidgetMulti::dataViews(Data const* data, int filter) const
{
    return DisplayWidgetMultiAdapter(*m_display).dataViews(data, filter);
}

QImage DisplayWidgetMulti::captureScreenshot()
{
    return m_widget->isValid() ? m_widget->grabFramebuffer() : QImage();
}

}    // namespace Ombrelix
