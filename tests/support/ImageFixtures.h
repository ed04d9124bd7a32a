#pragma once

#include "sdk/image/MemImage.h"

#include <memory>
#include <vector>

namespace Ombrelix::TestSupport {

/// A frame of pixel type T filled with `values` (zeros when empty) in element order, with metric spacing.
template <class T>
std::unique_ptr<TypedImage<T>> frame(Eigen::Vector3i const& dimensions, std::vector<T> const& values = {},
                                     Eigen::Vector3d const& spacing = Eigen::Vector3d::Ones(), int channels = 1)
{
    ImageDescriptor descriptor(PixelTypeOf<T>::value, dimensions, channels);
    descriptor.setSpacing(spacing, true);
    auto image = TypedImage<T>::zeros(descriptor);
    for (std::size_t i = 0; i < values.size(); ++i)
        (*image)[i] = values[i];
    return image;
}

/// The elements of a frame as T (empty when the frame is of another type).
template <class T>
std::vector<T> values(MemImage const& image)
{
    auto const* typed = image.typed<T>();
    return typed ? std::vector<T>(typed->pointer(), typed->pointer() + typed->elementCount()) : std::vector<T>{};
}

}    // namespace Ombrelix::TestSupport
