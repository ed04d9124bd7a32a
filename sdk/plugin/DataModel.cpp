/*
 * Owns the host's data items and announces each arrival and departure. Items are found by address
 * alone, so a pointer to an item that is gone can be asked about without being read.
 */
#include "sdk/plugin/DataModel.h"

#include <algorithm>

namespace Ombrelix {

DataModel::~DataModel() = default;

Data* DataModel::add(std::unique_ptr<Data> data, std::string const& name)
{
    if (!data)
        return nullptr;
    if (!name.empty())
        data->setName(name);
    m_items.push_back(std::move(data));
    Data* added = m_items.back().get();
    // Emitted once the item is in the list, so receivers already find it through contains() and
    // getAll().
    dataAdded.emitSignal(added);
    return added;
}

std::unique_ptr<Data> DataModel::remove(Data const* data)
{
    auto found = std::find_if(m_items.begin(), m_items.end(), [&](auto const& item) { return item.get() == data; });
    if (found == m_items.end())
        return nullptr;
    dataAboutToBeRemoved.emitSignal(found->get());
    // Receivers of the announcement may have changed the list.
    found = std::find_if(m_items.begin(), m_items.end(), [&](auto const& item) { return item.get() == data; });
    // The item is out of the list before dataRemoved is emitted, so receivers no longer find it,
    // while this local owner keeps the object alive until the caller takes it.
    std::unique_ptr<Data> taken = std::move(*found);
    m_items.erase(found);
    dataRemoved.emitSignal(taken.get());
    return taken;
}

DataList DataModel::getAll(Data::Kind kind, Data::Modality modality) const
{
    DataList result;
    for (auto const& item : m_items)
        if ((kind == Data::Kind::Unknown || item->kind() == kind) && (modality == Data::Modality::NA || item->modality() == modality))
            result.add(item.get());
    return result;
}

bool DataModel::contains(Data const* data) const
{
    return std::any_of(m_items.begin(), m_items.end(), [&](auto const& item) { return item.get() == data; });
}

void DataModel::clear()
{
    // Looks at the list afresh on each pass, since receivers may change it. The pointer returned
    // by remove() is discarded, which destroys the item.
    while (!m_items.empty())
        remove(m_items.back().get());
}

}    // namespace Ombrelix
