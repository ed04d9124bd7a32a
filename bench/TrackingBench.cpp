// Label propagation by tracking, per frame: a disc moving 3 voxels a frame over 4 frames of 256 x 256, and a ball doing
// the same in 128^3, carried from the first frame by our Demons tracking (registration and nearest-neighbour warp of
// the labels) against plastimatch's demons doing the same frame by frame (tests/segmentation/slow/plastimatch_tracking.py; its time includes starting
// Python and plastimatch and writing the MetaImage files, as a user of it would pay). Best of two runs.
#include "bench/ComparisonTable.h"
#include "bench/ReferenceScript.h"
#include "model/DataSet.h"
#include "sdk/image/SharedImageSet.h"
#include "segmentation/DataSetPropagationAlgorithm.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/support/BlobPhantoms.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Ombrelix;

namespace {

constexpr int frameCount = 4;

Eigen::Vector3d discCentre(Eigen::Vector3i const& size, int frame)
{
    return {size.x() * 0.3 + 3.0 * frame, size.y() * 0.5, size.z() > 1 ? size.z() * 0.5 : 0.0};
}

double discRadius(Eigen::Vector3i const& size)
{
    return size.x() * 0.1;
}

double ourSecondsPerFrame(Eigen::Vector3i const& size)
{
    auto project = std::make_unique<Project>(false, Project::InMemory, nullptr);
    project->settings.projectType = Project::Pixelwise;
    project->pixelwiseLayers = TestSupport::organAndVesselLayers();
    project->activePixelwise = 0;
    DataDescriptor& descriptor = TestSupport::addDescriptor(*project, "Disc", TestSupport::imageMetadata(size.z(), frameCount));
    auto image = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < frameCount; ++frame)
        image->add(TestSupport::ballImage(size, discCentre(size, frame), discRadius(size)));
    std::unique_ptr<DataSet> dataSet = DataSet::load(descriptor, std::move(image), {}, true);
    auto const truth = TestSupport::ballLabels(size, discCentre(size, 0), discRadius(size));
    std::memcpy(dataSet->pixelwise()->labelMap->mem(0)->data(), truth->pointer(), truth->elementCount());
    dataSet->pixelwise()->setHasData(0, true, false);
    dataSet->image->setFocus(0);
    DataSetPropagationAlgorithm propagation(dataSet.get(), {1}, std::array<bool, 256>{}, {0, 1, 2});
    propagation.algorithm = DataSetPropagationAlgorithm::PropagationAlgorithm::Tracking;
    auto const start = std::chrono::steady_clock::now();
    propagation.compute();
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return propagation.status() == 0 ? seconds / (frameCount - 1) : -1.0;
}

double plastimatchSecondsPerFrame(Eigen::Vector3i const& size, QTemporaryDir const& folder)
{
    QFile input(folder.filePath("input.raw"));
    if (!input.open(QIODevice::WriteOnly))
        return -1.0;
    for (int frame = 0; frame < frameCount; ++frame)
    {
        auto const disc = TestSupport::ballImage(size, discCentre(size, frame), discRadius(size));
        input.write(reinterpret_cast<char const*>(disc->pointer()), qint64(disc->elementCount() * sizeof(float)));
    }
    auto const labels = TestSupport::ballLabels(size, discCentre(size, 0), discRadius(size));
    input.write(reinterpret_cast<char const*>(labels->pointer()), qint64(labels->elementCount()));
    input.close();
    std::string const script = BenchReference::sourceFolder().toStdString() + "/tests/segmentation/slow/plastimatch_tracking.py";
    std::string const command = "/usr/bin/python3 " + BenchReference::shellQuoted(script) + " " + std::to_string(frameCount) + " " +
                                std::to_string(size.y()) + " " + std::to_string(size.x()) + (size.z() > 1 ? " " + std::to_string(size.z()) : "") + " < " +
                                BenchReference::shellQuoted(input.fileName().toStdString()) + " > /dev/null";
    auto const start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / (frameCount - 1);
}

}    // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    QTemporaryDir folder;
    for (Eigen::Vector3i const& size : {Eigen::Vector3i(256, 256, 1), Eigen::Vector3i(128, 128, 128)})
    {
        double ours = 1e30;
        double reference = 1e30;
        for (int run = 0; run < 2; ++run)
        {
            ours = std::min(ours, ourSecondsPerFrame(size));
            reference = std::min(reference, plastimatchSecondsPerFrame(size, folder));
        }
        std::printf("label tracking of a moving %s, %d x %d x %d, seconds per frame (best of 2): ours %.2f, plastimatch %.2f, ratio %.2f\n",
                    size.z() > 1 ? "ball" : "disc", size.x(), size.y(), size.z(), ours, reference, ours / reference);
        BenchComparison::row("label propagation by tracking, a frame of " + std::to_string(size.x()) + " x " + std::to_string(size.y()) + " x " +
                                 std::to_string(size.z()),
                             "plastimatch's demons, frame by frame", ours, reference);
    }
    return 0;
}
