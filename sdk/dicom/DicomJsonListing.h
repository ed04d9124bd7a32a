#pragma once

#include "sdk/core/Expected.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Ombrelix::Dicom {

class ListingBudget;

/// The values of one entry of a listing: the first value of each attribute asked for, as text, by tag ("0020000D").
using JsonEntry = std::map<std::string, std::string>;

/// The deepest a DICOMweb answer may nest its arrays and objects (sequences in sequences included).
constexpr int maximumJsonDepth = 64;

/// Reads a QIDO-RS answer (a JSON array of objects in the DICOM JSON model) as a stream, keeping of each entry only the
/// first value of the attributes in `tags` (a person name as its alphabetic form). An answer that nests deeper than
/// `maximumJsonDepth`, or whose entries take the listing beyond what `budget` allows, is refused with the reason as
/// soon as the parser gets there; so is one that is no JSON array of objects.
Utils::Expected<std::vector<JsonEntry>> parseJsonListing(std::string_view answer, std::vector<std::string> const& tags, ListingBudget& budget);

}    // namespace Ombrelix::Dicom
