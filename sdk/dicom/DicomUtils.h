#pragma once

#include <optional>
#include <string>

namespace Ombrelix::Dicom::Utils {

/// Whether the file starts like a DICOM file: a 128-byte preamble followed by "DICM". Reads at most 132 bytes;
/// false for files that cannot be opened, folders and shorter files.
bool hasDicomHeader(std::string const& path);

/// A calendar date.
struct Date
{
    int year = 0;
    int month = 0;
    int day = 0;
};

/// The date of a DICOM date value "YYYYMMDD" (DA); trailing spaces and NULs, as DICOM pads values, are ignored.
/// Nothing for any other text or a day that does not exist (20230229).
std::optional<Date> parseDICOMDate(std::string const& text);

}    // namespace Ombrelix::Dicom::Utils
