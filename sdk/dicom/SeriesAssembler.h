#pragma once

#include "sdk/core/Expected.h"
#include "sdk/dicom/DicomInstance.h"
#include "sdk/dicom/DicomSeries.h"
#include "sdk/image/Data.h"

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class Progress;
class SharedImageSet;

namespace Dicom {

/// Reads one frame of an image object into a buffer of `Instance::frameBytes()` bytes; called from several threads.
using FrameReader = std::function<Ombrelix::Utils::Expected<void>(Instance const& instance, int frame, char* target)>;

/// Our modality for a DICOM modality text ("CT", "MR", ...); `NA` for those we have no code for.
Data::Modality modalityOf(std::string const& dicomModality);
/// Whether objects of a DICOM modality text hold images (CT, MR, PT, SEG, ...).
bool holdsImages(std::string const& dicomModality);

/// Gives the image set the patient, study and series identification of the object.
void attachImageInfo(SharedImageSet& images, Instance const& instance);

/// How to treat series that lack slices: files of theirs that cannot be read, or gaps in their stacks.
struct IncompleteSeries
{
    /// Whether such series are loaded (the user has agreed): the parts of a stack between its gaps become image
    /// sets of their own. Otherwise the series is left out.
    bool allowed = false;
    /// The reasons of the files that cannot be read, by the series they belong to.
    std::map<std::string, std::vector<std::string>> damagedFiles;
    /// When given, receives why series were left out (also those whose pixels cannot all be read).
    std::vector<std::string>* refusals = nullptr;
};

/// What becomes of a stack whose slices lie unevenly apart (beyond 1 % of the mean gap, without missing slices).
enum class UnevenGaps
{
    /// Shown on the even grid of the mean gap, with a reading note that says so: some slices lie off their place.
    Keep,
    /// Resampled (linearly along the stack) to planes the smallest gap apart from the first slice on, each where it
    /// truly lies; a reading note says so.
    ResampleToSmallestGap,
};

/// The gaps of the first stack of one series' objects whose slices lie unevenly apart (and none is missing);
/// nothing when every stack is even.
std::optional<UnevenStack> unevenStack(std::vector<InstancePtr> const& series);

/// Where slices are missing from the stacks of one series' objects (gaps that are a whole multiple of the smallest
/// distance between slices), described for the user; empty when none are.
std::vector<std::string> missingSlices(std::vector<InstancePtr> const& series);

/// Puts image objects together into image sets: one set per series, or per group of objects of one size and
/// orientation within a series. Slices are stacked in geometric order along the normal; objects at the same
/// position become the frames of a time series, ordered by time. Objects without position become 2D frames in
/// instance order. Each set carries `ImageInfoDataComponent` and `SourceInfoComponent`.
///
/// The frames' pixels are read with `read` straight into the images, in parallel. A set whose pixels cannot all be
/// read is left out with a log line, and so is a series that lacks slices unless `incomplete` allows it. Sets come
/// in a fixed order (patient, study, series number and UID), so that the same objects give the same list. Fails only
/// when canceled.
Ombrelix::Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>> assembleSeries(std::vector<InstancePtr> const& images, FrameReader const& read,
                                                                                       Progress* progress, IncompleteSeries const& incomplete = {},
                                                                                       UnevenGaps unevenGaps = UnevenGaps::Keep);

}    // namespace Dicom
}    // namespace Ombrelix
