// A parallel pass made of many short parallel loops (as a filter working slice by slice does), timed in child
// processes that differ only in OpenMP's settings: one thread, all cores with idle threads sleeping (the policy the
// application and the tests use) and all cores with idle threads spinning (OpenMP's default), each on a quiet
// machine and while another process keeps every core busy. OpenMP reads its waiting policy when it is loaded, so each
// setting needs a process of its own.
#include "bench/ComparisonTable.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int sliceCount = 200;
constexpr int sliceVoxels = 512 * 512;

/// Smooths every slice along x, one parallel loop per slice; returns the seconds of the best of three passes.
double parallelPassSeconds()
{
    std::vector<float> voxels(std::size_t(sliceCount) * sliceVoxels);
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = float(i % 251);
    std::vector<float> smoothed(voxels.size());
    double best = 1e30;
    for (int run = 0; run < 3; ++run)
    {
        auto const start = std::chrono::steady_clock::now();
        for (int slice = 0; slice < sliceCount; ++slice)
        {
            float const* in = voxels.data() + std::size_t(slice) * sliceVoxels;
            float* out = smoothed.data() + std::size_t(slice) * sliceVoxels;
#pragma omp parallel for schedule(static)
            for (int i = 1; i < sliceVoxels - 1; ++i)
                out[i] = 0.25f * in[i - 1] + 0.5f * in[i] + 0.25f * in[i + 1];
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

/// Keeps every core busy until killed.
[[noreturn]] void load()
{
    std::vector<std::thread> spinners;
    for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k)
        spinners.emplace_back([] {
            volatile double x = 1.0;
            for (;;)
                x = std::sqrt(x + 1.0);
        });
    for (std::thread& spinner : spinners)
        spinner.join();
    std::abort();
}

/// Runs the pass in a child process with these OpenMP settings; NaN when it failed.
double passInChild(QString const& threads, QString const& policy)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("OMP_NUM_THREADS", threads);
    environment.insert("OMP_WAIT_POLICY", policy);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"--pass"});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return std::nan("");
    return child.readAllStandardOutput().trimmed().toDouble();
}

}    // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--pass") == 0)
    {
        std::printf("%.6f\n", parallelPassSeconds());
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--load") == 0)
        load();

    QCoreApplication application(argc, argv);
    QString const cores = QString::number(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("%d parallel loops over 512 x 512 slices, best of 3, in child processes:\n", sliceCount);
    for (bool loaded : {false, true})
    {
        QProcess loader;
        if (loaded)
        {
            loader.start(QCoreApplication::applicationFilePath(), {"--load"});
            loader.waitForStarted();
        }
        double const one = passInChild("1", "PASSIVE");
        double const passive = passInChild(cores, "PASSIVE");
        double const active = passInChild(cores, "ACTIVE");
        if (loaded)
        {
            loader.kill();
            loader.waitForFinished();
        }
        char const* machine = loaded ? "with every core kept busy by another process" : "on the machine as it is";
        std::printf("  %s: one thread %.1f ms, %s threads sleeping %.1f ms, spinning %.1f ms\n", machine, 1e3 * one,
                    cores.toStdString().c_str(), 1e3 * passive, 1e3 * active);
        std::string const work = std::string("parallel pass ") + machine;
        BenchComparison::row(work + ", idle threads sleeping", "one thread", passive, one);
        BenchComparison::row(work + ", idle threads spinning", "one thread", active, one);
    }
    return 0;
}
