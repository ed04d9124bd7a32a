#pragma once

#include "sdk/image/DataComponent.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ombrelix {
class SharedImageSet;
}

namespace Ombrelix::ML {

/// One named part of a training item.
class DataElement
{
public:
    virtual ~DataElement();
};

/// An element that holds an image set.
class SISBasedElement : public DataElement
{
public:
    explicit SISBasedElement(std::shared_ptr<SharedImageSet> images) : m_images(std::move(images)) {}
    ~SISBasedElement() override;

    SharedImageSet* sis() const { return m_images.get(); }
    std::shared_ptr<SharedImageSet> const& sharedSis() const { return m_images; }

private:
    std::shared_ptr<SharedImageSet> m_images;
};

/// Images (or label maps) to be fed to a network as they are.
class ImageElement : public SISBasedElement
{
public:
    using SISBasedElement::SISBasedElement;
};

/// A small vector of values (a class, a score) kept as the voxels of an image set.
class VectorElement : public SISBasedElement
{
public:
    using SISBasedElement::SISBasedElement;
};

/// An axis-aligned box by its centre and its extent (edge lengths).
struct Box
{
    Eigen::Vector3d center = Eigen::Vector3d::Zero();
    Eigen::Vector3d extent = Eigen::Vector3d::Zero();

    friend bool operator==(Box const& a, Box const& b) { return a.center == b.center && a.extent == b.extent; }
};

/// Points per frame, per class.
class KeypointSet : public DataElement
{
public:
    using Points = std::vector<std::vector<std::vector<Eigen::Vector3d>>>;
    explicit KeypointSet(Points points = {}) : points(std::move(points)) {}
    Points points;
};

/// Boxes per frame, per class.
class BoundingBoxSet : public DataElement
{
public:
    using Boxes = std::vector<std::vector<std::vector<Box>>>;
    explicit BoundingBoxSet(Boxes boxes = {}) : boxes(std::move(boxes)) {}
    Boxes boxes;
};

/// Marks an image set as a training target (what the network is to predict) rather than an input.
class TargetTag : public DataComponent<TargetTag>
{
public:
    std::string id() const override { return "TargetTag"; }
};

/// One training item: named elements in the order in which they were set. Setting a name again replaces its
/// element and moves it to the end.
class DataItem
{
public:
    void set(std::string const& name, std::shared_ptr<DataElement> element);
    /// Wraps the image set in an `ImageElement`.
    void set(std::string const& name, std::shared_ptr<SharedImageSet> images);
    void set(std::string const& name, KeypointSet keypoints);
    void set(std::string const& name, BoundingBoxSet boxes);

    /// The element of that name, or null.
    std::shared_ptr<DataElement> get(std::string const& name) const;
    std::vector<std::pair<std::string, std::shared_ptr<DataElement>>> const& elements() const { return m_elements; }

private:
    std::vector<std::pair<std::string, std::shared_ptr<DataElement>>> m_elements;
};

}    // namespace Ombrelix::ML
