#pragma once

#include "sdk/core/Expected.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace Ombrelix::IO {

/// The first image series of a TIFF file where the ImageDescription of its first page describes one, as tifffile
/// reads it: an ImageJ hyperstack ("ImageJ=..." with "images", "channels", "slices", "frames", "spacing" and "unit"
/// lines) or the first image of OME-XML ("DimensionOrder", "SizeZ", "SizeC", "SizeT" of its first Pixels element).
/// Each page holds one plane: one channel (C) of one slice (Z) of one frame (T), the planes in the order the
/// description gives (ImageJ: T, Z, C from slowest to fastest).
struct TiffSeries
{
    char const* kind = "ImageJ";    ///< "ImageJ" or "OME", as messages name it
    std::size_t channels = 1;
    std::size_t slices = 1;
    std::size_t frames = 1;
    /// The axes "T", "Z" and "C" from the slowest to the fastest over the pages.
    std::string pageOrder = "TZC";
    /// The distance of the slices ("spacing") in the description's unit.
    std::optional<double> sliceSpacing;
    /// Millimetres a unit of the description ("unit": nm, micron, um, mm, cm, m, inch); nothing for another unit.
    std::optional<double> millimetresPerUnit;

    bool imageJ() const { return std::string(kind) == "ImageJ"; }
    std::size_t planes() const { return channels * slices * frames; }
    /// The channel, slice and frame of the plane of page `index` (counted from 0 over the series).
    std::array<std::size_t, 3> place(std::size_t index) const;
    /// The axes as tifffile names them ("TZCYX"), those of one element left out.
    std::string axes() const;
};

/// The series the description names; nothing where it names none (the file's pages are then its slices). Fails where
/// its counts do not agree ("images=24" of 2 channels and 3 slices).
Utils::Expected<std::optional<TiffSeries>> describedTiffSeries(std::string const& description);

}    // namespace Ombrelix::IO
