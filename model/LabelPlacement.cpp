/*
 * Carries the labels of an imported label map over to the labels of project layers that have the
 * same normalized names. The map's components are first reduced to segments and the codes that
 * hold them; voxel counts per code then decide which overlaps and omissions deserve a note, and
 * one lookup table per layer rewrites the frames. The entry for a whole dataset settles at the
 * start whether the map names its labels, follows the path by name or the path by value
 * accordingly, and joins both at the image's grid. Refusals travel back as texts in place of a
 * map.
 */
#include "model/LabelPlacement.h"

#include "sdk/dicom/DicomComponents.h"
#include "sdk/dicom/OverlapEncoder.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/PlanarSlicesComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ImageUtils.h"
#include "sdk/seg/LabelMap.h"
#include "model/UndefinedLabelValues.h"
#include "utils/Utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <type_traits>

namespace Ombrelix {

namespace {

/// "Liver", "Liver and Spleen", "Liver, Spleen and Kidney".
std::string listedNames(std::vector<std::string> const& names)
{
    std::string listed;
    // The test for index 0 comes first, so that a single name, which is first and last at once,
    // gets no separator.
    for (std::size_t index = 0; index < names.size(); ++index)
        listed += (index == 0 ? "" : index + 1 == names.size() ? " and " : ", ") + names[index];
    return listed;
}

std::string voxelsText(std::int64_t voxels)
{
    return fmt::format("{} voxel{}", Seg::groupedCount(voxels), voxels == 1 ? "" : "s");
}

/// The voxels of each non-zero value over all frames (a histogram for the 8- and 16-bit maps of labels and codes).
std::map<int, std::int64_t> voxelsOfValue(SharedImageSet const& labels)
{
    std::map<int, std::int64_t> voxels;
    for (int frame = 0; frame < labels.size(); ++frame)
        visitTyped(*labels.mem(frame), [&](auto const& values) {
            using Value = std::decay_t<decltype(values[0])>;
            std::size_t const count = values.elementCount();
            if constexpr (std::is_same_v<Value, std::uint8_t> || std::is_same_v<Value, std::uint16_t>)
            {
                // One counter for each value the type can hold, 256 or 65536, so a voxel value is
                // a valid index without a check and the map is touched once per distinct value
                // instead of once per voxel.
                std::vector<std::int64_t> histogram(std::size_t(std::numeric_limits<Value>::max()) + 1, 0);
                for (std::size_t index = 0; index < count; ++index)
                    ++histogram[values[index]];
                // Starts at 1 to leave out the background. Values without voxels stay out of the
                // map, and callers rely on that: finding a code there means that it holds voxels.
                for (std::size_t value = 1; value < histogram.size(); ++value)
                    if (histogram[value] > 0)
                        voxels[int(value)] += histogram[value];
            }
            else
                for (std::size_t index = 0; index < count; ++index)
                    if (values[index] != 0)
                        ++voxels[int(values[index])];
        });
    return voxels;
}

/// The segments of a label map: their names, the order in which they are written (the split map each goes into;
/// later ones overwrite earlier ones), and for each value of the map the segments that hold its voxels.
struct Segments
{
    // The position in this list is the segment's index, by which `order` is read and which
    // `ofCode` stores.
    std::vector<std::string> names;
    std::vector<int> order;
    // A code with several members marks an overlap, and one segment may stand under several codes.
    std::map<int, std::vector<int>> ofCode;
};

// The overlap encoder takes precedence, because with it the map's values are codes for
// combinations, not single segments. Without it each label value is a segment of its own: values 1
// "Liver" and 3 "Spleen" give the names {Liver, Spleen} and the codes 1 to {0}, 3 to {1}. With
// neither component the result is empty, which `placeLabels` turns into a refusal.
Segments segmentsOf(SharedImageSet const& labels)
{
    Segments segments;
    if (auto const* encoder = labels.components().get<Dicom::OverlapEncoderComponent>(); encoder && !encoder->segments().empty())
    {
        for (Dicom::OverlapEncoderComponent::Segment const& segment : encoder->segments())
            segments.names.push_back(segment.config.name);
        segments.order = Dicom::layersOfSegments(*encoder);
        segments.ofCode = encoder->codes();
        return segments;
    }
    if (auto const* configs = labels.components().get<LabelDataComponent>())
        for (auto const& [value, config] : configs->labelConfigs())
            // Label values of an 8- or 16-bit map; other keys can name no voxel.
            if (value > 0 && value <= 0xffff)
            {
                // The size before the name is appended is the index that name is about to get, so
                // this has to precede the push_back.
                segments.ofCode[value] = {int(segments.names.size())};
                segments.names.push_back(config.name);
                // Each value stands for one segment here, so nothing overlaps and all share split
                // map 0.
                segments.order.push_back(0);
            }
    return segments;
}

/// What becomes of the voxels of one combination of named segments: per layer, the segments that land there in the
/// order they are written.
std::string overlapNote(std::vector<std::string> const& listed, std::int64_t voxels, std::map<std::size_t, std::vector<std::string>> const& byLayer,
                        LabelTargets const& targets)
{
    std::string const overlap = fmt::format("{} overlap in {}", listedNames(listed), voxelsText(voxels));
    // With one layer the last name written is the one that holds the voxels: Liver, then Spleen,
    // both in "Organs", ends in "so Spleen holds them there". `byLayer` must not be empty; the
    // caller ensures this by asking for at least two named segments.
    if (byLayer.size() == 1)
        return fmt::format("{}; the layer \"{}\" holds one label a voxel, so {} holds them there", overlap, targets.layerName(byLayer.begin()->first),
                           byLayer.begin()->second.back());
    // True when no layer received two of the segments, so none was overwritten. The number of
    // layers then equals the number of segments, which lets the last line choose between "both"
    // and "all".
    bool const eachKeeps = std::all_of(byLayer.begin(), byLayer.end(), [](auto const& entry) { return entry.second.size() == 1; });
    std::vector<std::string> parts;
    for (auto const& [layer, names] : byLayer)
        parts.push_back(names.size() == 1 ? fmt::format("{} in the layer \"{}\"", names.front(), targets.layerName(layer))
                                          : fmt::format("{} in the layer \"{}\", which holds one label a voxel", names.back(), targets.layerName(layer)));
    std::string joined;
    for (std::size_t index = 0; index < parts.size(); ++index)
        joined += (index == 0 ? "" : ", ") + parts[index];
    return fmt::format("{}, which keep {}: {}", overlap, eachKeeps ? (byLayer.size() == 2 ? "both" : "all") : "them", joined);
}

// An empty name with the ID B-1 reads "without a name (ID B-1)"; an empty ID drops the bracket.
std::string patientOf(std::string const& id, std::string const& name)
{
    std::string const shown = name.empty() ? std::string("without a name") : name;
    return id.empty() ? shown : fmt::format("{} (ID {})", shown, id);
}

}    // namespace

void LabelTargets::addLayer(std::size_t index, LayerDefinition<PixelwiseLabelType> const& layer)
{
    // The layer is recorded even if all its names are already taken, so that `describe` lists
    // every layer searched.
    m_layers.emplace_back(index, layer.name().toStdString());
    for (PixelwiseLabelType const& label : layer.types())
        if (label.value != 0)
            m_targets.emplace(normalizedLabelName(label.name), Target{index, &label});
}

LabelTargets::Target const* LabelTargets::find(std::string const& name) const
{
    // Must normalize exactly as `addLayer` does, or names would no longer meet. The pointer
    // returned refers to a map node and stays valid when further layers are added.
    auto const found = m_targets.find(normalizedLabelName(QString::fromStdString(name)));
    return found != m_targets.end() ? &found->second : nullptr;
}

std::string LabelTargets::layerName(std::size_t index) const
{
    // `index` is the project's index of the layer, which need not be its position in `m_layers`,
    // hence the search; an index that was not added gives an empty name.
    for (auto const& [layer, name] : m_layers)
        if (layer == index)
            return name;
    return {};
}

std::string LabelTargets::describe() const
{
    std::vector<std::string> quoted;
    for (auto const& layer : m_layers)
        quoted.push_back("\"" + layer.second + "\"");
    return fmt::format("the layer{} {}", quoted.size() == 1 ? "" : "s", listedNames(quoted));
}

Utils::Expected<LabelsPerLayer> placeLabels(SharedImageSet const& labels, LabelTargets const& targets)
{
    Segments const segments = segmentsOf(labels);
    // Runs parallel to `segments.names`; null marks a segment that no label is named like.
    std::vector<LabelTargets::Target const*> targetOf;
    for (std::string const& name : segments.names)
        targetOf.push_back(targets.find(name));
    // `none_of` is also true for an empty list, so a map without segments ends up here too and
    // gets its own message.
    if (std::none_of(targetOf.begin(), targetOf.end(), [](LabelTargets::Target const* target) { return target != nullptr; }))
    {
        std::vector<std::string> quoted;
        for (std::string const& name : segments.names)
            quoted.push_back("\"" + name + "\"");
        if (quoted.empty())
            return Utils::makeUnexpected(std::string("It names no labels"));
        return Utils::makeUnexpected(fmt::format("No label of {} is named {}, the segment{} of the segmentation", targets.describe(), listedNames(quoted),
                                                 quoted.size() == 1 ? "" : "s"));
    }

    std::map<int, std::int64_t> const voxelsOfCode = voxelsOfValue(labels);
    // The segments in the order they are written: by their split map, then as the file gives them.
    auto const writtenBefore = [&](int a, int b) {
        // The split map decides first and the file's order breaks ties: with the orders {0, 1, 0}
        // the segments are written as 0, 2, 1, and segment 1 overwrites the others.
        return std::tie(segments.order[std::size_t(a)], a) < std::tie(segments.order[std::size_t(b)], b);
    };

    LabelsPerLayer placed;
    // Per layer, the layer's value of each code of the map.
    std::map<std::size_t, std::map<int, std::uint8_t>> valueOfCode;
    for (auto const& [code, members] : segments.ofCode)
    {
        std::vector<int> named;
        for (int member : members)
            if (targetOf[std::size_t(member)])
                named.push_back(member);
        // The order matters for the assignments below, where a later segment replaces an earlier
        // one on the same layer. If code 3 holds Liver (value 1) and Spleen (value 2, written
        // later) and both land on layer 0, `valueOfCode[0][3]` becomes 1 and then 2. On different
        // layers each keeps its own entry.
        std::sort(named.begin(), named.end(), writtenBefore);
        std::map<std::size_t, std::vector<std::string>> byLayer;
        for (int member : named)
        {
            LabelTargets::Target const& target = *targetOf[std::size_t(member)];
            valueOfCode[target.layer][code] = target.label->value;
            byLayer[target.layer].push_back(segments.names[std::size_t(member)]);
        }
        auto const voxels = voxelsOfCode.find(code);
        // Skips just the note: the values of this code are already entered above, so a layer gets
        // its map even when the code holds no voxels.
        if (named.size() < 2 || voxels == voxelsOfCode.end())
            continue;
        std::vector<std::string> listed;
        for (int member : named)
            listed.push_back(segments.names[std::size_t(member)]);
        placed.notes.push_back(overlapNote(listed, voxels->second, byLayer, targets));
    }
    for (std::size_t segment = 0; segment < segments.names.size(); ++segment)
    {
        if (targetOf[segment])
            continue;
        // A segment's voxels are spread over the codes it takes part in: with 50 voxels under code
        // 2 and 10 under code 3 it counts 60. Those under a shared code may still be labelled by
        // another member. A segment without voxels is left out without a note.
        std::int64_t voxels = 0;
        for (auto const& [code, members] : segments.ofCode)
            if (auto const found = voxelsOfCode.find(code);
                found != voxelsOfCode.end() && std::find(members.begin(), members.end(), int(segment)) != members.end())
                voxels += found->second;
        if (voxels > 0)
            placed.notes.push_back(fmt::format("No label of {} is named \"{}\": the segment is left out ({})", targets.describe(), segments.names[segment],
                                               voxelsText(voxels)));
    }

    for (auto const& [layer, values] : valueOfCode)
    {
        // The layer's value of each code, looked up by the code (0 for codes that land elsewhere or nowhere).
        std::vector<std::uint8_t> table(std::size_t(std::max(values.rbegin()->first, 0)) + 1, 0);
        // The table reaches up to the greatest code that lands on this layer: codes 1 to 4 and 3
        // to 2 give {0, 4, 0, 2}. The max with 0 above and the test below keep negative codes from
        // forming a size or an index.
        for (auto const& [code, value] : values)
            if (code >= 0)
                table[std::size_t(code)] = value;
        std::unique_ptr<SharedImageSet> map = Seg::createCompatibleLabelMap(labels);
        for (int frame = 0; frame < labels.size(); ++frame)
        {
            std::uint8_t* out = map->mem(frame)->typed<std::uint8_t>()->pointer();
            visitTyped(*labels.mem(frame), [&](auto const& codes) {
                // The comparison is made in double so that one test serves every pixel type:
                // negative values and codes past the end of the table fail it before the cast to
                // an index.
                for (std::size_t index = 0, count = codes.elementCount(); index < count; ++index)
                    if (double const code = double(codes[index]); code > 0 && code < double(table.size()))
                        out[index] = table[std::size_t(code)];
            });
            // The voxels were written through a raw pointer, so the image has to be told that its
            // memory changed.
            map->get(frame)->setDirtyMem();
        }
        map->setName(labels.name());
        map->properties() = labels.properties();
        map->components().copyFrom(labels.components());
        // Has to follow the copy. The new map holds the layer's values, and with the encoder still
        // attached they would be read as codes for combinations of segments.
        map->components().erase<Dicom::OverlapEncoderComponent>();
        // In memory only, so not copied above: the frames of a segmentation lie on the planes it gives them.
        if (auto const* planar = labels.components().get<PlanarSlicesComponent>())
            map->components().addComponent(planar->clone());
        // Several codes can lead to one label, for instance a segment alone and in an overlap; its
        // value is listed once.
        std::vector<std::uint8_t>& written = placed.values[layer];
        for (auto const& entry : values)
            if (std::find(written.begin(), written.end(), entry.second) == written.end())
                written.push_back(entry.second);
        placed.layers.emplace(layer, std::move(map));
    }
    return placed;
}

// Label names alone are not enough: a map with `LabelDataComponent` but neither of the other two
// components is taken by its values.
bool namesItsLabels(SharedImageSet const& labels)
{
    // A segmentation names the series it was made for; one handed over by a host may have lost that record, but its
    // overlapping segments still come with their combinations.
    return labels.components().get<LabelDataComponent>() &&
           (labels.components().get<Dicom::ReferencedInstancesComponent>() || labels.components().get<Dicom::OverlapEncoderComponent>());
}

Utils::Expected<LabelsOnLayer> placeLabelsOnLayer(std::unique_ptr<SharedImageSet> labels, LayerDefinition<PixelwiseLabelType> const& layer,
                                                  UnnamedSegments unnamed)
{
    // The map is read before anything else, so `labels` must not be null.
    if (!namesItsLabels(*labels) || labels->empty())
        return LabelsOnLayer{std::move(labels), {}, {}};
    LabelTargets targets;
    // The index is free to choose as there is one layer, but it is the key under which the values
    // are read back below.
    targets.addLayer(0, layer);
    Utils::Expected<LabelsPerLayer> placed = placeLabels(*labels, targets);
    if (!placed)
    {
        if (unnamed == UnnamedSegments::Refused)
            return Utils::makeUnexpected(placed.error());
        // A layer of labels that only number them (quick annotation's own "Label 1", "Label 2", ...) shows the segments
        // by their numbers, as the file gives them, rather than nothing.
        std::vector<std::string> notes = overlapNotes(*labels, "the label map shown holds them under that label");
        notes.push_back("No label is named as a segment of the segmentation: the segments are shown by their numbers");
        // The notes had to be made before this, since the move leaves `labels` null.
        return LabelsOnLayer{std::move(labels), std::move(notes), {}};
    }
    std::unique_ptr<SharedImageSet> map = std::move(placed->layers.begin()->second);
    std::map<int, LabelDataComponent::LabelConfig> shown;
    for (PixelwiseLabelType const& label : layer.types())
        if (std::find(placed->values[0].begin(), placed->values[0].end(), label.value) != placed->values[0].end())
            shown[label.value] = LabelDataComponent::LabelConfig{label.name.toStdString(), label.color};
    // The names copied from the incoming map belong to its own codes and would mislabel the
    // layer's values, so they are replaced by the layer's names and colours, limited to the values
    // this map can hold.
    map->components().getOrCreate<LabelDataComponent>().setLabelConfigs(std::move(shown));
    return LabelsOnLayer{std::move(map), std::move(placed->notes), {}};
}

std::vector<std::string> overlapNotes(SharedImageSet const& labels, std::string const& whatIsDone)
{
    auto const* encoder = labels.components().get<Dicom::OverlapEncoderComponent>();
    auto const* configs = labels.components().get<LabelDataComponent>();
    std::vector<std::string> notes;
    if (!encoder || !configs || labels.empty())
        return notes;
    // Counting visits every voxel of every frame, so it waits until both components are known to
    // exist.
    std::map<int, std::int64_t> const voxelsOfCode = voxelsOfValue(labels);
    for (auto const& [code, members] : encoder->codes())
    {
        auto const voxels = voxelsOfCode.find(code);
        if (members.size() < 2 || voxels == voxelsOfCode.end())
            continue;
        std::vector<std::string> names;
        for (int member : members)
            names.push_back(encoder->segments()[std::size_t(member)].config.name);
        // The file's own name for the combined code, left empty in the note when it gives none.
        auto const config = configs->labelConfigs().find(code);
        notes.push_back(fmt::format("{} overlap in {}; the file's label {} (\"{}\") holds them: {}", listedNames(names), voxelsText(voxels->second), code,
                                    config != configs->labelConfigs().end() ? config->second.name : std::string(), whatIsDone));
    }
    return notes;
}

Utils::Expected<LabelsOnLayer> labelsForDataset(std::unique_ptr<SharedImageSet> labels, SharedImageSet const& image,
                                                LayerDefinition<PixelwiseLabelType> const& layer, std::string const& what, UnnamedSegments unnamed,
                                                OtherSize otherSize)
{
    // Null is tested first because everything after it dereferences the map.
    if (!labels || labels->empty() || image.empty())
        return Utils::makeUnexpected(what + " holds no image");
    labels->setModality(Data::Modality::Label);
    // Settled once and kept: placing the map erases its overlap encoder, so asking again later
    // could give another answer for the same import.
    bool const segmentation = namesItsLabels(*labels);
    if (segmentation)
        if (std::string const other = otherPatientRefusal(*labels, image); !other.empty())
            return Utils::makeUnexpected(other);

    std::vector<std::string> notes;
    if (!segmentation)
    {
        PixelType const type = labels->img(-1)->type();
        if (type != PixelType::UByte && type != PixelType::Byte && type != PixelType::UShort && type != PixelType::Short)
            return Utils::makeUnexpected(
                fmt::format("{} holds {} values, which cannot be labels: a label map holds whole numbers of 8 or 16 bits", what, pixelTypeName(type)));
        if (unnamed == UnnamedSegments::Refused)
        {
            // Runs before the conversion to 8 bits, so it judges the values as the incoming map
            // holds them.
            if (std::string const undefined = undefinedValuesRefusal(what, *labels, layer); !undefined.empty())
                return Utils::makeUnexpected(undefined);
        }
        if (type != PixelType::UByte)
        {
            // The conversion yields a new map that replaces `labels`, so the name is saved first
            // and set again afterwards, together with the modality.
            std::string const name = labels->name();
            // Unsigned 8-bit maps skip this block and other types were refused above, so whatever
            // is not UShort here is Byte or Short.
            labels = type == PixelType::UShort ? Utils::convertLabelMapToUInt8(*labels) : Utils::convertSignedLabelMap(*labels);
            if (!labels)
                return Utils::makeUnexpected(fmt::format("{} holds values outside 0 to 250, which cannot be labels", what));
            labels->setModality(Data::Modality::Label);
            labels->setName(name);
        }
    }
    else
    {
        Utils::Expected<LabelsOnLayer> onLayer = placeLabelsOnLayer(std::move(labels), layer, unnamed);
        if (!onLayer)
            return onLayer;
        labels = std::move(onLayer->labelMap);
        notes = std::move(onLayer->notes);
    }

    // Read after the steps above, which may have replaced the map.
    Eigen::Vector3i const size = labels->get(0)->descriptor().dimensions();
    Eigen::Vector3i const imageSize = image.get(0)->descriptor().dimensions();
    // Compares voxel counts of the first images, not position or spacing: a map of 512 x 512 x 40
    // is refused for an image of 512 x 512 x 80, while one of equal size goes on to be placed by
    // the grid step.
    if (otherSize == OtherSize::Refused && !segmentation && size != imageSize)
        return Utils::makeUnexpected(fmt::format("{} is of another size than the dataset's image: {} x {} x {} voxels, the image {} x {} x {}", what,
                                                 size.x(), size.y(), size.z(), imageSize.x(), imageSize.y(), imageSize.z()));
    std::vector<std::string> outside;
    auto placed = Seg::labelMapOnImageGrid(image, *labels, nullptr, &outside);
    if (!placed)
        return Utils::makeUnexpected(fmt::format("{} cannot be placed on the dataset's image: {}", what, placed.error()));
    // Two results are told apart here: an error was returned above, while success with a null
    // pointer means there is no new map and the present one is kept.
    if (*placed)
        labels = std::move(placed).value();
    // The last check sees the final map, whichever path it came by.
    if (Seg::LabelValidity const validity = Seg::isCompatibleLabelMap(image, *labels, false); validity != Seg::LabelValidity::Valid)
        return Utils::makeUnexpected(fmt::format("{} does not fit the dataset's image: {}", what, Utils::validityToError(validity).toStdString()));
    return LabelsOnLayer{std::move(labels), std::move(notes), std::move(outside)};
}

std::string otherPatientRefusal(SharedImageSet const& labels, std::string const& patientId, std::string const& patientName)
{
    auto const* own = labels.components().get<ImageInfoDataComponent>();
    // A segmentation without patient data cannot contradict the dataset, so it is not refused.
    if (!own)
        return {};
    // What either side leaves out is no difference.
    std::string const& ownId = own->patientId.value();
    std::string const& ownName = own->patientName.value();
    // One difference is enough: equal IDs with different names are refused as well. Texts are
    // compared exactly, so case counts. If the dataset has no ID and both names are Doe^Jane,
    // neither test holds and the result is empty.
    bool const idsDiffer = !ownId.empty() && !patientId.empty() && ownId != patientId;
    bool const namesDiffer = !ownName.empty() && !patientName.empty() && ownName != patientName;
    if (!idsDiffer && !namesDiffer)
        return {};
    return fmt::format("The segmentation is of the patient {}, the dataset of {}", patientOf(ownId, ownName), patientOf(patientId, patientName));
}

std::string otherPatientRefusal(SharedImageSet const& labels, SharedImageSet const& image)
{
    auto const* dataset = image.components().get<ImageInfoDataComponent>();
    // An image without patient data gives no refusal either.
    return dataset ? otherPatientRefusal(labels, dataset->patientId.value(), dataset->patientName.value()) : std::string();
}

}    // namespace Ombrelix
