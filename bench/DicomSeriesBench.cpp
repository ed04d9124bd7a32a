// Loading a folder of 1,000 512 x 512 signed 16-bit CT slices in two series (600 and 400 slices, shuffled file
// names) with our DICOM loader, against ITK's ImageSeriesReader with GDCMImageIO after GDCMSeriesFileNames (what a
// user of ITK writes). Both read the same files from a warm page cache. Prints the time ratio.
#include "bench/ComparisonTable.h"
#include "bench/DicomSeriesBenchItk.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/image/SharedImageSet.h"
#include "bench/RecordingReporter.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <thread>

using namespace Ombrelix;

namespace {

constexpr int size = 512;
constexpr int seriesSlices[] = {600, 400};

/// A minimal Part 10 writer in explicit VR little endian: enough for plain CT slices.
class DicomBytes
{
public:
    void element(std::uint16_t group, std::uint16_t element, char const* vr, std::string value)
    {
        bool const binary = std::strcmp(vr, "OW") == 0 || std::strcmp(vr, "OB") == 0;
        if (value.size() % 2)
            value += std::strcmp(vr, "UI") == 0 || binary ? '\0' : ' ';
        put16(group);
        put16(element);
        m_bytes.append(vr, 2);
        if (binary)
        {
            put16(0);
            put32(std::uint32_t(value.size()));
        }
        else
            put16(std::uint16_t(value.size()));
        m_bytes += value;
    }
    void unsignedShort(std::uint16_t group, std::uint16_t element, std::uint16_t value)
    {
        this->element(group, element, "US", std::string(reinterpret_cast<char const*>(&value), 2));
    }
    std::string const& bytes() const { return m_bytes; }

private:
    void put16(std::uint16_t value) { m_bytes.append(reinterpret_cast<char const*>(&value), 2); }
    void put32(std::uint32_t value) { m_bytes.append(reinterpret_cast<char const*>(&value), 4); }

    std::string m_bytes;
};

std::string decimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

void writeSlice(std::string const& path, std::string const& study, std::string const& series, int seriesNumber, int slice, std::string const& pixels)
{
    std::string const ctStorage = "1.2.840.10008.5.1.4.1.1.2";
    std::string const instance = series + "." + std::to_string(slice + 1);
    DicomBytes meta;
    meta.element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
    meta.element(0x0002, 0x0002, "UI", ctStorage);
    meta.element(0x0002, 0x0003, "UI", instance);
    meta.element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    std::uint32_t const metaLength = std::uint32_t(meta.bytes().size());

    DicomBytes data;
    data.element(0x0008, 0x0016, "UI", ctStorage);
    data.element(0x0008, 0x0018, "UI", instance);
    data.element(0x0008, 0x0060, "CS", "CT");
    data.element(0x0010, 0x0010, "PN", "Bench^Patient");
    data.element(0x0010, 0x0020, "LO", "BENCH");
    data.element(0x0020, 0x000d, "UI", study);
    data.element(0x0020, 0x000e, "UI", series);
    data.element(0x0020, 0x0011, "IS", std::to_string(seriesNumber));
    data.element(0x0020, 0x0013, "IS", std::to_string(slice + 1));
    data.element(0x0020, 0x0032, "DS", "-200\\-180\\" + decimal(slice * 1.25));
    data.element(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
    data.element(0x0020, 0x0052, "UI", study + ".9");
    data.unsignedShort(0x0028, 0x0002, 1);
    data.element(0x0028, 0x0004, "CS", "MONOCHROME2");
    data.unsignedShort(0x0028, 0x0010, size);
    data.unsignedShort(0x0028, 0x0011, size);
    data.element(0x0028, 0x0030, "DS", "0.78\\0.78");
    data.unsignedShort(0x0028, 0x0100, 16);
    data.unsignedShort(0x0028, 0x0101, 16);
    data.unsignedShort(0x0028, 0x0102, 15);
    data.unsignedShort(0x0028, 0x0103, 1);
    data.element(0x0028, 0x1052, "DS", "-1024");
    data.element(0x0028, 0x1053, "DS", "1");
    data.element(0x7fe0, 0x0010, "OW", pixels);

    std::ofstream file(path, std::ios::binary);
    file << std::string(128, '\0') << "DICM";
    DicomBytes group;
    group.element(0x0002, 0x0000, "UL", std::string(reinterpret_cast<char const*>(&metaLength), 4));
    file << group.bytes() << meta.bytes() << data.bytes();
}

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
            writeSlice(path, "1.2.826.0.1.3680043.10.1", "1.2.826.0.1.3680043.10.1." + std::to_string(series + 1), series + 1, slice, pixels);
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
