#pragma once

#include "sdk/algorithm/Algorithm.h"
#include "sdk/image/DataList.h"

#include <cstdint>
#include <string>

namespace Ombrelix {

class Mesh;
class SharedImageSet;

/// Rasterises a closed surface onto the grid of every frame of a reference image: a label map (unsigned 8-bit, label
/// modality) with one frame per reference frame, `inside` in the voxels whose centres lie within the surface and
/// `outside` elsewhere (`Seg::SurfaceRasteriser`). Fails (`InvalidInput`, no output) without triangles, for
/// coordinates that are not finite, when the surface covers no voxel centre of any frame, when the mesh, the label
/// map and the rasteriser's working memory together need more than `ImageSizeLimit::maximumBytes()` (`error()` says
/// how much), and when its progress task is cancelled (`error()`: "canceled"), which stops it at once.
class MeshToLabelMapAlgorithm : public Algorithm
{
public:
    MeshToLabelMapAlgorithm(Mesh const* mesh, SharedImageSet const* reference);

    void setValues(std::uint8_t inside, std::uint8_t outside);
    void compute() override;
    OwningDataList takeOutput() override;

    /// Why the last `compute()` failed where the input alone does not say: the memory it would take, a cancel.
    std::string const& error() const { return m_error; }

private:
    Mesh const* m_mesh;
    SharedImageSet const* m_reference;
    std::uint8_t m_inside = 1;
    std::uint8_t m_outside = 0;
    OwningDataList m_output;
    std::string m_error;
};

}    // namespace Ombrelix
