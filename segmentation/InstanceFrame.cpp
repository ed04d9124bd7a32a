/*
 * Paints contour footprints into rows of runs and looks numbers up in them. An update first
 * collects the covered stretches of the footprints and groups them by row, then copies each old
 * row without the numbers being redrawn and overlays the row's stretches in painting order. The
 * overlay keeps the runs of a row sorted and disjoint, which the binary search of the lookup
 * depends on. The result is a new frame, while the working buffers are reused per thread.
 */
#include "segmentation/InstanceFrame.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace Ombrelix::Contouring {

namespace {

/// The end of the stretch of covered voxels (value 1) that starts at `begin`, eight at a time while they last.
std::uint8_t const* coveredUntil(std::uint8_t const* begin, std::uint8_t const* end)
{
    // Eight bytes of value 1 read as one word; the bytes are all equal, so the machine's byte
    // order does not matter.
    constexpr std::uint64_t eightCovered = 0x0101010101010101ull;
    for (std::uint64_t word = 0; end - begin >= 8; begin += 8)
    {
        std::memcpy(&word, begin, 8);
        // `begin` stays in front of the word that differs, and the byte loop below finds the exact
        // end within it.
        if (word != eightCovered)
            break;
    }
    while (begin < end && *begin == 1)
        ++begin;
    return begin;
}

}    // namespace

std::uint32_t InstanceFrame::number(int x, int y, int z) const
{
    if (m_runs.empty())
        return 0;
    std::size_t const row = std::size_t(z) * std::size_t(m_descriptor.height()) + std::size_t(y);
    auto const first = m_runs.begin() + m_rowStarts[row];
    auto const last = m_runs.begin() + m_rowStarts[row + 1];
    // The first run ending after x is the only one that can hold it. With runs [2, 5) and [5, 9),
    // x = 5 skips the first and finds the second; x = 1 finds the first, which begins past x, so
    // the answer is 0.
    auto const run = std::upper_bound(first, last, x, [](int at, Run const& candidate) { return at < candidate.end; });
    return run != last && run->begin <= x ? run->number : 0;
}

// Rebuilds the row in `scratch` from left to right. A run [3, 6) of number 2 over [0, 10) of
// number 1 gives [0, 3) of 1, [3, 6) of 2 and [6, 10) of 1.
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
        // The max keeps a run that starts beyond `run` whole and cuts one that reaches out from
        // under it.
        if (old.end > run.end)
            scratch.push_back({std::max(old.begin, run.end), old.end, old.number});
    }
    // Still to be placed when the row was empty or ended before `run` begins.
    place();
    row.swap(scratch);
}

struct InstanceFrame::Workspace
{
    struct Stretch
    {
        std::size_t row;
        Run run;
    };

    std::vector<Stretch> found;
    /// Per row the index of its first stretch in `stretches`, and the end of the last row's.
    std::vector<std::uint32_t> rowStarts;
    std::vector<Run> stretches;
    std::vector<std::uint32_t> next;
    std::vector<Run> runs, row, scratch;
};

void InstanceFrame::groupStretchesByRow(std::vector<Painting> const& paintings, Workspace& workspace) const
{
    workspace.found.clear();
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
                    std::uint8_t const* const end = coveredUntil(begin, rowEnd);
                    workspace.found.push_back({row, {footprint.origin.x() + int(begin - values), footprint.origin.x() + int(end - values), painting.number}});
                    // At the end of the row the length is 0, memchr finds nothing and the loop
                    // ends.
                    begin = static_cast<std::uint8_t const*>(std::memchr(end, 1, std::size_t(rowEnd - end)));
                }
            }
    }
    // Counted per row, then placed: grouped without a sort.
    workspace.rowStarts.assign(rowCount() + 1, 0);
    // Counts go one slot to the right so that their sums become start indices: stretches in rows
    // 0, 2 and 0 of three rows count as 0, 2, 0, 1 and sum to 0, 2, 2, 3.
    for (Workspace::Stretch const& stretch : workspace.found)
        ++workspace.rowStarts[stretch.row + 1];
    std::partial_sum(workspace.rowStarts.begin(), workspace.rowStarts.end(), workspace.rowStarts.begin());
    workspace.stretches.resize(workspace.found.size());
    workspace.next.assign(workspace.rowStarts.begin(), workspace.rowStarts.end() - 1);
    for (Workspace::Stretch const& stretch : workspace.found)
        workspace.stretches[workspace.next[stretch.row]++] = stretch.run;
}

InstanceFrame InstanceFrame::updated(std::uint32_t present, std::vector<Painting> const& paintings) const
{
    // Buffers freed after every frame would have the allocator give their pages back to the kernel and fault them
    // in again for the next frame, a good part of an update's time on a busy machine.
    thread_local Workspace workspace;
    groupStretchesByRow(paintings, workspace);
    std::size_t const rows = rowCount();
    InstanceFrame result(m_descriptor);
    result.m_rowStarts.reserve(rows + 1);
    std::vector<Run>& runs = workspace.runs;
    runs.clear();
    for (std::size_t r = 0; r < rows; ++r)
    {
        result.m_rowStarts.push_back(std::uint32_t(runs.size()));
        std::vector<Run>& row = workspace.row;
        row.clear();
        // A frame without runs has no row starts to index either.
        if (!m_runs.empty())
            std::copy_if(m_runs.begin() + m_rowStarts[r], m_runs.begin() + m_rowStarts[r + 1], std::back_inserter(row),
                         [present](Run const& old) { return old.number > present; });
        for (std::uint32_t k = workspace.rowStarts[r]; k < workspace.rowStarts[r + 1]; ++k)
            overlay(row, workspace.stretches[k], workspace.scratch);
        runs.insert(runs.end(), row.begin(), row.end());
    }
    result.m_rowStarts.push_back(std::uint32_t(runs.size()));
    // Copied rather than moved, so that the workspace keeps its grown buffer for the next update.
    result.m_runs.assign(runs.begin(), runs.end());
    if (result.m_runs.empty())
        result.m_rowStarts = {};
    return result;
}

}    // namespace Ombrelix::Contouring
