/*
 * Keeps a data item's components unique by exact dynamic type and creates new ones by identifier.
 * Additions go through `addComponent`, which either pours the content into a component already
 * present or sets the parent, appends and signals; `copyFrom` feeds clones into the same path.
 * Removal takes components out of the list before destroying them and signals last. The factory is
 * separate from the lists: a process-wide map of creators behind a mutex.
 */
#include "sdk/image/DataComponent.h"

#include <algorithm>

namespace Ombrelix {

bool DataComponentDetail::sameValues(Properties const& a, Properties const& b)
{
    auto const& paramsA = a.params();
    auto const& paramsB = b.params();
    auto sameParam = [](Properties::Param const& x, Properties::Param const& y) { return x.name == y.name && x.value == y.value; };
    // The four-iterator `std::equal` also compares lengths, so {a=1} differs from {a=1, b=2}.
    // Parameters and groups are paired by position: the same entries delivered in another order
    // count as different.
    if (a.name() != b.name() || !std::equal(paramsA.begin(), paramsA.end(), paramsB.begin(), paramsB.end(), sameParam))
        return false;
    auto const groupsA = a.subProperties();
    auto const groupsB = b.subProperties();
    return std::equal(groupsA.begin(), groupsA.end(), groupsB.begin(), groupsB.end(),
                      [](Properties const* x, Properties const* y) { return sameValues(*x, *y); });
}

DataComponentBase::~DataComponentBase() = default;
DataComponentWithParentInterface::~DataComponentWithParentInterface() = default;

DataComponentList::DataComponentList(Data* parent) : m_parent(parent) {}

DataComponentList::~DataComponentList() = default;

DataComponentBase* DataComponentList::findExact(std::type_info const& type) const
{
    // `typeid` of the dereferenced pointer yields the dynamic type, so an object of a derived
    // class is passed over where `dynamic_cast` would accept it.
    for (auto const& component : m_components)
        if (typeid(*component) == type)
            return component.get();
    return nullptr;
}

DataComponentBase* DataComponentList::addComponent(std::unique_ptr<DataComponentBase> component)
{
    if (!component)
        return nullptr;
    DataComponentBase& added = *component;
    if (DataComponentBase* present = findExact(typeid(added)))
    {
        present->assign(*component);
        return present;
    }
    // The parent is set before the append and the signal, so receivers of `changed` find a
    // component that already knows its item.
    if (auto* withParent = dynamic_cast<DataComponentWithParentInterface*>(component.get()))
        withParent->setParent(m_parent);
    m_components.push_back(std::move(component));
    changed.emitSignal();
    return m_components.back().get();
}

bool DataComponentList::erase(DataComponentBase const* component)
{
    // Only addresses are compared; the argument is never dereferenced.
    auto found = std::find_if(m_components.begin(), m_components.end(), [component](auto const& entry) { return entry.get() == component; });
    // Null arrives here from `erase<T>()` when no component of that type exists.
    if (!component || found == m_components.end())
        return false;
    // Destroyed after it left the list, so that its destructor never sees itself listed.
    std::unique_ptr<DataComponentBase> removed = std::move(*found);
    m_components.erase(found);
    removed.reset();
    changed.emitSignal();
    return true;
}

void DataComponentList::clear()
{
    if (m_components.empty())
        return;
    // The components move to a local vector first, so their destructors run while the list is
    // already empty. `changed` then fires once for the whole batch.
    std::vector<std::unique_ptr<DataComponentBase>> removed = std::move(m_components);
    m_components.clear();
    removed.clear();
    changed.emitSignal();
}

DataComponentBase* DataComponentList::findById(std::string const& id) const
{
    for (auto const& component : m_components)
        if (component->id() == id)
            return component.get();
    return nullptr;
}

std::vector<DataComponentBase*> DataComponentList::components() const
{
    // A snapshot: the list may change while a caller iterates over it, but the pointer of a
    // removed component dangles.
    std::vector<DataComponentBase*> result;
    result.reserve(m_components.size());
    for (auto const& component : m_components)
        result.push_back(component.get());
    return result;
}

void DataComponentList::copyFrom(DataComponentList const& other)
{
    if (&other == this)
        return;
    // Merges rather than replaces. With A here and A, B in `other`, A takes over the content, B is
    // appended, and `changed` fires once, for B. A null clone is dropped by `addComponent`.
    for (auto const& component : other.m_components)
        if (!component->isTemporary())
            addComponent(component->clone());
}

void DataComponentList::setParent(Data* parent)
{
    // Stored for components added later; the loop updates those already attached.
    m_parent = parent;
    for (auto const& component : m_components)
        if (auto* withParent = dynamic_cast<DataComponentWithParentInterface*>(component.get()))
            withParent->setParent(parent);
}

DataComponentFactory& DataComponentFactory::get()
{
    // Built on first use, with thread-safe initialisation by the language; the constructor
    // registers the built-in components before anyone can look one up.
    static DataComponentFactory factory;
    return factory;
}

void DataComponentFactory::registerComponent(std::string const& id, Creator creator)
{
    // An empty creator in the map would make `create` throw `std::bad_function_call`.
    if (id.empty() || !creator)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_creators[id] = std::move(creator);
}

bool DataComponentFactory::isRegistered(std::string const& id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_creators.count(id) != 0;
}

std::unique_ptr<DataComponentBase> DataComponentFactory::create(std::string const& id) const
{
    Creator creator;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_creators.find(id);
        if (found == m_creators.end())
            return nullptr;
        // Copied, so the call below does not depend on the map entry, which another thread may
        // replace once the lock is released.
        creator = found->second;
    }
    // Outside the lock: a creator may itself ask the factory.
    return creator();
}

std::vector<std::string> DataComponentFactory::registeredIds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> ids;
    // Map order, so the identifiers come out sorted.
    for (auto const& entry : m_creators)
        ids.push_back(entry.first);
    return ids;
}

}    // namespace Ombrelix
