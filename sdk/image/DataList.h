#pragma once

#include "sdk/image/Data.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

/// An ordered list of data items that belong to someone else (algorithm inputs, visible data, ...).
class DataList
{
public:
    DataList() = default;
    DataList(std::initializer_list<Data*> items);
    explicit DataList(std::vector<Data*> items);

    /// Appends an item; null is ignored.
    void add(Data* item);
    /// Removes the first occurrence of an item; false when it is not listed.
    bool remove(Data const* item);
    void clear() { m_items.clear(); }

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    Data* operator[](std::size_t index) const { return m_items[index]; }
    std::vector<Data*> const& items() const { return m_items; }
    bool contains(Data const* item) const;

    /// The image sets among the items, in order, filtered by kind and modality (`Unknown` and `NA` match all).
    std::vector<SharedImageSet*> getImages(Data::Kind kind = Data::Kind::Unknown, Data::Modality modality = Data::Modality::NA) const;

private:
    std::vector<Data*> m_items;
};

/// An ordered list of data items that it owns: the output of algorithms and readers.
class OwningDataList
{
public:
    OwningDataList();
    OwningDataList(OwningDataList&&) noexcept;
    OwningDataList& operator=(OwningDataList&&) noexcept;
    ~OwningDataList();

    /// Appends an item; null is ignored.
    void add(std::unique_ptr<Data> item);
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    Data* operator[](std::size_t index) const { return m_items[index].get(); }

    /// The items as a non-owning list.
    DataList dataListView() const;

    /// Hands over every image set matching kind and modality (`Unknown` and `NA` match all), in order; the rest
    /// stays in the list.
    std::vector<std::unique_ptr<SharedImageSet>> extractAllImages(Data::Kind kind = Data::Kind::Unknown, Data::Modality modality = Data::Modality::NA);
    /// Hands over the first matching image set, or null.
    std::unique_ptr<SharedImageSet> extractFirstImage(Data::Kind kind = Data::Kind::Unknown, Data::Modality modality = Data::Modality::NA);
    /// Hands over the first item of that kind (`Unknown`: any item), or null.
    std::unique_ptr<Data> extractFirst(Data::Kind kind = Data::Kind::Unknown);

private:
    std::vector<std::unique_ptr<Data>> m_items;
};

}    // namespace Ombrelix
