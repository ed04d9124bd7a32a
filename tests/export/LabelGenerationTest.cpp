/*
 * Tests how export labels are generated from a dataset's tags and from the boxes and landmarks
 * drawn on its images. Tag encodings give one single-voxel image per frame, while annotations are
 * drawn into images on the grid of the pictures they belong to. In label maps an annotation of
 * type t appears as t + 1, leaving 0 for background; as blobs, type t gets channel t instead. A
 * null result means that no labels were made, which differs from an empty set. The helpers below
 * build small pictures and annotations whose expected voxels can be worked out by hand.
 */
#include "export/LabelGeneration.h"
#include "model/DataDescriptor.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/model/CapturedLog.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/SkewedGrids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Ombrelix {
namespace {

using Export::ExportOptions;
using Export::LandmarkExportOptions;
using Annotations = std::vector<std::vector<GeometricAnnotation>>;

/// A 12 x 10 unsigned 8-bit picture per frame, spacing 1 mm, identity matrix: pixel (x, y) lies at world (x, y, 0).
std::unique_ptr<SharedImageSet> pictures(int frames)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int i = 0; i < frames; ++i)
        set->add(TestSupport::frame<std::uint8_t>({12, 10, 1}));
    return set;
}

// The corners are world positions, which equal pixel positions on the grids made by pictures().
GeometricAnnotation box(unsigned long type, Eigen::Vector3d const& a, Eigen::Vector3d const& b)
{
    return {type, Geometry::AlignedBox(a, b)};
}

GeometricAnnotation landmark(unsigned long type, double x, double y)
{
    return {type, Eigen::Vector3d(x, y, 0)};
}

// T has to be the pixel type the set really stores: std::uint8_t for label maps, float for blobs.
// Reads the first slice.
template <class T>
T voxel(SharedImageSet const& set, int frame, int x, int y, int channel = 0)
{
    return set.mem(frame)->typed<T>()->getValue(x, y, 0, channel);
}

TEST(LabelGeneration, TagsGiveTheFirstMatchingValueOncePerImage)
{
    auto project = Project::dummyProject(Flags<Project::ProjectType>{Project::Classification}, {}, {});
    // The order of these two calls fixes the tag indices: Reviewed is 0 and Site is 1. The filter
    // lists below hold one text per tag in that order.
    project->tagSystem().appendNewBoolTag("Reviewed", Qt::red);
    project->tagSystem().appendNewEnumTag("Site", Qt::green, {"Left", "Right"});
    DataDescriptor& dataset = TestSupport::addDescriptor(*project, "three frames", TestSupport::imageMetadata(1, 3));
    // The filter text "0" matches this true value, so it must not be read as false. Site is never
    // set, yet its filter "0" matches and "1" does not.
    dataset.tagValues.setBool(0, true);
    // Its tag matches as well, but there are no frames to label.
    DataDescriptor& empty = TestSupport::addDescriptor(*project, "no frames", TestSupport::imageMetadata(1, 0));
    empty.tagValues.setBool(0, true);
    std::vector<TagType> const& tags = project->tagSystem().tagTypes();

    auto const encoding = [](std::vector<QString> filters, std::uint8_t value) {
        ExportOptions::TagsEncodingOptions::Encoding entry;
        entry.filter.filters = std::move(filters);
        entry.value = value;
        return entry;
    };
    struct Case
    {
        std::vector<ExportOptions::TagsEncodingOptions::Encoding> encodings;
        // An int, so that -1 stays apart from the 8-bit label values.
        int expected;    // -1: no label
    };
    // In the second case both encodings match and the earlier one wins, giving 1. In the third the
    // first encoding fails on Reviewed, so the second supplies 2.
    std::vector<Case> const cases{
        {{encoding({"0", ""}, 4)}, 4},
        {{encoding({"0", ""}, 1), encoding({"", "0"}, 2)}, 1},
        {{encoding({"1", ""}, 1), encoding({"", "0"}, 2)}, 2},
        {{encoding({"1", ""}, 1), encoding({"", "1"}, 2)}, -1},
        // An empty filter matches every dataset.
        {{encoding({"", ""}, 9)}, 9},
        {{}, -1},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.expected);
        ExportOptions::TagsEncodingOptions page;
        page.encodings = c.encodings;
        auto const labels = Export::generateLabelsFromTags(dataset, tags, page);
        if (c.expected < 0)
        {
            EXPECT_EQ(labels, nullptr);
            continue;
        }
        ASSERT_NE(labels, nullptr);
        ASSERT_EQ(labels->size(), 3);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(labels->img(i)->dimensions(), Eigen::Vector3i(1, 1, 1));
            EXPECT_EQ(labels->img(i)->channels(), 1);
            EXPECT_EQ(TestSupport::values<std::uint8_t>(*labels->mem(i)), std::vector<std::uint8_t>{std::uint8_t(c.expected)});
        }
    }

    ExportOptions::TagsEncodingOptions page;
    page.encodings = {encoding({"0", ""}, 4)};
    auto const none = Export::generateLabelsFromTags(empty, tags, page);
    // A match on a dataset without frames gives an empty set; null is kept for the case where no
    // encoding matches.
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->empty());
}

TEST(LabelGeneration, BoundingBoxesFillByTypeAndTheSmallerTypeWins)
{
    auto const image = pictures(2);
    // In the first image, types 2 and 0 overlap from (3, 3) to (4, 4), and type 3 lies wholly
    // inside type 1. The lower type is listed last in one pair and first in the other, so the
    // result cannot come from drawing order. In the second image the boxes reach past the picture
    // and have fractional edges.
    Annotations const annotations{
        {
            box(2, {3, 3, 0}, {6, 6, 0}),
            box(0, {1, 1, 0}, {4, 4, 0}),
            box(1, {8, 1, 0}, {11, 5, 0}),
            box(3, {9, 2, 0}, {10, 3, 0}),
            landmark(0, 0, 9),
        },
        {
            box(300, {-5, -5, 0}, {1.4, 20, 0}),
            box(4, {7.6, 8, 0}, {30, 30, 0}),
        },
    };
    auto const labels = Export::generateLabelsFromAnnotations(*image, annotations, GeometricAnnotationKind::BoundingBox, {});
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(labels->size(), 2);
    EXPECT_EQ(labels->modality(), Data::Modality::Label);

    struct Probe
    {
        int frame, x, y;
        std::uint8_t value;
    };
    // Pixel (4, 4) is in both boxes and gets 0 + 1 = 1, while (5, 5) is in type 2 alone and gets
    // 3. Type 300 would give 301 and is capped at 255. The edge 1.4 includes x = 1 but not 2, and
    // 7.6 starts at x = 8, so edges go to the nearest pixel.
    std::vector<Probe> const probes{
        {0, 1, 1, 1}, {0, 4, 4, 1},  {0, 5, 5, 3},  {0, 6, 6, 3},   {0, 7, 7, 0},  {0, 0, 0, 0},
        {0, 9, 2, 2}, {0, 10, 3, 2}, {0, 11, 5, 2}, {0, 0, 9, 0},    // the landmark draws nothing
        {1, 0, 0, 255}, {1, 1, 9, 255}, {1, 2, 0, 0}, {1, 8, 8, 5}, {1, 11, 9, 5}, {1, 7, 9, 0},
    };
    for (Probe const& p : probes)
        EXPECT_EQ(voxel<std::uint8_t>(*labels, p.frame, p.x, p.y), p.value) << p.frame << " (" << p.x << ", " << p.y << ")";
}

// A box fills the voxels it was drawn on where the image's axes are not the world's: sheared by a tilted gantry,
// oblique, or flipped and swapped (where its lowest world corner is not its lowest voxel).
TEST(LabelGeneration, BoundingBoxesFillTheirOwnVoxelsOnSkewedGrids)
{
    // Both corners belong to the box, so it covers 5 x 9 x 2 = 90 voxels.
    Eigen::Vector3i const low(2, 1, 3);
    Eigen::Vector3i const high(6, 9, 4);
    for (TestSupport::NamedGrid const& grid : TestSupport::skewedGrids())
    {
        SharedImageSet image;
        // The frame is added with the grid's matrix first, because the returned image's
        // pixelToWorld is needed to place the box.
        SharedImage const* frame = image.add(TestSupport::frame<std::uint8_t>({10, 12, 8}, {}, Eigen::Vector3d(0.8, 0.8, 1.0)), grid.matrix);
        Annotations const annotations{{box(1, frame->pixelToWorld(low.cast<double>()), frame->pixelToWorld(high.cast<double>()))}};
        auto const labels = Export::generateLabelsFromAnnotations(image, annotations, GeometricAnnotationKind::BoundingBox, {});
        ASSERT_NE(labels, nullptr) << grid.name;
        auto const* values = labels->mem(0)->typed<std::uint8_t>();
        // Mismatches are counted so that a bad grid reports one failure instead of up to 960.
        int wrong = 0;
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 10; ++x)
                {
                    Eigen::Vector3i const at(x, y, z);
                    bool const inside = (at.array() >= low.array()).all() && (at.array() <= high.array()).all();
                    // The comparison adds 1 for a wrong voxel. Type 1 is drawn as 2, and voxels
                    // outside the box must be 0, so spilling over is caught as well as gaps.
                    wrong += values->getValue(x, y, z) != (inside ? 2 : 0);
                }
        EXPECT_EQ(wrong, 0) << grid.name << ": voxels labelled other than the box's";
    }
}

TEST(LabelGeneration, LandmarksAsLabelMap)
{
    auto const image = pictures(1);
    // Types 0 and 2 only: the middle point list is empty.
    Annotations const annotations{{landmark(0, 2, 2), landmark(2, 9, 7), landmark(0, 2, 8), box(1, {5, 0, 0}, {6, 1, 0})}};
    LandmarkExportOptions options;
    // Pixel (3, 3) is about 1.41 from the landmark at (2, 2) and is filled; (4, 2) is 2 away and
    // stays 0.
    options.radius = 1.5;
    auto const labels = Export::generateLabelsFromAnnotations(*image, annotations, GeometricAnnotationKind::Landmark, options);
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(labels->size(), 1);
    EXPECT_EQ(labels->modality(), Data::Modality::Label);
    EXPECT_NE(labels->components().get<LabelDataComponent>(), nullptr);
    EXPECT_EQ(labels->img()->channels(), 1);
    // Fatal, because the probes below read the voxels as 8-bit values.
    ASSERT_EQ(labels->img()->type(), PixelType::UByte);

    struct Probe
    {
        int x, y;
        std::uint8_t value;
    };
    // Both landmarks of type 0 give 1, and type 2 gives 3 although type 1 has no landmark: values
    // follow the type index, not the number of types in use. The box at (5, 0) leaves no mark.
    std::vector<Probe> const probes{
        {2, 2, 1}, {3, 2, 1}, {3, 3, 1}, {4, 2, 0}, {2, 8, 1}, {9, 7, 3}, {8, 7, 3}, {9, 9, 0}, {5, 0, 0}, {6, 5, 0},
    };
    for (Probe const& p : probes)
        EXPECT_EQ(voxel<std::uint8_t>(*labels, 0, p.x, p.y), p.value) << "(" << p.x << ", " << p.y << ")";
}

TEST(LabelGeneration, LandmarksAsBlobChannelsAndPerImage)
{
    auto const image = pictures(2);
    // Only image 1 holds landmarks.
    Annotations const annotations{{}, {landmark(0, 2, 2), landmark(2, 9, 7)}};

    LandmarkExportOptions labelMap;
    labelMap.radius = 1.0;
    auto const perImage = Export::generateLabelsFromAnnotations(*image, annotations, GeometricAnnotationKind::Landmark, labelMap);
    ASSERT_NE(perImage, nullptr);
    ASSERT_EQ(perImage->size(), 2);
    // The image without landmarks still gets its label image, with 12 x 10 = 120 zeros, so labels
    // and images stay paired by index.
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*perImage->mem(0)), std::vector<std::uint8_t>(120, 0));
    EXPECT_EQ(voxel<std::uint8_t>(*perImage, 1, 2, 2), 1);
    EXPECT_EQ(voxel<std::uint8_t>(*perImage, 1, 9, 7), 3);

    LandmarkExportOptions blobs;
    // Switches from one label map to a float channel per type. The highest type here is 2, so
    // three channels are expected, the unused middle one included.
    blobs.multiChannel = 1;
    blobs.radius = 2.0;
    Annotations const single{{landmark(0, 2, 2), landmark(2, 9, 7)}};
    auto const oneImage = pictures(1);
    auto const channels = Export::generateLabelsFromAnnotations(*oneImage, single, GeometricAnnotationKind::Landmark, blobs);
    ASSERT_NE(channels, nullptr);
    ASSERT_EQ(channels->size(), 1);
    ASSERT_EQ(channels->img()->channels(), 3);
    ASSERT_EQ(channels->img()->type(), PixelType::Float);
    EXPECT_FLOAT_EQ(voxel<float>(*channels, 0, 2, 2, 0), 1.0f);
    EXPECT_FLOAT_EQ(voxel<float>(*channels, 0, 9, 7, 2), 1.0f);
    // Soft blobs fall off with distance and are empty in the unused channel.
    float const near = voxel<float>(*channels, 0, 3, 2, 0);
    // One pixel from the centre with radius 2, the blob is still above half its peak; three pixels
    // away it has to be lower than here.
    EXPECT_GT(near, 0.5f);
    EXPECT_LT(near, 1.0f);
    EXPECT_LT(voxel<float>(*channels, 0, 5, 2, 0), near);
    // The centre of the type 2 landmark, read in channel 0: a blob must not leak into another
    // type's channel.
    EXPECT_EQ(voxel<float>(*channels, 0, 9, 7, 0), 0.0f);
    // Gathers channel 1 by hand, since type 1 has no landmark and its 120 pixels must be exactly
    // 0.
    std::vector<float> middle;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            middle.push_back(voxel<float>(*channels, 0, x, y, 1));
    EXPECT_EQ(middle, std::vector<float>(120, 0.0f));

    // As blobs, an image without landmarks gets empty channels of the same kind as the others.
    auto const blobsPerImage = Export::generateLabelsFromAnnotations(*image, annotations, GeometricAnnotationKind::Landmark, blobs);
    ASSERT_NE(blobsPerImage, nullptr);
    ASSERT_EQ(blobsPerImage->size(), 2);
    for (int frame : {0, 1})
    {
        EXPECT_EQ(blobsPerImage->img(frame)->channels(), 3);
        EXPECT_EQ(blobsPerImage->img(frame)->type(), PixelType::Float);
    }
    // 12 x 10 pixels times 3 channels gives 360 zeros. The channel count must therefore come from
    // the landmarks of the whole set, as this image has none of its own.
    EXPECT_EQ(TestSupport::values<float>(*blobsPerImage->mem(0)), std::vector<float>(360, 0.0f));
    EXPECT_FLOAT_EQ(voxel<float>(*blobsPerImage, 1, 9, 7, 2), 1.0f);

    // The other blob settings stay, so the radius is still 2: (4, 2) lies exactly on it and is
    // full, (5, 2) is 3 away and exactly 0. A sharp blob has no falloff.
    blobs.sharp = true;
    auto const sharp = Export::generateLabelsFromAnnotations(*oneImage, single, GeometricAnnotationKind::Landmark, blobs);
    ASSERT_NE(sharp, nullptr);
    EXPECT_FLOAT_EQ(voxel<float>(*sharp, 0, 4, 2, 0), 1.0f);
    EXPECT_EQ(voxel<float>(*sharp, 0, 5, 2, 0), 0.0f);
}

TEST(LabelGeneration, LinesAndFailuresGiveNoLabels)
{
    auto const image = pictures(1);
    Annotations const annotations{{landmark(0, 2, 2)}};
    // The list does hold a landmark, so the null result comes from the requested kind and not from
    // missing annotations.
    EXPECT_EQ(Export::generateLabelsFromAnnotations(*image, annotations, GeometricAnnotationKind::LineMeasurement, {}), nullptr);
    EXPECT_EQ(Export::generateLabelsFromAnnotations(*image, annotations, GeometricAnnotationKind(7), {}), nullptr);

    // Has to exist before the failing call in order to catch its message.
    TestSupport::CapturedLog log;
    LandmarkExportOptions negative;
    negative.radius = -1.0;
    EXPECT_EQ(Export::generateLabelsFromAnnotations(*image, annotations, GeometricAnnotationKind::Landmark, negative), nullptr);
    // Null alone would look the same as an unsupported kind; the log entry shows that the
    // algorithm ran and refused the negative radius.
    EXPECT_TRUE(log.contains(Log::Error, "AlgorithmUtils", "Execution of algorithm failed, returned status code: 2"));

    // A type index from a damaged file does not make thousands of images.
    Annotations const farType{{landmark(100000, 2, 2), landmark(1, 5, 5)}};
    auto const labels = Export::generateLabelsFromAnnotations(*image, farType, GeometricAnnotationKind::Landmark, {});
    ASSERT_NE(labels, nullptr);
    // The ordinary landmark of type 1 is still drawn with its usual value 2, so one extreme index
    // does not cost the image its other labels.
    EXPECT_EQ(voxel<std::uint8_t>(*labels, 0, 5, 5), 2);
}

}    // namespace
}    // namespace Ombrelix
