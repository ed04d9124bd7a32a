/*
 * Checks the refinement of a label map against results that a Python script computes from the same
 * raw data, and against small masks written by hand. A generated scene goes to the script once and
 * then, case by case, through a newly made engine, and the two results are compared voxel by
 * voxel. The table of cases, the shared constants and the order of the maps in the script's output
 * depend on each other and have to change together. The remaining tests cover when a result
 * reaches the label map and which empty regions count as holes.
 */
#include "sdk/seg/LabelMapRefinement.h"
#include "sdk/seg/MaskFilters.h"
#include "tests/sdk/seg/SegTestImages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace Ombrelix;
using namespace Ombrelix::SegTest;

namespace {

constexpr std::uint8_t refinedLabel = 1;
constexpr std::uint8_t lockedLabel = 2;
constexpr std::uint8_t freeLabel = 3;

/// A label map and an image of one frame: label 1 is a hollow ball with a few specks of noise around it, label 2
/// (locked) a slab that touches the ball, label 3 (not locked) a block beside it. The image is bright on a ball a little
/// larger than the label's, dark elsewhere, with a small ripple.
struct RefinementScene
{
    // The branches run in order of priority: the shell of the ball wins over the slab, the slab
    // over the block, and noise only lands where nothing else is. On the 16 x 14 x 12 grid the
    // centre is (6.5, 6.5, 5.5) and the slab takes x 11 and 12. Voxel (11, 6, 5) is about 4.56
    // from the centre, so it goes to the ball although it lies in the slab's columns.
    explicit RefinementScene(Eigen::Vector3i const& dimensions) : dimensions(dimensions)
    {
        bool const flat = dimensions.z() == 1;
        Eigen::Vector3d const centre = (dimensions.cast<double>() - Eigen::Vector3d::Ones()) / 2.0 - Eigen::Vector3d(1, 0, 0);
        std::size_t const count = std::size_t(dimensions.prod());
        labels.resize(count);
        intensities.resize(count);
        std::size_t i = 0;
        for (int z = 0; z < dimensions.z(); ++z)
            for (int y = 0; y < dimensions.y(); ++y)
                for (int x = 0; x < dimensions.x(); ++x, ++i)
                {
                    Eigen::Vector3d offset = Eigen::Vector3d(x, y, z) - centre;
                    if (flat)
                        offset.z() = 0;
                    double const distance = offset.norm();
                    std::uint8_t value = 0;
                    // The cavity within 1.6 of the centre falls through to the later branches, so
                    // a speck of noise may land inside it as well.
                    if (distance <= 4.6 && distance > 1.6)
                        value = refinedLabel;
                    else if (x >= dimensions.x() - 5 && x <= dimensions.x() - 4 && y < dimensions.y() / 2)
                        value = lockedLabel;
                    else if (x < 3 && y >= dimensions.y() - 4)
                        value = freeLabel;
                    else if ((i * 2654435761u) % 41 == 0)
                        value = refinedLabel;
                    labels[i] = value;
                    // The ripple runs from -6 to 6, which gives 94 to 106 inside and 14 to 26
                    // outside, so the two ranges never overlap. For i = 1, 7919 % 13 is 2 and the
                    // ripple is -4. The bright radius of 5.4 against the label's 4.6 leaves a
                    // bright rim that the label does not cover.
                    intensities[i] = float((distance <= 5.4 ? 100.0 : 20.0) + double((i * 7919) % 13) - 6.0);
                }
    }

    Eigen::Vector3i dimensions;
    std::vector<std::uint8_t> labels;
    std::vector<float> intensities;
};

struct RefinementCase
{
    // The reference test compares this text with "gaussian" to decide whether ambiguous voxels are
    // excused, so renaming that entry changes what is checked.
    char const* name;
    // Receives an engine whose label, frames and locks are already set; the caller swaps the
    // result in afterwards.
    std::function<void(Seg::LabelMapRefinement&)> run;
};

// Both values go to the engine through the table below and to the script as arguments, so the two
// sides always work with the same parameters.
int const filterSize = 2;
unsigned const minimumSize = 5;

// The position in this table is the only link to the reference: entry k is compared with the k-th
// map of the script's output. A new or moved entry needs the same change in the script.
std::vector<RefinementCase> const refinementCases = {
    {"keep largest", [](Seg::LabelMapRefinement& e) { e.keepNLargestComponents(1); }},
    {"remove small", [](Seg::LabelMapRefinement& e) { e.removeSmallComponents(std::nullopt, minimumSize); }},
    {"fill holes", [](Seg::LabelMapRefinement& e) { e.fillHoles(); }},
    {"dilate", [](Seg::LabelMapRefinement& e) { e.dilate(filterSize); }},
    {"erode", [](Seg::LabelMapRefinement& e) { e.erode(filterSize); }},
    {"median", [](Seg::LabelMapRefinement& e) { e.smooth(filterSize, Seg::LabelMapRefinement::Median); }},
    {"gaussian", [](Seg::LabelMapRefinement& e) { e.smooth(filterSize, Seg::LabelMapRefinement::Gaussian); }},
    {"image-based", [](Seg::LabelMapRefinement& e) { e.imageBasedRefinement(filterSize); }},
};

// Succeeds only if the full byte count was written. The file closes when the QFile leaves scope,
// so the data is complete on disk before another process opens it.
template <class T>
bool writeRaw(QString const& path, std::vector<T> const& values)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<char const*>(values.data()), qint64(values.size() * sizeof(T))) == qint64(values.size() * sizeof(T));
}

/// The reference results of every case in table order, then the Gaussian's ambiguity mask.
std::vector<std::vector<std::uint8_t>> scipyReference(RefinementScene const& scene)
{
    // The folder and its files disappear when this function returns, which is why the output is
    // read into memory first.
    QTemporaryDir folder;
    QString const labelsPath = folder.filePath("labels.raw");
    QString const imagePath = folder.filePath("image.raw");
    QString const outPath = folder.filePath("out.raw");
    // An empty result is the failure signal; the caller's check of the number of maps then ends
    // the test.
    if (!writeRaw(labelsPath, scene.labels) || !writeRaw(imagePath, scene.intensities))
        return {};
    QString const script = TestSupport::sourceDir() + "/tests/sdk/seg/refinement_reference.py";
    // The script gets the locked labels as the list "2,1", the same two labels that refined()
    // locks in the engine.
    auto const result = TestSupport::runProcess(
        "/usr/bin/python3", {script, labelsPath, imagePath, outPath, QString::number(scene.dimensions.x()), QString::number(scene.dimensions.y()),
                             QString::number(scene.dimensions.z()), QString::number(refinedLabel), QString("%1,%2").arg(lockedLabel).arg(refinedLabel),
                             QString::number(filterSize), QString::number(minimumSize)});
    // EXPECT instead of ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    QFile out(outPath);
    if (!out.open(QIODevice::ReadOnly))
        return {};
    QByteArray const bytes = out.readAll();
    std::size_t const count = scene.labels.size();
    std::vector<std::vector<std::uint8_t>> maps;
    // Cuts the output into maps of one byte per voxel and drops an incomplete tail. For 16 x 14 x
    // 12 = 2688 voxels, eight cases and the mask make 24192 bytes; with fewer, a map is missing
    // and the caller notices by the count.
    for (std::size_t k = 0; (k + 1) * count <= std::size_t(bytes.size()); ++k)
        maps.emplace_back(bytes.begin() + qsizetype(k * count), bytes.begin() + qsizetype((k + 1) * count));
    return maps;
}

// Builds new images and a new engine for each call, so one operation never sees the result of
// another. The order matters: settings first, then the operation, then swapIn, and only then are
// the voxels read back from the label set.
std::vector<std::uint8_t> refined(RefinementScene const& scene, RefinementCase const& refinement)
{
    SharedImageSet image;
    image.add(frame<float>(scene.dimensions, scene.intensities));
    auto labels = SegTest::labelSet(scene.dimensions, scene.labels);
    Seg::LabelMapRefinement engine(image, *labels);
    engine.setAffectedLabel(refinedLabel);
    engine.setAffectedFrames(0, 1);
    engine.lockLabel(lockedLabel, true);
    // The refined label's own lock never holds back its refinement.
    engine.lockLabel(refinedLabel, true);
    refinement.run(engine);
    // swapIn reports the indices of the frames it replaced, here the only one.
    EXPECT_EQ(engine.swapIn(), std::vector<std::size_t>{0});
    return values<std::uint8_t>(*labels->mem(0));
}

// The parameter is the grid size; a z of 1 makes the scene a single slice.
class LabelMapRefinementReference : public ::testing::TestWithParam<Eigen::Vector3i>
{
};

}    // namespace

// Every operation against scipy.ndimage on a volume and on a single slice; label 2 is locked, label 3 is not.
TEST_P(LabelMapRefinementReference, EveryOperationMatchesScipy)
{
    RefinementScene const scene(GetParam());
    auto const reference = scipyReference(scene);
    // Has to be fatal: with an empty reference, the call of back() that follows would be
    // undefined.
    ASSERT_EQ(reference.size(), refinementCases.size() + 1);
    std::vector<std::uint8_t> const& ambiguous = reference.back();
    for (std::size_t k = 0; k < refinementCases.size(); ++k)
    {
        SCOPED_TRACE(refinementCases[k].name);
        std::vector<std::uint8_t> const result = refined(scene, refinementCases[k]);
        std::vector<std::uint8_t> const& expected = reference[k];
        // The mask excuses a difference for this case alone; all other operations have to agree
        // with the reference exactly.
        bool const gaussian = std::string(refinementCases[k].name) == "gaussian";
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < result.size(); ++i)
            if (result[i] != expected[i] && !(gaussian && ambiguous[i]))
                ++mismatches;
        EXPECT_EQ(mismatches, 0u);
        EXPECT_NE(result, scene.labels) << "the scene should make every operation change something";
        // Checks the lock directly on the scene's own labels, so it holds even where the mask
        // would excuse a difference.
        for (std::size_t i = 0; i < result.size(); ++i)
            if (scene.labels[i] == lockedLabel)
            {
                ASSERT_EQ(result[i], lockedLabel) << "locked voxel " << i;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(VolumeAndSlice, LabelMapRefinementReference, ::testing::Values(Eigen::Vector3i(16, 14, 12), Eigen::Vector3i(26, 22, 1)));

// Only the affected frames change; the work happens on a copy that reaches the label map with swapIn alone.
TEST(LabelMapRefinement, WorksOnACopyOfTheAffectedFramesUntilSwappedIn)
{
    Eigen::Vector3i const dimensions(6, 6, 1);
    std::vector<std::uint8_t> dot(36, 0);
    // Index 14 is x = 2, y = 2 in a row length of 6, far enough from the border for a dilation by
    // one to fit on all sides.
    dot[14] = refinedLabel;
    SharedImageSet image;
    auto labels = std::make_unique<SharedImageSet>();
    for (int f = 0; f < 3; ++f)
    {
        image.add(frame<float>(dimensions));
        labels->add(frame<std::uint8_t>(dimensions, dot));
    }
    Seg::LabelMapRefinement engine(image, *labels);
    engine.setAffectedLabel(refinedLabel);
    // The range reaches past the three frames there are; swapIn below returns frames 1 and 2, so
    // the surplus is cut off.
    engine.setAffectedFrames(1, 9);
    // Takes the copy explicitly, before an operation asks for it; the reference test runs its
    // operations without this call.
    engine.takeWorkingCopy();
    engine.dilate(1);
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(values<std::uint8_t>(*labels->mem(f)), dot) << "before swapIn, frame " << f;
    // Read before the swap, as the check further down needs the old value to show that the frame's
    // revision has grown.
    std::uint64_t const revision = labels->get(1)->memRevision();
    EXPECT_EQ(engine.swapIn(), (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(values<std::uint8_t>(*labels->mem(0)), dot);
    for (int f = 1; f < 3; ++f)
    {
        std::vector<std::uint8_t> const result = values<std::uint8_t>(*labels->mem(f));
        // One voxel dilated by one gains its four face neighbours in the slice and no diagonal
        // ones, hence five.
        EXPECT_EQ(std::count(result.begin(), result.end(), refinedLabel), 5) << "a plus of five voxels in frame " << f;
    }
    EXPECT_GT(labels->get(1)->memRevision(), revision);
    EXPECT_TRUE(engine.swapIn().empty()) << "the copy is gone after the swap";
}

// Holes are empty regions that no face-connected path joins to the grid's border: a diagonal gap does not open one,
// a gap in a slice of a volume does when the region reaches an end slice.
TEST(LabelMapRefinement, FilledHolesFollowFaceConnectivityToTheBorder)
{
    struct Case
    {
        char const* name;
        Seg::MaskFilters::Dimensions dimensions;
        // Adjacent literals join into one string with x running fastest, so a 5 x 5 slice is 25
        // characters.
        char const* mask;    // rows of x, slices one after the other
        char const* filled;
    };
    // In "diagonal gap" the empty corner meets the interior only at voxel (1, 1), whose neighbours
    // (1, 0) and (0, 1) are set, so the interior is filled while the corner, itself on the border,
    // stays empty. In "box open at its last slice" the cavity continues through (1, 1, 2), which
    // lies in an end slice, so nothing is filled.
    Case const cases[] = {
        {"closed ring", {5, 5, 1}, "11111" "10001" "10101" "10001" "11111", "11111" "11111" "11111" "11111" "11111"},
        {"diagonal gap", {5, 5, 1}, "01111" "10001" "10001" "10001" "11111", "01111" "11111" "11111" "11111" "11111"},
        {"open ring", {5, 5, 1}, "11111" "10001" "10001" "10001" "11011", "11111" "10001" "10001" "10001" "11011"},
        {"ring in the middle slice", {3, 3, 3}, "000" "000" "000" "111" "101" "111" "000" "000" "000",
         "000" "000" "000" "111" "101" "111" "000" "000" "000"},
        {"closed box", {3, 3, 3}, "111" "111" "111" "111" "101" "111" "111" "111" "111", "111" "111" "111" "111" "111" "111" "111" "111" "111"},
        {"box open at its last slice", {3, 3, 3}, "111" "111" "111" "111" "101" "111" "111" "101" "111",
         "111" "111" "111" "111" "101" "111" "111" "101" "111"},
    };
    for (Case const& c : cases)
    {
        auto const indicator = [](char const* text) {
            Seg::MaskFilters::Indicator values;
            for (char const* p = text; *p; ++p)
                values.push_back(*p == '1' ? 1 : 0);
            return values;
        };
        EXPECT_EQ(Seg::MaskFilters::filledHoles(indicator(c.mask), c.dimensions), indicator(c.filled)) << c.name;
    }
}
