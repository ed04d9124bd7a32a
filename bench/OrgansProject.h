/*
 * Builds a small project from fixed label types and the caller's folder and name, and hands its
 * ownership to the caller.
 */
#pragma once
// The new local 3D project the benchmarks fill: one label-map layer "Organs" with Liver (1) and Kidney (2).
#include "model/LayerDefinitions.h"
#include "model/Project.h"

#include <QString>

#include <memory>
#include <vector>

namespace BenchProjects {

inline std::unique_ptr<Ombrelix::Project> createOrgansProject(QString const& folder, QString const& name)
{
    using namespace Ombrelix;
    PixelwiseLabelType liver;
    liver.name = "Liver";
    liver.value = 1;
    PixelwiseLabelType kidney;
    kidney.name = "Kidney";
    kidney.value = 2;
    Project::PixelwiseLayers layers;
    layers.push_back(std::make_unique<PixelwiseLayer>("Organs", "", std::vector{liver, kidney}));
    Project::Settings settings;
    settings.name = name;
    settings.path = folder;
    settings.projectType = Project::Pixelwise;
    settings.dataType = Project::Data3DSingleChannel;
    // The layers are held by unique pointers, so the list has to be moved; the empty third
    // argument matches the Pixelwise project type.
    return Project::createNewLocalProject(settings, std::move(layers), {});
}

}
