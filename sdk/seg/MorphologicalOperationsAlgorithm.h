#pragma once

#include "sdk/algorithm/Algorithm.h"

namespace Ombrelix {

class SharedImageSet;

/// Binary morphology of every label of an unsigned 8-bit, single-channel label map, in place, frame by frame (in 2D
/// for single-slice frames, else in 3D). The structuring element is the ball of all voxel offsets d with |d|² <= size².
///
/// - Dilation: each label grows into the background (value 0) that lies within the ball of it; where several labels
///   reach the same voxel the highest value wins. Labels never grow into each other.
/// - Erosion: a labelled voxel becomes background unless the whole ball around it holds its label; outside the frame
///   counts as the label, so labels do not shrink away from the frame's border.
/// - Opening: erosion, then dilation. Closing: dilation, then erosion.
///
/// Fails (`InvalidInput`, nothing changed) for a set of another pixel type or channel count; a size below 1 changes
/// nothing.
class MorphologicalOperationsAlgorithm : public Algorithm
{
public:
    enum OperationMode
    {
        Dilation = 0,
        Erosion = 1,
        Opening = 2,
        Closing = 3,
    };

    explicit MorphologicalOperationsAlgorithm(SharedImageSet& labels);

    void setOperationMode(OperationMode mode) { m_mode = mode; }
    void setOperationSize(int size) { m_size = size; }

    void compute() override;

private:
    SharedImageSet& m_labels;
    OperationMode m_mode = Dilation;
    int m_size = 1;
};

}    // namespace Ombrelix
