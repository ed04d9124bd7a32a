// A 256 MiB download (body kept) and a 100 MiB multipart upload shaped like the label-map upload, sent over
// loopback by Network::blockingRequest and by the curl command line to the same URLs of one small file server
// (bench/loopback_file_server.py). Prints the time ratios. curl writes the download to /dev/null, to a file in
// memory (tmpfs: it keeps the bytes, as our request does) and to a file on disk.
// Not the labels-server stand-in: its multipart parsing takes several times longer per byte than either client
// (about 1.7 s for a 256 MiB dataset upload), so it would hide the clients' differences.
#include "bench/ComparisonTable.h"
#include "network/MultipartBody.h"
#include "network/RequestInternal.h"
#include "bench/RecordingReporter.h"
#include "bench/ReferenceScript.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

using namespace Ombrelix;

// Times the same transfers through two clients and prints how their medians compare. main has
// startServer fill the one shared Fixture with payloads, folders and the server's URL, and this
// must succeed before a benchmark runs, because the client functions only read from it. Our client
// runs inside this process, with or without a progress task, while curl is spawned as a child for
// each transfer. The reporter records the results, and main looks up the medians by benchmark name
// for the closing table before it stops the server.
extern char** environ;

namespace {

// 256u << 20 is 268,435,456 bytes. The size check in oursDownload and the throughput figures use
// the same constant as the served file, so changing it here keeps them in step.
constexpr std::size_t DownloadBytes = 256u << 20;
constexpr std::size_t UploadBytes = 100u << 20;

// The state shared by all benchmarks. Members are destroyed in reverse order, so the server
// process is ended before the folder it serves is deleted, also when main returns early.
struct Fixture
{
    QTemporaryDir folder;
    /// tmpfs when the machine has one, else the temporary folder.
    QString memoryFolder;
    QProcess server;
    // The server's base URL; callers append a path that starts with a slash.
    std::string url;
    // The payloads stay in memory for our client, while startServer also writes them to files for
    // curl's -F options.
    std::vector<std::uint8_t> upload;
    std::vector<std::uint8_t> thumbnail;

    std::string path(char const* name) const { return QDir(folder.path()).filePath(name).toStdString(); }
    std::string inMemory(char const* name) const { return QDir(memoryFolder).filePath(name).toStdString(); }
};

Fixture& fixture()
{
    // Built on the first call, which main makes after creating the QCoreApplication, and kept
    // until the program exits, so references to it stay valid in the registered lambdas.
    static Fixture f;
    return f;
}

// A fixed seed yields the same bytes on every run. Whole 8-byte words are filled, so a size that
// is not a multiple of 8 would end in zeros; the three sizes used here all divide evenly (40000 is
// 5000 words).
std::vector<std::uint8_t> randomBytes(std::size_t size, std::uint64_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i + 8 <= size; i += 8)
    {
        std::uint64_t const value = random();
        std::memcpy(bytes.data() + i, &value, 8);
    }
    return bytes;
}

void writeFile(std::string const& path, std::vector<std::uint8_t> const& bytes)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file can be
    // read by another process as soon as the function returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
}

// Returns an empty string on success, otherwise the text main prints before it exits with 1.
std::string startServer(Fixture& f)
{
    if (!f.folder.isValid())
        return "no temporary folder";
    f.memoryFolder = QFileInfo("/dev/shm").isWritable() ? "/dev/shm" : f.folder.path();
    writeFile(f.path("download.bin"), randomBytes(DownloadBytes, 1));
    f.upload = randomBytes(UploadBytes, 2);
    f.thumbnail = randomBytes(40000, 3);
    writeFile(f.path("upload.bin"), f.upload);
    writeFile(f.path("thumbnail.png"), f.thumbnail);

    f.server.start("/usr/bin/python3", {QString::fromStdString(BenchReference::scriptBeside(__FILE__, "loopback_file_server.py")), "--root", f.folder.path()});
    // No event loop is running yet, so these calls block, for up to 10 s each. The server's first
    // output is the sign that it is ready.
    if (!f.server.waitForStarted(10000) || !f.server.waitForReadyRead(10000))
        return "the file server did not start: " + f.server.readAllStandardError().toStdString();
    QString const line = QString::fromUtf8(f.server.readLine()).trimmed();
    if (!line.startsWith("LISTENING "))
        return "unexpected first line of the file server: " + line.toStdString();
    // The prefix with its trailing space is 10 characters long, so mid(10) leaves just the URL.
    f.url = line.mid(10).toStdString();
    return {};
}

/// Runs a program and waits for it; false unless it exits with 0.
bool run(std::vector<std::string> arguments)
{
    // Holds pointers into the strings of `arguments`, which is taken by value so that they are
    // writable and outlive the spawn.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // posix_spawn finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Does not search PATH, so the first argument must be a full path. It returns an error number
    // rather than -1, hence the test against 0.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code, so WIFEXITED is checked first.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// A progress that counts the updates the request layer reports, as a progress dialog would receive them.
class CountingProgress : public Progress
{
public:
    std::int64_t updates = 0;

protected:
    void onTaskAdded(Task*) override {}
    void onTaskUpdated(Task const*) override { ++updates; }
    bool onTaskRequestsThreadSafety(Task const*) override { return true; }
    void onTaskRemoved(Task const*) override {}
};

/// Runs `request` with or without a progress task and reports the updates per request.
template <class Request>
void withOptionalTask(benchmark::State& state, bool withTask, Request request)
{
    // Declared before the task so that the task is destroyed first. Both are created outside the
    // timed loop; without a task, the request receives a null pointer.
    CountingProgress progress;
    std::unique_ptr<Progress::Task> task = withTask ? progress.addTask(0, "Downloading") : nullptr;
    for (auto _ : state)
        request(task.get());
    // kAvgIterations divides the total by the iteration count, giving updates per request.
    if (withTask)
        state.counters["updates"] = benchmark::Counter(double(progress.updates), benchmark::Counter::kAvgIterations);
}

void oursDownload(benchmark::State& state, bool withTask)
{
    // The manager is set up and torn down outside the timed loop, so neither counts towards the
    // download time.
    Network::initManager();
    Filesystem::Url const url(fixture().url + "/download.bin");
    withOptionalTask(state, withTask, [&](Progress::Task* task) {
        Network::Response const response = Network::blockingRequest(url, Network::Get, Network::NoContentType, {}, true, task);
        // A short body counts as a failure even with status 200, so a truncated transfer cannot
        // pass as a fast one.
        if (response.status != 200 || response.body.size() != DownloadBytes)
            state.SkipWithError("the download failed");
    });
    state.SetBytesProcessed(std::int64_t(state.iterations() * DownloadBytes));
    Network::deinitManager();
}

// The measured time includes starting the curl process and waiting for it to exit.
void curlDownload(benchmark::State& state, std::string const& target)
{
    for (auto _ : state)
        if (!run({"/usr/bin/curl", "-sS", "-o", target, fixture().url + "/download.bin"}))
            state.SkipWithError("curl failed");
    state.SetBytesProcessed(std::int64_t(state.iterations() * DownloadBytes));
}

/// The parts of the label-map upload: the file and its thumbnail from memory, then three texts.
void oursUpload(benchmark::State& state, bool withTask)
{
    Network::initManager();
    Fixture const& f = fixture();
    withOptionalTask(state, withTask, [&](Progress::Task* task) {
        // Built inside the timed region, since curl also assembles its form within its measured
        // time.
        Network::MultipartBody body;
        body.addBytes("file", ByteBufferView(f.upload.data(), f.upload.size()), "application/octet-stream", "bob.oxf");
        body.addBytes("thumbnail", ByteBufferView(f.thumbnail.data(), f.thumbnail.size()), "application/octet-stream", "bob.png");
        body.addText("is_empty", "false", nullptr);
        body.addText("lock_token", "Qm7TzX0aLc4Rw2", nullptr);
        body.addText("project_revision", "3", nullptr);
        Network::Response const response =
            Network::blockingRequestInternal(f.url + "/upload", nullptr, Network::Post, Network::MultipartFormData, {}, &body, true, task);
        QJsonObject const answer = Network::jsonObjectOf(response.body);
        // A missing field reads as false or 0 and so fails the check. The count is tested as a
        // minimum of 104,857,600 because the thumbnail, the texts and the part headers come on top
        // of the main file.
        if (response.status != 201 || !answer.value("complete").toBool() || answer.value("received").toDouble() < double(UploadBytes))
            state.SkipWithError("the upload failed");
    });
    // Counts the main file only; the 40,000-byte thumbnail and the texts are left out, here and in
    // curlUpload.
    state.SetBytesProcessed(std::int64_t(state.iterations() * UploadBytes));
    Network::deinitManager();
}

void curlUpload(benchmark::State& state)
{
    Fixture const& f = fixture();
    // These -F options repeat the names, types, file names and values of the parts in oursUpload;
    // change both together or the two clients no longer send the same form.
    for (auto _ : state)
        if (!run({"/usr/bin/curl", "-sS", "-o", "/dev/null", "-F", "file=@" + f.path("upload.bin") + ";type=application/octet-stream;filename=bob.oxf",
                  "-F", "thumbnail=@" + f.path("thumbnail.png") + ";type=application/octet-stream;filename=bob.png", "-F", "is_empty=false", "-F",
                  "lock_token=Qm7TzX0aLc4Rw2", "-F", "project_revision=3", f.url + "/upload"}))
            state.SkipWithError("curl failed");
    state.SetBytesProcessed(std::int64_t(state.iterations() * UploadBytes));
}

}    // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (std::string const failure = startServer(fixture()); !failure.empty())
    {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    Fixture const& f = fixture();
    auto add = [](char const* name, auto function) {
        // Seven repetitions of a single transfer each, so the median is the fourth fastest.
        // Wall-clock time is needed because curl's work happens in another process and would not
        // show in this one's CPU time.
        benchmark::RegisterBenchmark(name, function)->Iterations(1)->Repetitions(7)->UseRealTime()->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);
    };
    add("download ours", [](benchmark::State& state) { oursDownload(state, false); });
    add("download ours with progress", [](benchmark::State& state) { oursDownload(state, true); });
    add("download curl to /dev/null", [](benchmark::State& state) { curlDownload(state, "/dev/null"); });
    add("download curl to memory", [&f](benchmark::State& state) { curlDownload(state, f.inMemory("ombrelix-bench-download.bin")); });
    add("download curl to disk", [&f](benchmark::State& state) { curlDownload(state, f.path("curl-download.bin")); });
    add("upload ours", [](benchmark::State& state) { oursUpload(state, false); });
    add("upload ours with progress", [](benchmark::State& state) { oursUpload(state, true); });
    add("upload curl", curlUpload);

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter(isatty(STDOUT_FILENO) ? RecordingReporter::OO_Defaults : RecordingReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The memory folder can be /dev/shm, which lies outside the temporary folder and is not
    // cleaned up with it; the file would go on occupying 256 MiB of memory.
    QFile::remove(QString::fromStdString(f.inMemory("ombrelix-bench-download.bin")));

    std::printf("\n%-40s %10s %10s %8s\n", "medians of 7", "ours (ms)", "curl (ms)", "ratio");
    // `ours` and `reference` must match the names passed to add exactly, as the medians are found
    // by them. A median of 110 ms against 100 ms prints a ratio of 1.10.
    auto row = [&](char const* label, char const* ours, char const* reference, char const* work, char const* against) {
        double const oursSeconds = reporter.medianSeconds(ours);
        double const referenceSeconds = reporter.medianSeconds(reference);
        std::printf("%-40s %10.1f %10.1f %8.2f\n", label, oursSeconds * 1e3, referenceSeconds * 1e3, oursSeconds / referenceSeconds);
        BenchComparison::row(work, against, oursSeconds, referenceSeconds);
    };
    row("256 MiB download vs curl -o /dev/null", "download ours", "download curl to /dev/null", "256 MiB download", "curl -o /dev/null");
    row("256 MiB download vs curl -o tmpfs file", "download ours", "download curl to memory", "256 MiB download", "curl -o tmpfs file");
    row("256 MiB download vs curl -o disk file", "download ours", "download curl to disk", "256 MiB download", "curl -o disk file");
    row("  with a progress task, vs -o tmpfs file", "download ours with progress", "download curl to memory",
        "256 MiB download with a progress task", "curl -o tmpfs file");
    row("100 MiB multipart upload vs curl -F", "upload ours", "upload curl", "100 MiB multipart upload", "curl -F");
    row("  the same with a progress task", "upload ours with progress", "upload curl", "100 MiB multipart upload with a progress task",
        "curl -F");
    std::printf("(ratio: our time divided by curl's; the goal is at most 1.10 against curl keeping the bytes, -o tmpfs file)\n");
    // Goes through fixture() because `f` is a const reference and terminate changes the process
    // object.
    fixture().server.terminate();
    fixture().server.waitForFinished(5000);
    benchmark::Shutdown();
    return 0;
}
