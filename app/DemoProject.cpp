/*
 * Builds a small demo project on disk from synthetic images, label maps, annotations and tags.
 * createDemoProject sets up the layers, tags and licence first, then computes and saves each
 * dataset, and writes the project file with its screen settings last. Layers and tags are
 * addressed by position throughout, so the order in which createEmptyProject defines them must
 * match the indices used when datasets and export settings are written. Helpers signal failure by
 * throwing, and createDemoProject turns that into an error result.
 */
#include "app/DemoProject.h"

#include "export/ExportOptions.h"
#include "io/OutputFormats.h"
#include "files/Thumbnails.h"
#include "model/DataDescriptor.h"
#include "model/DataSource.h"
#include "model/LayerDefinitions.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/seg/LabelMap.h"
#include "widgets/TagFilterState.h"

#include <QColor>
#include <QImage>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Ombrelix::Dadoru {

namespace {

/// An axis-aligned ellipse or ellipsoid in voxel coordinates.
struct Ellipsoid
{
    Eigen::Vector3d centre;
    Eigen::Vector3d radii;

    // Scales the offset from the centre by the radii and compares the squared length with 1, so
    // the surface counts as inside. With centre (36, 34, 0) and radii (16, 12, 1), voxel (52, 34,
    // 0) gives exactly 1 and is inside, while (53, 34, 0) gives about 1.13 and is not. No radius
    // may be 0, as it is a divisor; flat shapes therefore use 1 for z.
    bool contains(Eigen::Vector3d const& voxel) const { return ((voxel - centre).array() / radii.array()).square().sum() <= 1.0; }
};

/// One synthetic CT-like dataset: a body with a liver and a kidney, perhaps a lesion, and the values of its tags.
struct DemoDataset
{
    char const* name;
    Eigen::Vector3i size;
    Eigen::Vector3d spacing;
    Ellipsoid body;
    Ellipsoid liver;
    Ellipsoid kidney;
    std::optional<Ellipsoid> lesion;
    bool reviewed;
    // Index into the values of the "Quality" tag: 0 is Good, 1 Fair, 2 Poor.
    std::size_t quality;
    float score;
    char const* comment;
};

constexpr std::int16_t air = -1000;

// The entries are aggregates, so their values follow the field order of DemoDataset. A depth of 1
// makes a dataset 2D, and its shapes then have z centre 0. Both lesions lie inside the liver,
// which makeImage and the separate lesion layer take into account.
std::vector<DemoDataset> demoDatasets()
{
    return {
        {"Chest 2D A", {96, 80, 1}, {0.8, 0.8, 1.0}, {{48, 40, 0}, {40, 32, 1}}, {{36, 34, 0}, {16, 12, 1}},
         {{64, 48, 0}, {7, 9, 1}}, Ellipsoid{{34, 32, 0}, {4, 4, 1}}, true, 0, 0.9f, ""},
        {"Chest 2D B", {80, 80, 1}, {1.0, 1.0, 1.0}, {{40, 40, 0}, {34, 30, 1}}, {{30, 36, 0}, {12, 14, 1}},
         {{54, 44, 0}, {6, 8, 1}}, std::nullopt, false, 1, 0.4f, "Check the kidney outline"},
        {"Abdomen 3D A", {64, 56, 24}, {1.0, 1.0, 2.5}, {{32, 28, 12}, {28, 24, 11}}, {{24, 26, 12}, {11, 9, 7}},
         {{44, 32, 10}, {5, 6, 4}}, Ellipsoid{{22, 24, 13}, {3, 3, 2}}, true, 2, 0.7f, ""},
        {"Abdomen 3D B", {56, 56, 20}, {1.2, 1.2, 3.0}, {{28, 28, 10}, {25, 24, 9}}, {{20, 30, 10}, {9, 8, 5}},
         {{40, 26, 9}, {4, 5, 3}}, std::nullopt, false, 0, 0.2f, ""},
    };
}

/// A few Hounsfield units of deterministic noise, so that the images are not flat.
std::int16_t noise(int x, int y, int z)
{
    // The hash depends on the position alone, so each run gives the same images. Unsigned
    // arithmetic makes the overflow of the products well defined.
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u ^ std::uint32_t(z) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The remainder is 0 to 20, so the result is -10 to 10. Position (0, 0, 0) hashes to 0 and
    // gives -10, which turns an air voxel there into -1010.
    return std::int16_t(int(h % 21) - 10);
}

/// Calls `visit` with every voxel position of the dataset and its element index.
void forEachVoxel(DemoDataset const& dataset, std::function<void(Eigen::Vector3d const&, std::size_t)> const& visit)
{
    // x runs fastest, then y, then z, which must match the element order of the images that are
    // indexed with it. In an image 96 voxels wide, position (3, 2, 0) has index 2 * 96 + 3 = 195.
    std::size_t index = 0;
    for (int z = 0; z < dataset.size.z(); ++z)
        for (int y = 0; y < dataset.size.y(); ++y)
            for (int x = 0; x < dataset.size.x(); ++x)
                visit(Eigen::Vector3d(x, y, z), index++);
}

// Computes the intensities from the shapes, with noise added to each voxel, and returns a set with
// a single frame marked as CT.
std::unique_ptr<SharedImageSet> makeImage(DemoDataset const& dataset)
{
    ImageDescriptor descriptor(PixelType::Short, dataset.size);
    descriptor.setSpacing(dataset.spacing, true);
    auto frame = TypedImage<std::int16_t>::zeros(descriptor);
    forEachVoxel(dataset, [&](Eigen::Vector3d const& voxel, std::size_t index) {
        // The tests go from the outermost shape inwards and the last match wins. The lesion has to
        // come after the liver around it, or its 110 would be replaced by 60.
        std::int16_t value = air;
        if (dataset.body.contains(voxel))
            value = 40;
        if (dataset.liver.contains(voxel))
            value = 60;
        if (dataset.kidney.contains(voxel))
            value = 150;
        if (dataset.lesion && dataset.lesion->contains(voxel))
            value = 110;
        (*frame)[index] = std::int16_t(value + noise(int(voxel.x()), int(voxel.y()), int(voxel.z())));
    });
    // The frame is handed over here and must not be used afterwards.
    auto image = std::make_unique<SharedImageSet>(std::move(frame));
    image->setModality(Data::Modality::CT);
    return image;
}

/// A label map of the image in which each shape's voxels carry its value; later shapes paint over earlier ones.
std::unique_ptr<SharedImageSet> paintLabelMap(SharedImageSet const& image, DemoDataset const& dataset,
                                              std::vector<std::pair<Ellipsoid, std::uint8_t>> const& shapes)
{
    auto labelMap = Seg::createCompatibleLabelMap(image);
    // Painting goes through an 8-bit view of the first frame, so the label map has to store its
    // values in that type.
    auto* labels = labelMap->mem(0)->typed<std::uint8_t>();
    forEachVoxel(dataset, [&](Eigen::Vector3d const& voxel, std::size_t index) {
        for (auto const& [shape, value] : shapes)
            if (shape.contains(voxel))
                (*labels)[index] = value;
    });
    return labelMap;
}

/// A landmark at the lesion's centre and the box around it, in world coordinates.
std::vector<std::vector<GeometricAnnotation>> lesionAnnotations(SharedImageSet const& image, Ellipsoid const& lesion)
{
    SharedImage const& frame = *image.get(0);
    // A 2D shape has z radius 1 only to keep contains from dividing by 0. Setting it to 0 here
    // keeps the box in the single slice: for "Chest 2D A" the corners are voxels (30, 28, 0) and
    // (38, 36, 0).
    Eigen::Vector3d radii = lesion.radii;
    if (image.mem(0)->dimensions().z() == 1)
        radii.z() = 0;
    Geometry::AlignedBox box(frame.pixelToWorld(lesion.centre - radii), frame.pixelToWorld(lesion.centre + radii));
    // 0 and 1 are positions in the type list of the "Findings" layer: the landmark first, then the
    // bounding box.
    return {{{0, frame.pixelToWorld(lesion.centre)}, {1, box}}};
}

// Converts 0 to 255 channels to the range 0 to 1; alpha is always 1.
Eigen::Vector4d rgba(int r, int g, int b)
{
    return Eigen::Vector4d(r, g, b, 255) / 255.0;
}

PixelwiseLabelType label(char const* name, std::uint8_t value, Eigen::Vector4d const& colour)
{
    PixelwiseLabelType type;
    type.name = name;
    type.value = value;
    type.color = colour;
    return type;
}

GeometricAnnotationType annotationType(char const* name, GeometricAnnotationKind kind, Eigen::Vector4d const& colour)
{
    GeometricAnnotationType type;
    type.name = name;
    type.kind = kind;
    type.color = colour;
    return type;
}

// Defines everything that the datasets refer to, so it has to run before addDataset.
std::unique_ptr<Project> createEmptyProject(QString const& folder)
{
    Project::Settings settings;
    settings.name = "Demo";
    settings.path = folder;
    settings.projectType = Flags<Project::ProjectType>{Project::Pixelwise, Project::Classification, Project::GeometricAnnotations};
    settings.dataType = Flags<Project::DataType>{Project::Data2DSingleChannel, Project::Data3DSingleChannel};

    // The positions count later: "Organs" is layer 0 and "Lesions" is layer 1. Keeping the lesion
    // in a layer of its own lets a voxel be both liver and tumour.
    Project::PixelwiseLayers pixelwise;
    pixelwise.push_back(std::make_unique<PixelwiseLayer>(
        "Organs", "DemoOrgans01", std::vector{label("Liver", 1, rgba(220, 80, 60)), label("Kidney", 2, rgba(240, 200, 70))}));
    pixelwise.push_back(std::make_unique<PixelwiseLayer>("Lesions", "DemoLesions1", std::vector{label("Tumour", 1, rgba(70, 170, 230))}));
    Project::GeometricAnnotationLayers geometric;
    geometric.push_back(std::make_unique<GeometricAnnotationLayer>(
        "Findings", "DemoFinding1",
        std::vector{annotationType("Lesion centre", GeometricAnnotationKind::Landmark, rgba(255, 80, 80)),
                    annotationType("Lesion box", GeometricAnnotationKind::BoundingBox, rgba(70, 190, 70))}));

    auto project = Project::createNewLocalProject(std::move(settings), std::move(pixelwise), std::move(geometric));
    TagSystem& tags = project->tagSystem();
    // Tags are addressed by the order of these calls: 0 Reviewed, 1 Quality, 2 Score. The chain
    // stops at the first tag that cannot be defined.
    if (!tags.appendNewBoolTag("Reviewed", QColor(83, 184, 87)) ||
        !tags.appendNewEnumTag("Quality", QColor(41, 171, 226), {"Good", "Fair", "Poor"}) ||
        !tags.appendNewFloatTag("Score", QColor(255, 199, 71)))
        throw std::runtime_error("Could not define the demo tags");
    DatasetLicenseComponent::DatasetInfo licence;
    licence.name = "CC BY 4.0";
    licence.authors = "Ombrelix demo";
    licence.license = "Creative Commons Attribution 4.0";
    // addDataset takes the first defined licence, so this one must exist before a 2D dataset is
    // added.
    project->datasetLicenses.addNewLicense(licence);
    return project;
}

// Adds the descriptor to the project first and then saves the image, thumbnail, label maps and
// annotations through it. Any step that fails throws with the dataset's name in the message.
void addDataset(Project& project, DemoDataset const& dataset)
{
    std::unique_ptr<SharedImageSet> const image = makeImage(dataset);
    DataSource source;
    source.loader = "IO.OmbrelixFileIo";    // an empty path: the image is kept in the project folder
    project.descriptors.push_back(DataDescriptor::create(project, dataset.name, imageMetadataFromImageSet(*image), source));
    DataDescriptor& descriptor = *project.descriptors.back();

    // A std::string, so that it can be appended to the literals in the messages below.
    std::string const name = dataset.name;
    if (!descriptor.saveImage(*image, nullptr))
        throw std::runtime_error("Could not write the image of " + name);
    if (auto thumbnail = IO::generateThumbnail(*image, 400); !thumbnail || !descriptor.saveThumbnail(*thumbnail))
        throw std::runtime_error("Could not write the thumbnail of " + name);

    // The values 1 and 2 are those of "Liver" and "Kidney" in the "Organs" layer.
    auto const organs = paintLabelMap(*image, dataset, {{dataset.liver, 1}, {dataset.kidney, 2}});
    if (!descriptor.pixelwise(0)->saveLabelMap(*organs, true, "", nullptr))
        throw std::runtime_error("Could not write the organ label map of " + name);
    // For a dataset without a lesion, nothing is saved in the "Lesions" and "Findings" layers.
    if (dataset.lesion)
    {
        auto const lesions = paintLabelMap(*image, dataset, {{*dataset.lesion, 1}});
        if (!descriptor.pixelwise(1)->saveLabelMap(*lesions, true, "", nullptr))
            throw std::runtime_error("Could not write the lesion label map of " + name);
        if (!descriptor.geometricAnnotations(0)->saveAnnotations(lesionAnnotations(*image, *dataset.lesion), true, "", nullptr))
            throw std::runtime_error("Could not write the annotations of " + name);
    }

    // The indices follow the order of the tag definitions in createEmptyProject. "Chest 2D B", for
    // example, becomes not reviewed, Fair and 0.4.
    descriptor.tagValues.setBool(0, dataset.reviewed);
    descriptor.tagValues.setEnum(1, dataset.quality);
    descriptor.tagValues.setFloat(2, dataset.score);
    descriptor.comments = dataset.comment;
    // The 2D images carry the demo licence; the volumes have none.
    if (dataset.size.z() == 1)
        descriptor.setDatasetLicenseId(project.datasetLicenses.definedLicenses().front().id);
}

/// Database screen settings that show every dataset.
void writeDatabaseSettings(Project const& project, Properties& database)
{
    database.setParam("textFilter", std::string());
    database.setParam("annotationFilter", 0);
    database.setParam("commentFilter", 0);
    // The empty filters are made from the project's tag types, so the tags have to be defined by
    // now.
    TagFilterState noTagFilter;
    noTagFilter.setEmptyFilters(project.tagSystem().tagTypes());
    noTagFilter.configuration(database.addSubProperties("tagFilter"));
}

/// Export screen settings: every dataset as NIfTI with the organ label maps, label values as painted.
void writeExportSettings(Project const& project, Properties& exportSettings)
{
    Export::ExportOptions options;
    // Each of the four tag filters is reset for the project's tag types, so that none of them
    // leaves a dataset out.
    std::vector<TagType> const& tagTypes = project.tagSystem().tagTypes();
    for (TagFilterState* filter : {&options.filtering.customDataFilter, &options.splitting.balanceDataFilter,
                                   &options.splitting.trainingSetFilter, &options.splitting.validationSetFilter})
        filter->setEmptyFilters(tagTypes);
    // Keeps a pointer into the format list rather than a copy. It is found only if the format's
    // writer has been registered; otherwise imageFormat keeps its default.
    for (IO::OutputFormat const& format : IO::outputFormats())
        if (format.name == "NIFTI")
            options.imageFormat = &format;
    // One encoding per layer, in layer order, with one value per label type: {1, 2} for "Organs"
    // and {1} for "Lesions".
    for (auto const& layer : project.pixelwiseLayers)
    {
        Export::ExportOptions::PixelwiseEncodingOptions encoding;
        for (PixelwiseLabelType const& type : layer->types())
            encoding.values.push_back(type.value);
        options.labelEncoding.pixelwiseEncoding.push_back(encoding);
    }
    for (auto const& layer : project.geometricAnnotationLayers)
    {
        Export::ExportOptions::GeometricAnnotationsEncodingOptions encoding;
        // Geometric types carry no label value of their own here, so they are numbered from 1: the
        // landmark gets 1 and the box 2.
        for (std::size_t i = 0; i < layer->types().size(); ++i)
            encoding.values.push_back(std::uint8_t(i + 1));
        options.labelEncoding.geometricAnnotationsEncoding.push_back(encoding);
    }
    // Selects pixelwise layer 0, "Organs", as the one to export.
    options.labelEncoding.activeType = Project::Pixelwise;
    options.labelEncoding.activeIndex = 0;
    options.configuration(&exportSettings);
}

}    // namespace

Utils::Expected<void> createDemoProject(QString const& folder)
{
    // Has to come before writeExportSettings, which looks up its format by name.
    IO::registerIoAlgorithms();    // the export formats are those whose writers are registered
    try
    {
        std::unique_ptr<Project> const project = createEmptyProject(folder);
        for (DemoDataset const& dataset : demoDatasets())
            addDataset(*project, dataset);

        ProjectHelpers::ProjectDB db;
        // Taken after the datasets were added, so that the stored configuration includes them.
        project->configuration(&db.project);
        writeDatabaseSettings(*project, *db.uiSettings.addSubProperties("database"));
        writeExportSettings(*project, *db.uiSettings.addSubProperties("export"));
        if (!ProjectHelpers::writeProjectDB(project->settings.path, db))
            return Utils::makeUnexpected("Could not write the project file in " + project->settings.path.toStdString());
        return {};
    }
    catch (std::exception const& e)
    {
        // Errors thrown by the helpers above arrive here, and the caller gets their text instead
        // of an exception.
        return Utils::makeUnexpected(std::string(e.what()));
    }
}

}    // namespace Ombrelix::Dadoru
