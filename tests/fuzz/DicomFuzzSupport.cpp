/*
 * Runs the shared setup first, then adds the DICOM algorithms and reader jobs, once per process
 * through a static initialiser.
 */
#include "tests/fuzz/DicomFuzzSupport.h"

#include "tests/fuzz/FuzzSupport.h"

#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/dicom/DicomReader.h"

namespace Ombrelix::Fuzz {

void prepareDicom()
{
    static bool const prepared = [] {
        prepare();
        Dicom::registerDicomIoAlgorithms();
        Dicom::addDicomReaderJobs();
        return true;
    }();
    (void)prepared;
}

}    // namespace Ombrelix::Fuzz
