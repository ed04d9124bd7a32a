#pragma once

#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Parameter.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

/// Draws point lists (world coordinates) as blobs on the grid of a reference image's first frame: one output frame
/// per list, in list order, each with the reference frame's size, spacing and matrix and one channel.
///
/// Parameters: "mode" 0 gives 8-bit label frames (label modality) in which the blobs of list t carry the value
/// t + 1 (at most 255); "mode" 3 gives float frames with blob intensities between 0 and 1. "radius" is the blob
/// radius in world units. With "sharp" (or in mode 0) every voxel whose centre lies within the radius of a point is
/// set; otherwise (mode 3) a voxel takes exp(-d^2 / (2 radius^2)) for its distance d to the nearest point, cut to 0
/// beyond three radii. In mode 0 and with "sharp" the voxel nearest to a point inside the image is always set, so no
/// point vanishes under a small radius; points outside the image draw nothing there. Empty lists give empty frames.
///
/// Points with non-finite coordinates are skipped. Fails (`InvalidInput`) without a reference frame, for a reference
/// matrix that cannot be inverted or a spacing that is not positive, for another mode or a negative radius.
class LandmarksToImageAlgorithm : public Algorithm
{
public:
    enum Mode : int
    {
        LabelMap = 0,
        Blobs = 3,
    };

    LandmarksToImageAlgorithm(SharedImageSet const* reference, std::vector<std::vector<Eigen::Vector3d>> pointLists);
    ~LandmarksToImageAlgorithm() override;

    void setMode(int mode) { m_mode = mode; }
    void setRadius(double radius) { m_radius = radius; }
    void setSharp(bool sharp) { m_sharp = sharp; }

    void compute() override;
    OwningDataList takeOutput() override;

private:
    SharedImageSet const* m_reference;
    std::vector<std::vector<Eigen::Vector3d>> m_pointLists;
    Parameter<int> m_mode{"mode", LabelMap};
    Parameter<double> m_radius{"radius", 1.0};
    Parameter<bool> m_sharp{"sharp", true};
    std::unique_ptr<SharedImageSet> m_output;
};

}    // namespace Ombrelix
