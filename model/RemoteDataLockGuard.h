#pragma once

#include "sdk/core/Filesystem.h"

#include <memory>
#include <string>

namespace Ombrelix {

namespace Network {
class AuthorizationProvider;
}

/// Holds the server lock of one dataset for the length of a scope and releases it at the end. The thread that
/// locks and the one that ends the guard must have a request handle (Network::initManager).
class RemoteDataLockGuard
{
public:
    RemoteDataLockGuard() = default;
    /// Releases a held lock; a refused release is only logged.
    ~RemoteDataLockGuard();
    RemoteDataLockGuard(RemoteDataLockGuard const&) = delete;
    RemoteDataLockGuard& operator=(RemoteDataLockGuard const&) = delete;

    /// Takes the lock with `token`; true while the guard holds a lock. A failed call leaves the guard as it was; a
    /// successful one for another dataset or token gives the previously held lock back.
    bool lock(Filesystem::Url const& project, std::string const& datasetId, std::string const& token,
              std::shared_ptr<Network::AuthorizationProvider> provider);
    bool isLocked() const { return m_locked; }
    /// Forgets the held lock without giving it back: for a dataset that goes with its project.
    void letGo();

private:
    void release();

    Filesystem::Url m_project;
    std::string m_datasetId;
    std::string m_token;
    std::shared_ptr<Network::AuthorizationProvider> m_provider;
    bool m_locked = false;
};

}    // namespace Ombrelix
