#pragma once

#include "sdk/core/Expected.h"

#include <nlohmann/json_fwd.hpp>

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Ombrelix::MeasurementFile {

/// Measuring lines, each as its points in world coordinates (millimetres).
using Lines = std::vector<std::vector<Eigen::Vector3d>>;

/// The lines of a parsed measurement file: the elements of its "measurements" member (an array's elements, an
/// object's member values by name, one scalar as one element, nothing for null). An element of n members or
/// entries is read as the points "p0" to "p<n-1>" of an object, each exactly three numbers; an element that fails
/// anywhere is dropped alone, and an empty one is a line without points. Without a "measurements" member the
/// error "No \"measurements\" section in Json input." is logged and nothing is read.
Lines importMeasurementsFromJson(nlohmann::json const& document);

/// The document for the lines: {"measurements": [{"p0": [x, y, z], "p1": ...}, ...]}, with "measurements" null
/// for no lines.
nlohmann::json exportMeasurementsToJson(Lines const& lines);

/// Reads a measurement file; a file that cannot be read or is not one JSON document (also one nested deeper than
/// any measurement file) gives the reason.
Utils::Expected<Lines> read(std::string const& path);

/// Writes the first and last point of every line with two points or more (shorter lines are skipped), indented by
/// 4 spaces, replacing the file as a whole: on failure the old file stays and the reason comes back.
Utils::Expected<void> write(std::string const& path, Lines const& lines);

}    // namespace Ombrelix::MeasurementFile
