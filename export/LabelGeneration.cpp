/*
 * Turns tag values, bounding boxes and landmarks into image sets that an export can use as labels.
 * Tags become single-voxel images and boxes are painted straight into a label map. Landmarks take
 * a longer way: each frame is drawn alone with one image per type, the type images are combined,
 * and the frames are gathered into one set. A null pointer reports failure from the helpers up to
 * the public functions, and a failed algorithm is logged where it is run.
 */
#include "export/LabelGeneration.h"

#include "model/DataDescriptor.h"
#include "sdk/core/Log.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelOperationsAlgorithm.h"
#include "sdk/seg/LabelMap.h"
#include "sdk/seg/LandmarksToImageAlgorithm.h"
#include "sdk/seg/MergeChannelsAlgorithm.h"
#include "sdk/seg/SplitImageSetAlgorithm.h"
#include "sdk/seg/ImageUtils.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace Ombrelix::Export {

namespace {

// Label values stop at 255, so more landmark types than that could only come from damaged annotation files; each
// type costs a full image.
constexpr std::size_t maxLandmarkTypes = 255;

/// Runs the algorithm; its output, or none (logged) when it failed.
std::optional<OwningDataList> execute(Algorithm& algorithm)
{
    algorithm.compute();
    if (algorithm.status() != Algorithm::Success)
    {
        Log::error("AlgorithmUtils", "Execution of algorithm failed, returned status code: {}", algorithm.status());
        return std::nullopt;
    }
    return algorithm.takeOutput();
}

// Folds a failed run into a null pointer, so that callers have a single thing to test.
std::unique_ptr<SharedImageSet> firstImageOf(Algorithm& algorithm)
{
    std::optional<OwningDataList> output = execute(algorithm);
    return output ? output->extractFirstImage() : nullptr;
}

std::unique_ptr<SharedImageSet> boundingBoxLabels(SharedImageSet const& image,
                                                  std::vector<std::vector<GeometricAnnotation>> const& annotations)
{
    std::unique_ptr<SharedImageSet> labels = Seg::createCompatibleLabelMap(image);
    if (!labels)
        return nullptr;
    // Stops at the shorter of the two lists; frames without an annotation list keep the label map
    // as it was created.
    for (int i = 0; i < labels->size() && std::size_t(i) < annotations.size(); ++i)
    {
        // Each box is paired with its label, the type plus one, because 0 is the background: type
        // 0 is painted as 1.
        Utils::BoxList boxes;
        for (GeometricAnnotation const& annotation : annotations[std::size_t(i)])
            if (auto const* box = std::get_if<Geometry::AlignedBox>(&annotation.geometry))
                boxes.emplace_back(*box, std::size_t(annotation.type) + 1);
        // Boxes are handed over by ascending label, so labels 5 and 2 become 2 and 5. Boxes of
        // equal label may change places, which does not matter as they paint the same value.
        std::sort(boxes.begin(), boxes.end(), [](auto const& a, auto const& b) { return a.second < b.second; });
        auto* labelImage = labels->mem(i) ? labels->mem(i)->typed<unsigned char>() : nullptr;
        SharedImage const* frame = image.get(i);
        if (!labelImage || !frame)
            continue;
        Utils::boundingBoxesToLabelMap(*frame, *labelImage, boxes);
        // The voxels were written directly through the memory image, so the shared image has to be
        // told that this copy changed.
        labels->get(i)->setDirtyMem();
    }
    return labels;
}

/// One point list per landmark type of all images, the lists of image `index` filled.
std::vector<std::vector<Eigen::Vector3d>> landmarkLists(std::vector<std::vector<GeometricAnnotation>> const& annotations,
                                                         std::size_t index)
{
    // Types are counted over all images and not just image `index`, so that each frame gets the
    // same number of lists. If image 0 has types 0 and 2 and image 1 only type 1, both get three
    // lists.
    std::size_t typeCount = 0;
    for (auto const& perImage : annotations)
        for (GeometricAnnotation const& annotation : perImage)
            if (std::holds_alternative<Eigen::Vector3d>(annotation.geometry))
                typeCount = std::max(typeCount, std::size_t(std::min<unsigned long>(annotation.type, maxLandmarkTypes)) + 1);
    // The type was capped at 255 before adding one, so a huge value cannot wrap around, and a
    // count of 256 marks an excess. Type 254 gives 255 and passes; types 255 and 70000 both give
    // 256, which is cut to 255 with a warning.
    if (typeCount > maxLandmarkTypes)
    {
        Log::warn("", "Landmarks of a type beyond {} are left out", maxLandmarkTypes);
        typeCount = maxLandmarkTypes;
    }

    std::vector<std::vector<Eigen::Vector3d>> lists(typeCount);
    // An image without an annotation list still returns the full number of lists, all empty.
    if (index >= annotations.size())
        return lists;
    // The test against `typeCount` drops the types cut off above and keeps the index in range;
    // types 0 to 254 remain, matching labels 1 to 255.
    for (GeometricAnnotation const& annotation : annotations[index])
        if (auto const* point = std::get_if<Eigen::Vector3d>(&annotation.geometry))
            if (annotation.type < typeCount)
                lists[annotation.type].push_back(*point);
    return lists;
}

// Joins the images drawn per type into one: as channels of a single image, or as one label map.
// Null when splitting or any merge fails.
std::unique_ptr<SharedImageSet> combineTypeImages(SharedImageSet const& perType, bool multiChannel)
{
    SplitImageSetAlgorithm split(&perType);
    std::optional<OwningDataList> splitOutput = execute(split);
    if (!splitOutput)
        return nullptr;
    std::vector<std::unique_ptr<SharedImageSet>> pieces = splitOutput->extractAllImages();
    if (pieces.empty())
        return nullptr;

    if (multiChannel)
    {
        std::unique_ptr<SharedImageSet> merged = std::move(pieces.front());
        // Merges pairwise from the front, so three pieces become (0 + 1) + 2 and the channels
        // follow the type order. A failed merge leaves `merged` null, which ends the loop and is
        // returned.
        for (std::size_t i = 1; i < pieces.size() && merged; ++i)
        {
            MergeChannelsAlgorithm merge(merged.get(), pieces[i].get());
            // The algorithm reads the old `merged` by pointer; the assignment frees that set only
            // after the new output has been taken.
            merged = firstImageOf(merge);
        }
        return merged;
    }

    // These are borrowed pointers: `pieces` keeps the maps alive until the operation has run.
    std::vector<SharedImageSet const*> maps;
    for (auto const& piece : pieces)
        maps.push_back(piece.get());
    LabelOperationsAlgorithm operations(maps);
    operations.setOperation(LabelOperationsAlgorithm::Merge);
    return firstImageOf(operations);
}

/// The landmarks of image `index` drawn on its grid.
std::unique_ptr<SharedImageSet> landmarkImage(SharedImageSet const& image,
                                              std::vector<std::vector<GeometricAnnotation>> const& annotations,
                                              std::size_t index, LandmarkExportOptions const& options)
{
    SharedImageSet working;
    working.add(image.getShared(int(index)));
    bool const multiChannel = options.multiChannel == 1;
    // Counts annotations of any geometry, so a frame holding only boxes is still drawn, with empty
    // lists.
    bool const hasAnnotations = index < annotations.size() && !annotations[index].empty();
    // Empty only if no image has a landmark; then even a blob export gets a plain label map for
    // each frame.
    std::vector<std::vector<Eigen::Vector3d>> lists = landmarkLists(annotations, index);
    // As blobs, an image without landmarks still gets one empty channel per type, so that every frame of the set
    // has the same channels and pixel type.
    if (lists.empty() || (!hasAnnotations && !multiChannel))
        return Seg::createCompatibleLabelMap(working);

    LandmarksToImageAlgorithm draw(&working, std::move(lists));
    draw.setMode(multiChannel ? LandmarksToImageAlgorithm::Blobs : LandmarksToImageAlgorithm::LabelMap);
    draw.setRadius(options.radius);
    draw.setSharp(options.sharp);
    std::unique_ptr<SharedImageSet> perType = firstImageOf(draw);
    // One image means there is nothing to combine, and a failed drawing is passed on as null.
    if (!perType || perType->size() == 1)
        return perType;
    return combineTypeImages(*perType, multiChannel);
}

std::unique_ptr<SharedImageSet> landmarkLabels(SharedImageSet const& image,
                                               std::vector<std::vector<GeometricAnnotation>> const& annotations,
                                               LandmarkExportOptions const& options)
{
    std::unique_ptr<SharedImageSet> result;
    if (image.size() == 1)
        result = landmarkImage(image, annotations, 0, options);
    else
    {
        // An image set without frames also comes this way and yields an empty set, not null.
        result = std::make_unique<SharedImageSet>();
        for (int i = 0; i < image.size(); ++i)
        {
            std::unique_ptr<SharedImageSet> single = landmarkImage(image, annotations, std::size_t(i), options);
            // One failed frame fails the whole set: leaving it out would shift the later frames
            // against their images.
            if (!single || single->empty())
                return nullptr;
            // Cloned because `single` owns the frame and is destroyed at the end of this pass.
            result->add(single->get(0)->clone());
        }
    }
    // Blob channels hold float intensities and not labels, so they skip the label component, the
    // modality and the fitting below.
    if (!result || options.multiChannel == 1)
        return result;

    result->components().getOrCreate<LabelDataComponent>();
    result->setModality(Data::Modality::Label);
    Seg::ensureCompatibleLabelMap(image, *result);
    return result;
}

}    // namespace

std::unique_ptr<SharedImageSet> generateLabelsFromTags(DataDescriptor const& dataset, std::vector<TagType> const& tagTypes,
                                                       ExportOptions::TagsEncodingOptions const& page)
{
    for (ExportOptions::TagsEncodingOptions::Encoding const& encoding : page.encodings)
    {
        // The filter builds a predicate from the tag types, which is then applied to this
        // dataset's values. The order of the encodings matters, as the first match returns.
        if (!encoding.filter.matchFunction(tagTypes)(dataset.tagValues.values()))
            continue;
        auto labels = std::make_unique<SharedImageSet>();
        labels->setModality(Data::Modality::Label);
        // Taken from the metadata, so no image has to be loaded, and capped at the frame limit.
        // With 3 images and an encoding value of 2 the result is three voxels of value 2. A count
        // of 0 gives an empty set, which differs from the null of no match.
        std::int32_t const imageCount = std::min(dataset.imageMetadata.images, DataDescriptor::maxFrameCount);
        for (std::int32_t i = 0; i < imageCount; ++i)
        {
            auto voxel = TypedImage<unsigned char>::zeros(ImageDescriptor(PixelType::UByte, Eigen::Vector3i(1, 1, 1)));
            (*voxel)[0] = encoding.value;
            labels->add(std::move(voxel));
        }
        return labels;
    }
    return nullptr;
}

std::unique_ptr<SharedImageSet> generateLabelsFromAnnotations(SharedImageSet const& image,
                                                              std::vector<std::vector<GeometricAnnotation>> const& annotations,
                                                              GeometricAnnotationKind kind, LandmarkExportOptions const& options)
{
    switch (kind)
    {
    case GeometricAnnotationKind::BoundingBox: return boundingBoxLabels(image, annotations);
    case GeometricAnnotationKind::Landmark: return landmarkLabels(image, annotations, options);
    // Lines have no label form; the case is spelled out instead of using a default, so that
    // compilers can warn about a kind added later.
    case GeometricAnnotationKind::LineMeasurement: break;
    }
    return nullptr;
}

}    // namespace Ombrelix::Export
