/*
 * Keeps named elements in a vector and finds them by linear search. The typed overloads wrap their
 * argument in a shared element and pass it to the first `set`, the one place that keeps names
 * unique.
 */
#include "sdk/ml/DataItem.h"

#include "sdk/image/SharedImageSet.h"

#include <algorithm>

namespace Ombrelix::ML {

DataElement::~DataElement() = default;
SISBasedElement::~SISBasedElement() = default;

void DataItem::set(std::string const& name, std::shared_ptr<DataElement> element)
{
    // Erasing before appending leaves one entry per name: setting a, b and a again gives b, a.
    m_elements.erase(std::remove_if(m_elements.begin(), m_elements.end(), [&](auto const& entry) { return entry.first == name; }),
                     m_elements.end());
    m_elements.emplace_back(name, std::move(element));
}

void DataItem::set(std::string const& name, std::shared_ptr<SharedImageSet> images)
{
    set(name, std::make_shared<ImageElement>(std::move(images)));
}

void DataItem::set(std::string const& name, KeypointSet keypoints)
{
    set(name, std::make_shared<KeypointSet>(std::move(keypoints)));
}

void DataItem::set(std::string const& name, BoundingBoxSet boxes)
{
    set(name, std::make_shared<BoundingBoxSet>(std::move(boxes)));
}

std::shared_ptr<DataElement> DataItem::get(std::string const& name) const
{
    for (auto const& [elementName, element] : m_elements)
        if (elementName == name)
            return element;
    // A name set to a null element gives null as well.
    return nullptr;
}

}    // namespace Ombrelix::ML
