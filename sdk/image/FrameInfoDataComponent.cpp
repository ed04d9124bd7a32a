/*
 * Maps frame numbers to label origins, holding entries only for frames that were given one.
 * Copying and comparing work on the whole map, while the persistent form splits it into two
 * parallel lists that are joined again by position on reading.
 */
#include "sdk/image/FrameInfoDataComponent.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace Ombrelix {

namespace {
constexpr char const* indicesKey = "FrameIndices";
constexpr char const* typesKey = "FrameTypes";
}    // namespace

std::unique_ptr<DataComponentBase> FrameInfoDataComponent::clone() const
{
    auto copy = std::make_unique<FrameInfoDataComponent>();
    // Going through `assign` lets the base class carry over its part as well.
    copy->assign(*this);
    return copy;
}

bool FrameInfoDataComponent::assign(DataComponentBase const& other)
{
    auto const* source = dynamic_cast<FrameInfoDataComponent const*>(&other);
    if (!source)
        return false;
    if (source != this)
    {
        DataComponent::assign(other);
        m_frames = source->m_frames;
    }
    return true;
}

bool FrameInfoDataComponent::equals(DataComponentBase const& other) const
{
    auto const* that = dynamic_cast<FrameInfoDataComponent const*>(&other);
    return that && *this == *that;
}

bool FrameInfoDataComponent::hasTypeAtFrame(std::size_t frame, Type type) const
{
    auto found = m_frames.find(frame);
    // A frame without entry gives false even for `Type::None`, although `frameType` answers `None`
    // for it.
    return found != m_frames.end() && found->second == type;
}

FrameInfoDataComponent::Type FrameInfoDataComponent::frameType(std::size_t frame) const
{
    auto found = m_frames.find(frame);
    return found == m_frames.end() ? Type::None : found->second;
}

void FrameInfoDataComponent::configure(Properties const* properties)
{
    if (!properties)
        return;
    std::vector<std::uint64_t> indices;
    std::vector<int> types;
    // Both lists are read into locals before the map is cleared, so a failed read leaves the old
    // entries intact.
    if (!properties->param(indicesKey, indices) || !properties->param(typesKey, types))
        return;
    m_frames.clear();
    // Indices {4, 7, 4} with types {1, 2, 2} give 4 as Manual and 7 as Manual, the third pair
    // overwriting the first.
    for (std::size_t i = 0; i < std::min(indices.size(), types.size()); ++i)
        m_frames[std::size_t(indices[i])] = Type(types[i]);
}

void FrameInfoDataComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    // The hash map has no defined order; sorting makes equal maps write equal lists.
    std::map<std::size_t, Type> const sorted(m_frames.begin(), m_frames.end());
    std::vector<std::uint64_t> indices;
    std::vector<int> types;
    for (auto const& [frame, type] : sorted)
    {
        indices.push_back(frame);
        types.push_back(int(type));
    }
    properties->setParam(indicesKey, indices);
    properties->setParam(typesKey, types);
}

}    // namespace Ombrelix
