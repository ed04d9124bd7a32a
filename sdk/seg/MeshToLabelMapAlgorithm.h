#pragma once

#include "sdk/algorithm/Algorithm.h"
#include "sdk/image/DataList.h"

#include <cstdint>

namespace Ombrelix {

class Mesh;
class SharedImageSet;

/// Rasterises a closed surface onto the grid of every frame of a reference image: a label map (unsigned 8-bit, label
/// modality) with one frame per reference frame, `inside` in the voxels whose centres lie within the surface and
/// `outside` elsewhere. Fails (`InvalidInput`, no output) without triangles, for coordinates that are not finite and
/// when the surface covers no voxel centre of any frame.
class MeshToLabelMapAlgorithm : public Algorithm
{
public:
    MeshToLabelMapAlgorithm(Mesh const* mesh, SharedImageSet const* reference);

    void setValues(std::uint8_t inside, std::uint8_t outside);
    void compute() override;
    OwningDataList takeOutput() override;

private:
    Mesh const* m_mesh;
    SharedImageSet const* m_reference;
    std::uint8_t m_inside = 1;
    std::uint8_t m_outside = 0;
    OwningDataList m_output;
};

}    // namespace Ombrelix
