// The Import tool's work against the reference a user would otherwise use: the preview of a 512 x 512 x 300 label
// map (clone, look-up table through the source, locked voxels put back) against numpy (import_preview_numpy.py); a
// label map of the image's size stored on another grid (x reversed, x and y swapped, NIfTI) read and laid onto the
// image by world position (`IO::loadLabelMapFromPath`, the reader process and `IO::fitLabelMapToImage`) against
// nibabel flipping and transposing it by the affines (label_map_reorient_nibabel.py), with the voxels where the two
// differ, and the start of the new reader that replaces the one of that load (to its first answer) against the load;
// a surface of 100,000 triangles turned into a 256^3 label map against ITK's TriangleMeshToBinaryImageFilter alone
// (the algorithm adds the checks of the mesh, the memory charge, the label map and its coverage test), with the
// voxels where the two differ.
#include "annotation/ImportAction.h"
#include "bench/ComparisonTable.h"
#include "bench/ImportBenchItk.h"
#include "bench/ReferenceScript.h"
#include "files/PathLoading.h"
#include "io/LabelMaps.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/Mesh.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/io/ReaderProcess.h"
#include "sdk/seg/MeshToLabelMapAlgorithm.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

double secondsOf(std::function<void()> const& run)
{
    auto const start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double bestOfThree(std::function<void()> const& run)
{
    double best = 1e30;
    for (int k = 0; k < 3; ++k)
        best = std::min(best, secondsOf(run));
    return best;
}

std::unique_ptr<SharedImageSet> byteVolume(Eigen::Vector3i const& size, std::function<std::uint8_t(std::size_t)> const& value)
{
    auto image = MemImage::create(ImageDescriptor(PixelType::UByte, size));
    auto* voxels = static_cast<std::uint8_t*>(image->data());
    for (std::size_t i = 0; i < image->elementCount(); ++i)
        voxels[i] = value(i);
    auto set = std::make_unique<SharedImageSet>(std::move(image));
    set->setModality(Data::Modality::Label);
    return set;
}

bool writeBytes(QString const& path, SharedImageSet const& set)
{
    QFile file(path);
    MemImage const& image = *set.mem(0);
    return file.open(QIODevice::WriteOnly) && file.write(static_cast<char const*>(image.data()), qint64(image.byteSize())) == qint64(image.byteSize());
}

void previewBench(QTemporaryDir const& folder)
{
    Eigen::Vector3i const size(512, 512, 300);
    std::shared_ptr<SharedImageSet> source = byteVolume(size, [](std::size_t i) { return std::uint8_t((i * 2654435761u >> 7) % 5); });
    auto current = byteVolume(size, [](std::size_t i) { return std::uint8_t((i / 4099) % 3); });
    ImportAction::Mappings mappings;
    for (int v = 0; v < 255; ++v)
        mappings.emplace_back(v, 0);
    mappings.insert(mappings.end(), {{1, 2}, {2, 2}, {3, 1}});
    std::array<bool, 256> locked{};
    locked[2] = true;
    double const ours = bestOfThree([&] {
        auto preview = ImportAction::generateImportedLabelmap(current->clone(), source, mappings);
        ImportAction::resetLockedLabel(*current, *preview, locked);
    });
    double numpy = -1;
    QString const sourcePath = folder.filePath("source.raw");
    QString const currentPath = folder.filePath("current.raw");
    if (writeBytes(sourcePath, *source) && writeBytes(currentPath, *current))
        numpy = BenchReference::pythonSeconds({BenchReference::scriptBeside(__FILE__, "import_preview_numpy.py"), sourcePath.toStdString(),
                                               currentPath.toStdString(), std::to_string(size.prod())},
                                              -1);
    std::printf("preview of a 512 x 512 x 300 map: ours %.3f s, numpy %.3f s, ratio %.2f\n", ours, numpy, numpy > 0 ? ours / numpy : 0.0);
    BenchComparison::row("Import preview of a 512 x 512 x 300 label map", "numpy", ours, numpy);
    std::fflush(stdout);
}

/// The label map stored on another grid, read and laid onto the image, against nibabel; then a new reader's start to
/// its first answer (a job it does not know, answered at once), which every load whose reader read a file pays in
/// the background, against that load.
void otherGridBench(QTemporaryDir const& folder)
{
    std::string const script = BenchReference::scriptBeside(__FILE__, "label_map_reorient_nibabel.py");
    QString const imagePath = folder.filePath("image.nii");
    QString const labelsPath = folder.filePath("labels.nii");
    if (BenchReference::pythonFigures({script, "write", imagePath.toStdString(), labelsPath.toStdString()}).empty())
    {
        std::printf("the label map on another grid could not be written (nibabel)\n");
        return;
    }
    std::unique_ptr<SharedImageSet> const image = IO::loadSharedImageSetFromPath(imagePath, {}, nullptr, nullptr);
    if (!image)
        return;
    std::unique_ptr<SharedImageSet> placed;
    double const ours = bestOfThree([&] {
        auto loaded = IO::loadLabelMapFromPath(labelsPath, image.get(), nullptr);
        placed = loaded ? std::move(loaded).value() : nullptr;
    });
    if (!placed)
    {
        std::printf("the label map on another grid was not laid onto the image\n");
        return;
    }
    // The part of it that reads the file, without laying it onto the image.
    double const reading = bestOfThree([&] { benchmark::DoNotOptimize(IO::loadLabelMapFromPath(labelsPath, nullptr, nullptr)); });
    QString const oursPath = folder.filePath("ours.raw");
    std::vector<double> const nibabel =
        writeBytes(oursPath, *placed) ? BenchReference::pythonFigures({script, "time", imagePath.toStdString(), labelsPath.toStdString(), oursPath.toStdString()}, 2)
                                      : std::vector<double>{};
    double const reference = nibabel.empty() ? -1 : nibabel[0];
    std::printf("512 x 512 x 300 label map on another grid laid onto the image: ours %.3f s (reading %.3f s), nibabel %.3f s, ratio %.2f; %.0f "
                "voxels differ\n",
                ours, reading, reference, reference > 0 ? ours / reference : 0.0, nibabel.empty() ? -1.0 : nibabel[1]);
    BenchComparison::row("Label map of the image's size on another grid (x reversed, x and y swapped) laid onto a 512 x 512 x 300 image",
                         "nibabel + numpy (flip and transpose by the affines)", ours, reference);

    std::vector<double> restarts;
    for (int k = 0; k < 5; ++k)
        restarts.push_back(secondsOf([] {
            IO::ReaderProcess reader;
            (void)reader.run("answer", "", {}, IO::ReaderLimits{});
        }));
    std::sort(restarts.begin(), restarts.end());
    std::printf("a new reader's start to its first answer: median %.1f ms of 5, against the load %.3f s\n", 1e3 * restarts[2], ours);
    BenchComparison::row("Reader restart after a load (a new reader's start to its first answer, in the background)",
                         "the label-map load it follows", restarts[2], ours);
    std::fflush(stdout);
}

/// A closed surface of about `triangles` triangles: a sphere of radius 100 mm around the middle of the 256^3 grid.
std::unique_ptr<Mesh> sphereMesh(int rings, int segments)
{
    auto mesh = std::make_unique<Mesh>();
    Eigen::Vector3d const centre = Eigen::Vector3d::Constant(127.5);
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            double const theta = M_PI * i / rings, phi = 2 * M_PI * j / segments;
            mesh->vertices.push_back(centre + 100.0 * Eigen::Vector3d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)));
        }
    auto index = [segments](int i, int j) { return std::uint32_t(i * segments + (j % segments)); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
        {
            if (i > 0)
                mesh->triangles.push_back({index(i, j), index(i + 1, j), index(i, j + 1)});
            if (i < rings - 1)
                mesh->triangles.push_back({index(i + 1, j), index(i + 1, j + 1), index(i, j + 1)});
        }
    return mesh;
}

void meshBench()
{
    auto const mesh = sphereMesh(224, 224);
    ImageDescriptor descriptor(PixelType::UByte, {256, 256, 256});
    SharedImageSet grid(MemImage::create(descriptor));
    double const ours = bestOfThree([&] {
        MeshToLabelMapAlgorithm convert(mesh.get(), &grid);
        convert.compute();
        benchmark::DoNotOptimize(convert.takeOutput());
    });
    std::vector<std::array<double, 3>> points;
    for (Eigen::Vector3d const& vertex : mesh->vertices)
        points.push_back({vertex.x(), vertex.y(), vertex.z()});
    WorldGrid target;
    target.dimensions = {256, 256, 256};
    std::vector<std::uint8_t> voxels;
    // The reference: ITK's TriangleMeshToBinaryImageFilter on the same points and grid, nothing around it.
    double itk = 1e30;
    for (int k = 0; k < 3; ++k)
        itk = std::min(itk, Bench::itkSurfaceToImageSeconds(points, mesh->triangles, target, voxels));
    MeshToLabelMapAlgorithm convert(mesh.get(), &grid);
    convert.compute();
    auto const labels = convert.takeOutput().extractFirstImage();
    auto const* ourVoxels = static_cast<std::uint8_t const*>(labels->get(0)->mem()->data());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < voxels.size(); ++i)
        differing += ourVoxels[i] != voxels[i];
    std::printf("%zu triangles to a 256^3 map: ours %.3f s, ITK filter %.3f s, ratio %.2f; %zu voxels differ\n", mesh->triangles.size(), ours, itk,
                ours / itk, differing);
    BenchComparison::row(std::to_string(mesh->triangles.size()) + " triangles to a 256^3 label map", "ITK's TriangleMeshToBinaryImageFilter", ours, itk);
    std::fflush(stdout);
}

}    // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    IO::registerIoAlgorithms();
    QTemporaryDir folder;
    previewBench(folder);
    otherGridBench(folder);
    meshBench();
    return 0;
}
