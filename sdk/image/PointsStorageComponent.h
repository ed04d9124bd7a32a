#pragma once

#include "sdk/image/DataComponent.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

/// A named set of points kept by a `PointsStorageComponent`; its kind says how its points are placed.
class PointSet
{
public:
    explicit PointSet(std::string name) : m_name(std::move(name)) {}
    virtual ~PointSet();

    std::string const& name() const { return m_name; }
    /// "PointsOnImage", ...
    virtual std::string kind() const = 0;
    virtual void configure(Properties const& properties) = 0;
    virtual void configuration(Properties& properties) const = 0;

private:
    std::string m_name;
};

/// Points in world coordinates, each on one frame of the image set that holds the storage.
class PointsOnImage : public PointSet
{
public:
    struct Point
    {
        Eigen::Vector3d position;
        int frame = 0;

        bool operator==(Point const& other) const { return position == other.position && frame == other.frame; }
    };

    using PointSet::PointSet;

    std::string kind() const override { return "PointsOnImage"; }
    void addImagePoint(Eigen::Vector3d const& position, int frame) { m_points.push_back({position, frame}); }
    void clear() { m_points.clear(); }
    std::vector<Point> const& points() const { return m_points; }

    /// One sub-group per point with "position" (three doubles) and "frame".
    void configure(Properties const& properties) override;
    void configuration(Properties& properties) const override;

private:
    std::vector<Point> m_points;
};

/// The named point sets of a data item. Persistent form: one sub-group per set, named by the set, with "kind" and
/// the set's own configuration.
class PointsStorageComponent : public DataComponent<PointsStorageComponent>
{
public:
    std::string id() const override { return "PointsStorageComponent"; }

    /// The set of that name as a T, created when missing. A set of that name of another kind is an error (logged
    /// under "PointsStorageComponent"): null.
    template <class T>
    T* getOrCreate(std::string const& name)
    {
        if (PointSet* present = find(name))
        {
            auto* typed = dynamic_cast<T*>(present);
            if (!typed)
                reportKindMismatch(name, present->kind());
            return typed;
        }
        m_sets.push_back(std::make_unique<T>(name));
        return static_cast<T*>(m_sets.back().get());
    }
    PointSet* find(std::string const& name) const;
    std::vector<PointSet const*> sets() const;

    /// Sets of an unknown kind are skipped.
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    static void reportKindMismatch(std::string const& name, std::string const& kind);

    std::vector<std::unique_ptr<PointSet>> m_sets;
};

}    // namespace Ombrelix
