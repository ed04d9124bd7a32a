// Label propagation by tracking, per frame: a disc moving 3 voxels a frame over 4 frames of 256 x 256 carried from
// the first frame by our Demons tracking (registration and nearest-neighbour warp of the labels) against plastimatch's
// demons doing the same frame by frame (tests/segmentation/slow/plastimatch_tracking.py; its time includes starting
// Python and plastimatch and writing the MetaImage files, as a user of it would pay). Best of two runs.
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
constexpr int side = 256;

Eigen::Vector3d discCentre(int frame)
{
    return {side * 0.3 + 3.0 * frame, side * 0.5, 0.0};
}

double ourSecondsPerFrame()
{
    auto project = std::make_unique<Project>(false, Project::InMemory, nullptr);
    project->settings.projectType = Project::Pixelwise;
    project->pixelwiseLayers = TestSupport::organAndVesselLayers();
    project->activePixelwise = 0;
    DataDescriptor& descriptor = TestSupport::addDescriptor(*project, "Disc", TestSupport::imageMetadata(1, frameCount));
    auto image = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < frameCount; ++frame)
        image->add(TestSupport::ballImage({side, side, 1}, discCentre(frame), side * 0.1));
    std::unique_ptr<DataSet> dataSet = DataSet::load(descriptor, std::move(image), {}, true);
    auto const truth = TestSupport::ballLabels({side, side, 1}, discCentre(0), side * 0.1);
    std::memcpy(dataSet->pixelwise()->dadoru->mem(0)->data(), truth->pointer(), truth->elementCount());
    dataSet->pixelwise()->setHasData(0, true, false);
    dataSet->image->setFocus(0);
    DataSetPropagationAlgorithm propagation(dataSet.get(), {1}, std::array<bool, 256>{}, {0, 1, 2});
    propagation.algorithm = DataSetPropagationAlgorithm::PropagationAlgorithm::Tracking;
    auto const start = std::chrono::steady_clock::now();
    propagation.compute();
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return propagation.status() == 0 ? seconds / (frameCount - 1) : -1.0;
}

double plastimatchSecondsPerFrame(QTemporaryDir const& folder)
{
    QFile input(folder.filePath("input.raw"));
    if (!input.open(QIODevice::WriteOnly))
        return -1.0;
    for (int frame = 0; frame < frameCount; ++frame)
    {
        auto const disc = TestSupport::ballImage({side, side, 1}, discCentre(frame), side * 0.1);
        input.write(reinterpret_cast<char const*>(disc->pointer()), qint64(disc->elementCount() * sizeof(float)));
    }
    auto const labels = TestSupport::ballLabels({side, side, 1}, discCentre(0), side * 0.1);
    input.write(reinterpret_cast<char const*>(labels->pointer()), qint64(labels->elementCount()));
    input.close();
    std::string const script = BenchReference::sourceFolder().toStdString() + "/tests/segmentation/slow/plastimatch_tracking.py";
    std::string const command = "/usr/bin/python3 " + BenchReference::shellQuoted(script) + " " + std::to_string(frameCount) + " " +
                                std::to_string(side) + " " + std::to_string(side) + " < " +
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
    double ours = 1e30;
    double reference = 1e30;
    for (int run = 0; run < 2; ++run)
    {
        ours = std::min(ours, ourSecondsPerFrame());
        reference = std::min(reference, plastimatchSecondsPerFrame(folder));
    }
    std::printf("label tracking of a moving disc, %d x %d, seconds per frame (best of 2): ours %.2f, plastimatch %.2f, ratio %.2f\n", side,
                side, ours, reference, ours / reference);
    return 0;
}
