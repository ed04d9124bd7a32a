#pragma once

#include "sdk/core/Expected.h"
#include "sdk/seg/LabelValidity.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class Progress;
class SharedImageSet;

namespace Seg {

/// Whether `labels` can serve as the label map of `image`, and if not, the first reason why, checked in this order:
/// label modality; unsigned 8-bit voxels; one channel; each frame the size of the image's frame of the same index;
/// as many frames as the image; with `checkSpacing`, each frame the spacing of the image's frame (within a relative
/// 1e-5; the slice spacing only counts when a frame has more than one slice).
/// Image-to-world matrices are not compared here: see `onImageGrid` for a label map that comes from outside.
LabelValidity isCompatibleLabelMap(SharedImageSet const& image, SharedImageSet const& labels, bool checkSpacing);

/// An all-zero label map for `image`: per frame one unsigned 8-bit single-channel image of the frame's size and
/// spacing with the frame's matrix; label modality, and the focus of the image.
std::unique_ptr<SharedImageSet> createCompatibleLabelMap(SharedImageSet const& image);
/// `createCompatibleLabelMap` with frames known to be empty (`SharedImage::markAllZero`): nothing reads them to find
/// out, so the empty map of a large volume takes no memory until it is painted. For a caller that hands the map on
/// without writing into it; whoever writes into it later calls `setDirtyMem`, as after any change of voxels.
std::unique_ptr<SharedImageSet> createEmptyLabelMap(SharedImageSet const& image);

/// Whether `ensureCompatibleLabelMap` can fit `labels` to `image` without losing what they hold: no more frames
/// than the image, and every frame of the same kind (one slice or several) and covering the same physical extent as
/// the image's frame, within one voxel of the coarser grid on each axis. A map made for another image fails, with the
/// reason: resampled onto this image it would come out empty or cut.
Utils::Expected<void> checkLabelMapFitsImage(SharedImageSet const& image, SharedImageSet const& labels);

/// Whether every frame of `labels` lies on the grid of the image's frame of the same index: the same size, and every
/// voxel centre within a thousandth of a voxel of its counterpart in world coordinates (spacing, orientation and
/// origin agree). Frames beyond the image's count are not looked at.
bool onImageGrid(SharedImageSet const& image, SharedImageSet const& labels);

/// A label map from outside (a file, the host, a server) brought onto the grid of `image` by world position: null
/// when every frame already lies on the image's grid (`onImageGrid`), else a resampled copy (nearest label; frame i
/// onto the image's frame i) that the caller puts in place of `labels`. Fails naming the difference of the grids
/// when a frame that holds labels would hold none on the image (it lies outside the image), or when the frame
/// cannot be resampled, or when `labels` is not of the label modality (it would not be sampled by nearest label).
/// A map that lies partly outside the image keeps what lands on it; what it leaves out is logged and added to `notes`
/// (when given) as `outsideNote` says it. `labels` itself is not changed.
Utils::Expected<std::unique_ptr<SharedImageSet>> labelMapOnImageGrid(SharedImageSet const& image, SharedImageSet const& labels, Progress* progress,
                                                                     std::vector<std::string>* notes = nullptr);

/// What a user should know of the labelled voxels of `labels` whose centres lie outside the extent of the image's
/// frame of the same index (placed onto the image, they are left out): "1,234 labelled voxels of the label map lie
/// outside the image and were left out (labels 2 and 3)". Empty when every labelled voxel lies on the image.
std::string outsideNote(SharedImageSet const& image, SharedImageSet const& labels);

/// A count with its thousands grouped, as the notes on label maps give counts: "1,234", "2,250,000".
std::string groupedCount(std::int64_t count);

/// Whether two label maps hold the same voxels: as many frames, each of the same bytes.
bool sameVoxels(SharedImageSet const& one, SharedImageSet const& other);

/// Makes `labels`, which the program made for `image` (on its grid, voxel for voxel), fit `image`, in place:
/// - the modality becomes the label modality;
/// - frames of another pixel type become unsigned 8-bit (values rounded and clamped to 0..255, NaN to 0) and frames
///   with several channels keep their first;
/// - frames beyond the image's count are removed, missing frames are added as all-zero frames;
/// - a frame of another size is resampled (nearest neighbour, in world space) onto the image frame's grid; a frame
///   of the same size takes the frame's spacing: made on the image's grid, its voxels correspond one to one (a
///   matrix stored with it may be that of an older reading of the image). A label map from outside goes through
///   `labelMapOnImageGrid` first;
/// - every frame takes the image frame's matrix.
/// Returns the strict validity afterwards: `Valid` unless a frame could not be resampled (then logged and left).
LabelValidity ensureCompatibleLabelMap(SharedImageSet const& image, SharedImageSet& labels);

}    // namespace Seg
}    // namespace Ombrelix
