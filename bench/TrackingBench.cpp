// Label propagation by tracking, per frame, the labels carried from the first frame by our Demons tracking
// (registration and nearest-neighbour warp of the labels):
// - a disc moving 3 voxels a frame over 4 frames of 256 x 256, and a ball doing the same in 128^3, against
//   plastimatch's demons doing the same frame by frame (tests/segmentation/slow/plastimatch_tracking.py; its time
//   includes starting Python and plastimatch and writing the MetaImage files, as a user of it would pay);
// - a disc of radius 12 moving 6 voxels (half its radius) a frame over 10 frames of 128 x 64, and a ball doing the same
//   in 128 x 48 x 48, against scikit-image's TV-L1 optical flow chained frame by frame
//   (tests/segmentation/slow/skimage_tracking.py), with the distance of the labels' centroid from the disc's known
//   centre on every frame.
// Best of two runs. Beside each time: how well the field carried the labels, as the mean Dice of the propagated labels
// with the true ball and the mean distance of their centroid from the true ball's (in voxels of 1 mm).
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
#include <memory>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

/// A disc (a ball in a volume) moving along x by `speed` voxels a frame, from 30 % of the width.
struct Scene
{
    Eigen::Vector3i size;
    int frames;
    double speed;
    double radius;

    Eigen::Vector3d centre(int frame) const
    {
        return {size.x() * 0.3 + speed * frame, size.y() * 0.5, size.z() > 1 ? size.z() * 0.5 : 0.0};
    }
    std::unique_ptr<TypedImage<float>> image(int frame) const { return TestSupport::ballImage(size, centre(frame), radius); }
    std::unique_ptr<TypedImage<std::uint8_t>> labels(int frame) const { return TestSupport::ballLabels(size, centre(frame), radius); }
    std::string text() const
    {
        return std::to_string(size.x()) + " x " + std::to_string(size.y()) + " x " + std::to_string(size.z());
    }
};

/// Seconds per frame and how well the labels of the frames after the first follow the ball.
struct Run
{
    double seconds = -1.0;
    double dice = NAN;
    double centreError = NAN;
    /// The distance of the labels' centroid from the ball's centre, frames 1 onwards (voxels).
    std::vector<double> frameErrors;
};

/// The mean Dice and centroid distance of the labels `frameLabels(f)` of frames 1 onwards against the true balls.
void scoreLabels(Scene const& scene, std::function<TypedImage<std::uint8_t> const&(int)> const& frameLabels, Run& run)
{
    double dice = 0, centreError = 0;
    for (int frame = 1; frame < scene.frames; ++frame)
    {
        auto const truth = scene.labels(frame);
        dice += TestSupport::dice(frameLabels(frame), *truth);
        double const error = (TestSupport::centroid(frameLabels(frame)) - TestSupport::centroid(*truth)).norm();
        run.frameErrors.push_back(error);
        centreError += error;
    }
    run.dice = dice / (scene.frames - 1);
    run.centreError = centreError / (scene.frames - 1);
}

Run ours(Scene const& scene)
{
    auto project = std::make_unique<Project>(false, Project::InMemory, nullptr);
    project->settings.projectType = Project::Pixelwise;
    project->pixelwiseLayers = TestSupport::organAndVesselLayers();
    project->activePixelwise = 0;
    DataDescriptor& descriptor = TestSupport::addDescriptor(*project, "Disc", TestSupport::imageMetadata(scene.size.z(), scene.frames));
    auto image = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < scene.frames; ++frame)
        image->add(scene.image(frame));
    std::unique_ptr<DataSet> dataSet = DataSet::load(descriptor, std::move(image), {}, true);
    auto const truth = scene.labels(0);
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
    run.seconds = seconds / (scene.frames - 1);
    scoreLabels(scene, [&](int frame) -> TypedImage<std::uint8_t> const& { return *labels.mem(frame)->typed<std::uint8_t>(); }, run);
    return run;
}

/// A reference script of the interface of tests/segmentation/slow/plastimatch_tracking.py run on the scene.
Run reference(Scene const& scene, std::string const& script, QTemporaryDir const& folder)
{
    Run run;
    QFile input(folder.filePath("input.raw"));
    if (!input.open(QIODevice::WriteOnly))
        return run;
    for (int frame = 0; frame < scene.frames; ++frame)
    {
        auto const disc = scene.image(frame);
        input.write(reinterpret_cast<char const*>(disc->pointer()), qint64(disc->elementCount() * sizeof(float)));
    }
    auto const labels = scene.labels(0);
    input.write(reinterpret_cast<char const*>(labels->pointer()), qint64(labels->elementCount()));
    input.close();
    QString const outputPath = folder.filePath("output.raw");
    std::string const path = BenchReference::sourceFolder().toStdString() + "/" + script;
    Eigen::Vector3i const& size = scene.size;
    std::string const command = "/usr/bin/python3 " + BenchReference::shellQuoted(path) + " " + std::to_string(scene.frames) + " " +
                                std::to_string(size.y()) + " " + std::to_string(size.x()) + (size.z() > 1 ? " " + std::to_string(size.z()) : "") + " < " +
                                BenchReference::shellQuoted(input.fileName().toStdString()) + " > " +
                                BenchReference::shellQuoted(outputPath.toStdString());
    auto const start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / (scene.frames - 1);

    QFile output(outputPath);
    std::size_t const voxels = labels->elementCount();
    if (!output.open(QIODevice::ReadOnly) || std::size_t(output.size()) != voxels * std::size_t(scene.frames - 1))
        return run;
    QByteArray const written = output.readAll();
    auto frameLabels = TestSupport::frame<std::uint8_t>(size);
    scoreLabels(scene,
                [&](int frame) -> TypedImage<std::uint8_t> const& {
                    std::memcpy(frameLabels->pointer(), written.constData() + std::size_t(frame - 1) * voxels, voxels);
                    return *frameLabels;
                },
                run);
    return run;
}

std::string frameErrors(Run const& run)
{
    std::string text;
    for (double error : run.frameErrors)
    {
        char figure[16];
        std::snprintf(figure, sizeof figure, "%s%.1f", text.empty() ? "" : " ", error);
        text += figure;
    }
    return text;
}

}    // namespace

int main(int argc, char** argv)
{
    BenchEnvironment::runAsTheApplication(argv);
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    QTemporaryDir folder;
    struct Comparison
    {
        Scene scene;
        char const* script;
        char const* referenceName;
    };
    char const* const plastimatchScript = "tests/segmentation/slow/plastimatch_tracking.py";
    char const* const skimageScript = "tests/segmentation/slow/skimage_tracking.py";
    for (Comparison const& comparison :
         {Comparison{{{256, 256, 1}, 4, 3.0, 25.6}, plastimatchScript, "plastimatch's demons, frame by frame"},
          Comparison{{{128, 128, 128}, 4, 3.0, 12.8}, plastimatchScript, "plastimatch's demons, frame by frame"},
          Comparison{{{128, 64, 1}, 10, 6.0, 12.0}, skimageScript, "scikit-image's TV-L1 flow, chained frame by frame"},
          Comparison{{{128, 48, 48}, 10, 6.0, 12.0}, skimageScript, "scikit-image's TV-L1 flow, chained frame by frame"}})
    {
        Scene const& scene = comparison.scene;
        Run best, theirs;
        for (int run = 0; run < 2; ++run)
        {
            Run const mine = ours(scene);
            Run const other = reference(scene, comparison.script, folder);
            if (mine.seconds >= 0 && (best.seconds < 0 || mine.seconds < best.seconds))
                best = mine;
            if (other.seconds >= 0 && (theirs.seconds < 0 || other.seconds < theirs.seconds))
                theirs = other;
        }
        std::printf("label tracking of a %s of radius %.1f moving %.0f voxels a frame, %s, %d frames, seconds per frame (best of 2): "
                    "ours %.2f (Dice %.3f, centroid off by %.2f voxels), %s %.2f (Dice %.3f, centroid off by %.2f voxels), ratio %.2f\n",
                    scene.size.z() > 1 ? "ball" : "disc", scene.radius, scene.speed, scene.text().c_str(), scene.frames, best.seconds,
                    best.dice, best.centreError, comparison.referenceName, theirs.seconds, theirs.dice, theirs.centreError,
                    best.seconds / theirs.seconds);
        std::printf("  centroid off by, frames 1 to %d (voxels): ours %s; reference %s\n", scene.frames - 1, frameErrors(best).c_str(),
                    frameErrors(theirs).c_str());
        std::string work = "label propagation by tracking, a frame of " + scene.text();
        if (scene.speed > 3.0)
            work += ", moving half the radius a frame";
        BenchComparison::row(work, comparison.referenceName, best.seconds, theirs.seconds);
    }
    return 0;
}
