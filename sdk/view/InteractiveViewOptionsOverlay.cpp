/*
 * Makes a display options widget on request by passing the view's first intensity image to a
 * replaceable creator function. The built-in creator serves only image sets in 2D views.
 */
#include "sdk/view/InteractiveViewOptionsOverlay.h"

#include "sdk/image/DataComponent.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/DisplayOptions2dWidget.h"
#include "sdk/view/GlView.h"
#include "sdk/view/ImageView2D.h"

namespace Ombrelix {

InteractiveViewOptionsOverlay::InteractiveViewOptionsOverlay(GUI::RadiologyDisplay& display, GUI::View& view)
    : ViewOverlay(TopRight, {}), m_display(display), m_view(view), m_creator(&InteractiveViewOptionsOverlay::defaultWidget)
{
}

std::unique_ptr<QWidget> InteractiveViewOptionsOverlay::createDisplayOptionsWidget() const
{
    // Looked up on every call, so the widget belongs to the image the view has now.
    SharedImageSet* const image = m_view.glView().firstIntensityImage();
    // Calling an empty `std::function` would throw, so a cleared creator yields no widget.
    if (!m_creator || !image)
        return nullptr;
    return m_creator(image, m_display, m_view);
}

std::unique_ptr<QWidget> InteractiveViewOptionsOverlay::defaultWidget(Data* data, GUI::RadiologyDisplay&, GUI::View& view)
{
    auto* const image = dynamic_cast<SharedImageSet*>(data);
    if (!image || !dynamic_cast<ImageView2D*>(&view))
        return nullptr;
    return std::make_unique<DisplayOptions2dWidget>(LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(*image));
}

}    // namespace Ombrelix
