#pragma once

#include "sdk/image/DataList.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

namespace GUI {
class RadiologyDisplay;
}

/// A component that works on loaded data; the factory registry creates controllers by their full name
/// ("<category>;<name>") for data they accept.
class DataController
{
public:
    virtual ~DataController();
    /// The name the controller's factory is registered under, without its category.
    virtual std::string factoryName() const = 0;
    /// The data to work on; an empty list detaches it.
    virtual void update(DataList const& data) = 0;
    DataList const& data() const { return m_data; }

protected:
    DataList m_data;
};

/// A controller that lives beside a display (often with a panel of its own when it is also a QWidget).
class LightweightController : public DataController
{
public:
    /// Called once, before the first `update`.
    virtual void init(GUI::RadiologyDisplay* display) = 0;
};

/// The factories of data controllers, by full name, in registration order.
class DataControllerRegistry
{
public:
    using Accepts = std::function<bool(DataList const&)>;
    using Creator = std::function<std::unique_ptr<DataController>(DataList const&)>;

    static DataControllerRegistry& get();

    /// A second registration of a name replaces the first.
    void registerController(std::string const& fullName, Accepts accepts, Creator creator);
    void unregisterController(std::string const& fullName);
    /// The full names of the controllers that accept the data.
    std::vector<std::string> compatibleDataControllers(DataList const& data) const;
    /// A new controller of that full name for the data; null for an unknown name or a creator that makes none.
    std::unique_ptr<DataController> createDataController(std::string const& fullName, DataList const& data) const;

private:
    struct Entry
    {
        std::string fullName;
        Accepts accepts;
        Creator creator;
    };
    std::vector<Entry> m_entries;
};

namespace AlgorithmUtils {
/// The name part of a full name "<category>;<name>" (the whole text without ";").
std::string parseAlgorithmName(std::string const& fullName);
}    // namespace AlgorithmUtils

}    // namespace Ombrelix
