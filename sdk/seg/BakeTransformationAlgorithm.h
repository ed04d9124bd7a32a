#pragma once

#include "sdk/algorithm/Algorithm.h"

#include <memory>

namespace Ombrelix {

class SharedImageSet;

/// Bakes the rotation (and any other linear part) of each frame's image-to-world matrix into its voxels: the frame
/// is resampled onto an axis-aligned grid that covers its voxel box in world space, and its matrix keeps only a
/// translation. Every voxel stays where it was in the world. Along each world axis the new spacing is that of the
/// input axis that points most nearly along it, so rotations by multiples of 90 degrees move voxels without
/// interpolating them.
///
/// Samples that fall outside the input take their value as chosen by the wrapping (named by its OpenGL code):
/// clamp to border gives the padding value, mirrored repeat mirrors the image at its faces, clamp to edge repeats
/// the outermost voxels. Linear interpolation by default; integer images are rounded to their type's range.
/// Frames without a linear part (an identity rotation) are left as they are.
///
/// By default the output is a new image set (name, modality, properties and components of the input); with
/// `setCreateNew(false)` the input's frames change and the output is empty. Fails (`InvalidInput`, nothing changed)
/// for a frame whose matrix cannot be inverted, whose spacing is not positive, or whose baked grid would be absurdly large.
class BakeTransformationAlgorithm : public Algorithm
{
public:
    enum class Wrapping : int
    {
        ClampToBorder = 0x812D,
        MirroredRepeat = 0x8370,
        ClampToEdge = 0x812F,
    };

    explicit BakeTransformationAlgorithm(SharedImageSet* input);
    ~BakeTransformationAlgorithm() override;

    /// Whether any frame's matrix has a linear part other than the identity.
    static bool hasRotation(SharedImageSet const& images);

    void setNearestInterpolation(bool nearest) { m_nearest = nearest; }
    void setCreateNew(bool createNew) { m_createNew = createNew; }
    /// Clamp to border with padding value 0 unless set.
    void setWrapping(Wrapping wrapping) { m_wrapping = wrapping; }
    void setPaddingValue(double value) { m_paddingValue = value; }

    void compute() override;
    OwningDataList takeOutput() override;

private:
    SharedImageSet* m_input;
    bool m_nearest = false;
    bool m_createNew = true;
    Wrapping m_wrapping = Wrapping::ClampToBorder;
    double m_paddingValue = 0.0;
    std::unique_ptr<SharedImageSet> m_output;
};

}    // namespace Ombrelix
