/*
 * Turns files into label maps that can be laid over an image. A single file is loaded, brought to
 * 8-bit labels and, when an image is given, fitted to its grid; each stage takes ownership of the
 * set and either hands it on or ends the chain with an error text. Fitting resamples when the
 * grids differ and then judges compatibility afresh. DICOM label-map objects take a separate
 * route: a loader from the factory registry reads them, and the sets it yields are split into
 * layers without conversion or fitting.
 */
#include "io/LabelMaps.h"

#include "files/PathLoading.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/dicom/OverlapEncoder.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"
#include "sdk/seg/ImageUtils.h"
#include "utils/Utils.h"

#include <fmt/format.h>

namespace Ombrelix::IO {

namespace {

// Serves both ways of refusing: a conversion that yields no set, and the range check for pixel
// types left unconverted.
std::string const invalidValuesMessage = "Cannot load label maps due to invalid values (must be between 0 and 250).";

/// Whether every original value (stored / scale - shift) of every frame lies in 0 to 250.
bool valuesWithinLabelRange(SharedImageSet const& labels)
{
    for (int i = 0; i < labels.size(); ++i)
    {
        MemImage const& frame = *labels.mem(i);
        bool const inRange = visitTyped(frame, [&](auto const& typed) {
            for (std::size_t e = 0, n = typed.elementCount(); e < n; ++e)
            {
                // The limits apply to original values: a stored 300 with scale 2 and shift 0
                // stands for 150 and passes.
                double const value = frame.descriptor().storageToOriginal(double(typed[e]));
                // Written as a negated "inside" test so that NaN, for which both comparisons are
                // false, is refused as well.
                if (!(value >= 0.0 && value <= 250.0))
                    return false;
            }
            return true;
        });
        if (!inRange)
            return false;
    }
    return true;
}

/// Brings the label values to unsigned 8-bit where the pixel type allows it; other types stay (the compatibility
/// check refuses them), but their values must lie in the label range too.
Utils::Expected<std::unique_ptr<SharedImageSet>> toUnsignedLabels(std::unique_ptr<SharedImageSet> labels, Progress* progress)
{
    switch (labels->img(-1)->type())
    {
    case PixelType::UShort:
    {
        Progress::Task busy(progress, 0, "Converting To Unsigned Char");
        // A null result is how a conversion reports failure; the check after the switch turns it
        // into the error.
        labels = Utils::convertLabelMapToUInt8(*labels);
        break;
    }
    case PixelType::Byte:
    case PixelType::Short:
    {
        Progress::Task busy(progress, 0, "Converting To Unsigned");
        labels = Utils::convertSignedLabelMap(*labels);
        break;
    }
    default:
        // Dropping the set here sends unconverted types through the same null check as a failed
        // conversion.
        if (!valuesWithinLabelRange(*labels))
            labels.reset();
    }
    if (!labels)
        return Utils::makeUnexpected(invalidValuesMessage);
    return labels;
}

}    // namespace

Utils::Expected<std::unique_ptr<SharedImageSet>> loadLabelMapFromPath(QString const& path, SharedImageSet const* image,
                                                                      Progress* progress, std::vector<std::string>* notes)
{
    std::unique_ptr<SharedImageSet> loaded = loadSharedImageSetFromPath(path, QString(), nullptr, progress);
    if (!loaded || loaded->empty())
        return Utils::makeUnexpected("Could not load '" + path.toStdString() + "' as label map");
    loaded->setModality(Data::Modality::Label);

    Utils::Expected<std::unique_ptr<SharedImageSet>> labels = toUnsignedLabels(std::move(loaded), progress);
    // An error and a finished map without an image to fit leave by the same return, so `image` can
    // be dereferenced below.
    if (!labels || !image)
        return labels;
    return fitLabelMapToImage(std::move(labels).value(), *image, progress, notes);
}

Utils::Expected<std::unique_ptr<SharedImageSet>> fitLabelMapToImage(std::unique_ptr<SharedImageSet> labels, SharedImageSet const& image,
                                                                    Progress* progress, std::vector<std::string>* notes)
{
    Seg::LabelValidity validity = Seg::isCompatibleLabelMap(image, *labels, true);
    // These are the verdicts that resampling can cure; with any other, the map skips the block and
    // is refused further down.
    bool const placeable = validity == Seg::LabelValidity::Valid || validity == Seg::LabelValidity::ImageSizeMismatch ||
                           validity == Seg::LabelValidity::WrongSpacing;
    // A `Valid` verdict does not settle the placement, so the grid is compared even then.
    if (placeable && !Seg::onImageGrid(image, *labels))
    {
        Progress::Task busy(progress, 0, "Resampling to match size of current image");
        auto placed = Seg::labelMapOnImageGrid(image, *labels, progress, notes);
        if (!placed)
            return Utils::makeUnexpected(fmt::format("Imported labels cannot be placed on the dataset: {}.", placed.error()));
        labels = std::move(placed).value();
        // The first verdict described the map before resampling; keeping it would refuse a map
        // whose size mismatch has just been cured.
        validity = Seg::isCompatibleLabelMap(image, *labels, true);
    }
    if (validity != Seg::LabelValidity::Valid)
        return Utils::makeUnexpected(fmt::format("Imported labels are incompatible with the dataset: {}.",
                                                 Utils::validityToError(validity).toStdString()));
    return labels;
}

std::vector<std::unique_ptr<SharedImageSet>> loadLabelmapLayers(std::string const& location, Progress* progress)
{
    std::unique_ptr<IoAlgorithm> loader = FactoryRegistry::get().instantiateIoAlgorithm("DICOM.DicomIOAlgorithmFile", DataList());
    if (!loader)
        return {};
    loader->setProgress(progress);
    loader->setLocation(location);
    loader->compute();
    std::vector<std::unique_ptr<SharedImageSet>> layers;
    for (std::unique_ptr<SharedImageSet>& labels : loader->takeOutput().extractAllImages(Data::Kind::Unknown, Data::Modality::Label))
    {
        if (!labels->components().get<LabelDataComponent>())
        {
            Log::error("",
                       "Labelmap was imported without a LabelDataComponent. This should not happen and is probably an "
                       "issue with the loader for this fileformat: {}. The imported labelmap might be wrong",
                       location);
            // Without the component the set is kept whole and the splitting is skipped.
            layers.push_back(std::move(labels));
            continue;
        }
        // Overlapping segments go into separate label maps.
        std::vector<std::unique_ptr<SharedImageSet>> split = Dicom::convertOverlapEncoderToLayers(*labels);
        // An empty split means the set itself is the layer. It is moved out only in that case, and
        // the loop below then has nothing to add.
        if (split.empty())
            layers.push_back(std::move(labels));
        for (std::unique_ptr<SharedImageSet>& layer : split)
            layers.push_back(std::move(layer));
    }
    return layers;
}

}    // namespace Ombrelix::IO
