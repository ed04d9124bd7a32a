#include "segmentation/InstanceFrame.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace Ombrelix::Contouring {

std::uint32_t InstanceFrame::number(int x, int y, int z) const
{
    if (m_runs.empty())
        return 0;
    std::size_t const row = std::size_t(z) * std::size_t(m_descriptor.height()) + std::size_t(y);
    auto const first = m_runs.begin() + m_rowStarts[row];
    auto const last = m_runs.begin() + m_rowStarts[row + 1];
    auto const run = std::upper_bound(first, last, x, [](int at, Run const& candidate) { return at < candidate.end; });
    return run != last && run->begin <= x ? run->number : 0;
}

void InstanceFrame::overlay(std::vector<Run>& row, Run const& run, std::vector<Run>& scratch)
{
    scratch.clear();
    bool placed = false;
    auto place = [&] {
        if (!placed)
            scratch.push_back(run);
        placed = true;
    };
    for (Run const& old : row)
    {
        if (old.end <= run.begin)
        {
            scratch.push_back(old);
            continue;
        }
        if (old.begin < run.begin)
            scratch.push_back({old.begin, run.begin, old.number});
        place();
        if (old.end > run.end)
            scratch.push_back({std::max(old.begin, run.end), old.end, old.number});
    }
    place();
    row.swap(scratch);
}

InstanceFrame InstanceFrame::updated(std::uint32_t present, std::vector<Painting> const& paintings) const
{
    // The covered stretches of every footprint row, in painting order.
    struct Stretch
    {
        std::size_t row;
        Run run;
    };
    std::vector<Stretch> stretches;
    for (Painting const& painting : paintings)
    {
        Seg::ContourFootprint const& footprint = *painting.footprint;
        std::uint8_t const* values = footprint.values.data();
        for (int z = 0; z < footprint.size.z(); ++z)
            for (int y = 0; y < footprint.size.y(); ++y, values += footprint.size.x())
            {
                std::size_t const row = std::size_t(footprint.origin.z() + z) * std::size_t(m_descriptor.height()) + std::size_t(footprint.origin.y() + y);
                std::uint8_t const* const rowEnd = values + footprint.size.x();
                for (auto const* begin = static_cast<std::uint8_t const*>(std::memchr(values, 1, footprint.size.x())); begin;)
                {
                    std::uint8_t const* end = begin;
                    while (end < rowEnd && *end == 1)
                        ++end;
                    stretches.push_back({row, {footprint.origin.x() + int(begin - values), footprint.origin.x() + int(end - values), painting.number}});
                    begin = static_cast<std::uint8_t const*>(std::memchr(end, 1, std::size_t(rowEnd - end)));
                }
            }
    }
    // Grouped by row, keeping the painting order within a row.
    std::size_t const rows = rowCount();
    std::vector<std::uint32_t> rowSpans(rows + 1, 0);
    for (Stretch const& stretch : stretches)
        ++rowSpans[stretch.row + 1];
    std::partial_sum(rowSpans.begin(), rowSpans.end(), rowSpans.begin());
    std::vector<Run> spans(stretches.size());
    std::vector<std::uint32_t> next(rowSpans.begin(), rowSpans.end() - 1);
    for (Stretch const& stretch : stretches)
        spans[next[stretch.row]++] = stretch.run;

    InstanceFrame result(m_descriptor);
    result.m_rowStarts.reserve(rows + 1);
    std::vector<Run> row, scratch;
    for (std::size_t r = 0; r < rows; ++r)
    {
        result.m_rowStarts.push_back(std::uint32_t(result.m_runs.size()));
        row.clear();
        if (!m_runs.empty())
            std::copy_if(m_runs.begin() + m_rowStarts[r], m_runs.begin() + m_rowStarts[r + 1], std::back_inserter(row),
                         [present](Run const& old) { return old.number > present; });
        for (std::uint32_t k = rowSpans[r]; k < rowSpans[r + 1]; ++k)
            overlay(row, spans[k], scratch);
        result.m_runs.insert(result.m_runs.end(), row.begin(), row.end());
    }
    result.m_rowStarts.push_back(std::uint32_t(result.m_runs.size()));
    if (result.m_runs.empty())
        result.m_rowStarts = {};
    return result;
}

}    // namespace Ombrelix::Contouring
