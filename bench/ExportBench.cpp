// The training-data export of CT volumes of 512 x 512 x 300 voxels (0.7 x 0.7 x 1.5 mm) with a label map each:
// Export::exportData resampling every image to 1 mm voxels and remapping the label values (the label map follows the
// image's grid), written as uncompressed NIfTI, against the same work done by a nibabel + scipy script
// (bench/nibabel_export.py, through the system Python) reading the same NIfTI images and the label maps as NIfTI.
// Uncompressed output keeps gzip, which both sides would spend alike, out of the comparison.
// OMBRELIX_BENCH_DATASETS sets the number of volumes (default 20; each is about 150 MB in memory and on disk).
#include "bench/ComparisonTable.h"
#include "export/ExportOptions.h"
#include "export/ExportRun.h"
#include "io/OutputFormats.h"
#include "io/SingleDatasetExport.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/seg/LabelMap.h"
#include "bench/OrgansProject.h"
#include "bench/ReferenceScript.h"
#include "bench/SyntheticCt.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace Ombrelix;

namespace {

Eigen::Vector3i const size(512, 512, 300);
Eigen::Vector3d const spacing(0.7, 0.7, 1.5);

IO::OutputFormat const& niftiFormat()
{
    for (IO::OutputFormat const& format : IO::outputFormats())
        if (format.extension == "nii")
            return format;
    throw std::runtime_error("no NIfTI writer");
}


double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The script's seconds; negative when it could not run.
double referenceExport(QString const& output, std::vector<std::pair<std::string, std::string>> const& pairs)
{
    std::vector<std::string> arguments = {BenchReference::scriptBeside(__FILE__, "nibabel_export.py"), output.toStdString(), "1.0",
                                          "0:0,1:2,2:1"};
    for (auto const& [image, labels] : pairs)
    {
        arguments.push_back(image);
        arguments.push_back(labels);
    }
    return BenchReference::pythonSeconds(arguments, -1.0);
}

}    // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    IO::registerIoAlgorithms();
    char const* requested = std::getenv("OMBRELIX_BENCH_DATASETS");
    int const count = requested ? std::max(1, std::atoi(requested)) : 20;

    QTemporaryDir root;
    QString const sources = root.path() + "/sources";
    QDir().mkpath(sources);
    auto project = BenchProjects::createOrgansProject(root.path() + "/project", "Export bench");
    IO::OutputFormat const& nifti = niftiFormat();
    std::vector<std::pair<std::string, std::string>> referenceInputs;
    std::printf("writing %d CT volumes of %d x %d x %d int16 voxels with label maps ...\n", count, size.x(), size.y(), size.z());
    for (int i = 0; i < count; ++i)
    {
        BenchProjects::CtVolume const volume = BenchProjects::syntheticCt(size, spacing, std::uint32_t(i + 1));
        QString const imagePath = sources + QString("/ct%1.nii").arg(i);
        QString const labelPath = sources + QString("/ct%1-labels.nii").arg(i);
        if (!IO::exportSharedImageSet(*volume.image, nifti, imagePath, nullptr) || !IO::exportSharedImageSet(*volume.labels, nifti, labelPath, nullptr))
            throw std::runtime_error("could not write the sources");
        DataSource source;
        source.path = imagePath.toStdString();
        source.loader = "IO.NiftiIo";
        project->descriptors.push_back(DataDescriptor::create(*project, QString("ct%1").arg(i), imageMetadataFromImageSet(*volume.image), source));
        if (!project->descriptors.back()->pixelwise(0)->saveLabelMap(*volume.labels, true, "", nullptr))
            throw std::runtime_error("could not store a label map");
        referenceInputs.emplace_back(imagePath.toStdString(), labelPath.toStdString());
    }

    Export::ExportOptions options;
    options.outputFolder = root.path() + "/ours";
    QDir().mkpath(options.outputFolder);
    options.imageFormat = &nifti;
    options.labelEncoding.activeType = Project::Pixelwise;
    Export::ExportOptions::PixelwiseEncodingOptions swapped;
    swapped.values = {0, 2, 1};    // Background stays, Liver and Kidney trade values
    options.labelEncoding.pixelwiseEncoding = {swapped};
    options.resampling = true;
    options.resamplingTarget = Export::ExportOptions::TargetSpacing;
    options.resamplingResolution = Eigen::Vector3d::Ones();

    auto start = std::chrono::steady_clock::now();
    Export::ExportDataResult const result = Export::exportData(*project, nullptr, options, nullptr);
    double const ours = seconds(start);
    if (!result.success || result.exportedCount != count || result.failedCount != 0)
    {
        std::printf("our export failed: %d of %d exported, %d failed\n", result.exportedCount, count, result.failedCount);
        return 1;
    }

    QString const referenceOutput = root.path() + "/reference";
    QDir().mkpath(referenceOutput);
    double const reference = referenceExport(referenceOutput, referenceInputs);

    std::printf("\nper volume (%d volumes of 512 x 512 x 300 to 1 mm, label remap, .nii):\n", count);
    std::printf("  Export::exportData          %9.1f ms\n", 1000 * ours / count);
    BenchComparison::row("export a 512 x 512 x 300 CT volume to 1 mm with labels", "nibabel + scipy", ours / count, reference / count);
    if (reference < 0.0)
    {
        std::printf("  nibabel + scipy             (could not run /usr/bin/python3 with nibabel and scipy)\n");
        return 0;
    }
    std::printf("  nibabel + scipy             %9.1f ms\n", 1000 * reference / count);
    std::printf("ratio (reference time / ours; above 1 means the export is faster): %.2fx\n", reference / ours);
    return 0;
}
