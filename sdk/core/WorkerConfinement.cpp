#include "sdk/core/WorkerConfinement.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <glob.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

namespace Ombrelix {

namespace {

// Landlock's rights and attributes of the ABIs after the system's header: the kernel tells which it offers.
constexpr std::uint64_t fsTruncate = std::uint64_t(1) << 14;    // ABI 3
constexpr std::uint64_t fsIoctlDevice = std::uint64_t(1) << 15;    // ABI 5
constexpr std::uint64_t netBindTcp = std::uint64_t(1) << 0;    // ABI 4
constexpr std::uint64_t netConnectTcp = std::uint64_t(1) << 1;
constexpr std::uint64_t scopeAbstractUnixSocket = std::uint64_t(1) << 0;    // ABI 6
constexpr std::uint64_t scopeSignal = std::uint64_t(1) << 1;

struct RulesetAttributes
{
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

/// The system folders and files the worker's libraries read by themselves after the worker is confined, none under
/// HOME. Each stays readable only, as everything else.
constexpr std::array systemReadable{
    // Libraries loaded on demand (dlopen of gconv and NSS modules, an engine's helpers) and the loader's cache.
    "/usr/lib",
    "/usr/lib64",
    "/usr/local/lib",
    "/lib",
    "/lib64",
    "/etc/ld.so.cache",
    // Time zones and locale data, which the C and C++ libraries read the first time a time or a locale is formatted.
    "/etc/localtime",
    "/usr/share/zoneinfo",
    "/usr/lib/locale",
    "/usr/share/locale",
    // DCMTK's data dictionary, loaded the first time a tag is looked up (a segmentation's objects).
    "/usr/share/libdcmtk*",
    // The worker's own status (the memory limit is set from its size; OpenMP and libtorch read their affinity and
    // maps) and the processors and memory the thread pools of OpenMP, OpenBLAS, libtorch and ITK size themselves by.
    "/proc/self",
    "/proc/cpuinfo",
    "/proc/meminfo",
    "/proc/stat",
    "/sys/devices/system/cpu",
    "/sys/devices/system/node",
    "/sys/fs/cgroup",
};

long landlockCreateRuleset(RulesetAttributes const* attributes, std::size_t size, std::uint32_t flags)
{
    return ::syscall(SYS_landlock_create_ruleset, attributes, size, flags);
}

/// The file-system rights Landlock handles in ABI `abi`: all of them, so that none is left allowed by default.
std::uint64_t handledFileRights(int abi)
{
    std::uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
    if (abi >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        rights |= fsTruncate;
    if (abi >= 5)
        rights |= fsIoctlDevice;
    return rights;
}

/// Lets the ruleset read beneath `path` (a file: that file). False when it does not exist or cannot be added.
bool allowReading(int ruleset, std::string const& path)
{
    int const file = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat status = {};
    bool added = false;
    if (::fstat(file, &status) == 0)
    {
        landlock_path_beneath_attr rule{};
        rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | (S_ISDIR(status.st_mode) ? LANDLOCK_ACCESS_FS_READ_DIR : 0);
        rule.parent_fd = file;
        added = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    }
    ::close(file);
    return added;
}

/// Lets the ruleset make and remove links beneath the folder `scratch`, and read there.
void allowLinking(int ruleset, std::string const& scratch)
{
    int const folder = ::open(scratch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REMOVE_FILE;
    rule.parent_fd = folder;
    ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    ::close(folder);
}

/// Landlock for this thread and the threads it starts from now on; what failed, or empty.
std::string restrictFiles(std::vector<std::string> const& readable)
{
    int const abi = landlockAbi();
    // Where the kernel offers none, the caller has said so in its log.
    if (abi <= 0)
        return {};
    RulesetAttributes attributes;
    attributes.handledAccessFs = handledFileRights(abi);
    std::size_t size = sizeof attributes.handledAccessFs;
    if (abi >= 4)
    {
        // Handled, and no port allowed: no TCP bind or connect.
        attributes.handledAccessNet = netBindTcp | netConnectTcp;
        size += sizeof attributes.handledAccessNet;
    }
    if (abi >= 6)
    {
        attributes.scoped = scopeAbstractUnixSocket | scopeSignal;
        size += sizeof attributes.scoped;
    }
    int const ruleset = int(landlockCreateRuleset(&attributes, size, 0));
    if (ruleset < 0)
        return fmt::format("Landlock (no ruleset: {})", std::strerror(errno));
    for (char const* pattern : systemReadable)
    {
        glob_t found = {};
        if (::glob(pattern, GLOB_NOSORT, nullptr, &found) == 0)
            for (std::size_t index = 0; index < found.gl_pathc; ++index)
                allowReading(ruleset, found.gl_pathv[index]);
        ::globfree(&found);
    }
    for (std::string const& path : readable)
        allowReading(ruleset, path);
    if (std::string const scratch = workerScratchFolder(); !scratch.empty())
        allowLinking(ruleset, scratch);
    bool const restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    int const error = errno;
    ::close(ruleset);
    return restricted ? std::string() : fmt::format("Landlock (not applied: {})", std::strerror(error));
}

/// Which calls of a kind the filter lets through, told by one argument (`AllowedCall::argument`).
enum class CallsAllowed
{
    /// Every call.
    Any,
    /// A call on the worker itself: the process it names is 0 (the caller) or the worker's own id.
    OnItself,
    /// A signal to the worker itself: the process it names is the worker's own id (0 would be its process group).
    ToItself,
    /// An open for reading: its flags ask for no writing, creation or truncation; Landlock judges the path.
    ForReading,
    /// A thread of the worker: its flags share the worker's memory and signal handlers and make no namespace.
    Thread,
    /// One of `values`.
    Listed,
};

/// A few values of an argument.
struct ArgumentValues
{
    std::uint64_t const* data = nullptr;
    std::size_t size = 0;
};

template <std::size_t Size>
constexpr ArgumentValues argumentValues(std::uint64_t const (&values)[Size])
{
    return {values, Size};
}

/// A system call a worker may make: which of its calls (`only`, told by `argument`) and why.
struct AllowedCall
{
    char const* name;
    char const* why;
    CallsAllowed only = CallsAllowed::Any;
    unsigned argument = 0;
    ArgumentValues values = {};
};

// The requests of the few calls that take one.
constexpr std::uint64_t ioctlRequests[] = {
    TCGETS,    // isatty: the C library's streams ask it of standard output (/dev/null) before they first write there
};
constexpr std::uint64_t fcntlCommands[] = {
    F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC,    // descriptors' flags and copies
    F_ADD_SEALS, F_GET_SEALS,    // sealing the memory files of blocks
};
constexpr std::uint64_t noAddress[] = {0};
constexpr std::uint64_t sharedLocks[] = {
    LOCK_SH, LOCK_SH | LOCK_NB, LOCK_UN, LOCK_UN | LOCK_NB,    // HDF5 holds a shared lock on a file it reads
};
constexpr std::uint64_t prctlOptions[] = {
    PR_GET_NAME, PR_SET_NAME,    // a thread's own name (the thread pools name theirs)
};

/// Everything a worker may do once confined: what its libraries (the decoders, ITK, DCMTK, GDCM, HDF5, libtorch,
/// ONNX Runtime, OpenCV, OpenMP, OpenBLAS) and the C library call for a job, as seen by strace of the readers and
/// the model processes over the suites of the readers, of DICOM and of the models, and the C library's own ways
/// that a machine may take (the time where the vDSO does not answer, a sleep, realloc, a call restarted after a
/// signal). Whatever is not listed fails: it reaches the handler of SIGSYS, which names it (`takeWorkerDenials`) and
/// fails it with EPERM.
constexpr AllowedCall allowedCalls[] = {
    // Memory.
    {"brk", "the C library's heap"},
    {"mmap", "memory, huge pages, and mapping the libraries, the job's input and the files it may read"},
    {"munmap", "giving memory back"},
    {"mremap", "growing a block in place (realloc)"},
    {"mprotect", "threads' guard pages, libraries loaded on demand, libtorch's code made at run time"},
    {"madvise", "huge pages for large blocks, giving pages back (the allocators), faulting a block's pages ahead"},
    {"mbind", "libtorch and OpenBLAS place their buffers' memory on a node"},
    {"get_mempolicy", "the same: where the worker's memory lies"},
    {"set_mempolicy", "the same, for the worker's own memory"},
    {"mlock", "libtorch keeps a buffer in memory, within the worker's own limit"},
    {"munlock", "the same, undone"},
    {"memfd_create", "a block the caller maps (a memory file)"},
    {"ftruncate", "sizing such a block (a descriptor opened for writing, which only a memory file of its own is)"},
    // Threads and their synchronisation.
    {"clone", "a thread of the worker (the thread pools), never a process or a namespace", CallsAllowed::Thread, 0},
    {"futex", "locks and condition variables"},
    {"set_robust_list", "a new thread's locks"},
    {"rseq", "a new thread's restartable sequences (the C library)"},
    {"sched_yield", "spinning locks give way (OpenMP, OpenBLAS)"},
    {"sched_getaffinity", "how many processors the thread pools may use", CallsAllowed::OnItself, 0},
    // Time.
    {"clock_gettime", "timing (where the vDSO does not answer)"},
    {"clock_nanosleep", "waiting"},
    {"nanosleep", "waiting"},
    {"gettimeofday", "timing"},
    // Descriptors the worker holds: its channel, the job's input, the files it may read (Landlock judges each open).
    {"openat", "opening a file or folder for reading", CallsAllowed::ForReading, 2},
    {"read", "reading"},
    {"pread64", "reading at a place"},
    {"write", "the channel, the log's descriptor (/dev/null) and the worker's own memory files"},
    {"lseek", "seeking"},
    {"close", "closing"},
    {"fcntl", "descriptors' flags, copies and seals; no owner for signals, no locks", CallsAllowed::Listed, 1, argumentValues(fcntlCommands)},
    {"flock", "a shared lock on a file it reads, never an exclusive one", CallsAllowed::Listed, 1, argumentValues(sharedLocks)},
    {"ioctl", "only what the libraries ask of their own descriptors", CallsAllowed::Listed, 1, argumentValues(ioctlRequests)},
    {"newfstatat", "a file's size and kind (fstat and stat)"},
    {"statx", "the same"},
    {"statfs", "the kind of file system (the C library, before it maps shared memory)"},
    {"access", "whether a file exists (the libraries look before they open)"},
    {"readlink", "the files a library's paths and /proc/self link to"},
    {"getdents64", "a folder's entries (/proc/self/task, /sys/devices/system/cpu, the NIfTI library's look beside a file)"},
    {"poll", "waiting for the channel"},
    {"sendmsg", "the channel's messages, with the memory files of blocks"},
    {"recvmsg", "the same"},
    {"sendto", "the channel's messages (send), to its one peer", CallsAllowed::Listed, 4, argumentValues(noAddress)},
    // Links in the worker's scratch folder, the one place Landlock lets it make one (`PrivateFileName`).
    {"symlink", "a file's name of its own in the scratch folder"},
    {"unlink", "removing it"},
    // Signals within the worker.
    {"rt_sigaction", "the handlers of the worker and its libraries"},
    {"rt_sigprocmask", "threads block signals"},
    {"rt_sigreturn", "the end of a handler"},
    {"kill", "a signal to itself (raise, abort)", CallsAllowed::ToItself, 0},
    {"tgkill", "a signal to one of its threads (raise, abort, the thread pools)", CallsAllowed::ToItself, 0},
    {"process_vm_readv", "the handler of SIGSYS copies a denied call's path out of the worker's own memory", CallsAllowed::ToItself, 0},
    // The worker itself.
    {"getpid", "its id"},
    {"gettid", "its threads' ids"},
    {"getppid", "its caller, whom it ends with"},
    {"getuid", "its user"},
    {"geteuid", "its user"},
    {"uname", "the kernel's version (libraries choose their paths by it)"},
    {"sysinfo", "the machine's memory (the thread pools and caches size themselves by it)"},
    {"getrusage", "the processor time it took (its limit for the next job)"},
    {"getrandom", "random numbers (hash tables, libtorch's generators, identifiers)"},
    {"prlimit64", "its own limits, which it sets for each job", CallsAllowed::OnItself, 0},
    {"prctl", "threads' names; nothing that changes what the worker may do", CallsAllowed::Listed, 0, argumentValues(prctlOptions)},
    // Ending.
    {"exit", "a thread's end"},
    {"exit_group", "the worker's end"},
    {"restart_syscall", "a call interrupted by a signal goes on"},
    {"wait4", "collecting what it started (nothing, confined), at its end"},
    {"waitid", "the same"},
};

/// The words that name a denied call whose name alone says little, and which argument is the path it names (-1:
/// none; "{}" stands for it). Any other call is named by its name.
struct CallWords
{
    char const* name;
    char const* what;
    int pathArgument = -1;
};

constexpr CallWords callWords[] = {
    {"socketpair", "a new socket (socketpair)"},
    {"connect", "a connection (connect)"},
    {"bind", "a listening socket (bind)"},
    {"listen", "a listening socket (listen)"},
    {"accept", "a connection (accept)"},
    {"accept4", "a connection (accept)"},
    {"execve", "running a program (execve)", 0},
    {"execveat", "running a program (execveat)", 1},
    {"fork", "a new process (fork)"},
    {"vfork", "a new process (vfork)"},
    {"clone", "a new process (clone)"},
    {"setsid", "a new session (setsid)"},
    {"unshare", "a new namespace (unshare)"},
    {"setns", "another namespace (setns)"},
    {"kill", "a signal to another process (kill)"},
    {"tkill", "a signal to another process (tkill)"},
    {"tgkill", "a signal to another process (tgkill)"},
    {"rt_sigqueueinfo", "a signal to another process (rt_sigqueueinfo)"},
    {"rt_tgsigqueueinfo", "a signal to another process (rt_tgsigqueueinfo)"},
    {"pidfd_send_signal", "a signal to another process (pidfd_send_signal)"},
    {"process_vm_readv", "reading another process's memory (process_vm_readv)"},
    {"process_vm_writev", "writing another process's memory (process_vm_writev)"},
    {"prlimit64", "the limits of another process (prlimit64)"},
    {"getpriority", "the priority of another process (getpriority)"},
    {"sched_setaffinity", "the processors of another process (sched_setaffinity)"},
    {"open", "opening {} for writing", 0},
    {"openat", "opening {} for writing", 1},
    {"creat", "creating {}", 0},
    {"mkdir", "creating {}", 0},
    {"mkdirat", "creating {}", 1},
    {"mknod", "creating {}", 0},
    {"mknodat", "creating {}", 1},
    {"link", "creating {}", 1},
    {"linkat", "creating {}", 3},
    {"rename", "renaming {}", 0},
    {"renameat", "renaming {}", 1},
    {"renameat2", "renaming {}", 1},
    {"rmdir", "removing {}", 0},
    {"truncate", "truncating {}", 0},
    {"chmod", "changing the mode of {} (chmod)", 0},
    {"fchmodat", "changing the mode of {} (fchmodat)", 1},
    {"fchmodat2", "changing the mode of {} (fchmodat2)", 1},
    {"chown", "changing the owner of {} (chown)", 0},
    {"lchown", "changing the owner of {} (lchown)", 0},
    {"fchownat", "changing the owner of {} (fchownat)", 1},
    {"utime", "changing the times of {} (utime)", 0},
    {"utimes", "changing the times of {} (utimes)", 0},
    {"futimesat", "changing the times of {} (futimesat)", 1},
    {"utimensat", "changing the times of {} (utimensat)", 1},
    {"setxattr", "changing the attributes of {} (setxattr)", 0},
    {"lsetxattr", "changing the attributes of {} (lsetxattr)", 0},
    {"removexattr", "changing the attributes of {} (removexattr)", 0},
    {"lremovexattr", "changing the attributes of {} (lremovexattr)", 0},
};

/// The highest system call number the handler names by its name (others: by their number).
constexpr int namedCalls = 512;
/// The names of the system calls by number, and the words of those in `callWords`: filled before the filter is
/// loaded, read only after by the handler of SIGSYS.
char g_callNames[namedCalls][28] = {};
CallWords const* g_callWords[namedCalls] = {};

void nameCalls()
{
    for (int number = 0; number < namedCalls; ++number)
        if (char* const name = ::seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number))
        {
            std::strncpy(g_callNames[number], name, sizeof g_callNames[number] - 1);
            std::free(name);
        }
    for (CallWords const& call : callWords)
        if (int const number = ::seccomp_syscall_resolve_name(call.name); number >= 0 && number < namedCalls)
            g_callWords[number] = &call;
}

/// What the worker was denied, written by the handler of SIGSYS (any thread), taken by `takeWorkerDenials`.
constexpr std::size_t denialsCapacity = 2048;
char g_denials[denialsCapacity];
std::size_t g_denialsLength = 0;
std::atomic_flag g_denialsLock = ATOMIC_FLAG_INIT;

void lockDenials()
{
    while (g_denialsLock.test_and_set(std::memory_order_acquire))
    {
    }
}

void unlockDenials()
{
    g_denialsLock.clear(std::memory_order_release);
}

/// Adds `entry` to the denials unless it is there already. Async-signal-safe.
void noteDenial(char const* entry, std::size_t length)
{
    lockDenials();
    bool const known = std::string_view(g_denials, g_denialsLength).find(std::string_view(entry, length)) != std::string_view::npos;
    std::size_t const separator = g_denialsLength > 0 ? 2 : 0;
    if (!known && g_denialsLength + separator + length <= denialsCapacity)
    {
        std::memcpy(g_denials + g_denialsLength, ", ", separator);
        std::memcpy(g_denials + g_denialsLength + separator, entry, length);
        g_denialsLength += separator + length;
    }
    unlockDenials();
}

/// Appends `text` to `into` (`length` of `capacity` used), as much as fits. Async-signal-safe.
void appendText(char* into, std::size_t& length, std::size_t capacity, std::string_view text)
{
    std::size_t const taken = std::min(text.size(), capacity - length);
    std::memcpy(into + length, text.data(), taken);
    length += taken;
}

#if defined(__x86_64__)
constexpr int argumentRegisters[] = {REG_RDI, REG_RSI, REG_RDX, REG_R10, REG_R8, REG_R9};

/// The text at `address` of this process, up to `capacity - 1` bytes, copied without faulting on a bad address.
std::size_t copyText(std::uint64_t address, char* into, std::size_t capacity)
{
    iovec local{into, capacity - 1};
    iovec remote{reinterpret_cast<void*>(address), capacity - 1};
    ssize_t const copied = address == 0 ? -1 : ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    std::size_t const length = copied > 0 ? ::strnlen(into, std::size_t(copied)) : 0;
    into[length] = '\0';
    return length;
}

/// The words for denied call `number` with the arguments in `registers`: its words (the path it names put in
/// quoted, or "a descriptor" where it names none), its name, or its number. Async-signal-safe.
std::size_t describeCall(int number, greg_t const* registers, char* entry, std::size_t capacity)
{
    std::size_t length = 0;
    CallWords const* const words = number >= 0 && number < namedCalls ? g_callWords[number] : nullptr;
    if (!words)
    {
        if (number >= 0 && number < namedCalls && g_callNames[number][0])
            appendText(entry, length, capacity, g_callNames[number]);
        else
        {
            char digits[24];
            std::size_t count = 0;
            for (unsigned long rest = (unsigned long)(number); count == 0 || rest > 0; rest /= 10)
                digits[sizeof digits - 1 - count++] = char('0' + rest % 10);
            appendText(entry, length, capacity, "system call ");
            appendText(entry, length, capacity, std::string_view(digits + sizeof digits - count, count));
        }
        return length;
    }
    for (char const* at = words->what; *at; ++at)
    {
        if (at[0] == '{' && at[1] == '}' && words->pathArgument >= 0)
        {
            char path[256];
            std::size_t const pathLength = copyText(std::uint64_t(registers[argumentRegisters[words->pathArgument]]), path, sizeof path);
            if (pathLength == 0)
                appendText(entry, length, capacity, "a file by its descriptor");
            else
            {
                appendText(entry, length, capacity, "'");
                appendText(entry, length, capacity, std::string_view(path, pathLength));
                appendText(entry, length, capacity, "'");
            }
            ++at;
            continue;
        }
        appendText(entry, length, capacity, std::string_view(at, 1));
    }
    return length;
}

/// A denied call: noted with its words, and failed with EPERM. Async-signal-safe.
void onDeniedCall(int, siginfo_t* info, void* context)
{
    int const savedErrno = errno;
    auto* const registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    char entry[384];
    noteDenial(entry, describeCall(info->si_syscall, registers, entry, sizeof entry));
    registers[REG_RAX] = -EPERM;
    errno = savedErrno;
}

constexpr std::uint32_t deniedAction = SCMP_ACT_TRAP;
#else
constexpr std::uint32_t deniedAction = SCMP_ACT_ERRNO(EPERM);
#endif

/// Adds the rules that let `call` through: false when one could not be added. Calls this system or this libseccomp
/// does not know are left out.
bool allowCall(scmp_filter_ctx filter, AllowedCall const& call)
{
    int const number = ::seccomp_syscall_resolve_name(call.name);
    if (number == __NR_SCMP_ERROR)
        return true;
    auto const self = scmp_datum_t(::getpid());
    auto const rule = [&](scmp_arg_cmp condition) { return ::seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, number, 1, &condition) == 0; };
    auto const equal = [&](scmp_datum_t value) { return rule({call.argument, SCMP_CMP_EQ, value, 0}); };
    switch (call.only)
    {
    case CallsAllowed::Any: return ::seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0) == 0;
    case CallsAllowed::OnItself: return equal(0) && equal(self);
    case CallsAllowed::ToItself: return equal(self);
    case CallsAllowed::ForReading: return rule({call.argument, SCMP_CMP_MASKED_EQ, O_WRONLY | O_RDWR | O_CREAT | O_TRUNC, 0});
    case CallsAllowed::Thread:
    {
        constexpr scmp_datum_t shared = CLONE_THREAD | CLONE_VM | CLONE_SIGHAND;
        constexpr scmp_datum_t namespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
        return rule({call.argument, SCMP_CMP_MASKED_EQ, shared | namespaces, shared});
    }
    case CallsAllowed::Listed:
    {
        bool added = true;
        for (std::size_t index = 0; index < call.values.size; ++index)
            added = equal(call.values.data[index]) && added;
        return added;
    }
    }
    return false;
}

/// The seccomp filter, on every thread of the process: what failed, or empty (also where the kernel filters no
/// calls: the caller has said so in its log).
std::string filterCalls()
{
    if (!seccompAvailable())
        return {};
    scmp_filter_ctx const filter = ::seccomp_init(deniedAction);
    if (!filter)
        return "seccomp (no filter could be made)";
    // Threads the libraries started already are filtered too; a kernel's refusal comes back as its errno.
    bool added = ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    ::seccomp_attr_set(filter, SCMP_FLTATR_API_SYSRAWRC, 1);
    for (AllowedCall const& call : allowedCalls)
        added = allowCall(filter, call) && added;
#ifdef __SANITIZE_ADDRESS__
    // A sanitised build (scripts/sanitize): the sanitizers' runtime makes two calls of its own in a job. Refused, each
    // would end the worker or report a fault that is none.
    added = allowCall(filter, {"pipe2", "whether memory may be read: written into a pipe (before an object's type is read)"}) && added;
    added = allowCall(filter, {"sigaltstack", "whether a thread runs on its signal stack (before every throw)"}) && added;
#endif
    // Refused without a note: DCMTK asks for a socket to find the machine's hardware address each time it makes an
    // identifier (a segmentation's objects), and goes on without it.
    if (int const number = ::seccomp_syscall_resolve_name("socket"); number != __NR_SCMP_ERROR)
        added = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), number, 0) == 0 && added;
    // Unknown, so that the C library falls back to what the filter can see: clone3's flags and openat2's lie in
    // memory the filter cannot read.
    for (char const* hidden : {"clone3", "openat2"})
        if (int const number = ::seccomp_syscall_resolve_name(hidden); number != __NR_SCMP_ERROR)
            added = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), number, 0) == 0 && added;
    nameCalls();

#if defined(__x86_64__)
    struct sigaction denied = {};
    denied.sa_sigaction = onDeniedCall;
    denied.sa_flags = SA_SIGINFO;
    sigemptyset(&denied.sa_mask);
    ::sigaction(SIGSYS, &denied, nullptr);
#endif
    int const loaded = added ? ::seccomp_load(filter) : -1;
    ::seccomp_release(filter);
    if (!added)
        return "seccomp (a rule could not be added)";
    return loaded == 0 ? std::string() : fmt::format("seccomp (not loaded: {})", std::strerror(-loaded));
}

/// Drops every capability this process holds (root's included), from all its sets: what runs inside is then an
/// ordinary process of its user. What failed, or empty.
std::string dropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, held) != 0)
        return fmt::format("capabilities (not read: {})", std::strerror(errno));
    // The bounding set needs CAP_SETPCAP, which goes with the rest below. A process that holds none keeps its bounding
    // set, from which it can gain nothing: it runs no program and gains no privileges.
    bool const mayBound = (held[CAP_SETPCAP / 32].effective & (1u << (CAP_SETPCAP % 32))) != 0;
    if (mayBound)
        for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability)
            if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
                return fmt::format("capabilities (the bounding set: {})", std::strerror(errno));
    // Kernels before 4.3 have no ambient set (EINVAL), and nothing to clear.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return fmt::format("capabilities (the ambient set: {})", std::strerror(errno));
    __user_cap_data_struct const none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0)
        return fmt::format("capabilities (not dropped: {})", std::strerror(errno));
    // Checked, not trusted.
    bool left = ::syscall(SYS_capget, &header, held) != 0;
    for (auto const& set : held)
        left = left || set.effective || set.permitted || set.inheritable;
    if (mayBound && ::prctl(PR_CAPBSET_READ, CAP_SETPCAP, 0, 0, 0) != 0)
        left = true;
    return left ? "capabilities (some are still held)" : std::string();
}

bool g_confined = false;

}    // namespace

int landlockAbi()
{
    static int const abi = [] {
        long const version = landlockCreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        return version < 0 ? 0 : int(version);
    }();
    return abi;
}

bool seccompAvailable()
{
    // 1 and above: the kernel takes filters (libseccomp probes it once).
    static bool const available = ::seccomp_api_get() >= 1;
    return available;
}

std::string missingWorkerConfinement()
{
    std::string missing;
    if (landlockAbi() <= 0)
        missing = "Landlock (the kernel offers none): they may read and write every file the user may";
    if (!seccompAvailable())
        missing += std::string(missing.empty() ? "" : "; ") + "seccomp (the kernel filters no system calls): they may connect, run programs and start processes";
    return missing;
}

std::string confineThisWorker(std::vector<std::string> const& readable)
{
    g_confined = true;
    std::string failed;
    auto const note = [&failed](std::string const& what) {
        if (!what.empty())
            failed += (failed.empty() ? "" : "; ") + what;
    };
    // Landlock and seccomp ask for it: nothing run from here on gains privileges (set-user-ID).
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        note(fmt::format("no new privileges ({})", std::strerror(errno)));
    // Before the filter, which lets no capability be changed.
    note(dropCapabilities());
    note(restrictFiles(readable));
    note(filterCalls());
    return failed;
}

std::string privateFoldersPlace()
{
    struct stat shared = {};
    if (::stat("/dev/shm", &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH))
        return "/dev/shm";
    std::error_code error;
    std::filesystem::path const temporary = std::filesystem::temp_directory_path(error);
    return error ? "/tmp" : temporary.string();
}

/// Scratch folders are named after the process that made them: "ombrelix-worker-<pid>-XXXXXX".
constexpr std::string_view scratchPrefix = "ombrelix-worker-";

std::string makeWorkerScratchFolder()
{
    std::string pattern = fmt::format("{}/{}{}-XXXXXX", privateFoldersPlace(), scratchPrefix, ::getpid());
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

void removeLeftScratchFolders(bool ownToo)
{
    std::error_code error;
    for (std::filesystem::directory_iterator entry(privateFoldersPlace(), error), end; !error && entry != end; entry.increment(error))
    {
        std::string const name = entry->path().filename().string();
        if (name.compare(0, scratchPrefix.size(), scratchPrefix) != 0)
            continue;
        pid_t const maker = pid_t(std::atol(name.c_str() + scratchPrefix.size()));
        struct stat status = {};
        if (maker <= 0 || ::lstat(entry->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid())
            continue;
        bool const gone = maker != ::getpid() && ::kill(maker, 0) != 0 && errno == ESRCH;
        if (gone || (ownToo && maker == ::getpid()))
        {
            std::error_code ignored;
            std::filesystem::remove_all(entry->path(), ignored);
        }
    }
}

std::string workerScratchFolder()
{
    char const* const folder = std::getenv(workerScratchVariable);
    return folder ? folder : "";
}

bool workerConfined()
{
    return g_confined;
}

std::string takeWorkerDenials()
{
    lockDenials();
    std::string denials(g_denials, g_denialsLength);
    g_denialsLength = 0;
    unlockDenials();
    return denials;
}

}    // namespace Ombrelix
