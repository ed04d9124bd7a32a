// The refine tool's operations on a 256 x 256 x 128 label map against ITK's filters called directly on the same
// volume (the refinement adds the label's extraction and the locked write-back; target: at most 1.5 times ITK) and
// against scipy.ndimage (refine_scipy.py); the replace-values tool's replacement of a 512 x 512 x 300 label map
// against a numpy look-up table.
#include "bench/ComparisonTable.h"
#include "bench/ReferenceScript.h"
#include "bench/RefineBenchItk.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMapRefinement.h"
#include "sdk/seg/ReplaceValuesAlgorithm.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

/// Label 1: two hollow balls of radius 40 and 25 and scattered specks; label 2 a slab through them.
std::unique_ptr<SharedImageSet> refineScene(Eigen::Vector3i const& size)
{
    auto image = MemImage::create(ImageDescriptor(PixelType::UByte, size));
    auto* voxels = static_cast<std::uint8_t*>(image->data());
    // i advances with x fastest, then y, then z, the order in which the mask, the raw file and the
    // ITK volumes read the voxels too.
    std::size_t i = 0;
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x, ++i)
            {
                double const a = Eigen::Vector3d(x - 90, y - 100, z - 64).norm();
                double const b = Eigen::Vector3d(x - 180, y - 150, z - 60).norm();
                std::uint8_t value = 0;
                // The first match wins, so label 1 is kept where the smaller ball, which ends at x
                // = 180 + 25 = 205, reaches into the slab at x = 200 to 205. The cavities, up to 8
                // and 5 voxels from the centres, fall through to the later tests. 997 is prime and
                // does not divide the multiplier, so with a 64-bit std::size_t the last test holds
                // exactly where i is a multiple of 997: 0, 997, 1994 and so on.
                if ((a <= 40 && a > 8) || (b <= 25 && b > 5))
                    value = 1;
                else if (x >= 200 && x < 206)
                    value = 2;
                else if ((i * 2654435761u) % 997 == 0)
                    value = 1;
                voxels[i] = value;
            }
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::move(image));
    return set;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The best of three runs.
double best(std::function<double()> const& run)
{
    // Larger than any real time, so the first run replaces it. Taking the minimum drops runs that
    // other work on the machine slowed down.
    double fastest = 1e30;
    for (int k = 0; k < 3; ++k)
        fastest = std::min(fastest, run());
    return fastest;
}

// Writes the bare voxels without a header, which is why the script is given the dimensions as
// arguments. False when the file cannot be opened or takes fewer bytes than the image holds. The
// file is closed on return, so a script started afterwards finds all of it.
bool writeVoxels(QString const& path, SharedImageSet const& set)
{
    QFile file(path);
    MemImage const& image = *set.mem(0);
    return file.open(QIODevice::WriteOnly) && file.write(static_cast<char const*>(image.data()), qint64(image.byteSize())) == qint64(image.byteSize());
}

}    // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    // Removed with its files when main returns, so it has to outlive the Python runs that read
    // from it.
    QTemporaryDir folder;
    int const radius = 2;
    Eigen::Vector3i const size(256, 256, 128);
    auto const scene = refineScene(size);
    SharedImageSet const image;
    std::vector<std::uint8_t> mask(std::size_t(size.prod()));
    auto const* voxels = static_cast<std::uint8_t const*>(scene->mem(0)->data());
    // 1 for label 1 and 0 for all else, label 2 included: ITK works on a plain binary volume and
    // knows nothing of the lock.
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = voxels[i] == 1;

    // itkName has to be one of the names itkRefinementSeconds compares against; another name would
    // match no branch there and time next to nothing.
    struct Operation
    {
        char const* name;
        char const* itkName;
        std::function<void(Seg::LabelMapRefinement&)> run;
    };
    // The order is part of the contract with refine_scipy.py: its figures carry no names and are
    // matched to these entries by position, and their number is taken from this list. A new entry
    // needs its figure at the same place in the script's output.
    std::vector<Operation> const operations = {
        {"keep largest component", "largest", [](Seg::LabelMapRefinement& e) { e.keepNLargestComponents(1); }},
        {"fill holes", "fill", [](Seg::LabelMapRefinement& e) { e.fillHoles(); }},
        {"dilate r=2", "dilate", [radius](Seg::LabelMapRefinement& e) { e.dilate(radius); }},
        {"erode r=2", "erode", [radius](Seg::LabelMapRefinement& e) { e.erode(radius); }},
        {"median r=2", "median", [radius](Seg::LabelMapRefinement& e) { e.smooth(radius, Seg::LabelMapRefinement::Median); }},
        {"gaussian sigma=2", "gaussian", [radius](Seg::LabelMapRefinement& e) { e.smooth(radius, Seg::LabelMapRefinement::Gaussian); }},
    };

    QString const labelsPath = folder.filePath("labels.raw");
    std::vector<double> scipy;
    if (writeVoxels(labelsPath, *scene))
        scipy = BenchReference::pythonFigures({BenchReference::scriptBeside(__FILE__, "refine_scipy.py"), "refine", labelsPath.toStdString(),
                                               std::to_string(size.x()), std::to_string(size.y()), std::to_string(size.z()), std::to_string(radius)},
                                              operations.size());

    std::printf("refine on %d x %d x %d (label 1 refined, label 2 locked), best of 3:\n", size.x(), size.y(), size.z());
    std::printf("  %-24s %10s %10s %10s %12s\n", "operation", "ours ms", "ITK ms", "scipy ms", "ours / ITK");
    for (std::size_t k = 0; k < operations.size(); ++k)
    {
        Operation const& operation = operations[k];
        // Each run starts from a fresh clone, since otherwise the second would refine the result
        // of the first. Cloning and choosing the labels stay outside the clock; taking the working
        // copy and swapping it in are inside.
        double const ours = best([&] {
            auto labels = scene->clone();
            Seg::LabelMapRefinement engine(image, *labels);
            engine.setAffectedLabel(1);
            engine.lockLabel(2, true);
            auto const start = std::chrono::steady_clock::now();
            engine.takeWorkingCopy();
            operation.run(engine);
            engine.swapIn();
            return secondsSince(start);
        });
        double const itk = best([&] { return Bench::itkRefinementSeconds(operation.itkName, mask, {size.x(), size.y(), size.z()}, radius); });
        // -1 marks a missing figure. It is scaled like a real one, so the printed table shows
        // -1000.0 ms.
        double const reference = k < scipy.size() ? scipy[k] : -1.0;
        std::printf("  %-24s %10.1f %10.1f %10.1f %11.2fx\n", operation.name, 1000 * ours, 1000 * itk, 1000 * reference, ours / itk);
        // The size is spelled out here and in the replacement's texts below, so these strings have
        // to follow any change of the dimensions.
        std::string const work = std::string("refine: ") + operation.name + ", 256 x 256 x 128";
        BenchComparison::row(work, "ITK's filter called directly", ours, itk);
        BenchComparison::row(work, "scipy.ndimage", ours, reference);
    }

    // The shapes have fixed voxel positions, so the larger volume adds mostly background and
    // specks around the same balls, with a longer and higher slab.
    Eigen::Vector3i const replaceSize(512, 512, 300);
    auto const big = refineScene(replaceSize);
    // Starts as the identity over all 256 values a byte can hold; three entries are then changed.
    // Swapping 1 and 2 has to look at the original value: replacing 1 by 2 first and then 2 by 1
    // would leave only 1. The scene holds just 0, 1 and 2, so the entry for 7 changes no voxel.
    std::vector<std::uint16_t> from(256), to(256);
    for (int v = 0; v < 256; ++v)
        from[std::size_t(v)] = to[std::size_t(v)] = std::uint16_t(v);
    to[1] = 2;
    to[2] = 1;
    to[7] = 0;
    double const ours = best([&] {
        auto labels = big->clone();
        auto const start = std::chrono::steady_clock::now();
        ReplaceValuesAlgorithm algorithm(labels.get());
        algorithm.setUpdateLabelDataComponent(false);
        algorithm.setReplaceValues(from, to);
        algorithm.compute();
        return secondsSince(start);
    });
    QString const bigPath = folder.filePath("big.raw");
    double numpy = -1.0;
    if (writeVoxels(bigPath, *big))
        numpy = BenchReference::pythonSeconds({BenchReference::scriptBeside(__FILE__, "refine_scipy.py"), "replace", bigPath.toStdString(),
                                               std::to_string(replaceSize.x()), std::to_string(replaceSize.y()), std::to_string(replaceSize.z())},
                                              -1.0);
    std::printf("\nreplace values on 512 x 512 x 300 (1 <-> 2, 7 -> 0), best of 3:\n");
    std::printf("  ReplaceValuesAlgorithm %9.1f ms\n  numpy look-up table    %9.1f ms\n", 1000 * ours, 1000 * numpy);
    // Turned round from the table above, which divides our time by ITK's: 30 ms for numpy and 10
    // ms for ours give 3.00x here. Without a numpy figure the line is left out.
    if (numpy > 0)
        std::printf("ratio (numpy time / ours; above 1 means ours is faster): %.2fx\n", numpy / ours);
    BenchComparison::row("replace values in a 512 x 512 x 300 label map", "a numpy look-up table", ours, numpy);
    return 0;
}
