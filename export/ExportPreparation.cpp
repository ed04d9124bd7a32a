/*
 * Takes a dataset's image and labels through the steps between loading and writing: reading or
 * creating labels, baking rotation, resampling, removing patient data, dropping unlabelled frames,
 * cropping, flipping and splitting into single frames. The steps pass on the sets they edit, so
 * each one sees the grid and frame count the earlier ones left. The region of interest is
 * therefore stored with the grid it was drawn on, and cropToRegion carries it over when the grid
 * has changed since. Image frames and their labels are matched by index alone, so whatever removes
 * a frame has to remove its labels too.
 */
#include "export/ExportPreparation.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/Log.h"
#include "sdk/dicom/DicomComponents.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/seg/BakeTransformationAlgorithm.h"
#include "sdk/seg/BasicImageProcessing.h"
#include "sdk/seg/ChannelBatches.h"
#include "sdk/seg/ImageProcessing.h"
#include "sdk/seg/ImageResamplingAlgorithm.h"
#include "sdk/seg/LabelMap.h"
#include "sdk/seg/RemoveUnlabelledImagesAlgorithm.h"
#include "sdk/seg/SplitImageSetAlgorithm.h"
#include "model/DisplayComponents.h"
#include "utils/Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <tuple>

#include <dirent.h>
#include <sys/stat.h>

namespace Ombrelix::Export {

namespace {

std::string nameOf(DataDescriptor const& dataset)
{
    return dataset.name.toStdString();
}

// An unknown mode gives no value instead of an error; bakeOrientation then leaves the algorithm's
// own wrapping in place.
std::optional<BakeTransformationAlgorithm::Wrapping> wrappingOfPaddingMode(int paddingMode)
{
    switch (paddingMode)
    {
    case 0: return BakeTransformationAlgorithm::Wrapping::ClampToBorder;
    case 1: return BakeTransformationAlgorithm::Wrapping::MirroredRepeat;
    case 2: return BakeTransformationAlgorithm::Wrapping::ClampToEdge;
    default: Log::error("Export", "Invalid padding mode"); return std::nullopt;
    }
}

// The list may be shorter than the set: frames past its end count as not flagged.
bool isFlagged(std::vector<bool> const& flags, int frame)
{
    return std::size_t(frame) < flags.size() && flags[std::size_t(frame)];
}

/// The frames of a set as single-frame sets, in order.
std::vector<std::unique_ptr<SharedImageSet>> splitFrames(SharedImageSet const& images)
{
    SplitImageSetAlgorithm split(&images);
    split.compute();
    if (split.status() != Algorithm::Success)
        return {};
    return split.takeOutput().extractAllImages();
}

// The tolerance keeps rounding in the geometry from passing for another grid, which would send the
// region through bordersOnGrid for nothing.
bool sameGrid(Seg::FrameGeometry const& a, Seg::FrameGeometry const& b)
{
    return a.dimensions == b.dimensions && a.spacing.isApprox(b.spacing, 1e-9) && a.matrix.isApprox(b.matrix, 1e-9);
}

/// The borders of `region` on the grid `target`: the voxels whose centres lie inside the region's box in the world.
std::pair<Eigen::Vector3i, Eigen::Vector3i> bordersOnGrid(RegionOfInterest const& region, Seg::FrameGeometry const& target)
{
    Seg::FrameGeometry const& source = region.grid;
    // Borders count the voxels cut from each side, and voxel k reaches from k - 0.5 to k + 0.5.
    // With 10 voxels, lower 2 and upper 3, voxels 2 to 6 stay and the box runs from 1.5 to 6.5.
    Eigen::Vector3d const low = region.lower.cast<double>() - Eigen::Vector3d::Constant(0.5);
    Eigen::Vector3d const high = (source.dimensions - region.upper).cast<double>() - Eigen::Vector3d::Constant(0.5);
    Eigen::Matrix4d const worldToTarget = target.matrix.inverse();

    Eigen::Vector3d first = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector3d last = -first;
    // All eight corners are carried over, since with a rotation between the grids any of them can
    // be the outermost. The result is the box along the target's axes that encloses them.
    for (int corner = 0; corner < 8; ++corner)
    {
        Eigen::Vector3d pixel;
        // Each bit of the corner number picks a side: corner 5 (binary 101) is high in x and z and
        // low in y.
        for (int axis = 0; axis < 3; ++axis)
            pixel[axis] = (corner >> axis) & 1 ? high[axis] : low[axis];
        // The matrices act on indices already multiplied by the spacing, so the way back divides
        // by the target's spacing after the inverse matrix.
        Eigen::Vector4d const world = source.matrix * pixel.cwiseProduct(source.spacing).homogeneous();
        Eigen::Vector3d const onTarget = (worldToTarget * world).head<3>().cwiseQuotient(target.spacing);
        first = first.cwiseMin(onTarget);
        last = last.cwiseMax(onTarget);
    }
    // Keeps a voxel whose centre lies right on the box's face from being lost to rounding.
    constexpr double tolerance = 1e-6;
    Eigen::Vector3i lower;
    Eigen::Vector3i upper;
    for (int axis = 0; axis < 3; ++axis)
    {
        int const size = target.dimensions[axis];
        // Continuing the example with the same matrix, a doubled spacing and 5 target voxels, 1.5
        // to 6.5 becomes 0.75 to 3.25: lower is 1, upper is 5 - 1 - 3 = 1, and voxels 1 to 3 stay.
        // A box wholly beside the grid along an axis ends with one border equal to the size, which
        // leaves nothing.
        lower[axis] = std::clamp(int(std::ceil(first[axis] - tolerance)), 0, size);
        upper[axis] = std::clamp(size - 1 - int(std::floor(last[axis] + tolerance)), 0, size);
    }
    return {lower, upper};
}

/// Why the label map of a record that the project found no file for should be there all the same; nothing when the
/// dataset simply has no labels in the layer. A folder on its way that cannot be read, something at its place that
/// the project does not take for a label file (a FIFO, a device, a folder, a link to nowhere), or a thumbnail of labels
/// that are gone all mean that stored labels cannot be read.
std::optional<std::string> unreadableLabelMap(DataDescriptor::PixelwiseData const& record)
{
    // The checks below look at the file system directly, so they apply to local projects only.
    if (record.descriptor->project.type != Project::Local)
        return std::nullopt;
    QString const path = record.dataPath();
    QString const projectFolder = QDir::cleanPath(record.descriptor->project.settings.path);
    // Climbs from the label map's folder towards the project folder, which is itself not tested.
    // cleanPath removes a trailing slash that would spoil the prefix comparison.
    for (QString folder = QFileInfo(path).path(); folder.startsWith(projectFolder + "/"); folder = QFileInfo(folder).path())
    {
        if (DIR* const listing = ::opendir(QFile::encodeName(folder).constData()))
        {
            ::closedir(listing);
            break;
        }
        // A folder that does not exist is normal for a dataset without labels, so its parent is
        // tried next. Any other error, such as a denied permission, may hide stored labels.
        if (errno != ENOENT)
            return "the label-map folder " + folder.toStdString() + " cannot be read: " + std::strerror(errno);
    }
    struct stat status;
    // lstat does not follow links, so a link to nowhere counts as present. The caller asks only
    // after hasData() was false, hence whatever is found here was not accepted as a label file.
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0)
        return "its label map " + path.toStdString() + " is not a regular file that can be read";
    if (QFileInfo::exists(record.thumbnailPath()))
        return "its label map " + path.toStdString() + " is missing, though the thumbnail of its labels is there";
    return std::nullopt;
}

}    // namespace

// An all-zero map is created only after unreadableLabelMap has found no trace of stored labels; in
// another order, labels that cannot be read would be exported as background.
Utils::Expected<std::unique_ptr<SharedImageSet>> loadPixelwiseLabelMap(DataDescriptor const& dataset, std::size_t layerIndex,
                                                                       SharedImageSet const& image, bool consideredAnnotated,
                                                                       Progress* progress)
{
    DataDescriptor::PixelwiseData const* record = dataset.pixelwise(layerIndex);
    if (!record)
        return Utils::makeUnexpected(fmt::format("Dataset '{}' has no label-map layer {}", nameOf(dataset), layerIndex));

    std::unique_ptr<SharedImageSet> labels;
    if (record->hasData())
    {
        auto loaded = record->loadLabelMap(progress);
        if (!loaded)
            return Utils::makeUnexpected(fmt::format("The label map of dataset '{}' could not be read: {}", nameOf(dataset), loaded.error()));
        // A load can also end without an error and without a label map; since the record has data,
        // that is a failure too.
        if (!loaded.value())
            return Utils::makeUnexpected(fmt::format("The label map of dataset '{}' could not be read", nameOf(dataset)));
        labels = std::move(loaded.value());
        if (auto const fits = Seg::checkLabelMapFitsImage(image, *labels); !fits)
            return Utils::makeUnexpected(fmt::format("The label map of dataset '{}' does not fit its image: {}", nameOf(dataset), fits.error()));
    }
    else if (std::optional<std::string> const unreadable = unreadableLabelMap(*record))
        return Utils::makeUnexpected(fmt::format("The label map of dataset '{}' could not be read: {}", nameOf(dataset), *unreadable));
    else if (consideredAnnotated)
        labels = Seg::createCompatibleLabelMap(image);
    else
        return std::unique_ptr<SharedImageSet>();

    // Stored and newly created maps both pass through here and get the layer's types below.
    if (Seg::LabelValidity const validity = Seg::ensureCompatibleLabelMap(image, *labels); validity != Seg::LabelValidity::Valid)
        return Utils::makeUnexpected(fmt::format("The label map of dataset '{}' does not fit its image: {}", nameOf(dataset),
                                                 Utils::validityToError(validity).toStdString()));
    Utils::setLabelDataComponent(*labels, record->layer->types(), true, true, {});
    return labels;
}

Utils::Expected<void> bakeOrientation(SharedImageSet& image, int paddingMode)
{
    if (image.empty() || image.img()->descriptor().slices() < 2)
        return {};
    // Looked up once, before the batches, so that an invalid mode is logged once and not for each
    // batch.
    std::optional<BakeTransformationAlgorithm::Wrapping> const wrapping = wrappingOfPaddingMode(paddingMode);
    try
    {
        // The batch is baked in place, so the callback has no new set to hand back and returns
        // null in either case.
        return AlgorithmUtils::executeBatchedChannels(image, [&](SharedImageSet& batch) -> std::unique_ptr<SharedImageSet> {
            // Without a rotation, interpolating would alter voxel values for no gain.
            if (!BakeTransformationAlgorithm::hasRotation(batch))
                return nullptr;
            BakeTransformationAlgorithm bake(&batch);
            bake.setNearestInterpolation(false);
            bake.setCreateNew(false);
            if (wrapping)
                bake.setWrapping(*wrapping);
            bake.compute();
            // The callback's return type has no room for an error, so the failure leaves as an
            // exception that the catch below turns into the returned message.
            if (bake.status() != Algorithm::Success)
                throw std::runtime_error("The orientation of the image could not be baked into its voxels");
            return nullptr;
        });
    }
    catch (std::runtime_error const& e)
    {
        return Utils::makeUnexpected(std::string(e.what()));
    }
}

Utils::Expected<void> resampleImage(SharedImageSet& image, int target, Eigen::Vector3d const& spacing, Eigen::Vector3i const& dimensions)
{
    ImageResamplingAlgorithm resampling(&image);
    resampling.setCreateNew(false);
    // Only the argument that belongs to the target is used. An unknown target returns before
    // compute(), with the image unchanged.
    if (target == 0)
        resampling.setTargetSpacing(spacing);
    else if (target == 1)
        resampling.setTargetDimensions(dimensions);
    else
        return Utils::makeUnexpected(fmt::format("Unknown resampling target {}", target));
    resampling.compute();
    if (resampling.status() != Algorithm::Success)
        return Utils::makeUnexpected(std::string("The image could not be resampled"));
    return {};
}

void removePatientInformation(SharedImageSet& image, std::string const& formatIdentifier)
{
    // This only warns; the removal goes ahead for every format.
    if (QString::fromStdString(formatIdentifier).startsWith("DICOM.DicomIoAlgorithm", Qt::CaseInsensitive))
        Log::warn("", "Removing patient information when exporting to DICOM. This might lead to invalid DICOM files.");
    // The component stays on the set and only its content is reset to the defaults.
    if (auto* information = image.components().get<ImageInfoDataComponent>())
        information->assign(ImageInfoDataComponent());
    // The UIDs of the source objects identify the study as well; DICOM files written without them get new ones
    // and refer only to each other.
    image.components().erase<Dicom::SourceInfoComponent>();
}

Utils::Expected<std::optional<FrameAnnotations>> loadGeometricAnnotations(DataDescriptor const& dataset, std::size_t layerIndex,
                                                                           int frameCount, bool consideredAnnotated, Progress* progress)
{
    DataDescriptor::GeometricAnnotationData const* record = dataset.geometricAnnotations(layerIndex);
    if (!record)
        return Utils::makeUnexpected(fmt::format("Dataset '{}' has no annotation layer {}", nameOf(dataset), layerIndex));

    auto loaded = record->loadAnnotations(progress);
    if (!loaded)
        return Utils::makeUnexpected(fmt::format("The annotations of dataset '{}' could not be read: {}", nameOf(dataset), loaded.error()));
    std::optional<FrameAnnotations> annotations = std::move(*loaded);
    if (!annotations)
    {
        // Stored annotations that yield nothing are a failed read; passing them on as none would
        // export the dataset as unlabelled.
        if (record->hasData())
            return Utils::makeUnexpected(fmt::format("The annotations of dataset '{}' could not be read", nameOf(dataset)));
        if (!consideredAnnotated)
            return annotations;
        annotations.emplace();
    }
    // Later steps index the lists by frame. Three lists for five frames gain two empty ones, and
    // surplus lists are cut off. A negative count is raised to 0, as the cast would make it huge.
    annotations->resize(std::size_t(std::max(frameCount, 0)));
    return annotations;
}

void remapAnnotationTypes(FrameAnnotations& annotations, std::vector<std::uint16_t> const& sourceValues,
                          std::vector<std::uint16_t> const& targetValues)
{
    // Types count from 0 while label values count from 1, with 0 as background. With source {1, 2}
    // and target {3, 0}, type 0 finds 3 and becomes type 2, and type 1 finds 0 and is removed. An
    // unlisted type gets the position sourceValues.size(), so targetValues must not be the longer
    // table.
    auto targetOf = [&](unsigned long type) -> std::uint16_t {
        auto const found = std::find(sourceValues.begin(), sourceValues.end(), type + 1);
        std::size_t const position = std::size_t(found - sourceValues.begin());
        return position < targetValues.size() ? targetValues[position] : 0;
    };
    for (std::vector<GeometricAnnotation>& frame : annotations)
    {
        // Has to come before the renumbering: it looks up the old types, and 0 - 1ul would wrap
        // around to the largest unsigned long.
        frame.erase(std::remove_if(frame.begin(), frame.end(), [&](GeometricAnnotation const& annotation) { return targetOf(annotation.type) == 0; }),
                    frame.end());
        for (GeometricAnnotation& annotation : frame)
            annotation.type = targetOf(annotation.type) - 1ul;
    }
}

Utils::Expected<std::vector<std::int32_t>> filterFrames(SharedImageSet& image, Label& label, std::vector<bool> const& consideredAnnotated,
                                                        bool onlyLabelledFrames)
{
    // Taken before any removal, so the numbers given back refer to the frames as they were on
    // entry.
    int const frames = image.size();
    std::vector<std::int32_t> numbers;
    if (frames < 2)
        return numbers;
    if (!onlyLabelledFrames)
    {
        for (int frame = 0; frame < frames; ++frame)
            numbers.push_back(frame + 1);
        return numbers;
    }

    // A label map decides alone; annotations are consulted only when there is none.
    if (label.labelMap)
    {
        RemoveUnlabelledImagesAlgorithm removal(&image, label.labelMap.get());
        removal.setKeepImages(consideredAnnotated);
        removal.compute();
        if (removal.status() != Algorithm::Success)
            return Utils::makeUnexpected(fmt::format("The label map has {} frames for an image of {}", label.labelMap->size(), frames));
        // The kept indices count from 0, the returned numbers from 1.
        for (int kept : removal.keptIndices())
            numbers.push_back(kept + 1);
        return numbers;
    }

    // Visited from the last frame, so that removing a frame leaves the indices still to come in place.
    for (int frame = frames - 1; frame >= 0; --frame)
    {
        bool const annotated = label.annotations && std::size_t(frame) < label.annotations->size() && !(*label.annotations)[std::size_t(frame)].empty();
        if (isFlagged(consideredAnnotated, frame) || annotated)
        {
            numbers.push_back(frame + 1);
            continue;
        }
        // The image frame and its annotation list go at the same index, which keeps the two
        // matched.
        image.remove(frame);
        if (label.annotations && std::size_t(frame) < label.annotations->size())
            label.annotations->erase(label.annotations->begin() + frame);
    }
    // The backward walk collected the numbers in falling order: of four frames with indices 1 and
    // 3 kept, it gives {4, 2}, turned here into {2, 4}.
    std::reverse(numbers.begin(), numbers.end());
    return numbers;
}

// Has to run before the image is baked or resampled, because the borders count voxels of the
// loaded grid, which is recorded along with them.
RegionOfInterest regionOfInterest(DataDescriptor const& dataset, SharedImageSet const& image)
{
    RegionOfInterest region;
    region.lower = dataset.viewerMetadata.roiLower;
    region.upper = dataset.viewerMetadata.roiUpper;
    if (SharedImage const* frame = image.get())
        region.grid = Seg::frameGeometry(*frame);
    return region;
}

Utils::Expected<void> cropToRegion(SharedImageSet& images, RegionOfInterest const& region)
{
    SharedImage const* frame = images.get();
    // A set without a frame has nothing to cut, which counts as success.
    if (!frame)
        return {};
    Eigen::Vector3i lower = region.lower;
    Eigen::Vector3i upper = region.upper;
    // On the region's own grid the borders hold as they are; the conversion is needed only after
    // the grid has changed.
    if (Seg::FrameGeometry const grid = Seg::frameGeometry(*frame); !sameGrid(grid, region.grid))
        std::tie(lower, upper) = bordersOnGrid(region, grid);
    // Tested after the carry-over, so a region that covers the whole of the new grid skips the
    // crop as well.
    if (lower.isZero() && upper.isZero())
        return {};

    BasicImageProcessing crop(&images);
    crop.setMode(BasicImageProcessing::Crop);
    crop.setCropParams(lower, upper);
    crop.setCreateNew(false);
    crop.compute();
    // The message names the borders on the grid being cropped, which can differ from those in the
    // region.
    if (crop.status() != Algorithm::Success)
        return Utils::makeUnexpected(fmt::format("The region of interest (borders {} {} {} / {} {} {}) leaves nothing of the image", lower.x(),
                                                 lower.y(), lower.z(), upper.x(), upper.y(), upper.z()));
    return {};
}

void flipY(SharedImageSet& image, SharedImageSet* labelMap, bool flipImage)
{
    // The image alone decides for both sets; the label map's own slices and height are not
    // consulted.
    if (image.empty() || image.img()->descriptor().slices() > 1 || image.img()->descriptor().height() < 2)
        return;
    auto flipFrames = [](SharedImageSet& set) {
        for (int i = 0; i < set.size(); ++i)
        {
            ImageProcessing::computeFlipped(*set.mem(i), ImageProcessing::Axis::Y);
            // The flip works on the frame's memory directly, so the shared image has to be told of
            // the change.
            set.get(i)->setDirtyMem();
        }
    };
    if (flipImage)
        flipFrames(image);
    // Independent of flipImage: a label map is mirrored even when the image is not.
    if (labelMap)
        flipFrames(*labelMap);
}

std::vector<ImagePart> splitMultiImages(std::vector<ImagePart> parts)
{
    std::vector<ImagePart> split;
    for (ImagePart& part : parts)
    {
        // Also lets a part without an image through, before anything is read from it.
        if (!part.image || part.image->size() < 2)
        {
            split.push_back(std::move(part));
            continue;
        }
        std::vector<std::unique_ptr<SharedImageSet>> images = splitFrames(*part.image);
        std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
        if (part.label.labelMap)
            labelMaps = splitFrames(*part.label.labelMap);
        // The image's frames set the number of pieces, and their order is kept: parts of 1 and 3
        // frames give 4 parts.
        for (std::size_t frame = 0; frame < images.size(); ++frame)
        {
            ImagePart piece{std::move(images[frame]), {}};
            if (part.label.labelMap)
            {
                // Past the label map's last frame the piece stays without labels; it does not fall
                // back to annotations.
                if (frame < labelMaps.size())
                    piece.label.labelMap = std::move(labelMaps[frame]);
            }
            else if (part.label.annotations)
            {
                FrameAnnotations const& annotations = *part.label.annotations;
                // Wrapped as a list of one frame, so that index 0 matches the piece's only frame.
                // A frame without a list gets an empty one, which still marks the piece as having
                // annotations.
                piece.label.annotations = FrameAnnotations{frame < annotations.size() ? annotations[frame] : std::vector<GeometricAnnotation>()};
            }
            split.push_back(std::move(piece));
        }
    }
    return split;
}

}    // namespace Ombrelix::Export
