#pragma once

#include "sdk/core/Filesystem.h"
#include "sdk/dicom/DicomInstance.h"

#include <optional>
#include <string>
#include <vector>

namespace Ombrelix::Dicom {

/// The smallest and the largest gap between the slices of a stack whose slices lie unevenly apart, and the even
/// spacing it gets when resampled (not above the smallest gap, ending on its last slice), in millimetres.
struct UnevenStack
{
    double smallestGap = 0.0;
    double largestGap = 0.0;
    double resampledGap = 0.0;
};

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
    /// Files of the series that cannot be read, with the reasons (see `UnreadableFile`).
    std::vector<std::string> damagedFiles;
    /// Where slices are missing from the series' stack; empty when none are.
    std::vector<std::string> gaps;
    /// Set when the slices of a stack lie unevenly apart (and none is missing): the import offers to keep them as
    /// they are or to resample them to the smallest gap.
    std::optional<UnevenStack> unevenStack;

    /// Whether the series lacks slices, so that its images are loaded only when the loader is allowed to.
    bool isIncomplete() const { return !damagedFiles.empty() || !gaps.empty(); }
    /// How the series is named to a user (see `seriesTitle`).
    std::string title() const;
};

/// How a series is named to a user: its patient and description ("Doe^Jane, T2 axial"), or its modality and number
/// where it has no description ("Doe^Jane, MR series 7"). UIDs mean nothing to a user.
std::string seriesTitle(std::string const& patient, std::string const& description, std::string const& modality, int number);

/// A file at a location that was passed over, and why.
struct UnreadableFile
{
    std::string path;
    /// A sentence that names the file ("'<path>' is cut short").
    std::string reason;
    /// The series the file belongs to, when that much of it can be read.
    std::string seriesInstanceUid;
    /// False for files that are not DICOM at all (which a folder may hold beside its DICOM files).
    bool isDicom = true;
    /// The object the file holds, when that much of it can be read.
    std::string sopInstanceUid;
};

/// The objects with the first of each SOP instance UID: a later one repeats an object (a copy of its file, or an object
/// a server sent again) and is noted in `unreadable` as left out, not as a slice the series lacks; one of another
/// patient under the same identifier is named as such.
std::vector<InstancePtr> withoutDuplicates(std::vector<InstancePtr> instances, std::vector<UnreadableFile>& unreadable);

}    // namespace Ombrelix::Dicom
