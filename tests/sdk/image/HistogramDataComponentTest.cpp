/*
 * Checks the value ranges, quantiles and automatic window and level worked out for the frames of
 * an image set. Most tests use ramps, whose results can be found by hand. The histogram component
 * is created on first request and keeps its results until a frame is marked as changed or
 * replaced. Utils::autoWindow passes the result for the focused frame on to the 2D or 3D display
 * options. The last test pipes its voxels to a Python process and needs numpy there.
 */
#include "sdk/core/Random.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/HistogramDataComponent.h"
#include "sdk/image/ImageUtils.h"
#include "sdk/image/SharedImageSet.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>

namespace Ombrelix {
namespace {

using Histogram = LazyInstantiatedDataComponent<HistogramDataComponent, SharedImageSet>;

/// A frame whose values run 0, 1, ..., n-1 (+ offset) in element order.
template <class T>
std::unique_ptr<TypedImage<T>> ramp(int n, T offset = 0)
{
    auto image = std::make_unique<TypedImage<T>>(Eigen::Vector3i(n, 1, 1));
    // The sum is narrowed to T when stored, so n and offset must keep it in range: a byte ramp of
    // 300 elements would start again at 0 from element 256.
    for (int i = 0; i < n; ++i)
        (*image)[std::size_t(i)] = T(i) + offset;
    return image;
}

TEST(HistogramDataComponent, MinMaxPerFrameAndFocusedFrame)
{
    SharedImageSet set;
    set.add(ramp<std::int16_t>(10, -5));      // -5 .. 4
    set.add(ramp<std::int16_t>(3, 100));      // 100 .. 102
    HistogramDataComponent* histogram = Histogram::get(set);
    EXPECT_EQ(histogram->minmax(0), std::make_pair(-5.0, 4.0));
    EXPECT_EQ(histogram->minmax(1), std::make_pair(100.0, 102.0));
    // Index -1 stands for the focused frame, which is frame 0 until the focus is moved.
    EXPECT_EQ(histogram->minmax(-1), histogram->minmax(0));
    set.setFocus(1);
    EXPECT_EQ(histogram->minmax(), std::make_pair(100.0, 102.0));
    // There is no frame 2, and the answer is NaN. It is tested with isnan because NaN compares
    // unequal even to itself.
    EXPECT_TRUE(std::isnan(histogram->minmax(2).first));
}

TEST(HistogramDataComponent, FollowsMemoryChangesOnlyWhenMarked)
{
    SharedImageSet set(ramp<std::uint8_t>(4));
    HistogramDataComponent* histogram = Histogram::get(set);
    EXPECT_EQ(histogram->minmax(0).second, 3.0);
    // Writing through the typed image does not tell the frame, so the cached maximum of 3 stays.
    set.mem(0)->typed<std::uint8_t>()->setValue(200, 0, 0);
    EXPECT_EQ(histogram->minmax(0).second, 3.0);    // cached until marked
    set.get(0)->setDirtyMem();
    EXPECT_EQ(histogram->minmax(0).second, 200.0);

    // Replacing the voxels through update needs no separate mark.
    set.get(0)->update(*ramp<std::uint8_t>(2, 50));
    EXPECT_EQ(histogram->minmax(0), std::make_pair(50.0, 51.0));

    // The new frame takes index 0 again, so results cached by index alone would still give 50 and
    // 51.
    set.remove(0);
    set.add(ramp<std::uint8_t>(2, 7));
    EXPECT_EQ(histogram->minmax(0), std::make_pair(7.0, 8.0));
}

TEST(HistogramDataComponent, OriginalValuesUndoShiftAndScale)
{
    auto frame = ramp<std::uint16_t>(11);
    frame->setShiftScale(1024, 2.0);    // original = stored / 2 - 1024
    SharedImageSet set(std::move(frame));
    HistogramDataComponent* histogram = Histogram::get(set);
    // Stored values run from 0 to 10, so the originals run from 0 / 2 - 1024 = -1024 to 10 / 2 -
    // 1024 = -1019.
    EXPECT_EQ(histogram->minmaxOriginal(), std::make_pair(-1024.0, 5.0 - 1024.0));
    // The median of the 11 stored values is 5, which gives 2.5 - 1024 = -1021.5 once the last
    // argument asks for original values.
    EXPECT_EQ(histogram->quantile(0.5, -1, true), 5.0 / 2 - 1024);
}

TEST(HistogramDataComponent, FramesWithoutElementsAndNaNValues)
{
    // A width of 0 is a frame without elements, for which range, window and level are all NaN.
    SharedImageSet set(std::make_unique<TypedImage<float>>(Eigen::Vector3i(0, 4, 1)));
    auto nan = std::make_unique<TypedImage<float>>(Eigen::Vector3i(3, 1, 1));
    nan->fill(std::numeric_limits<float>::quiet_NaN());
    (*nan)[1] = 2.5f;
    set.add(std::move(nan));
    HistogramDataComponent* histogram = Histogram::get(set);
    EXPECT_TRUE(std::isnan(histogram->minmax(0).first));
    auto [window, level] = histogram->computeAutoWindowing(0, 0, 0);
    EXPECT_TRUE(std::isnan(window) && std::isnan(level));
    EXPECT_EQ(histogram->minmax(1), std::make_pair(2.5, 2.5));
    // The only number is 2.5, so the range has no width; the window becomes 1 instead of 0,
    // centred on that value.
    EXPECT_EQ(histogram->computeAutoWindowing(0, 0, 1), std::make_pair(1.0, 2.5));
}

// A float image holding infinities (NIfTI keeps them) is measured and windowed by its finite values: a range or a
// window reaching an infinity shows the image black and leaves the thresholding nothing to divide.
TEST(HistogramDataComponent, InfinitiesAreLeftOutOfRangesQuantilesAndWindows)
{
    // The first two elements, 0 and 1, are overwritten below, which leaves 2 to 100 as the finite
    // values.
    auto frame = ramp<float>(101);    // 0 .. 100
    (*frame)[0] = std::numeric_limits<float>::infinity();
    (*frame)[1] = -std::numeric_limits<float>::infinity();
    auto infinite = std::make_unique<TypedImage<float>>(Eigen::Vector3i(2, 1, 1));
    (*infinite)[0] = std::numeric_limits<float>::infinity();
    (*infinite)[1] = -std::numeric_limits<float>::infinity();
    SharedImageSet set(std::move(frame));
    set.add(std::move(infinite));
    HistogramDataComponent* histogram = Histogram::get(set);
    EXPECT_EQ(histogram->minmax(0), std::make_pair(2.0, 100.0));
    EXPECT_EQ(histogram->minmaxOriginal(0), std::make_pair(2.0, 100.0));
    // Within a bin of the 65536 between the finite minimum and maximum.
    EXPECT_NEAR(histogram->quantile(0.0, 0), 2.0, 0.01);
    EXPECT_NEAR(histogram->quantile(1.0, 0), 100.0, 0.01);
    auto const [window, level] = histogram->computeAutoWindowing(0, 0, 0);
    // From 2 to 100 the window is 100 - 2 = 98 and the level (2 + 100) / 2 = 51.
    EXPECT_NEAR(window, 98.0, 0.01);
    EXPECT_NEAR(level, 51.0, 0.01);

    ASSERT_TRUE(Utils::autoWindow(set, true, true, 0.001, 0.001));
    for (TransferFunction const* options : {static_cast<TransferFunction const*>(set.components().get<DisplayOptions2d>()),
                                            static_cast<TransferFunction const*>(set.components().get<DisplayOptions3d>())})
    {
        ASSERT_NE(options, nullptr);
        EXPECT_TRUE(std::isfinite(options->window()) && options->window() > 1.0) << options->window();
        EXPECT_TRUE(std::isfinite(options->level()) && options->level() > 2.0 && options->level() < 100.0) << options->level();
    }

    // A frame of nothing but infinities has no finite value to window by.
    EXPECT_TRUE(std::isnan(histogram->minmax(1).first));
    // autoWindow works on the focused frame, so the focus has to move to the infinite one before
    // it can fail.
    set.setFocus(1);
    EXPECT_FALSE(Utils::autoWindow(set, true, false, 0.001, 0.001));
}

// The clips are the fractions of elements left out at the low and the high end.
struct WindowCase
{
    double lowerClip, upperClip, window, level;
};

TEST(HistogramDataComponent, AutoWindowingOfARampIsExactForSixteenBitImages)
{
    // 0..999: the quantile at fraction f is the element of rank floor(f * 999).
    SharedImageSet set(ramp<std::uint16_t>(1000));
    HistogramDataComponent* histogram = Histogram::get(set);
    // Clips 0.1 and 0.2 take ranks floor(99.9) = 99 and floor(799.2) = 799, so the window is 700
    // and the level 449. Clips outside the usable range are limited: -1 acts as 0 and 7 as 0.5,
    // which gives ranks 0 and floor(499.5) = 499. NaN acts as no clipping.
    for (WindowCase const& c : {WindowCase{0, 0, 999, 499.5}, WindowCase{0.001, 0.001, 998 - 0, 499.0}, WindowCase{0.1, 0.2, 799 - 99, 449.0},
                                WindowCase{-1, 7, 499, 249.5}, WindowCase{NAN, NAN, 999, 499.5}})
    {
        auto [window, level] = histogram->computeAutoWindowing(c.lowerClip, c.upperClip);
        EXPECT_EQ(window, c.window) << c.lowerClip << " " << c.upperClip;
        EXPECT_EQ(level, c.level) << c.lowerClip << " " << c.upperClip;
    }
}

TEST(AutoWindow, SetsTheChosenDisplayOptionsFromTheFocusedFrame)
{
    SharedImageSet set;
    set.add(ramp<std::uint8_t>(2));
    set.add(ramp<std::uint8_t>(101));
    set.setFocus(1);
    EXPECT_TRUE(Utils::autoWindow(set, true, false, 0, 0));
    auto* options2d = set.components().get<DisplayOptions2d>();
    ASSERT_NE(options2d, nullptr);
    EXPECT_EQ(options2d->window(), 100);
    EXPECT_EQ(options2d->level(), 50);
    // Options that were not asked for are not created as a side effect.
    EXPECT_EQ(set.components().get<DisplayOptions3d>(), nullptr);

    EXPECT_TRUE(Utils::autoWindow(set, false, true, 0.1, 0.1));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments. The ramp 0 to 100 clipped by 0.1 at both ends runs from 10 to 90, hence
    // 80.
    EXPECT_EQ((LazyInstantiatedDataComponent<DisplayOptions3d, Data>::get(set)->window()), 80);
    EXPECT_EQ(options2d->window(), 100);

    SharedImageSet empty;
    // Without a frame there is nothing to window by, and no display options are left behind.
    EXPECT_FALSE(Utils::autoWindow(empty, true, true, 0.001, 0.001));
    EXPECT_EQ(empty.components().get<DisplayOptions2d>(), nullptr);
}

/// Floating-point frames go through 65536 bins; numpy's "lower" quantiles of the same values must lie within one
/// bin of ours.
TEST(AutoWindow, FloatQuantilesAgreeWithNumpy)
{
    constexpr int n = 200000;
    auto frame = std::make_unique<TypedImage<float>>(Eigen::Vector3i(n, 1, 1));
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    Random::Pcg64Engine engine(42);
    std::normal_distribution<float> normal(40.0f, 350.0f);
    for (int i = 0; i < n; ++i)
        (*frame)[std::size_t(i)] = normal(engine);
    // QByteArray copies the voxels here, before the frame is moved into the set and the pointer
    // becomes empty.
    QByteArray bytes(reinterpret_cast<char const*>(frame->pointer()), int(frame->byteSize()));
    SharedImageSet set(std::move(frame));
    HistogramDataComponent* histogram = Histogram::get(set);
    auto [min, max] = histogram->minmax();
    double const binWidth = (max - min) / 65536;

    // The script prints one quantile per line, in the order of its own list; the loop below reads
    // them back by position, so both lists of fractions must stay the same. Its lines start at the
    // margin because Python would reject a stray indent.
    auto result = TestSupport::runPython(R"(
import sys, numpy as np
v = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).astype(np.float64)
for q in (0.001, 0.25, 0.5, 0.999):
    print(repr(float(np.quantile(v, q, method='lower'))))
)", {}, bytes);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    for (double fraction : {0.001, 0.25, 0.5, 0.999})
    {
        double expected = 0;
        lines >> expected;
        EXPECT_NEAR(histogram->quantile(fraction), expected, binWidth) << fraction;
    }

    EXPECT_TRUE(Utils::autoWindow(set, true, false, 0.001, 0.001));
    auto* options = set.components().get<DisplayOptions2d>();
    // Clips of 0.001 at each end mean the quantiles at 0.001 and 1 - 0.001 = 0.999.
    EXPECT_NEAR(options->window(), histogram->quantile(0.999) - histogram->quantile(0.001), 1e-9);
    EXPECT_NEAR(options->level(), (histogram->quantile(0.999) + histogram->quantile(0.001)) / 2, 1e-9);
}

}    // namespace
}    // namespace Ombrelix
