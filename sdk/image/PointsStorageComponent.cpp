/*
 * Keeps named point sets and converts them to and from a property tree, with one group per set and
 * one block per point inside it. Lookups by name are linear searches that return the first match.
 * Reading builds a complete new list before it replaces the old one, so the sets held before are
 * dropped.
 */
#include "sdk/image/PointsStorageComponent.h"

#include "sdk/core/Log.h"

#include <algorithm>

namespace Ombrelix {

namespace {
constexpr char const* setGroup = "PointSet";
constexpr char const* pointGroup = "Point";

// Chooses the class by type name. An unknown type becomes a plain `PointConfiguration` that is
// given the name, so `configuration` can write it out again.
std::unique_ptr<PointConfiguration> makeSet(std::string const& name, std::string const& typeName)
{
    if (typeName == PointsOnImage::typeId)
        return std::make_unique<PointsOnImage>(name);
    return std::make_unique<PointConfiguration>(name, typeName);
}
}    // namespace

PointConfiguration::PointConfiguration(std::string name, std::string typeName)
    : m_name(std::move(name))
    , m_typeName(std::move(typeName))
{
}

PointConfiguration::~PointConfiguration() = default;

bool PointConfiguration::removePoint(std::size_t index)
{
    // Checked first because `erase` needs an iterator to an existing element: with 3 points, index
    // 3 is refused.
    if (index >= m_points.size())
        return false;
    // Later points move down by one, so indices above this one that a caller still holds no longer
    // fit.
    m_points.erase(m_points.begin() + std::ptrdiff_t(index));
    return true;
}

// Passes on the same `typeId` that `makeSet` tests for, so a saved set is read back as this class.
PointsOnImage::PointsOnImage(std::string name)
    : PointConfiguration(std::move(name), typeId)
{
}

void PointsOnImage::addImagePoint(Eigen::Vector3d const& position, int frame)
{
    addPoint({position, frame});
}

PointsStorageComponent::~PointsStorageComponent() = default;

std::vector<std::string> PointsStorageComponent::names() const
{
    std::vector<std::string> result;
    result.reserve(m_sets.size());
    for (auto const& set : m_sets)
        result.push_back(set->name());
    return result;
}

// The component keeps ownership; the pointer must not be used after the set is removed or
// `configure` has replaced the list.
PointConfiguration* PointsStorageComponent::get(std::string const& name) const
{
    auto found = std::find_if(m_sets.begin(), m_sets.end(), [&](auto const& set) { return set->name() == name; });
    return found == m_sets.end() ? nullptr : found->get();
}

bool PointsStorageComponent::remove(std::string const& name)
{
    auto found = std::find_if(m_sets.begin(), m_sets.end(), [&](auto const& set) { return set->name() == name; });
    if (found == m_sets.end())
        return false;
    m_sets.erase(found);
    return true;
}

void PointsStorageComponent::reportTypeClash(std::string const& name, std::string const& typeName)
{
    Log::error("PointsStorageComponent", "Point set with name '{}' already exists, but is not of type '{}'", name, typeName);
}

void PointsStorageComponent::configure(Properties const* properties)
{
    // Null leaves the present sets as they are, while properties without a "PointSet" group empty
    // the list.
    if (!properties)
        return;
    std::vector<std::unique_ptr<PointConfiguration>> sets;
    for (Properties const* group : properties->subProperties())
    {
        if (group->name() != setGroup)
            continue;
        std::string name;
        std::string typeName = PointsOnImage::typeId;
        group->param("Name", name);
        group->param("Type", typeName);
        // One set per name, as getOrCreate keeps it; a repeated name in a file is read as the first one.
        if (std::any_of(sets.begin(), sets.end(), [&](auto const& set) { return set->name() == name; }))
            continue;
        auto set = makeSet(name, typeName);
        for (Properties const* pointBlock : group->subProperties())
        {
            PointConfiguration::Point point;
            // A block without a readable position is skipped alone; the other points of the set
            // are still read.
            if (pointBlock->name() != pointGroup || !pointBlock->param("Point", point.position))
                continue;
            // The result is not tested, so a point is kept even when its frame cannot be read.
            pointBlock->param("Frame", point.frame);
            set->addPoint(point);
        }
        sets.push_back(std::move(set));
    }
    m_sets = std::move(sets);
}

void PointsStorageComponent::configuration(Properties* properties) const
{
    if (!properties)
        return;
    for (auto const& set : m_sets)
    {
        // All sets use the same group name and are told apart by their "Name" parameter.
        Properties* group = properties->addSubProperties(setGroup);
        group->setParam("Name", set->name());
        group->setParam("Type", set->typeName());
        for (PointConfiguration::Point const& point : set->points())
        {
            Properties* block = group->addSubProperties(pointGroup);
            block->setParam("Point", point.position);
            block->setParam("Frame", point.frame);
        }
    }
}

}    // namespace Ombrelix
