#include "sdk/seg/MarkerFlood.h"

#include "sdk/core/PagesAhead.h"
#include "sdk/core/RawBuffer.h"
#include "sdk/core/ThreadBarrier.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Ombrelix::Seg {

namespace {

/// The frame's label: anything but 0, so the flood never enters it.
constexpr std::uint8_t floodFrameLabel = std::numeric_limits<std::uint8_t>::max();
/// Voxels taken between two looks at the abort flag (well under a millisecond of flooding).
constexpr std::size_t floodAbortInterval = 4096;
constexpr int floodProgressSteps = 100;

/// Markers that are gone let go of their region unless their labels hold more than a share of the voxels (growing back
/// into a region costs more per voxel than a fresh flood), or its rim more than a share of that (a rim's voxels may
/// be queued twice).
constexpr std::size_t releasedShare = 4;
constexpr std::size_t rimShare = 4;

/// How many queued voxels wait for their level to arrive from memory before they go into their bucket.
constexpr unsigned floodPushDelay = 16;

/// A flood from the beginning takes a slab on a thread of its own for every so many slices and voxels (fewer would
/// spend more time in step than they save).
constexpr int minSlabSlices = 8;
constexpr std::size_t minSlabVoxels = std::size_t(1) << 21;

}    // namespace

namespace {

std::array<std::size_t, 3> framedExtent(std::array<int, 3> const& dimensions)
{
    bool const volume = dimensions[2] > 1;
    std::array<std::size_t, 3> const framed{std::size_t(dimensions[0]) + 2, std::size_t(dimensions[1]) + 2,
                                            volume ? std::size_t(dimensions[2]) + 2 : 1};
    if (framed[0] * framed[1] * framed[2] > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("Too many voxels for a watershed");
    return framed;
}

}    // namespace

FloodRelief::FloodRelief(float const* values, std::array<int, 3> const& dimensions)
    : m_dimensions(dimensions), m_framed(framedExtent(dimensions)), m_levels(framedVoxelCount())
{
    bool const volume = dimensions[2] > 1;
    auto const count = std::ptrdiff_t(voxelCount());
    float lowest = std::numeric_limits<float>::max(), highest = std::numeric_limits<float>::lowest();
#pragma omp parallel for schedule(static) reduction(min : lowest) reduction(max : highest)
    for (std::ptrdiff_t i = 0; i < count; ++i)
    {
        lowest = std::min(lowest, values[i]);
        highest = std::max(highest, values[i]);
    }
    // Monotone in the value: a difference, a product with a positive scale and a sum round monotonically; the nearest
    // level is taken, so that the highest value reaches the last one.
    float const scale = highest > lowest ? float(levels - 1) / (highest - lowest) : 0.f;
    int const slices = dimensions[2], rows = dimensions[1], width = dimensions[0];
#pragma omp parallel for schedule(static)
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < rows; ++y)
        {
            float const* in = values + std::size_t(width) * (std::size_t(y) + std::size_t(rows) * std::size_t(z));
            std::uint16_t* out = m_levels.data() + framedIndex(0, y, z);
            for (int x = 0; x < width; ++x)
            {
                float const step = std::clamp((in[x] - lowest) * scale + 0.5f, 0.f, float(levels - 1));
                out[x] = std::uint16_t(std::isnan(step) ? float(levels - 1) : step);
            }
        }
    fillFrame(levels - 1);
    auto const rowStep = std::ptrdiff_t(m_framed[0]), sliceStep = std::ptrdiff_t(m_framed[0] * m_framed[1]);
    for (int dz = volume ? -1 : 0; dz <= (volume ? 1 : 0); ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx != 0 || dy != 0 || dz != 0)
                    m_neighbours.push_back(dx + rowStep * dy + sliceStep * dz);
}

void FloodRelief::fillFrame(std::uint16_t level)
{
    std::size_t const rowStep = m_framed[0], sliceStep = m_framed[0] * m_framed[1];
    auto const framedSlices = std::ptrdiff_t(m_framed[2]);
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t fz = 0; fz < framedSlices; ++fz)
    {
        std::uint16_t* slice = m_levels.data() + std::size_t(fz) * sliceStep;
        if (m_framed[2] > 1 && (fz == 0 || fz + 1 == framedSlices))
        {
            std::fill(slice, slice + sliceStep, level);
            continue;
        }
        std::fill(slice, slice + rowStep, level);
        std::fill(slice + sliceStep - rowStep, slice + sliceStep, level);
        for (std::size_t y = 1; y + 1 < m_framed[1]; ++y)
            slice[y * rowStep] = slice[y * rowStep + rowStep - 1] = level;
    }
}

std::size_t FloodRelief::voxelCount() const
{
    return std::size_t(m_dimensions[0]) * std::size_t(m_dimensions[1]) * std::size_t(m_dimensions[2]);
}

std::size_t FloodRelief::framedIndex(int x, int y, int z) const
{
    std::size_t const slice = m_framed[2] > 1 ? std::size_t(z) + 1 : 0;
    return std::size_t(x) + 1 + m_framed[0] * (std::size_t(y) + 1 + m_framed[1] * slice);
}

/// Queue of voxels by level: a bucket per level, each first in, first out, kept as a list of chunks of a cache line
/// (most levels hold few voxels at a time) from a pool that the queue keeps between floods. Voxels pushed below the
/// level being taken join it, as a flood takes a voxel lower than its current level at that level. A level is taken
/// in breadth-first waves: those waiting when it is reached, then those they push into it, and so on.
class MarkerFlood::BucketQueue
{
public:
    /// For floods that queue each of `voxels` voxels once at most, but for the rims of released regions.
    explicit BucketQueue(std::size_t voxels)
        : m_chunks((voxels + voxels / releasedShare / rimShare) / chunkEntries + 2 * std::size_t(FloodRelief::levels) + 1), m_free(m_chunks.size()), m_head(FloodRelief::levels, none),
          m_tails(FloodRelief::levels), m_chunksAhead(m_chunks.data(), m_chunks.size() * sizeof(Chunk), chunkPagesLead)
    {
    }

    /// Empties the queue, which then takes voxels from `level` on.
    void restartAt(int level)
    {
        std::fill(m_head.begin(), m_head.end(), none);
        std::fill(m_tails.begin(), m_tails.end(), Tail());
        m_filled.fill(0);
        m_filledWords.fill(0);
        m_waveLevel = m_head.size();
        m_freeCount = 0;
        m_used = 0;
        m_level = std::size_t(level);
        m_read = 0;
    }

    std::size_t level() const { return m_level; }

    /// Whether a voxel waits at the current level.
    bool holdsCurrentLevel() const
    {
        if (m_level >= m_head.size())
            return false;
        std::uint32_t const head = m_head[m_level];
        return head != none && (m_read < m_chunks[head].count || m_chunks[head].next != none);
    }

    void push(std::uint16_t level, std::uint32_t voxel)
    {
        std::size_t const bucket = std::max<std::size_t>(level, m_level);
        Tail& ends = m_tails[bucket];
        std::uint32_t tail = ends.chunk;
        if (tail == none || m_chunks[tail].count == chunkEntries)
        {
            std::uint32_t const fresh = takeChunk();
            if (tail == none)
            {
                m_head[bucket] = fresh;
                markFilled(bucket, true);
            }
            else
                m_chunks[tail].next = fresh;
            ends.chunk = tail = fresh;
        }
        Chunk& chunk = m_chunks[tail];
        chunk.voxels[chunk.count++] = voxel;
        ++ends.pushed;
    }

    /// When the voxel popped last was taken, which is when the voxels it queues are reached; in the order the queue
    /// takes voxels.
    std::uint32_t reachedAt() const { return timeOf(std::uint16_t(m_level), m_wave); }

    /// A time: the level in the high half, the wave in the low (the last one standing for those after it).
    static std::uint32_t timeOf(std::uint16_t level, std::uint32_t wave)
    {
        return std::uint32_t(level) << 16 | std::min<std::uint32_t>(wave, std::numeric_limits<std::uint16_t>::max());
    }
    static std::uint16_t levelOf(std::uint32_t time) { return std::uint16_t(time >> 16); }
    /// When a voxel of `level` reached at `reached` is taken: in the first wave of its own level when that is higher,
    /// else in the wave after the one that reached it (the times `reachedAt` gives as the queue takes it).
    static std::uint32_t takenAt(std::uint32_t reached, std::uint16_t level)
    {
        std::uint16_t const reachedLevel = levelOf(reached);
        return reachedLevel < level ? timeOf(level, 0) : timeOf(reachedLevel, (reached & 0xffff) + 1);
    }

    /// Whether the voxel popped last ended its wave: the voxels still to be pushed into its level belong to the next.
    bool waveEnds() const { return m_waveLevel == m_level && m_takenOfLevel == m_waveEnd; }

    /// The next voxel in (level, arrival) order; false when the queue is empty.
    bool pop(std::uint32_t& voxel)
    {
        while (!popAtLevel(voxel))
        {
            std::uint32_t const next = lowestFilled();
            if (next == none)
            {
                m_level = m_head.size();
                return false;
            }
            m_level = next;
        }
        return true;
    }

    /// The next voxel of the current level; false when the level holds none (the queue stays at the level).
    bool popAtLevel(std::uint32_t& voxel)
    {
        if (m_level >= m_head.size())
            return false;
        for (;;)
        {
            std::uint32_t const head = m_head[m_level];
            if (head == none)
                return false;
            if (m_read < m_chunks[head].count)
            {
                if (m_read == 0 && m_chunks[head].next != none)
                    __builtin_prefetch(&m_chunks[m_chunks[head].next]);
                voxel = m_chunks[head].voxels[m_read++];
                if (m_waveLevel != m_level)
                {
                    m_waveLevel = m_level;
                    m_wave = m_takenOfLevel = 0;
                    m_waveEnd = m_tails[m_level].pushed;
                }
                else if (m_takenOfLevel == m_waveEnd)
                {
                    ++m_wave;
                    m_waveEnd = m_tails[m_level].pushed;
                }
                ++m_takenOfLevel;
                return true;
            }
            if (m_chunks[head].next != none)
            {
                m_head[m_level] = m_chunks[head].next;
            }
            else
            {
                m_head[m_level] = m_tails[m_level].chunk = none;
                markFilled(m_level, false);
            }
            m_free[m_freeCount++] = head;
            m_read = 0;
        }
    }

    /// The lowest level from the current one on that holds voxels; `none` when no level does.
    std::uint32_t lowestFilled() const
    {
        if (m_level >= m_head.size())
            return none;
        std::size_t word = m_level / 64;
        std::uint64_t bits = m_filled[word] & (~std::uint64_t(0) << (m_level % 64));
        if (bits == 0)
        {
            std::size_t group = word / 64;
            std::uint64_t words = m_filledWords[group] & (word % 64 == 63 ? 0 : ~std::uint64_t(0) << (word % 64 + 1));
            while (words == 0)
            {
                if (++group == m_filledWords.size())
                    return none;
                words = m_filledWords[group];
            }
            word = group * 64 + std::size_t(__builtin_ctzll(words));
            bits = m_filled[word];
        }
        return std::uint32_t(word * 64 + std::size_t(__builtin_ctzll(bits)));
    }

    /// The next voxel taken at the current level is taken in a wave after `wave` (for voxels queued into it that
    /// were reached in that wave elsewhere).
    void beginWaveAfter(std::uint32_t wave)
    {
        if (m_waveLevel != m_level)
        {
            m_waveLevel = m_level;
            m_takenOfLevel = m_waveEnd = 0;
            m_wave = wave;
        }
        else
        {
            m_wave = std::max(m_wave, wave);
        }
    }

    /// Moves on to `level`, which no level below holds voxels for.
    void advanceTo(std::size_t level)
    {
        m_level = level;
        m_read = 0;
    }

    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

private:
    static constexpr std::uint32_t chunkEntries = 14;
    struct alignas(64) Chunk
    {
        std::uint32_t next;
        std::uint32_t count;
        std::uint32_t voxels[chunkEntries];
    };

    void markFilled(std::size_t level, bool filled)
    {
        std::size_t const word = level / 64;
        std::uint64_t const bit = std::uint64_t(1) << (level % 64);
        m_filled[word] = filled ? m_filled[word] | bit : m_filled[word] & ~bit;
        std::uint64_t const wordBit = std::uint64_t(1) << (word % 64);
        std::uint64_t& words = m_filledWords[word / 64];
        words = m_filled[word] != 0 ? words | wordBit : words & ~wordBit;
    }

    /// A chunk of the pool: at most every voxel queued and two chunks a level (one being read, one being filled) are
    /// in use at once, so the pool never runs out.
    std::uint32_t takeChunk()
    {
        std::uint32_t chunk = 0;
        if (m_freeCount == 0)
        {
            chunk = m_used++;
            if (m_used % chunksPerNotice == 0)
                m_chunksAhead.reached(std::size_t(m_used) * sizeof(Chunk));
        }
        else
        {
            chunk = m_free[--m_freeCount];
        }
        m_chunks[chunk].next = none;
        m_chunks[chunk].count = 0;
        return chunk;
    }

    /// The pool's fresh pages are faulted on another thread just ahead of the chunks taken (a first flood spent a
    /// tenth of its time zeroing them), and only as far as the pool is used.
    static constexpr std::size_t chunkPagesLead = std::size_t(32) << 20;
    static constexpr std::uint32_t chunksPerNotice = (std::uint32_t(2) << 20) / sizeof(Chunk);
    Ombrelix::VoxelBlock<Chunk> m_chunks;
    std::uint32_t m_used = 0;
    /// Chunks given back, a stack as large as the pool (a growing vector was copied over and over).
    Ombrelix::VoxelBlock<std::uint32_t> m_free;
    std::uint32_t m_freeCount = 0;
    std::vector<std::uint32_t> m_head;
    /// Per level, the chunk being filled and the voxels pushed into the level.
    struct Tail
    {
        std::uint32_t chunk = none;
        std::uint32_t pushed = 0;
    };
    std::vector<Tail> m_tails;
    /// A bit per level that holds voxels, and a bit per word of those that has any set.
    std::array<std::uint64_t, FloodRelief::levels / 64> m_filled{};
    std::array<std::uint64_t, FloodRelief::levels / 64 / 64> m_filledWords{};
    std::size_t m_level = 0;
    std::uint32_t m_read = 0;
    /// The level whose waves are counted, the wave of the voxel popped last, how many the level has given and how
    /// many it will have given when that wave ends.
    std::size_t m_waveLevel = std::numeric_limits<std::size_t>::max();
    std::uint32_t m_wave = 0, m_takenOfLevel = 0, m_waveEnd = 0;
    LargeMemory::PagesAhead m_chunksAhead;
};

namespace {

/// A bit per voxel over words of 64 (the low bit first): small enough to stay in the processor's cache where a byte
/// per voxel would not.
class VoxelBits
{
public:
    static std::size_t wordsFor(std::size_t voxels) { return (voxels + 63) / 64; }

    explicit VoxelBits(Ombrelix::VoxelBlock<std::uint64_t>& words) : m_words(words.data()), m_wordCount(words.size()) {}

    /// Set where `bytes` (`voxels` of them) is not 0, the rest cleared; on all cores.
    void setWhereNonZero(std::uint8_t const* bytes, std::size_t voxels)
    {
        auto const words = std::ptrdiff_t(m_wordCount);
#pragma omp parallel for schedule(static)
        for (std::ptrdiff_t word = 0; word < words; ++word)
        {
            std::uint64_t bits = 0;
            std::size_t const first = std::size_t(word) * 64;
            for (std::size_t bit = 0; bit < 64 && first + bit < voxels; ++bit)
                bits |= std::uint64_t(bytes[first + bit] != 0) << bit;
            m_words[word] = bits;
        }
    }

    bool has(std::size_t voxel) const { return (m_words[voxel >> 6] >> (voxel & 63) & 1) != 0; }
    void set(std::size_t voxel) { m_words[voxel >> 6] |= std::uint64_t(1) << (voxel & 63); }

    /// Bits 0, 1 and 2 set where the voxels `first`, `first + 1` and `first + 2` are not set.
    unsigned clearOfThree(std::size_t first) const
    {
        std::size_t const word = first >> 6;
        unsigned const shift = unsigned(first & 63);
        std::uint64_t bits = m_words[word] >> shift;
        if (shift > 61)
            bits |= m_words[word + 1] << (64 - shift);
        return unsigned(~bits) & 7u;
    }

private:
    std::uint64_t* m_words;
    std::size_t m_wordCount;
};

/// Voxels on their way into a bucket queue: the level of a freshly queued voxel is far away in memory, so it is
/// asked for at once and the voxel joins its bucket a few voxels later, when the level is at hand. The voxels keep
/// their order, and all of them are in the queue before it looks at its next level or wave.
template <class Queue>
class DelayedPushes
{
public:
    DelayedPushes(Queue& queue, std::uint16_t const* levels) : m_queue(queue), m_levels(levels) {}

    void push(std::uint32_t voxel)
    {
        if (m_count == floodPushDelay)
            pushFirst();
        __builtin_prefetch(m_levels + voxel);
        m_voxels[(m_first + m_count++) % floodPushDelay] = voxel;
    }

    /// The next voxel of the queue (see `BucketQueue::pop`).
    bool pop(std::uint32_t& voxel)
    {
        flushAtWaveEnd();
        return m_queue.pop(voxel);
    }

    /// The next voxel of the queue's current level (see `BucketQueue::popAtLevel`); when there is none, every voxel
    /// is in the queue.
    bool popAtLevel(std::uint32_t& voxel)
    {
        flushAtWaveEnd();
        return m_queue.popAtLevel(voxel);
    }

private:
    void flushAtWaveEnd()
    {
        if (!m_queue.holdsCurrentLevel() || m_queue.waveEnds())
            while (m_count != 0)
                pushFirst();
    }

    void pushFirst()
    {
        std::uint32_t const voxel = m_voxels[m_first];
        m_first = (m_first + 1) % floodPushDelay;
        --m_count;
        m_queue.push(m_levels[voxel], voxel);
    }

    Queue& m_queue;
    std::uint16_t const* m_levels;
    std::array<std::uint32_t, floodPushDelay> m_voxels{};
    unsigned m_first = 0;
    unsigned m_count = 0;
};

/// Counts the voxels a thread of a flood takes into the count of all its threads: looks at the abort flag every few
/// thousand and tells the progress now and then.
class VoxelsTaken
{
public:
    VoxelsTaken(std::size_t voxels, std::atomic<bool> const& abort, std::function<void(std::size_t, std::size_t)> const& progress,
                std::atomic<std::size_t>& allThreads)
        : m_voxels(voxels), m_progressInterval(std::max<std::size_t>(floodAbortInterval, voxels / floodProgressSteps)), m_abort(abort),
          m_progress(progress), m_allThreads(allThreads)
    {
    }

    /// False once the flood is to stop.
    bool takeOne()
    {
        if (++m_taken % floodAbortInterval != 0)
            return true;
        if (m_abort.load(std::memory_order_relaxed))
            return false;
        std::size_t const taken = m_allThreads.fetch_add(floodAbortInterval, std::memory_order_relaxed) + floodAbortInterval;
        if (m_progress && taken - m_reported >= m_progressInterval)
        {
            m_reported = taken;
            m_progress(std::min(taken, m_voxels), m_voxels);
        }
        return true;
    }

private:
    std::size_t const m_voxels;
    std::size_t const m_progressInterval;
    std::atomic<bool> const& m_abort;
    std::function<void(std::size_t, std::size_t)> const& m_progress;
    std::atomic<std::size_t>& m_allThreads;
    std::size_t m_taken = 0;
    std::size_t m_reported = 0;
};

/// Writes a zero to every page of a block whose contents do not matter yet, on all cores; stops once `abort` is set.
template <class T>
void faultPagesOnAllCores(Ombrelix::VoxelBlock<T>& block, std::atomic<bool> const& abort)
{
    T* elements = block.data();
    auto const count = std::ptrdiff_t(block.size());
    constexpr std::ptrdiff_t elementsPerPage = std::ptrdiff_t(4096 / sizeof(T));
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t element = 0; element < count; element += elementsPerPage)
        if (!abort.load(std::memory_order_relaxed))
            elements[element] = T();
}

}    // namespace

/// A run of whole framed slices that a flood from the beginning takes on a thread of its own.
struct alignas(64) MarkerFlood::Slab
{
    /// A voxel of the slab beside that this one reached: that slab takes it unless it has a label.
    struct Crossing
    {
        std::uint32_t voxel;
        std::uint32_t reachedAt;
        std::uint8_t label;
    };
    /// When the log's voxels were reached (see `BucketQueue::reachedAt`): from each run's first entry on, until the
    /// next run.
    struct ReachedRun
    {
        std::uint32_t firstQueued;
        std::uint32_t reachedAt;
    };

    /// Framed voxels.
    std::size_t begin = 0, end = 0;
    std::unique_ptr<BucketQueue> ownQueue;
    BucketQueue* queue = nullptr;
    /// The slab's part of the queue log, of which `queued` entries hold.
    std::uint32_t logBegin = 0, queued = 0;
    std::vector<ReachedRun> runs;
    /// The voxels reached in the slab below (0) and above (1), by the parity of the step that reached them.
    std::array<std::array<std::vector<Crossing>, 2>, 2> crossings;
    /// After each step (by parity), the lowest level the slab holds voxels for or handed on.
    std::array<std::uint32_t, 2> lowestAfter{};
};

/// What the threads of a flood in slabs share.
struct MarkerFlood::SlabsInStep
{
    explicit SlabsInStep(std::size_t slabs) : barrier(unsigned(slabs)) {}

    ThreadBarrier barrier;
    /// Whether a thread saw the abort in a step, by its parity: a thread that is through the barrier ahead of the
    /// others may set the next step's while they read this one's.
    std::array<std::atomic<bool>, 2> stopped{};
    std::atomic<std::size_t> taken{0};

    /// A thread that fails stops the others at the end of the step (`parity`); the first failure is thrown on.
    void fail(unsigned parity)
    {
        {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
        stopped[parity] = true;
    }
    std::mutex failureMutex;
    std::exception_ptr failure;
};

namespace {

int slabCountFor(FloodRelief const& relief, int wanted)
{
    int const slices = relief.dimensions()[2];
    // Slabs share no word of the bits that say which voxels have a label, nor read one that the other writes, where
    // a frame row fills a word: between two slabs lie two frame rows, and a slab reads its own frame rows.
    if (relief.framed()[2] == 1 || relief.framed()[0] < 64)
        return 1;
    if (wanted > 0)
        return std::min(wanted, slices);
    return std::max(1, std::min({omp_get_max_threads(), slices / minSlabSlices, int(relief.voxelCount() / minSlabVoxels)}));
}

}    // namespace

MarkerFlood::MarkerFlood(std::shared_ptr<FloodRelief const> relief, int slabs)
    : m_relief(std::move(relief)), m_labels(m_relief->framedVoxelCount()), m_markers(m_relief->framedVoxelCount()),
      m_decided(VoxelBits::wordsFor(m_relief->framedVoxelCount())), m_queueLog(m_relief->voxelCount()),
      m_slabs(std::size_t(slabCountFor(*m_relief, slabs))), m_reachedAt(m_relief->framedVoxelCount()),
      m_queue(std::make_unique<BucketQueue>(m_relief->voxelCount()))
{
    // Slab k takes the framed slices from the k-th of as many equal parts of the volume's slices on; the first and
    // the last take the frame's slices too.
    auto const [width, rows, slices] = m_relief->dimensions();
    std::size_t const sliceVoxels = m_relief->framed()[0] * m_relief->framed()[1], count = m_slabs.size();
    for (std::size_t k = 0; k < count; ++k)
    {
        Slab& slab = m_slabs[k];
        std::size_t const firstSlice = k == 0 ? 0 : 1 + k * std::size_t(slices) / count;
        std::size_t const lastSlice = k + 1 == count ? m_relief->framed()[2] : 1 + (k + 1) * std::size_t(slices) / count;
        slab.begin = firstSlice * sliceVoxels;
        slab.end = lastSlice * sliceVoxels;
        slab.logBegin = std::uint32_t(k == 0 ? 0 : (firstSlice - 1) * std::size_t(width) * std::size_t(rows));
        if (count == 1)
        {
            slab.queue = m_queue.get();
        }
        else
        {
            std::size_t const innerSlices = std::min(lastSlice, std::size_t(slices) + 1) - std::max<std::size_t>(firstSlice, 1);
            slab.ownQueue = std::make_unique<BucketQueue>(innerSlices * std::size_t(width) * std::size_t(rows));
            slab.queue = slab.ownQueue.get();
        }
    }
}

bool MarkerFlood::prepare(std::atomic<bool> const& abort)
{
    // The flood writes the log one voxel after another and the labels voxel by voxel, and new markers grow over
    // when the voxels were reached: their fresh pages are faulted here on all cores instead (a page fault per 2 MiB
    // zeroes the page, which took a third of a first flood's time on 512 x 512 x 300).
    if (!m_prepared)
    {
        faultPagesOnAllCores(m_labels, abort);
        faultPagesOnAllCores(m_markers, abort);
        faultPagesOnAllCores(m_decided, abort);
        faultPagesOnAllCores(m_queueLog, abort);
        faultPagesOnAllCores(m_reachedAt, abort);
        m_prepared = !abort.load();
    }
    return m_prepared;
}

MarkerFlood::~MarkerFlood() = default;

MarkerFlood::MarkerTable const& MarkerFlood::identity()
{
    static MarkerTable const table = [] {
        MarkerTable values{};
        for (std::size_t value = 0; value < values.size(); ++value)
            values[value] = std::uint8_t(value);
        return values;
    }();
    return table;
}

std::optional<std::vector<std::uint8_t>> MarkerFlood::flood(std::uint8_t const* labels, MarkerTable const& markerOf,
                                                            std::atomic<bool> const& abort,
                                                            std::function<void(std::size_t, std::size_t)> const& progress,
                                                            std::vector<std::uint8_t>* memory)
{
    if (!floodAhead(labels, markerOf, abort, progress))
        return std::nullopt;
    return unframedLabels(memory, abort);
}

bool MarkerFlood::floodAhead(std::uint8_t const* labels, MarkerTable const& markerOf, std::atomic<bool> const& abort,
                             std::function<void(std::size_t, std::size_t)> const& progress)
{
    if (!prepare(abort))
        return false;
    std::optional<std::vector<GrowthStart>> const starts = m_completed && m_anyMarker ? changedMarkers(labels, markerOf, abort) : std::nullopt;
    m_completed = false;
    if (abort.load())
        return false;
    bool flooded = false;
    if (!starts)
    {
        m_lastCourse = Course::Anew;
        flooded = startAnew(labels, markerOf, abort) && run(abort, progress);
    }
    else
    {
        m_lastCourse = starts->empty() ? Course::Unchanged : Course::Grown;
        flooded = grow(*starts, abort, progress);
    }
    m_completed = flooded;
    return flooded;
}

template <class Visit>
void MarkerFlood::forEachMarkerOfSlice(int z, std::uint8_t const* labels, MarkerTable const& markerOf, Visit&& visit) const
{
    FloodRelief const& relief = *m_relief;
    auto const [width, rows, slices] = relief.dimensions();
    for (int y = 0; y < rows; ++y)
    {
        std::uint8_t const* fresh = labels + std::size_t(width) * (std::size_t(y) + std::size_t(rows) * std::size_t(z));
        std::size_t const row = relief.framedIndex(0, y, z);
        for (int x = 0; x < width; ++x)
            visit(row + std::size_t(x), markerOf[fresh[x]]);
    }
}

std::optional<std::vector<MarkerFlood::GrowthStart>> MarkerFlood::changedMarkers(std::uint8_t const* labels, MarkerTable const& markerOf,
                                                                                  std::atomic<bool> const& abort)
{
    FloodRelief const& relief = *m_relief;
    auto const slices = relief.dimensions()[2];
    std::vector<std::vector<std::uint32_t>> added{std::size_t(slices)}, gone{std::size_t(slices)};
#pragma omp parallel for schedule(static)
    for (int z = 0; z < slices; ++z)
        if (!abort.load(std::memory_order_relaxed))
            forEachMarkerOfSlice(z, labels, markerOf, [&](std::size_t voxel, std::uint8_t marker) {
                if (marker == m_markers[voxel])
                    return;
                if (m_markers[voxel] != 0)
                    gone[std::size_t(z)].push_back(std::uint32_t(voxel));
                if (marker != 0)
                    added[std::size_t(z)].push_back(std::uint32_t(voxel));
                m_markers[voxel] = marker;
            });
    if (abort.load())
        return std::nullopt;
    std::vector<GrowthStart> starts;
    std::vector<std::uint32_t> allGone;
    for (int z = 0; z < slices; ++z)
    {
        for (std::uint32_t voxel : added[std::size_t(z)])
            starts.push_back({voxel, relief.level(voxel)});
        allGone.insert(allGone.end(), gone[std::size_t(z)].begin(), gone[std::size_t(z)].end());
    }
    if (!allGone.empty() && !releaseRegionsOf(allGone, starts, abort))
        return std::nullopt;
    // In raster order, as a fresh flood queues its markers; a voxel once.
    std::sort(starts.begin(), starts.end(), [](GrowthStart const& a, GrowthStart const& b) { return a.voxel < b.voxel; });
    starts.erase(std::unique(starts.begin(), starts.end(), [](GrowthStart const& a, GrowthStart const& b) { return a.voxel == b.voxel; }),
                 starts.end());
    return starts;
}

bool MarkerFlood::releaseRegionsOf(std::vector<std::uint32_t> const& gone, std::vector<GrowthStart>& starts, std::atomic<bool> const& abort)
{
    FloodRelief const& relief = *m_relief;
    std::size_t const mostReleased = relief.voxelCount() / releasedShare;
    if (!m_reachedAtKept && !recordReachedAt(abort))
        return false;
    std::vector<std::ptrdiff_t> const& neighbours = relief.neighbours();
    std::array<std::size_t, 3> const& framed = relief.framed();
    auto const inFrame = [&](std::size_t voxel) {
        std::size_t const x = voxel % framed[0], y = voxel / framed[0] % framed[1], z = voxel / framed[0] / framed[1];
        return x == 0 || x + 1 == framed[0] || y == 0 || y + 1 == framed[1] || (framed[2] > 1 && (z == 0 || z + 1 == framed[2]));
    };
    // The frame holds the same label as markers of that value: their regions are not told apart from it. The labels'
    // voxels, counted on all cores, bound the regions before they are walked on one.
    std::array<bool, 256> goneLabel{};
    for (std::uint32_t voxel : gone)
        goneLabel[m_labels[voxel]] = true;
    if (goneLabel[floodFrameLabel])
        return false;
    std::size_t labelled = 0;
    auto const framedVoxels = std::ptrdiff_t(relief.framedVoxelCount());
#pragma omp parallel for schedule(static) reduction(+ : labelled)
    for (std::ptrdiff_t voxel = 0; voxel < framedVoxels; ++voxel)
        labelled += goneLabel[m_labels[std::size_t(voxel)]];
    if (labelled > mostReleased || abort.load())
        return false;
    std::fill(m_decided.begin(), m_decided.end(), 0);
    VoxelBits released(m_decided);
    std::vector<std::uint32_t> region, front;
    for (std::uint32_t voxel : gone)
    {
        if (!released.has(voxel))
        {
            released.set(voxel);
            region.push_back(voxel);
            front.push_back(voxel);
        }
    }
    while (!front.empty())
    {
        std::uint32_t const voxel = front.back();
        front.pop_back();
        std::uint8_t const label = m_labels[voxel];
        for (std::ptrdiff_t offset : neighbours)
        {
            std::size_t const neighbour = voxel + std::size_t(offset);
            if (released.has(neighbour) || m_labels[neighbour] != label)
                continue;
            released.set(neighbour);
            region.push_back(std::uint32_t(neighbour));
            front.push_back(std::uint32_t(neighbour));
        }
        if (abort.load(std::memory_order_relaxed))
            return false;
    }
    // The labels around the region grow back into it from when they were reached, the markers left in it from their
    // own levels.
    std::vector<std::uint32_t> rim;
    for (std::uint32_t voxel : region)
        for (std::ptrdiff_t offset : neighbours)
        {
            std::size_t const neighbour = voxel + std::size_t(offset);
            if (!released.has(neighbour) && m_labels[neighbour] != 0 && !(m_markers[neighbour] == floodFrameLabel && inFrame(neighbour)))
                rim.push_back(std::uint32_t(neighbour));
        }
    std::sort(rim.begin(), rim.end());
    rim.erase(std::unique(rim.begin(), rim.end()), rim.end());
    if (rim.size() > mostReleased / rimShare)
        return false;
    for (std::uint32_t voxel : rim)
        starts.push_back({voxel, m_markers[voxel] != 0 ? relief.level(voxel) : BucketQueue::levelOf(BucketQueue::takenAt(m_reachedAt[voxel], relief.level(voxel)))});
    for (std::uint32_t voxel : region)
    {
        m_labels[voxel] = m_markers[voxel];
        if (m_markers[voxel] != 0)
            starts.push_back({voxel, relief.level(voxel)});
    }
    return true;
}

bool MarkerFlood::startAnew(std::uint8_t const* labels, MarkerTable const& markerOf, std::atomic<bool> const& abort)
{
    FloodRelief const& relief = *m_relief;
    auto const [width, rows, slices] = relief.dimensions();
    std::array<std::size_t, 3> const& framed = relief.framed();
    std::size_t const rowStep = framed[0], sliceStep = framed[0] * framed[1];
    int const framedSlices = int(framed[2]);
    // The frame's label and marker are anything but 0, so that no flood enters it.
#pragma omp parallel for schedule(static)
    for (int fz = 0; fz < framedSlices; ++fz)
    {
        std::uint8_t* slice = m_labels.data() + std::size_t(fz) * sliceStep;
        int const z = framed[2] > 1 ? fz - 1 : fz;
        if (z < 0 || z >= slices)
        {
            std::memset(slice, floodFrameLabel, sliceStep);
        }
        else
        {
            std::memset(slice, floodFrameLabel, rowStep);
            for (int y = 0; y < rows; ++y)
            {
                std::uint8_t* row = slice + rowStep * std::size_t(y + 1);
                std::uint8_t const* fresh = labels + std::size_t(width) * (std::size_t(y) + std::size_t(rows) * std::size_t(z));
                row[0] = row[width + 1] = floodFrameLabel;
                for (int x = 0; x < width; ++x)
                    row[x + 1] = markerOf[fresh[x]];
            }
            std::memset(slice + rowStep * std::size_t(rows + 1), floodFrameLabel, rowStep);
        }
        std::memcpy(m_markers.data() + std::size_t(fz) * sliceStep, slice, sliceStep);
    }
    for (Slab& slab : m_slabs)
    {
        slab.queue->restartAt(0);
        slab.queued = 0;
        slab.runs.clear();
        for (auto& byParity : slab.crossings)
            for (auto& crossings : byParity)
                crossings.clear();
    }
    m_reachedAtKept = false;
    return !abort.load() && queueMarkers(abort);
}

bool MarkerFlood::queueMarkers(std::atomic<bool> const& abort)
{
    // Markers next to an undecided voxel start the flood, in raster order at their own level: found slice by slice on
    // all cores, queued in order.
    FloodRelief const& relief = *m_relief;
    auto const [width, rows, slices] = relief.dimensions();
    std::vector<std::ptrdiff_t> const& neighbours = relief.neighbours();
    std::vector<std::vector<std::uint32_t>> starts{std::size_t(slices)};
#pragma omp parallel for schedule(dynamic, 4)
    for (int z = 0; z < slices; ++z)
    {
        if (abort.load(std::memory_order_relaxed))
            continue;
        for (int y = 0; y < rows; ++y)
        {
            std::size_t const row = relief.framedIndex(0, y, z);
            for (std::size_t voxel = row; voxel < row + std::size_t(width); ++voxel)
            {
                if (m_markers[voxel] == 0)
                    continue;
                for (std::ptrdiff_t offset : neighbours)
                    if (m_markers[voxel + offset] == 0)
                    {
                        starts[std::size_t(z)].push_back(std::uint32_t(voxel));
                        break;
                    }
            }
        }
    }
    m_anyMarker = false;
    for (auto const& slice : starts)
    {
        if (abort.load(std::memory_order_relaxed))
            return false;
        m_anyMarker = m_anyMarker || !slice.empty();
        for (std::uint32_t voxel : slice)
            slabOf(voxel).queue->push(relief.level(voxel), voxel);
    }
    return true;
}

namespace {

/// The start of the neighbours' rows (x - 1) around a voxel, one per row and slice, in raster order.
std::vector<std::ptrdiff_t> rowsAround(FloodRelief const& relief)
{
    std::vector<std::ptrdiff_t> rows;
    for (std::ptrdiff_t offset : relief.neighbours())
        if ((offset + 1) % std::ptrdiff_t(relief.framed()[0]) == 0)
            rows.push_back(offset);
    return rows;
}

}    // namespace

MarkerFlood::Slab& MarkerFlood::slabOf(std::size_t framedVoxel)
{
    return *std::find_if(m_slabs.begin(), m_slabs.end(), [&](Slab const& slab) { return framedVoxel < slab.end; });
}

bool MarkerFlood::run(std::atomic<bool> const& abort, std::function<void(std::size_t, std::size_t)> const& progress)
{
    VoxelBits(m_decided).setWhereNonZero(m_labels.data(), m_relief->framedVoxelCount());
    SlabsInStep step(m_slabs.size());
    // The threads start once all of them are there: one that could not be made would leave the others waiting for it.
    std::mutex gate;
    std::condition_variable opened;
    std::optional<bool> go;
    auto const open = [&](bool flood) {
        {
            std::lock_guard<std::mutex> lock(gate);
            go = flood;
        }
        opened.notify_all();
    };
    std::vector<std::thread> threads;
    auto const joinAll = [&] {
        for (std::thread& thread : threads)
            thread.join();
    };
    try
    {
        for (std::size_t slab = 1; slab < m_slabs.size(); ++slab)
            threads.emplace_back([&, slab] {
                std::unique_lock<std::mutex> lock(gate);
                opened.wait(lock, [&] { return go.has_value(); });
                bool const flood = *go;
                lock.unlock();
                if (flood)
                    floodSlab(slab, step, abort, {});
            });
    }
    catch (...)
    {
        open(false);
        joinAll();
        throw;
    }
    open(true);
    floodSlab(0, step, abort, progress);
    joinAll();
    if (step.failure)
        std::rethrow_exception(step.failure);
    return !step.stopped[0].load() && !step.stopped[1].load();
}

/// One thread's part of a flood in slabs: the voxels its slab takes at a level, and those the slabs beside handed on.
class MarkerFlood::SlabThread
{
public:
    SlabThread(MarkerFlood& flood, Slab& slab, std::atomic<bool> const& abort, std::function<void(std::size_t, std::size_t)> const& progress,
               std::atomic<std::size_t>& allTaken)
        : m_slab(slab), m_queue(*slab.queue), m_around(rowsAround(*flood.m_relief)), m_levels(flood.m_relief->levelData()),
          m_labels(flood.m_labels.data()), m_queueLog(flood.m_queueLog.data()), m_decided(flood.m_decided),
          m_counter(flood.m_relief->voxelCount(), abort, progress, allTaken), m_pushes(m_queue, m_levels)
    {
    }

    /// Takes what the slab reaches at the queue's level; the voxels it reaches in the slabs beside go to its
    /// crossings of `parity`, and `lowestHandedOn` to the lowest level they are taken at. False once the abort came.
    bool takeLevel(unsigned parity, std::uint32_t& lowestHandedOn)
    {
        std::uint32_t voxel = 0;
        while (m_pushes.popAtLevel(voxel))
        {
            int label = -1;    // read when needed: most voxels find every neighbour decided
            // Row by row in raster order, each row's three voxels from x - 1 on.
            for (std::ptrdiff_t offset : m_around)
            {
                std::size_t const first = voxel + std::size_t(offset);
                if (first < m_slab.begin || first >= m_slab.end)
                {
                    if (label < 0)
                        label = m_labels[voxel];
                    handOn(first, std::uint8_t(label), m_slab.crossings[first < m_slab.begin ? 0 : 1][parity], lowestHandedOn);
                    continue;
                }
                for (unsigned undecided = m_decided.clearOfThree(first); undecided != 0; undecided &= undecided - 1)
                {
                    std::size_t const neighbour = first + unsigned(__builtin_ctz(undecided));
                    if (label < 0)
                        label = m_labels[voxel];
                    take(neighbour, std::uint8_t(label), m_queue.reachedAt());
                    m_pushes.push(std::uint32_t(neighbour));
                }
            }
            if (!m_counter.takeOne())
                return false;
        }
        return true;
    }

    /// Takes the voxels of `crossings` that have no label yet; they are taken at this step's level in a wave after
    /// the one that reached them, as one thread would take them: a voxel is never taken before it was reached.
    void takeCrossings(std::vector<Slab::Crossing>& crossings)
    {
        for (Slab::Crossing const& crossing : crossings)
            if (!m_decided.has(crossing.voxel))
            {
                take(crossing.voxel, crossing.label, crossing.reachedAt);
                m_queue.push(m_levels[crossing.voxel], crossing.voxel);
                if (m_levels[crossing.voxel] <= m_queue.level())
                    m_latestWave = std::max(m_latestWave.value_or(0), crossing.reachedAt & 0xffff);
            }
        crossings.clear();
    }

    /// Moves the queue on to the next step's `level`.
    void advanceTo(std::uint32_t level)
    {
        m_queue.advanceTo(level);
        if (m_latestWave)
            m_queue.beginWaveAfter(*m_latestWave);
        m_latestWave.reset();
    }

    std::uint32_t lowestQueued() const { return m_queue.lowestFilled(); }

private:
    void take(std::size_t voxel, std::uint8_t label, std::uint32_t reachedAt)
    {
        if (m_slab.runs.empty() || m_slab.runs.back().reachedAt != reachedAt)
            m_slab.runs.push_back({m_slab.logBegin + m_slab.queued, reachedAt});
        m_decided.set(voxel);
        m_labels[voxel] = label;
        m_queueLog[m_slab.logBegin + m_slab.queued++] = std::uint32_t(voxel);
    }

    /// A row of the slab beside, which takes what it has not.
    void handOn(std::size_t first, std::uint8_t label, std::vector<Slab::Crossing>& crossings, std::uint32_t& lowestHandedOn) const
    {
        for (std::size_t neighbour = first; neighbour < first + 3; ++neighbour)
        {
            crossings.push_back({std::uint32_t(neighbour), m_queue.reachedAt(), label});
            lowestHandedOn = std::min(lowestHandedOn, std::max(std::uint32_t(m_levels[neighbour]), std::uint32_t(m_queue.level())));
        }
    }

    Slab& m_slab;
    BucketQueue& m_queue;
    std::vector<std::ptrdiff_t> const m_around;
    std::uint16_t const* const m_levels;
    std::uint8_t* const m_labels;
    std::uint32_t* const m_queueLog;
    /// Whether each voxel has a label: the labels around a voxel taken in level order are nearly always a trip to
    /// memory, their bits are not.
    VoxelBits m_decided;
    VoxelsTaken m_counter;
    DelayedPushes<BucketQueue> m_pushes;
    /// The latest wave that reached a crossing taken at this step's level.
    std::optional<std::uint32_t> m_latestWave;
};

void MarkerFlood::floodSlab(std::size_t index, SlabsInStep& step, std::atomic<bool> const& abort,
                            std::function<void(std::size_t, std::size_t)> const& progress)
{
    SlabThread thread(*this, m_slabs[index], abort, progress, step.taken);
    for (unsigned stepCount = 0;; ++stepCount)
    {
        // A step: each slab takes what it reaches at the level, then all agree on the next level and take what the
        // slabs beside handed on.
        unsigned const parity = stepCount % 2;
        std::uint32_t lowestHandedOn = BucketQueue::none;
        try
        {
            if (!thread.takeLevel(parity, lowestHandedOn) || abort.load(std::memory_order_relaxed))
                step.stopped[parity] = true;
        }
        catch (...)
        {
            step.fail(parity);
        }
        m_slabs[index].lowestAfter[parity] = std::min(thread.lowestQueued(), lowestHandedOn);
        step.barrier.arriveAndWait();
        if (step.stopped[parity].load())
            return;
        std::uint32_t next = BucketQueue::none;
        for (Slab const& each : m_slabs)
            next = std::min(next, each.lowestAfter[parity]);
        if (next == BucketQueue::none)
            return;
        try
        {
            // Below first, then above.
            for (std::size_t beside : {index - 1, index + 1})
                if (beside < m_slabs.size())
                    thread.takeCrossings(m_slabs[beside].crossings[beside < index ? 1 : 0][parity]);
        }
        catch (...)
        {
            step.fail(1 - parity);
        }
        thread.advanceTo(next);
    }
}

bool MarkerFlood::recordReachedAt(std::atomic<bool> const& abort)
{
    struct LogPart
    {
        Slab const* slab;
        std::uint32_t first, end;
    };
    std::vector<LogPart> parts;
    for (Slab const& slab : m_slabs)
        for (std::uint32_t first = 0; first < slab.queued; first += std::uint32_t(floodAbortInterval))
            parts.push_back({&slab, slab.logBegin + first, slab.logBegin + std::min<std::uint32_t>(slab.queued, first + std::uint32_t(floodAbortInterval))});
    std::uint32_t* reachedAt = m_reachedAt.data();
    auto const partCount = std::ptrdiff_t(parts.size());
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t p = 0; p < partCount; ++p)
    {
        if (abort.load(std::memory_order_relaxed))
            continue;
        LogPart const& part = parts[std::size_t(p)];
        std::vector<Slab::ReachedRun> const& runs = part.slab->runs;
        auto run = std::upper_bound(runs.begin(), runs.end(), part.first,
                                    [](std::uint32_t k, Slab::ReachedRun const& r) { return k < r.firstQueued; }) - 1;
        for (std::uint32_t k = part.first; k < part.end; ++k)
        {
            while (run + 1 != runs.end() && (run + 1)->firstQueued <= k)
                ++run;
            reachedAt[m_queueLog[k]] = run->reachedAt;
        }
    }
    m_reachedAtKept = !abort.load();
    return m_reachedAtKept;
}

bool MarkerFlood::grow(std::vector<GrowthStart> const& starts, std::atomic<bool> const& abort,
                       std::function<void(std::size_t, std::size_t)> const& progress)
{
    if (!m_reachedAtKept && !recordReachedAt(abort))
        return false;
    FloodRelief const& relief = *m_relief;
    std::vector<std::ptrdiff_t> const& neighbours = relief.neighbours();
    std::uint8_t* labels = m_labels.data();
    std::uint32_t* reachedAt = m_reachedAt.data();
    BucketQueue& queue = *m_queue;
    VoxelBits taken(m_decided);
    taken.setWhereNonZero(m_markers.data(), relief.framedVoxelCount());
    // As in a fresh flood, the markers start at their own levels in raster order, and a voxel is taken by the first
    // voxel that reaches it. A voxel reaches its neighbours at the time it was taken as the last flood took it (its
    // own level, or the wave after the one that reached it), so that whoever takes it later takes what it reached;
    // the queue takes the levels in order, and a level's starts that are no markers (taken in a later wave) first,
    // which settles ties only otherwise. A start that is no marker may be taken too, and is queued again then.
    queue.restartAt(0);
    for (GrowthStart const& start : starts)
    {
        if (m_markers[start.voxel] != 0)
            labels[start.voxel] = m_markers[start.voxel];
        queue.push(start.level, start.voxel);
    }
    std::atomic<std::size_t> grownVoxels{0};
    VoxelsTaken counter(relief.voxelCount(), abort, progress, grownVoxels);
    DelayedPushes<BucketQueue> pushes(queue, relief.levelData());
    std::uint32_t voxel = 0;
    while (pushes.pop(voxel))
    {
        std::uint8_t const label = labels[voxel];
        std::uint32_t const reached = m_markers[voxel] != 0 ? BucketQueue::timeOf(relief.level(voxel), 0)
                                                            : BucketQueue::takenAt(reachedAt[voxel], relief.level(voxel));
        for (std::ptrdiff_t offset : neighbours)
        {
            std::size_t const neighbour = voxel + std::size_t(offset);
            if (taken.has(neighbour))
                continue;
            std::uint8_t const last = labels[neighbour];
            bool const sooner = last == 0 || reached < reachedAt[neighbour] || (reached == reachedAt[neighbour] && last != label);
            if (!sooner)
                continue;
            taken.set(neighbour);
            labels[neighbour] = label;
            reachedAt[neighbour] = reached;
            pushes.push(std::uint32_t(neighbour));
        }
        if (!counter.takeOne())
            return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> MarkerFlood::unframedLabels(std::vector<std::uint8_t>* memory, std::atomic<bool> const& abort) const
{
    FloodRelief const& relief = *m_relief;
    auto const [width, rows, slices] = relief.dimensions();
    std::vector<std::uint8_t> flooded;
    if (memory)
        flooded.swap(*memory);
    auto const rowOf = [&](int y, int z) { return m_labels.data() + relief.framedIndex(0, y, z); };
    if (flooded.size() == relief.voxelCount())
    {
#pragma omp parallel for schedule(static)
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < rows; ++y)
                std::memcpy(&flooded[std::size_t(width) * (std::size_t(y) + std::size_t(rows) * std::size_t(z))], rowOf(y, z), std::size_t(width));
        return flooded;
    }
    // Fresh memory grows slice by slice (without a pass of zeros over its pages first), so that an abort waits for
    // one slice at most; in huge pages, as a fault per 4 KiB page costs more than the copy.
    flooded.clear();
    flooded.reserve(relief.voxelCount());
    LargeMemory::adviseHugePages(flooded.data(), flooded.capacity());
    for (int z = 0; z < slices; ++z)
    {
        if (abort.load(std::memory_order_relaxed))
        {
            if (memory)
                flooded.swap(*memory);
            return std::nullopt;
        }
        for (int y = 0; y < rows; ++y)
            flooded.insert(flooded.end(), rowOf(y, z), rowOf(y, z) + width);
    }
    return flooded;
}

std::optional<std::vector<std::uint8_t>> floodFromMarkers(FloodRelief const& relief, std::vector<std::uint8_t> const& markers,
                                                          std::atomic<bool> const& abort,
                                                          std::function<void(std::size_t, std::size_t)> const& progress)
{
    if (markers.size() != relief.voxelCount())
        throw std::invalid_argument("The markers do not match the relief");
    // Not owned: the flood ends before the call returns.
    return MarkerFlood(std::shared_ptr<FloodRelief const>(std::shared_ptr<FloodRelief const>(), &relief))
        .flood(markers.data(), MarkerFlood::identity(), abort, progress);
}

}    // namespace Ombrelix::Seg
