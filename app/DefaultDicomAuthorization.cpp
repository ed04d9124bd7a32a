/*
 * Creates one Qt authorization provider and hands shared ownership of it to the DICOM layer as its
 * default.
 */
#include "app/DefaultDicomAuthorization.h"

#include "sdk/dicom/DefaultAuthorization.h"
#include "sdk/net/QtAuthorizationProvider.h"

#include <memory>

namespace Ombrelix::Dadoru {

void installDefaultDicomAuthorization()
{
    Dicom::setDefaultAuthorizationProvider(std::make_shared<Network::QtAuthorizationProvider>());
}

}    // namespace Ombrelix::Dadoru
