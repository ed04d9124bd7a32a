#pragma once

#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Parameter.h"

#include <Eigen/Core>

#include <memory>

namespace Ombrelix {

class SharedImageSet;

/// Simple voxel operations on every frame of an image set, chosen by the "mode" parameter.
///
/// Crop (mode 6) cuts "cropLower" voxels away at the low end and "cropUpper" voxels at the high end of x, y and z
/// (the border of a region of interest; all zero keeps the whole image). The frames' matrices move with the first
/// kept voxel, so every kept voxel stays where it was in the world. A frame's mask no longer fits its voxels and is
/// dropped.
///
/// With "createNew" (the default) the output is a new image set (name, modality, properties and components of the
/// input); otherwise the input's frames are changed and the output is empty. Fails (`InvalidInput`, nothing changed)
/// for an unknown mode, negative borders, or borders that would leave a frame without voxels.
class BasicImageProcessing : public Algorithm
{
public:
    enum Mode : int
    {
        Crop = 6,
    };

    explicit BasicImageProcessing(SharedImageSet* input);
    ~BasicImageProcessing() override;

    void setMode(int mode) { m_mode = mode; }
    void setCropParams(Eigen::Vector3i const& lower, Eigen::Vector3i const& upper);
    void setCreateNew(bool createNew) { m_createNew = createNew; }

    void compute() override;
    OwningDataList takeOutput() override;

private:
    bool cropFits() const;

    SharedImageSet* m_input;
    Parameter<int> m_mode{"mode", Crop};
    Parameter<bool> m_createNew{"createNew", true};
    Parameter<Eigen::Vector3i> m_cropLower{"cropLower", Eigen::Vector3i::Zero()};
    Parameter<Eigen::Vector3i> m_cropUpper{"cropUpper", Eigen::Vector3i::Zero()};
    std::unique_ptr<SharedImageSet> m_output;
};

}    // namespace Ombrelix
