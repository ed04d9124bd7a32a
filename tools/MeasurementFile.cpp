/*
 * Turns measuring lines into a JSON document and back, and moves that document in and out of
 * files. Reading takes the file's text through a parse with a depth limit to the importer, which
 * keeps the elements that have the expected shape. Writing first cuts each line down to its two
 * ends and then uses the exporter. Failures of the file or the parse come back as an Expected
 * error, whereas a missing section is only logged and gives an empty list.
 */
#include "tools/MeasurementFile.h"

#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"
#include "sdk/core/RegularFile.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace Ombrelix::MeasurementFile {

namespace {

/// A measurement file nests four levels (document, list, line, point); anything deeper is not one.
constexpr std::size_t maximumDepth = 16;

std::optional<std::vector<Eigen::Vector3d>> readLine(nlohmann::json const& element)
{
    // A scalar counts as size 1 so that it enters the loop and fails the object test there. Null,
    // {} and [] have size 0 and give a line without points.
    std::size_t const size = element.is_null() ? 0 : element.is_object() || element.is_array() ? element.size() : 1;
    std::vector<Eigen::Vector3d> points;
    for (std::size_t i = 0; i < size; ++i)
    {
        if (!element.is_object())
            return std::nullopt;
        // Points are looked up by number, so gaps reject the element: {"p0": ..., "p2": ...} has
        // size 2, finds no "p1" and is dropped.
        auto const member = element.find("p" + std::to_string(i));
        if (member == element.end() || !member->is_array() || member->size() != 3)
            return std::nullopt;
        Eigen::Vector3d point;
        for (std::size_t axis = 0; axis < 3; ++axis)
        {
            nlohmann::json const& coordinate = (*member)[axis];
            if (!coordinate.is_number())
                return std::nullopt;
            point[Eigen::Index(axis)] = coordinate.get<double>();
        }
        points.push_back(point);
    }
    return points;
}

}    // namespace

Lines importMeasurementsFromJson(nlohmann::json const& document)
{
    if (!document.is_object() || !document.contains("measurements"))
    {
        Log::error("", "No \"measurements\" section in Json input.");
        return {};
    }
    nlohmann::json const& measurements = document["measurements"];
    Lines lines;
    auto take = [&](nlohmann::json const& element) {
        if (auto points = readLine(element))
            lines.push_back(std::move(*points));
    };
    if (measurements.is_array() || measurements.is_object())
        for (nlohmann::json const& element : measurements)    // an object's values, ordered by name
            take(element);
    else if (!measurements.is_null())
        take(measurements);
    return lines;
}

nlohmann::json exportMeasurementsToJson(Lines const& lines)
{
    // The null becomes an array at the first push_back, so it survives only when there are no
    // lines.
    nlohmann::json document = {{"measurements", nullptr}};
    for (std::vector<Eigen::Vector3d> const& line : lines)
    {
        nlohmann::json element = nlohmann::json::object();
        for (std::size_t i = 0; i < line.size(); ++i)
            element["p" + std::to_string(i)] = {line[i].x(), line[i].y(), line[i].z()};
        document["measurements"].push_back(std::move(element));
    }
    return document;
}

Utils::Expected<Lines> read(std::string const& path)
{
    auto text = Filesystem::readRegularFile(path);
    if (!text)
        return Utils::makeUnexpected("Cannot open " + path);
    bool tooDeep = false;
    // With exceptions off, a syntax error yields a discarded document instead of a throw.
    nlohmann::json document = nlohmann::json::parse(
        *text,
        [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (std::size_t(depth) > maximumDepth)
                tooDeep = true;
            return !tooDeep;
        },
        false, false);
    // Tested before is_discarded(), because cutting off the parse can discard the document too and
    // the reason given would then be the wrong one.
    if (tooDeep)
        return Utils::makeUnexpected("Measurement file nested too deeply: " + path);
    if (document.is_discarded())
        return Utils::makeUnexpected("Not a JSON document: " + path);
    return importMeasurementsFromJson(document);
}

Utils::Expected<void> write(std::string const& path, Lines const& lines)
{
    Lines ends;
    for (std::vector<Eigen::Vector3d> const& line : lines)
        if (line.size() >= 2)
            ends.push_back({line.front(), line.back()});
    return Filesystem::writeFileAtomically(path, exportMeasurementsToJson(ends).dump(4));
}

}    // namespace Ombrelix::MeasurementFile
