#pragma once

#include "sdk/core/Filesystem.h"

#include <string>
#include <vector>

namespace Ombrelix::Dicom {

/// One DICOM series as a browser lists it: its identification and where its objects are.
struct Series
{
    struct File
    {
        /// A local file ("file" URL) or, for PACS and DICOMweb sources, the address of the series itself.
        Filesystem::Url url;
    };

    std::string patientId;
    std::string patientName;
    std::string studyInstanceUid;
    std::string studyDescription;
    std::string studyDate;
    std::string seriesInstanceUid;
    std::string seriesDescription;
    /// The DICOM modality text ("CT", "MR", "SEG", ...).
    std::string modality;
    int seriesNumber = 0;
    /// Number of objects of the series (also for remote series, whose objects are not listed one by one).
    int instanceCount = 0;
    std::vector<File> files;
};

}    // namespace Ombrelix::Dicom
