#pragma once

#include "sdk/dicom/DicomInstance.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace Ombrelix {

namespace Network {
class AuthorizationProvider;
}

namespace Container {
template <class Key, class Value, class Size, class Hash>
class LRUCache;
}

namespace Dicom {

/// DICOM objects already read, shared by the loads of one import or dataset load so that a folder is read and a
/// server asked only once; also the holder of the authorisation that PACS and DICOMweb sources use.
///
/// Bounded by memory: objects that were used least recently are dropped first once the total passes the limit.
/// Safe to use from several threads.
class DatasetCache
{
public:
    /// A cache of at most `sizeInMegabytes` MiB; 0 or less keeps nothing.
    explicit DatasetCache(int sizeInMegabytes);
    ~DatasetCache();
    DatasetCache(DatasetCache const&) = delete;
    DatasetCache& operator=(DatasetCache const&) = delete;

    /// The authorisation of requests to DICOMweb servers (and of PACS associations that can carry it); may be null.
    void setAuthorizationProvider(std::shared_ptr<Network::AuthorizationProvider> provider);
    std::shared_ptr<Network::AuthorizationProvider> authorizationProvider() const;

    std::size_t sizeLimit() const { return m_limit; }
    std::size_t usedBytes() const;
    std::size_t entryCount() const;
    void clear();

    /// The object stored under `key` (a file's path and state, or a remote object's address), or null.
    InstancePtr find(std::string const& key) const;
    /// Stores an object; one larger than the whole limit is not kept.
    void insert(std::string const& key, InstancePtr instance);

private:
    using Entries = Container::LRUCache<std::string, InstancePtr, std::size_t, std::hash<std::string>>;

    std::size_t m_limit;
    mutable std::mutex m_mutex;
    std::unique_ptr<Entries> m_entries;
    std::shared_ptr<Network::AuthorizationProvider> m_provider;
};

}    // namespace Dicom
}    // namespace Ombrelix
