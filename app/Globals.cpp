/*
 * Gathers the registration of the built-in annotation actions, of the IO, DICOM and segmentation
 * algorithms and of the application data components into one call.
 */
#include "app/RezudediDeruvu.h"

#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/image/ApplicationDataComponents.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/seg/SegAlgorithmRegistration.h"
#include "tools/AnnotationActionHelpers.h"

namespace Ombrelix::Dadoru {

void RezudediDeruvu::registerGlobals()
{
    AnnotationActionHelpers::registerBuiltinActions();
    IO::registerIoAlgorithms();
    Dicom::registerDicomIoAlgorithms();
    Seg::registerSegAlgorithms();
    registerApplicationDataComponents();
}

}    // namespace Ombrelix::Dadoru
