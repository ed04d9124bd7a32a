#pragma once

#include <memory>

namespace Ombrelix {

namespace Network {
class AuthorizationProvider;
}

namespace Dicom {

/// The authorisation of DICOMweb requests whose cache holds no provider of its own (or that run without a cache);
/// a cache's own provider always wins. Null until the application sets one; any thread may read it.
void setDefaultAuthorizationProvider(std::shared_ptr<Network::AuthorizationProvider> provider);
std::shared_ptr<Network::AuthorizationProvider> defaultAuthorizationProvider();

}    // namespace Dicom
}    // namespace Ombrelix
