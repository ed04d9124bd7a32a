/*
 * Switches DCMTK's logger to its off level behind a once_flag, so concurrent first callers share
 * one configuration.
 */
#include "sdk/dicom/DcmtkLogging.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <mutex>

namespace Ombrelix::Dicom {

void silenceDcmtk()
{
    static std::once_flag once;
    std::call_once(once, [] { OFLog::configure(OFLogger::OFF_LOG_LEVEL); });
}

}    // namespace Ombrelix::Dicom
