#pragma once

#include "sdk/core/Expected.h"

#include <functional>
#include <memory>

namespace Ombrelix {

class SharedImageSet;

namespace AlgorithmUtils {

/// Work on one batch of channels: changes the batch in place, or returns a set that replaces it (null: none).
using ChannelBatchFunction = std::function<std::unique_ptr<SharedImageSet>(SharedImageSet& batch)>;

/// Runs `work` on an image set whose frames may have more channels than an algorithm can take at once. When no frame
/// has more than `maxChannels` channels, `work` gets the set itself. Otherwise it gets consecutive batches of at
/// most `maxChannels` channels (copies with the same frames, matrices and data of the set), and the set's frames are
/// then rebuilt from the batches' channels in order, taking the size and matrix of the first batch.
///
/// Fails, leaving the set unchanged, when frames with too many channels differ in their channel count, or when the
/// batches come back with different frame counts, sizes or pixel types, or with another number of frames than the set. Exceptions from `work` pass through.
Utils::Expected<void> executeBatchedChannels(SharedImageSet& images, ChannelBatchFunction const& work, int maxChannels = 4);

}    // namespace AlgorithmUtils

}    // namespace Ombrelix
