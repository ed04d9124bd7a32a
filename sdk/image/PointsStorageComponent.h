#pragma once

#include "sdk/image/DataComponent.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

/// One named set of points placed on a data item, in world coordinates, each kept with the frame it belongs to.
/// The type name tells what the points mean; a set read from a file whose type this build does not know is kept
/// as it is under its own type name.
class PointConfiguration
{
public:
    struct Point
    {
        Eigen::Vector3d position = Eigen::Vector3d::Zero();
        int frame = 0;

        bool operator==(Point const& other) const { return position == other.position && frame == other.frame; }
    };

    PointConfiguration(std::string name, std::string typeName);
    virtual ~PointConfiguration();

    std::string const& name() const { return m_name; }
    std::string const& typeName() const { return m_typeName; }

    std::vector<Point> const& points() const { return m_points; }
    void addPoint(Point point) { m_points.push_back(std::move(point)); }
    /// False for an index out of range.
    bool removePoint(std::size_t index);
    void clear() { m_points.clear(); }

private:
    std::string m_name;
    std::string m_typeName;
    std::vector<Point> m_points;
};

/// Landmarks on the frames of an image set.
class PointsOnImage : public PointConfiguration
{
public:
    static constexpr char const* typeId = "PointsOnImage";

    explicit PointsOnImage(std::string name);

    /// Adds a point (world coordinates) that belongs to the given frame of the image.
    void addImagePoint(Eigen::Vector3d const& position, int frame);
};

/// The named point sets of a data item, in the order they were created.
///
/// Persistent form: one sub-group "PointSet" per set, with "Name", "Type" and one sub-group "Point" per point
/// holding "Point" (three doubles, world coordinates) and "Frame".
class PointsStorageComponent : public DataComponent<PointsStorageComponent>
{
public:
    PointsStorageComponent() = default;
    ~PointsStorageComponent() override;

    std::string id() const override { return "PointsStorageComponent"; }

    /// The names of the sets in order.
    std::vector<std::string> names() const;
    /// The set of that name, of whatever type, or null.
    PointConfiguration* get(std::string const& name) const;

    /// The set of that name as a T, created when absent. When the name is taken by a set of another type, logs
    /// "Point set with name '<name>' already exists, but is not of type '<T's type>'" under "PointsStorageComponent"
    /// and returns null.
    template <class T>
    T* getOrCreate(std::string const& name)
    {
        if (PointConfiguration* present = get(name))
        {
            if (present->typeName() == T::typeId)
                return static_cast<T*>(present);
            reportTypeClash(name, T::typeId);
            return nullptr;
        }
        auto created = std::make_unique<T>(name);
        T* result = created.get();
        m_sets.push_back(std::move(created));
        return result;
    }

    /// False when there is no set of that name.
    bool remove(std::string const& name);

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    static void reportTypeClash(std::string const& name, std::string const& typeName);

    std::vector<std::unique_ptr<PointConfiguration>> m_sets;
};

}    // namespace Ombrelix
