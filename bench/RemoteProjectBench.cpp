// Opening a remote project of 20,000 datasets (served over loopback by bench/remote_project_server.py) against
// Python's json.loads of the same dataset listing, the least a Python client would do with it; and applying 10,000
// server events to the open project against the bare linear searches for their datasets that the identifier index
// replaces. Prints the ratios.
#include "bench/ComparisonTable.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "network/Request.h"
#include "sdk/core/Log.h"
#include "bench/RecordingReporter.h"
#include "bench/ReferenceScript.h"
#include "bench/RemoteProjectServer.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

// The server script gets this count as its `--datasets` option, and `events()` draws its dataset
// numbers from it. The benchmark names and printed rows in `main` spell 20,000 and 10,000 out as
// text, so a change here has to be carried over there.
constexpr int datasetCount = 20000;
constexpr int eventCount = 10000;

// Adds the place of the dataset listing to the shared server. The file lies in the server's
// temporary folder and goes with it, so it must be read while this object lives.
struct Server : BenchProjects::RemoteProjectServer
{
    QString listing() const { return folder.filePath("listing.json"); }
};

Server& server()
{
    static Server s;
    // An empty `url` marks a server that is not listening, so a call after a failed start tries
    // again.
    if (s.url.empty())
        s.start(__FILE__, {"--datasets", QString::number(datasetCount), "--listing", s.listing()});
    return s;
}

void openRemoteProject(benchmark::State& state)
{
    // This call also starts the server, ahead of the loop, so that its start is not counted in the
    // first iteration.
    if (server().url.empty())
        return state.SkipWithError("the project server did not start");
    for (auto _ : state)
    {
        auto project = Project::loadRemoteProject(server().projectUrl(), nullptr, nullptr);
        state.PauseTiming();    // closing is not opening
        if (project->descriptors.size() != std::size_t(datasetCount))
            state.SkipWithError("the project lost datasets");
        project.reset();
        state.ResumeTiming();
    }
}

/// Lock, unlock and thumbnail events for datasets spread over the whole list, numbered 1, 2, ...
std::vector<QJsonObject> const& events()
{
    // Built once from a fixed seed, so every run applies and searches for the same datasets in the
    // same order.
    static std::vector<QJsonObject> const list = [] {
        std::vector<QJsonObject> made;
        std::uint32_t state = 12345;
        for (int i = 0; i < eventCount; ++i)
        {
            // The unsigned product wraps modulo 2^32, which is well defined. From 12345 the first
            // state is 87628868, and 87628868 % 20000 + 1 gives dataset 8869.
            state = state * 1664525u + 1013904223u;
            int const dataset = int(state % datasetCount) + 1;
            char const* const type = i % 3 == 0 ? "7" : i % 3 == 1 ? "8" : "5";
            made.push_back(QJsonObject{{"type", type}, {"data", dataset}});
        }
        return made;
    }();
    return list;
}

// One project shared by `applyEvents` and `linearSearches`, opened by whichever asks first and
// owned here. A null result is kept too: the opening is not tried again.
std::unique_ptr<Project> const& openProject()
{
    static std::unique_ptr<Project> const project =
        server().url.empty() ? nullptr : Project::loadRemoteProject(server().projectUrl(), nullptr, nullptr);
    return project;
}

void applyEvents(benchmark::State& state)
{
    // Opens the project before the loop, which keeps the opening out of the measured time.
    if (!openProject())
        return state.SkipWithError("the project server did not start");
    Project& project = *openProject();
    for (auto _ : state)
    {
        // Each iteration numbers its events from 1 again, so the project's notion of the latest
        // event has to go back before the first.
        project.latestEventTimestamp = 0;
        int applied = 0;
        for (int i = 0; i < eventCount; ++i)
            applied += project.applyRemoteEvent(i + 1, events()[std::size_t(i)]) ? 1 : 0;
        // Refused events would cost less than applied ones and flatter the figure, so a single one
        // fails the benchmark.
        if (applied != eventCount)
            state.SkipWithError("events were refused");
    }
}

// One iteration makes one search per event, as many as `applyEvents` applies, so the two times can
// be divided directly. A search stops at the first match and passes over all descriptors if there
// is none.
void linearSearches(benchmark::State& state)
{
    if (!openProject())
        return state.SkipWithError("the project server did not start");
    Project const& project = *openProject();
    for (auto _ : state)
        for (QJsonObject const& event : events())
        {
            QString const id = QString::number(event.value("data").toInt());
            auto found = std::find_if(project.descriptors.begin(), project.descriptors.end(), [&](auto const& d) { return d->id == id; });
            // The result is otherwise unused, and the compiler could drop the search.
            benchmark::DoNotOptimize(found);
        }
}

/// json.loads of the listing, timed by Python itself (best of `repeats`).
double jsonLoadsSeconds(int repeats)
{
    // The file is read before the clock starts, so only parsing is timed. With `-c`, `sys.argv[1]`
    // is the first argument after the script: the listing's path, then the repeats.
    std::string const script = "import json, sys, time\n"
                               "data = open(sys.argv[1], \"rb\").read()\n"
                               "best = float(\"inf\")\n"
                               "for _ in range(int(sys.argv[2])):\n"
                               "    start = time.perf_counter(); json.loads(data); best = min(best, time.perf_counter() - start)\n"
                               "print(best)";
    return BenchReference::pythonSeconds({"-c", script, server().listing().toStdString(), std::to_string(repeats)}, NAN);
}

}    // namespace

int main(int argc, char** argv)
{
    Network::initManager();
    Log::setGlobalLevel(Log::Warning);    // the events' info lines are not what is timed
    // Fixing the iterations makes the library append `/iterations:5` to the reported name. The
    // lookups below use that full name, so name and count must change in both places.
    benchmark::RegisterBenchmark("open remote project (20,000 datasets)", openRemoteProject)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("apply 10,000 events", applyEvents)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("10,000 linear searches", linearSearches)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    double const open = reporter.seconds("open remote project (20,000 datasets)/iterations:5");
    double const apply = reporter.seconds("apply 10,000 events/iterations:5");
    double const searches = reporter.seconds("10,000 linear searches/iterations:5");
    double const jsonLoads = jsonLoadsSeconds(5);
    std::printf("\ndataset listing: %.1f MB, %d datasets\n", double(QFileInfo(server().listing()).size()) / 1e6, datasetCount);
    std::printf("%-44s %10.3f s\n", "json.loads of the listing (Python, best of 5)", jsonLoads);
    // Above 1 the opening takes longer than the bare parse: 3 s against 2 s prints 1.50.
    std::printf("%-44s %10.3f s   ratio to json.loads %.2f\n", "open the remote project", open, open / jsonLoads);
    // Below 1 the events are applied faster than the searches alone would run: 0.01 s against 2 s
    // prints 0.005.
    std::printf("%-44s %10.3f s   ratio to the linear searches %.3f\n", "apply 10,000 events", apply, apply / searches);
    BenchComparison::row("open a 20,000-dataset remote project", "json.loads of its listing", open, jsonLoads);
    BenchComparison::row("apply 10,000 server events", "10,000 linear searches", apply, searches);

    // The server is a static that outlives `main`, so its process is ended here explicitly.
    server().stop();
    Network::deinitManager();
    benchmark::Shutdown();
    return 0;
}
