#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/Data.h"
#include "sdk/image/DataList.h"

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

/// The data that the host holds, owned, in the order it was added.
class DataModel
{
public:
    DataModel() = default;
    ~DataModel();
    DataModel(DataModel const&) = delete;
    DataModel& operator=(DataModel const&) = delete;

    /// Takes the item; a non-empty `name` replaces its name. Returns it (null in, null out).
    Data* add(std::unique_ptr<Data> data, std::string const& name = {});
    /// Hands the item back to the caller, or null when the model does not hold it.
    std::unique_ptr<Data> remove(Data const* data);
    /// Every item of that kind and modality (`Unknown` and `NA` match all), in order.
    DataList getAll(Data::Kind kind = Data::Kind::Unknown, Data::Modality modality = Data::Modality::NA) const;
    bool contains(Data const* data) const;
    std::size_t size() const { return m_items.size(); }
    /// Removes and destroys every item (each announced as by `remove`).
    void clear();

    SignalImpl<false, Data*> dataAdded;
    /// The item is still held and valid.
    SignalImpl<false, Data*> dataAboutToBeRemoved;
    /// The item has left the model; receivers only compare the address.
    SignalImpl<false, Data const*> dataRemoved;

private:
    std::vector<std::unique_ptr<Data>> m_items;
};

}    // namespace Ombrelix
