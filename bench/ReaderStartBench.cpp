// The start of a reader process: `ombrelix-reader`, which links the decoding libraries only, against the same main
// function linked with the whole IO and DICOM libraries as the reader was before (`ombrelix-reader-whole-libraries`,
// built beside it). Each start runs the executable until it serves its channel (libraries loaded, jobs registered)
// and sees the channel closed; the two are started alternately, so that both meet the same load, and each start's
// processor time is reported beside its wall-clock time. Also timed: the first answer of a new reader
// (`IO::ReaderProcess`, a 16 x 16 x 4 NIfTI decoded) and an answer of a reader kept.
// OMBRELIX_BENCH_STARTS sets the number of starts of each executable (default 40).
#include "bench/ComparisonTable.h"
#include "sdk/io/RasterFile.h"
#include "sdk/io/RasterFileJob.h"
#include "sdk/io/ReaderProcess.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

using namespace Ombrelix;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::filesystem::path binFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

struct Start
{
    double seconds = -1.0;
    /// The processor time the reader took (user and system), which the machine's load moves less.
    double cpuSeconds = -1.0;
};

/// Starts `executable` as the application starts a reader (its channel as descriptor 3) and closes the channel at
/// once: the reader ends when it first waits for a job. The times from the start to its end, negative when it could
/// not be started or did not end as a reader ends on a closed channel.
Start timeStart(std::filesystem::path const& executable)
{
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], 3);
    std::string const parent = std::to_string(::getpid());
    std::string const path = executable.string();
    char* arguments[] = {const_cast<char*>(path.c_str()), const_cast<char*>("3"), const_cast<char*>(parent.c_str()), nullptr};
    auto const start = Clock::now();
    pid_t child = 0;
    int const spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(channel[1]);
    ::close(channel[0]);
    if (spawned != 0)
        return {};
    int status = 0;
    rusage usage{};
    pid_t waited = -1;
    while ((waited = ::wait4(child, &status, 0, &usage)) < 0 && errno == EINTR)
    {
    }
    double const seconds = secondsSince(start);
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    auto const toSeconds = [](timeval const& time) { return double(time.tv_sec) + 1e-6 * double(time.tv_usec); };
    return {seconds, toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime)};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Starts
{
    std::vector<double> split;
    std::vector<double> whole;
    std::vector<double> splitCpu;
    std::vector<double> wholeCpu;
} starts;

void alternatingStarts(benchmark::State& state)
{
    int const count = std::max(1, std::atoi(std::getenv("OMBRELIX_BENCH_STARTS") ? std::getenv("OMBRELIX_BENCH_STARTS") : "40"));
    std::filesystem::path const split = binFolder() / "ombrelix-reader";
    std::filesystem::path const whole = binFolder() / "ombrelix-reader-whole-libraries";
    for (auto _ : state)
    {
        // One start of each first, so that both find their libraries in the page cache.
        if (timeStart(split).seconds < 0 || timeStart(whole).seconds < 0)
        {
            state.SkipWithError("a reader executable did not start and end as a reader does");
            return;
        }
        for (int round = 0; round < count; ++round)
        {
            bool const splitFirst = round % 2 == 0;
            Start const first = timeStart(splitFirst ? split : whole);
            Start const second = timeStart(splitFirst ? whole : split);
            Start const& ofSplit = splitFirst ? first : second;
            Start const& ofWhole = splitFirst ? second : first;
            starts.split.push_back(ofSplit.seconds);
            starts.whole.push_back(ofWhole.seconds);
            starts.splitCpu.push_back(ofSplit.cpuSeconds);
            starts.wholeCpu.push_back(ofWhole.cpuSeconds);
        }
    }
    state.counters["split_median_ms"] = 1e3 * median(starts.split);
    state.counters["split_min_ms"] = 1e3 * *std::min_element(starts.split.begin(), starts.split.end());
    state.counters["whole_median_ms"] = 1e3 * median(starts.whole);
    state.counters["whole_min_ms"] = 1e3 * *std::min_element(starts.whole.begin(), starts.whole.end());
    state.counters["split_cpu_ms"] = 1e3 * median(starts.splitCpu);
    state.counters["whole_cpu_ms"] = 1e3 * median(starts.wholeCpu);
}

std::string smallFile;

/// A 16 x 16 x 4 NIfTI in the temporary folder, written once.
std::string const& smallNifti()
{
    if (smallFile.empty())
    {
        std::string const file = (std::filesystem::temp_directory_path() / ("bench_reader_start_" + std::to_string(::getpid()) + ".nii")).string();
        IO::RasterHeader header;
        header.size = {16, 16, 4};
        header.pixelType = PixelType::Short;
        std::vector<std::int16_t> voxels(16 * 16 * 4, 7);
        if (IO::writeRasterFile(IO::RasterFileFormat::Nifti, file, header, voxels.data()))
            smallFile = file;
    }
    return smallFile;
}

std::vector<double> firstAnswers;
std::vector<double> keptAnswers;

/// A new reader per file: its start and its first answer, as a load pays it when no reader is idle.
void firstAnswer(benchmark::State& state)
{
    std::string const path = smallNifti();
    for (auto _ : state)
    {
        auto const start = Clock::now();
        IO::ReaderProcess reader;
        if (!IO::decodeRasterFile(IO::RasterFileFormat::Nifti, path, &reader))
        {
            state.SkipWithError("the small NIfTI was not read");
            return;
        }
        firstAnswers.push_back(secondsSince(start));
    }
    state.counters["median_ms"] = 1e3 * median(firstAnswers);
}

/// The same file read by a reader that has answered before: the work without the start.
void keptReaderAnswer(benchmark::State& state)
{
    std::string const path = smallNifti();
    IO::ReaderProcess reader;
    if (!IO::decodeRasterFile(IO::RasterFileFormat::Nifti, path, &reader))
    {
        state.SkipWithError("the small NIfTI was not read");
        return;
    }
    for (auto _ : state)
    {
        auto const start = Clock::now();
        if (!IO::decodeRasterFile(IO::RasterFileFormat::Nifti, path, &reader))
        {
            state.SkipWithError("the small NIfTI was not read");
            return;
        }
        keptAnswers.push_back(secondsSince(start));
    }
    state.counters["median_ms"] = 1e3 * median(keptAnswers);
}

}    // namespace

BENCHMARK(alternatingStarts)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(firstAnswer)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(keptReaderAnswer)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!smallFile.empty())
        std::filesystem::remove(smallFile);
    if (!starts.split.empty())
    {
        BenchComparison::row("a reader's start until it serves its channel (median)", "the reader linked with the whole IO and DICOM libraries",
                             median(starts.split), median(starts.whole));
        BenchComparison::row("the processor time of that start (median)", "the same of the reader linked with the whole libraries",
                             median(starts.splitCpu), median(starts.wholeCpu));
    }
    if (!firstAnswers.empty())
        BenchComparison::row("the first answer of a new reader, a 16 x 16 x 4 NIfTI (median)", "the same answer of a reader kept",
                             median(firstAnswers), median(keptAnswers));
    return 0;
}
