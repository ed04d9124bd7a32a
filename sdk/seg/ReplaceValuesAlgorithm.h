#pragma once

#include "sdk/algorithm/Algorithm.h"

#include <cstdint>
#include <vector>

namespace Ombrelix {

class SharedImageSet;

/// Replaces voxel values of an integer image set in place through one look-up table: all pairs apply at once, so
/// every voxel is changed at most once (1 -> 2 with 2 -> 1 exchanges the values; 1 -> 2 with 2 -> 3 sends 1 to 2,
/// not to 3). When an old value is listed twice, its last pair counts. Voxels whose value is not listed keep it.
///
/// With a `source`, the values are looked up in `source` and written to the target voxel at the same position; the
/// target keeps its value where the source voxel's value is not listed. Source and target then need the same frame
/// count, frame sizes and channels.
///
/// Fails (`InvalidInput`, nothing changed) for lists of different lengths, floating-point images, mismatched source
/// and target, and a new value that the target's pixel type cannot hold.
class ReplaceValuesAlgorithm : public Algorithm
{
public:
    explicit ReplaceValuesAlgorithm(SharedImageSet* target, SharedImageSet const* source = nullptr);

    /// Voxels holding `oldValues[k]` take `newValues[k]`.
    void setReplaceValues(std::vector<std::uint16_t> oldValues, std::vector<std::uint16_t> newValues);

    /// Whether the target's `LabelDataComponent` (when it has one) follows the values: the configuration of a
    /// replaced value moves to its new value unless that value keeps a configuration of its own. Only without a
    /// separate source. On by default.
    void setUpdateLabelDataComponent(bool update) { m_updateLabelComponent = update; }

    /// The replacement always runs on the CPU; accepted for callers that ask for it.
    void setForceCPU(bool) {}

    void compute() override;

private:
    bool inputsFit() const;

    SharedImageSet* m_target;
    SharedImageSet const* m_source;
    std::vector<std::uint16_t> m_oldValues;
    std::vector<std::uint16_t> m_newValues;
    bool m_updateLabelComponent = true;
};

}    // namespace Ombrelix
