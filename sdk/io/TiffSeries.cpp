#include "sdk/io/TiffSeries.h"

#include <fmt/core.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace Ombrelix::IO {

namespace {

/// A count of the description: a whole number from 1 to 2^31 (no file holds more pages); nothing otherwise.
std::optional<std::size_t> countOf(std::string const& text)
{
    char* end = nullptr;
    long long const value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 1 || value > (1ll << 31))
        return std::nullopt;
    return std::size_t(value);
}

std::optional<double> millimetresPer(std::string const& unit)
{
    static std::map<std::string, double> const units{{"nm", 1e-6},        {"nanometer", 1e-6},  {"micron", 1e-3}, {"um", 1e-3}, {"\\u00B5m", 1e-3},
                                                     {"\xC2\xB5m", 1e-3}, {"micrometer", 1e-3}, {"mm", 1.0},      {"cm", 10.0}, {"m", 1000.0},
                                                     {"inch", 25.4}};
    auto const found = units.find(unit);
    return found == units.end() ? std::nullopt : std::optional<double>(found->second);
}

/// Counts of up to 2^31 each may make more planes than a number holds: no file holds more than 2^31.
Utils::Expected<void> checkPlaneCount(TiffSeries const& series)
{
    if ((long double)series.channels * (long double)series.slices * (long double)series.frames <= (long double)(1ll << 31))
        return {};
    return Utils::makeUnexpected(fmt::format("its {} description gives {} channels, {} slices and {} frames, more planes than a file holds", series.kind,
                                             series.channels, series.slices, series.frames));
}

Utils::Expected<std::optional<TiffSeries>> imageJSeries(std::string const& description)
{
    std::map<std::string, std::string> fields;
    std::istringstream lines(description);
    for (std::string line; std::getline(lines, line);)
        if (auto const equals = line.find('='); equals != std::string::npos)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
    TiffSeries series;
    std::size_t* const counts[] = {&series.channels, &series.slices, &series.frames};
    char const* const names[] = {"channels", "slices", "frames"};
    for (std::size_t axis = 0; axis < 3; ++axis)
        if (auto const field = fields.find(names[axis]); field != fields.end())
        {
            auto const count = countOf(field->second);
            if (!count)
                return Utils::makeUnexpected(fmt::format("its ImageJ description gives \"{}={}\", which is no count", names[axis], field->second));
            *counts[axis] = *count;
        }
    if (auto bounded = checkPlaneCount(series); !bounded)
        return Utils::makeUnexpected(bounded.error());
    std::size_t images = series.planes();
    if (auto const field = fields.find("images"); field != fields.end())
    {
        auto const count = countOf(field->second);
        if (!count)
            return Utils::makeUnexpected(fmt::format("its ImageJ description gives \"images={}\", which is no count", field->second));
        images = *count;
    }
    if (series.planes() == 1)
        series.slices = images;    // a plain stack: its images are slices
    if (series.planes() != images)
        return Utils::makeUnexpected(fmt::format("its ImageJ description gives {} images of {} channels, {} slices and {} frames, which make {}", images,
                                                 series.channels, series.slices, series.frames, series.planes()));
    if (auto const field = fields.find("spacing"); field != fields.end())
        if (double const spacing = std::strtod(field->second.c_str(), nullptr); std::isfinite(spacing) && spacing > 0.0)
            series.sliceSpacing = spacing;
    if (auto const field = fields.find("unit"); field != fields.end())
        series.millimetresPerUnit = millimetresPer(field->second);
    return std::optional<TiffSeries>(series);
}

/// The value of the attribute `name` inside the element text `element`; empty where it has none.
std::string attribute(std::string const& element, std::string const& name)
{
    for (std::size_t at = element.find(name + "=\""); at != std::string::npos; at = element.find(name + "=\"", at + 1))
        if (at > 0 && (element[at - 1] == ' ' || element[at - 1] == '\t' || element[at - 1] == '\n' || element[at - 1] == '\r'))
        {
            std::size_t const start = at + name.size() + 2;
            std::size_t const end = element.find('"', start);
            return end == std::string::npos ? std::string() : element.substr(start, end - start);
        }
    return {};
}

Utils::Expected<std::optional<TiffSeries>> omeSeries(std::string const& description)
{
    std::size_t const start = description.find("<Pixels ");
    std::size_t const end = start == std::string::npos ? start : description.find('>', start);
    if (end == std::string::npos)
        return Utils::makeUnexpected(std::string("its OME-XML has no Pixels element"));
    std::string const pixels = description.substr(start, end - start);
    TiffSeries series;
    series.kind = "OME";
    std::string const order = attribute(pixels, "DimensionOrder");
    bool const known = order.size() == 5 && order.compare(0, 2, "XY") == 0 && order.find('Z') != std::string::npos && order.find('C') != std::string::npos
                       && order.find('T') != std::string::npos;
    if (!known)
        return Utils::makeUnexpected(fmt::format("its OME-XML gives the DimensionOrder \"{}\", which is not read", order));
    series.pageOrder = std::string(order.rbegin(), order.rbegin() + 3);
    std::size_t* const counts[] = {&series.slices, &series.channels, &series.frames};
    char const* const names[] = {"SizeZ", "SizeC", "SizeT"};
    for (std::size_t axis = 0; axis < 3; ++axis)
    {
        auto const count = countOf(attribute(pixels, names[axis]));
        if (!count)
            return Utils::makeUnexpected(fmt::format("its OME-XML gives {} \"{}\", which is no count", names[axis], attribute(pixels, names[axis])));
        *counts[axis] = *count;
    }
    if (auto bounded = checkPlaneCount(series); !bounded)
        return Utils::makeUnexpected(bounded.error());
    return std::optional<TiffSeries>(series);
}

}    // namespace

std::array<std::size_t, 3> TiffSeries::place(std::size_t index) const
{
    std::array<std::size_t, 3> place{};    // channel, slice, frame
    for (auto axis = pageOrder.rbegin(); axis != pageOrder.rend(); ++axis)
    {
        std::size_t const position = *axis == 'C' ? 0 : *axis == 'Z' ? 1 : 2;
        std::size_t const size = position == 0 ? channels : position == 1 ? slices : frames;
        place[position] = index % size;
        index /= size;
    }
    return place;
}

std::string TiffSeries::axes() const
{
    std::string axes;
    for (char const axis : pageOrder)
        if ((axis == 'C' ? channels : axis == 'Z' ? slices : frames) > 1)
            axes += axis;
    return axes + "YX";
}

Utils::Expected<std::optional<TiffSeries>> describedTiffSeries(std::string const& description)
{
    if (description.compare(0, 7, "ImageJ=") == 0)
        return imageJSeries(description);
    if (description.find("<OME") != std::string::npos && description.find("http://www.openmicroscopy.org/Schemas/OME/") != std::string::npos)
        return omeSeries(description);
    return std::optional<TiffSeries>();
}

}    // namespace Ombrelix::IO
