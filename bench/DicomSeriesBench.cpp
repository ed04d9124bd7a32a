// Loading a folder of 1,000 512 x 512 signed 16-bit CT slices in two series (600 and 400 slices, shuffled file
// names) with our DICOM loader, against ITK's ImageSeriesReader with GDCMImageIO after GDCMSeriesFileNames (what a
// user of ITK writes). Both read the same files from a warm page cache. Prints the time ratio.
#include "bench/ComparisonTable.h"
#include "bench/DicomSeriesBenchItk.h"
#include "bench/DicomSlices.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/io/ReaderProcess.h"
#include "sdk/image/SharedImageSet.h"
#include "bench/RecordingReporter.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <thread>

using namespace Ombrelix;

namespace {

constexpr int size = 512;
constexpr int seriesSlices[] = {600, 400};

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

/// Writes the two series once, under shuffled names.
void writeFolder()
{
    std::mt19937 random(7);
    std::vector<int> names(std::size_t(seriesSlices[0] + seriesSlices[1]));
    std::iota(names.begin(), names.end(), 0);
    std::shuffle(names.begin(), names.end(), random);
    std::uniform_int_distribution<int> noise(-60, 60);
    std::string pixels(std::size_t(size) * size * 2, '\0');
    std::size_t next = 0;
    for (int series = 0; series < 2; ++series)
        for (int slice = 0; slice < seriesSlices[series]; ++slice)
        {
            auto* values = reinterpret_cast<std::int16_t*>(pixels.data());
            for (int index = 0; index < size * size; ++index)
                values[index] = std::int16_t(1000 + (index % size + slice) % 200 + noise(random));
            std::string const path = folder().filePath(QString("%1").arg(names[next++], 8, 16, QChar('0'))).toStdString();
            BenchDicom::writeCtSlice(path, "1.2.826.0.1.3680043.10.1", "1.2.826.0.1.3680043.10.1." + std::to_string(series + 1), series + 1, slice, pixels);
        }
}

void ombrelixLoad(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto sets = Dicom::DicomLoader(folder().path().toStdString()).loadImages();
        if (!sets || sets->size() != 2)
            state.SkipWithError("the loader did not find two series");
        benchmark::DoNotOptimize(sets);
    }
}

void itkLoad(benchmark::State& state)
{
    for (auto _ : state)
        if (Bench::readSeriesWithItk(folder().path().toStdString()) != std::size_t(size) * size * 1000)
            state.SkipWithError("ITK did not read 1,000 slices");
}

}    // namespace

int main(int argc, char** argv)
{
    // As the application does when it starts: the readers are ready by the time the folder is written.
    IO::startIdleReaders();
    writeFolder();
    benchmark::RegisterBenchmark("DicomLoader folder of 1000 slices", ombrelixLoad)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ITK ImageSeriesReader + GDCM folder of 1000 slices", itkLoad)->Iterations(2)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    // Both read from the page cache: one untimed pass first.
    Bench::readSeriesWithItk(folder().path().toStdString());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const ours = reporter.seconds("DicomLoader");
    double const itk = reporter.seconds("ITK");
    std::printf("\nITK time / our time: %.2f (ours %.2f s, ITK %.2f s, %u hardware threads)\n", itk / ours, ours, itk,
                std::thread::hardware_concurrency());
    BenchComparison::row("load a DICOM series", "ITK's GDCM series reader", ours, itk);
    return 0;
}
