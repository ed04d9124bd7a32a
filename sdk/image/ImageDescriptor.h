#pragma once

#include "sdk/image/PixelType.h"

#include <Eigen/Core>

#include <cstddef>

namespace Ombrelix {

/// Size, element format and physical geometry of one image, without its voxels.
///
/// Elements are stored x fastest, then y, then z, with the channels of one voxel side by side:
/// element index = channels * (x + width * (y + height * z)) + channel.
/// Stored values relate to the values of the original data by `original = stored / scale - shift`.
class ImageDescriptor
{
public:
    /// What `isApprox` compares.
    enum CompareFlag : int
    {
        CompareSize = 0x01,         ///< width, height, slices
        CompareChannels = 0x02,
        ComparePixelType = 0x04,
        CompareShiftScale = 0x08,
        CompareMetric = 0x10,       ///< the metric-spacing flag
        CompareSpacing = 0x40,      ///< spacing, within the tolerance
        CompareAll = 0x5f
    };

    /// An empty descriptor: 0 x 0 x 1, one channel, unsigned 8-bit, unit spacing.
    ImageDescriptor() = default;
    ImageDescriptor(PixelType type, Eigen::Vector3i const& dimensions, int channels = 1);

    PixelType pixelType() const { return m_pixelType; }
    void setPixelType(PixelType type) { m_pixelType = type; }
    /// Bytes of one element of one channel.
    std::size_t typeSize() const { return pixelTypeSize(m_pixelType); }

    int width() const { return m_dimensions.x(); }
    int height() const { return m_dimensions.y(); }
    int slices() const { return m_dimensions.z(); }
    Eigen::Vector3i const& dimensions() const { return m_dimensions; }
    void setDimensions(Eigen::Vector3i const& dimensions) { m_dimensions = dimensions; }
    int channels() const { return m_channels; }
    void setChannels(int channels) { m_channels = channels; }

    /// 3 when the image has more than one slice, else 2.
    int dimension() const { return slices() > 1 ? 3 : 2; }

    /// Voxels (width * height * slices); 0 for an invalid descriptor.
    std::size_t voxelCount() const;
    /// Elements (voxels * channels); 0 for an invalid descriptor.
    std::size_t elementCount() const;
    /// Bytes of all elements; 0 for an invalid descriptor.
    std::size_t byteSize() const;

    /// Valid: a known pixel type, non-negative dimensions, at least one channel, positive finite spacing and scale,
    /// and a byte size that fits the address space.
    bool isValid() const;

    /// World units per voxel along x, y and z.
    Eigen::Vector3d const& spacing() const { return m_spacing; }
    /// Whether the spacing is in millimetres (true) or only relative (false, for example photographs).
    bool isMetric() const { return m_isMetric; }
    void setSpacing(Eigen::Vector3d const& spacing, bool isMetric);

    /// Physical size along each axis: dimensions times spacing.
    Eigen::Vector3d extent() const;

    double shift() const { return m_shift; }
    double scale() const { return m_scale; }
    void setShiftScale(double shift, double scale);
    double storageToOriginal(double stored) const { return stored / m_scale - m_shift; }
    double originalToStorage(double original) const { return (original + m_shift) * m_scale; }

    /// Compares the parts named by `flags`; spacing, shift and scale within a relative tolerance.
    bool isApprox(ImageDescriptor const& other, int flags = CompareAll, double tolerance = 1e-5) const;

    /// Exact equality of every member.
    bool operator==(ImageDescriptor const& other) const;
    bool operator!=(ImageDescriptor const& other) const { return !(*this == other); }

private:
    PixelType m_pixelType = PixelType::UByte;
    Eigen::Vector3i m_dimensions{0, 0, 1};
    int m_channels = 1;
    Eigen::Vector3d m_spacing{1.0, 1.0, 1.0};
    bool m_isMetric = false;
    double m_shift = 0.0;
    double m_scale = 1.0;
};

}    // namespace Ombrelix
