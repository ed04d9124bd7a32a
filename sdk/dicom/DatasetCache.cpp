#include "sdk/dicom/DatasetCache.h"

#include "sdk/core/LRUCache.h"

namespace Ombrelix::Dicom {

DatasetCache::DatasetCache(int sizeInMegabytes)
    : m_limit(sizeInMegabytes > 0 ? std::size_t(sizeInMegabytes) * 1024 * 1024 : 0), m_entries(std::make_unique<Entries>(m_limit))
{
}

DatasetCache::~DatasetCache() = default;

void DatasetCache::setAuthorizationProvider(std::shared_ptr<Network::AuthorizationProvider> provider)
{
    std::lock_guard lock(m_mutex);
    m_provider = std::move(provider);
}

std::shared_ptr<Network::AuthorizationProvider> DatasetCache::authorizationProvider() const
{
    std::lock_guard lock(m_mutex);
    return m_provider;
}

std::size_t DatasetCache::usedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_entries->totalSize();
}

std::size_t DatasetCache::entryCount() const
{
    std::lock_guard lock(m_mutex);
    return m_entries->count();
}

void DatasetCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries = std::make_unique<Entries>(m_limit);
}

InstancePtr DatasetCache::find(std::string const& key) const
{
    std::lock_guard lock(m_mutex);
    InstancePtr const* found = m_entries->get(key);
    return found ? *found : nullptr;
}

void DatasetCache::insert(std::string const& key, InstancePtr instance)
{
    if (!instance)
        return;
    std::size_t const size = instance->byteSize();
    std::lock_guard lock(m_mutex);
    if (size > m_limit)
    {
        m_entries->erase(key);
        return;
    }
    m_entries->insert(key, std::move(instance), size);
}

}    // namespace Ombrelix::Dicom
