#include "sdk/image/PointsStorageComponent.h"

#include "sdk/core/Log.h"

namespace Ombrelix {

PointSet::~PointSet() = default;

void PointsOnImage::configure(Properties const& properties)
{
    m_points.clear();
    for (Properties const* entry : properties.subProperties())
    {
        Point point{Eigen::Vector3d::Zero(), 0};
        if (entry->param("position", point.position) && entry->param("frame", point.frame))
            m_points.push_back(point);
    }
}

void PointsOnImage::configuration(Properties& properties) const
{
    for (std::size_t i = 0; i < m_points.size(); ++i)
    {
        Properties* entry = properties.addSubProperties(std::to_string(i));
        entry->setParam("position", m_points[i].position);
        entry->setParam("frame", m_points[i].frame);
    }
}

PointSet* PointsStorageComponent::find(std::string const& name) const
{
    for (auto const& set : m_sets)
        if (set->name() == name)
            return set.get();
    return nullptr;
}

std::vector<PointSet const*> PointsStorageComponent::sets() const
{
    std::vector<PointSet const*> sets;
    for (auto const& set : m_sets)
        sets.push_back(set.get());
    return sets;
}

void PointsStorageComponent::reportKindMismatch(std::string const& name, std::string const& kind)
{
    Log::error("PointsStorageComponent", "A point set named \"{}\" exists already as {}", name, kind);
}

void PointsStorageComponent::configure(Properties const* properties)
{
    if (!properties)
        return;
    m_sets.clear();
    for (Properties const* group : properties->subProperties())
    {
        std::string kind;
        group->param("kind", kind);
        if (kind != "PointsOnImage")
            continue;
        auto set = std::make_unique<PointsOnImage>(group->name());
        set->configure(*group);
        m_sets.push_back(std::move(set));
    }
}

void PointsStorageComponent::configuration(Properties* properties) const
{
    for (auto const& set : m_sets)
    {
        Properties* group = properties->addSubProperties(set->name());
        group->setParam("kind", set->kind());
        set->configuration(*group);
    }
}

}    // namespace Ombrelix
