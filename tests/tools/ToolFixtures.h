#pragma once

#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/model/ProjectFixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace Ombrelix::TestSupport {

/// An in-memory project with the layers "Organs" (Background, Liver 1, Spleen 2) and "Vessels" (Background,
/// Artery 7), "Organs" active, whose path names a project folder so that undo stacks are stored, and one dataset
/// "Scan" of `frames` frames of `size` short voxels of `spacing`.
struct ToolProject
{
    explicit ToolProject(Eigen::Vector3i const& size = {16, 12, 4}, int frames = 2, bool readOnly = false,
                         Eigen::Vector3d const& spacing = {0.5, 0.5, 2.0}, Project::Type type = Project::InMemory)
    {
        project = std::make_unique<Project>(readOnly, type, nullptr);
        project->settings.projectType = Project::Pixelwise;
        project->pixelwiseLayers = organAndVesselLayers();
        project->activePixelwise = 0;
        project->settings.path = "/projects/lungs";
        descriptor = &addDescriptor(*project, "Scan", imageMetadata(size.z(), frames));
        image = std::make_unique<SharedImageSet>();
        for (int i = 0; i < frames; ++i)
        {
            ImageDescriptor imageDescriptor(PixelType::Short, size);
            imageDescriptor.setSpacing(spacing, true);
            image->add(MemImage::create(imageDescriptor));
        }
    }

    /// Makes the dataset the project's current one and returns it.
    DataSet& load()
    {
        auto result = project->setCurrentDataSet(DataSet::load(*descriptor, std::move(image), {}, true));
        EXPECT_TRUE(result);
        return *project->currentDataSet;
    }

    std::uint8_t* labels(int layer, int frame) const
    {
        return static_cast<std::uint8_t*>(project->currentDataSet->pixelwise(std::size_t(layer))->labelMap->mem(frame)->data());
    }

    std::unique_ptr<Project> project;
    DataDescriptor* descriptor = nullptr;
    std::unique_ptr<SharedImageSet> image;
};

/// An in-memory project of geometric annotations whose active layer has the types Tip (landmark, blue), Lesion
/// (box, yellow), Ruler (line, green) and Apex (landmark, red), with the image set loaded as its dataset "Scan".
inline std::unique_ptr<Project> findingsProject(std::unique_ptr<SharedImageSet> image)
{
    auto project = std::make_unique<Project>(false, Project::InMemory, nullptr);
    project->settings.projectType = Project::GeometricAnnotations;
    project->geometricAnnotationLayers = pointLayerWithRuler();
    project->geometricAnnotationLayers[0]->types().push_back(annotationType("Apex", {1, 0, 0, 1}, GeometricAnnotationKind::Landmark));
    project->activeGeometricAnnotations = 0;
    int const slices = image->get(0)->descriptor().dimensions().z();
    DataDescriptor& descriptor = addDescriptor(*project, "Scan", imageMetadata(slices, int(image->size())));
    EXPECT_TRUE(project->setCurrentDataSet(DataSet::load(descriptor, std::move(image), {}, true)));
    return project;
}

/// An image set of `frames` frames of short voxels of 1 mm.
inline std::unique_ptr<SharedImageSet> framesOf(Eigen::Vector3i const& size, int frames)
{
    auto image = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < frames; ++frame)
    {
        ImageDescriptor pixels(PixelType::Short, size);
        pixels.setSpacing({1, 1, 1}, true);
        image->add(MemImage::create(pixels));
    }
    return image;
}

}    // namespace Ombrelix::TestSupport
