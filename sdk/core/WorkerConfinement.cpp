#include "sdk/core/WorkerConfinement.h"

#include <fmt/core.h>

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
#include <linux/landlock.h>
#include <seccomp.h>
#include <sched.h>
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
    if (abi <= 0)
        return "Landlock (the kernel offers none)";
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

/// A system call the filter denies, the words that name it for the user and which argument is the path it names
/// (-1: none).
struct DeniedCall
{
    char const* name;
    char const* what;
    int pathArgument = -1;
};

constexpr DeniedCall deniedCalls[] = {
    {"socketpair", "a new socket"},
    {"connect", "a connection (connect)"},
    {"bind", "a listening socket (bind)"},
    {"listen", "a listening socket (listen)"},
    {"accept", "a connection (accept)"},
    {"accept4", "a connection (accept)"},
    {"execve", "running a program (execve)", 0},
    {"execveat", "running a program (execveat)", 1},
    {"fork", "a new process (fork)"},
    {"vfork", "a new process (vfork)"},
    {"ptrace", "ptrace"},
    {"setsid", "a new session (setsid)"},
    {"setpgid", "another process group (setpgid)"},
    {"mount", "mount"},
    {"umount2", "umount"},
    {"pivot_root", "pivot_root"},
    {"chroot", "chroot"},
    {"unshare", "a new namespace (unshare)"},
    {"setns", "another namespace (setns)"},
    {"bpf", "bpf"},
    {"perf_event_open", "perf_event_open"},
    {"io_uring_setup", "io_uring"},
    {"io_uring_enter", "io_uring"},
    {"io_uring_register", "io_uring"},
    {"userfaultfd", "userfaultfd"},
    {"keyctl", "the keyring (keyctl)"},
    {"add_key", "the keyring (add_key)"},
    {"request_key", "the keyring (request_key)"},
    {"init_module", "loading a kernel module"},
    {"finit_module", "loading a kernel module"},
    {"delete_module", "removing a kernel module"},
    {"kexec_load", "kexec"},
    {"kexec_file_load", "kexec"},
    {"open_by_handle_at", "opening a file by its handle"},
    {"pidfd_open", "a handle of another process (pidfd_open)"},
    {"pidfd_getfd", "a descriptor of another process (pidfd_getfd)"},
    {"pidfd_send_signal", "a signal to another process (pidfd_send_signal)"},
    {"tkill", "a signal to another thread's process (tkill)"},
    {"process_vm_writev", "writing another process's memory"},
    {"kcmp", "kcmp"},
    {"fsopen", "mount"},
    {"fsmount", "mount"},
    {"fspick", "mount"},
    {"move_mount", "mount"},
    {"open_tree", "mount"},
    {"creat", "creating '{}'", 0},
    {"rmdir", "removing '{}'", 0},
    {"rename", "renaming '{}'", 0},
    {"renameat", "renaming '{}'", 1},
    {"renameat2", "renaming '{}'", 1},
    {"mkdir", "creating '{}'", 0},
    {"mkdirat", "creating '{}'", 1},
    {"link", "creating '{}'", 1},
    {"linkat", "creating '{}'", 3},
    {"mknod", "creating '{}'", 0},
    {"mknodat", "creating '{}'", 1},
    {"truncate", "truncating '{}'", 0},
    {"chmod", "changing '{}'", 0},
    {"fchmodat", "changing '{}'", 1},
    {"chown", "changing '{}'", 0},
    {"lchown", "changing '{}'", 0},
    {"fchownat", "changing '{}'", 1},
};

// Links are made and removed in the scratch folder (Landlock keeps them there): symlink and unlink are not filtered.

/// Denied only with some arguments: a signal to or the memory of another process, a process rather than a thread,
/// opening for writing, giving up the death signal.
constexpr DeniedCall signalOther{"kill", "a signal to another process (kill)"};
constexpr DeniedCall threadSignalOther{"tgkill", "a signal to another process (tgkill)"};
constexpr DeniedCall queueOther{"rt_sigqueueinfo", "a signal to another process (rt_sigqueueinfo)"};
constexpr DeniedCall threadQueueOther{"rt_tgsigqueueinfo", "a signal to another process (rt_tgsigqueueinfo)"};
constexpr DeniedCall readOther{"process_vm_readv", "reading another process's memory"};
constexpr DeniedCall newProcess{"clone", "a new process (clone)"};
constexpr DeniedCall deathSignal{"prctl", "giving up the death signal (prctl)"};
constexpr DeniedCall openWriting{"open", "opening '{}' for writing", 0};
constexpr DeniedCall openatWriting{"openat", "opening '{}' for writing", 1};

/// The denied calls by number, for the handler of SIGSYS; filled before the filter is loaded, read only after.
constexpr std::size_t mostDenied = std::size(deniedCalls) + 9;
struct NumberedCall
{
    int number;
    DeniedCall const* call;
};
std::array<NumberedCall, mostDenied> g_numbered{};
std::size_t g_numberedCount = 0;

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

#if defined(__x86_64__)
constexpr int argumentRegisters[] = {REG_RDI, REG_RSI, REG_RDX, REG_R10, REG_R8, REG_R9};

/// The text at `address` of this process, up to `capacity - 1` bytes, copied without faulting on a bad address.
std::size_t copyText(std::uint64_t address, char* into, std::size_t capacity)
{
    iovec local{into, capacity - 1};
    iovec remote{reinterpret_cast<void*>(address), capacity - 1};
    ssize_t const copied = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    std::size_t const length = copied > 0 ? ::strnlen(into, std::size_t(copied)) : 0;
    into[length] = '\0';
    return length;
}

/// A denied call: noted with its words (the path it names put in), and failed with EPERM. Async-signal-safe.
void onDeniedCall(int, siginfo_t* info, void* context)
{
    int const savedErrno = errno;
    auto* const registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    DeniedCall const* call = nullptr;
    for (std::size_t index = 0; index < g_numberedCount && !call; ++index)
        if (g_numbered[index].number == info->si_syscall)
            call = g_numbered[index].call;
    if (call)
    {
        char entry[384];
        std::size_t length = 0;
        for (char const* at = call->what; *at && length < sizeof entry - 1; ++at)
        {
            if (at[0] == '{' && at[1] == '}' && call->pathArgument >= 0)
            {
                char path[256];
                std::size_t const pathLength = copyText(std::uint64_t(registers[argumentRegisters[call->pathArgument]]), path, sizeof path);
                std::size_t const taken = std::min(pathLength, sizeof entry - 1 - length);
                std::memcpy(entry + length, path, taken);
                length += taken;
                ++at;
                continue;
            }
            entry[length++] = *at;
        }
        noteDenial(entry, length);
    }
    registers[REG_RAX] = -EPERM;
    errno = savedErrno;
}

constexpr std::uint32_t deniedAction = SCMP_ACT_TRAP;
#else
constexpr std::uint32_t deniedAction = SCMP_ACT_ERRNO(EPERM);
#endif

/// Adds `call` to the filter, denied where `conditions` hold (none: always); its number noted for the handler.
/// Calls this system or this libseccomp does not know are left out.
template <class... Conditions>
bool deny(scmp_filter_ctx filter, DeniedCall const& call, Conditions... conditions)
{
    int const number = ::seccomp_syscall_resolve_name(call.name);
    if (number == __NR_SCMP_ERROR)
        return true;
    bool known = false;
    for (std::size_t index = 0; index < g_numberedCount; ++index)
        known = known || g_numbered[index].call == &call;
    if (!known && g_numberedCount < g_numbered.size())
        g_numbered[g_numberedCount++] = {number, &call};
    scmp_arg_cmp const compared[] = {conditions..., scmp_arg_cmp{}};
    return ::seccomp_rule_add_array(filter, deniedAction, number, unsigned(sizeof...(Conditions)), compared) == 0;
}

/// The seccomp filter, on every thread of the process; what failed, or empty.
std::string filterCalls()
{
    if (!seccompAvailable())
        return "seccomp (the kernel filters no system calls)";
    scmp_filter_ctx const filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return "seccomp (no filter)";
    // Threads the libraries started already are filtered too.
    ::seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    bool added = true;
    for (DeniedCall const& call : deniedCalls)
        added = deny(filter, call) && added;
    auto const self = scmp_datum_t(::getpid());
    added = deny(filter, signalOther, SCMP_A0(SCMP_CMP_NE, self)) && added;
    added = deny(filter, threadSignalOther, SCMP_A0(SCMP_CMP_NE, self)) && added;
    added = deny(filter, queueOther, SCMP_A0(SCMP_CMP_NE, self)) && added;
    added = deny(filter, threadQueueOther, SCMP_A0(SCMP_CMP_NE, self)) && added;
    added = deny(filter, readOther, SCMP_A0(SCMP_CMP_NE, self)) && added;
    added = deny(filter, newProcess, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) && added;
    added = deny(filter, deathSignal, SCMP_A0(SCMP_CMP_EQ, PR_SET_PDEATHSIG)) && added;
    for (int const writing : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC})
    {
        added = deny(filter, openWriting, SCMP_A1(SCMP_CMP_MASKED_EQ, scmp_datum_t(writing), scmp_datum_t(writing))) && added;
        added = deny(filter, openatWriting, SCMP_A2(SCMP_CMP_MASKED_EQ, scmp_datum_t(writing), scmp_datum_t(writing))) && added;
    }
    // Refused without a note: DCMTK asks for a socket to find the machine's hardware address each time it makes an
    // identifier (a segmentation's objects), and goes on without it; nothing can connect without one.
    if (int const number = ::seccomp_syscall_resolve_name("socket"); number != __NR_SCMP_ERROR)
        added = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), number, 0) == 0 && added;
    // Unknown, so that the C library falls back to what the filter can see: clone3's flags and openat2's lie in
    // memory the filter cannot read.
    for (char const* hidden : {"clone3", "openat2"})
        if (int const number = ::seccomp_syscall_resolve_name(hidden); number != __NR_SCMP_ERROR)
            added = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), number, 0) == 0 && added;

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
    // Landlock asks for it, and seccomp sets it too: nothing run from here on gains privileges (set-user-ID).
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    std::string failed = restrictFiles(readable);
    std::string const filtered = filterCalls();
    if (!filtered.empty())
        failed += (failed.empty() ? "" : "; ") + filtered;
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

bool beneathAny(std::vector<std::string> const& roots, std::vector<std::string> const& wanted)
{
    auto const beneath = [](std::string const& root, std::string const& path) {
        if (path.compare(0, root.size(), root) != 0)
            return false;
        return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
    };
    for (std::string const& path : wanted)
    {
        bool found = false;
        for (std::string const& root : roots)
            found = found || beneath(root, path);
        if (!found)
            return false;
    }
    return true;
}

}    // namespace Ombrelix
