// Peak resident memory of a large image download (500 MiB by default; MiB as the first argument) from a small file
// server on loopback (bench/loopback_file_server.py): our download written to a file as it arrives, the same download
// kept in memory as a request body (what every download did before), and the curl command line writing to a file.
// Each runs in a process of its own. For ours the figure is how far the process's peak grew during the download over
// what it held before (the application's libraries are not the download's cost); for curl it is its whole peak, which
// is more than its growth. The goal: the written download grows by no more than a few receive buffers (32 MiB).
#include "bench/ComparisonTable.h"
#include "bench/ReferenceScript.h"
#include "network/FileDownload.h"
#include "sdk/core/ProcessStatus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace Ombrelix;

extern char** environ;

namespace {

constexpr double MiB = 1024.0 * 1024.0;
constexpr double GoalMiB = 32.0;

/// The child: downloads `url` to a file or into memory and prints how far its peak grew during it; exit 1 when the
/// download did not arrive whole.
int fetch(std::string const& url, bool toFile, std::uint64_t expected)
{
    Network::ThreadManagerScope manager;
    std::uint64_t const before = Platform::processStatusBytes("VmRSS");
    // Resets the peak to the current resident set, so that the peak after is the download's.
    std::ofstream("/proc/self/clear_refs") << "5";
    std::uint64_t received = 0;
    if (toFile)
    {
        Network::FileDownload const download = Network::blockingDownload(Filesystem::Url(url), nullptr, ".bin", nullptr);
        if (download.file)
            received = std::uint64_t(QFile(QString::fromStdString(download.file->path())).size());
    }
    else
        received = Network::blockingGetRequest(Filesystem::Url(url), nullptr, Network::BodyLimit::Download).body.size();
    std::printf("%llu\n", static_cast<unsigned long long>(Platform::processStatusBytes("VmHWM") - before));
    return received == expected ? 0 : 1;
}

struct Run
{
    bool ok = false;
    /// ru_maxrss of the process, in bytes.
    std::uint64_t peak = 0;
    std::string output;
};

/// Runs a program with its output in `outputFile` and returns its peak resident set as the kernel counted it.
Run measure(std::vector<std::string> arguments, std::string const& outputFile)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Run run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.peak = std::uint64_t(usage.ru_maxrss) * 1024;
    }
    posix_spawn_file_actions_destroy(&actions);
    QFile output(QString::fromStdString(outputFile));
    if (output.open(QIODevice::ReadOnly))
        run.output = output.readAll().trimmed().toStdString();
    return run;
}

bool writeFile(QString const& path, std::uint64_t bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::vector<char> block(1 << 20);
    std::uint64_t state = 88172645463325252ull;
    for (std::uint64_t written = 0; written < bytes; written += block.size())
    {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8)
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        if (file.write(block.data(), qint64(block.size())) != qint64(block.size()))
            return false;
    }
    return true;
}

}    // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--fetch")
        return fetch(argv[2], std::string(argv[3]) == "file", std::strtoull(argv[4], nullptr, 10));

    QCoreApplication application(argc, argv);
    int mib = 500;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--", 0) != 0)
            mib = std::atoi(argv[i]);
    std::uint64_t const bytes = std::uint64_t(mib) << 20;

    QTemporaryDir folder;
    if (!folder.isValid() || !writeFile(folder.filePath("image.bin"), bytes))
    {
        std::fprintf(stderr, "could not write the file to serve\n");
        return 1;
    }
    QProcess server;
    server.start("/usr/bin/python3", {QString::fromStdString(BenchReference::scriptBeside(__FILE__, "loopback_file_server.py")), "--root", folder.path()});
    if (!server.waitForStarted(10000) || !server.waitForReadyRead(10000))
    {
        std::fprintf(stderr, "the file server did not start\n");
        return 1;
    }
    QString const line = QString::fromUtf8(server.readLine()).trimmed();
    std::string const url = line.mid(10).toStdString() + "/image.bin";
    std::string const self = QCoreApplication::applicationFilePath().toStdString();
    std::string const output = folder.filePath("output.txt").toStdString();
    std::string const size = std::to_string(bytes);

    Run const written = measure({self, "--fetch", url, "file", size}, output);
    double const writtenGrowth = written.ok ? std::strtod(written.output.c_str(), nullptr) : 0;
    Run const held = measure({self, "--fetch", url, "memory", size}, output);
    double const heldGrowth = held.ok ? std::strtod(held.output.c_str(), nullptr) : 0;
    Run const curl = measure({"/usr/bin/curl", "-sS", "-o", folder.filePath("curl.bin").toStdString(), url}, output);
    server.terminate();
    server.waitForFinished(5000);
    if (!written.ok || !held.ok || !curl.ok)
    {
        std::fprintf(stderr, "a download failed (written: %d, held: %d, curl: %d)\n", written.ok, held.ok, curl.ok);
        return 1;
    }

    std::printf("%d MiB download over loopback, peak resident memory in MiB\n", mib);
    std::printf("%-44s %10.1f %s\n", "ours, written to a file (growth)", writtenGrowth / MiB, writtenGrowth / MiB <= GoalMiB ? "met" : "EXCEEDED");
    std::printf("%-44s %10.1f\n", "ours, kept in memory (growth)", heldGrowth / MiB);
    std::printf("%-44s %10.1f\n", "curl -o file (whole process)", double(curl.peak) / MiB);
    std::printf("(goal: the download written to a file grows the peak by at most %.0f MiB)\n", GoalMiB);
    std::string const work = std::to_string(mib) + " MiB download: peak resident memory (MiB)";
    BenchComparison::row(work + ", written to a file", "curl -o file", writtenGrowth / MiB, double(curl.peak) / MiB);
    BenchComparison::row(work + ", kept in memory", "curl -o file", heldGrowth / MiB, double(curl.peak) / MiB);
    return 0;
}
