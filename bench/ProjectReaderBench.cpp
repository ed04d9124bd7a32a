// The project training-data reader delivering an epoch: ML::DadoruProjectDataReader::next over 50 datasets of
// 256 x 256 x 128 int16 voxels, each with one label-map layer whose two labels trade values and a region of interest
// to crop to, against the same work in numpy (bench/numpy_project_reader.py: the .oxf files read as
// docs/oxf-format.md describes them, a look-up table for the labels, slicing for the crop), on the same files.
// OMBRELIX_BENCH_DATASETS sets the number of datasets (default 50; each takes about 25 MB in memory).
#include "bench/ComparisonTable.h"
#include "bench/OrgansProject.h"
#include "bench/ReferenceScript.h"
#include "bench/SyntheticCt.h"
#include "ml/DadoruProjectDataReader.h"
#include "model/DataDescriptor.h"
#include "model/DataSource.h"
#include "model/LayerDefinitions.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Properties.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/seg/LabelMap.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using namespace Ombrelix;

namespace {

Eigen::Vector3i const size(256, 256, 128);
Eigen::Vector3i const roiLower(24, 32, 8);
Eigen::Vector3i const roiUpper(40, 16, 12);

/// A local project of `count` synthetic CT datasets, written with its project file; returns the reference's file arguments.
std::vector<std::string> writeProject(QString const& folder, int count)
{
    auto project = BenchProjects::createOrgansProject(folder, "Reader bench");

    std::vector<std::string> files;
    for (int i = 0; i < count; ++i)
    {
        auto const [image, labels] = BenchProjects::syntheticCt(size, Eigen::Vector3d(1.4, 1.4, 3.0), std::uint32_t(i + 1));
        DataSource source;
        source.loader = "IO.OmbrelixFileIo";    // kept in the project folder
        project->descriptors.push_back(DataDescriptor::create(*project, QString("ct%1").arg(i), imageMetadataFromImageSet(*image), source));
        DataDescriptor& descriptor = *project->descriptors.back();
        if (!descriptor.saveImage(*image, nullptr) || !descriptor.pixelwise(0)->saveLabelMap(*labels, true, "", nullptr))
            throw std::runtime_error("could not write a dataset");
        descriptor.viewerMetadata.roiLower = roiLower;
        descriptor.viewerMetadata.roiUpper = roiUpper;
        files.push_back(descriptor.absoluteDataSourcePath().path());
        files.push_back(descriptor.pixelwise(0)->dataPath().toStdString());
    }
    ProjectHelpers::ProjectDB db;
    project->configuration(&db.project);
    if (!ProjectHelpers::writeProjectDB(folder, db))
        throw std::runtime_error("could not write the project file");
    return files;
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// One epoch of the reader; the seconds of the `next` calls alone.
double readEpoch(ML::DadoruProjectDataReader& reader, int expected)
{
    reader.reset();
    int items = 0;
    auto const start = std::chrono::steady_clock::now();
    while (std::optional<ML::DataItem> item = reader.next())
    {
        benchmark::DoNotOptimize(item);
        ++items;
    }
    double const elapsed = seconds(start);
    if (items != expected)
        throw std::runtime_error("the reader delivered " + std::to_string(items) + " items");
    return elapsed;
}

}    // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    IO::registerIoAlgorithms();
    char const* requested = std::getenv("OMBRELIX_BENCH_DATASETS");
    int const count = requested ? std::max(1, std::atoi(requested)) : 50;

    QTemporaryDir root;
    QString const folder = root.path() + "/project";
    std::printf("writing %d datasets of %d x %d x %d int16 voxels with label maps ...\n", count, size.x(), size.y(), size.z());
    std::vector<std::string> const files = writeProject(folder, count);

    Properties config;
    config.setParam("path", folder.toStdString());
    config.setParam("crop_to_roi", true);
    Properties* organs = config.addSubProperties("layers")->addSubProperties("Organs");
    organs->setParam("Liver", 2);
    organs->setParam("Kidney", 1);
    ML::DadoruProjectDataReader reader(config);

    // Each side reads the files twice (the first pass warms the page cache for both); the faster pass counts.
    double ours = readEpoch(reader, count);
    ours = std::min(ours, readEpoch(reader, count));

    std::vector<std::string> arguments = {BenchReference::scriptBeside(__FILE__, "numpy_project_reader.py"), "1:2,2:1",
                                          std::to_string(roiLower.x()) + "," + std::to_string(roiLower.y()) + "," + std::to_string(roiLower.z()) + "," +
                                              std::to_string(roiUpper.x()) + "," + std::to_string(roiUpper.y()) + "," + std::to_string(roiUpper.z())};
    arguments.insert(arguments.end(), files.begin(), files.end());
    double const reference = BenchReference::pythonSeconds(arguments, -1.0);

    std::printf("\nper dataset (%d datasets of 256 x 256 x 128, one label layer remapped, cropped to the region of interest):\n", count);
    std::printf("  DadoruProjectDataReader::next  %9.1f ms\n", 1000 * ours / count);
    BenchComparison::row("project reader, a 256 x 256 x 128 dataset remapped and cropped", "numpy reading the .oxf", ours / count,
                         reference / count);
    if (reference < 0.0)
    {
        std::printf("  numpy reference                (could not run /usr/bin/python3 with numpy and zstandard)\n");
        return 0;
    }
    std::printf("  numpy reference                %9.1f ms\n", 1000 * reference / count);
    std::printf("ratio (reference time / ours; above 1 means the reader is faster): %.2fx\n", reference / ours);
    return 0;
}
