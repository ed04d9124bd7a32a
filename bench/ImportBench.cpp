// The Import tool's work against the reference a user would otherwise use: the preview of a 512 x 512 x 300 label
// map (clone, look-up table through the source, locked voxels put back) against numpy (import_preview_numpy.py); a
// surface of 100,000 triangles turned into a 256^3 label map against ITK's TriangleMeshToBinaryImageFilter alone (the
// algorithm adds the checks of the mesh, the label map and its coverage test); a rigid registration of two 256^3 volumes against plastimatch's.
#include "annotation/ImportAction.h"
#include "bench/ComparisonTable.h"
#include "bench/ImportBenchItk.h"
#include "bench/ReferenceScript.h"
#include "sdk/core/Properties.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/Mesh.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/ImageRegistration.h"
#include "sdk/seg/ImageResamplingAlgorithm.h"
#include "sdk/seg/MeshRasterisation.h"
#include "sdk/seg/MeshToLabelMapAlgorithm.h"

#include <Eigen/Geometry>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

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
    std::vector<std::uint8_t> voxels(std::size_t(256) * 256 * 256);
    // The reference: ITK's TriangleMeshToBinaryImageFilter on the same points and grid, nothing around it.
    double const itk = bestOfThree([&] { Seg::rasteriseSurface(points, mesh->triangles, target, 1, 0, voxels.data()); });
    std::printf("%zu triangles to a 256^3 map: ours %.3f s, ITK filter %.3f s, ratio %.2f\n", mesh->triangles.size(), ours, itk, ours / itk);
    BenchComparison::row(std::to_string(mesh->triangles.size()) + " triangles to a 256^3 label map", "ITK's TriangleMeshToBinaryImageFilter", ours, itk);
    std::fflush(stdout);
}

/// 256^3 voxels of 1 mm: a body of water with three brighter or darker ellipsoids, so that no rotation maps it onto
/// itself.
std::unique_ptr<SharedImageSet> registrationBody()
{
    ImageDescriptor descriptor(PixelType::Short, {256, 256, 256});
    auto image = MemImage::create(descriptor);
    auto* voxels = static_cast<std::int16_t*>(image->data());
    std::size_t i = 0;
    for (int z = 0; z < 256; ++z)
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x, ++i)
            {
                Eigen::Vector3d const p(x, y, z);
                auto inside = [&p](Eigen::Vector3d const& c, Eigen::Vector3d const& r) { return ((p - c).array() / r.array()).matrix().squaredNorm() <= 1; };
                voxels[i] = inside({96, 110, 120}, {24, 36, 40})    ? 900
                            : inside({170, 150, 140}, {20, 20, 30}) ? -300
                            : inside({128, 128, 128}, {100, 80, 110}) ? 40
                                                                      : -1000;
            }
    return std::make_unique<SharedImageSet>(std::move(image));
}

void registrationBench(QTemporaryDir const& folder)
{
    auto fixed = registrationBody();
    auto moving = registrationBody();
    Eigen::Vector3d const centre = Eigen::Vector3d::Constant(127.5);
    Eigen::Affine3d const motion = Eigen::Translation3d(centre + Eigen::Vector3d(6, -4, 5)) * Eigen::AngleAxisd(5 * M_PI / 180, Eigen::Vector3d::UnitZ())
                                   * Eigen::AngleAxisd(-3 * M_PI / 180, Eigen::Vector3d::UnitX()) * Eigen::Translation3d(-centre);
    // The moving volume holds the body moved in its voxels, as a scanner would have seen it.
    moving->setMatrix(motion.matrix(), 0);
    ImageResamplingAlgorithm resample(moving.get(), fixed.get());
    resample.setCreateNew(false);
    resample.compute();
    if (!ImportBenchItk::writeMetaImage(folder.filePath("fixed.mha").toStdString(), static_cast<std::int16_t const*>(fixed->mem(0)->data()), {256, 256, 256})
        || !ImportBenchItk::writeMetaImage(folder.filePath("moving.mha").toStdString(), static_cast<std::int16_t const*>(moving->mem(0)->data()),
                                           {256, 256, 256}))
        return;

    Properties settings;
    settings.setParam("Mode", std::string("Linear"));
    settings.subProperties("Linear", true)->subProperties("Optimizer", true)->setParam("dim", 6);
    double const ours = secondsOf([&] {
        ImageRegistration registration(fixed.get(), moving.get(), 0, true);
        registration.configure(&settings);
        registration.compute();
    });
    Eigen::Matrix4d const residual = moving->matrix(0) * motion.matrix();
    double const oursMm = (residual.topLeftCorner<3, 3>() * centre + residual.topRightCorner<3, 1>() - centre).norm();

    QFile commands(folder.filePath("rigid.txt"));
    commands.open(QIODevice::WriteOnly);
    commands.write(QString("[GLOBAL]\nfixed=%1\nmoving=%2\nxform_out=%3\n\n[STAGE]\nxform=rigid\noptim=versor\nimpl=itk\nmetric=mi\nmax_its=200\nres=4 4 4\n\n"
                           "[STAGE]\nres=2 2 2\n\n[STAGE]\nres=1 1 1\n")
                       .arg(folder.filePath("fixed.mha"), folder.filePath("moving.mha"), folder.filePath("xform.txt"))
                       .toUtf8());
    commands.close();
    // plastimatch may take many minutes at full resolution on a loaded machine: it gets at most five.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    double const plastimatch = secondsOf([&] {
        process.start("plastimatch", {"register", commands.fileName()});
        if (!process.waitForFinished(300000))
            process.kill();
    });
    std::printf("rigid registration of two 256^3 volumes: ours %.2f s (residual %.2f mm), plastimatch %.2f s%s, ratio %.2f\n", ours, oursMm,
                plastimatch, process.exitStatus() == QProcess::NormalExit ? "" : " (stopped)", ours / plastimatch);
    BenchComparison::row("rigid registration of two 256^3 volumes", process.exitStatus() == QProcess::NormalExit ? "plastimatch" : "plastimatch (stopped at 300 s)",
                         ours, plastimatch);
    std::fflush(stdout);
}

}    // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    QTemporaryDir folder;
    previewBench(folder);
    meshBench();
    registrationBench(folder);
    return 0;
}
