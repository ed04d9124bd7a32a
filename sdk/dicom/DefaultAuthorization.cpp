/*
 * Keeps one process-wide provider behind a mutex. The getter returns a shared_ptr copied under the
 * lock, so a caller's provider stays alive when another thread replaces the default.
 */
#include "sdk/dicom/DefaultAuthorization.h"

#include "sdk/net/AuthorizationProvider.h"

#include <mutex>
#include <utility>

namespace Ombrelix::Dicom {

namespace {

std::mutex defaultMutex;
std::shared_ptr<Network::AuthorizationProvider> defaultProvider;

}    // namespace

void setDefaultAuthorizationProvider(std::shared_ptr<Network::AuthorizationProvider> provider)
{
    std::lock_guard lock(defaultMutex);
    defaultProvider = std::move(provider);
}

std::shared_ptr<Network::AuthorizationProvider> defaultAuthorizationProvider()
{
    std::lock_guard lock(defaultMutex);
    return defaultProvider;
}

}    // namespace Ombrelix::Dicom
