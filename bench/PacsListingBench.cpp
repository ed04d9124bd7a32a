// The window's longest pause while the DICOM browser lists a PACS of 5,000 studies (each with one series) against
// the same listing run on the window's thread, as the browser ran it before: there the pause is the listing itself.
// The PACS is the test peer built on DCMTK (tests/sdk/dicom/PacsPeer), on a loopback port.
#include "sdk/dicom/DicomBrowserModel.h"
#include "sdk/dicom/gui/DicomBrowser.h"
#include "tests/sdk/dicom/PacsPeer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using namespace Ombrelix;

constexpr int studyCount = 5000;

/// Runs `listing` on the window's thread while a 5 ms timer of that thread notes the longest time between its
/// firings: the longest the window went without handling an event.
double longestPauseMs(std::function<void()> const& listing)
{
    QElapsedTimer sinceLast;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceLast.nsecsElapsed());
        sinceLast.restart();
    });
    sinceLast.start();
    ticker.start();
    listing();
    longest = std::max(longest, sinceLast.nsecsElapsed());
    ticker.stop();
    return double(longest) / 1e6;
}

void browserListing(benchmark::State& state)
{
    Testing::PacsPeer peer({studyCount, false, {}, false});
    for (auto _ : state)
    {
        DicomBrowser browser(nullptr);
        browser.show();
        QElapsedTimer clock;
        clock.start();
        bool listed = false;
        state.counters["longest_pause_ms"] = longestPauseMs([&] { listed = browser.load(QString::fromStdString(peer.address())); });
        state.counters["listing_s"] = double(clock.nsecsElapsed()) / 1e9;
        state.counters["series"] = double(browser.browserModel().rowCount());
        if (!listed)
            state.SkipWithError(browser.errorText().toStdString().c_str());
    }
}

void listingOnWindowThread(benchmark::State& state)
{
    Testing::PacsPeer peer({studyCount, false, {}, false});
    for (auto _ : state)
    {
        DicomBrowserModel model;
        QElapsedTimer clock;
        clock.start();
        bool listed = false;
        state.counters["longest_pause_ms"] = longestPauseMs([&] { listed = bool(model.load(peer.address())); });
        state.counters["listing_s"] = double(clock.nsecsElapsed()) / 1e9;
        state.counters["series"] = double(model.rowCount());
        if (!listed)
            state.SkipWithError("the listing failed");
    }
}

}    // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::RegisterBenchmark("DICOM browser lists 5,000 studies of a PACS", browserListing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("reference: the same listing on the window's thread", listingOnWindowThread)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
