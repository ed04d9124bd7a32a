#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {

class MemImage;
class Project;
struct RegionOfInterest;

/// What the automatic CT segmentation tool decides, apart from its widgets: one row per non-background label of every
/// pixelwise layer, the model output label each row takes (or none: "Ignore"), filling rows by label names, and the
/// write-back of a prediction into a layer's label map.
class CtLabelMapping
{
public:
    struct Row
    {
        int layerIndex = 0;
        std::uint8_t labelValue = 0;
        /// The project label's name, read by the name matching.
        std::string name;
        /// The chosen model label, or none for "Ignore".
        std::optional<std::string> modelLabel;
    };

    /// The rows of the project's pixelwise layers in layer order, each on "Ignore"; the model's output label names.
    void reset(Project const& project, std::vector<std::string> labelNames);
    /// No rows, no model labels.
    void clear();

    std::vector<Row> const& rows() const { return m_rows; }
    std::vector<std::string> const& labelNames() const { return m_labelNames; }
    /// Sets the row's model label; a name that is not a model label means "Ignore". Out-of-range rows are ignored.
    void choose(std::size_t row, std::optional<std::string> modelLabel);
    void ignoreAll();
    /// Every row on "Ignore", then the best one-to-one pairs of model labels and project labels by name.
    void autoFill();
    /// The row's best model label by name, when there is one; otherwise the row keeps its choice.
    void autoFillRow(std::size_t row);
    /// At least one row takes a model label.
    bool anyMapped() const;

    /// The predicted value of a model label: its first position among the label names plus 1; 0 for none.
    std::uint8_t modelValue(std::string const& modelLabel) const;

    /// How one layer's label map takes the prediction, equal to applying the mapped rows of that layer one after the
    /// other (a predicted voxel takes the row's label; a voxel of the row's label that was not predicted as it
    /// becomes 0): a predicted value of a mapped model label gives that label (the later row winning, or 0 when a
    /// later row of the same label clears it), any other predicted value keeps the voxel unless it holds a mapped
    /// label, which becomes 0.
    struct LayerTable
    {
        /// New value by predicted value; -1 where the predicted value is mapped by no row.
        std::array<int, 256> byPrediction{};
        /// Label values of the layer that some row maps.
        std::array<bool, 256> mapped{};
    };
    /// The tables of the layers that some row maps, by layer index.
    std::vector<std::pair<int, LayerTable>> layerTables() const;

private:
    std::vector<Row> m_rows;
    std::vector<std::string> m_labelNames;
};

namespace CtWriteBack {

/// Whether a prediction fits a label map: both unsigned 8-bit with one channel and the same dimensions. The message
/// says what differs.
std::optional<std::string> incompatibility(MemImage const& prediction, MemImage const& labelMap);

/// Writes the prediction into the label map through the table, only inside the region and never over a voxel whose
/// current value is `locked`. Both images must be compatible (see `incompatibility`) and the region checked. True
/// when a voxel changed.
bool apply(MemImage& labelMap, MemImage const& prediction, CtLabelMapping::LayerTable const& table, RegionOfInterest const& region,
           std::array<bool, 256> const& locked);

}    // namespace CtWriteBack
}    // namespace Ombrelix
