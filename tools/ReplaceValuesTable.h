#pragma once

#include "model/LayerDefinitions.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Ombrelix {

/// What the "Replace Values" tool decides: for every label value 0..255 the label (by its index in the active
/// layer's list) whose value replaces it, the rows the page shows and the value lists handed to the replacement.
///
/// An entry that does not index the current list (the list became shorter) counts as the label of the same value when
/// there is one, else as the first label: every reader goes through `target`, so nothing outside the list is read.
class ReplaceValuesTable
{
public:
    /// One row of the page: a value with its name and colour.
    struct Row
    {
        std::uint8_t value = 0;
        QString name;
        Eigen::Vector4d color = Eigen::Vector4d::Zero();
    };

    /// Every value of a label maps to its own label, every other value to the first label.
    void resetToIdentity(std::vector<PixelwiseLabelType> const& labels);
    /// Applies stored pairs (source value, target index) in order over the identity table, a later pair for the same
    /// source winning. Pairs whose source is not a label value or whose target does not index the list are skipped.
    /// False, and nothing changed, for an odd count.
    bool applyPairs(std::vector<int> const& pairs, std::vector<PixelwiseLabelType> const& labels);
    /// All 256 pairs, flattened: 0, entry 0, 1, entry 1, ...
    std::vector<int> pairs() const;

    /// The index of the label that replaces `value`; 0 for an empty list.
    std::size_t target(std::uint8_t value, std::vector<PixelwiseLabelType> const& labels) const;
    /// Ignored for an index outside the list.
    void setTarget(std::uint8_t value, std::size_t index, std::vector<PixelwiseLabelType> const& labels);

    /// The labels in list order, then one row named "[Value v]" in the palette colour for each value that occurs
    /// (`present`) and has no label, in increasing order.
    static std::vector<Row> rows(std::vector<PixelwiseLabelType> const& labels, std::array<bool, 256> const& present);
    /// The replacement as lists of old and new values (all 256), or nothing when every value maps to itself or the
    /// list is empty.
    std::optional<std::pair<std::vector<std::uint16_t>, std::vector<std::uint16_t>>> replacement(std::vector<PixelwiseLabelType> const& labels) const;

private:
    std::array<std::size_t, 256> m_entries{};
};

}    // namespace Ombrelix
