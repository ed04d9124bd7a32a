#pragma once

#include "sdk/core/Expected.h"
#include "sdk/dicom/DicomSeries.h"
#include "sdk/dicom/SeriesAssembler.h"

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class Progress;
class SharedImageSet;

namespace Dicom {

class DatasetCache;

/// Loads the DICOM data at a location (see `Location` for the forms): a file, a folder, a PACS or a DICOMweb
/// address, optionally limited to some series.
///
/// Images become one image set per series (`assembleSeries`); segmentation objects become label maps. Files that
/// are not DICOM, cannot be read or are cut short are skipped with a log line and listed in `unreadableFiles`. Objects come from and go to the cache
/// when one is given; its authorisation provider authorises PACS and DICOMweb requests.
class DicomLoader
{
public:
    DicomLoader(std::string location, Progress* progress = nullptr, std::shared_ptr<DatasetCache> cache = {});
    ~DicomLoader();

    /// Limits the load to one series when the location names none itself (empty: no limit).
    void setSeriesInstanceUid(std::string uid) { m_seriesInstanceUid = std::move(uid); }
    /// Also reads the subfolders of a folder (the location's "recursive" query item can ask for it as well).
    void setRecursive(bool recursive) { m_recursive = recursive; }
    /// Loads series that lack slices (unreadable files of theirs, gaps in their stacks) as far as they are whole;
    /// without it such series are left out with the reason (see `assembleSeries`).
    void setAllowIncompleteSeries(bool allow) { m_allowIncompleteSeries = allow; }
    /// What becomes of stacks whose slices lie unevenly apart (see `UnevenGaps`); kept as they are by default.
    void setUnevenGaps(UnevenGaps gaps) { m_unevenGaps = gaps; }

    /// The image sets and label maps found, images first. An empty list when the location holds none (see
    /// `message`); an error when the location cannot be read at all or the load was canceled.
    Ombrelix::Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>> loadImages();

    /// The series at the location without reading their pixels (for browsing).
    Ombrelix::Utils::Expected<std::vector<Series>> listSeries();

    /// Why the last call found nothing; empty otherwise.
    std::string const& message() const { return m_message; }
    /// Why DICOM objects at the location were left out by the last call (none when none were): series whose pixels
    /// could not all be read, damaged or unreadable files.
    std::vector<std::string> const& reasons() const { return m_reasons; }
    /// The files of a local location that the last call passed over, in file order, with the reasons.
    std::vector<UnreadableFile> const& unreadableFiles() const { return m_unreadable; }

private:
    std::string m_location;
    Progress* m_progress;
    std::shared_ptr<DatasetCache> m_cache;
    std::string m_seriesInstanceUid;
    bool m_recursive = false;
    bool m_allowIncompleteSeries = false;
    UnevenGaps m_unevenGaps = UnevenGaps::Keep;
    std::string m_message;
    std::vector<std::string> m_reasons;
    std::vector<UnreadableFile> m_unreadable;
};

}    // namespace Dicom
}    // namespace Ombrelix
