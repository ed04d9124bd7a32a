#include "sdk/dicom/OverlapEncoder.h"

#include "sdk/image/PlanarSlicesComponent.h"
#include "sdk/image/SharedImageSet.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace Ombrelix::Dicom {

namespace {

/// Pairs of segments that cannot share a layer.
std::set<std::pair<int, int>> conflictsOf(OverlapEncoderComponent const& encoder)
{
    std::set<std::pair<int, int>> conflicts;
    auto const& segments = encoder.segments();
    for (std::size_t a = 0; a < segments.size(); ++a)
        for (std::size_t b = a + 1; b < segments.size(); ++b)
            if (segments[a].labelValue == segments[b].labelValue)
                conflicts.insert({int(a), int(b)});
    for (auto const& [code, members] : encoder.codes())
        for (std::size_t a = 0; a < members.size(); ++a)
            for (std::size_t b = a + 1; b < members.size(); ++b)
                conflicts.insert({std::min(members[a], members[b]), std::max(members[a], members[b])});
    return conflicts;
}

}    // namespace

std::vector<int> layersOfSegments(OverlapEncoderComponent const& encoder)
{
    auto const& segments = encoder.segments();
    auto const conflicts = conflictsOf(encoder);
    bool recorded = std::all_of(segments.begin(), segments.end(), [](auto const& segment) { return segment.layer >= 0; });
    for (auto const& [a, b] : conflicts)
        recorded = recorded && segments[std::size_t(a)].layer != segments[std::size_t(b)].layer;

    std::vector<int> layers(segments.size(), 0);
    if (recorded)
    {
        // Recorded layers are renumbered densely in their order.
        std::set<int> used;
        for (auto const& segment : segments)
            used.insert(segment.layer);
        for (std::size_t index = 0; index < segments.size(); ++index)
            layers[index] = int(std::distance(used.begin(), used.find(segments[index].layer)));
        return layers;
    }
    for (std::size_t index = 0; index < segments.size(); ++index)
    {
        int layer = 0;
        auto clashes = [&](int candidate) {
            for (std::size_t other = 0; other < index; ++other)
                if (layers[other] == candidate && conflicts.count({int(other), int(index)}))
                    return true;
            return false;
        };
        while (clashes(layer))
            ++layer;
        layers[index] = layer;
    }
    return layers;
}

namespace {

template <class Code>
void decode(TypedImage<Code> const& codes, std::vector<std::uint8_t> const& table, TypedImage<std::uint8_t>& labels)
{
    for (std::size_t index = 0; index < codes.elementCount(); ++index)
    {
        std::size_t const code = std::size_t(codes[index]);
        labels[index] = code < table.size() ? table[code] : 0;
    }
}

}    // namespace

void OverlapEncoderComponent::configure(Properties const* properties)
{
    if (!properties)
        return;
    std::vector<Segment> segments;
    std::map<int, std::vector<int>> codes;
    for (Properties const* group : properties->subProperties())
    {
        if (group->name() == "segment")
        {
            Segment segment;
            group->param("labelValue", segment.labelValue);
            group->param("layer", segment.layer);
            group->param("name", segment.config.name);
            group->param("color", segment.config.color);
            group->param("visible2d", segment.config.visible2d);
            group->param("visible3d", segment.config.visible3d);
            segments.push_back(std::move(segment));
        }
        else if (group->name() == "code")
        {
            int value = 0;
            std::vector<int> members;
            if (group->param("value", value) && group->param("segments", members))
                codes[value] = members;
        }
    }
    // Codes naming segments that do not exist are dropped rather than trusted.
    for (auto it = codes.begin(); it != codes.end();)
    {
        bool const valid = std::all_of(it->second.begin(), it->second.end(), [&](int member) { return member >= 0 && std::size_t(member) < segments.size(); });
        it = valid ? std::next(it) : codes.erase(it);
    }
    m_segments = std::move(segments);
    m_codes = std::move(codes);
}

void OverlapEncoderComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (Segment const& segment : m_segments)
    {
        Properties* group = properties->addSubProperties("segment");
        group->setParam("labelValue", segment.labelValue);
        group->setParam("layer", segment.layer);
        group->setParam("name", segment.config.name);
        group->setParam("color", segment.config.color);
        group->setParam("visible2d", segment.config.visible2d);
        group->setParam("visible3d", segment.config.visible3d);
    }
    for (auto const& [value, members] : m_codes)
    {
        Properties* group = properties->addSubProperties("code");
        group->setParam("value", value);
        group->setParam("segments", members);
    }
}

std::vector<std::unique_ptr<SharedImageSet>> convertOverlapEncoderToLayers(SharedImageSet const& labelMap)
{
    auto const* encoder = labelMap.components().get<OverlapEncoderComponent>();
    if (!encoder || encoder->segments().empty())
        return {};
    std::vector<int> const layerOfSegment = layersOfSegments(*encoder);
    int const layerCount = *std::max_element(layerOfSegment.begin(), layerOfSegment.end()) + 1;
    int const maximumCode = encoder->codes().empty() ? 0 : encoder->codes().rbegin()->first;

    std::vector<std::unique_ptr<SharedImageSet>> layers;
    for (int layer = 0; layer < layerCount; ++layer)
    {
        std::vector<std::uint8_t> table(std::size_t(maximumCode) + 1, 0);
        for (auto const& [code, members] : encoder->codes())
            for (int member : members)
                if (layerOfSegment[std::size_t(member)] == layer && code >= 0)
                    table[std::size_t(code)] = std::uint8_t(std::clamp(encoder->segments()[std::size_t(member)].labelValue, 0, 255));
        std::map<int, LabelDataComponent::LabelConfig> configs;
        for (std::size_t index = 0; index < encoder->segments().size(); ++index)
            if (layerOfSegment[index] == layer)
                configs[encoder->segments()[index].labelValue] = encoder->segments()[index].config;

        auto output = std::make_unique<SharedImageSet>();
        for (int frame = 0; frame < labelMap.size(); ++frame)
        {
            MemImage const& codes = *labelMap.mem(frame);
            ImageDescriptor descriptor = codes.descriptor();
            descriptor.setPixelType(PixelType::UByte);
            descriptor.setShiftScale(0.0, 1.0);
            auto labels = TypedImage<std::uint8_t>::zeros(descriptor);
            if (auto const* narrow = codes.typed<std::uint8_t>())
                decode(*narrow, table, *labels);
            else if (auto const* wide = codes.typed<std::uint16_t>())
                decode(*wide, table, *labels);
            output->add(std::move(labels), labelMap.matrix(frame));
        }
        output->setName(labelMap.name());
        output->setModality(Data::Modality::Label);
        output->properties() = labelMap.properties();
        output->components().copyFrom(labelMap.components());
        output->components().erase<OverlapEncoderComponent>();
        // In memory only, so not copied above; each layer lies on the same planes.
        if (auto const* planar = labelMap.components().get<PlanarSlicesComponent>())
            output->components().addComponent(planar->clone());
        output->components().getOrCreate<LabelDataComponent>().setLabelConfigs(std::move(configs));
        layers.push_back(std::move(output));
    }
    return layers;
}

}    // namespace Ombrelix::Dicom
