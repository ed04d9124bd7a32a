#include "sdk/view/RadiologyViewOverlays.h"

#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/InteractiveViewOptionsOverlay.h"
#include "sdk/view/RadiologyDisplay.h"

#include <Eigen/LU>

#include <fmt/core.h>

#include <cmath>

namespace Ombrelix {

namespace {

using GUI::ViewOverlay;

SharedImageSet* firstImage(GUI::View const& view)
{
    return view.glView().firstIntensityImage();
}

std::string slicePosition(GUI::View const& view)
{
    auto const* slices = dynamic_cast<ImageView2D const*>(&view);
    SharedImageSet* const image = firstImage(view);
    SharedImage* const frame = image ? image->get(-1) : nullptr;
    if (!slices || !frame || frame->descriptor().slices() < 2)
        return {};
    Slice const& slice = slices->sliceView().glSlice().slice();
    Eigen::Vector3d const normal = frame->matrix().block<3, 3>(0, 0).inverse() * slice.normal();
    int axis = 0;
    normal.cwiseAbs().maxCoeff(&axis);
    double const index = std::round(frame->worldToPixel(slice.center())[axis]);
    return fmt::format("Slice {}/{}", index + 1, frame->descriptor().dimensions()[axis]);
}

template <class Options>
std::string windowLevel(SharedImageSet* image)
{
    auto const* options = image ? image->components().get<Options>() : nullptr;
    if (!options || options->window() <= 0.0)
        return {};
    return fmt::format("W: {:g} L: {:g}", options->window(), options->level());
}

std::string patientInformation(GUI::View const& view)
{
    SharedImageSet* const image = firstImage(view);
    if (!image)
        return {};
    std::string name;
    std::string id;
    image->properties().param("PatientName", name);
    image->properties().param("PatientID", id);
    if (name.empty() || id.empty())
        return name + id;
    return name + " (" + id + ")";
}

}    // namespace

void RadiologyViewOverlays::addOverlays(GUI::RadiologyDisplay& display, int flags)
{
    for (GUI::View* view : display.views())
    {
        bool const isVolume = dynamic_cast<ImageView3D*>(view) != nullptr;
        auto const add = [&](Type type, ViewOverlay::Corner corner, std::function<std::string()> text) {
            if (flags & type)
                view->setOverlay(type, std::make_unique<ViewOverlay>(corner, std::move(text)));
        };
        add(ViewName, ViewOverlay::TopLeft, [view] { return view->name(); });
        add(DataName, ViewOverlay::TopLeft, [view] {
            SharedImageSet* const image = firstImage(*view);
            return image ? image->name() : std::string();
        });
        add(PatientInformation, ViewOverlay::TopLeft, [view] { return patientInformation(*view); });
        add(Frame, ViewOverlay::TopRight, [view] {
            SharedImageSet* const image = firstImage(*view);
            return image && image->size() > 1 ? fmt::format("Frame {}/{}", image->focus() + 1, image->size()) : std::string();
        });
        add(SlicePosition, ViewOverlay::TopRight, [view] { return slicePosition(*view); });
        add(WindowLevel, ViewOverlay::BottomLeft, [view, isVolume] {
            return isVolume ? windowLevel<DisplayOptions3d>(firstImage(*view)) : windowLevel<DisplayOptions2d>(firstImage(*view));
        });
        if (flags & ViewOptions)
            view->setOverlay(ViewOptions, std::make_unique<InteractiveViewOptionsOverlay>(display, *view));
        if (auto* const slices = dynamic_cast<ImageView2D*>(view))
            add(Zoom, ViewOverlay::BottomRight, [slices] { return fmt::format("Zoom: {:.0f}%", slices->sliceView().zoom() * 100.0); });
    }
}

}    // namespace Ombrelix
