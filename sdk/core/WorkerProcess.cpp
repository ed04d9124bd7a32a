#include "sdk/core/WorkerProcess.h"
#include "sdk/core/WorkerConfinement.h"

#include "sdk/core/Log.h"
#include "sdk/core/Platform.h"
#include "sdk/core/ProcessStatus.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <seccomp.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Ombrelix {

WorkerMessage& WorkerMessage::putString(std::string_view text)
{
    put<std::uint64_t>(text.size());
    m_bytes.append(text);
    return *this;
}

char const* WorkerMessageReader::take(std::size_t count)
{
    if (count > m_bytes.size())
        throw std::runtime_error("the worker's answer is cut short");
    char const* taken = m_bytes.data();
    m_bytes.remove_prefix(count);
    return taken;
}

bool WorkerMessageReader::getFlag()
{
    auto const byte = std::uint8_t(*take(1));
    if (byte > 1)
        throw std::runtime_error(fmt::format("the worker's answer holds a flag of {}, which is neither true nor false", byte));
    return byte == 1;
}

std::string WorkerMessageReader::getString()
{
    auto const length = get<std::uint64_t>();
    if (length > m_bytes.size())
        throw std::runtime_error("the worker's answer is cut short");
    return std::string(take(std::size_t(length)), std::size_t(length));
}

namespace {

/// The code point of the UTF-8 character that `text` starts with and its length in bytes; length 0 when `text` does not
/// start with one (a stray or missing continuation byte, an overlong form, a surrogate, a value past U+10FFFF).
std::pair<char32_t, std::size_t> firstCharacter(std::string_view text)
{
    auto const byte = [&text](std::size_t index) { return index < text.size() ? std::uint8_t(text[index]) : 0; };
    std::uint8_t const lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t point = 0;
    // The lowest and highest second byte each lead allows, which rule out overlong forms, surrogates and values past
    // U+10FFFF.
    std::uint8_t low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, point = lead & 0x1f;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, point = lead & 0x0f, low = lead == 0xe0 ? 0xa0 : 0x80, high = lead == 0xed ? 0x9f : 0xbf;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, point = lead & 0x07, low = lead == 0xf0 ? 0x90 : 0x80, high = lead == 0xf4 ? 0x8f : 0xbf;
    else
        return {0, 0};
    for (std::size_t index = 1; index < length; ++index)
    {
        std::uint8_t const next = byte(index);
        if (next < (index == 1 ? low : 0x80) || next > (index == 1 ? high : 0xbf))
            return {0, 0};
        point = point << 6 | (next & 0x3f);
    }
    return {point, length};
}

/// Whether a terminal or a box takes character `point` as something else than text: a control character, or a mark
/// that breaks a line or turns the direction of the text after it.
bool controlsText(char32_t point)
{
    return point < 0x20 || (point >= 0x7f && point < 0xa0) || point == 0x2028 || point == 0x2029 || point == 0x200e || point == 0x200f
           || (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069);
}

}    // namespace

std::string workerText(std::string_view text, std::size_t longest)
{
    constexpr std::string_view cut = "\u2026", replacement = "\ufffd";
    std::string shown;
    // Built no further than one character past the bound: a longer text is cut at the bound.
    while (!text.empty() && shown.size() <= longest)
    {
        auto const [point, length] = firstCharacter(text);
        shown += length == 0 ? replacement : controlsText(point) ? std::string_view(" ") : text.substr(0, length);
        text.remove_prefix(std::max<std::size_t>(length, 1));
    }
    if (shown.size() <= longest)
        return shown;
    // Back to the start of the character the bound falls in, unless one ends there.
    std::size_t end = longest - std::min(longest, cut.size());
    while (end > 0 && (std::uint8_t(shown[end]) & 0xc0) == 0x80)
        --end;
    shown.resize(end);
    return shown += cut;
}

RawBuffer WorkerTask::newBlock(std::size_t bytes) const
{
    if (m_sharedBlocks)
        return RawBuffer::shared(bytes);
    if (m_announce)
        m_announce(bytes);
    RawBuffer block = RawBuffer::zeros(bytes);
    // A decoder fills its block from the start on in one call (libdeflate inflating a whole file, say): the fresh
    // pages it touches would be cleared by the kernel one by one in its way (75 ms of a 100 MB load on a VM whose
    // fresh memory is costly); faulted ahead on another core they are ready when the decoder comes.
    if (bytes >= LargeMemory::hugePageThreshold)
        m_pagesAhead.push_back(std::make_unique<LargeMemory::PagesAhead>(block.data(), bytes, bytes));
    return block;
}

void WorkerTask::addBlock(RawBuffer block)
{
    if (m_sharedBlocks && block.sharedDescriptor() < 0)
    {
        RawBuffer shared = RawBuffer::shared(block.size());
        std::memcpy(shared.data(), block.data(), block.size());
        block = std::move(shared);
    }
    if (m_sharedBlocks)
        block.seal();
    m_blocks.push_back(std::move(block));
}

namespace {

std::mutex& jobsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, WorkerJob>& jobs()
{
    static std::map<std::string, WorkerJob> registered;
    return registered;
}

}    // namespace

void addWorkerJob(std::string const& kind, WorkerJob job)
{
    std::lock_guard const lock(jobsMutex());
    jobs()[kind] = std::move(job);
}

WorkerJob const* findWorkerJob(std::string const& kind)
{
    std::lock_guard const lock(jobsMutex());
    auto const found = jobs().find(kind);
    return found == jobs().end() ? nullptr : &found->second;
}

WorkerBlock::WorkerBlock(int descriptor, std::size_t size) : m_descriptor(descriptor), m_size(size) {}

WorkerBlock::WorkerBlock(RawBuffer copied) : m_size(copied.size()), m_copied(std::move(copied)) {}

WorkerBlock::WorkerBlock(WorkerBlock&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_size(std::exchange(other.m_size, 0)), m_copied(std::move(other.m_copied))
{
}

WorkerBlock& WorkerBlock::operator=(WorkerBlock&& other) noexcept
{
    if (this != &other)
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_size = std::exchange(other.m_size, 0);
        m_copied = std::move(other.m_copied);
    }
    return *this;
}

WorkerBlock::~WorkerBlock()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

RawBuffer WorkerBlock::map(std::size_t offset, std::size_t length) const
{
    if (offset > m_size || length > m_size - offset)
        throw std::out_of_range("the part lies outside the worker's block");
    if (m_descriptor >= 0 && length >= ownMappingBytes)
        return RawBuffer::mapPrivate(m_descriptor, offset, length);
    if (m_descriptor >= 0 && !m_copied.data())
        m_copied = RawBuffer::mapPrivate(m_descriptor, 0, m_size);
    else if (m_descriptor < 0 && (m_copied.size() != m_size || (m_size == 0 && !m_copied.data())))
        throw std::logic_error("the worker's block has been handed over");
    if (m_descriptor < 0 && offset == 0 && length == m_size)
        return std::move(m_copied);
    RawBuffer part(length);
    std::memcpy(part.data(), m_copied.data() + offset, length);
    return part;
}

RawBuffer WorkerBlock::take(std::size_t offset, std::size_t length)
{
    RawBuffer part = map(offset, length);
    if (m_descriptor < 0 && m_copied.data())
        LargeMemory::discard(m_copied.data() + offset, length);
    return part;
}

namespace {

// The channel: frames of a header (type, payload length) and a payload; a block's memory file rides on its frame.
enum class Frame : std::uint32_t
{
    /// Caller to worker: a file to work on.
    Job = 1,
    /// Worker to caller: the job has been taken (a worker that ends before this never saw it).
    Started = 2,
    /// Worker to caller: a block of shared memory (its size), its memory file attached.
    Block = 3,
    /// Worker to caller: the allocator found no more memory within the limit.
    MemoryExhausted = 4,
    /// Worker to caller: the job's end (1 byte `Outcome`, then the answer or the refusal).
    Done = 5,
    /// Worker to caller: a block in the worker's own memory (its address and size), for the caller to copy.
    CopyBlock = 6,
    /// Caller to worker: the blocks of the last job have been copied and may go.
    Release = 7,
    /// Worker to caller: how far the job has got (a count the job chooses).
    Progress = 8,
    /// Worker to caller: a block of this size will be named to copy; the caller readies its memory meanwhile.
    BlockAhead = 9,
};

/// How a job ended, the first byte of its `Done` frame.
enum class Outcome : char
{
    Answered = 1,
    /// The job refused the file; the worker goes on with the next one.
    Refused = 0,
    /// The job refused the file when it ran out of the memory it may take; the worker ends.
    RefusedAtLimit = 2,
    /// The job answered, and the worker was denied something meanwhile: what it was denied (a string of a
    /// `WorkerMessage`), then the answer.
    AnsweredDenied = 3,
};

/// Every frame names the job it belongs to: the number the caller gave the job, which the worker repeats in each frame
/// it sends for it, so that a frame a worker sends for another file is never taken as this one's.
struct FrameHeader
{
    Frame type;
    std::uint32_t job;
    std::uint64_t length;
};

/// Answers larger than this are not taken from a worker (a job's answer is geometry and tags, never voxels).
constexpr std::uint64_t largestAnswer = std::uint64_t(256) << 20;
/// A refusal is a sentence that names the file; a longer one is not taken from a worker.
constexpr std::uint64_t longestRefusal = std::uint64_t(64) << 10;
/// A job hands back the voxels of a file in a block or a few; a worker that sends more is not heard further.
constexpr std::size_t mostBlocks = 64;
/// What seals a memory file must carry before its block is mapped: its pages can neither go (a fault on reading them)
/// nor change under the image.
constexpr int requiredSeals = F_SEAL_SHRINK | F_SEAL_WRITE;

bool sendAll(int channel, char const* bytes, std::size_t count)
{
    while (count > 0)
    {
        ssize_t const sent = ::send(channel, bytes, count, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        count -= std::size_t(sent);
    }
    return true;
}

bool sendFrame(int channel, Frame type, std::uint32_t job, std::string_view payload, int descriptor = -1)
{
    FrameHeader const header{type, job, payload.size()};
    iovec part{const_cast<FrameHeader*>(&header), sizeof header};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (descriptor >= 0)
    {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* attached = CMSG_FIRSTHDR(&message);
        attached->cmsg_level = SOL_SOCKET;
        attached->cmsg_type = SCM_RIGHTS;
        attached->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(attached), &descriptor, sizeof(int));
    }
    ssize_t sent;
    do
        sent = ::sendmsg(channel, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent <= 0)
        return false;
    auto const* headerBytes = reinterpret_cast<char const*>(&header);
    return sendAll(channel, headerBytes + sent, sizeof header - std::size_t(sent)) && sendAll(channel, payload.data(), payload.size());
}

struct ReceivedFrame
{
    FrameHeader header{};
    std::string payload;
    int descriptor = -1;
};

enum class Receipt
{
    Received,
    /// A frame header whose type the receiver does not take or whose payload is longer than that type's: the payload
    /// is left unread.
    Unexpected,
    /// The other end closed the channel (or it failed).
    Ended,
    TimedOut,
    /// The caller no longer wants the answer.
    Canceled,
};

/// Whether process `pid`, a child of this one, has ended (or been collected); it is not collected. Async-signal-safe.
bool hasEnded(pid_t pid)
{
    siginfo_t info{};
    int result;
    do
        result = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (result != 0 && errno == EINTR);
    return result != 0 || info.si_pid == pid;
}

/// What the caller knows of the process at the other end of a channel: its id (none on the worker's side).
struct Peer
{
    pid_t pid = -1;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    /// Asked while the caller waits without news; false: the caller stops waiting.
    std::function<bool()> goOn;

    /// Whether the process has ended, without collecting its status. The channel alone does not say so when a process
    /// forked by another thread of ours holds a copy of the worker's end.
    bool ended() const { return pid > 0 && hasEnded(pid); }
};

/// How often a caller waiting for its worker looks whether it has ended.
constexpr int endCheckMs = 100;

/// Waits until `channel` can be read, its peer ends or the peer's deadline passes (none: for good).
Receipt awaitReadable(int channel, Peer const& peer)
{
    for (;;)
    {
        int timeout = peer.pid > 0 ? endCheckMs : -1;
        if (peer.deadline)
        {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(*peer.deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return Receipt::TimedOut;
            timeout = int(std::min<long long>(left, timeout < 0 ? 60000 : timeout));
        }
        pollfd waiting{channel, POLLIN, 0};
        int const ready = ::poll(&waiting, 1, timeout);
        if (ready > 0)
            return Receipt::Received;
        if ((ready < 0 && errno != EINTR) || (ready == 0 && peer.ended()))
            return Receipt::Ended;
        if (ready == 0 && peer.goOn && !peer.goOn())
            return Receipt::Canceled;
    }
}

/// Reads exactly `count` bytes; descriptors attached to them are kept in `descriptor` (further ones closed).
Receipt receiveExactly(int channel, char* bytes, std::size_t count, int* descriptor, Peer const& peer)
{
    while (count > 0)
    {
        if (Receipt const ready = awaitReadable(channel, peer); ready != Receipt::Received)
            return ready;
        iovec part{bytes, count};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
        if (descriptor)
        {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
        }
        ssize_t const received = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return Receipt::Ended;
        for (cmsghdr* attached = descriptor ? CMSG_FIRSTHDR(&message) : nullptr; attached; attached = CMSG_NXTHDR(&message, attached))
        {
            if (attached->cmsg_level != SOL_SOCKET || attached->cmsg_type != SCM_RIGHTS)
                continue;
            std::size_t const count = (attached->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i)
            {
                int received;
                std::memcpy(&received, CMSG_DATA(attached) + i * sizeof(int), sizeof(int));
                if (*descriptor < 0)
                    *descriptor = received;
                else
                    ::close(received);
            }
        }
        bytes += received;
        count -= std::size_t(received);
    }
    return Receipt::Received;
}

/// Receives a frame whose payload `longest(type)` bounds (nothing: a type not taken).
template <class Longest>
Receipt receiveFrame(int channel, ReceivedFrame& frame, Peer const& peer, Longest const& longest)
{
    frame = ReceivedFrame();
    if (Receipt const got = receiveExactly(channel, reinterpret_cast<char*>(&frame.header), sizeof frame.header, &frame.descriptor, peer);
        got != Receipt::Received)
        return got;
    if (std::optional<std::uint64_t> const bound = longest(frame.header.type); !bound || frame.header.length > *bound)
        return Receipt::Unexpected;
    frame.payload.resize(std::size_t(frame.header.length));
    return receiveExactly(channel, frame.payload.data(), frame.payload.size(), nullptr, peer);
}

// ---- The caller's side ----

/// How long a worker asked to end is given to end what it started before its process group is killed.
constexpr auto askedToEndWithin = std::chrono::milliseconds(500);

/// Ends `count` workers, not collected yet, with every process each started: each is asked to end (SIGTERM), which it
/// does after ending the processes it started, those that left its process group included; then each group is
/// killed, so that neither a worker that does not end in time nor what a worker that does not listen started is left.
/// Only async-signal-safe calls.
void endWorkers(pid_t const* workers, std::size_t count) noexcept
{
    for (std::size_t index = 0; index < count; ++index)
        ::kill(workers[index], SIGTERM);
    timespec const step{0, 1000000};
    for (auto waited = std::chrono::milliseconds(0); waited < askedToEndWithin; waited += std::chrono::milliseconds(1))
    {
        std::size_t running = 0;
        for (std::size_t index = 0; index < count; ++index)
            running += hasEnded(workers[index]) ? 0 : 1;
        if (running == 0)
            break;
        ::nanosleep(&step, nullptr);
    }
    for (std::size_t index = 0; index < count; ++index)
        ::kill(-workers[index], SIGKILL);
}

/// The process groups of the workers this process started that have not been collected, each beside the process that
/// started it (a forked copy of ours does not end the workers of the process it was forked from). Atomics in place of
/// a lock: an exit handler runs while other threads may hold any lock.
class WorkerGroups
{
public:
    static void add(pid_t worker)
    {
        std::uint64_t const entry = entryOf(worker);
        for (auto& slot : slots)
            if (std::uint64_t empty = 0; slot.compare_exchange_strong(empty, entry))
                return;
        // More workers at once than any load starts: this one still ends when this process ends it, only not when
        // this process exits while it runs.
    }

    static void remove(pid_t worker)
    {
        std::uint64_t const entry = entryOf(worker);
        for (auto& slot : slots)
            if (std::uint64_t expected = entry; slot.compare_exchange_strong(expected, 0))
                return;
    }

    /// Ends every worker of this process with what it started (`endWorkers`): for the exit handler and for a process
    /// about to end by a signal. Only async-signal-safe calls.
    static void endAll() noexcept
    {
        auto const self = std::uint64_t(::getpid());
        std::array<pid_t, std::tuple_size_v<decltype(slots)>> workers{};
        std::size_t count = 0;
        for (auto& slot : slots)
            if (std::uint64_t const entry = slot.load(); entry != 0 && entry >> 32 == self)
                workers[count++] = pid_t(entry & 0xffffffffu);
        endWorkers(workers.data(), count);
    }

private:
    static std::uint64_t entryOf(pid_t worker) { return std::uint64_t(::getpid()) << 32 | std::uint32_t(worker); }

    static inline std::array<std::atomic<std::uint64_t>, 256> slots{};
};

/// Ends a worker's process group: the worker and every process it started that is still in it. Called before the
/// worker is collected, while its id still names the group and no other process can take it.
void endGroupOf(pid_t worker)
{
    ::kill(-worker, SIGKILL);
}

#ifdef __SANITIZE_ADDRESS__
/// A sanitised build (scripts/sanitize): its workers are sanitised as well. They take the sanitizers' options of the
/// program that starts them (without them a worker would check for leaks at its exit, which its confinement refuses,
/// and end with code 1) and report on its standard error, where a fault in a decoder is seen.
constexpr bool sanitisedBuild = true;
#else
constexpr bool sanitisedBuild = false;
#endif

/// The environment of a worker: the settings of the libraries it loads, nothing else of ours.
std::vector<std::string> workerEnvironment(WorkerProgram const& program)
{
    // A job that reads many files (a DICOM folder's headers) allocates on one thread a core. Fewer heaps than threads
    // have them wait for each other's heap locks: that took as long as the parsing itself. Single-file jobs
    // allocate on one thread and so use one heap; only the many-file jobs, whose memory is small, reserve more.
    unsigned const heaps = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
    std::vector<std::string> environment{fmt::format("MALLOC_ARENA_MAX={}", heaps)};
    std::vector<std::string> names = program.environment;
    if (!program.faultVariable.empty())
        names.push_back(program.faultVariable);
    if (sanitisedBuild)
        names.insert(names.end(), {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"});
    for (std::string const& name : names)
        if (char const* value = std::getenv(name.c_str()))
            environment.push_back(name + "=" + value);
    return environment;
}

/// How the blocks of a job come back. Copying them from the worker's memory of huge pages with `process_vm_readv`
/// costs one pass over them; memory files are mapped without a copy but are written through 4 KiB pages unless the
/// system gives shared memory huge pages, which costs several times that pass.
enum class BlockTransfer
{
    Copied,
    Shared,
};

bool sharedMemoryHasHugePages()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/shmem_enabled");
    std::string setting;
    std::getline(file, setting);
    auto const open = setting.find('['), close = setting.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    std::string const chosen = setting.substr(open + 1, close - open - 1);
    return chosen == "always" || chosen == "within_size" || chosen == "advise" || chosen == "force";
}

/// Set once the system refused to let this process copy a worker's memory (a seccomp profile, Yama, a container).
std::atomic<bool> g_copyRefused{false};

/// `OMBRELIX_READER_BLOCKS` chooses for tests: "copied", "shared", or "copy-refused" (copying fails as if the system
/// refused it).
std::string_view blocksSetting()
{
    char const* const setting = std::getenv("OMBRELIX_READER_BLOCKS");
    return setting ? setting : "";
}

BlockTransfer blockTransfer()
{
    static bool const hugeSharedPages = sharedMemoryHasHugePages();
    if (g_copyRefused || blocksSetting() == "shared")
        return BlockTransfer::Shared;
    if (blocksSetting() == "copied" || blocksSetting() == "copy-refused")
        return BlockTransfer::Copied;
    return hugeSharedPages ? BlockTransfer::Shared : BlockTransfer::Copied;
}

/// Copies `size` bytes at `address` of process `pid` into `into`: 0, or the errno of the failure.
int copyFromProcess(pid_t pid, std::uint64_t address, char* into, std::size_t size)
{
    if (blocksSetting() == "copy-refused")
        return EPERM;
    while (size > 0)
    {
        iovec local{into, size};
        iovec remote{reinterpret_cast<void*>(address), size};
        ssize_t const copied = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0)
            return copied < 0 ? errno : EFAULT;
        into += copied;
        address += std::uint64_t(copied);
        size -= std::size_t(copied);
    }
    return 0;
}

/// Large blocks are copied by several threads: one alone does not reach what the memory can do.
constexpr std::size_t copyPiece = std::size_t(32) << 20;
constexpr std::size_t copyThreads = 4;

/// Memory of this process for a block of `size` bytes that a worker announced, its pages in place: a copy into fresh
/// memory costs its page faults (clearing each page) beside the copy, and here they are taken while the worker still
/// decodes. Empty when the memory cannot be had now (the copy tries again).
RawBuffer readyMemory(std::size_t size)
{
    try
    {
        RawBuffer block(size);
#if !defined(MADV_POPULATE_WRITE)
        constexpr int MADV_POPULATE_WRITE = 23;
#endif
        // Large blocks lie on whole huge pages; kernels before 5.14 know no MADV_POPULATE_WRITE and fault them in the copy.
        if (size >= LargeMemory::hugePageThreshold)
            ::madvise(block.data(), (size + LargeMemory::hugePageSize - 1) / LargeMemory::hugePageSize * LargeMemory::hugePageSize, MADV_POPULATE_WRITE);
        return block;
    }
    catch (std::bad_alloc const&)
    {
        return {};
    }
}

/// Copies a block of the worker's memory into `block` when it is of the block's size (memory readied for it), else
/// into a new block of this process: the block, or the errno of the failure.
std::variant<RawBuffer, int> copyBlock(pid_t pid, std::uint64_t address, std::size_t size, RawBuffer block = {})
{
    if (block.size() != size || !block.data())
        block = RawBuffer(size);
    std::size_t const threads = std::clamp<std::size_t>(size / copyPiece, 1, copyThreads);
    std::size_t const piece = (size / threads + LargeMemory::hugePageSize - 1) / LargeMemory::hugePageSize * LargeMemory::hugePageSize;
    std::vector<std::future<int>> others;
    for (std::size_t start = piece; start < size; start += piece)
    {
        std::size_t const length = std::min(piece, size - start);
        others.push_back(std::async(std::launch::async, [=, &block] { return copyFromProcess(pid, address + start, block.data() + start, length); }));
    }
    int error = copyFromProcess(pid, address, block.data(), std::min(piece, size));
    for (auto& other : others)
        if (int const failed = other.get(); failed != 0 && error == 0)
            error = failed;
    if (error != 0)
        return error;
    return block;
}

struct Spawned
{
    pid_t pid = -1;
    int channel = -1;
    /// The folder the worker links its files in, removed by the caller once the worker has ended.
    std::string scratch;
};

void removeScratchFolder(std::string const& scratch)
{
    std::error_code ignored;
    if (!scratch.empty())
        std::filesystem::remove_all(scratch, ignored);
}

Utils::Expected<Spawned> spawnWorker(WorkerProgram const& program)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return Utils::makeUnexpected(std::string(std::strerror(errno)));
    constexpr int childChannel = 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!sanitisedBuild)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], childChannel);
    posix_spawn_file_actions_addclosefrom_np(&actions, childChannel + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The worker starts with the default action for every signal and none blocked, whatever the calling thread has.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // A process group of its own, which ends with it: what it forks does not outlive it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::string const executable = program.executable();
    std::string const channelText = std::to_string(childChannel);
    std::string const parentText = std::to_string(::getpid());
    std::vector<char*> arguments{const_cast<char*>(executable.c_str()), const_cast<char*>(channelText.c_str()),
                                 const_cast<char*>(parentText.c_str()), nullptr};
    std::vector<std::string> environment = workerEnvironment(program);
    std::string const scratch = makeWorkerScratchFolder();
    if (!scratch.empty())
        environment.push_back(std::string(workerScratchVariable) + "=" + scratch);
    std::vector<char*> environmentPointers;
    for (auto const& entry : environment)
        environmentPointers.push_back(const_cast<char*>(entry.c_str()));
    environmentPointers.push_back(nullptr);

    static bool const endedAtExit = std::atexit([] {
        WorkerGroups::endAll();
        removeLeftScratchFolders(true);
    }) == 0;
    (void)endedAtExit;
    static bool const leftRemoved = (removeLeftScratchFolders(false), true);
    (void)leftRemoved;
    static bool const toldWhatIsMissing = [] {
        if (std::string const missing = missingWorkerConfinement(); !missing.empty())
            Log::warn("WorkerProcess", "Workers run without {}", missing);
        return true;
    }();
    (void)toldWhatIsMissing;
    pid_t pid = -1;
    int const error = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, arguments.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (error != 0)
    {
        ::close(ends[0]);
        removeScratchFolder(scratch);
        return Utils::makeUnexpected(fmt::format("{} ({})", std::strerror(error), executable));
    }
    WorkerGroups::add(pid);
    return Spawned{pid, ends[0], scratch};
}

/// Starts workers from one thread that lives as long as the process: a worker ends when the thread that started it
/// ends (PR_SET_PDEATHSIG is bound to threads), and the threads that read files come and go.
class Spawner
{
public:
    static Spawner& instance() { return perProcess<Spawner>(); }

    Utils::Expected<Spawned> spawn(WorkerProgram const& program)
    {
        std::packaged_task<Utils::Expected<Spawned>()> task([&program] { return spawnWorker(program); });
        auto result = task.get_future();
        {
            std::lock_guard const lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
        return result.get();
    }

    Spawner()
    {
        std::thread([this] { serve(); }).detach();
    }

private:

    [[noreturn]] void serve()
    {
        for (;;)
        {
            std::packaged_task<Utils::Expected<Spawned>()> task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_tasks.empty(); });
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<Utils::Expected<Spawned>()>> m_tasks;
};

std::string signalName(int signal)
{
    char const* description = ::sigdescr_np(signal);
    return description ? description : "unknown";
}

/// What a worker given a job on `path` that also reads `alsoReads` may read: absolute, normal paths.
std::vector<std::string> readableFor(WorkerProgram const& program, std::string const& path, std::vector<std::string> const& alsoReads)
{
    std::error_code ignored;
    auto const absolute = [&ignored](std::string const& file) { return std::filesystem::absolute(file, ignored).lexically_normal().string(); };
    std::vector<std::string> others;
    for (std::string const& file : alsoReads)
        others.push_back(absolute(file));
    std::string const named = path.empty() ? std::string() : absolute(path);
    if (program.readable)
        return program.readable(named, others);
    if (!named.empty() && std::find(others.begin(), others.end(), named) == others.end())
        others.insert(others.begin(), named);
    return others;
}

}    // namespace

struct WorkerProcess::Child
{
    pid_t pid = -1;
    int channel = -1;
    /// The number of the last job given to the worker.
    std::uint32_t jobs = 0;
    /// What the worker confined itself to reading beneath at its first job; none before.
    std::optional<std::unordered_set<std::string>> readable;

    /// Whether the worker may read every path of `wanted` (absolute, normal paths): each is, or lies beneath, one of
    /// what it was confined to.
    bool mayRead(std::vector<std::string> const& wanted) const
    {
        for (std::string const& path : wanted)
        {
            bool found = readable->count(path) > 0;
            for (std::size_t slash = path.rfind('/'); !found && slash != std::string::npos && slash > 0; slash = path.rfind('/', slash - 1))
                found = readable->count(path.substr(0, slash)) > 0;
            if (!found && !path.empty() && path[0] == '/')
                found = readable->count("/") > 0;
            if (!found)
                return false;
        }
        return true;
    }

    /// Whether the worker serves a job on `path` that also reads `alsoReads`.
    bool serves(WorkerProgram const& program, std::string const& path, std::vector<std::string> const& alsoReads)
    {
        if (alsoReads != coveredAlsoReads)
        {
            if (!mayRead(readableFor(program, {}, alsoReads)))
                return false;
            coveredAlsoReads = alsoReads;
        }
        return mayRead(readableFor(program, path, {}));
    }
    /// The folder it links its files in (`Spawned::scratch`).
    std::string scratch;
    /// The last `alsoReads` a job gave it, all within `readable`: the files of a series come with each of its files.
    std::vector<std::string> coveredAlsoReads = {};

    /// Ends the worker (it may be working still) and collects its status.
    int end()
    {
        ::close(channel);
        channel = -1;
        return reap(true);
    }

    /// The worker's status once it has ended; it is killed when it has not ended within a moment (`kill`: at once).
    /// Its process group ends with it.
    int reap(bool kill)
    {
        if (kill)
            endWorkers(&pid, 1);
        for (int waited = 0;; ++waited)
        {
            // A killed worker is gone within a moment: waited for at once rather than in steps of 10 ms, which a
            // load that gives back its workers would pay. Not collected yet: its id names its group until then.
            siginfo_t info{};
            int const done = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | (kill || waited >= 100 ? 0 : WNOHANG));
            if ((done == 0 && info.si_pid == pid) || (done < 0 && errno != EINTR))
                break;
            if (waited == 50)
                endGroupOf(pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        endGroupOf(pid);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        WorkerGroups::remove(pid);
        pid = -1;
        removeScratchFolder(std::exchange(scratch, {}));
        if (channel >= 0)
            ::close(channel);
        channel = -1;
        return status;
    }
};

struct WorkerProcess::State
{
    explicit State(WorkerProgram const& program) : program(program) {}

    WorkerProgram const& program;
    std::mutex mutex;
    std::optional<Child> child;
    /// The file of the child's last job, which a frame it sends before its next job belongs to.
    std::string lastPath;
    /// Files found out after their answer (`takeLateRefusals`).
    std::vector<std::string> lateRefusals;
    /// Whether any process of this object has been given a job.
    bool used = false;
};

WorkerProcess::WorkerProcess(WorkerProgram const& program) : m_state(std::make_unique<State>(program)) {}

WorkerProcess::~WorkerProcess()
{
    if (m_state->child)
        m_state->child->end();
}

namespace {

/// Why the worker ended while it worked on a job, for the user.
std::string endingReason(int status, bool memoryExhausted, WorkerLimits const& limits, WorkerProgram const& program, WorkerProgram::Words const& words)
{
    auto const mebibytes = limits.memoryBytes >> 20;
    std::string const& name = program.name;
    std::string const& doing = words.doing;
    if (WIFSIGNALED(status))
    {
        int const signal = WTERMSIG(status);
        if (signal == SIGXCPU)
            return fmt::format("{} took more than the {} s of processor time the {} may take", doing, limits.cpuSeconds, name);
        if (memoryExhausted)
            return fmt::format("{} needed more than the {} MiB the {} may take (it ended on signal {})", doing, mebibytes, name, signal);
        if (signal == SIGKILL)
            return fmt::format("the {} was killed (signal 9) while {}, perhaps by the system for want of memory", name, doing);
        return fmt::format("the {} ended on a fault (signal {}, {}) while {}", name, signal, signalName(signal), doing);
    }
    if (memoryExhausted)
        return fmt::format("{} needed more than the {} MiB the {} may take", doing, mebibytes, name);
    return fmt::format("the {} ended (exit code {}) while {}", name, WIFEXITED(status) ? WEXITSTATUS(status) : -1, doing);
}

std::string refusal(std::string const& path, WorkerProgram::Words const& words, std::string const& reason)
{
    return fmt::format("'{}' {}: {}", path, words.refused, reason);
}

/// The payload a frame of `type` from a worker carries: that many bytes, at most that many for `Done`; nothing for a
/// type that no worker sends.
std::optional<std::uint64_t> longestFromWorker(Frame type)
{
    switch (type)
    {
    case Frame::Started:
    case Frame::MemoryExhausted: return 0;
    case Frame::Progress:
    case Frame::BlockAhead:
    case Frame::Block: return sizeof(std::uint64_t);
    case Frame::CopyBlock: return 2 * sizeof(std::uint64_t);
    case Frame::Done: return largestAnswer;
    default: return std::nullopt;
    }
}

std::string unexpectedFrame(FrameHeader const& header, std::string const& name)
{
    return fmt::format("the {0} sent a frame of type {1} with {2} bytes, which no {0} sends", name, std::uint32_t(header.type), header.length);
}

/// What is wrong with where a frame stands among the frames of job `job` (`started`: whether the worker has taken it);
/// empty when nothing. A worker takes its job once, before anything else it sends for it.
std::string placeProblem(FrameHeader const& header, std::uint32_t job, bool started, std::string const& name)
{
    if (header.job != job)
        return fmt::format("the {} sent a frame of another job (job {}, where it was given job {})", name, header.job, job);
    if (header.type == Frame::Started && started)
        return fmt::format("the {} took its job twice", name);
    if (header.type != Frame::Started && !started)
        return fmt::format("the {} sent a frame of type {} before it took its job", name, std::uint32_t(header.type));
    return {};
}

/// Whether the worker has sent anything after the end of its job: a worker sends nothing more until it is given the
/// next job, so this is a second answer, a frame of another job, or the start of one.
bool sentPastItsEnd(int channel)
{
    char byte;
    ssize_t peeked;
    do
        peeked = ::recv(channel, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (peeked < 0 && errno == EINTR);
    return peeked > 0;
}

std::string pastItsEnd(std::string const& name)
{
    return fmt::format("the {} sent more after its answer", name);
}

/// What is wrong with the end of a job as a worker sent it (its outcome and answer or refusal); empty when nothing.
std::string endProblem(std::string const& payload, std::string const& name)
{
    if (payload.empty())
        return fmt::format("the {} ended its job without its outcome", name);
    auto const outcome = Outcome(payload[0]);
    if (outcome != Outcome::Answered && outcome != Outcome::AnsweredDenied && outcome != Outcome::Refused && outcome != Outcome::RefusedAtLimit)
        return fmt::format("the {0} ended its job with an outcome no {0} gives ({1})", name, int(payload[0]));
    if (outcome == Outcome::AnsweredDenied)
    {
        WorkerMessageReader denials(std::string_view(payload).substr(1));
        try
        {
            if (denials.getString().size() > longestRefusal)
                return fmt::format("the {} sent its denials with more than the {} bytes a refusal may hold", name, longestRefusal);
        }
        catch (std::runtime_error const&)
        {
            return fmt::format("the {} ended its job without its denials", name);
        }
    }
    if (outcome != Outcome::Answered && outcome != Outcome::AnsweredDenied && payload.size() - 1 > longestRefusal)
        return fmt::format("the {} sent a refusal of {} bytes, more than the {} a refusal may hold", name, payload.size() - 1, longestRefusal);
    return {};
}

/// What is wrong with the memory file a worker sent for a block of `size` bytes; empty when it is a memory file of that
/// size whose seals keep it so (an outside file has no seals).
std::string memoryFileProblem(int descriptor, std::uint64_t size, std::string const& name)
{
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return fmt::format("the {} sent a block whose descriptor is no file", name);
    int const seals = ::fcntl(descriptor, F_GET_SEALS);
    if (seals < 0 || (seals & requiredSeals) != requiredSeals)
        return fmt::format("the {} sent a block in a file that is not a memory file sealed against shrinking and writing", name);
    if (std::uint64_t(status.st_size) != size)
        return fmt::format("the {} sent a block of {} bytes in a memory file of {}", name, size, status.st_size);
    return {};
}

std::atomic<bool> g_jobsInThisProcess{false};

Utils::Expected<void> runJob(WorkerTask& task, std::string const& kind, WorkerProgram const& program);

/// The caller's memory file `input` as the job sees it (none: empty).
RawBuffer mappedInput(int input)
{
    struct stat status = {};
    if (input < 0 || ::fstat(input, &status) != 0 || status.st_size <= 0)
        return {};
    return RawBuffer::mapPrivate(input, 0, std::size_t(status.st_size));
}

/// A job run on the caller's thread (`runJobsInThisProcess`): its blocks are memory of this process already.
Utils::Expected<WorkerAnswer> runHere(std::string const& kind, std::string const& path, std::string const& arguments,
                                      std::function<bool(std::uint64_t done)> const& progress, int input, WorkerProgram const& program)
{
    // A job may report from several of its threads; the caller hears one report at a time, as from a worker.
    std::mutex reporting;
    WorkerTask task(path, arguments, false, [&](std::uint64_t done) {
        std::lock_guard const lock(reporting);
        if (progress)
            progress(done);
    });
    task.setInput(mappedInput(input));
    Utils::Expected<void> const done = runJob(task, kind, program);
    if (!done)
        return Utils::makeUnexpected(workerText(done.error(), path.size() + longestWorkerReason));
    WorkerAnswer answer{task.answer().take(), {}};
    for (RawBuffer& block : task.blocks())
        answer.blocks.emplace_back(std::move(block));
    return answer;
}

}    // namespace

void endEveryWorker() noexcept
{
    WorkerGroups::endAll();
}

void runJobsInThisProcess(bool inThisProcess)
{
    g_jobsInThisProcess = inThisProcess;
}

bool WorkerProcess::start()
{
    std::lock_guard const lock(m_state->mutex);
    if (m_state->child || g_jobsInThisProcess)
        return true;
    auto spawned = Spawner::instance().spawn(m_state->program);
    if (spawned)
        m_state->child = Child{spawned->pid, spawned->channel, 0, std::nullopt, spawned->scratch};
    return bool(spawned);
}

bool WorkerProcess::running() const
{
    std::lock_guard const lock(m_state->mutex);
    // A worker that died while idle (killed by the system for want of memory) is not collected until the next job.
    return m_state->child.has_value() && !hasEnded(m_state->child->pid);
}

void WorkerProcess::endForTheFileBefore(std::string const& file, std::string const& refused)
{
    Log::warn("WorkerProcess", "{} (found as '{}' was given to it)", refused, file);
    m_state->lateRefusals.push_back(refused);
    m_state->child->end();
    m_state->child.reset();
}

bool WorkerProcess::fresh() const
{
    std::lock_guard const lock(m_state->mutex);
    return m_state->child.has_value() && !m_state->used;
}

std::vector<std::string> WorkerProcess::takeLateRefusals()
{
    std::lock_guard const lock(m_state->mutex);
    return std::exchange(m_state->lateRefusals, {});
}

Utils::Expected<WorkerAnswer> WorkerProcess::run(std::string const& kind, std::string const& path, std::string const& arguments, WorkerLimits const& limits,
                                                 std::function<bool(std::uint64_t done)> const& progress, int input,
                                                 std::vector<std::string> const& alsoReads)
{
    std::lock_guard const lock(m_state->mutex);
    WorkerProgram const& program = m_state->program;
    std::string const& name = program.name;
    WorkerProgram::Words const words = program.words(kind);
    if (g_jobsInThisProcess)
        return runHere(kind, path, arguments, progress, input, program);
    // A worker that ends before it takes the file (it was idle when the thread that started it ended) is replaced
    // once; a job whose blocks this process may not copy runs once more with shared blocks.
    bool replaced = false;
    for (;;)
    {
        BlockTransfer const transfer = blockTransfer();
        WorkerMessage job;
        job.putString(kind).putString(path).putString(arguments);
        job.put<std::uint64_t>(limits.memoryBytes).put<std::int32_t>(limits.cpuSeconds);
        if (program.putSettings)
            program.putSettings(job);
        job.put<bool>(transfer == BlockTransfer::Shared);

        auto& child = m_state->child;
        // A worker confined for other files serves no job beyond them.
        if (child && child->readable && !child->serves(program, path, alsoReads))
        {
            child->end();
            child.reset();
        }
        // A worker sends nothing between the answer of a job and the next job: what is there now, the worker sent
        // for the file before, which is named; this file goes to a new worker.
        std::string const fileBefore = m_state->lastPath;
        if (child && child->jobs > 0 && sentPastItsEnd(child->channel))
            endForTheFileBefore(fileBefore, refusal(fileBefore, words, pastItsEnd(name) + ", and was stopped"));
        if (!child)
        {
            auto spawned = Spawner::instance().spawn(program);
            if (!spawned)
                return Utils::makeUnexpected(refusal(path, words, fmt::format("the {} could not be started: {}", name, spawned.error())));
            child = Child{spawned->pid, spawned->channel, 0, std::nullopt, spawned->scratch};
        }
        // What the worker confines itself to at its first job; a worker confined already takes none.
        std::vector<std::string> const readable = child->readable ? std::vector<std::string>() : readableFor(program, path, alsoReads);
        job.put<std::uint64_t>(readable.size());
        for (std::string const& root : readable)
            job.putString(root);
        if (!child->readable)
        {
            child->readable.emplace(readable.begin(), readable.end());
            child->coveredAlsoReads = alsoReads;
        }
        std::uint32_t const jobNumber = ++child->jobs;
        std::uint64_t done = 0;
        Peer peer{child->pid, std::chrono::steady_clock::now() + std::chrono::seconds(std::max(limits.wallSeconds, 1)), {}};
        if (progress)
            peer.goOn = [&] { return progress(done); };
        bool started = false;
        bool memoryExhausted = false;
        WorkerAnswer answer;
        // Blocks to copy from the worker: their place among the answer's blocks, address and size.
        struct ToCopy
        {
            std::size_t index;
            std::uint64_t address;
            std::size_t size;
        };
        std::vector<ToCopy> toCopy;
        std::uint64_t blockBytes = 0;
        // Memory readied for the blocks the worker announced (`Frame::BlockAhead`), taken by copies of their size.
        std::vector<RawBuffer> ready;
        std::uint64_t announcedBytes = 0;
        std::size_t announced = 0;
        // What the worker sent that no worker sends: it is stopped, and the file refused with this.
        std::string broken;
        // Blocks count against the file's budget, whichever way they come: this process maps or allocates them.
        auto const charge = [&](std::uint64_t size) {
            blockBytes += size;
            if (answer.blocks.size() >= mostBlocks)
                broken = fmt::format("the {} sent more than {} blocks", name, mostBlocks);
            else if (size > std::numeric_limits<std::size_t>::max() || (limits.memoryBytes > 0 && blockBytes > limits.memoryBytes))
                broken = fmt::format("the {} handed over blocks of {} bytes, more than the {} MiB it may take", name, blockBytes, limits.memoryBytes >> 20);
            return broken.empty();
        };
        m_state->used = true;
        m_state->lastPath = path;
        Receipt receipt = sendFrame(child->channel, Frame::Job, jobNumber, job.bytes(), input) ? Receipt::Received : Receipt::Ended;
        std::optional<Frame> last;
        // A frame of an earlier job, before the worker took this one, it held back for the file before.
        bool lateForTheFileBefore = false;
        while (receipt == Receipt::Received && last != Frame::Done && broken.empty())
        {
            ReceivedFrame frame;
            receipt = receiveFrame(child->channel, frame, peer, &longestFromWorker);
            if (receipt == Receipt::Unexpected)
                broken = unexpectedFrame(frame.header, name);
            if (receipt != Receipt::Received)
            {
                if (frame.descriptor >= 0)
                    ::close(frame.descriptor);
                break;
            }
            last = frame.header.type;
            if (!started && frame.header.job < jobNumber)
            {
                lateForTheFileBefore = true;
                broken = fmt::format("the {} sent a frame of job {} after its answer, when it was given the next file", name, frame.header.job);
            }
            else if (frame.header.type != Frame::Done && frame.payload.size() != *longestFromWorker(frame.header.type))
                broken = unexpectedFrame(frame.header, name);
            else if (broken = placeProblem(frame.header, jobNumber, started, name); broken.empty())
                switch (frame.header.type)
                {
                case Frame::Started: started = true; break;
                case Frame::Progress:
                    if (done = WorkerMessageReader(frame.payload).get<std::uint64_t>(); progress && !progress(done))
                        receipt = Receipt::Canceled;
                    break;
                case Frame::MemoryExhausted: memoryExhausted = true; break;
                case Frame::BlockAhead:
                {
                    // Within the budget the blocks are charged against: a worker may not have this process take more.
                    auto const size = WorkerMessageReader(frame.payload).get<std::uint64_t>();
                    announcedBytes += size;
                    if (transfer != BlockTransfer::Copied)
                        broken = fmt::format("the {} announced a block to copy where it is to send memory files", name);
                    else if (++announced > mostBlocks)
                        broken = fmt::format("the {} announced more than {} blocks", name, mostBlocks);
                    else if (size > std::numeric_limits<std::size_t>::max() || (limits.memoryBytes > 0 && announcedBytes > limits.memoryBytes))
                        broken = fmt::format("the {} announced blocks of {} bytes, more than the {} MiB it may take", name, announcedBytes,
                                             limits.memoryBytes >> 20);
                    else if (limits.memoryBytes > 0)
                        ready.push_back(readyMemory(std::size_t(size)));
                    break;
                }
                case Frame::Block:
                {
                    auto const size = WorkerMessageReader(frame.payload).get<std::uint64_t>();
                    if (transfer != BlockTransfer::Shared)
                        broken = fmt::format("the {} sent a memory file where its blocks are copied", name);
                    else if (frame.descriptor < 0)
                        broken = fmt::format("the {} sent a block without its memory file", name);
                    else if (charge(size))
                        broken = memoryFileProblem(frame.descriptor, size, name);
                    if (!broken.empty())
                        break;
                    answer.blocks.emplace_back(frame.descriptor, std::size_t(size));
                    frame.descriptor = -1;
                    break;
                }
                case Frame::CopyBlock:
                {
                    WorkerMessageReader place(frame.payload);
                    auto const address = place.get<std::uint64_t>();
                    auto const size = place.get<std::uint64_t>();
                    if (transfer != BlockTransfer::Copied)
                        broken = fmt::format("the {} named a block to copy where it is to send memory files", name);
                    else if (charge(size))
                    {
                        toCopy.push_back({answer.blocks.size(), address, std::size_t(size)});
                        answer.blocks.emplace_back(RawBuffer());
                    }
                    break;
                }
                case Frame::Done: broken = endProblem(frame.payload, name); break;
                default: broken = unexpectedFrame(frame.header, name); break;
                }
            if (frame.descriptor >= 0)
                ::close(frame.descriptor);
            if (last == Frame::Done && receipt == Receipt::Received && broken.empty())
            {
                auto const outcome = Outcome(frame.payload[0]);
                if (outcome == Outcome::Answered)
                    answer.message = frame.payload.substr(1);
                else if (outcome == Outcome::AnsweredDenied)
                {
                    // The job went on without what it was denied: told in the log, as a refusal would tell it.
                    WorkerMessageReader denials(std::string_view(frame.payload).substr(1));
                    std::string const denied = denials.getString();
                    answer.message = frame.payload.substr(1 + sizeof(std::uint64_t) + denied.size());
                    Log::warn("WorkerProcess", "'{}': the {} was denied {} (it answered all the same)", path, name, workerText(denied, longestWorkerReason));
                }
                else if (outcome == Outcome::Refused && sentPastItsEnd(child->channel))
                    broken = pastItsEnd(name);
                else
                {
                    if (outcome != Outcome::Refused)
                    {
                        child->end();
                        child.reset();
                    }
                    return Utils::makeUnexpected(workerText(std::string_view(frame.payload).substr(1), path.size() + longestWorkerReason));
                }
            }
        }
        if (lateForTheFileBefore)
        {
            endForTheFileBefore(fileBefore, refusal(fileBefore, words, broken + ", and was stopped"));
            continue;
        }
        if (!broken.empty())
        {
            child->end();
            child.reset();
            return Utils::makeUnexpected(refusal(path, words, broken + ", and was stopped"));
        }
        if (receipt == Receipt::Canceled)
        {
            child->reap(true);
            child.reset();
            return Utils::makeUnexpected(fmt::format("'{}' {}: canceled", path, words.givenUp));
        }
        if (receipt == Receipt::TimedOut)
        {
            child->reap(true);
            child.reset();
            return Utils::makeUnexpected(
                refusal(path, words, fmt::format("{} took longer than {} s, and the {} was stopped", words.doing, limits.wallSeconds, name)));
        }
        if (receipt != Receipt::Received)
        {
            int const status = child->reap(false);
            child.reset();
            if (!started && !replaced)
            {
                replaced = true;
                continue;
            }
            return Utils::makeUnexpected(refusal(path, words, endingReason(status, memoryExhausted, limits, program, words)));
        }

        int copyError = 0;
        for (ToCopy const& block : toCopy)
        {
            try
            {
                RawBuffer readied;
                if (auto const fitting = std::find_if(ready.begin(), ready.end(), [&block](RawBuffer const& memory) { return memory.size() == block.size; });
                    fitting != ready.end())
                {
                    readied = std::move(*fitting);
                    ready.erase(fitting);
                }
                auto copied = copyBlock(child->pid, block.address, block.size, std::move(readied));
                if (auto const* error = std::get_if<int>(&copied))
                {
                    copyError = *error;
                    break;
                }
                answer.blocks[block.index] = WorkerBlock(std::get<RawBuffer>(std::move(copied)));
            }
            catch (std::bad_alloc const&)
            {
                sendFrame(child->channel, Frame::Release, jobNumber, {});
                return Utils::makeUnexpected(refusal(path, words, "there is not enough memory for what it gave back"));
            }
        }
        if (!toCopy.empty() && !sendFrame(child->channel, Frame::Release, jobNumber, {}))
            copyError = copyError != 0 ? copyError : EPIPE;
        if (copyError == EPERM || copyError == ENOSYS)
        {
            g_copyRefused = true;
            continue;
        }
        if (copyError != 0)
        {
            child->end();
            child.reset();
            return Utils::makeUnexpected(refusal(path, words, fmt::format("what it gave back could not be taken from the {}: {}", name, std::strerror(copyError))));
        }
        if (sentPastItsEnd(child->channel))
        {
            child->end();
            child.reset();
            return Utils::makeUnexpected(refusal(path, words, pastItsEnd(name) + ", and was stopped"));
        }
        return answer;
    }
}

// ---- The worker's side ----

namespace {

int g_channel = -1;
/// The number of the job being run, which every frame sent for it carries.
std::atomic<std::uint32_t> g_job{0};
/// Frames sent while a job runs (its progress, the memory limit) may come from several of its threads.
std::mutex g_sending;
std::atomic<bool> g_memoryToldOf{false};
/// Whether the job being run reached the memory limit (the worker ends after it).
bool g_limitReached = false;

/// Tells the caller that the memory limit was reached before the allocation fails: a library that cannot take the
/// failure ends the process, and the caller still names the cause.
void onMemoryExhausted()
{
    if (!g_memoryToldOf.exchange(true))
    {
        std::lock_guard const lock(g_sending);
        sendFrame(g_channel, Frame::MemoryExhausted, g_job, {});
    }
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

/// Room beside a job's memory for what the libraries set up on their own (thread stacks, heaps, the job's buffers).
constexpr std::uint64_t workingMargin = std::uint64_t(512) << 20;

void applyLimits(std::uint64_t memoryBytes, int cpuSeconds)
{
    // Soft limits only: the next file of a batch may have other limits; the code that could raise them is ours.
    rlimit memory{};
    ::getrlimit(RLIMIT_AS, &memory);
    std::uint64_t const wanted = Platform::processStatusBytes("VmSize") + workingMargin + memoryBytes;
    memory.rlim_cur = memoryBytes == 0 || wanted < memoryBytes ? memory.rlim_max : std::min<rlim_t>(rlim_t(wanted), memory.rlim_max);
    ::setrlimit(RLIMIT_AS, &memory);

    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    rlim_t const spent = rlim_t(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + 1;
    cpu.rlim_cur = cpuSeconds <= 0 ? cpu.rlim_max : std::min<rlim_t>(spent + rlim_t(cpuSeconds), cpu.rlim_max);
    ::setrlimit(RLIMIT_CPU, &cpu);
}

/// The test hook's fault (`applyTestFault`), or empty.
std::string_view testFault(WorkerProgram const& program)
{
    char const* const fault = program.faultVariable.empty() ? nullptr : std::getenv(program.faultVariable.c_str());
    return fault ? fault : "";
}

/// Test hook "escape": starts a process that leaves the worker's process group as a daemon does (it forks, calls
/// setsid and forks again), and leaves the worker unconfined: it stands for a worker on a kernel that offers no
/// confinement, where the worker ends what it started itself (`endStartedProcesses`). True when it did.
bool startTestEscape(WorkerProgram const& program)
{
    if (testFault(program) != "escape")
        return false;
    if (::fork() == 0)
    {
        ::setsid();
        if (::fork() == 0)
            for (;;)
                ::pause();
        ::_exit(0);
    }
    return true;
}

/// Test hook "unfilterable": the kernel refuses the worker's filter of system calls, as it refuses one where a filter
/// already loaded forbids it (a container's, say). The worker's confinement fails there, and the worker serves no job.
void makeTestFilterFail(WorkerProgram const& program)
{
    if (testFault(program) != "unfilterable")
        return;
    // Asked first, as the kernel answers it: the kernel offers filters.
    (void)seccompAvailable();
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    scmp_filter_ctx const forbidding = ::seccomp_init(SCMP_ACT_ALLOW);
    ::seccomp_rule_add(forbidding, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(seccomp), 0);
    ::seccomp_rule_add(forbidding, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
    ::seccomp_load(forbidding);
    ::seccomp_release(forbidding);
}

/// Test hook: "segfault", "hang" or "allocate" make every job fault, never finish or take memory without end;
/// "escape" hangs too, after `startTestEscape`.
void applyTestFault(WorkerProgram const& program)
{
    std::string_view const what = testFault(program);
    if (what == "segfault")
        ::raise(SIGSEGV);
    if (what == "hang" || what == "escape")
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    if (what == "allocate")    // address space, untouched: the limit is reached at once
        for (std::vector<std::unique_ptr<char[]>> held;;)
            held.emplace_back(new char[std::size_t(64) << 20]);
}

Utils::Expected<void> runJob(WorkerTask& task, std::string const& kind, WorkerProgram const& program)
{
    WorkerProgram::Words const words = program.words(kind);
    WorkerJob const* job = findWorkerJob(kind);
    if (!job)
        return Utils::makeUnexpected(refusal(task.path(), words, fmt::format("the {} knows no job \"{}\"", program.name, kind)));
    try
    {
        return (*job)(task);
    }
    catch (std::bad_alloc const&)
    {
        g_limitReached = true;
        return Utils::makeUnexpected(refusal(task.path(), words, fmt::format("{} needed more memory than the {} may take", words.doing, program.name)));
    }
    catch (std::exception const& e)
    {
        return Utils::makeUnexpected(refusal(task.path(), words, e.what()));
    }
}

/// A job's refusal `refused` on `path` with what the worker `name` was denied (`denials`, comma separated) after it:
/// the refusal whole, and as many of the first denials as the room the caller shows beside the path
/// (`longestWorkerReason`) leaves, with how many more there were.
std::string withDenials(std::string const& refused, std::string const& name, std::string const& denials, std::string const& path)
{
    std::size_t const room = path.size() + longestWorkerReason;
    std::string const opening = fmt::format(" (the {} was denied ", name);
    std::vector<std::string_view> each;
    for (std::string_view rest = denials; !rest.empty();)
    {
        std::size_t const comma = rest.find(", ");
        each.push_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    std::string shown;
    std::size_t count = 0;
    for (; count < each.size(); ++count)
    {
        std::string next = shown.empty() ? std::string(each[count]) : shown + ", " + std::string(each[count]);
        std::size_t const left = each.size() - count - 1;
        std::string const more = left > 0 ? fmt::format(" and {} more", left) : std::string();
        if (count > 0 && refused.size() + opening.size() + next.size() + more.size() + 1 > room)
            break;
        shown = std::move(next);
    }
    if (count < each.size())
        shown += fmt::format(" and {} more", each.size() - count);
    return refused + opening + shown + ")";
}

/// Sends the blocks of a job that has answered: as their memory files where the caller takes those (`shared`), else
/// by their place in this process's memory, for the caller to copy.
bool sendBlocks(int channel, std::vector<RawBuffer> const& blocks, bool shared)
{
    for (RawBuffer const& block : blocks)
    {
        bool const sent = shared ? sendFrame(channel, Frame::Block, g_job, WorkerMessage().put<std::uint64_t>(block.size()).bytes(), block.sharedDescriptor())
                                 : sendFrame(channel, Frame::CopyBlock, g_job,
                                             WorkerMessage().put(std::uint64_t(reinterpret_cast<std::uintptr_t>(block.data()))).put<std::uint64_t>(block.size()).bytes());
        if (!sent)
            return false;
    }
    return true;
}

/// The parent of process `pid` (its decimal digits) as /proc tells it, or -1. Async-signal-safe.
pid_t parentOf(char const* pid)
{
    char path[64] = "/proc/";
    std::size_t length = 6;
    for (; *pid && length < sizeof path - 6; ++pid)
        path[length++] = *pid;
    std::memcpy(path + length, "/stat", 6);
    int const file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    // "pid (name) state ppid ...": the name may hold any character, so the fields count from its last ')'.
    char stat[1024];
    ssize_t const read = ::read(file, stat, sizeof stat - 1);
    ::close(file);
    if (read <= 0)
        return -1;
    stat[read] = '\0';
    char const* field = nullptr;
    for (char const* at = stat; *at; ++at)
        if (*at == ')')
            field = at;
    if (!field || !field[1] || !field[2] || !field[3] || !field[4])
        return -1;
    pid_t parent = 0;
    for (field += 4; *field >= '0' && *field <= '9'; ++field)
        parent = parent * 10 + (*field - '0');
    return parent;
}

/// Kills every child of this process (a child already ended included); whether there was one. Async-signal-safe.
bool killChildren()
{
    pid_t const self = ::getpid();
    int const proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return false;
    bool found = false;
    alignas(8) char entries[8192];
    for (long got; (got = ::syscall(SYS_getdents64, proc, entries, sizeof entries)) > 0;)
        for (long at = 0; at < got;)
        {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            std::uint16_t recordLength;
            std::memcpy(&recordLength, entries + at + 16, sizeof recordLength);
            if (recordLength == 0)
                break;
            char const* name = entries + at + 19;
            at += recordLength;
            if (*name < '1' || *name > '9' || parentOf(name) != self)
                continue;
            pid_t child = 0;
            for (char const* digit = name; *digit; ++digit)
                child = child * 10 + (*digit - '0');
            ::kill(child, SIGKILL);
            found = true;
        }
    ::close(proc);
    return found;
}

/// Ends every process this worker started and every process those started, wherever they went: a process that left
/// the worker's process group (setsid) included. The worker is their subreaper: a process whose parent ends becomes
/// the worker's child, so its children are killed round after round until none is left. Async-signal-safe.
void endStartedProcesses()
{
    int const savedErrno = errno;
    // Most jobs start nothing: then /proc is not even read. A job that forks without end is not waited for without end.
    siginfo_t info{};
    for (int round = 0; round < 10000 && ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 && killChildren(); ++round)
    {
        // Collected, so that what they started becomes this process's to end in the next round.
        if (::waitpid(-1, nullptr, __WALL) > 0)
            while (::waitpid(-1, nullptr, __WALL | WNOHANG) > 0)
            {
            }
    }
    errno = savedErrno;
}

/// What the worker does when asked to end (SIGTERM, from its caller or as the signal of its caller's death): it ends
/// what it started, then itself by the same signal.
void endAskedFor(int signal)
{
    endStartedProcesses();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

/// The worker ends with its caller and with what it started, however the caller ends: SIGTERM is the signal of the
/// caller's death, and ends the processes the worker started before the worker.
bool endWithCaller(long parent)
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction asked = {};
    asked.sa_handler = endAskedFor;
    sigfillset(&asked.sa_mask);
    ::sigaction(SIGTERM, &asked, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    return ::getppid() == pid_t(parent);
}

/// Runs the jobs the caller sends on `channel` until it closes; the worker's exit status.
int serveCaller(WorkerProgram const& program, int channel)
{
    g_channel = channel;
    // The blocks of the last job, until the caller has copied them (it says so, or sends the next job).
    std::vector<RawBuffer> held;
    for (;;)
    {
        ReceivedFrame frame;
        auto const fromCaller = [](Frame type) -> std::optional<std::uint64_t> {
            if (type == Frame::Job)
                return largestAnswer;
            if (type == Frame::Release)
                return 0;
            return std::nullopt;
        };
        if (Receipt const receipt = receiveFrame(channel, frame, Peer(), fromCaller); receipt != Receipt::Received)
            return receipt == Receipt::Unexpected ? 2 : 0;
        held.clear();
        // The job's input, mapped before the limits are set: it is the caller's memory, not the job's.
        RawBuffer input = frame.header.type == Frame::Job ? mappedInput(frame.descriptor) : RawBuffer();
        if (frame.descriptor >= 0)
            ::close(frame.descriptor);
        if (frame.header.type == Frame::Release)
            continue;
        if (frame.header.type != Frame::Job)
            return 2;
        WorkerMessageReader job(frame.payload);
        std::string const kind = job.getString();
        std::string path = job.getString();
        std::string arguments = job.getString();
        auto const memoryBytes = job.get<std::uint64_t>();
        auto const cpuSeconds = job.get<std::int32_t>();
        if (program.takeSettings)
            program.takeSettings(job);
        bool const sharedBlocks = job.get<bool>();
        std::vector<std::string> readable(std::size_t(std::min<std::uint64_t>(job.get<std::uint64_t>(), frame.payload.size())));
        for (std::string& root : readable)
            root = job.getString();
        g_job = frame.header.job;
        if (!sendFrame(channel, Frame::Started, g_job, {}))
            return 0;

        if (program.prepare)
            program.prepare(kind, arguments);
        // What the kernel does not offer the caller has told of; the worker runs on without it. What it offers and
        // could not be set leaves the worker to serve no job.
        static std::string unconfined;
        if (!startTestEscape(program) && !workerConfined())
        {
            makeTestFilterFail(program);
            unconfined = confineThisWorker(readable);
        }
        if (!unconfined.empty())
        {
            std::string const refused = refusal(path, program.words(kind), fmt::format("the {} could not confine itself: {}", program.name, unconfined));
            if (!sendFrame(channel, Frame::Done, g_job, std::string(1, char(Outcome::Refused)) + refused))
                return 0;
            continue;
        }
        applyLimits(memoryBytes, cpuSeconds);
        g_memoryToldOf = false;
        g_limitReached = false;
        std::set_new_handler(onMemoryExhausted);
        applyTestFault(program);
        // Sent without allocating, so that running out of memory cannot strike while the lock is held.
        WorkerTask task(std::move(path), std::move(arguments), sharedBlocks, [channel](std::uint64_t done) {
            std::lock_guard const lock(g_sending);
            sendFrame(channel, Frame::Progress, g_job, std::string_view(reinterpret_cast<char const*>(&done), sizeof done));
        });
        task.setInput(std::move(input));
        task.announceBlocksTo([channel](std::uint64_t size) {
            std::lock_guard const lock(g_sending);
            sendFrame(channel, Frame::BlockAhead, g_job, std::string_view(reinterpret_cast<char const*>(&size), sizeof size));
        });
        Utils::Expected<void> done = runJob(task, kind, program);
        std::set_new_handler(nullptr);
        std::string const denied = takeWorkerDenials();
        if (!done && !denied.empty())
            done = Utils::makeUnexpected(withDenials(done.error(), program.name, denied, task.path()));

        Outcome const outcome = done ? (denied.empty() ? Outcome::Answered : Outcome::AnsweredDenied)
                                     : g_limitReached || g_memoryToldOf ? Outcome::RefusedAtLimit : Outcome::Refused;
        std::string reply(1, char(outcome));
        if (done)
        {
            if (!sendBlocks(channel, task.blocks(), sharedBlocks))
                return 0;
            if (!denied.empty())
                reply += WorkerMessage().putString(denied.substr(0, longestRefusal)).bytes();
            reply += task.answer().bytes();
            held = std::move(task.blocks());
        }
        else
            reply += done.error();
        if (!sendFrame(channel, Frame::Done, g_job, reply))
            return 0;
    }
}

}    // namespace

int runWorkerChild(WorkerProgram const& program, int channel, long parent)
{
    if (!endWithCaller(parent))
        return 3;
    int const status = serveCaller(program, channel);
    endStartedProcesses();
    return status;
}

}    // namespace Ombrelix
