#include "model/RemoteDataLockGuard.h"

#include "network/DatasetEndpoints.h"
#include "sdk/core/Log.h"

namespace Ombrelix {

RemoteDataLockGuard::~RemoteDataLockGuard()
{
    release();
}

bool RemoteDataLockGuard::lock(Filesystem::Url const& project, std::string const& datasetId, std::string const& token,
                               std::shared_ptr<Network::AuthorizationProvider> provider)
{
    if (!provider || !Network::lockDataset(project, datasetId, token, *provider))
        return m_locked;
    bool const sameLock = m_locked && m_project.string() == project.string() && m_datasetId == datasetId && m_token == token;
    if (!sameLock)
        release();
    m_project = project;
    m_datasetId = datasetId;
    m_token = token;
    m_provider = std::move(provider);
    m_locked = true;
    return true;
}

void RemoteDataLockGuard::letGo()
{
    m_locked = false;
    m_provider.reset();
}

void RemoteDataLockGuard::release()
{
    if (m_locked)
    {
        try
        {
            if (!Network::unlockDataset(m_project, m_datasetId, m_token, *m_provider))
                Log::debug("RemoteDataLockGuard", "Dataset could not be unlocked");
        }
        catch (std::exception const& e)
        {
            Log::debug("RemoteDataLockGuard", "Dataset could not be unlocked: {}", e.what());
        }
        m_locked = false;
    }
    m_provider.reset();
}

}    // namespace Ombrelix
