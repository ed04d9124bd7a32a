#pragma once

#include "sdk/image/SharedImageSet.h"

#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <vector>

namespace Ombrelix::SegTest {

/// A frame of pixel type T filled with `values` (or zeros when empty), in element order.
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

template <class T>
std::vector<T> values(MemImage const& image)
{
    auto const* typed = image.typed<T>();
    return typed ? std::vector<T>(typed->pointer(), typed->pointer() + typed->elementCount()) : std::vector<T>{};
}

/// A rigid pose: rotation by `angle` (radians) about `axis`, then `translation`.
inline Eigen::Matrix4d pose(double angle, Eigen::Vector3d const& axis, Eigen::Vector3d const& translation)
{
    Eigen::Affine3d transform = Eigen::Translation3d(translation) * Eigen::AngleAxisd(angle, axis.normalized());
    return transform.matrix();
}

/// A label map of one frame.
inline std::unique_ptr<SharedImageSet> labelSet(Eigen::Vector3i const& dimensions, std::vector<std::uint8_t> const& values,
                                                Eigen::Matrix4d const& matrix = Eigen::Matrix4d::Identity())
{
    auto set = std::make_unique<SharedImageSet>();
    set->setModality(Data::Modality::Label);
    set->add(frame<std::uint8_t>(dimensions, values), matrix);
    return set;
}

}    // namespace Ombrelix::SegTest
