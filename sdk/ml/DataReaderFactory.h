#pragma once

#include "sdk/ml/DataLoader.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ombrelix {
class Properties;
}

namespace Ombrelix::ML {

/// The data readers the machine-learning framework can create by type name, each from a property group.
class DataReaderFactory
{
public:
    using Creator = std::function<std::unique_ptr<DataLoader>(Properties const&)>;

    static DataReaderFactory& instance();

    /// Adds `T` (constructible from `Properties const&`) under `type`; a taken name is refused with a warning
    /// (category "ML.Factory") and false.
    template <class T>
    bool registerType(std::string const& type)
    {
        return registerCreator(type, [](Properties const& properties) { return std::make_unique<T>(properties); });
    }
    bool registerCreator(std::string const& type, Creator creator);
    bool unregisterType(std::string const& type);

    bool hasType(std::string const& type) const;
    std::vector<std::string> types() const;
    /// A reader of that type configured from `properties`; throws DataLoaderException for an unknown type and passes
    /// the reader's own exceptions on.
    std::unique_ptr<DataLoader> create(std::string const& type, Properties const& properties) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Creator> m_creators;
};

}    // namespace Ombrelix::ML
