#pragma once

#include "app/DemoProject.h"
#include "export/ExportOptions.h"
#include "io/OutputFormats.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <QString>

#include <stdexcept>

namespace Ombrelix::ExportTest {

/// The image writers and readers, registered before the format table is first built.
inline void registerWriters()
{
    IO::registerIoAlgorithms();
    Dicom::registerDicomIoAlgorithms();
}

/// The demo project (two 2D and two 3D datasets, two label-map layers, landmarks and boxes, three tags), created in
/// `folder` and opened from its project file.
inline std::unique_ptr<Project> openDemoProject(QString const& folder)
{
    if (auto created = Dadoru::createDemoProject(folder); !created)
        throw std::runtime_error(created.error());
    ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    return Project::loadLocalProject(folder, db.project, false);
}

inline IO::OutputFormat const* formatWithExtension(QString const& extension)
{
    for (IO::OutputFormat const& format : IO::outputFormats())
        if (format.extension == extension)
            return &format;
    throw std::runtime_error("no output format for " + extension.toStdString());
}

/// Options that export every dataset of the project into `folder` in the format of `extension`: label values kept,
/// landmarks as label map, empty tag filters, and a tags page giving reviewed datasets 3 and the others 1.
inline Export::ExportOptions exportOptions(Project const& project, QString const& folder, QString const& extension)
{
    Export::ExportOptions options;
    options.outputFolder = folder;
    options.imageFormat = formatWithExtension(extension);
    std::vector<TagType> const& tags = project.tagSystem().tagTypes();
    for (TagFilterState* filter : {&options.filtering.customDataFilter, &options.splitting.balanceDataFilter,
                                   &options.splitting.trainingSetFilter, &options.splitting.validationSetFilter})
        filter->setEmptyFilters(tags);

    auto& encoding = options.labelEncoding;
    for (auto const& layer : project.pixelwiseLayers)
    {
        encoding.pixelwiseEncoding.emplace_back();
        for (PixelwiseLabelType const& label : layer->types())
            encoding.pixelwiseEncoding.back().values.push_back(label.value);
    }
    for (auto const& layer : project.geometricAnnotationLayers)
    {
        encoding.geometricAnnotationsEncoding.emplace_back();
        encoding.geometricAnnotationsEncoding.back().radius = 3.0;
        for (std::size_t t = 0; t < layer->types().size(); ++t)
            encoding.geometricAnnotationsEncoding.back().values.push_back(std::uint8_t(t + 1));
    }
    Export::ExportOptions::TagsEncodingOptions page;
    Export::ExportOptions::TagsEncodingOptions::Encoding reviewed;
    reviewed.filter.setEmptyFilters(tags);
    if (!tags.empty() && tags.front().kind == TagType::Bool)
        reviewed.filter.setBoolFilter(0, TagFilterState::With);
    reviewed.value = 3;
    Export::ExportOptions::TagsEncodingOptions::Encoding others;
    others.filter.setEmptyFilters(tags);
    others.value = 1;
    page.encodings = {reviewed, others};
    encoding.tagsEncoding.push_back(page);
    encoding.activeType = Project::Pixelwise;
    encoding.activeIndex = 0;
    return options;
}

}    // namespace Ombrelix::ExportTest
