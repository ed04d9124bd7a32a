#include "sdk/core/Properties.h"
#include "sdk/image/Deformation.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/registration/ImageRegistration.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Ombrelix {
namespace {

Eigen::Vector3i const dims(64, 64, 32);

template <class T>
std::vector<T> readRaw(QString const& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::vector<char> const bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

/// One frame of 1 mm voxels at the origin holding the script's raw floats.
std::unique_ptr<SharedImageSet> volumeOf(QString const& path)
{
    std::vector<float> const values = readRaw<float>(path);
    auto image = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, dims));
    if (values.size() != image->elementCount())
        return nullptr;
    std::copy(values.begin(), values.end(), image->pointer());
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::move(image));
    return set;
}

/// The panel's deformable registration with its default settings.
void registerWithPanelDefaults(SharedImageSet& fixed, SharedImageSet& moving)
{
    Properties settings;
    settings.setParam("Mode", std::string("Demons"));
    Properties* demons = settings.subProperties("Demons", true);
    demons->setParam("numLevels", 6);
    demons->setParam("minLevel", 1);
    demons->setParam("halfKernelSize", 5);
    demons->setParam("maxIterations", 100);
    settings.subProperties("SimilarityMeasureFactory", true);
    ImageRegistration registration(&fixed, &moving, 3, true);
    registration.configure(&settings);
    registration.compute();
    ASSERT_EQ(registration.status(), Algorithm::Success);
}

// A body with organs and texture, warped by a known smooth field of up to 2.5 mm (plastimatch fails on one slice: the
// pair has 32): our Demons recovers the field about as well as plastimatch's demons does on the same pair.
TEST(DemonsAgainstPlastimatch, RecoversASyntheticWarpAsWellAsPlastimatch)
{
    if (!TestSupport::hasProgram("plastimatch"))
        GTEST_SKIP() << "plastimatch is not installed";
    QTemporaryDir folder;
    auto const reference = TestSupport::runProcess("/usr/bin/python3", {PLASTIMATCH_DEMONS_SCRIPT, folder.path()}, {}, 300000);
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    std::istringstream numbers(reference.output);
    double before = 0, theirs = 0;
    ASSERT_TRUE(numbers >> before >> theirs) << reference.output;

    auto fixed = volumeOf(folder.filePath("fixed.raw"));
    auto moving = volumeOf(folder.filePath("moving.raw"));
    ASSERT_TRUE(fixed && moving);
    registerWithPanelDefaults(*fixed, *moving);
    std::shared_ptr<Deformation> const warp = frameDeformation(*moving);
    ASSERT_TRUE(warp);

    std::vector<float> const truth = readRaw<float>(folder.filePath("truth.raw"));
    std::vector<std::uint8_t> const mask = readRaw<std::uint8_t>(folder.filePath("mask.raw"));
    ASSERT_EQ(truth.size(), 3 * mask.size());
    double sum = 0;
    std::size_t count = 0, i = 0;
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x, ++i)
                if (mask[i])
                {
                    Eigen::Vector3d const expected(truth[3 * i], truth[3 * i + 1], truth[3 * i + 2]);
                    sum += (warp->displacement(Eigen::Vector3d(x, y, z)) - expected).norm();
                    ++count;
                }
    double const ours = sum / double(count);
    std::printf("mean displacement error over the body: before %.3f mm, ours %.3f mm, plastimatch %.3f mm\n", before, ours, theirs);
    ASSERT_LT(theirs, 0.5 * before) << "the reference itself must recover the warp";
    EXPECT_LT(ours, 0.5 * before);
    EXPECT_LT(ours, 1.5 * theirs + 0.05);
}

}    // namespace
}    // namespace Ombrelix
