#pragma once

#include "sdk/image/Deformation.h"
#include "sdk/image/SharedImage.h"

#include <Eigen/Core>

#include <memory>

namespace Ombrelix {

class Image;

/// A dense displacement field that warps a frame (see `Deformation` for the backward mapping). The field lives in a
/// `SharedImage` of 3 float channels, so that it can be scaled in memory and uploaded to the GPU like any frame; its
/// matrix (the transformation) places it in the world.
class GlDenseDeformation final : public Deformation
{
public:
    /// A zero field with the geometry of `descriptor` (pixel type and channels replaced by float x 3) and an identity
    /// transformation. Throws std::bad_alloc when the field does not fit into memory.
    explicit GlDenseDeformation(ImageDescriptor const& descriptor);
    explicit GlDenseDeformation(Image const& image);
    /// Takes a ready field; it must hold 3 float channels (std::invalid_argument otherwise).
    explicit GlDenseDeformation(std::shared_ptr<SharedImage> field);
    /// The identity warp of a frame: a zero field on the frame's grid, placed where the frame is.
    static std::shared_ptr<GlDenseDeformation> identityFor(SharedImage const& frame);

    /// The field's image-to-world matrix.
    Eigen::Matrix4d const& transformation() const { return m_field->matrix(); }
    void setTransformation(Eigen::Matrix4d const& matrix) { m_field->setMatrix(matrix); }

    /// The warp that looks through `near` and then through `far`, on `near`'s grid: w(x) = n(x) + f(x + n(x)). When
    /// `near` carries frame B onto frame C and `far` frame A onto frame B, the result carries A onto C.
    static std::shared_ptr<GlDenseDeformation> chained(GlDenseDeformation const& near, Deformation const& far);

    /// Multiplies every displacement by `factor` and marks the field changed.
    void scale(float factor);

    SharedImage& displacementField() override { return *m_field; }
    SharedImage const& displacementField() const override { return *m_field; }
    Eigen::Vector3d displacement(Eigen::Vector3d const& world) const override;
    Eigen::Vector3d transformPoint(Eigen::Vector3d const& world) const override;
    std::unique_ptr<Deformation> clone() const override;

private:
    std::shared_ptr<SharedImage> m_field;
};

}    // namespace Ombrelix
