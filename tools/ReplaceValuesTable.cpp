/*
 * Holds the table that gives, for each label value, the index of the label replacing it, and turns
 * it into page rows, stored pairs and value lists. resetToIdentity sets the starting state that
 * applyPairs builds on. replacement resolves its entries through target, so the label list passed
 * in may have changed since the entries were set.
 */
#include "tools/ReplaceValuesTable.h"

#include "utils/Utils.h"

namespace Ombrelix {

namespace {

// The first label in list order wins when several share the value.
std::optional<std::size_t> replacedLabelIndex(std::vector<PixelwiseLabelType> const& labels, std::uint8_t value)
{
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i].value == value)
            return i;
    return std::nullopt;
}

}    // namespace

void ReplaceValuesTable::resetToIdentity(std::vector<PixelwiseLabelType> const& labels)
{
    m_entries.fill(0);
    // Values without a label keep 0 from the fill. With labels of values 0, 5 and 9, value 7 maps
    // to index 0.
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (!holdsBackgroundValue(labels, i))
            m_entries[labels[i].value] = i;
}

bool ReplaceValuesTable::applyPairs(std::vector<int> const& pairs, std::vector<PixelwiseLabelType> const& labels)
{
    if (pairs.size() % 2 != 0)
        return false;
    resetToIdentity(labels);
    for (std::size_t k = 0; k + 1 < pairs.size(); k += 2)
    {
        int const source = pairs[k];
        int const index = pairs[k + 1];
        // With three labels, the pairs 5, 2, 300, 1, 5, 0 leave value 5 at index 0: 300 is skipped
        // and the last pair overrides the first.
        if (source < 0 || source > 255 || index < 0 || std::size_t(index) >= labels.size())
            continue;
        m_entries[std::size_t(source)] = std::size_t(index);
    }
    return true;
}

std::vector<int> ReplaceValuesTable::pairs() const
{
    std::vector<int> flat;
    flat.reserve(512);
    // Entries go out as stored, even past the end of a shortened list; applyPairs skips those when
    // reading them back.
    for (std::size_t value = 0; value < m_entries.size(); ++value)
    {
        flat.push_back(int(value));
        flat.push_back(int(m_entries[value]));
    }
    return flat;
}

std::size_t ReplaceValuesTable::target(std::uint8_t value, std::vector<PixelwiseLabelType> const& labels) const
{
    // The stored entry is not rewritten, so it counts again if the list grows back.
    if (m_entries[value] < labels.size())
        return m_entries[value];
    return replacedLabelIndex(labels, value).value_or(0);
}

void ReplaceValuesTable::setTarget(std::uint8_t value, std::size_t index, std::vector<PixelwiseLabelType> const& labels)
{
    if (index < labels.size())
        m_entries[value] = index;
}

std::vector<ReplaceValuesTable::Row> ReplaceValuesTable::rows(std::vector<PixelwiseLabelType> const& labels, std::array<bool, 256> const& present)
{
    std::vector<Row> rows;
    std::array<bool, 256> labelled{};
    for (PixelwiseLabelType const& label : labels)
    {
        rows.push_back({label.value, label.name, label.color});
        labelled[label.value] = true;
    }
    for (std::size_t value = 0; value < present.size(); ++value)
        if (present[value] && !labelled[value])
        {
            auto const& colour = Utils::colors()[value];
            rows.push_back({std::uint8_t(value), "[Value " + QString::number(value) + "]", Eigen::Vector4d(colour[0], colour[1], colour[2], colour[3])});
        }
    return rows;
}

std::optional<std::pair<std::vector<std::uint16_t>, std::vector<std::uint16_t>>>
ReplaceValuesTable::replacement(std::vector<PixelwiseLabelType> const& labels) const
{
    if (labels.empty())
        return std::nullopt;
    std::vector<std::uint16_t> from(256);
    std::vector<std::uint16_t> to(256);
    bool identity = true;
    for (std::size_t value = 0; value < 256; ++value)
    {
        from[value] = std::uint16_t(value);
        // Targets are values of labels, so a value without a label cannot map to itself. The
        // identity result therefore needs a label for each of the 256 values.
        to[value] = labels[target(std::uint8_t(value), labels)].value;
        identity = identity && to[value] == value;
    }
    if (identity)
        return std::nullopt;
    return std::pair(std::move(from), std::move(to));
}

}    // namespace Ombrelix
