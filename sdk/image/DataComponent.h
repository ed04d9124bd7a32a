#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Properties.h"
#include "sdk/core/Signal.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace Ombrelix {

class Data;

namespace DataComponentDetail {
/// Whether two configurations hold the same parameter values and sub-groups (defaults, editor types and display
/// attributes are not compared).
bool sameValues(Properties const& a, Properties const& b);
}    // namespace DataComponentDetail

/// A typed attachment of a data item (display options, histogram, labels, licence, ...). Persistent components
/// store their state through `configure`/`configuration`; the file formats write them under their `id()`.
class DataComponentBase : public Configurable
{
public:
    DataComponentBase() = default;
    ~DataComponentBase() override;

    /// The identifier under which the component is written and under which `DataComponentFactory` creates it.
    virtual std::string id() const = 0;
    /// A new component with the same content; may be null for components that are not copied.
    virtual std::unique_ptr<DataComponentBase> clone() const = 0;
    /// Takes over the content of `other`; true when done (false when `other` is of another type).
    virtual bool assign(DataComponentBase const& other) = 0;
    /// Whether `other` is of the same type and holds the same content.
    virtual bool equals(DataComponentBase const& other) const = 0;

    /// Temporary components live only in memory: they are neither written to files nor read from them.
    virtual bool isTemporary() const { return false; }
};

/// Base of a component class T. It implements copying and comparison through the component's configuration:
/// `assign` configures this component with `other`'s configuration, `equals` compares the values of both
/// configurations, and
/// `clone` assigns into a default-constructed T. Classes with state beyond their configuration override them; a T
/// without default constructor must override `clone`.
template <class T>
class DataComponent : public DataComponentBase
{
public:
    std::unique_ptr<DataComponentBase> clone() const override
    {
        if constexpr (std::is_default_constructible_v<T>)
        {
            auto copy = std::make_unique<T>();
            copy->assign(*this);
            return copy;
        }
        else
            return nullptr;
    }

    bool assign(DataComponentBase const& other) override
    {
        if (&other == this)
            return true;
        if (typeid(other) != typeid(*this))
            return false;
        Properties properties;
        other.configuration(&properties);
        configure(&properties);
        return true;
    }

    bool equals(DataComponentBase const& other) const override
    {
        if (typeid(other) != typeid(*this))
            return false;
        Properties mine;
        Properties theirs;
        configuration(&mine);
        other.configuration(&theirs);
        return DataComponentDetail::sameValues(mine, theirs);
    }
};

/// A component that is never persisted: it has no configuration and is not written with its data item.
class TemporaryDataComponent : public DataComponentBase
{
public:
    bool isTemporary() const override { return true; }
};

/// Implemented by components that need to know the data item they are attached to; the list hands it over when
/// the component is appended.
class DataComponentWithParentInterface
{
public:
    virtual ~DataComponentWithParentInterface();
    virtual void setParent(Data const* parent) = 0;
};

/// The components of one data item, owned, in the order in which they were appended.
///
/// Components are identified by their exact dynamic type: a component of a class derived from T is not a T here.
/// A list filled through `add` and `getOrCreate` holds at most one component of each type. Not locked: used on the
/// thread that owns the data item.
class DataComponentList
{
public:
    explicit DataComponentList(Data* parent = nullptr);
    DataComponentList(DataComponentList const&) = delete;
    DataComponentList& operator=(DataComponentList const&) = delete;
    ~DataComponentList();

    /// The first component whose dynamic type is exactly T, or null.
    template <class T>
    T* get() const
    {
        return dynamic_cast<T*>(findExact(typeid(T)));
    }

    /// The component of type T, created without arguments and appended when missing.
    template <class T>
    T& getOrCreate()
    {
        if (T* present = get<T>())
            return *present;
        return *add(std::make_unique<T>());
    }

    /// Attaches a component. When one of the same dynamic type is present, it takes the new one's content
    /// (`assign`) and is returned; the list and its signal are untouched and the new one dies with the argument.
    /// Otherwise the new one gets the parent (when it implements `DataComponentWithParentInterface`), is appended,
    /// `changed` is emitted, and it is returned. Null in, null out.
    template <class T>
    T* add(std::unique_ptr<T> component)
    {
        static_assert(std::is_base_of_v<DataComponentBase, T>, "only data components can be added");
        return dynamic_cast<T*>(addComponent(std::unique_ptr<DataComponentBase>(std::move(component))));
    }

    /// The same for a component of any type (for example one created by the factory while reading a file).
    DataComponentBase* addComponent(std::unique_ptr<DataComponentBase> component);

    /// Removes and destroys the first component whose dynamic type is exactly T; true when there was one.
    template <class T>
    bool erase()
    {
        return erase(findExact(typeid(T)));
    }
    /// Removes and destroys the given component of this list; false when it is not in the list.
    bool erase(DataComponentBase const* component);
    /// Removes and destroys every component.
    void clear();

    /// The first component with that identifier, or null.
    DataComponentBase* findById(std::string const& id) const;

    std::vector<DataComponentBase*> components() const;
    std::size_t size() const { return m_components.size(); }
    bool empty() const { return m_components.empty(); }

    /// Appends clones of the other list's persistent components, or pours them into present components of the same
    /// type. Temporary components and components whose clone is null are skipped.
    void copyFrom(DataComponentList const& other);

    Data* parent() const { return m_parent; }
    void setParent(Data* parent);

    /// Emitted after a component was appended or removed.
    SignalImpl<false> changed;

private:
    DataComponentBase* findExact(std::type_info const& type) const;

    Data* m_parent;
    std::vector<std::unique_ptr<DataComponentBase>> m_components;
};

/// Access to the component of type T of a data item of type D, created on first use as `T(&data)`.
template <class T, class D>
struct LazyInstantiatedDataComponent
{
    /// The data item's component of type T; never null. The item is taken as const, yet a missing component is
    /// attached to its list.
    static T* get(D const& data)
    {
        if (T* present = data.components().template get<T>())
            return present;
        return data.components().add(std::make_unique<T>(&data));
    }
};

/// Creates components by identifier; one per process.
class DataComponentFactory
{
public:
    using Creator = std::function<std::unique_ptr<DataComponentBase>()>;

    static DataComponentFactory& get();

    /// Registers a creator under an identifier; a second registration of an identifier replaces the first.
    /// Empty identifiers and empty creators are ignored.
    void registerComponent(std::string const& id, Creator creator);
    bool isRegistered(std::string const& id) const;
    /// A new component of that identifier, or null when none is registered or the creator yields none.
    std::unique_ptr<DataComponentBase> create(std::string const& id) const;
    std::vector<std::string> registeredIds() const;

private:
    DataComponentFactory();

    mutable std::mutex m_mutex;
    std::map<std::string, Creator> m_creators;
};

}    // namespace Ombrelix
