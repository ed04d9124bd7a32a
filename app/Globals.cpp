#include "app/RezudediDeruvu.h"

#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/image/ApplicationDataComponents.h"
#include "sdk/io/IoAlgorithmRegistration.h"

namespace Ombrelix::Dadoru {

void RezudediDeruvu::registerGlobals()
{
    IO::registerIoAlgorithms();
    Dicom::registerDicomIoAlgorithms();
    registerApplicationDataComponents();
}

}    // namespace Ombrelix::Dadoru
