// The contour instance image of a 2D series: 300 frames of 512^2 with 20 contours each, every frame rasterised on
// the instance image's worker from activation until the queue is idle, against cv2.fillPoly filling the same
// polygons with their contour numbers (contour_cv2.py). Run with the application's OpenMP settings: threads the
// loading left spinning would otherwise take the cores from the instance image's worker.
#include "bench/ApplicationEnvironment.h"
#include "bench/ComparisonTable.h"
#include "bench/ManualTiming.h"
#include "bench/ReferenceScript.h"
#include "model/DataSet.h"
#include "model/LayerDefinitions.h"
#include "model/Project.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ContoursStorageComponent.h"
#include "segmentation/InstanceImage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Ombrelix;

namespace {

constexpr int seriesSize = 512;
constexpr int seriesFrames = 300;
constexpr int contoursPerFrame = 20;

/// An in-memory project holding one 2D series whose label map carries `contoursPerFrame` circles in every frame,
/// spread as the reference script spreads them.
struct ContourSeries
{
    ContourSeries()
    {
        project = std::make_unique<Project>(false, Project::InMemory, nullptr);
        project->settings.projectType = Project::Pixelwise;
        PixelwiseLabelType organ;
        organ.name = "Organ";
        organ.value = 1;
        Project::PixelwiseLayers layers;
        layers.push_back(std::make_unique<PixelwiseLayer>("Organs", "BenchOrgans1", std::vector{organ}));
        project->pixelwiseLayers = std::move(layers);
        project->activePixelwise = 0;
        ImageMetadata metadata;
        metadata.width = metadata.height = seriesSize;
        metadata.slices = metadata.channels = 1;
        metadata.images = seriesFrames;
        DataSource source;
        source.path = "/data/series.nii";
        source.loader = "IO.NiftiIo";
        project->descriptors.push_back(DataDescriptor::create(*project, "Series", metadata, std::move(source)));
        auto image = std::make_unique<SharedImageSet>();
        for (int f = 0; f < seriesFrames; ++f)
            image->add(MemImage::create(ImageDescriptor(PixelType::Short, {seriesSize, seriesSize, 1})));
        if (!project->setCurrentDataSet(DataSet::load(*project->descriptors.back(), std::move(image), {}, true)))
            std::abort();
        dataSet = project->currentDataSet.get();
        auto& store = dataSet->pixelwise()->labelMap->components().getOrCreate<Seg::ContoursStorageComponent>();
        for (int f = 0; f < seriesFrames; ++f)
            for (int k = 0; k < contoursPerFrame; ++k)
                store.add(circle(f, k));
    }

    static Seg::Contour circle(int frame, int k)
    {
        Seg::Contour contour;
        contour.type = Seg::Contour::Type::ClosedPolyLine;
        contour.frame = frame;
        contour.label = 1 + k % 5;
        Eigen::Vector3d const centre(seriesSize * (0.15 + 0.7 * ((k * 37) % 100) / 100.0), seriesSize * (0.15 + 0.7 * ((k * 61) % 100) / 100.0), 0);
        for (int i = 0; i < 40; ++i)
        {
            double const angle = 2 * M_PI * i / 40;
            contour.points.push_back(centre + seriesSize * 0.05 * Eigen::Vector3d(std::cos(angle), std::sin(angle), 0));
        }
        return contour;
    }

    std::unique_ptr<Project> project;
    DataSet* dataSet = nullptr;
};

double contourReferenceMs()
{
    return 1000.0 * BenchReference::pythonSeconds({BenchReference::scriptBeside(__FILE__, "contour_cv2.py"), "instances", std::to_string(seriesFrames),
                                                   std::to_string(seriesSize), std::to_string(contoursPerFrame)},
                                                  0.0);
}

void reportAgainstReference(benchmark::State& state, std::string const& work, double meanMs)
{
    double const cvMs = contourReferenceMs();
    state.counters["cv2_ms"] = cvMs;
    state.counters["ratio_to_cv2"] = cvMs > 0.0 ? meanMs / cvMs : 0.0;
    BenchComparison::row(work, "cv2.fillPoly writing contour numbers", meanMs / 1e3, cvMs / 1e3);
}

/// The first activation: every frame's image is made and filled. Each run's instance image is kept until the end,
/// so that its teardown is not timed and the next run gets fresh memory as a first activation does.
void instanceImageFirstActivation(benchmark::State& state)
{
    ContourSeries series;
    std::vector<std::unique_ptr<Contouring::InstanceImage>> activated;
    reportAgainstReference(state, "instance image of 300 frames of 512^2, first activation", BenchTiming::meanMilliseconds(state, [&] {
                               activated.push_back(std::make_unique<Contouring::InstanceImage>(series.dataSet));
                               activated.back()->activate();
                               activated.back()->waitUntilComplete();
                           }));
}

/// Activating the tool again: the frames' images are reused and repainted.
void instanceImageActivatedAgain(benchmark::State& state)
{
    ContourSeries series;
    Contouring::InstanceImage instances(series.dataSet);
    instances.activate();
    instances.waitUntilComplete();
    reportAgainstReference(state, "instance image of 300 frames of 512^2, activated again", BenchTiming::meanMilliseconds(state, [&] {
                               instances.deactivate();
                               instances.activate();
                               instances.waitUntilComplete();
                           }));
}

}    // namespace

BENCHMARK(instanceImageFirstActivation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(instanceImageActivatedAgain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    BenchEnvironment::runAsTheApplication(argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
