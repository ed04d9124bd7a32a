#pragma once

#include "sdk/core/Expected.h"
#include "sdk/dicom/DicomInstance.h"
#include "sdk/dicom/DicomSeries.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix::Dicom {

class DatasetCache;

/// What the retrieval of one series from a PACS or DICOMweb server asked for, as the server's listing describes it.
struct SeriesRequest
{
    /// The server as messages name it at their start ("The PACS ORTHANC", "The DICOMweb server").
    std::string source;
    std::string studyInstanceUid;
    std::string seriesInstanceUid;
    /// The patient the server lists the study under; empty when it names none.
    std::string patientId;
    /// The objects the server lists in the series; none when it does not say.
    std::optional<std::size_t> instanceCount;
};

/// What a retrieval says beside the objects it returns.
struct RetrievalNotes
{
    /// Objects that arrived and were left out (of another study, series or patient, or sent again), with the reasons.
    std::vector<UnreadableFile> leftOut;
    /// What the images of a series are noted with, by its series instance UID: that it could not be checked against a
    /// count of its objects.
    std::map<std::string, std::string> seriesNotes;
};

/// The request with the number of objects its listing gives (`text`: an IS value, or JSON's number as text); none when
/// it gives none that can be read. A number of 10 digits or more, which no series holds, fails: a listing that gives
/// one is not to be trusted.
Ombrelix::Utils::Expected<SeriesRequest> withListedCount(SeriesRequest request, std::string const& text);

/// The objects of the series asked for among those that arrived for it, each once. Objects of another study, series
/// or patient are left out with a warning that names them, never taken as part of the series; so are objects that
/// came again. The retrieval fails, naming what came, when any object that arrived could not be read (`unreadable`:
/// the reasons), when none of them is of the series while others came, or when fewer distinct objects arrived than the
/// server lists. What was left out is added to `notes`, and so is a series the server lists without a count.
Ombrelix::Utils::Expected<std::vector<InstancePtr>> requestedObjects(SeriesRequest const& request, std::vector<InstancePtr> arrived,
                                                                     std::vector<std::string> const& unreadable, RetrievalNotes& notes);

/// The series from what `cache` holds under the SOP Instance UIDs the server lists in it (`listed`), when that passes
/// the checks a retrieval passes and is the whole series: every listed object cached, each of the study, series and
/// patient asked for as the cached object itself says, each once, as many as the server lists. None otherwise: the
/// series is then to be fetched, and what was cached is not taken for it. A series listed without a count is noted in
/// `notes` as a retrieval notes it.
std::optional<std::vector<InstancePtr>> cachedObjects(SeriesRequest const& request, std::vector<std::string> const& listed, DatasetCache const& cache,
                                                      RetrievalNotes& notes);

}    // namespace Ombrelix::Dicom
