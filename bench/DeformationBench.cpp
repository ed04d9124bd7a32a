// The interactive deformation on the GPU (Mesa's llvmpipe without a GPU): one drag move (the whole displacement field
// recomputed on the half-resolution grid, where the views read it) and the release (the label map resampled
// through the field and read back), on a 512 x 512 image and a 256^3 volume, against numpy/scipy doing the same
// (deformation_scipy.py). Best of three runs; the summary prints the ratios.
// Needs a display: run under Xvfb with QT_QPA_PLATFORM=xcb; without OpenGL it says so and times nothing.
#include "bench/ComparisonTable.h"
#include "bench/ReferenceScript.h"
#include "sdk/core/Resource.h"
#include "sdk/gl/ContextManager.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"
#include "sdk/registration/GlDenseDeformation.h"
#include "sdk/view/DeformationPasses.h"
#include "segmentation/InteractiveDeformationAction.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

double bestSeconds(std::function<void()> const& run)
{
    double fastest = 1e30;
    for (int k = 0; k < 3; ++k)
    {
        auto const start = std::chrono::steady_clock::now();
        run();
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return fastest;
}

/// A label map with a ball (disc) of label 1 in the middle, voxels of 1 mm.
std::shared_ptr<SharedImage> ballLabels(Eigen::Vector3i const& size)
{
    ImageDescriptor descriptor(PixelType::UByte, size);
    descriptor.setSpacing(Eigen::Vector3d::Ones(), true);
    auto image = TypedImage<std::uint8_t>::zeros(descriptor);
    Eigen::Vector3d const centre = size.cast<double>() / 2.0;
    std::uint8_t* voxels = image->pointer();
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
                *voxels++ = (Eigen::Vector3d(x, y, z) - centre).norm() < size.x() / 8.0 ? 1 : 0;
    return std::make_shared<SharedImage>(std::move(image));
}

struct Timing
{
    double move = -1.0;
    double release = -1.0;
};

Timing timeOnGpu(Eigen::Vector3i const& size)
{
    Timing timing;
    std::optional<ByteBuffer> const shader = Resource::query("InteractiveDeformation.gl");
    Utils::Expected<std::string> const resampling = DeformationPasses::resampleSource();
    if (!shader || !resampling)
        return timing;
    auto labels = ballLabels(size);
    GlDenseDeformation deformation(displacementFieldDescriptor(labels->descriptor(), 2));
    SharedImage& field = deformation.displacementField();
    bool const flat = size.z() == 1;
    Utils::Expected<void> const ran = GL::runWithOpenGL([&] {
        auto deform = GL::ImageProgram::create(std::string(reinterpret_cast<char const*>(shader->data()), shader->size()),
                                               flat ? "#define USE_2D\n" : "");
        auto apply = GL::ImageProgram::create(*resampling);
        if (!deform || !apply)
            return;
        (*deform)->setClearOutputEnabled(true);
        DeformationPasses::FieldInputs inputs;
        Eigen::Vector3d const middle = field.descriptor().dimensions().cast<double>() / 2.0;
        inputs.from = middle + Eigen::Vector3d(0.5, 0.5, flat ? -middle.z() : 0.5);
        inputs.to = inputs.from + Eigen::Vector3d(3.0, 0.0, 0.0);
        inputs.radius = 20.0f;
        timing.move = bestSeconds([&] { DeformationPasses::computeField(**deform, field, *labels, inputs); });
        timing.release = bestSeconds([&] { DeformationPasses::resample(**apply, *labels, field); });
    });
    if (!ran)
        std::printf("no OpenGL: %s\n", ran.error().c_str());
    return timing;
}

}    // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);    // takes the flags scripts/bench passes to every benchmark
    std::printf("interactive deformation on the GPU, best of 3:\n");
    std::printf("  %-14s %-8s %10s %10s %10s\n", "size", "step", "ours ms", "scipy ms", "scipy/ours");
    for (Eigen::Vector3i const& size : {Eigen::Vector3i(512, 512, 1), Eigen::Vector3i(256, 256, 256)})
    {
        Timing const ours = timeOnGpu(size);
        std::vector<double> const scipy = BenchReference::pythonFigures(
            {BenchReference::scriptBeside(__FILE__, "deformation_scipy.py"), std::to_string(size.x()), std::to_string(size.y()),
             std::to_string(size.z())},
            2);
        std::string const name = std::to_string(size.x()) + "x" + std::to_string(size.y()) + "x" + std::to_string(size.z());
        for (auto const& [step, mine, reference] : {std::tuple<char const*, double, double>{"move", ours.move, scipy.empty() ? -1.0 : scipy[0]},
                                                   {"release", ours.release, scipy.empty() ? -1.0 : scipy[1]}})
        {
            std::printf("  %-14s %-8s %10.1f %10.1f %9.2fx\n", name.c_str(), step, 1000 * mine, 1000 * reference, reference / mine);
            BenchComparison::row(std::string("deformation ") + step + ", " + name, "numpy / scipy", mine, reference);
        }
    }
    return 0;
}
