// Saving and loading a 512 x 512 x 300 label map and a CT-like volume as .oxf (compression mode 65) against
// gzip-compressed NIfTI, the format a user would otherwise keep them in: written and read by ITK's NIfTI IO
// directly, and by nibabel (bench/nibabel_niigz.py, through the system Python). Prints time ratios and file sizes,
// and the load against the floor of any load: copying the voxels into freshly allocated huge-page memory.
#include "bench/ComparisonTable.h"
#include "bench/OmbrelixFileBenchItk.h"
#include "sdk/core/RawBuffer.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"
#include "bench/RecordingReporter.h"
#include "bench/ReferenceScript.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

using namespace Ombrelix;

namespace {

// These sizes give 78,643,200 voxels per volume: 78.6 MB of labels at one byte each, 157.3 MB of
// CT at two.
constexpr int width = 512;
constexpr int height = 512;
constexpr int slices = 300;

std::size_t index(int x, int y, int z)
{
    // x runs fastest, then y, then z: voxel (1, 2, 3) is at 1 + 512 * (2 + 512 * 3) = 787457.
    return std::size_t(x) + std::size_t(width) * (std::size_t(y) + std::size_t(height) * std::size_t(z));
}

bool inEllipsoid(int x, int y, int z, Eigen::Vector3d const& centre, Eigen::Vector3d const& radii)
{
    // Dividing the offset by the radii turns the ellipsoid into a unit sphere, whose surface
    // counts as inside. Callers that pass z = 0 with a centre at z = 0 get an elliptic cylinder
    // through all slices.
    Eigen::Vector3d d = (Eigen::Vector3d(x, y, z) - centre).cwiseQuotient(radii);
    return d.squaredNorm() <= 1.0;
}

/// Organs as a few overlapping ellipsoids with labels 1 to 6, the rest background.
std::unique_ptr<SharedImageSet> labelMap()
{
    // Voxels outside the organs are never written, so the background relies on a new image being
    // zeroed.
    auto image = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(width, height, slices));
    struct Organ
    {
        Eigen::Vector3d centre, radii;
        std::uint8_t label;
    };
    // The order matters where organs overlap, because a later one overwrites an earlier one: voxel
    // (265, 195, 180) lies in both the first and the fourth ellipsoid and ends up with label 4.
    Organ const organs[] = {
        {{300, 250, 150}, {90, 70, 80}, 1},  {{190, 260, 140}, {45, 60, 70}, 2}, {{330, 330, 110}, {30, 25, 40}, 3},
        {{256, 180, 200}, {20, 20, 90}, 4},  {{150, 320, 60}, {35, 30, 25}, 5},  {{360, 200, 230}, {15, 18, 20}, 6},
    };
    for (Organ const& organ : organs)
        for (int z = 0; z < slices; ++z)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (inEllipsoid(x, y, z, organ.centre, organ.radii))
                        (*image)[index(x, y, z)] = organ.label;
    auto set = std::make_unique<SharedImageSet>(std::move(image));
    set->setModality(Data::Modality::Label);
    return set;
}

/// Air around an elliptic body with soft tissue, two lungs and a spine, with scanner-like noise (Hounsfield units).
std::unique_ptr<SharedImageSet> ctVolume()
{
    auto image = std::make_unique<TypedImage<std::int16_t>>(Eigen::Vector3i(width, height, slices));
    std::mt19937 random(5);
    std::normal_distribution<float> gaussian;
    // A table of 2^20 normal deviates is drawn once and then sampled at random places, which is
    // cheaper than a fresh normal deviate for each use. The size must stay a power of two for the
    // mask below.
    std::vector<float> noise(1 << 20);
    for (float& n : noise)
        n = gaussian(random);
    // A xorshift generator must not start at zero, since shifts and xors would keep it there.
    std::uint32_t state = 1;
    auto nextNoise = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The mask keeps the low 20 bits as the table index. From state 1 the first step gives
        // 270369, which is already below 2^20 and is used as it is.
        return noise[state & (noise.size() - 1)];
    };
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // The tissues are laid over each other in order: air, body, lungs, spine, and the
                // last match decides. Voxel (256, 360, 150) is first set around 40 as body and
                // then around 600 as spine.
                float value = -1000.0f + 5.0f * nextNoise();
                if (inEllipsoid(x, y, 0, {256, 256, 0}, {220, 160, 1}))
                    value = 40.0f + 15.0f * nextNoise();
                // Unlike body and spine, the lungs depend on z. Their z radius of 200 exceeds the
                // 150 slices to either end, so they narrow towards the ends but appear in every
                // slice.
                if (inEllipsoid(x, y, z, {180, 240, 150}, {60, 90, 200}) || inEllipsoid(x, y, z, {332, 240, 150}, {60, 90, 200}))
                    value = -850.0f + 30.0f * nextNoise();
                if (inEllipsoid(x, y, 0, {256, 360, 0}, {25, 22, 1}))
                    value = 600.0f + 80.0f * nextNoise();
                (*image)[index(x, y, z)] = std::int16_t(std::lround(value));
            }
    auto set = std::make_unique<SharedImageSet>(std::move(image));
    set->setModality(Data::Modality::CT);
    return set;
}

struct Volume
{
    std::string name;
    std::unique_ptr<SharedImageSet> set;
};

// The registered benchmarks hold pointers to these elements, so the vector must not grow or shrink
// after it is built.
std::vector<Volume>& volumes()
{
    static std::vector<Volume> all = [] {
        // Filled by push_back because a Volume owns its image through a unique_ptr and cannot be
        // copied out of an initializer list.
        std::vector<Volume> made;
        made.push_back({"labels", labelMap()});
        made.push_back({"ct", ctVolume()});
        return made;
    }();
    return all;
}

QTemporaryDir& folder()
{
    // Shared by all benchmarks, since the load benchmarks read what the save benchmarks leave
    // here; removed at exit.
    static QTemporaryDir dir;
    return dir;
}

std::string pathOf(std::string const& name)
{
    return (folder().path() + "/" + QString::fromStdString(name)).toStdString();
}

std::map<std::string, std::uint64_t>& fileSizes()
{
    // Filled by the save and write benchmarks and read by main for the size ratios. A file whose
    // benchmark was filtered out reads as 0.
    static std::map<std::string, std::uint64_t> sizes;
    return sizes;
}

// Both thread variants write the same path, so the file and its recorded size are those of the
// latest save.
void oxfSave(benchmark::State& state, Volume const* volume, int threads)
{
    std::string path = pathOf(volume->name + ".oxf");
    for (auto _ : state)
    {
        OmbrelixFile file(path);
        // A thread count of 0 is the case main labels "all cores".
        file.setCompressionOptions(65, 1, threads, 0);
        if (!file.save(volume->set.get()))
            state.SkipWithError("save failed");
    }
    // Taken after the loop, so looking up the size is not timed.
    fileSizes()[volume->name + ".oxf"] = std::uint64_t(QFileInfo(QString::fromStdString(path)).size());
}

void oxfLoad(benchmark::State& state, Volume const* volume, int threads)
{
    // Needs the file of an earlier oxfSave; a filter that selects only the loads ends in the error
    // below.
    std::string path = pathOf(volume->name + ".oxf");
    for (auto _ : state)
    {
        OmbrelixFile file(path);
        file.setCompressionOptions(65, 1, threads, 0);
        auto loaded = file.load();
        if (!loaded)
            state.SkipWithError(loaded.error().c_str());
        // The loaded image is destroyed at the end of each pass, so freeing it is part of the
        // measured time.
        benchmark::DoNotOptimize(loaded);
    }
}

/// What any load costs at least: the voxels copied into memory that is fresh but backed by huge pages.
void copyIntoFreshMemory(benchmark::State& state, Volume const* volume)
{
    MemImage const& voxels = *volume->set->mem();
    for (auto _ : state)
    {
        // Allocated inside the loop so that obtaining the memory counts, as it does for a real
        // load.
        RawBuffer fresh(voxels.byteSize());
        std::memcpy(fresh.data(), voxels.data(), voxels.byteSize());
        benchmark::DoNotOptimize(fresh.data());
    }
}

template <class T>
void itkWrite(benchmark::State& state, Volume const* volume)
{
    std::string path = pathOf(volume->name + ".nii.gz");
    // T has to be the volume's stored voxel type; main picks it by the volume's name.
    auto const* voxels = static_cast<T const*>(volume->set->mem()->data());
    for (auto _ : state)
        Bench::writeNiftiGz(path, voxels, {width, height, slices});
    fileSizes()[volume->name + ".nii.gz"] = std::uint64_t(QFileInfo(QString::fromStdString(path)).size());
}

template <class T>
void itkRead(benchmark::State& state, Volume const* volume)
{
    // Reads the file itkWrite left, which is why main registers the write first.
    std::string path = pathOf(volume->name + ".nii.gz");
    for (auto _ : state)
        benchmark::DoNotOptimize(Bench::readNifti<T>(path));
}

struct NibabelFigures
{
    // NaN marks a figure that was not measured; main leaves out the row when the save time is NaN.
    double save = std::nan("");
    double load = std::nan("");
    std::uint64_t bytes = 0;
};

/// nibabel's save and load of the same voxels as .nii.gz, timed by the script itself.
NibabelFigures runNibabel(Volume const& volume, char const* dtype)
{
    std::string raw = pathOf(volume.name + ".raw");
    {
        // The block closes the stream, so the raw file is complete before the script opens it.
        std::ofstream out(raw, std::ios::binary);
        out.write(static_cast<char const*>(volume.set->mem()->data()), std::streamsize(volume.set->mem()->byteSize()));
    }
    NibabelFigures figures;
    // Three figures are expected, in this order: save seconds, load seconds and compressed bytes.
    // An empty result keeps the defaults.
    std::vector<double> const printed =
        BenchReference::pythonFigures({BenchReference::scriptBeside(__FILE__, "nibabel_niigz.py"), raw, dtype, std::to_string(width),
                                       std::to_string(height), std::to_string(slices), pathOf(volume.name + "_nibabel.nii.gz")},
                                      3);
    if (!printed.empty())
    {
        figures.save = printed[0];
        figures.load = printed[1];
        figures.bytes = decltype(figures.bytes)(printed[2]);
    }
    // The raw copy was only the script's input and is dropped to free up to 157 MB.
    QFile::remove(QString::fromStdString(raw));
    return figures;
}

}    // namespace

int main(int argc, char** argv)
{
    std::vector<Volume>& all = volumes();
    for (Volume const& volume : all)
    {
        bool labels = volume.name == "labels";
        // Save comes before load within each thread setting, so each load normally reads the file
        // written with its own setting.
        for (int threads : {0, 1})
        {
            std::string suffix = threads == 0 ? "/all cores" : "/1 thread";
            benchmark::RegisterBenchmark(("oxf save " + volume.name + suffix).c_str(), oxfSave, &volume, threads)->Iterations(3)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("oxf load " + volume.name + suffix).c_str(), oxfLoad, &volume, threads)->Iterations(3)->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("copy into fresh memory " + volume.name).c_str(), copyIntoFreshMemory, &volume)->Iterations(5)->Unit(benchmark::kMillisecond);
        // The conditional picks the instantiation that matches the voxels: 8-bit unsigned for
        // labels, 16-bit signed for the CT.
        benchmark::RegisterBenchmark(("ITK nii.gz write " + volume.name).c_str(), labels ? itkWrite<std::uint8_t> : itkWrite<std::int16_t>, &volume)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ITK nii.gz read " + volume.name).c_str(), labels ? itkRead<std::uint8_t> : itkRead<std::int16_t>, &volume)
            ->Iterations(2)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-8s %-34s %12s %12s %10s\n", "volume", "reference", "save ratio", "load ratio", "size ratio");
    for (Volume const& volume : all)
    {
        NibabelFigures nibabel = runNibabel(volume, volume.name == "labels" ? "uint8" : "int16");
        double oxfBytes = double(fileSizes()[volume.name + ".oxf"]);
        // Prints one reference against .oxf at one thread setting and adds the same times to the
        // comparison table. Ratios are reference over ours: a 12 s save against 0.5 s prints
        // 24.0x.
        auto row = [&](char const* reference, double save, double load, double bytes, std::string const& cores) {
            double oxfSaveTime = reporter.seconds("oxf save " + volume.name + cores + "/iterations:3");
            double oxfLoadTime = reporter.seconds("oxf load " + volume.name + cores + "/iterations:3");
            // Without a save time on either side, for instance when a filter left the benchmark
            // out, there is nothing to compare.
            if (std::isnan(save) || std::isnan(oxfSaveTime))
                return;
            std::printf("%-8s %-34s %11.1fx %11.1fx %9.1fx\n", volume.name.c_str(), (reference + cores).c_str(), save / oxfSaveTime,
                        load / oxfLoadTime, bytes / oxfBytes);
            // Cuts the label before " vs", so "ITK .nii.gz vs oxf" becomes "ITK .nii.gz" in the
            // table.
            std::string const against = std::string(reference).substr(0, std::string(reference).find(" vs"));
            BenchComparison::row(".oxf save, " + volume.name + cores, against + " save", oxfSaveTime, save);
            BenchComparison::row(".oxf load, " + volume.name + cores, against + " load", oxfLoadTime, load);
        };
        // These names end in the iteration counts given at registration, 1 for the write and 2 for
        // the read, and must change with them.
        double itkSave = reporter.seconds("ITK nii.gz write " + volume.name + "/iterations:1");
        double itkLoad = reporter.seconds("ITK nii.gz read " + volume.name + "/iterations:2");
        double itkBytes = double(fileSizes()[volume.name + ".nii.gz"]);
        // The reference figures are the same in both passes; only the .oxf side changes with the
        // thread setting.
        for (std::string cores : {"/all cores", "/1 thread"})
        {
            row("ITK .nii.gz vs oxf", itkSave, itkLoad, itkBytes, cores);
            row("nibabel .nii.gz vs oxf", nibabel.save, nibabel.load, double(nibabel.bytes), cores);
        }
        for (std::string cores : {"/all cores", "/1 thread"})
            std::printf("%-8s oxf load%-24s %9.1f ms = %.1fx a copy into fresh huge-page memory (%.1f ms)\n", volume.name.c_str(), cores.c_str(),
                        1000 * reporter.seconds("oxf load " + volume.name + cores + "/iterations:3"),
                        reporter.seconds("oxf load " + volume.name + cores + "/iterations:3") / reporter.seconds("copy into fresh memory " + volume.name + "/iterations:5"),
                        1000 * reporter.seconds("copy into fresh memory " + volume.name + "/iterations:5"));
        // Only the one-thread load enters the table, because the copy it is held against is a
        // single memcpy on one thread.
        BenchComparison::row(".oxf load, " + volume.name + "/1 thread", "a copy into fresh huge-page memory",
                             reporter.seconds("oxf load " + volume.name + "/1 thread/iterations:3"),
                             reporter.seconds("copy into fresh memory " + volume.name + "/iterations:5"));
        std::printf("%-8s sizes: oxf %.3f MB, ITK .nii.gz %.3f MB, nibabel .nii.gz %.3f MB (raw %.1f MB); "
                    "nibabel save %.2f s, load %.2f s\n",
                    volume.name.c_str(), oxfBytes / 1e6, itkBytes / 1e6, double(nibabel.bytes) / 1e6,
                    double(volume.set->mem()->byteSize()) / 1e6, nibabel.save, nibabel.load);
    }
    std::printf("(ratios: the reference's time or size divided by ours; above 1 means .oxf is faster or smaller)\n");
    benchmark::Shutdown();
    return 0;
}
