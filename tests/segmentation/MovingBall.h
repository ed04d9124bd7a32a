#pragma once

#include "model/DataSet.h"
#include "sdk/image/SharedImageSet.h"
#include "segmentation/DataSetPropagationAlgorithm.h"
#include "tests/support/BlobPhantoms.h"
#include "tests/tools/ToolFixtures.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace Ombrelix::TestSupport {

/// A ball moving along x and growing over the frames of a dataset (2D or 3D), with the true label map of every
/// frame. Label 1 ("Liver") is drawn by hand on the frames the test names. With `annotations` the project also has
/// the geometric layer of landmarks "Tip", boxes "Lesion" and lines "Ruler".
struct MovingBall
{
    MovingBall(Eigen::Vector3i const& dims, int frames, double speed, double growth, bool annotations = false)
        : tool(dims, frames, false, Eigen::Vector3d::Ones())
    {
        if (annotations)
        {
            Project& project = *tool.project;
            project.geometricAnnotationLayers = pointLayerWithRuler();
            project.activeGeometricAnnotations = 0;
            project.settings.projectType = Flags<Project::ProjectType>{Project::Pixelwise, Project::GeometricAnnotations};
            project.descriptors.clear();
            tool.descriptor = &addDescriptor(project, "Scan", imageMetadata(dims.z(), frames));
        }
        tool.image = std::make_unique<SharedImageSet>();
        for (int f = 0; f < frames; ++f)
        {
            Eigen::Vector3d centre(dims.x() * 0.3 + speed * f, dims.y() * 0.5, dims.z() > 1 ? dims.z() * 0.5 : 0);
            double const radius = dims.x() * 0.1 + growth * f;
            tool.image->add(ballImage(dims, centre, radius));
            centres.push_back(centre);
            truth.push_back(ballLabels(dims, centre, radius));
        }
        dataSet = &tool.load();
    }

    SharedImageSet& labels() { return *dataSet->pixelwise()->labelMap; }
    TypedImage<std::uint8_t>& labelFrame(int frame) { return *labels().mem(frame)->typed<std::uint8_t>(); }
    /// The ball's centre on a frame (world millimetres, voxels of 1 mm).
    Eigen::Vector3d centre(int frame) const { return centres[std::size_t(frame)]; }

    void drawByHand(int frame)
    {
        std::memcpy(labelFrame(frame).pointer(), truth[std::size_t(frame)]->pointer(), truth[std::size_t(frame)]->elementCount());
        dataSet->pixelwise()->setHasData(std::size_t(frame), true, false);
    }

    std::unique_ptr<DataSetPropagationAlgorithm> algorithm(int focus)
    {
        dataSet->image->setFocus(focus);
        return std::make_unique<DataSetPropagationAlgorithm>(dataSet, std::vector<std::size_t>{1}, locked,
                                                             std::vector<std::uint8_t>{0, 1, 2});
    }

    ToolProject tool;
    DataSet* dataSet = nullptr;
    std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> truth;
    std::vector<Eigen::Vector3d> centres;
    std::array<bool, 256> locked{};
};

}    // namespace Ombrelix::TestSupport
