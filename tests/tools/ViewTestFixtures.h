#pragma once

#include "tools/Interaction2D.h"
#include "tools/Interaction3D.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/RadiologyDisplay.h"

#include <Eigen/Geometry>

#include <memory>

namespace Ombrelix::TestSupport {

/// A radiology display whose views carry the annotation screen's handlers in place of the default ones, showing one
/// image set; laid out on a surface of 800 x 600 pixels.
struct InteractiveDisplay
{
    explicit InteractiveDisplay(std::unique_ptr<SharedImageSet> shown) : image(std::move(shown))
    {
        for (GUI::View* view : display.views())
            view->setVisibleData(DataList({image.get()}));
        for (int i = -1; i < 3; ++i)
        {
            ImageView2D& view = i < 0 ? display.imageView2D() : display.sliceView(i);
            view.removeEventHandler(view.eventHandler<GUI::SliceViewDefaultEventHandler>());
            auto handler = std::make_unique<Interaction2D>(view);
            slices.push_back(handler.get());
            view.addEventHandler(std::move(handler), 0);
        }
        ImageView3D& volumeView = display.volumeView();
        volumeView.removeEventHandler(volumeView.eventHandler<GUI::VolumeViewDefaultEventHandler>());
        auto handler = std::make_unique<Interaction3D>(volumeView);
        volume = handler.get();
        volumeView.addEventHandler(std::move(handler), 0);
        display.layout(QSize(800, 600));
    }

    std::unique_ptr<SharedImageSet> image;
    GUI::RadiologyDisplay display;
    /// The 2D image view's handler first, then axial, coronal and sagittal.
    std::vector<Interaction2D*> slices;
    Interaction3D* volume = nullptr;
};

/// An image set of one short frame of that size and spacing, placed by `matrix`.
inline std::unique_ptr<SharedImageSet> imageOf(Eigen::Vector3i const& size, Eigen::Vector3d const& spacing = Eigen::Vector3d::Ones(),
                                               Eigen::Matrix4d const& matrix = Eigen::Matrix4d::Identity())
{
    ImageDescriptor descriptor(PixelType::Short, size);
    descriptor.setSpacing(spacing, true);
    auto set = std::make_unique<SharedImageSet>();
    set->add(MemImage::create(descriptor), matrix);
    return set;
}

}    // namespace Ombrelix::TestSupport
