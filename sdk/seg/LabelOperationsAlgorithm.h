#pragma once

#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Parameter.h"

#include <memory>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

/// Operations on several label maps of the same grid, chosen by the "operation" parameter.
///
/// Merge (operation 0) combines them into one label map: each voxel takes the first non-zero value among the inputs,
/// in input order, so earlier maps win where labels overlap. The output has the geometry, matrices, pixel type and
/// components of the first map and the label modality.
///
/// Fails (`InvalidInput`) for no input, an unknown operation, floating-point or multi-channel maps, and maps that
/// differ in frame count, frame size or pixel type.
class LabelOperationsAlgorithm : public Algorithm
{
public:
    enum Operation : int
    {
        Merge = 0,
    };

    explicit LabelOperationsAlgorithm(std::vector<SharedImageSet const*> labelMaps);
    ~LabelOperationsAlgorithm() override;

    void setOperation(int operation) { m_operation = operation; }

    void compute() override;
    OwningDataList takeOutput() override;

private:
    bool inputsFit() const;

    std::vector<SharedImageSet const*> m_labelMaps;
    Parameter<int> m_operation{"operation", Merge};
    std::unique_ptr<SharedImageSet> m_output;
};

}    // namespace Ombrelix
