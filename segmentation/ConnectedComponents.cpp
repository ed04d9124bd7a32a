/*
 * Splits a frame into face-connected regions of equal value class, numbers the largest in one byte
 * per voxel, and edits such numbered images. Labelling works on runs along x instead of voxels:
 * `frameRuns` builds and unites them, `collectRegions` numbers the trees, `keptRegions` picks and
 * orders them, and `RegionLabelling` writes the result. `analyse` adds the handling of background
 * and locked labels. The functions that cut, split or reassign end in `mapAndCompactComponents`,
 * which closes the gaps between numbers, so tables keyed by number must go through its
 * renumbering.
 */
#include "segmentation/ConnectedComponents.h"

#include "sdk/core/Log.h"
#include "sdk/core/UninitializedAllocator.h"

#include <fmt/format.h>


#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <omp.h>

namespace Ombrelix::ConnectedComponents {

namespace {

/// Voxels per value, counted in parallel.
std::array<std::int64_t, componentNumberCount> valueHistogram(ComponentImage const& image)
{
    // `histogram` is shared and changed only in the critical section, which spans the whole
    // merging loop; the counting goes to each thread's `local`, so no single increment needs a
    // lock.
    std::array<std::int64_t, componentNumberCount> histogram{};
    std::uint8_t const* const values = image.pointer();
    std::int64_t const count = std::int64_t(image.elementCount());
#pragma omp parallel
    {
        std::array<std::int64_t, componentNumberCount> local{};
#pragma omp for schedule(static)
        for (std::int64_t i = 0; i < count; ++i)
            ++local[values[i]];
#pragma omp critical
        for (std::size_t v = 0; v < local.size(); ++v)
            histogram[v] += local[v];
    }
    return histogram;
}

// Each voxel is looked up once by its old value, so shifts do not chain: with 3 → 2 and 2 → 1 in
// the table, a voxel of 3 ends as 2.
void applyTable(ComponentImage& image, std::array<std::uint8_t, componentNumberCount> const& table)
{
    std::uint8_t* const values = image.pointer();
    std::int64_t const count = std::int64_t(image.elementCount());
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; ++i)
        values[i] = table[values[i]];
}

}    // namespace

namespace Detail {

namespace {

// Throws before any labelling is done. Run indices, offsets and voxels within a region are held in
// `std::int32_t`; as a run has at least one voxel, the voxel limit bounds them all.
void checkLabellingSizes(ComponentImage const& input, ComponentImage const& output)
{
    if (input.channels() != 1 || output.elementCount() != input.elementCount())
        throw std::invalid_argument("The component image does not match the label map");
    if (std::int64_t(input.elementCount()) > maximumVoxelCount)
        throw std::length_error(fmt::format("The frame has {} voxels; connected components can be found in at most {}",
                                            input.elementCount(), maximumVoxelCount));
}

/// Below this many voxels the labelling runs on the calling thread: waking the OpenMP team costs more.
constexpr std::int64_t parallelVoxels = std::int64_t(1) << 18;

/// Runs of voxels of one value class along x, row by row in voxel index order; a row is (y, z), row r = y + H·z.
/// Per run or per row: filled in full right after they are sized, so their fresh pages are first touched by the
/// threads that fill them.
template <class T>
using RunArray = std::vector<T, UninitializedAllocator<T>>;

// Runs tile each row from x = 0 to the width without gaps, background included, and none crosses
// into the next row. With a class for each value, the row 5 5 0 7 becomes [0, 2), [2, 3) and [3,
// 4). The searches with `std::upper_bound` and the walks along neighbouring rows rely on this
// tiling.
struct Runs
{
    RunArray<std::int32_t> begin, end;    // x range [begin, end)
    RunArray<std::uint8_t> valueClass;
    RunArray<std::int32_t> parent;    // union–find over runs; a parent never has a larger index
    RunArray<std::int32_t> rowFirst;    // first run of each row, one more entry for the end
};

// Path halving: each step points a run at its grandparent, which shortens the path for later
// searches. Parents only move to smaller or equal indices, so the order noted in `Runs` holds.
std::int32_t findRun(std::int32_t* parent, std::int32_t run)
{
    while (parent[run] != run)
    {
        parent[run] = parent[parent[run]];
        run = parent[run];
    }
    return run;
}

// The smaller root becomes the parent, whatever the tree sizes, so that a root is the first run of
// its tree. `collectRegions` relies on this when it takes the root as a region's first run.
void uniteRuns(std::int32_t* parent, std::int32_t a, std::int32_t b)
{
    a = findRun(parent, a);
    b = findRun(parent, b);
    if (a < b)
        parent[b] = a;
    else if (b < a)
        parent[a] = b;
}

/// Unites the face-touching runs of equal class of rows [a, aEnd) and [b, bEnd) (run ranges, each sorted by x);
/// `bias` is subtracted from run indices to index `parent`.
void uniteRows(Runs const& runs, std::int32_t* parent, std::int32_t bias, std::int32_t a, std::int32_t aEnd, std::int32_t b,
               std::int32_t bEnd)
{
    // Walks both rows at once and moves on from the run that ends first. With [0, 3), [3, 6)
    // against [0, 4), [4, 6), the pairs compared are first with first, second with first, then
    // second with second; equal ends advance both sides.
    while (a < aEnd && b < bEnd)
    {
        std::int32_t const aLast = runs.end[std::size_t(a)], bLast = runs.end[std::size_t(b)];
        // One shared x is needed: runs [0, 3) and [3, 6) of neighbouring rows meet only along an
        // edge and stay apart.
        if (runs.valueClass[std::size_t(a)] == runs.valueClass[std::size_t(b)] &&
            std::max(runs.begin[std::size_t(a)], runs.begin[std::size_t(b)]) < std::min(aLast, bLast))
            uniteRuns(parent, a - bias, b - bias);
        if (aLast <= bLast)
            ++a;
        if (bLast <= aLast)
            ++b;
    }
}

/// The end of the run of `valueClass` that goes on at `x` in `line`: skips equal bytes eight at a time.
std::int64_t runEnd(std::uint8_t const* line, std::int64_t x, std::int64_t width, ValueClasses const& classes, std::uint8_t valueClass)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first differing byte is the lowest set one");
    std::uint64_t constexpr everyByte = 0x0101010101010101u;
    // The voxel before `x` must belong to the run, so `x` is at least 1; its value is the first
    // one skipped. `x` may already equal `width`, in which case nothing is read beyond the row and
    // `x` is returned.
    std::uint8_t value = line[x - 1];
    for (;;)
    {
        // Multiplying copies the byte into all eight positions, 7 becoming 0x0707070707070707, so
        // one XOR compares eight voxels and leaves zero bytes where they agree.
        std::uint64_t const repeated = value * everyByte;
        for (; x + 8 <= width; x += 8)
        {
            std::uint64_t word;
            std::memcpy(&word, line + x, sizeof word);
            if (std::uint64_t const differs = word ^ repeated)
            {
                // The lowest set bit lies in the first differing byte: if bytes 0 and 1 agree and
                // byte 2 differs, it is one of bits 16 to 23, and dividing by 8 adds 2 to `x`.
                x += __builtin_ctzll(differs) / 8;
                break;
            }
        }
        // Finishes the last voxels of the row, fewer than eight. After a word that differed,
        // `line[x]` is already another value and the loop stops at once.
        while (x < width && line[x] == value)
            ++x;
        if (x == width || classes[line[x]] != valueClass)
            return x;
        // Another value of the same class continues the run, so the skipping starts over with that
        // value. In `analyse`, a locked label beside the background is such a case.
        value = line[x++];
    }
}

/// Splits rows [firstRow, lastRow) into runs and unites the runs of neighbouring rows inside that range; run indices
/// start at 0.
Runs slabRuns(std::uint8_t const* values, ValueClasses const& classes, std::int64_t width, std::int64_t height, std::int64_t firstRow,
              std::int64_t lastRow)
{
    Runs runs;
    for (std::int64_t row = firstRow; row < lastRow; ++row)
    {
        // Recorded before the row's runs are added. With the closing entry after the loop, row i
        // of the slab owns the runs from `rowFirst[i]` up to `rowFirst[i + 1]`.
        runs.rowFirst.push_back(std::int32_t(runs.begin.size()));
        std::uint8_t const* const line = values + row * width;
        for (std::int64_t x = 0; x < width;)
        {
            std::int64_t const begin = x;
            std::uint8_t const valueClass = classes[line[x]];
            x = runEnd(line, x + 1, width, classes, valueClass);
            runs.begin.push_back(std::int32_t(begin));
            runs.end.push_back(std::int32_t(x));
            runs.valueClass.push_back(valueClass);
            runs.parent.push_back(std::int32_t(runs.parent.size()));
        }
    }
    runs.rowFirst.push_back(std::int32_t(runs.begin.size()));
    // Taken only once all runs are pushed, since growing the vector could move the array.
    std::int32_t* const parent = runs.parent.data();
    // Looks back one row in y, except on the first row of a slice, and one slice in z. With height
    // 10 and a slab from row 15, row 17 joins 16, row 20 skips 19 because it opens a slice, and
    // row 25 joins 15. Neighbours before `firstRow` are left to `frameRuns`, so slabs can be built
    // independently of each other.
    for (std::int64_t row = firstRow; row < lastRow; ++row)
    {
        std::size_t const local = std::size_t(row - firstRow);
        std::int32_t const first = runs.rowFirst[local], last = runs.rowFirst[local + 1];
        if (row % height != 0 && row - 1 >= firstRow)
            uniteRows(runs, parent, 0, runs.rowFirst[local - 1], first, first, last);
        if (row - height >= firstRow)
            uniteRows(runs, parent, 0, runs.rowFirst[std::size_t(row - height - firstRow)],
                      runs.rowFirst[std::size_t(row - height - firstRow + 1)], first, last);
    }
    return runs;
}

/// The runs of the whole frame, labelled in slabs of rows in parallel and joined across the slab borders.
Runs frameRuns(ComponentImage const& input, ValueClasses const& classes, int slabs)
{
    std::int64_t const width = input.width(), height = input.height(), rows = height * input.slices();
    // Slab s covers the rows from entry s up to entry s + 1. Ten rows in four slabs give 0, 2, 5,
    // 7, 10; multiplying before dividing spreads the remainder over the slabs.
    std::vector<std::int64_t> slabRows(std::size_t(slabs) + 1);
    for (int s = 0; s <= slabs; ++s)
        slabRows[std::size_t(s)] = rows * s / slabs;
    std::vector<Runs> parts(static_cast<std::size_t>(slabs));
    // More slabs than threads, handed out as threads come free: on a busy machine a thread that loses its core
    // holds up only its own slab.
#pragma omp parallel for schedule(dynamic, 1) if (slabs > 1)
    for (int s = 0; s < slabs; ++s)
        parts[std::size_t(s)] = slabRuns(input.pointer(), classes, width, height, slabRows[std::size_t(s)], slabRows[std::size_t(s) + 1]);

    // Prefix sums turn run indices of a slab into those of the frame: slabs of 5, 3 and 4 runs
    // give 0, 5, 8 and 12, the last being the total.
    std::vector<std::int32_t> offsets(std::size_t(slabs) + 1, 0);
    for (int s = 0; s < slabs; ++s)
        offsets[std::size_t(s) + 1] = offsets[std::size_t(s)] + std::int32_t(parts[std::size_t(s)].begin.size());
    Runs runs;
    std::size_t const total = std::size_t(offsets.back());
    runs.begin.resize(total);
    runs.end.resize(total);
    runs.valueClass.resize(total);
    runs.parent.resize(total);
    runs.rowFirst.resize(std::size_t(rows) + 1);
#pragma omp parallel for schedule(dynamic, 1) if (slabs > 1)
    for (int s = 0; s < slabs; ++s)
    {
        // Each slab copies into its own stretch of the arrays, so the threads need no lock.
        // Parents shift by the same offset as the runs and still point to the same or an earlier
        // run.
        Runs const& part = parts[std::size_t(s)];
        std::int32_t const offset = offsets[std::size_t(s)];
        std::copy(part.begin.begin(), part.begin.end(), runs.begin.begin() + offset);
        std::copy(part.end.begin(), part.end.end(), runs.end.begin() + offset);
        std::copy(part.valueClass.begin(), part.valueClass.end(), runs.valueClass.begin() + offset);
        for (std::size_t r = 0; r < part.parent.size(); ++r)
            runs.parent[std::size_t(offset) + r] = part.parent[r] + offset;
        // The slab's closing entry is left out, as that index belongs to the next slab's first
        // row. The frame's own closing entry is set after the loop.
        for (std::size_t r = 0; r + 1 < part.rowFirst.size(); ++r)
            runs.rowFirst[std::size_t(slabRows[std::size_t(s)]) + r] = part.rowFirst[r] + offset;
    }
    runs.rowFirst.back() = std::int32_t(total);

    // Rows whose neighbour in y or z lies in an earlier slab.
    std::int32_t* const parent = runs.parent.data();
    // Runs on one thread because these unions change trees that span several slabs. Only the first
    // `height` rows of a slab can have their z neighbour before it, and that neighbour may be
    // several slabs back when slabs are thinner than a slice.
    for (int s = 1; s < slabs; ++s)
    {
        std::int64_t const firstRow = slabRows[std::size_t(s)];
        for (std::int64_t row = firstRow; row < std::min(slabRows[std::size_t(s) + 1], firstRow + height); ++row)
        {
            std::int32_t const first = runs.rowFirst[std::size_t(row)], last = runs.rowFirst[std::size_t(row) + 1];
            // Only the slab's first row has its y neighbour in another slab; `slabRuns` has joined
            // the later rows already.
            if (row == firstRow && row % height != 0)
                uniteRows(runs, parent, 0, runs.rowFirst[std::size_t(row) - 1], first, first, last);
            if (row - height >= 0)
                uniteRows(runs, parent, 0, runs.rowFirst[std::size_t(row - height)], runs.rowFirst[std::size_t(row - height) + 1], first,
                          last);
        }
    }
    return runs;
}

/// Regions as runs: the region of each run, numbered by first run, and each region's size and first run.
struct Regions
{
    RunArray<std::int32_t> ofRun;
    std::vector<std::int64_t> size;
    std::vector<std::int32_t> firstRun;
};

Regions collectRegions(Runs const& runs, bool parallel)
{
    Regions regions;
    std::int64_t const count = std::int64_t(runs.parent.size());
    regions.ofRun.resize(runs.parent.size());
    std::int32_t const* const parent = runs.parent.data();
    std::int32_t* const ofRun = regions.ofRun.data();
    // Roots first (the forest is only read), then regions numbered by their root, which is their first run, in
    // chunks counted in parallel.
    int const chunks = parallel ? 8 * omp_get_max_threads() : 1;
    // Holds each chunk's root count one place late and, after the summing below, the first region
    // number of each chunk: counts 2, 0 and 3 end as 0, 2, 2, 5.
    std::vector<std::int32_t> rootsBefore(std::size_t(chunks) + 1, 0);
#pragma omp parallel if (parallel)
    {
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < chunks; ++c)
        {
            std::int32_t roots = 0;
            // This pass and the numbering pass must cut the runs at the same bounds, or a chunk
            // would hand out more or fewer numbers than were counted for it.
            for (std::int64_t r = count * c / chunks; r < count * (c + 1) / chunks; ++r)
            {
                // Unlike in `findRun`, no path is shortened here, since several threads walk the
                // same trees.
                std::int32_t root = parent[r];
                while (parent[root] != root)
                    root = parent[root];
                ofRun[r] = root;
                roots += root == r;
            }
            rootsBefore[std::size_t(c) + 1] = roots;
        }
#pragma omp single
        {
            // The barriers at the end of the counting loop and of this single block keep the
            // order: all chunks are counted before the sum, and the arrays have their size before
            // a thread numbers its roots.
            for (int c = 0; c < chunks; ++c)
                rootsBefore[std::size_t(c) + 1] += rootsBefore[std::size_t(c)];
            regions.size.assign(std::size_t(rootsBefore.back()), 0);
            regions.firstRun.resize(std::size_t(rootsBefore.back()));
        }
        // Roots take their region's number, kept negative (-1 - number) to tell it from the root index that the other
        // runs hold until every root has its number; then the other runs take their root's, then all turn positive.
#pragma omp for schedule(dynamic, 1)
        for (int c = 0; c < chunks; ++c)
        {
            std::int32_t region = rootsBefore[std::size_t(c)];
            for (std::int64_t r = count * c / chunks; r < count * (c + 1) / chunks; ++r)
                if (ofRun[r] == r)
                {
                    regions.firstRun[std::size_t(region)] = std::int32_t(r);
                    // Region 0 is stored as -1 and region 2 as -3, so a negative entry is a number
                    // and cannot be mistaken for run 0.
                    ofRun[r] = -1 - region++;
                }
        }
#pragma omp for schedule(dynamic, 1)
        // Entries of roots are already negative and are not written in this pass, so a thread can
        // read them while others fill in their own runs. Doing this together with the numbering
        // could read a root that has no number yet.
        for (int c = 0; c < chunks; ++c)
            for (std::int64_t r = count * c / chunks; r < count * (c + 1) / chunks; ++r)
                if (ofRun[r] >= 0)
                    ofRun[r] = ofRun[ofRun[r]];
#pragma omp for schedule(static)
        // The same formula undoes itself: -3 turns back into region 2.
        for (std::int64_t r = 0; r < count; ++r)
            ofRun[r] = -1 - ofRun[r];
    }
    // Adds up run lengths on one thread, because the runs of one region can lie in several chunks
    // and would write to the same sum.
    for (std::int64_t r = 0; r < count; ++r)
        regions.size[std::size_t(ofRun[r])] += runs.end[std::size_t(r)] - runs.begin[std::size_t(r)];
    return regions;
}

/// The root a union by size with path halving over the voxels of one region gives it, visiting the voxels in index order
/// and uniting each with its +x, +y and +z neighbours in that order (the larger tree takes the other, the voxel's own
/// tree on equal sizes). Equal-sized regions are ordered by this root.
class VoxelOrderRoot
{
public:
    // Keeps references to `runs` and `runOffset`, which must outlive the object. Objects on
    // several threads can share one `runOffset` as long as they work on different regions, because
    // a call touches only the entries of its region's runs. `m_parent` and `m_size` belong to the
    // object and are refilled for each region.
    VoxelOrderRoot(Runs const& runs, std::int64_t width, std::int64_t height, std::int64_t depth, std::vector<std::int32_t>& runOffset)
        : m_runs(runs), m_width(width), m_height(height), m_depth(depth), m_runOffset(runOffset)
    {
    }

    /// `regionRuns`: the runs of the region in index order; `size`: its voxels.
    std::int64_t operator()(std::vector<std::int32_t> const& regionRuns, std::int64_t size)
    {
        // Laying the region's runs end to end gives its voxels local indices from 0 in the same
        // order as their frame indices. The union arrays then need `size` entries, not one for
        // each voxel of the frame.
        std::vector<std::int64_t> rows(regionRuns.size());
        std::int32_t offset = 0;
        for (std::size_t k = 0; k < regionRuns.size(); ++k)
        {
            std::int32_t const run = regionRuns[k];
            // The last row that starts at or before the run: with `rowFirst` 0, 2, 5, run 3 finds
            // entry 2 and, less one, row 1.
            rows[k] = std::upper_bound(m_runs.rowFirst.begin(), m_runs.rowFirst.end(), run) - m_runs.rowFirst.begin() - 1;
            m_runOffset[std::size_t(run)] = offset;
            offset += m_runs.end[std::size_t(run)] - m_runs.begin[std::size_t(run)];
        }
        m_parent.resize(std::size_t(size));
        m_size.assign(std::size_t(size), 1);
        for (std::int32_t v = 0; v < std::int32_t(size); ++v)
            m_parent[std::size_t(v)] = v;
        // The root need not be the first voxel. Take one voxel at x = 2 above a row of three at x
        // = 0 to 2, with local indices 0 and 1 to 3. Voxel 0 takes 3 below it, and voxel 1 takes
        // 2. When voxel 2 meets 3, both trees have two voxels, so root 1 takes root 0 and the
        // result is voxel 1.
        for (std::size_t k = 0; k < regionRuns.size(); ++k)
        {
            std::int32_t const run = regionRuns[k];
            std::int64_t const row = rows[k];
            std::int32_t const begin = m_runs.begin[std::size_t(run)], end = m_runs.end[std::size_t(run)];
            // Row -1 stands for no neighbour, here at the last y of a slice and below in the last
            // slice; row + 1 would otherwise reach into the next slice.
            Neighbour below = neighbour(run, row % m_height + 1 < m_height ? row + 1 : -1);
            Neighbour behind = neighbour(run, row / m_height + 1 < m_depth ? row + m_height : -1);
            std::int32_t const first = m_runOffset[std::size_t(run)];
            for (std::int32_t x = begin; x < end; ++x)
            {
                std::int32_t const voxel = first + (x - begin);
                if (x + 1 < end)
                    unite(voxel + 1, voxel);
                uniteWith(below, x, voxel);
                uniteWith(behind, x, voxel);
            }
        }
        // The region is connected, so after all unions voxel 0 leads to the one root they share.
        std::int32_t root = find(0);
        // Needs no end test, because the root is below `size` and the runs cover all local
        // indices. With runs of 3 and 4 voxels, root 5 lies in the second, 2 voxels after its
        // begin.
        for (std::size_t k = 0;; ++k)
        {
            std::int32_t const run = regionRuns[k];
            std::int32_t const length = m_runs.end[std::size_t(run)] - m_runs.begin[std::size_t(run)];
            if (root < m_runOffset[std::size_t(run)] + length)
                return rows[k] * m_width + m_runs.begin[std::size_t(run)] + (root - m_runOffset[std::size_t(run)]);
        }
    }

private:
    /// The runs of a neighbouring row, walked along x; empty without that row.
    struct Neighbour
    {
        // `run` equal to `last` marks an absent row, which `uniteWith` passes over.
        std::int32_t run = 0, last = 0;
        std::uint8_t valueClass = 0;
    };

    Neighbour neighbour(std::int32_t run, std::int64_t row) const
    {
        if (row < 0)
            return {};
        auto const first = m_runs.rowFirst.begin() + row;
        // The run of that row containing this run's first x.
        std::int32_t at = std::int32_t(std::upper_bound(m_runs.begin.begin() + first[0], m_runs.begin.begin() + first[1],
                                                        m_runs.begin[std::size_t(run)]) -
                                       m_runs.begin.begin() - 1);
        // The class is that of the run being visited, not of the neighbouring one, so that
        // `uniteWith` can compare each run it walks over with it.
        return {at, first[1], m_runs.valueClass[std::size_t(run)]};
    }

    void uniteWith(Neighbour& next, std::int32_t x, std::int32_t voxel)
    {
        if (next.run >= next.last)
            return;
        // `x` grows from call to call, so the walk only goes forward. As the runs tile the row,
        // one of them ends beyond `x` and the loop stops inside the row.
        while (m_runs.end[std::size_t(next.run)] <= x)
            ++next.run;
        // Equal class at the same x means both runs are in the same region, so the neighbour's
        // offset was set in this call. Without this test, the offset of another region's run would
        // be used as a local index.
        if (m_runs.valueClass[std::size_t(next.run)] == next.valueClass)
            unite(m_runOffset[std::size_t(next.run)] + (x - m_runs.begin[std::size_t(next.run)]), voxel);
    }

    std::int32_t find(std::int32_t node)
    {
        while (m_parent[std::size_t(node)] != node)
        {
            m_parent[std::size_t(node)] = m_parent[std::size_t(m_parent[std::size_t(node)])];
            node = m_parent[std::size_t(node)];
        }
        return node;
    }

    void unite(std::int32_t j, std::int32_t i)
    {
        // The tie rule decides the root: the visited voxel's tree `ri` yields only to a strictly
        // larger one. Swapping the arguments or changing the order of the calls would renumber
        // components of equal size.
        std::int32_t const rj = find(j), ri = find(i);
        if (rj == ri)
            return;
        if (m_size[std::size_t(rj)] > m_size[std::size_t(ri)])
        {
            m_parent[std::size_t(ri)] = rj;
            m_size[std::size_t(rj)] += m_size[std::size_t(ri)];
        }
        else
        {
            m_parent[std::size_t(rj)] = ri;
            m_size[std::size_t(ri)] += m_size[std::size_t(rj)];
        }
    }

    Runs const& m_runs;
    std::int64_t m_width, m_height, m_depth;
    std::vector<std::int32_t>& m_runOffset;
    std::vector<std::int32_t> m_parent, m_size;
};

/// The kept regions in numbering order: largest first, equal sizes by their voxel-order root.
std::vector<std::int32_t> keptRegions(Runs const& runs, Regions const& regions, ComponentImage const& input, int minimumSize,
                                      int maximumCount, std::int64_t* regionsOfMinimumSize, bool parallel)
{
    std::vector<std::int32_t> candidates;
    for (std::size_t r = 0; r < regions.size.size(); ++r)
        if (regions.size[r] >= minimumSize)
            candidates.push_back(std::int32_t(r));
    // Taken before the limits below apply, so `analyse` can work out how many regions were left
    // out.
    if (regionsOfMinimumSize)
        *regionsOfMinimumSize = std::int64_t(candidates.size());
    // Number 0 is taken by the voxels of dropped regions, so one number fewer is available. A
    // negative `maximumCount` sets no further limit.
    std::size_t kept = std::min<std::size_t>(candidates.size(), componentNumberCount - 1);
    if (maximumCount >= 0)
        kept = std::min(kept, std::size_t(maximumCount));
    if (kept == 0)
        return {};

    // Everything larger than the kept count's size is kept; of that size, the roots decide which.
    auto const larger = [&regions](std::int32_t a, std::int32_t b) { return regions.size[std::size_t(a)] > regions.size[std::size_t(b)]; };
    // With sizes 9, 7, 7, 7, 2 and two to keep, the second largest size is 7. The region of 2
    // goes, while all three of size 7 stay candidates until their roots settle which one gets the
    // second place. Regions too small to be kept thus never cost a simulation.
    std::nth_element(candidates.begin(), candidates.begin() + std::ptrdiff_t(kept - 1), candidates.end(), larger);
    std::int64_t const smallestKept = regions.size[std::size_t(candidates[kept - 1])];
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](std::int32_t r) { return regions.size[std::size_t(r)] < smallestKept; }),
                     candidates.end());
    // Puts regions of equal size side by side, which the comparison with the previous and next
    // candidate below depends on.
    std::sort(candidates.begin(), candidates.end(),
              [&](std::int32_t a, std::int32_t b) { return larger(a, b) || (!larger(b, a) && a < b); });

    // Regions that share their size need their roots; a region of one or two voxels has its first voxel as root.
    std::vector<std::int64_t> root(candidates.size(), -1);
    // Maps a region to its place in `simulated`, or -1, so that a single pass over the runs can
    // hand each run to its region.
    std::vector<std::int32_t> slot(regions.size.size(), -1);
    std::vector<std::size_t> simulated;
    for (std::size_t k = 0; k < candidates.size(); ++k)
    {
        std::int64_t const size = regions.size[std::size_t(candidates[k])];
        bool const shared = (k > 0 && regions.size[std::size_t(candidates[k - 1])] == size) ||
                            (k + 1 < candidates.size() && regions.size[std::size_t(candidates[k + 1])] == size);
        if (!shared)
            continue;
        std::int32_t const first = regions.firstRun[std::size_t(candidates[k])];
        std::int64_t const row = std::upper_bound(runs.rowFirst.begin(), runs.rowFirst.end(), first) - runs.rowFirst.begin() - 1;
        // The frame index of the region's first voxel. It is final for one or two voxels, as the
        // first is visited first and wins the tie; for larger regions the simulation replaces it.
        root[k] = row * input.width() + runs.begin[std::size_t(first)];
        if (size > 2)
        {
            slot[std::size_t(candidates[k])] = std::int32_t(simulated.size());
            simulated.push_back(k);
        }
    }
    if (!simulated.empty())
    {
        std::vector<std::vector<std::int32_t>> regionRuns(simulated.size());
        // Going through the runs upwards leaves each list in index order, as `VoxelOrderRoot`
        // requires.
        for (std::size_t r = 0; r < regions.ofRun.size(); ++r)
            if (std::int32_t const s = slot[std::size_t(regions.ofRun[r])]; s >= 0)
                regionRuns[std::size_t(s)].push_back(std::int32_t(r));
        std::vector<std::int32_t> runOffset(runs.begin.size());
#pragma omp parallel if (parallel)
        {
            VoxelOrderRoot voxelOrderRoot(runs, input.width(), input.height(), input.slices(), runOffset);
#pragma omp for schedule(dynamic, 16)
            // Each iteration writes only its own entry of `root`. Regions differ widely in size,
            // so they are handed out in small batches.
            for (std::size_t s = 0; s < simulated.size(); ++s)
                root[simulated[s]] = voxelOrderRoot(regionRuns[s], regions.size[std::size_t(candidates[simulated[s]])]);
        }
    }
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    // Roots are compared only between equal sizes, so the -1 of a region whose size is unique
    // plays no part. Taking the first `kept` entries afterwards drops the surplus regions of the
    // smallest size.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        std::int64_t const sizeA = regions.size[std::size_t(candidates[a])], sizeB = regions.size[std::size_t(candidates[b])];
        return sizeA != sizeB ? sizeA > sizeB : root[a] < root[b];
    });
    std::vector<std::int32_t> result(kept);
    for (std::size_t p = 0; p < kept; ++p)
        result[p] = candidates[order[p]];
    return result;
}

/// A frame split into regions of equal value class, the kept ones numbered 1, 2, … and the others 0.
class RegionLabelling
{
public:
    RegionLabelling(ComponentImage const& input, ValueClasses const& classes, int minimumSize, int maximumCount)
        : m_width(input.width()), m_rows(std::int64_t(input.height()) * input.slices()),
          m_parallel(std::int64_t(input.elementCount()) >= parallelVoxels)
    {
        // At most one slab per row, so that none is empty, and one slab even for a frame without
        // rows. With 8 threads and enough rows there are 32.
        int const slabs = m_parallel ? int(std::clamp<std::int64_t>(slabsPerThread * omp_get_max_threads(), 1, std::max<std::int64_t>(m_rows, 1))) : 1;
        m_runs = frameRuns(input, classes, slabs);
        m_regions = collectRegions(m_runs, m_parallel);
        std::vector<std::int32_t> const kept =
            keptRegions(m_runs, m_regions, input, minimumSize, maximumCount, &m_regionsOfMinimumSize, m_parallel);
        // Regions that are not kept stay 0; the first in `kept` gets 1, the next 2. `keptRegions`
        // returns fewer than `componentNumberCount` regions, so the number fits a byte.
        m_numbers.assign(m_regions.size.size(), 0);
        for (std::size_t p = 0; p < kept.size(); ++p)
            m_numbers[std::size_t(kept[p])] = std::uint8_t(p + 1);
        m_kept = int(kept.size());
    }

    int kept() const { return m_kept; }
    std::int64_t regionsOfMinimumSize() const { return m_regionsOfMinimumSize; }

    /// The number of the voxel at `index`.
    std::uint8_t numberAt(std::int64_t index) const
    {
        // `index` must lie in the frame. With width 10, index 23 is x = 3 in row 2, and its run is
        // the last one of that row that starts at or before 3.
        std::int64_t const row = index / m_width;
        std::int32_t const x = std::int32_t(index % m_width);
        auto const rowBegin = m_runs.begin.begin() + m_runs.rowFirst[std::size_t(row)];
        auto const rowEnd = m_runs.begin.begin() + m_runs.rowFirst[std::size_t(row) + 1];
        std::ptrdiff_t const run = std::upper_bound(rowBegin, rowEnd, x) - m_runs.begin.begin() - 1;
        return m_numbers[std::size_t(m_regions.ofRun[std::size_t(run)])];
    }

    /// Writes every voxel of `output`: `renumbering` of its number.
    void write(ComponentImage& output, std::array<std::uint8_t, componentNumberCount> const& renumbering) const
    {
        // Reads the runs and tables but not the input, so `output` may be the image that was
        // labelled. As the runs tile every row, no voxel is left out, which an output allocated
        // without initial values needs.
        std::uint8_t* const components = output.pointer();
#pragma omp parallel for schedule(dynamic, 256) if (m_parallel)
        for (std::int64_t row = 0; row < m_rows; ++row)
            for (std::int32_t r = m_runs.rowFirst[std::size_t(row)]; r < m_runs.rowFirst[std::size_t(row) + 1]; ++r)
                std::fill(components + row * m_width + m_runs.begin[std::size_t(r)], components + row * m_width + m_runs.end[std::size_t(r)],
                          renumbering[m_numbers[std::size_t(m_regions.ofRun[std::size_t(r)])]]);
    }

private:
    /// Slabs of rows per thread.
    static constexpr int slabsPerThread = 4;

    std::int64_t m_width, m_rows;
    bool m_parallel;
    Runs m_runs;
    Regions m_regions;
    std::vector<std::uint8_t> m_numbers;    // per region
    int m_kept = 0;
    std::int64_t m_regionsOfMinimumSize = 0;
};

std::array<std::uint8_t, componentNumberCount> unchangedNumbers()
{
    std::array<std::uint8_t, componentNumberCount> numbers;
    for (int v = 0; v < componentNumberCount; ++v)
        numbers[std::size_t(v)] = std::uint8_t(v);
    return numbers;
}

}    // namespace

int label(ComponentImage const& input, ComponentImage& output, ValueClasses const& classes, int minimumSize, int maximumCount,
          std::int64_t* regionsOfMinimumSize)
{
    checkLabellingSizes(input, output);
    RegionLabelling const labelling(input, classes, minimumSize, maximumCount);
    if (regionsOfMinimumSize)
        *regionsOfMinimumSize = labelling.regionsOfMinimumSize();
    labelling.write(output, unchangedNumbers());
    // Counts the numbered regions without 0, whereas `MappingResult::count` includes the
    // background.
    return labelling.kept();
}

}    // namespace Detail

int MappingResult::count() const
{
    // Includes the background, since `mapAndCompactComponents` marks 0 as present even if no voxel
    // has it: numbers 0 to 3 give 4. While the numbers have no gaps, this is also the first free
    // number, and callers use it so.
    return int(std::count(present.begin(), present.end(), true));
}

MappingResult mapAndCompactComponents(ComponentImage& image, std::map<std::uint8_t, std::uint8_t> const& mapping,
                                      std::array<bool, componentNumberCount> const* present)
{
    // Counted before the image is rewritten, and used again below to tell which new numbers have
    // voxels.
    std::array<std::int64_t, componentNumberCount> const histogram = valueHistogram(image);
    std::array<bool, componentNumberCount> used{};
    for (std::size_t v = 0; v < used.size(); ++v)
        used[v] = present ? (*present)[v] : histogram[v] > 0;
    // Keeping 0 in place keeps the background apart: the lowest number never becomes background by compaction.
    used[0] = true;

    // A number that is in use and not mapped away moves down by the count of numbers removed
    // before it. With 0, 2 and 5 in use and the mapping 5 → 2, number 2 becomes 1, 5 gets no
    // number of its own, and its voxels follow 2 to 1.
    MappingResult result;
    int removed = 0;
    for (int v = 0; v < componentNumberCount; ++v)
    {
        bool const keeps = used[std::size_t(v)] && mapping.count(std::uint8_t(v)) == 0;
        result.renumbering[std::size_t(v)] = keeps ? std::uint8_t(v - removed) : 0;
        removed += keeps ? 0 : 1;
    }
    // Built after all renumbering is known, as a target may be higher than its source. Targets are
    // followed one step only: a target that is itself mapped or not in use has renumbering 0,
    // which sends the voxels to the background.
    std::array<std::uint8_t, componentNumberCount> table{};
    for (int v = 0; v < componentNumberCount; ++v)
    {
        auto const target = mapping.find(std::uint8_t(v));
        table[std::size_t(v)] = result.renumbering[target == mapping.end() ? std::size_t(v) : target->second];
        if (histogram[std::size_t(v)] > 0)
            result.present[table[std::size_t(v)]] = true;
    }
    result.present[0] = true;
    applyTable(image, table);
    return result;
}

ComponentAssignments reassignLockedLabels(ComponentImage const& input, ComponentImage& output, int& count,
                                          std::array<bool, componentNumberCount> const& locked,
                                          std::map<std::uint8_t, std::uint8_t> const& labelPositions, int* droppedForRoom)
{
    // `input` holds label values and `output` component numbers of the same voxels. `count`
    // includes the background, serves as the first free number and is updated at the end. With
    // nothing locked or sizes that differ, `output` and `count` stay as they are and no assignment
    // is returned.
    int const lockedCount = int(std::count(locked.begin(), locked.end(), true));
    if (lockedCount == 0 || input.elementCount() != output.elementCount())
        return {};
    std::uint8_t const* const values = input.pointer();
    std::uint8_t* const components = output.pointer();
    std::int64_t const voxels = std::int64_t(output.elementCount());
    if (count + lockedCount > componentNumberCount)
    {
        // Makes room by dropping the highest numbers, which in `analyse` belong to the smallest
        // regions. With `count` 250 and 10 locked values, 4 are too many: components 246 to 249
        // become background, `count` becomes 246, and the locked values can take 246 to 255. The
        // background itself is not dropped.
        int const overflow = count + lockedCount - componentNumberCount;
        Log::debug("", "Removing {} because we exceeded 256 components", overflow);
        int const firstDropped = std::max(1, count - overflow);
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < voxels; ++i)
            if (components[i] >= firstDropped)
                components[i] = 0;
        if (droppedForRoom)
            *droppedForRoom = count - firstDropped;
        count = firstDropped;
    }

    // Uses int because all 256 byte values are valid numbers and -1 has to mean that the value is
    // not locked.
    std::array<int, componentNumberCount> reserved;
    reserved.fill(-1);
    std::map<std::uint8_t, std::uint8_t> lockedValues;    // reserved number → value
    for (int v = 0, next = count; v < componentNumberCount && next < componentNumberCount; ++v)
        if (locked[std::size_t(v)])
        {
            reserved[std::size_t(v)] = next;
            lockedValues[std::uint8_t(next++)] = std::uint8_t(v);
        }
#pragma omp parallel for schedule(static)
    // Overwrites whatever number a voxel had. A locked value becomes one component even where its
    // voxels are not connected.
    for (std::int64_t i = 0; i < voxels; ++i)
        if (reserved[values[i]] >= 0)
            components[i] = std::uint8_t(reserved[values[i]]);
    std::string listed;
    for (auto const& [number, value] : lockedValues)
        listed += fmt::format("'{}': '{}', ", number, value);
    Log::debug("", "Re-assigned the following locked components: {}", listed);

    // An empty mapping merges nothing and only closes gaps, such as those left by locked values
    // without voxels or by components that were overwritten entirely.
    MappingResult const compacted = mapAndCompactComponents(output, {});
    count = compacted.count();
    ComponentAssignments assignments;
    for (auto const& [number, value] : lockedValues)
    {
        // A locked label without voxels has no component: its number closed up and must not name the background.
        std::uint8_t const renumbered = compacted.renumbering[number];
        if (renumbered == 0)
            continue;
        // A value that has no entry in `labelPositions` is assigned position 0.
        auto const position = labelPositions.find(value);
        assignments[renumbered] = position == labelPositions.end() ? 0 : position->second;
    }
    return assignments;
}

CutResult cutByMask(ComponentImage& components, ComponentImage const& mask, int count, ComponentAssignments& assignments,
                    ComponentAssignments& locked)
{
    if (mask.elementCount() != components.elementCount())
        return {count, "The cut does not fit the components."};
    std::uint8_t* const numbers = components.pointer();
    std::uint8_t const* const inside = mask.pointer();
    std::size_t const voxels = components.elementCount();
    // Collects the components to be cut before anything is changed, so a refusal below leaves the
    // image and both tables as they were. Background and locked components are not cut.
    std::array<bool, componentNumberCount> touched{};
    for (std::size_t i = 0; i < voxels; ++i)
        if (inside[i] != 0 && numbers[i] != 0 && locked.count(numbers[i]) == 0)
            touched[numbers[i]] = true;
    int const touchedCount = int(std::count(touched.begin(), touched.end(), true));
    // Each touched component needs one more number for its part inside the mask. With `count` 250,
    // six cuts use up 250 to 255, and a seventh would not fit a byte.
    if (count + touchedCount > componentNumberCount)
        return {count, fmt::format("Cutting {} components would need more than {} component numbers; nothing was split.", touchedCount,
                                   componentNumberCount)};
    // New numbers start at `count`, so they are free only if the numbers in use are consecutive
    // from 0.
    std::array<std::uint8_t, componentNumberCount> cutPart{};
    for (int c = 0, next = count; c < componentNumberCount; ++c)
        if (touched[std::size_t(c)])
            cutPart[std::size_t(c)] = std::uint8_t(next++);
    for (std::size_t i = 0; i < voxels; ++i)
        if (inside[i] != 0 && touched[numbers[i]])
            numbers[i] = cutPart[numbers[i]];

    // A component wholly inside the mask has left its old number empty. With `count` 3 and
    // component 1 fully covered, its voxels become 3, and closing the gap turns 2 into 1 and 3
    // into 2.
    MappingResult const compacted = mapAndCompactComponents(components, {});
    // Moves a table to the new numbers. Entries of numbers that have gone are skipped, as their
    // renumbering is 0 and they would otherwise name the background; only the entry of 0 itself
    // may do that.
    auto const follow = [&](ComponentAssignments const& table, bool keepTouched) {
        ComponentAssignments moved;
        for (auto const& [number, position] : table)
            if ((keepTouched || !touched[number]) && (number == 0 || compacted.renumbering[number] != 0))
                moved[compacted.renumbering[number]] = position;
        return moved;
    };
    // Cut components lose their label on both parts: the outer part's entry is skipped here, and
    // the new numbers never had one.
    assignments = follow(assignments, false);
    locked = follow(locked, true);
    return {compacted.count(), {}};
}

LabelComponents componentsFromLabels(ComponentImage& labels, std::vector<std::uint8_t> const& valueAtPosition,
                                     std::array<bool, componentNumberCount> const& locked)
{
    // Turns the label values into component numbers in place: values 0, 3 and 7 become 0, 1 and 2,
    // with a count of 3. Voxels of one value share a component whether or not they are connected.
    MappingResult const renumbered = mapAndCompactComponents(labels, {});
    LabelComponents result;
    result.count = renumbered.count();
    // If two positions have the same value, the later one ends up in the table.
    for (std::size_t position = 0; position < valueAtPosition.size(); ++position)
    {
        std::uint8_t const value = valueAtPosition[position];
        // Without voxels, a label's number would be the background's.
        if (locked[value] && (value == 0 || renumbered.renumbering[value] != 0))
            result.lockedAssignments[renumbered.renumbering[value]] = std::uint8_t(position);
    }
    return result;
}

PlaneSplit splitAlongPlane(ComponentImage& components, VoxelPlane const& plane, std::set<std::uint8_t> const& locked)
{
    // Marks the numbers that must not be handed out to new parts: those found in the image and 0,
    // even if no voxel is background.
    std::array<bool, componentNumberCount> used{};
    for (std::size_t i = 0; i < components.elementCount(); ++i)
        used[components[i]] = true;
    used[0] = true;

    // The number given to each component's part on the negative side, or -1 until its first voxel
    // there is met, so a component that does not reach that side takes up no number.
    std::array<int, componentNumberCount> negativePart;
    negativePart.fill(-1);
    std::array<bool, componentNumberCount> onPositiveSide{};
    PlaneSplit split;
    Eigen::Vector3i const size = components.dimensions();
    std::size_t i = 0;
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x, ++i)
            {
                std::uint8_t const number = components[i];
                if (number == 0 || locked.count(number))
                    continue;
                // The plane's value at a voxel is its value at the first voxel plus one step for
                // each index; exactly 0 counts as the positive side, which keeps its number.
                if (plane.origin + x * plane.step.x() + y * plane.step.y() + z * plane.step.z() >= 0.0)
                {
                    onPositiveSide[number] = true;
                    continue;
                }
                if (negativePart[number] < 0)
                {
                    // Takes the lowest free number. If there is none, the voxel keeps its
                    // component's number, and `incomplete` tells the caller that this component
                    // was not divided.
                    auto const free = std::find(used.begin(), used.end(), false);
                    if (free == used.end())
                    {
                        split.incomplete = true;
                        continue;
                    }
                    *free = true;
                    negativePart[number] = int(free - used.begin());
                }
                components[i] = std::uint8_t(negativePart[number]);
            }
    // A component wholly on the negative side keeps its number.
    std::map<std::uint8_t, std::uint8_t> mapping;
    // Whether a component has a positive side is known only after the whole image was visited. One
    // that has none was moved to a new number, which is mapped back here and given up.
    for (int number = 1; number < componentNumberCount; ++number)
        if (negativePart[std::size_t(number)] >= 0 && !onPositiveSide[std::size_t(number)])
        {
            mapping[std::uint8_t(negativePart[std::size_t(number)])] = std::uint8_t(number);
            used[std::size_t(negativePart[std::size_t(number)])] = false;
        }
    // `used` is passed because a component that moved entirely has no voxels under its old number
    // at this point. Counting voxels would treat that number as unused, and the mapping back to it
    // would end in the background.
    split.count = mapAndCompactComponents(components, mapping, &used).count();
    return split;
}

ComponentAssignments carriedOver(ComponentImage const& fresh, ComponentImage const& old, ComponentAssignments const& assignments)
{
    ComponentAssignments carried;
    if (fresh.elementCount() != old.elementCount())
        return carried;
    std::array<bool, componentNumberCount> seen{};
    seen[0] = true;
    // The first voxel of a fresh component in index order decides alone. If its old component has
    // no assignment, the fresh one gets none, even if later voxels overlap an assigned one.
    // Background in `fresh` is passed over.
    for (std::size_t i = 0, voxels = fresh.elementCount(); i < voxels; ++i)
        if (!seen[fresh[i]])
        {
            seen[fresh[i]] = true;
            auto const assigned = assignments.find(old[i]);
            if (assigned != assignments.end())
                carried[fresh[i]] = assigned->second;
        }
    return carried;
}

AnalysisResult analyse(AnalysisInput const& input)
{
    ComponentImage const& image = *input.image;
    AnalysisResult result;
    // The result does not exist yet, so the image is checked against itself, which leaves the
    // tests for a single channel and for the voxel limit.
    Detail::checkLabellingSizes(image, image);
    // Every voxel is written once, with its final number.
    result.components = ComponentImage::forOverwrite(image.descriptor());
    ComponentImage& components = *result.components;
    // Locked values count as 0 here, so they fall into one class with the background and form no
    // components of their own. With 3 locked, 0 and 3 compare equal; `reassignLockedLabels` gives
    // the voxels of 3 their number at the end.
    std::array<std::uint8_t, componentNumberCount> canonical{};
    for (int v = 0; v < componentNumberCount; ++v)
        canonical[std::size_t(v)] = input.locked[std::size_t(v)] ? 0 : std::uint8_t(v);
    Detail::RegionLabelling const labelling(image, Detail::valueClasses([&canonical](std::uint8_t a, std::uint8_t b) { return canonical[a] == canonical[b]; }),
                                            input.minimumSize, input.maximumCount);
    std::array<std::uint8_t, componentNumberCount> renumbering = Detail::unchangedNumbers();
    int kept = labelling.kept();
    // No region was kept, so each voxel gets 0 and `result.count` stays at its default. Locked
    // labels get no component in this case.
    if (kept == 0)
    {
        labelling.write(components, renumbering);
        return result;
    }

    std::uint8_t const* const first = image.pointer();
    // Looks for the value 0 itself, not for a locked one. The region of the first such voxel is
    // taken as the background; other separate regions of value 0 stay components if they are kept.
    std::uint8_t const* const firstZero = std::find(first, first + image.elementCount(), 0);
    std::uint8_t const background = firstZero == first + image.elementCount() ? 0 : labelling.numberAt(firstZero - first);
    // With four regions kept and the background numbered 2, 1 stays, 2 becomes 0, 3 becomes 2 and
    // 4 becomes 3.
    if (background != 0)
    {
        // The background's region joins the dropped voxels as 0; the numbers after it close up.
        for (int v = background; v < componentNumberCount; ++v)
            renumbering[std::size_t(v)] = v == background ? 0 : std::uint8_t(v - 1);
    }
    else if (kept == std::min(input.maximumCount, componentNumberCount - 1))
    {
        // The background is not among the kept regions but still needs its number: the smallest kept one yields.
        renumbering[std::size_t(kept)] = 0;
        --kept;
    }
    labelling.write(components, renumbering);
    // `count` includes the background. If its region was among the kept ones, `kept` already
    // covers it; otherwise one is added for number 0.
    result.count = background != 0 ? kept : kept + 1;
    // With 300 regions of the minimum size and 255 kept, the background among them, 45 were
    // dropped. A limit set by the user is not reported as lack of room.
    if (!input.countLimitedByUser)
        result.droppedForRoom = int(labelling.regionsOfMinimumSize()) - kept;
    int droppedForLocks = 0;
    // Comes after `write`, as it replaces numbers in the finished image. It can drop further
    // components to make room for locked labels, which are added to the total even under a user's
    // limit.
    result.lockedAssignments = reassignLockedLabels(image, components, result.count, input.locked, input.labelPositions, &droppedForLocks);
    result.droppedForRoom += droppedForLocks;
    return result;
}

}    // namespace Ombrelix::ConnectedComponents
