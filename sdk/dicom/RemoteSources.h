#pragma once

#include "sdk/core/Expected.h"
#include "sdk/dicom/DicomInstance.h"
#include "sdk/dicom/DicomLocation.h"
#include "sdk/dicom/DicomSeries.h"
#include "sdk/dicom/RetrievedSeries.h"

#include <string>
#include <vector>

namespace Ombrelix {

class Progress;

namespace Dicom {

class DatasetCache;

/// The key under which a remote object is cached: SOP instance UIDs are unique whatever the source.
inline std::string remoteKey(std::string const& sopInstanceUid)
{
    return "remote:" + sopInstanceUid;
}

/// Objects of the series a PACS address names, retrieved with C-GET or C-MOVE (DCMTK); what it says beside them
/// goes to `notes`.
Ombrelix::Utils::Expected<std::vector<InstancePtr>> retrieveFromPacs(Location const& location, DatasetCache* cache, Progress* progress,
                                                                    RetrievalNotes& notes);
/// The series a PACS offers (C-FIND at study and series level).
Ombrelix::Utils::Expected<std::vector<Series>> listPacsSeries(Location const& location, Progress* progress);

/// Objects of the series a DICOMweb address names (QIDO-RS to list them, WADO-RS to fetch them); what it says beside
/// them goes to `notes`.
Ombrelix::Utils::Expected<std::vector<InstancePtr>> retrieveFromDicomWeb(Location const& location, DatasetCache* cache, Progress* progress,
                                                                        RetrievalNotes& notes);
/// The series a DICOMweb server offers below the address (QIDO-RS).
Ombrelix::Utils::Expected<std::vector<Series>> listDicomWebSeries(Location const& location, DatasetCache* cache, Progress* progress);

}    // namespace Dicom
}    // namespace Ombrelix
