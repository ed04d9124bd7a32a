/*
 * Builds a project from its settings and single label layer, then appends the requested number of
 * dataset descriptors. The project has to exist first because each descriptor is created against
 * it. The caller owns the result.
 */
#pragma once
// The new local project the import benchmarks fill: one label-map layer "Organs" with Liver (1) and `existing`
// datasets of 16 x 16 pixels that reference other files.
#include "model/DataDescriptor.h"
#include "model/LayerDefinitions.h"
#include "model/Project.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace BenchProjects {

inline std::unique_ptr<Ombrelix::Project> createStudyProject(QString const& folder, int existing)
{
    using namespace Ombrelix;
    Project::Settings settings;
    settings.name = "Study";
    settings.path = folder;
    settings.projectType = Project::Pixelwise;
    settings.dataType = 0xF;
    PixelwiseLabelType liver;
    liver.name = "Liver";
    liver.value = 1;
    liver.color = {1, 0, 0, 1};
    Project::PixelwiseLayers layers;
    layers.push_back(std::make_unique<PixelwiseLayer>("Organs", "", std::vector{liver}));
    auto project = Project::createNewLocalProject(settings, std::move(layers), {});
    ImageMetadata metadata;
    // Every dataset shares this metadata: one slice, one image, one channel.
    metadata.width = metadata.height = 16;
    metadata.slices = metadata.images = metadata.channels = 1;
    // Numbering starts at 0, so existing = 2 gives case0.nii and case1.nii; zero adds no
    // descriptors.
    for (int i = 0; i < existing; ++i)
    {
        DataSource source;
        source.path = "/archive/study/case" + std::to_string(i) + ".nii";
        source.loader = "IO.NiftiIo";
        project->descriptors.push_back(DataDescriptor::create(*project, QString("Case %1").arg(i), metadata, source));
        // Must follow the push_back, since back() is then the descriptor just added.
        project->descriptors.back()->originalDataPath = QString::fromStdString(source.path);
    }
    return project;
}

}    // namespace BenchProjects
