/*
 * Holds contours in a map from frame number to an ordered list and converts that map to and from a
 * property tree. The methods that remove contours also drop a list once it is empty, so a key in
 * the map means that the frame has contours; `frames` and `empty` rely on this. Reading builds a
 * separate store first and takes over its map only when every entry was accepted.
 */
#include "sdk/seg/ContoursStorageComponent.h"

#include "sdk/core/Log.h"

#include <algorithm>

namespace Ombrelix::Seg {

namespace {

// Known from the start, like the platform's other persistent components, so that files and undo levels carry it.
bool const contourStoreRegistered = [] {
    // Runs while static objects are initialised; the bool exists only to trigger the call.
    DataComponentFactory::get().registerComponent("ContoursStorageComponent",
                                                  [] { return std::make_unique<ContoursStorageComponent>(); });
    return true;
}();

}    // namespace

ContoursStorageComponent::~ContoursStorageComponent() = default;

int ContoursStorageComponent::add(Contour const& contour)
{
    // Creates the list if this is the frame's first contour.
    auto& list = m_frames[contour.frame];
    // The list holds pointers, so when it grows the contours themselves do not move.
    list.push_back(std::make_unique<Contour>(contour));
    return int(list.size()) - 1;
}

std::vector<Contour*> ContoursStorageComponent::contours(int frame) const
{
    std::vector<Contour*> result;
    auto const found = m_frames.find(frame);
    if (found != m_frames.end())
        for (auto const& contour : found->second)
            result.push_back(contour.get());
    return result;
}

Contour* ContoursStorageComponent::contour(int frame, int index) const
{
    auto const found = m_frames.find(frame);
    if (found == m_frames.end() || index < 0 || std::size_t(index) >= found->second.size())
        return nullptr;
    return found->second[std::size_t(index)].get();
}

std::size_t ContoursStorageComponent::size(int frame) const
{
    auto const found = m_frames.find(frame);
    return found == m_frames.end() ? 0 : found->second.size();
}

std::vector<int> ContoursStorageComponent::frames() const
{
    std::vector<int> result;
    for (auto const& [frame, list] : m_frames)
        result.push_back(frame);
    return result;
}

bool ContoursStorageComponent::hasContours(int frame, Contour::CreationMode modes) const
{
    return !filterContours(modes, frame).empty();
}

std::vector<std::pair<Contour*, int>> ContoursStorageComponent::filterContours(Contour::CreationMode modes, std::optional<int> frame) const
{
    std::vector<std::pair<Contour*, int>> result;
    for (auto const& [listFrame, list] : m_frames)
    {
        if (frame && *frame != listFrame)
            continue;
        // The index reported is the place in the full list, not in the result, so it can be passed
        // to `contour` or `remove`. Modes 64, 2, 64 filtered with 64 give indices 0 and 2.
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i]->creationMode & modes)
                result.emplace_back(list[i].get(), int(i));
    }
    return result;
}

bool ContoursStorageComponent::remove(int frame, int index)
{
    auto const found = m_frames.find(frame);
    if (found == m_frames.end() || index < 0 || std::size_t(index) >= found->second.size())
        return false;
    // Later contours of the frame move down by one index, so a caller removing several by index
    // should go from the highest to the lowest.
    found->second.erase(found->second.begin() + index);
    if (found->second.empty())
        m_frames.erase(found);
    return true;
}

std::size_t ContoursStorageComponent::removeIf(int frame, std::function<bool(Contour const&)> const& predicate)
{
    auto const found = m_frames.find(frame);
    if (found == m_frames.end())
        return 0;
    auto& list = found->second;
    std::size_t const before = list.size();
    // Only the owning pointers are shifted; the contours that stay keep their addresses.
    list.erase(std::remove_if(list.begin(), list.end(), [&](auto const& contour) { return predicate(*contour); }), list.end());
    std::size_t const removed = before - list.size();
    if (list.empty())
        m_frames.erase(found);
    return removed;
}

void ContoursStorageComponent::removeAll(int frame)
{
    m_frames.erase(frame);
}

void ContoursStorageComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("version", formatVersion);
    int number = 0;
    // The number runs on across frames: two contours in frame 0 and one in frame 5 become "0", "1"
    // and "2". The group name therefore does not tell the frame.
    for (auto const& [frame, list] : m_frames)
        for (auto const& contour : list)
            contour->configuration(properties->addSubProperties(std::to_string(number++)));
}

void ContoursStorageComponent::configure(Properties const* properties)
{
    if (!properties)
        return;
    auto read = ContoursStorageComponent::read(*properties);
    if (!read)
    {
        Log::warn("ContoursStorageComponent", "Contours not read: {}", read.error());
        return;
    }
    // Destroys the contours held so far, so pointers obtained earlier must not be used after a
    // successful call.
    m_frames = std::move((*read)->m_frames);
}

Utils::Expected<std::unique_ptr<ContoursStorageComponent>> ContoursStorageComponent::read(Properties const& properties,
                                                                                         std::optional<int> frameCount)
{
    // Stands when the tree has no version entry, which is then read as the current format.
    int version = formatVersion;
    if (properties.hasParam("version") && (!properties.param("version", version) || version < 1 || version > formatVersion))
        return Utils::makeUnexpected("Contour file version not supported: " + properties.findParam("version")->value);
    std::vector<Properties const*> const groups = properties.subProperties();
    // Checked before any contour is parsed; exactly `maxContours` groups still pass.
    if (groups.size() > maxContours)
        return Utils::makeUnexpected("Too many contours: " + std::to_string(groups.size()));
    auto store = std::make_unique<ContoursStorageComponent>();
    for (Properties const* group : groups)
    {
        auto contour = Contour::read(*group);
        if (!contour)
            return Utils::makeUnexpected("Contour " + group->name() + ": " + contour.error());
        // Frames count from 0, so a count of 3 admits frames 0 to 2.
        if (frameCount && contour->frame >= *frameCount)
            return Utils::makeUnexpected("Contour " + group->name() + ": frame " + std::to_string(contour->frame) +
                                         " lies beyond the image's " + std::to_string(*frameCount) + " frames");
        // The contour's own `frame` picks the list, and the order of the groups sets its index
        // there.
        store->add(*contour);
    }
    return store;
}

}    // namespace Ombrelix::Seg
