/*
 * Pins down the Utils functions for label maps: Dice scores, box statistics and rasterising,
 * volume texts, conversion to uint8 and morphology. The larger cases are compared with a numpy
 * script that computes the same result independently; it reads raw voxels from stdin and boxes
 * from an argument, and its printed words are then read by position. Pixel type, array shape,
 * spacing and origin are therefore written twice, in C++ and in the script, and must be changed
 * together. Edge cases use results worked out by hand, and morphology cases are drawn as text so
 * that input and expected output can be compared by eye.
 */
#include "sdk/seg/ImageUtils.h"

#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/image/Geometry.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/support/TestSupport.h"

#include <QStringList>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

using namespace Ombrelix;

namespace {

template <class T>
std::unique_ptr<TypedImage<T>> zeroFrame(Eigen::Vector3i const& dimensions, Eigen::Vector3d const& spacing = Eigen::Vector3d::Ones())
{
    ImageDescriptor descriptor(PixelTypeOf<T>::value, dimensions);
    descriptor.setSpacing(spacing, true);
    return TypedImage<T>::zeros(descriptor);
}

/// Deterministic pseudo-random numbers (xorshift32).
class Numbers
{
public:
    // The seed must not be 0: shifting and xoring zero gives zero again, so the sequence would
    // never leave it.
    explicit Numbers(std::uint32_t seed) : m_state(seed) {}
    std::uint32_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

private:
    std::uint32_t m_state;
};

template <class T>
QByteArray bytesOf(TypedImage<T> const& image)
{
    // The array copies the voxels, so it stays valid after the image has been moved into a set.
    // These are stored values; shift and scale are not applied, and a script has to do that
    // itself.
    return QByteArray(reinterpret_cast<char const*>(image.pointer()), int(image.elementCount() * sizeof(T)));
}

/// Runs a numpy script and returns its output split at blanks and line ends.
std::vector<std::string> numpy(std::string const& script, QStringList const& arguments, QByteArray const& input)
{
    auto result = TestSupport::runPython("import sys\nimport numpy as np\n" + script, arguments, input);
    // ASSERT_* needs a function returning void, so a failed script is only recorded here and the
    // test runs on. Callers therefore check the number of words before they index into the result.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::istringstream words(result.output);
    std::vector<std::string> out;
    for (std::string word; words >> word;)
        out.push_back(word);
    return out;
}

std::unique_ptr<SharedImageSet> labelSet(std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> frames)
{
    // An empty list is allowed and gives an empty set that already has the label modality, to
    // which frames can be added later.
    auto set = std::make_unique<SharedImageSet>();
    set->setModality(Data::Modality::Label);
    for (auto& image : frames)
        set->add(std::move(image));
    return set;
}

/// The boxes as "min max label" numbers (labels clamped to 255) for the reference scripts.
std::string boxesAsText(Utils::BoxList const& boxes)
{
    // Each box becomes seven numbers, which is why the scripts step through the list by 7. Label
    // 300 is written as 255, the largest value a uint8 voxel can hold.
    std::string text;
    for (auto const& [box, label] : boxes)
    {
        for (Eigen::Vector3d const& corner : {box.min(), box.max()})
            text += fmt::format("{} {} {} ", corner.x(), corner.y(), corner.z());
        text += std::to_string(std::min<std::size_t>(label, 255)) + " ";
    }
    return text;
}

}    // namespace

TEST(ImageUtilsTest, AccuracyScoreMatchesNumpyDice)
{
    Numbers numbers(7);
    std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> framesA, framesB;
    QByteArray input;
    for (int f = 0; f < 2; ++f)
    {
        auto a = zeroFrame<std::uint8_t>({20, 15, 4});
        auto b = zeroFrame<std::uint8_t>({20, 15, 4});
        for (std::size_t i = 0; i < a->elementCount(); ++i)
        {
            (*a)[i] = std::uint8_t(numbers.next() % 5);
            // b agrees with a on most voxels
            (*b)[i] = numbers.next() % 4 == 0 ? std::uint8_t(numbers.next() % 5) : (*a)[i];
        }
        // The order a, b within each frame is what reshape(2, 2, -1) in the script relies on:
        // first axis frame, second axis map. The bytes must be taken before the images are moved
        // away below.
        input += bytesOf(*a) + bytesOf(*b);
        framesA.push_back(std::move(a));
        framesB.push_back(std::move(b));
    }
    auto a = labelSet(std::move(framesA));
    auto b = labelSet(std::move(framesB));
    int const labelCount = 7;    // values 5 and 6 occur nowhere and count 1.0

    // The reference averages over frames and labels together: 2 frames with labels 1 to 6 give 12
    // scores. Background 0 is left out, and a label found in neither map of a frame scores 1.0
    // instead of dividing by zero.
    auto reference = numpy(
        "data = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8).reshape(2, 2, -1)\n"
        "scores = []\n"
        "for a, b in data:\n"
        "    for v in range(1, int(sys.argv[1])):\n"
        "        A, B, C = (a == v).sum(), (b == v).sum(), ((a == v) & (b == v)).sum()\n"
        "        scores.append(1.0 if A + B == 0 else 2.0 * C / (A + B))\n"
        "print(repr(float(np.mean(scores))))\n",
        {QString::number(labelCount)}, input);
    ASSERT_EQ(reference.size(), 1u);
    double const score = Utils::computeAccuracyScore(*a, *b, labelCount);
    EXPECT_NEAR(score, std::stod(reference[0]), 1e-12);
    // Dice is symmetric, so swapping the maps must not change the score.
    EXPECT_NEAR(Utils::computeAccuracyScore(*b, *a, labelCount), score, 1e-12);
    EXPECT_DOUBLE_EQ(Utils::computeAccuracyScore(*a, *a, labelCount), 1.0);
}

TEST(ImageUtilsTest, AccuracyScoreEdgeCases)
{
    auto single = [](std::uint8_t value, int x) {
        auto image = zeroFrame<std::uint8_t>({4, 1, 1});
        image->setValue(value, x, 0);
        std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> frames;
        frames.push_back(std::move(image));
        return labelSet(std::move(frames));
    };
    // Label 1 lies at x = 0 in one map and at x = 3 in the other, so its Dice is 2·0/(1+1) = 0,
    // which averages with the 1.0 of label 2 to 0.5.
    auto a = single(1, 0);
    auto b = single(1, 3);
    // Value 1 disjoint (0.0), value 2 absent from both (1.0).
    EXPECT_DOUBLE_EQ(Utils::computeAccuracyScore(*a, *b, 3), 0.5);
    // A label count of 1 covers background only, which leaves nothing to average, and the result
    // is NaN rather than 0 or 1.
    EXPECT_TRUE(std::isnan(Utils::computeAccuracyScore(*a, *b, 1)));
    SharedImageSet empty;
    EXPECT_TRUE(std::isnan(Utils::computeAccuracyScore(*a, empty, 3)));
    // Maps that do not match give no score instead of reading past a frame.
    auto wide = labelSet({});
    // Width 5 against width 4: both sets have one frame, so only a check of the dimensions can
    // tell that they do not match.
    wide->add(zeroFrame<std::uint8_t>({5, 1, 1}));
    EXPECT_TRUE(std::isnan(Utils::computeAccuracyScore(*wide, *b, 3)));
    EXPECT_TRUE(std::isnan(Utils::computeAccuracyScore(empty, *b, 3)));
}

TEST(ImageUtilsTest, BoxStatisticsMatchNumpy)
{
    // int16 voxels whose original values are stored / 2 - 10, on a grid of 0.5 x 0.5 x 2 mm moved by (3, -1, 4).
    Eigen::Vector3i const dimensions(12, 10, 6);
    auto image = zeroFrame<std::int16_t>(dimensions, Eigen::Vector3d(0.5, 0.5, 2.0));
    // With shift 10 and scale 2 a stored 20 reads as 20 / 2 - 10 = 0 and a stored 60 as 20. The
    // boxes are thus measured on original values, and zeros do occur.
    image->setShiftScale(10.0, 2.0);
    Numbers numbers(11);
    for (std::size_t i = 0; i < image->elementCount(); ++i)
        (*image)[i] = std::int16_t(int(numbers.next() % 81) - 20);    // originals from -20 to 10, zeros among them
    // Must come before the image is moved into the set, since the script needs the same voxels.
    QByteArray const input = bytesOf(*image);
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.block<3, 1>(0, 3) = Eigen::Vector3d(3, -1, 4);
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::move(image), matrix);

    Utils::BoxList const boxes = {
        {Geometry::AlignedBox({3.2, -0.6, 4.0}, {4.4, 1.3, 9.5}), 2},
        {Geometry::AlignedBox({-5, -5, -5}, {3.9, 0.2, 6.1}), 300},    // clamped at the low ends, label 255
        {Geometry::AlignedBox({6.0, 2.0, 10.0}, {3.6, 3.4, 13.9}), 2},    // overlaps the first: counted twice
    };
    std::string const boxText = boxesAsText(boxes);

    // A corner becomes a voxel index by (world - origin) / spacing + 0.5, truncated and then
    // clamped to the grid, with both ends included. For the first box x = 3.2 gives 0.9, so 0, and
    // x = 4.4 gives 3.3, so 3: voxels 0 to 3. The shape is (6, 10, 12) because x runs fastest in
    // memory. Voxels of all boxes with one label are pooled before the statistics are taken.
    auto reference = numpy(
        "img = np.frombuffer(sys.stdin.buffer.read(), dtype=np.int16).reshape(6, 10, 12).astype(float) / 2 - 10\n"
        "img = img ** 2 + 1\n"    // the transform
        "spacing, origin, dims = np.array([0.5, 0.5, 2.0]), np.array([3.0, -1.0, 4.0]), np.array([12, 10, 6])\n"
        "nums = [float(t) for t in sys.argv[1].split()]\n"
        "groups = {}\n"
        "for i in range(0, len(nums), 7):\n"
        "    lo = np.clip(np.trunc((np.array(nums[i:i+3]) - origin) / spacing + 0.5), 0, dims - 1).astype(int)\n"
        "    hi = np.clip(np.trunc((np.array(nums[i+3:i+6]) - origin) / spacing + 0.5), 0, dims - 1).astype(int)\n"
        "    part = img[lo[2]:hi[2]+1, lo[1]:hi[1]+1, lo[0]:hi[0]+1].ravel()\n"
        "    groups.setdefault(int(nums[i+6]), []).append(part)\n"
        "eps = np.finfo(float).eps\n"
        "for label in sorted(groups):\n"
        "    v = np.concatenate(groups[label])\n"
        "    print(label, repr(v.min()), repr(v.max()), repr(v.mean()), repr(v.std()), v.size,\n"
        "          int((np.abs(v) <= eps).sum()), int((v > eps).sum()))\n",
        {QString::fromStdString(boxText)}, input);
    // Two labels, 2 and 255, with eight printed values each. The row * 8 offsets below depend on
    // this layout.
    ASSERT_EQ(reference.size(), 16u);

    // The transform v² + 1 is at least 1, so this call has no zeros to count; the untransformed
    // call further down covers them.
    auto statistics = Utils::computeLabelStatisticsFromBoundingBox(set.get(), boxes, [](double v) { return v * v + 1; }, 0, nullptr);
    ASSERT_EQ(statistics.size(), 2u);
    for (std::size_t row = 0; row < 2; ++row)
    {
        // The script prints the clamped label, so the box given as 300 must be found under key 255
        // in the result too.
        int const label = std::stoi(reference[row * 8]);
        ASSERT_EQ(statistics.count(label), 1u) << label;
        Utils::Statistics const& s = statistics.at(label);
        EXPECT_DOUBLE_EQ(s.min, std::stod(reference[row * 8 + 1])) << label;
        EXPECT_DOUBLE_EQ(s.max, std::stod(reference[row * 8 + 2])) << label;
        EXPECT_NEAR(s.mean, std::stod(reference[row * 8 + 3]), 1e-9) << label;
        EXPECT_NEAR(s.standardDeviation, std::stod(reference[row * 8 + 4]), 1e-9) << label;
        EXPECT_EQ(s.count, std::stoull(reference[row * 8 + 5])) << label;
        EXPECT_EQ(s.zeroCount, std::stoull(reference[row * 8 + 6])) << label;
        EXPECT_EQ(s.nonZeroCount, std::stoull(reference[row * 8 + 7])) << label;
    }

    // Without a transform, zeros are counted apart from positive values and negatives in neither count.
    auto plain = Utils::computeLabelStatisticsFromBoundingBox(set.get(), {boxes[1]}, {}, 0, nullptr);
    ASSERT_EQ(plain.count(255), 1u);
    Utils::Statistics const& s = plain.at(255);
    EXPECT_LT(s.zeroCount + s.nonZeroCount, s.count);
    EXPECT_GT(s.zeroCount, 0u);

    // No boxes, a frame index past the single frame and a null set each give an empty map instead
    // of an error.
    EXPECT_TRUE(Utils::computeLabelStatisticsFromBoundingBox(set.get(), {}, {}, 0, nullptr).empty());
    EXPECT_TRUE(Utils::computeLabelStatisticsFromBoundingBox(set.get(), boxes, {}, 1, nullptr).empty());
    EXPECT_TRUE(Utils::computeLabelStatisticsFromBoundingBox(nullptr, boxes, {}, 0, nullptr).empty());
}

TEST(ImageUtilsTest, BoxStatisticsStopWhenCanceled)
{
    // Cancels from inside the update callback as soon as the task reports the given step. This
    // makes the stopping point depend on the step count alone, not on timing or a second thread.
    // The callback receives a const task, hence the cast.
    class CancelAfter : public Progress
    {
    public:
        explicit CancelAfter(int steps) : m_steps(steps) {}

    protected:
        void onTaskAdded(Task*) override {}
        void onTaskUpdated(Task const* task) override
        {
            if (task->currentStep() >= m_steps)
                const_cast<Task*>(task)->setWasCanceled(true);
        }
        bool onTaskRequestsThreadSafety(Task const*) override { return false; }
        void onTaskRemoved(Task const*) override {}

    private:
        int m_steps;
    };
    auto image = zeroFrame<std::uint8_t>({4, 4, 4});
    image->fill(1);
    SharedImageSet set(std::move(image));
    Utils::BoxList const boxes = {{Geometry::AlignedBox({0, 0, 0}, {3, 3, 3}), 1}, {Geometry::AlignedBox({0, 0, 0}, {3, 3, 3}), 2}};
    CancelAfter progress(2);
    auto statistics = Utils::computeLabelStatisticsFromBoundingBox(&set, boxes, {}, 0, &progress);
    // Label 1 got one of its four slices before the cancellation; label 2 was never reached.
    ASSERT_EQ(statistics.size(), 1u);
    // One slice of the 4 x 4 x 4 image holds 16 voxels; a full run would have counted 64. What was
    // gathered before the cancellation is still returned.
    EXPECT_EQ(statistics.at(1).count, 16u);
}

TEST(ImageUtilsTest, RasterisedBoxesMatchNumpy)
{
    Eigen::Vector3i const dimensions(9, 7, 5);
    auto image = zeroFrame<std::int16_t>(dimensions, Eigen::Vector3d(1.0, 0.5, 2.0));
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.block<3, 1>(0, 3) = Eigen::Vector3d(-2, 1, 0);
    SharedImage shared(std::move(image), matrix);

    // With spacing (1, 0.5, 2) and origin (-2, 1, 0), the first box covers x 1 to 5, y 1 to 3 and
    // z 0 to 3. The second covers x 2 to 8, where 40 is cut to the last column, y 0 to 2 and z 0
    // to 2. The third shrinks to the single voxel (0, 0, 0).
    Utils::BoxList const boxes = {
        {Geometry::AlignedBox({-1.4, 1.3, 0.9}, {2.6, 2.6, 5.2}), 3},
        {Geometry::AlignedBox({0.0, 1.0, 0.0}, {40.0, 2.0, 3.0}), 300},    // overlaps, clamped, drawn with 255
        {Geometry::AlignedBox({-9, -9, -9}, {-2.2, 0.9, 0.4}), 7},        // clamped to the first voxels
    };
    auto labelMap = Utils::boundingBoxesToLabelMap(shared, boxes);
    ASSERT_NE(labelMap, nullptr);
    EXPECT_EQ(labelMap->dimensions(), dimensions);
    EXPECT_EQ(labelMap->channels(), 1);

    std::string const boxText = boxesAsText(boxes);
    // A box writes only where the map is still 0, so the first box in the list wins an overlap:
    // voxel (2, 1, 0) lies in boxes 1 and 2 and keeps 3. Assigning to the slice changes the output
    // array itself, because a numpy slice is a view.
    auto reference = numpy(
        "spacing, origin, dims = np.array([1.0, 0.5, 2.0]), np.array([-2.0, 1.0, 0.0]), np.array([9, 7, 5])\n"
        "out = np.zeros((5, 7, 9), dtype=np.uint8)\n"
        "nums = [float(t) for t in sys.argv[1].split()]\n"
        "for i in range(0, len(nums), 7):\n"
        "    lo = np.clip(np.trunc((np.array(nums[i:i+3]) - origin) / spacing + 0.5), 0, dims - 1).astype(int)\n"
        "    hi = np.clip(np.trunc((np.array(nums[i+3:i+6]) - origin) / spacing + 0.5), 0, dims - 1).astype(int)\n"
        "    view = out[lo[2]:hi[2]+1, lo[1]:hi[1]+1, lo[0]:hi[0]+1]\n"
        "    view[view == 0] = int(nums[i+6])\n"
        "print(' '.join(str(v) for v in out.ravel()))\n",
        {QString::fromStdString(boxText)}, {});
    // Guards the loop below, which indexes both sides with the same i over 9 x 7 x 5 = 315 voxels.
    ASSERT_EQ(reference.size(), labelMap->elementCount());
    for (std::size_t i = 0; i < labelMap->elementCount(); ++i)
        ASSERT_EQ(int((*labelMap)[i]), std::stoi(reference[i])) << "element " << i;

    // Present labels are never overwritten.
    auto existing = zeroFrame<std::uint8_t>(dimensions);
    // Every voxel is taken before the call, so a single changed one would show in the count.
    existing->fill(9);
    Utils::boundingBoxesToLabelMap(shared, *existing, boxes);
    EXPECT_EQ(std::count(existing->pointer(), existing->pointer() + existing->elementCount(), 9), long(existing->elementCount()));

    // An empty box list gives no map at all, not a map of zeros.
    EXPECT_EQ(Utils::boundingBoxesToLabelMap(shared, {}), nullptr);
}

TEST(ImageUtilsTest, MirroredAxisFillsTheBoxsVoxelsAndMismatchedMapsAreLeftAlone)
{
    Eigen::Matrix4d mirror = Eigen::Matrix4d::Identity();
    mirror(0, 0) = -1.0;    // world x grows as pixel x falls: the box's world maximum lies left of its minimum
    SharedImage mirrored(zeroFrame<std::int16_t>({5, 5, 1}), mirror);
    // Pixel x is -world x here, so the world range -3 to -1 becomes pixels 3 to 1, and the two
    // ends have to be put in order before the box is filled.
    auto labelMap = Utils::boundingBoxesToLabelMap(mirrored, {{Geometry::AlignedBox({-3, 0, 0}, {-1, 2, 0}), 4}});
    ASSERT_NE(labelMap, nullptr);
    // The box covers 3 x 3 = 9 of the 25 voxels, which leaves 16 at zero.
    EXPECT_EQ(std::count(labelMap->pointer(), labelMap->pointer() + labelMap->elementCount(), 0), 16);
    for (int y = 0; y <= 2; ++y)
        for (int x = 1; x <= 3; ++x)
            EXPECT_EQ(labelMap->getValue(x, y), 4) << x << ", " << y;

    SharedImage plain(zeroFrame<std::int16_t>({5, 5, 1}));
    auto small = zeroFrame<std::uint8_t>({3, 3, 1});
    // The map is 3 x 3 but the image 5 x 5. Voxel indices computed for the image do not fit this
    // map, so nothing is drawn, not even the part that would fit.
    Utils::boundingBoxesToLabelMap(plain, *small, {{Geometry::AlignedBox({0, 0, 0}, {4, 4, 0}), 4}});
    EXPECT_EQ(std::count(small->pointer(), small->pointer() + small->elementCount(), 0), 9);

    Eigen::Matrix4d singular = Eigen::Matrix4d::Zero();
    SharedImage flat(zeroFrame<std::int16_t>({5, 5, 1}), singular);
    // A matrix of zeros has no inverse, so world corners cannot be turned into voxels. The caller
    // still gets a map, but a blank one, unlike the null result for an empty box list.
    auto none = Utils::boundingBoxesToLabelMap(flat, {{Geometry::AlignedBox({0, 0, 0}, {4, 4, 0}), 4}});
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(std::count(none->pointer(), none->pointer() + none->elementCount(), 0), 25);
}

TEST(ImageUtilsTest, VolumeTexts)
{
    auto descriptor = [](Eigen::Vector3i const& dimensions, Eigen::Vector3d const& spacing, bool metric) {
        ImageDescriptor d(PixelType::UByte, dimensions);
        d.setSpacing(spacing, metric);
        return d;
    };
    Eigen::Matrix4d const identity = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d scaled = identity;
    scaled.diagonal() << 2, 1, 1, 1;
    struct Case
    {
        std::size_t voxels;
        ImageDescriptor descriptor;
        Eigen::Matrix4d matrix;
        char const* value;
        char const* unit;
    };
    // A single slice is measured as an area and its spacing in z is ignored: 10000 · 0.5 · 0.5 =
    // 2500 mm², shown as 25.00 cm². The larger unit starts strictly above the limit: 4000 voxels
    // give exactly 1000 mm² and stay in mm², and in 3D 10000 mm³ stays while 10001 becomes 10.00
    // cm³. Without metric spacing the text says unit or units; two voxels already take the plural
    // although their value is 0.50.
    Case const cases[] = {
        {10000, descriptor({10, 10, 1}, {0.5, 0.5, 3}, true), identity, "25.00", "cm²"},
        {4000, descriptor({10, 10, 1}, {0.5, 0.5, 3}, true), identity, "1000.00", "mm²"},
        {400001, descriptor({10, 10, 1}, {0.5, 0.5, 3}, true), identity, "10.00", "dm²"},
        {10001, descriptor({10, 10, 2}, {1, 1, 1}, true), identity, "10.00", "cm³"},
        {10000, descriptor({10, 10, 2}, {1, 1, 1}, true), identity, "10000.00", "mm³"},
        {20000001, descriptor({10, 10, 2}, {1, 1, 1}, true), scaled, "10.00", "dm³"},
        {1, descriptor({10, 10, 1}, {0.5, 0.5, 1}, false), identity, "0.25", "unit"},
        {2, descriptor({10, 10, 1}, {0.5, 0.5, 1}, false), identity, "0.50", "units"},
    };
    for (Case const& c : cases)
    {
        auto [value, unit] = Utils::volumeDisplay(c.voxels, c.descriptor, c.matrix);
        EXPECT_EQ(value.toStdString(), c.value) << c.voxels;
        // The superscripts are not ASCII, so the expected text has to be decoded as UTF-8
        // explicitly.
        EXPECT_EQ(unit, QString::fromUtf8(c.unit)) << c.voxels;
    }
}

TEST(ImageUtilsTest, SignedLabelMapsConvertWithinTheLabelRangeOnly)
{
    // The second frame holds only zeros. It is there to show that the conversion carries over
    // every frame, not just the first.
    auto signedSet = [](std::vector<std::int16_t> const& values, double shift = 0.0, double scale = 1.0) {
        auto image = zeroFrame<std::int16_t>({int(values.size()), 1, 1});
        image->setShiftScale(shift, scale);
        std::copy(values.begin(), values.end(), image->pointer());
        auto set = std::make_unique<SharedImageSet>();
        set->setName("labels");
        set->add(std::move(image));
        set->add(zeroFrame<std::int16_t>({int(values.size()), 1, 1}));
        return set;
    };
    // The source set is a temporary that is gone after this statement, so the checks below also
    // need the result to own its voxels. 250 is the highest label that is accepted.
    auto converted = Utils::convertSignedLabelMap(*signedSet({0, 1, 125, 250}));
    ASSERT_NE(converted, nullptr);
    ASSERT_EQ(converted->size(), 2);
    EXPECT_EQ(converted->name(), "labels");
    EXPECT_EQ(converted->modality(), Data::Modality::Label);
    auto const* first = converted->mem(0)->typed<std::uint8_t>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(first->pointer(), first->pointer() + 4), (std::vector<std::uint8_t>{0, 1, 125, 250}));

    // Stored values 2v with scale 2 are the labels v.
    auto scaled = Utils::convertSignedLabelMap(*signedSet({0, 4, 500}, 0.0, 2.0));
    ASSERT_NE(scaled, nullptr);
    // The stored 500 would not fit into uint8. The range check has to use the original value, 500
    // / 2 = 250, which is just inside the limit.
    EXPECT_EQ(int(scaled->mem(0)->typed<std::uint8_t>()->getValue(2, 0)), 250);

    // Captures one record per refused map: 251 is one above the range and -1 one below. The sink
    // is removed before the ASSERT that follows, because a failing ASSERT leaves the test at once
    // and would keep the sink registered for later tests.
    auto capture = std::make_shared<Log::CaptureSink>();
    Log::addSink(capture);
    EXPECT_EQ(Utils::convertSignedLabelMap(*signedSet({0, 251})), nullptr);
    EXPECT_EQ(Utils::convertSignedLabelMap(*signedSet({-1, 3})), nullptr);
    Log::removeSink(capture);
    ASSERT_EQ(capture->records().size(), 2u);
    EXPECT_EQ(capture->records()[0].category, "LabelMapConversion");
    EXPECT_EQ(capture->records()[0].message, "Failed to convert signed label map to uint8 type: values are not within [0,250] bounds.");

    // Unsigned maps need no conversion; any map with a value that is not a number is refused.
    SharedImageSet unsignedSet(zeroFrame<std::uint8_t>({3, 1, 1}));
    EXPECT_EQ(Utils::convertSignedLabelMap(unsignedSet), nullptr);
    auto floats = zeroFrame<float>({2, 1, 1});
    (*floats)[1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Utils::convertLabelMapToUInt8(SharedImageSet(std::move(floats))), nullptr);
}

TEST(ImageUtilsTest, AccuracyScoreOverChosenLabelValues)
{
    // Builds a map of one row, so that two maps can be compared voxel by voxel in the source.
    auto row = [](std::vector<std::uint8_t> const& values) {
        auto image = zeroFrame<std::uint8_t>({int(values.size()), 1, 1});
        for (std::size_t x = 0; x < values.size(); ++x)
            image->setValue(values[x], int(x), 0);
        std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> frames;
        frames.push_back(std::move(image));
        return labelSet(std::move(frames));
    };
    auto manual = row({3, 3, 7, 0, 0});
    auto result = row({3, 0, 7, 7, 5});
    // 3: 2·1/(2+1), 7: 2·1/(1+2); 5 is no value of the layer and does not count.
    EXPECT_DOUBLE_EQ(Utils::computeAccuracyScore(*manual, *result, std::vector<int>{3, 7}), 2.0 / 3.0);
    // 300 cannot occur in a uint8 map, so it is absent from both and scores 1.0. It must not be
    // narrowed to a byte and matched against some other label.
    EXPECT_DOUBLE_EQ(Utils::computeAccuracyScore(*manual, *result, std::vector<int>{3, 7, 300}), (2.0 / 3.0 * 2 + 1.0) / 3.0);
    EXPECT_TRUE(std::isnan(Utils::computeAccuracyScore(*manual, *result, std::vector<int>{})));
}

namespace {

/// A label map of one 2D frame drawn as rows of characters: '.' for 0, a digit for its label.
std::unique_ptr<SharedImageSet> drawnLabels(std::vector<std::string> const& rows)
{
    // The width comes from the first row, so there must be at least one row and none may be longer
    // than the first.
    auto image = zeroFrame<std::uint8_t>({int(rows.front().size()), int(rows.size()), 1});
    for (std::size_t y = 0; y < rows.size(); ++y)
        for (std::size_t x = 0; x < rows[y].size(); ++x)
            image->setValue(rows[y][x] == '.' ? 0 : rows[y][x] - '0', int(x), int(y));
    return std::make_unique<SharedImageSet>(std::move(image));
}

std::vector<std::string> drawingOf(SharedImageSet const& labels)
{
    // Reverses drawnLabels() for the first frame. Labels must stay within 1 to 9 to be drawn as
    // one digit.
    auto const* image = labels.mem(0)->typed<std::uint8_t>();
    std::vector<std::string> rows;
    for (int y = 0; y < image->height(); ++y)
    {
        std::string row;
        for (int x = 0; x < image->width(); ++x)
            row += image->getValue(x, y) == 0 ? '.' : char('0' + image->getValue(x, y));
        rows.push_back(row);
    }
    return rows;
}

}    // namespace

TEST(ImageUtilsTest, MorphologyGrowsAndShrinksEveryLabelWithoutOverwritingAnother)
{
    using Mode = MorphologicalOperationsAlgorithm::OperationMode;
    struct Case
    {
        char const* what;
        Mode mode;
        int size;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    // In the case with four labels, voxel (1, 0) touches 1 and 2 and becomes 2, and (3, 0) touches
    // 2 on its left and 3 below and becomes 3, while voxels that had a label keep it. In the
    // opening case only (2, 2) and (3, 2) have all four neighbours set and survive the erosion;
    // growing these two again gives the expected shape without the spur.
    Case const cases[] = {
        {"a point dilated by 1 is a cross", Mode::Dilation, 1, {".....", ".....", "..1..", ".....", "....."},
         {".....", "..1..", ".111.", "..1..", "....."}},
        {"a point dilated by 2 is the disc of |d|² <= 4", Mode::Dilation, 2, {".....", ".....", "..1..", ".....", "....."},
         {"..1..", ".111.", "11111", ".111.", "..1.."}},
        {"labels grow into the background only, the highest wins a voxel both reach", Mode::Dilation, 1, {"1.2....", "...34.."},
         {"12234..", "1.3344."}},
        {"erosion keeps the frame's border as inside", Mode::Erosion, 1, {"22222", "22222", "22222", "....."},
         {"22222", "22222", ".....", "....."}},
        {"opening cuts a thin spur off", Mode::Opening, 1, {".......", ".111...", ".111111", ".111...", "......."},
         {".......", "..11...", ".1111..", "..11...", "......."}},
        {"closing fills a one-voxel gap", Mode::Closing, 1, {"11.11"}, {"11111"}},
        {"a size below 1 changes nothing", Mode::Dilation, 0, {"..1.."}, {"..1.."}},
    };
    for (Case const& c : cases)
    {
        auto labels = drawnLabels(c.before);
        // The operation changes the set in place. A size of 0 also returns true: doing nothing
        // counts as success, not as a refusal.
        EXPECT_TRUE(Utils::applyMorphoOperation(*labels, c.mode, c.size)) << c.what;
        EXPECT_EQ(drawingOf(*labels), c.after) << c.what;
    }

    // A volume grows in 3D: a voxel dilated by 1 takes its six face neighbours.
    auto volume = std::make_unique<SharedImageSet>(zeroFrame<std::uint8_t>({3, 3, 3}));
    volume->mem(0)->typed<std::uint8_t>()->setValue(7, 1, 1, 1);
    ASSERT_TRUE(Utils::applyMorphoOperation(*volume, Mode::Dilation, 1));
    auto const* voxels = volume->mem(0)->typed<std::uint8_t>();
    // The centre and its six face neighbours make 7 voxels; that the label is 7 as well is a
    // coincidence.
    EXPECT_EQ(std::count(voxels->pointer(), voxels->pointer() + 27, std::uint8_t(7)), 7);

    // Not a label map: refused, nothing changed.
    SharedImageSet scan(zeroFrame<std::uint16_t>({3, 1, 1}));
    EXPECT_FALSE(Utils::applyMorphoOperation(scan, Mode::Dilation, 1));
}

TEST(ImageUtilsTest, MorphologyOfMoreThanFiveRunsInPassesOfAtMostFive)
{
    using Mode = MorphologicalOperationsAlgorithm::OperationMode;
    // The point lies 15 voxels from every edge and the largest size used is 12, so the border of
    // the frame cannot influence the shapes.
    auto point = [] {
        std::vector<std::string> rows(31, std::string(31, '.'));
        rows[15][15] = '1';
        return drawnLabels(rows);
    };
    // Builds the expected result by running the algorithm directly, one pass for each size, with
    // every pass working on the labels the previous one left. A size given here is not split up,
    // which the last check of the test relies on.
    auto passes = [&point](std::vector<int> const& sizes) {
        auto labels = point();
        for (int size : sizes)
        {
            MorphologicalOperationsAlgorithm pass(*labels);
            pass.setOperationMode(Mode::Dilation);
            pass.setOperationSize(size);
            pass.compute();
            EXPECT_EQ(pass.status(), Algorithm::Success);
        }
        return drawingOf(*labels);
    };
    // A size is used up in steps of 5 with the rest last, so 12 becomes 5, 5 and 2.
    for (auto const& [size, sizes] : std::vector<std::pair<int, std::vector<int>>>{{5, {5}}, {6, {5, 1}}, {12, {5, 5, 2}}})
    {
        auto labels = point();
        ASSERT_TRUE(Utils::applyMorphoOperation(*labels, Mode::Dilation, size));
        EXPECT_EQ(drawingOf(*labels), passes(sizes)) << size;
    }
    // Passes reach less far on the diagonals than one ball of the whole size would.
    EXPECT_NE(passes({5, 5, 2}), passes({12}));
}
