/*
 * Maps type names to creator functions in one shared registry and builds readers from them. A
 * mutex guards each access to the map, so threads may register, query and create at the same time.
 */
#include "sdk/ml/DataReaderFactory.h"

#include "sdk/core/Log.h"

namespace Ombrelix::ML {

DataReaderFactory& DataReaderFactory::instance()
{
    static DataReaderFactory factory;
    return factory;
}

bool DataReaderFactory::registerCreator(std::string const& type, Creator creator)
{
    std::lock_guard lock(m_mutex);
    // `emplace` leaves an existing entry untouched, so the first registration of a name wins.
    if (!m_creators.emplace(type, std::move(creator)).second)
    {
        Log::warn("ML.Factory", "Skipping type registration: '{}' is already registered", type);
        return false;
    }
    return true;
}

bool DataReaderFactory::unregisterType(std::string const& type)
{
    std::lock_guard lock(m_mutex);
    return m_creators.erase(type) > 0;
}

bool DataReaderFactory::hasType(std::string const& type) const
{
    std::lock_guard lock(m_mutex);
    return m_creators.count(type) > 0;
}

std::vector<std::string> DataReaderFactory::types() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (auto const& entry : m_creators)
        names.push_back(entry.first);
    return names;
}

std::unique_ptr<DataLoader> DataReaderFactory::create(std::string const& type, Properties const& properties) const
{
    // The creator is copied so that it runs after the lock is released: one that calls the factory
    // again would otherwise deadlock, and unregistering the type meanwhile does not affect the
    // copy.
    Creator creator;
    {
        std::lock_guard lock(m_mutex);
        auto const found = m_creators.find(type);
        if (found == m_creators.end())
            throw DataLoaderException("No data reader is registered as '" + type + "'");
        creator = found->second;
    }
    return creator(properties);
}

}    // namespace Ombrelix::ML
