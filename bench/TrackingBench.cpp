// Label propagation by tracking, per frame: a disc moving 3 voxels a frame over 4 frames of 256 x 256, and a ball doing
// the same in 128^3, carried from the first frame by our Demons tracking (registration and nearest-neighbour warp of
// the labels) against plastimatch's demons doing the same frame by frame (tests/segmentation/slow/plastimatch_tracking.py; its time includes starting
// Python and plastimatch and writing the MetaImage files, as a user of it would pay). Best of two runs. Beside each
// time: how well the field carried the labels, as the mean Dice of the propagated labels with the true ball and the
// mean distance of their centroid from the true ball's (the field's error at the ball, in voxels of 1 mm).
#include "bench/ApplicationEnvironment.h"
#include "bench/ComparisonTable.h"
#include "bench/ReferenceScript.h"
#include "model/DataSet.h"
#include "sdk/image/SharedImageSet.h"
#include "segmentation/DataSetPropagationAlgorithm.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/BlobPhantoms.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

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

/// Seconds per frame and how well the labels of the frames after the first follow the ball.
struct Run
{
    double seconds = -1.0;
    double dice = NAN;
    double centreError = NAN;
};

/// The mean Dice and centroid distance of the labels `frameLabels(f)` of frames 1 onwards against the true balls.
void scoreLabels(Eigen::Vector3i const& size, std::function<TypedImage<std::uint8_t> const&(int)> const& frameLabels, Run& run)
{
    double dice = 0, centreError = 0;
    for (int frame = 1; frame < frameCount; ++frame)
    {
        auto const truth = TestSupport::ballLabels(size, discCentre(size, frame), discRadius(size));
        dice += TestSupport::dice(frameLabels(frame), *truth);
        centreError += (TestSupport::centroid(frameLabels(frame)) - TestSupport::centroid(*truth)).norm();
    }
    run.dice = dice / (frameCount - 1);
    run.centreError = centreError / (frameCount - 1);
}

Run ours(Eigen::Vector3i const& size)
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
    SharedImageSet& labels = *dataSet->pixelwise()->labelMap;
    std::memcpy(labels.mem(0)->data(), truth->pointer(), truth->elementCount());
    dataSet->pixelwise()->setHasData(0, true, false);
    dataSet->image->setFocus(0);
    DataSetPropagationAlgorithm propagation(dataSet.get(), {1}, std::array<bool, 256>{}, {0, 1, 2});
    propagation.algorithm = DataSetPropagationAlgorithm::PropagationAlgorithm::Tracking;
    auto const start = std::chrono::steady_clock::now();
    propagation.compute();
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Run run;
    if (propagation.status() != 0)
        return run;
    run.seconds = seconds / (frameCount - 1);
    scoreLabels(size, [&](int frame) -> TypedImage<std::uint8_t> const& { return *labels.mem(frame)->typed<std::uint8_t>(); }, run);
    return run;
}

Run plastimatch(Eigen::Vector3i const& size, QTemporaryDir const& folder)
{
    Run run;
    QFile input(folder.filePath("input.raw"));
    if (!input.open(QIODevice::WriteOnly))
        return run;
    for (int frame = 0; frame < frameCount; ++frame)
    {
        auto const disc = TestSupport::ballImage(size, discCentre(size, frame), discRadius(size));
        input.write(reinterpret_cast<char const*>(disc->pointer()), qint64(disc->elementCount() * sizeof(float)));
    }
    auto const labels = TestSupport::ballLabels(size, discCentre(size, 0), discRadius(size));
    input.write(reinterpret_cast<char const*>(labels->pointer()), qint64(labels->elementCount()));
    input.close();
    QString const outputPath = folder.filePath("output.raw");
    std::string const script = BenchReference::sourceFolder().toStdString() + "/tests/segmentation/slow/plastimatch_tracking.py";
    std::string const command = "/usr/bin/python3 " + BenchReference::shellQuoted(script) + " " + std::to_string(frameCount) + " " +
                                std::to_string(size.y()) + " " + std::to_string(size.x()) + (size.z() > 1 ? " " + std::to_string(size.z()) : "") + " < " +
                                BenchReference::shellQuoted(input.fileName().toStdString()) + " > " +
                                BenchReference::shellQuoted(outputPath.toStdString());
    auto const start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / (frameCount - 1);

    QFile output(outputPath);
    std::size_t const voxels = labels->elementCount();
    if (!output.open(QIODevice::ReadOnly) || std::size_t(output.size()) != voxels * (frameCount - 1))
        return run;
    QByteArray const written = output.readAll();
    auto frameLabels = TestSupport::frame<std::uint8_t>(size);
    scoreLabels(size,
                [&](int frame) -> TypedImage<std::uint8_t> const& {
                    std::memcpy(frameLabels->pointer(), written.constData() + std::size_t(frame - 1) * voxels, voxels);
                    return *frameLabels;
                },
                run);
    return run;
}

}    // namespace

int main(int argc, char** argv)
{
    BenchEnvironment::runAsTheApplication(argv);
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    QTemporaryDir folder;
    for (Eigen::Vector3i const& size : {Eigen::Vector3i(256, 256, 1), Eigen::Vector3i(128, 128, 128)})
    {
        Run best, reference;
        for (int run = 0; run < 2; ++run)
        {
            Run const mine = ours(size);
            Run const theirs = plastimatch(size, folder);
            if (mine.seconds >= 0 && (best.seconds < 0 || mine.seconds < best.seconds))
                best = mine;
            if (theirs.seconds >= 0 && (reference.seconds < 0 || theirs.seconds < reference.seconds))
                reference = theirs;
        }
        std::printf("label tracking of a moving %s, %d x %d x %d, seconds per frame (best of 2): ours %.2f (Dice %.3f, centroid off by "
                    "%.2f mm), plastimatch %.2f (Dice %.3f, centroid off by %.2f mm), ratio %.2f\n",
                    size.z() > 1 ? "ball" : "disc", size.x(), size.y(), size.z(), best.seconds, best.dice, best.centreError,
                    reference.seconds, reference.dice, reference.centreError, best.seconds / reference.seconds);
        BenchComparison::row("label propagation by tracking, a frame of " + std::to_string(size.x()) + " x " + std::to_string(size.y()) + " x " +
                                 std::to_string(size.z()),
                             "plastimatch's demons, frame by frame", best.seconds, reference.seconds);
    }
    return 0;
}
