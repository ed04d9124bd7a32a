/*
 * Maps the output labels of a model to project labels and writes a prediction into label maps
 * accordingly. `reset` builds the rows, the choose and fill methods set their model labels, and
 * `layerTables` condenses the mapped rows into one look-up table per layer. `CtWriteBack::apply`
 * then uses such a table on a layer's voxels, after `incompatibility` has confirmed that both
 * images can be walked with one index. Rows hold copies of layer index, value and name, so they do
 * not follow later changes to the project.
 */
#include "ml/CtLabelMapping.h"

#include "ml/LabelNameMatching.h"
#include "model/Project.h"
#include "sdk/image/MemImage.h"
#include "utils/RegionOfInterest.h"

#include <fmt/format.h>

#include <algorithm>

namespace Ombrelix {

void CtLabelMapping::reset(Project const& project, std::vector<std::string> labelNames)
{
    m_rows.clear();
    m_labelNames = std::move(labelNames);
    for (std::size_t layer = 0; layer < project.pixelwiseLayers.size(); ++layer)
        for (PixelwiseLabelType const& label : project.pixelwiseLayers[layer]->types())
            if (label.value != 0)
                m_rows.push_back({int(layer), label.value, label.name.toStdString(), std::nullopt});
}

void CtLabelMapping::clear()
{
    m_rows.clear();
    m_labelNames.clear();
}

void CtLabelMapping::choose(std::size_t row, std::optional<std::string> modelLabel)
{
    if (row >= m_rows.size())
        return;
    // Names without a usable value become "Ignore" here, so that a choice made through this method
    // always has a model value from 1 to 255.
    if (modelLabel && modelValue(*modelLabel) == 0)
        modelLabel.reset();
    m_rows[row].modelLabel = std::move(modelLabel);
}

void CtLabelMapping::ignoreAll()
{
    for (Row& row : m_rows)
        row.modelLabel.reset();
}

void CtLabelMapping::autoFill()
{
    ignoreAll();
    // A match is traced back to its row by layer and value together, since different layers may
    // use the same label value.
    for (auto const& [modelLabel, matched] : LabelNameMatching::match(m_labelNames, m_rows))
        for (Row& row : m_rows)
            if (row.layerIndex == matched.layerIndex && row.labelValue == matched.labelValue)
                row.modelLabel = modelLabel;
}

void CtLabelMapping::autoFillRow(std::size_t row)
{
    if (row >= m_rows.size())
        return;
    // Only this row is passed to the matching, so it can pick a model label that another row
    // already takes.
    if (std::string found = LabelNameMatching::match(m_labelNames, m_rows[row]); !found.empty())
        m_rows[row].modelLabel = std::move(found);
}

bool CtLabelMapping::anyMapped() const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [](Row const& row) { return row.modelLabel.has_value(); });
}

std::uint8_t CtLabelMapping::modelValue(std::string const& modelLabel) const
{
    auto const found = std::find(m_labelNames.begin(), m_labelNames.end(), modelLabel);
    std::size_t const position = std::size_t(found - m_labelNames.begin());
    // Position 0 gives 1 and position 254 gives 255; position 255 would need 256, which does not
    // fit in 8 bits, so it counts as no label.
    return found == m_labelNames.end() || position >= 255 ? 0 : std::uint8_t(position + 1);
}

std::vector<std::pair<int, CtLabelMapping::LayerTable>> CtLabelMapping::layerTables() const
{
    std::vector<std::pair<int, LayerTable>> tables;
    for (Row const& row : m_rows)
    {
        if (!row.modelLabel)
            continue;
        auto table = std::find_if(tables.begin(), tables.end(), [&](auto const& entry) { return entry.first == row.layerIndex; });
        if (table == tables.end())
        {
            LayerTable fresh;
            // The default of 0 would mean "clear the voxel", so unmapped predictions need -1 to be
            // told apart.
            fresh.byPrediction.fill(-1);
            table = tables.insert(tables.end(), {row.layerIndex, fresh});
        }
        LayerTable& entry = table->second;
        std::uint8_t const predicted = modelValue(*row.modelLabel);
        // A later row clears an earlier row's result when it holds the same label but another model value.
        for (int& value : entry.byPrediction)
            if (value == row.labelValue)
                value = 0;
        // With label 1 taking value 4 and then label 2 also taking 4, entry 4 ends as 2, while
        // both labels stay marked as mapped.
        entry.byPrediction[predicted] = row.labelValue;
        entry.mapped[row.labelValue] = true;
    }
    return tables;
}

namespace CtWriteBack {

std::optional<std::string> incompatibility(MemImage const& prediction, MemImage const& labelMap)
{
    // `apply` reads both buffers as bytes, indexes 256-entry tables with them and shares one voxel
    // index, which is why type, channels and dimensions must all agree.
    if (prediction.type() != PixelType::UByte || labelMap.type() != PixelType::UByte)
        return std::string("The prediction of the model is not an 8-bit label map.");
    if (prediction.channels() != 1 || labelMap.channels() != 1)
        return fmt::format("The prediction of the model has {} channels, the label map {}.", prediction.channels(), labelMap.channels());
    Eigen::Vector3i const a = prediction.dimensions();
    Eigen::Vector3i const b = labelMap.dimensions();
    if (a != b)
        return fmt::format("The prediction of the model has {} x {} x {} voxels, the label map {} x {} x {}.", a.x(), a.y(), a.z(), b.x(), b.y(), b.z());
    return std::nullopt;
}

bool apply(MemImage& labelMap, MemImage const& prediction, CtLabelMapping::LayerTable const& table, RegionOfInterest const& region,
           std::array<bool, 256> const& locked)
{
    // One look-up per voxel: by current value (locked: kept; mapped label: cleared) and by predicted value.
    std::array<int, 256> byCurrent{};
    // The lock is tested first, so a locked label is kept even when a row maps it.
    for (int value = 0; value < 256; ++value)
        byCurrent[std::size_t(value)] = locked[std::size_t(value)] ? -2 : table.mapped[std::size_t(value)] ? 0 : value;
    Eigen::Vector3i const size = labelMap.dimensions();
    Eigen::Vector3i const first = region.lower;
    // `upper` is a margin counted from the far side, not a coordinate: size 100 with lower 10 and
    // upper 20 covers 10 to 79.
    Eigen::Vector3i const end = size - region.upper;
    auto* labels = static_cast<std::uint8_t*>(labelMap.data());
    auto const* predicted = static_cast<std::uint8_t const*>(prediction.data());
    bool changed = false;
#pragma omp parallel for schedule(static) reduction(|| : changed)
    // Slices can run in parallel because each voxel is read and written at its own index only; the
    // reduction merges the threads' `changed` flags.
    for (int z = first.z(); z < end.z(); ++z)
        for (int y = first.y(); y < end.y(); ++y)
        {
            std::size_t const row = std::size_t(size.x()) * (std::size_t(y) + std::size_t(size.y()) * std::size_t(z));
            for (std::size_t i = row + std::size_t(first.x()); i < row + std::size_t(end.x()); ++i)
            {
                std::uint8_t const current = labels[i];
                int const kept = byCurrent[current];
                if (kept == -2)
                    continue;
                int const fromPrediction = table.byPrediction[predicted[i]];
                // Suppose predicted 5 gives label 3 and nothing else is mapped or locked. A voxel
                // of 7 predicted as 5 becomes 3, a voxel of 3 predicted as 0 becomes 0, and a
                // voxel of 7 predicted as 0 stays 7.
                std::uint8_t const value = std::uint8_t(fromPrediction >= 0 ? fromPrediction : kept);
                changed = changed || value != current;
                labels[i] = value;
            }
        }
    return changed;
}

}    // namespace CtWriteBack
}    // namespace Ombrelix
