#include "io/LabelMaps.h"

#include "files/PathLoading.h"
#include "model/LayerDefinitions.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/dicom/DicomComponents.h"
#include "sdk/dicom/OverlapEncoder.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"
#include "sdk/seg/ImageUtils.h"
#include "utils/Utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace Ombrelix::IO {

namespace {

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
                double const value = frame.descriptor().storageToOriginal(double(typed[e]));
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
        if (!valuesWithinLabelRange(*labels))
            labels.reset();
    }
    if (!labels)
        return Utils::makeUnexpected(invalidValuesMessage);
    return labels;
}

/// The voxels of each non-zero value over all frames.
std::map<int, std::int64_t> voxelsOfValue(SharedImageSet const& labels)
{
    std::map<int, std::int64_t> voxels;
    for (int frame = 0; frame < labels.size(); ++frame)
        visitTyped(*labels.mem(frame), [&](auto const& values) {
            for (std::size_t index = 0, count = values.elementCount(); index < count; ++index)
                if (values[index] != 0)
                    ++voxels[int(values[index])];
        });
    return voxels;
}

/// "Liver", "Liver and Spleen", "Liver, Spleen and Kidney".
std::string listedNames(std::vector<std::string> const& names)
{
    std::string listed;
    for (std::size_t index = 0; index < names.size(); ++index)
        listed += (index == 0 ? "" : index + 1 == names.size() ? " and " : ", ") + names[index];
    return listed;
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
    if (!labels || !image)
        return labels;
    return fitLabelMapToImage(std::move(labels).value(), *image, progress, notes);
}

Utils::Expected<std::unique_ptr<SharedImageSet>> fitLabelMapToImage(std::unique_ptr<SharedImageSet> labels, SharedImageSet const& image,
                                                                    Progress* progress, std::vector<std::string>* notes)
{
    Seg::LabelValidity validity = Seg::isCompatibleLabelMap(image, *labels, true);
    bool const placeable = validity == Seg::LabelValidity::Valid || validity == Seg::LabelValidity::ImageSizeMismatch ||
                           validity == Seg::LabelValidity::WrongSpacing;
    if (placeable && !Seg::onImageGrid(image, *labels))
    {
        Progress::Task busy(progress, 0, "Resampling to match size of current image");
        auto placed = Seg::labelMapOnImageGrid(image, *labels, progress, notes);
        if (!placed)
            return Utils::makeUnexpected(fmt::format("Imported labels cannot be placed on the dataset: {}.", placed.error()));
        labels = std::move(placed).value();
        validity = Seg::isCompatibleLabelMap(image, *labels, true);
    }
    if (validity != Seg::LabelValidity::Valid)
        return Utils::makeUnexpected(fmt::format("Imported labels are incompatible with the dataset: {}.",
                                                 Utils::validityToError(validity).toStdString()));
    return labels;
}

std::vector<std::string> overlapNotes(SharedImageSet const& labels, std::string const& whatIsDone)
{
    auto const* encoder = labels.components().get<Dicom::OverlapEncoderComponent>();
    auto const* configs = labels.components().get<LabelDataComponent>();
    std::vector<std::string> notes;
    if (!encoder || !configs || labels.empty())
        return notes;
    std::map<int, std::int64_t> const voxelsOfCode = voxelsOfValue(labels);
    for (auto const& [code, members] : encoder->codes())
    {
        auto const voxels = voxelsOfCode.find(code);
        if (members.size() < 2 || voxels == voxelsOfCode.end())
            continue;
        std::vector<std::string> names;
        for (int member : members)
            names.push_back(encoder->segments()[std::size_t(member)].config.name);
        auto const config = configs->labelConfigs().find(code);
        notes.push_back(fmt::format("{} overlap in {} voxel{}; the file's label {} (\"{}\") holds them: {}", listedNames(names), voxels->second,
                                    voxels->second == 1 ? "" : "s", code,
                                    config != configs->labelConfigs().end() ? config->second.name : std::string(), whatIsDone));
    }
    return notes;
}

Utils::Expected<LabelsOnLayer> segmentsOnLayerLabels(std::unique_ptr<SharedImageSet> labels, LayerDefinition<PixelwiseLabelType> const& layer,
                                                     UnnamedSegments unnamed)
{
    auto const* configs = labels->components().get<LabelDataComponent>();
    // A segmentation names the series it was made for; one handed over by a host may have lost that record, but its
    // overlapping segments still come with their combinations.
    bool const segmentation = labels->components().get<Dicom::ReferencedInstancesComponent>() || labels->components().get<Dicom::OverlapEncoderComponent>();
    if (!configs || !segmentation || labels->empty())
        return LabelsOnLayer{std::move(labels), {}};

    // The segments' names, and for each value of the map the segments that hold its voxels.
    std::vector<std::string> segments;
    std::map<int, std::vector<int>> segmentsOfCode;
    if (auto const* encoder = labels->components().get<Dicom::OverlapEncoderComponent>())
    {
        for (Dicom::OverlapEncoderComponent::Segment const& segment : encoder->segments())
            segments.push_back(segment.config.name);
        segmentsOfCode = encoder->codes();
    }
    else
        for (auto const& [value, config] : configs->labelConfigs())
            if (value > 0)
            {
                segmentsOfCode[value] = {int(segments.size())};
                segments.push_back(config.name);
            }

    std::map<std::string, PixelwiseLabelType const*> labelOfName;
    for (PixelwiseLabelType const& label : layer.types())
        if (label.value != 0)
            labelOfName.emplace(normalizedLabelName(label.name), &label);
    std::vector<PixelwiseLabelType const*> labelOfSegment;
    for (std::string const& name : segments)
    {
        auto const found = labelOfName.find(normalizedLabelName(QString::fromStdString(name)));
        labelOfSegment.push_back(found != labelOfName.end() ? found->second : nullptr);
    }
    if (std::none_of(labelOfSegment.begin(), labelOfSegment.end(), [](PixelwiseLabelType const* label) { return label != nullptr; }))
    {
        if (unnamed == UnnamedSegments::Refused)
        {
            std::vector<std::string> quoted;
            for (std::string const& name : segments)
                quoted.push_back("\"" + name + "\"");
            return Utils::makeUnexpected(fmt::format("No label of the layer \"{}\" is named {}, the segment{} of the segmentation",
                                                     layer.name().toStdString(), listedNames(quoted), segments.size() == 1 ? "" : "s"));
        }
        // A layer of labels that only number them (quick annotation's own "Label 1", "Label 2", ...) shows the segments
        // by their numbers, as the file gives them, rather than nothing.
        std::vector<std::string> notes = overlapNotes(*labels, "the label map shown holds them under that label");
        notes.push_back("No label is named as a segment of the segmentation: the segments are shown by their numbers");
        return LabelsOnLayer{std::move(labels), std::move(notes)};
    }

    std::map<int, std::int64_t> const voxelsOfCode = voxelsOfValue(*labels);

    auto const voxelsText = [](std::int64_t voxels) { return fmt::format("{} voxel{}", voxels, voxels == 1 ? "" : "s"); };
    std::string const layerName = layer.name().toStdString();
    LabelsOnLayer placed;
    std::map<int, std::uint8_t> valueOfCode;
    std::map<int, LabelDataComponent::LabelConfig> shownLabels;
    for (auto const& [code, members] : segmentsOfCode)
    {
        std::vector<std::string> named;
        PixelwiseLabelType const* holder = nullptr;
        for (int member : members)
            if (PixelwiseLabelType const* label = labelOfSegment[std::size_t(member)])
            {
                named.push_back(segments[std::size_t(member)]);
                holder = label;
            }
        if (!holder)
            continue;
        valueOfCode[code] = holder->value;
        LabelDataComponent::LabelConfig& shown = shownLabels[holder->value];
        shown.name = holder->name.toStdString();
        shown.color = holder->color;
        auto const voxels = voxelsOfCode.find(code);
        if (named.size() < 2 || voxels == voxelsOfCode.end())
            continue;
        placed.notes.push_back(fmt::format("{} overlap in {}; the layer \"{}\" holds one label a voxel, so {} holds them there",
                                           listedNames(named), voxelsText(voxels->second), layerName, named.back()));
    }
    for (std::size_t segment = 0; segment < segments.size(); ++segment)
    {
        if (labelOfSegment[segment])
            continue;
        std::int64_t voxels = 0;
        for (auto const& [code, members] : segmentsOfCode)
            if (auto const found = voxelsOfCode.find(code);
                found != voxelsOfCode.end() && std::find(members.begin(), members.end(), int(segment)) != members.end())
                voxels += found->second;
        if (voxels > 0)
            placed.notes.push_back(fmt::format("No label of the layer \"{}\" is named \"{}\": the segment is left out ({})", layerName,
                                               segments[segment], voxelsText(voxels)));
    }

    placed.labelMap = Seg::createCompatibleLabelMap(*labels);
    for (int frame = 0; frame < labels->size(); ++frame)
    {
        std::uint8_t* values = placed.labelMap->mem(frame)->typed<std::uint8_t>()->pointer();
        visitTyped(*labels->mem(frame), [&](auto const& codes) {
            for (std::size_t index = 0, count = codes.elementCount(); index < count; ++index)
                if (auto const value = valueOfCode.find(int(codes[index])); value != valueOfCode.end())
                    values[index] = value->second;
        });
        placed.labelMap->get(frame)->setDirtyMem();
    }
    placed.labelMap->setName(labels->name());
    placed.labelMap->properties() = labels->properties();
    placed.labelMap->components().copyFrom(labels->components());
    placed.labelMap->components().erase<Dicom::OverlapEncoderComponent>();
    placed.labelMap->components().getOrCreate<LabelDataComponent>().setLabelConfigs(std::move(shownLabels));
    return placed;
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
            layers.push_back(std::move(labels));
            continue;
        }
        // Overlapping segments go into separate label maps.
        std::vector<std::unique_ptr<SharedImageSet>> split = Dicom::convertOverlapEncoderToLayers(*labels);
        if (split.empty())
            layers.push_back(std::move(labels));
        for (std::unique_ptr<SharedImageSet>& layer : split)
            layers.push_back(std::move(layer));
    }
    return layers;
}

}    // namespace Ombrelix::IO
