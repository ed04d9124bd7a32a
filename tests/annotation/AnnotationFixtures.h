#pragma once

#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/model/ProjectFixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace Ombrelix::TestSupport {

/// A project with the label-map layers "Organs" and "Vessels" and the geometric-annotation layer "Points" (landmark
/// "Tip", box "Lesion"), both active, and one CT dataset "Scan" of `frames` frames of `size` short voxels.
struct ScreenProject
{
    explicit ScreenProject(Eigen::Vector3i const& size = {16, 12, 4}, int frames = 3, Project::Type type = Project::InMemory)
    {
        project = std::make_unique<Project>(false, type, nullptr);
        project->settings.projectType = Flags<Project::ProjectType>{Project::Pixelwise, Project::GeometricAnnotations};
        project->pixelwiseLayers = organAndVesselLayers();
        project->activePixelwise = 0;
        project->geometricAnnotationLayers = pointLayer();
        project->activeGeometricAnnotations = 0;
        project->settings.path = "/projects/lungs";
        descriptor = &addDescriptor(*project, "Scan", imageMetadata(size.z(), frames));
        image = makeImage(size, frames);
    }

    static std::unique_ptr<SharedImageSet> makeImage(Eigen::Vector3i const& size, int frames)
    {
        auto set = std::make_unique<SharedImageSet>();
        set->setModality(Data::Modality::CT);
        for (int i = 0; i < frames; ++i)
        {
            ImageDescriptor imageDescriptor(PixelType::Short, size);
            auto memory = MemImage::create(imageDescriptor);
            auto* voxels = static_cast<short*>(memory->data());
            for (std::size_t v = 0; v < memory->elementCount(); ++v)
                voxels[v] = short((v * 7 + std::size_t(i) * 13) % 1000);
            set->add(std::move(memory));
        }
        return set;
    }

    /// Makes the dataset the project's current one.
    DataSet& load()
    {
        if (!image)
            image = makeImage({16, 12, 4}, descriptor->imageMetadata.images);
        auto result = project->setCurrentDataSet(DataSet::load(*descriptor, std::move(image), {}, true));
        EXPECT_TRUE(result);
        return *project->currentDataSet;
    }

    std::unique_ptr<Project> project;
    DataDescriptor* descriptor = nullptr;
    std::unique_ptr<SharedImageSet> image;
};

}    // namespace Ombrelix::TestSupport
