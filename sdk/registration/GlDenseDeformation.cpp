/*
 * Warps are kept as one displacement vector per voxel and evaluated at world points. Sampling goes
 * through the field's own matrix to a voxel position and blends the neighbouring vectors; chaining
 * two warps and inverting one both build on that sampling. Code that rewrites the voxels does so
 * in memory and then marks the field changed, an order that new mutating code has to keep.
 */
#include "sdk/registration/GlDenseDeformation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <stdexcept>

namespace Ombrelix {

namespace {

constexpr int displacementChannels = 3;
/// Fixed-point steps of the inverse map; smooth fields converge within a few.
constexpr int inverseIterations = 20;
constexpr double inverseTolerance = 1e-6;

// The shift and scale are reset too, so that those of the source frame do not carry over to the
// displacements.
ImageDescriptor fieldDescriptor(ImageDescriptor descriptor)
{
    descriptor.setPixelType(PixelType::Float);
    descriptor.setChannels(displacementChannels);
    descriptor.setShiftScale(0.0, 1.0);
    return descriptor;
}

std::shared_ptr<SharedImage> zeroField(ImageDescriptor const& descriptor)
{
    std::shared_ptr<MemImage> voxels = MemImage::create(fieldDescriptor(descriptor));
    if (!voxels)
        throw std::bad_alloc();
    return std::make_shared<SharedImage>(std::move(voxels));
}

}    // namespace

GlDenseDeformation::GlDenseDeformation(ImageDescriptor const& descriptor) : m_field(zeroField(descriptor)) {}

GlDenseDeformation::GlDenseDeformation(Image const& image) : GlDenseDeformation(image.descriptor()) {}

GlDenseDeformation::GlDenseDeformation(std::shared_ptr<SharedImage> field) : m_field(std::move(field))
{
    // Tests the member, because the parameter has already been moved from. The other methods rely
    // on this check when they take `typed<float>()` and read three channels.
    if (!m_field || m_field->descriptor().pixelType() != PixelType::Float ||
        m_field->descriptor().channels() != displacementChannels)
        throw std::invalid_argument("A displacement field needs 3 float channels");
}

std::shared_ptr<GlDenseDeformation> GlDenseDeformation::identityFor(SharedImage const& frame)
{
    auto deformation = std::make_shared<GlDenseDeformation>(frame.descriptor());
    deformation->setTransformation(frame.matrix());
    return deformation;
}

std::shared_ptr<GlDenseDeformation> GlDenseDeformation::chained(GlDenseDeformation const& near, Deformation const& far)
{
    // Working on a clone leaves `near` untouched, and `far` may be the same object as `near`: it
    // still reads the old vectors while the clone is overwritten.
    auto result = std::make_shared<GlDenseDeformation>(std::shared_ptr<SharedImage>(near.m_field->clone()));
    SharedImage const& grid = *result->m_field;
    auto& field = *result->m_field->mem()->typed<float>();
    Eigen::Vector3i const dims = field.dimensions();
#pragma omp parallel for collapse(2) schedule(static)
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
            {
                Eigen::Vector3d u;
                for (int c = 0; c < displacementChannels; ++c)
                    u[c] = field.getValue(x, y, z, c);
                // `far` is sampled where `near` points to, not at the voxel itself. With n = 2 at
                // x = 10 and f = 3 at x = 12, the sum stored at x = 10 is 5.
                Eigen::Vector3d const total = u + far.displacement(grid.pixelToWorld(Eigen::Vector3d(x, y, z)) + u);
                for (int c = 0; c < displacementChannels; ++c)
                    field.setValue(float(total[c]), x, y, z, c);
            }
    result->m_field->setDirtyMem();
    return result;
}

void GlDenseDeformation::scale(float factor)
{
    auto& field = *m_field->mem()->typed<float>();
    std::ptrdiff_t const count = std::ptrdiff_t(field.elementCount());
    float* values = field.pointer();
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < count; ++i)
        values[i] *= factor;
    m_field->setDirtyMem();
}

Eigen::Vector3d GlDenseDeformation::displacement(Eigen::Vector3d const& world) const
{
    auto const& field = *m_field->mem()->typed<float>();
    Eigen::Vector3i const dims = field.dimensions();
    Eigen::Vector3d const pixel = m_field->worldToPixel(world);
    // A NaN would pass through the clamp below and make the conversion to int undefined.
    if (!pixel.allFinite())
        return Eigen::Vector3d::Zero();
    int low[3];
    double weight[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        // Points outside the grid take the displacement of its border. On an axis of 5 voxels, 4.7
        // is clamped to 4.0, giving low 3 and weight 1, so voxel 4 alone counts; an axis of one
        // voxel gives low 0 and weight 0.
        double const clamped = std::clamp(pixel[axis], 0.0, double(dims[axis] - 1));
        low[axis] = std::min(int(std::floor(clamped)), std::max(dims[axis] - 2, 0));
        weight[axis] = dims[axis] > 1 ? clamped - low[axis] : 0.0;
    }
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    for (int corner = 0; corner < 8; ++corner)
    {
        int index[3];
        double w = 1.0;
        for (int axis = 0; axis < 3; ++axis)
        {
            // Bit `axis` of the corner number picks the neighbour: corner 5 (binary 101) is upper
            // in x and z, lower in y.
            int const upper = (corner >> axis) & 1;
            w *= upper ? weight[axis] : 1.0 - weight[axis];
            index[axis] = std::min(low[axis] + upper, dims[axis] - 1);
        }
        if (w == 0.0)
            continue;
        for (int c = 0; c < displacementChannels; ++c)
            sum[c] += w * field.getValue(index[0], index[1], index[2], c);
    }
    return sum;
}

Eigen::Vector3d GlDenseDeformation::transformPoint(Eigen::Vector3d const& world) const
{
    // The warped position q shows the original at q + u(q); solve q = world - u(q) by fixed-point steps.
    Eigen::Vector3d warped = world - displacement(world);
    // With u(q) = 0.1 q and world = 11 the estimates run 9.9, 10.01, 9.999 towards 10. Where the
    // field varies too steeply to converge, the last estimate is returned.
    for (int i = 0; i < inverseIterations; ++i)
    {
        Eigen::Vector3d const next = world - displacement(warped);
        bool const converged = (next - warped).norm() < inverseTolerance;
        warped = next;
        if (converged)
            break;
    }
    return warped;
}

std::unique_ptr<Deformation> GlDenseDeformation::clone() const
{
    return std::make_unique<GlDenseDeformation>(std::shared_ptr<SharedImage>(m_field->clone()));
}

}    // namespace Ombrelix
