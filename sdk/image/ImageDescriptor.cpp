/*
 * Checks an image's geometry and format and derives its counts from them. isValid multiplies the
 * sizes with overflow checks; the voxel, element and byte counts build on one another and are 0
 * when it fails, so they need no overflow checks of their own. The setters store whatever they are
 * given, so a bad value shows up when validity or a count is next asked for. Comparison is either
 * exact or limited by flags with a tolerance.
 */
#include "sdk/image/ImageDescriptor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ombrelix {

namespace {

// The floor of 1.0 makes the tolerance absolute for small numbers and relative above 1. At 1e-5,
// 200 and 200.001 match because 0.001 <= 0.002. NaN matches nothing.
bool approxEqual(double a, double b, double tolerance)
{
    return std::abs(a - b) <= tolerance * std::max({1.0, std::abs(a), std::abs(b)});
}

/// a * b, or nothing when it overflows.
bool multiply(std::size_t a, std::size_t b, std::size_t& result)
{
    // Dividing the maximum tests for overflow without causing it, and the test for 0 prevents a
    // division by zero.
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
        return false;
    result = a * b;
    return true;
}

}    // namespace

ImageDescriptor::ImageDescriptor(PixelType type, Eigen::Vector3i const& dimensions, int channels)
    : m_pixelType(type), m_dimensions(dimensions), m_channels(channels)
{
}

std::size_t ImageDescriptor::voxelCount() const
{
    if (!isValid())
        return 0;
    return std::size_t(width()) * std::size_t(height()) * std::size_t(slices());
}

std::size_t ImageDescriptor::elementCount() const
{
    return voxelCount() * std::size_t(isValid() ? m_channels : 0);
}

// For a valid 512 x 512 x 100 image with two channels of a two-byte type: 26,214,400 voxels,
// 52,428,800 elements, 104,857,600 bytes.
std::size_t ImageDescriptor::byteSize() const
{
    return elementCount() * typeSize();
}

bool ImageDescriptor::isValid() const
{
    // Dimensions of 0 pass, so an empty image is valid and its counts are 0 as well.
    if (!isValidPixelType(int(m_pixelType)) || m_channels < 1 || (m_dimensions.array() < 0).any())
        return false;
    // A scale of 0 is refused because storageToOriginal divides by it.
    if (!m_spacing.allFinite() || (m_spacing.array() <= 0.0).any() || !std::isfinite(m_shift) || !std::isfinite(m_scale) || m_scale == 0.0)
        return false;
    std::size_t bytes = typeSize();
    for (std::size_t factor : {std::size_t(width()), std::size_t(height()), std::size_t(slices()), std::size_t(m_channels)})
        if (!multiply(bytes, factor, bytes))
            return false;
    // Offsets between pointers are signed, so the buffer has to fit ptrdiff_t and not just size_t.
    return bytes <= std::size_t(std::numeric_limits<std::ptrdiff_t>::max());
}

void ImageDescriptor::setSpacing(Eigen::Vector3d const& spacing, bool isMetric)
{
    m_spacing = spacing;
    m_isMetric = isMetric;
}

Eigen::Vector3d ImageDescriptor::extent() const
{
    return m_dimensions.cast<double>().cwiseProduct(m_spacing);
}

void ImageDescriptor::setShiftScale(double shift, double scale)
{
    m_shift = shift;
    m_scale = scale;
}

bool ImageDescriptor::isApprox(ImageDescriptor const& other, int flags, double tolerance) const
{
    // A part whose flag is absent is skipped, so flags of 0 match any two descriptors.
    if ((flags & CompareSize) && m_dimensions != other.m_dimensions)
        return false;
    if ((flags & CompareChannels) && m_channels != other.m_channels)
        return false;
    if ((flags & ComparePixelType) && m_pixelType != other.m_pixelType)
        return false;
    if ((flags & CompareMetric) && m_isMetric != other.m_isMetric)
        return false;
    if ((flags & CompareShiftScale) && !(approxEqual(m_shift, other.m_shift, tolerance) && approxEqual(m_scale, other.m_scale, tolerance)))
        return false;
    if (flags & CompareSpacing)
        for (int axis = 0; axis < 3; ++axis)
            if (!approxEqual(m_spacing[axis], other.m_spacing[axis], tolerance))
                return false;
    return true;
}

bool ImageDescriptor::operator==(ImageDescriptor const& other) const
{
    return m_pixelType == other.m_pixelType && m_dimensions == other.m_dimensions && m_channels == other.m_channels
        && m_spacing == other.m_spacing && m_isMetric == other.m_isMetric && m_shift == other.m_shift && m_scale == other.m_scale;
}

}    // namespace Ombrelix
