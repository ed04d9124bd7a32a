// The second opening of a 100 MB image of a remote project, read from the local dataset cache, against the first,
// which downloads it (served over loopback by bench/remote_project_server.py) and writes the cached copy. The
// second opening only marks the copy's use; it neither downloads nor writes. Prints the ratio.
#include "bench/ComparisonTable.h"
#include "bench/RecordingReporter.h"
#include "bench/RemoteProjectServer.h"
#include "bench/SyntheticCt.h"
#include "files/LocalCache.h"
#include "files/Saving.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "network/Request.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Log.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "utils/DadoruSettings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Ombrelix;

namespace {

struct Server : BenchProjects::RemoteProjectServer
{
    // The compressed file that server() writes and the server offers for download; its size is
    // printed at the end.
    QString image() const { return folder.filePath("image.oxf"); }
};

/// 512 x 512 x 200 voxels of 16 bits: 100 MiB of CT.
Server& server()
{
    // The url stays empty if the volume cannot be saved, and remoteProject() takes that as having
    // no server.
    static Server s;
    if (s.url.empty())
    {
        BenchProjects::CtVolume const ct = BenchProjects::syntheticCt({512, 512, 200}, {0.7, 0.7, 1.5}, 7);
        if (IO::saveSharedImageSetToOxf(*ct.image, s.image(), true, nullptr))
            s.start(__FILE__, {"--datasets", "1", "--download", s.image()});
    }
    return s;
}

std::unique_ptr<Project> const& remoteProject()
{
    // Loaded once for all benchmarks. Without a server the project is null and no request is made;
    // opening() then reports the error.
    static std::unique_ptr<Project> const project = server().url.empty() ? nullptr : Project::loadRemoteProject(server().projectUrl(), nullptr, nullptr);
    return project;
}

// Times loadImage() in two states of the cache: emptied before each iteration when cached is
// false, filled once beforehand when it is true.
void opening(benchmark::State& state, bool cached)
{
    if (!remoteProject() || remoteProject()->descriptors.empty())
        return state.SkipWithError("the project server did not start");
    DataDescriptor const& dataset = *remoteProject()->descriptors.front();
    // Both variants start from an empty cache, so neither depends on which one ran before or
    // whether a filter left the other out.
    IO::clearLocalCache(IO::standardLocalCacheDir());
    // This untimed load downloads the image and fills the cache, so the timed loads below find a
    // copy.
    if (cached && !dataset.loadImage(nullptr))
        return state.SkipWithError("the image could not be loaded");
    for (auto _ : state)
    {
        if (!cached)
        {
            // Emptying the cache is kept out of the measurement; without it only the first
            // iteration would download.
            state.PauseTiming();
            IO::clearLocalCache(IO::standardLocalCacheDir());
            state.ResumeTiming();
        }
        std::unique_ptr<SharedImageSet> image = dataset.loadImage(nullptr);
        if (!image)
            state.SkipWithError("the image could not be loaded");
        state.PauseTiming();    // freeing is not opening
        image.reset();
        state.ResumeTiming();
    }
}

}    // namespace

int main(int argc, char** argv)
{
    // Qt derives its settings and data folders from these variables, so they are redirected before
    // the application and settings objects exist. The run then works in a temporary home rather
    // than the user's.
    QTemporaryDir home;
    for (char const* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        ::setenv(variable, home.path().toUtf8().constData(), 1);
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName("Ombrelix");
    QCoreApplication::setApplicationName("Ombrelix Dadoru");
    (void)GlobalSettings::init("Ombrelix", "Ombrelix Dadoru");
    {
        // The second opening can only be a cached one with this setting on.
        DadoruSettings settings;
        settings.m_localCacheEnabled = true;
    }
    IO::registerIoAlgorithms();
    Network::initManager();
    Log::setGlobalLevel(Log::Warning);

    benchmark::RegisterBenchmark("first opening (download, cached copy written)", opening, false)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("second opening (cached copy)", opening, true)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The library appends "/iterations:5" to a name registered with a fixed count, so a change to
    // the name or count above must be repeated in these lookups.
    double const first = reporter.seconds("first opening (download, cached copy written)/iterations:5");
    double const second = reporter.seconds("second opening (cached copy)/iterations:5");
    std::printf("\nimage: 512 x 512 x 200 voxels of 16 bits, %.1f MB as a compressed .oxf\n", double(QFileInfo(server().image()).size()) / 1e6);
    std::printf("%-48s %10.3f s\n", "first opening (download, cached copy written)", first);
    // The ratio is second over first: 0.2 s against 2 s prints 0.10, and below 1 means the cache
    // is faster.
    std::printf("%-48s %10.3f s   ratio to the first %.2f\n", "second opening (cached copy)", second, second / first);
    BenchComparison::row("second opening of a 100 MB remote image (cached)", "its first opening (downloaded)", second, first);

    // Stopped explicitly while the network manager still exists, not left to the destruction of
    // statics after main returns.
    server().stop();
    Network::deinitManager();
    benchmark::Shutdown();
    return 0;
}
