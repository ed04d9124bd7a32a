/*
 * Implements two ordered lists of data items, one that borrows its items and one that owns them.
 * Both drop null on insertion, which lets the filters dereference entries unchecked. A shared
 * predicate decides on kind and modality, while image queries additionally require the item to be
 * a `SharedImageSet`. Extraction transfers ownership to the caller and closes the gap, keeping the
 * order of what remains.
 */
#include "sdk/image/DataList.h"

#include "sdk/image/SharedImageSet.h"

#include <algorithm>

namespace Ombrelix {

namespace {

bool matches(Data const& item, Data::Kind kind, Data::Modality modality)
{
    // Both conditions must hold, and each wildcard switches off its own: (Unknown, CT) accepts a
    // CT item of every kind, (ImageSet, NA) an image set of every modality.
    return (kind == Data::Kind::Unknown || item.kind() == kind) && (modality == Data::Modality::NA || item.modality() == modality);
}

}    // namespace

DataList::DataList(std::initializer_list<Data*> items)
{
    for (Data* item : items)
        add(item);
}

DataList::DataList(std::vector<Data*> items)
{
    // Goes through `add` instead of adopting the vector, so {a, null, b} gives a list of two.
    for (Data* item : items)
        add(item);
}

void DataList::add(Data* item)
{
    // Duplicates are kept; `remove` then takes out one occurrence per call.
    if (item)
        m_items.push_back(item);
}

bool DataList::remove(Data const* item)
{
    auto found = std::find(m_items.begin(), m_items.end(), item);
    if (found == m_items.end())
        return false;
    m_items.erase(found);
    return true;
}

bool DataList::contains(Data const* item) const
{
    return std::find(m_items.begin(), m_items.end(), item) != m_items.end();
}

std::vector<SharedImageSet*> DataList::getImages(Data::Kind kind, Data::Modality modality) const
{
    std::vector<SharedImageSet*> images;
    // The cast comes first, so asking for kind Mesh does not return mesh objects, only image sets
    // that report that kind.
    for (Data* item : m_items)
        if (auto* image = dynamic_cast<SharedImageSet*>(item); image && matches(*image, kind, modality))
            images.push_back(image);
    return images;
}

OwningDataList::OwningDataList() = default;
OwningDataList::OwningDataList(OwningDataList&&) noexcept = default;
OwningDataList& OwningDataList::operator=(OwningDataList&&) noexcept = default;
OwningDataList::~OwningDataList() = default;

void OwningDataList::add(std::unique_ptr<Data> item)
{
    if (item)
        m_items.push_back(std::move(item));
}

DataList OwningDataList::dataListView() const
{
    // The view borrows the pointers: it does not follow later additions, and its entries dangle
    // once their owner destroys the items.
    DataList view;
    for (auto const& item : m_items)
        view.add(item.get());
    return view;
}

std::vector<std::unique_ptr<SharedImageSet>> OwningDataList::extractAllImages(Data::Kind kind, Data::Modality modality)
{
    std::vector<std::unique_ptr<SharedImageSet>> images;
    std::vector<std::unique_ptr<Data>> rest;
    for (auto& item : m_items)
    {
        if (auto* image = dynamic_cast<SharedImageSet*>(item.get()); image && matches(*image, kind, modality))
        {
            // Ownership passes through the raw `image` pointer, because a `unique_ptr<Data>` does
            // not convert to one of a derived class.
            item.release();
            images.emplace_back(image);
        }
        else
            rest.push_back(std::move(item));
    }
    // By now each old entry is null, either released or moved from, so replacing the vector
    // destroys no item.
    m_items = std::move(rest);
    return images;
}

std::unique_ptr<SharedImageSet> OwningDataList::extractFirstImage(Data::Kind kind, Data::Modality modality)
{
    for (auto item = m_items.begin(); item != m_items.end(); ++item)
        if (auto* image = dynamic_cast<SharedImageSet*>(item->get()); image && matches(*image, kind, modality))
        {
            item->release();
            // Erasing invalidates the loop iterator, hence the immediate return. The entry is
            // already null, so the image survives.
            m_items.erase(item);
            return std::unique_ptr<SharedImageSet>(image);
        }
    return nullptr;
}

std::unique_ptr<Data> OwningDataList::extractFirst(Data::Kind kind)
{
    for (auto item = m_items.begin(); item != m_items.end(); ++item)
        if (matches(**item, kind, Data::Modality::NA))
        {
            // Moved out before the erase, which would otherwise destroy the item.
            std::unique_ptr<Data> taken = std::move(*item);
            m_items.erase(item);
            return taken;
        }
    return nullptr;
}

}    // namespace Ombrelix
