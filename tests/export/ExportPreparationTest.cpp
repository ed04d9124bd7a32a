/*
 * Checks the steps that turn a stored dataset into what an export writes: fetching its labels,
 * then baking, resampling, cropping, filtering, flipping and splitting the images together with
 * them. The tests on the fixture store labels in a temporary project and read them back through
 * the Export functions; the others build small images in memory. Where geometry changes, voxels
 * are filled from a linear function of their world position, so the expected value can be
 * recomputed afterwards from the image's own placement. Tests with several inputs loop over a
 * local table of cases.
 */
#include "export/ExportPreparation.h"

#include "sdk/core/Log.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/seg/BakeTransformationAlgorithm.h"
#include "sdk/seg/ImageResamplingAlgorithm.h"
#include "sdk/seg/LabelMap.h"
#include "tests/export/ExportTestImages.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/python/PythonTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

float smooth(Eigen::Vector3d const& world)
{
    // Linear in the position, so linear interpolation reproduces it up to rounding. The three
    // weights differ, so swapped or mirrored axes change the value: world (1, 2, 3) gives 1 + 4 -
    // 1.5 = 3.5.
    return float(world.x() + 2.0 * world.y() - 0.5 * world.z());
}

/// Expects every voxel of `set`'s frames to hold `smooth` of its world position (within `tolerance`).
void expectWorldValues(SharedImageSet const& set, double tolerance)
{
    for (int i = 0; i < set.size(); ++i)
    {
        auto const* voxels = set.mem(i)->typed<float>();
        // A fatal assertion returns from this helper only; the calling test goes on, already
        // marked as failed.
        ASSERT_NE(voxels, nullptr);
        for (int z = 0; z < voxels->slices(); ++z)
            for (int y = 0; y < voxels->height(); ++y)
                for (int x = 0; x < voxels->width(); ++x)
                    ASSERT_NEAR(voxels->getValue(x, y, z), smooth(set.get(i)->pixelToWorld(Eigen::Vector3d(x, y, z))), tolerance)
                        << "frame " << i << " voxel " << x << " " << y << " " << z;
    }
}

// Takes ownership of the map and leaves the annotations unset, which gives a label made of voxels
// alone.
Export::Label labelOf(std::unique_ptr<SharedImageSet> labelMap)
{
    Export::Label label;
    label.labelMap = std::move(labelMap);
    return label;
}

// The position is the same for each landmark because the tests that use it tell landmarks apart by
// type only.
GeometricAnnotation landmark(unsigned long type)
{
    return GeometricAnnotation{type, Eigen::Vector3d(1, 1, 0)};
}

}    // namespace

// Gives each test its own project on disk with one dataset, plus a separate 6 x 4 x 1 image that
// the loaded labels have to fit. The image is never saved to the dataset; it is handed to the load
// calls directly.
class PixelwiseLabelMapTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, since saving and loading label maps goes
    // through the registered algorithms.
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    /// Gives the record a stored file with `bytes` and marks it as holding data.
    static void giveData(DataDescriptor::TypeSpecificData& record, QByteArray const& bytes)
    {
        // QFile does not create folders, and a record that was never saved may not have one yet.
        QDir().mkpath(QFileInfo(record.dataPath()).absolutePath());
        QFile file(record.dataPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The flag is set by hand because the bytes bypass the normal save, so a test can store
        // content that no save would produce.
        record.setHasData(true);
    }

    // The order of these members matters: the project is created inside the folder and the dataset
    // is a reference into the project. Destruction runs backwards, so the folder is removed last.
    QTemporaryDir m_dir;
    std::unique_ptr<Project> m_project = Project::createNewLocalProject(localSettings(m_dir.path()), organAndVesselLayers(), pointLayer());
    DataDescriptor& m_dataset = addDescriptor(*m_project, "chest", imageMetadata(1, 1), DataSource::ownCopy());
    std::unique_ptr<SharedImageSet> m_image = std::make_unique<SharedImageSet>(frame<short>({6, 4, 1}));
};

TEST_F(PixelwiseLabelMapTest, MissingLabelMapIsEmptyOnlyWhenConsideredAnnotated)
{
    // With nothing stored and the dataset not considered annotated, the result is a success that
    // holds null. Callers have to tell this from an error, which is why both are checked.
    auto none = Export::loadPixelwiseLabelMap(m_dataset, 0, *m_image, false, nullptr);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none.value(), nullptr);

    // Considered annotated, the same absence means that somebody looked and found nothing, so a
    // blank map on the image's grid is returned: 6 * 4 * 1 = 24 zeros.
    auto empty = Export::loadPixelwiseLabelMap(m_dataset, 0, *m_image, true, nullptr);
    ASSERT_TRUE(empty) << empty.error();
    ASSERT_NE(empty.value(), nullptr);
    EXPECT_EQ(Seg::isCompatibleLabelMap(*m_image, *empty.value(), true), Seg::LabelValidity::Valid);
    EXPECT_EQ(values<std::uint8_t>(*empty.value()->mem(0)), std::vector<std::uint8_t>(24, 0));
}

TEST_F(PixelwiseLabelMapTest, StoredLabelMapIsFittedToTheImageAndNamedAfterTheLayer)
{
    // Stored with another size: it is resampled onto the image's grid.
    auto stored = std::make_unique<SharedImageSet>(frame<std::uint8_t>({3, 2, 1}, {1, 1, 2, 1, 1, 2}, {2, 2, 1}));
    // The stored grid of 3 x 2 voxels at 2 mm covers 6 x 4 mm, the same area as the image, so only
    // the resolution differs.
    stored->setModality(Data::Modality::Label);
    ASSERT_TRUE(m_dataset.pixelwise(0)->saveLabelMap(*stored, true, "", nullptr));

    auto loaded = Export::loadPixelwiseLabelMap(m_dataset, 0, *m_image, false, nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_NE(loaded.value(), nullptr);
    SharedImageSet const& labels = *loaded.value();
    EXPECT_EQ(Seg::isCompatibleLabelMap(*m_image, labels, true), Seg::LabelValidity::Valid);
    // Image voxel (x, y) lies on label voxel (x / 2, y / 2) of the stored map.
    EXPECT_EQ(labels.mem(0)->typed<std::uint8_t>()->getValue(4, 2), 2);
    // Voxel (2, 2) lies on stored voxel (1, 1), index 1 + 3 * 1 = 4, which holds 1. Voxel (4, 2)
    // above lies on (2, 1), index 5, which holds 2.
    EXPECT_EQ(labels.mem(0)->typed<std::uint8_t>()->getValue(2, 2), 1);
    auto const* names = labels.components().get<LabelDataComponent>();
    ASSERT_NE(names, nullptr);
    // The map was saved without naming its values, so the name has to come from the project's
    // layer. The optional is checked first because the next line dereferences it.
    ASSERT_TRUE(names->labelConfig(2).has_value());
    EXPECT_EQ(names->labelConfig(2)->name, "Spleen");
}

TEST_F(PixelwiseLabelMapTest, ALabelMapMadeForAnotherImageIsAnErrorNotAnEmptyLabel)
{
    // The image is 6 x 4 voxels of 1 mm. A map covering the same 6 x 4 mm on a coarser grid fits (above); these were
    // made for other images and would be resampled into all background or a cut.
    struct Case
    {
        char const* what;
        // A factory instead of a finished image: the vector is filled from an initializer list,
        // which copies its elements, and a unique_ptr cannot be copied.
        std::function<std::unique_ptr<SharedImageSet>()> make;
        char const* reason;
    };
    // Each case breaks one property: the number of slices, the area covered, or the number of
    // frames while the grid of each frame matches.
    std::vector<Case> const cases{
        {"a volume", [] { return std::make_unique<SharedImageSet>(frame<std::uint8_t>({6, 4, 24}, {1})); }, "frame 1 of the label map has 6 x 4 x 24 voxels"},
        {"a larger picture", [] { return std::make_unique<SharedImageSet>(frame<std::uint8_t>({64, 56, 1}, {1})); }, "covering 64 x 56 x 1, the image 6 x 4 x 1"},
        {"more frames",
         [] {
             auto labels = std::make_unique<SharedImageSet>(frame<std::uint8_t>({6, 4, 1}, {1}));
             labels->add(frame<std::uint8_t>({6, 4, 1}, {1}));
             return labels;
         },
         "the label map has 2 frames, the image 1"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto stored = c.make();
        stored->setModality(Data::Modality::Label);
        // Each pass saves over the map of the pass before, so the load that follows sees only the
        // current case.
        ASSERT_TRUE(m_dataset.pixelwise(0)->saveLabelMap(*stored, true, "", nullptr));
        auto loaded = Export::loadPixelwiseLabelMap(m_dataset, 0, *m_image, false, nullptr);
        ASSERT_FALSE(loaded);
        // The message has a fixed lead that names the dataset, followed by the reason of the case;
        // both parts are checked separately.
        EXPECT_NE(loaded.error().find("The label map of dataset 'chest' does not fit its image: "), std::string::npos) << loaded.error();
        EXPECT_NE(loaded.error().find(c.reason), std::string::npos) << loaded.error();
    }
}

TEST_F(PixelwiseLabelMapTest, UnreadableLabelMapIsAnErrorNotAnEmptyLabel)
{
    giveData(*m_dataset.pixelwise(0), "not a container");
    // Being considered annotated may only turn a missing map into a blank one. A file that is
    // there but cannot be parsed has to fail both ways, or its labels would be exported as
    // background.
    for (bool considered : {false, true})
    {
        auto loaded = Export::loadPixelwiseLabelMap(m_dataset, 0, *m_image, considered, nullptr);
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.error().find("The label map of dataset 'chest' could not be read"), std::string::npos) << loaded.error();
    }
    // Layer 7 does not exist; even for a dataset considered annotated this is an error and not a
    // blank map.
    EXPECT_FALSE(Export::loadPixelwiseLabelMap(m_dataset, 7, *m_image, true, nullptr));
}

TEST_F(PixelwiseLabelMapTest, AnnotationsAreOnePerFrameAndUnreadableOnesAreAnError)
{
    // The result nests two answers: the outer one says whether loading worked, the inner optional
    // whether there are annotations at all.
    auto none = Export::loadGeometricAnnotations(m_dataset, 0, 3, false, nullptr);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none.value().has_value());

    auto empty = Export::loadGeometricAnnotations(m_dataset, 0, 3, true, nullptr);
    ASSERT_TRUE(empty) << empty.error();
    ASSERT_TRUE(empty.value().has_value());
    // One empty list for each of the 3 frames asked for, so callers can index by frame without a
    // special case.
    EXPECT_EQ(empty.value()->size(), 3u);

    // Three lists are stored next, one per frame, so the dataset is made to declare three images
    // first.
    m_dataset.imageMetadata.images = 3;
    Export::FrameAnnotations stored{{landmark(0)}, {}, {landmark(0), landmark(0)}};
    ASSERT_TRUE(m_dataset.geometricAnnotations(0)->saveAnnotations(stored, true, "", nullptr));
    // Only 2 of the 3 stored frames are asked for: the lists of frames 0 and 1 come back and the
    // two landmarks of frame 2 are left out.
    auto loaded = Export::loadGeometricAnnotations(m_dataset, 0, 2, false, nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded.value().has_value());
    ASSERT_EQ(loaded.value()->size(), 2u);
    EXPECT_EQ((*loaded.value())[0].size(), 1u);
    EXPECT_TRUE((*loaded.value())[1].empty());

    // Unreadable annotations fail the part whatever the record's flag says: they are unknown, not absent.
    giveData(*m_dataset.geometricAnnotations(0), "\x01\x02 garbage {");
    for (bool flagged : {true, false})
    {
        // giveData left the flag set. The second pass clears it, so the error then has to come
        // from the file that is still there.
        m_dataset.geometricAnnotations(0)->setHasData(flagged);
        auto unreadable = Export::loadGeometricAnnotations(m_dataset, 0, 2, false, nullptr);
        ASSERT_FALSE(unreadable);
        EXPECT_NE(unreadable.error().find("The annotations of dataset 'chest' could not be read"), std::string::npos) << unreadable.error();
    }
}

TEST(ExportPreparationTest, AnnotationTypesFollowTheEncodingValues)
{
    // Type 2 has the value 0 and is dropped; type 3 has the value 1 and becomes type 0.
    Export::FrameAnnotations annotations{{landmark(0), landmark(2), landmark(3), landmark(1)}, {landmark(2)}, {}};
    // The two lists hold the value of each type before and after the encoding. The new type is the
    // new value minus 1, so type 1 with value 3 becomes type 2.
    Export::remapAnnotationTypes(annotations, {1, 2, 3, 4}, {1, 3, 0, 1});
    // Frames stay in the list even when all their annotations are dropped, which keeps the index
    // equal to the frame number.
    ASSERT_EQ(annotations.size(), 3u);
    std::vector<unsigned long> types;
    for (auto const& annotation : annotations[0])
        types.push_back(annotation.type);
    // The order within the frame is kept: 0, 3 and 1 become 0, 0 and 2.
    EXPECT_EQ(types, (std::vector<unsigned long>{0, 0, 2}));
    EXPECT_TRUE(annotations[1].empty());
}

TEST(ExportPreparationTest, BakeKeepsEveryVoxelInPlaceInTheWorld)
{
    Eigen::Matrix4d const rotated = placement(90, {10, -4, 2});
    struct Case
    {
        Eigen::Vector3i dimensions;
        Eigen::Matrix4d matrix;
        bool baked;
    };
    // Only the first case is baked: the second is rotated but has a single slice, and the third
    // has slices but is only shifted.
    for (Case const& c : {Case{{3, 4, 2}, rotated, true}, Case{{3, 4, 1}, rotated, false}, Case{{3, 4, 2}, placement(0, {1, 2, 3}), false}})
    {
        SharedImageSet image;
        image.add(worldFrame(c.dimensions, {1, 2, 3}, c.matrix, smooth), c.matrix);
        ASSERT_TRUE(Export::bakeOrientation(image, 0));
        // A rotation may remain in the single-slice case alone; the shifted volume had none to
        // begin with.
        EXPECT_EQ(BakeTransformationAlgorithm::hasRotation(image), !c.baked && c.dimensions.z() < 2);
        // Compared exactly, without a tolerance: an image that needs no baking must keep its
        // matrix bit for bit.
        EXPECT_EQ(image.matrix() == c.matrix, !c.baked);
        // Holds for all three cases. A quarter turn maps voxel centres onto voxel centres, so no
        // corner needs padding and the tolerance only absorbs float rounding.
        expectWorldValues(image, 1e-3);
    }

    // Frames of a multi-frame volume are baked each on its own.
    SharedImageSet frames;
    // This frame is shifted but not turned, so it has to come through unchanged although its
    // neighbour in the set is baked.
    Eigen::Matrix4d const still = placement(0, {0, 5, 0});
    frames.add(worldFrame({3, 4, 2}, {1, 2, 3}, rotated, smooth), rotated);
    frames.add(worldFrame({3, 4, 2}, {1, 2, 3}, still, smooth), still);
    ASSERT_TRUE(Export::bakeOrientation(frames, 1));
    EXPECT_FALSE(BakeTransformationAlgorithm::hasRotation(frames));
    EXPECT_EQ(frames.matrix(1), still);
    // The quarter turn moves the rotation from the matrix into the voxels, which swaps width and
    // height: 3 x 4 x 2 becomes 4 x 3 x 2.
    EXPECT_EQ(frames.img(0)->dimensions(), Eigen::Vector3i(4, 3, 2));
    expectWorldValues(frames, 1e-3);
}

TEST(ExportPreparationTest, BakeOfManyChannelsGoesBatchByBatch)
{
    auto voxels = frame<float>({2, 3, 2}, {}, Eigen::Vector3d::Ones(), 6);
    // Channels are interleaved, so i % 6 is the channel number and each channel is constant over
    // the image.
    for (std::size_t i = 0; i < voxels->elementCount(); ++i)
        (*voxels)[i] = float(i % 6);
    SharedImageSet image;
    image.add(std::move(voxels), placement(90, {0, 0, 0}));
    ASSERT_TRUE(Export::bakeOrientation(image, 2));
    EXPECT_FALSE(BakeTransformationAlgorithm::hasRotation(image));
    ASSERT_EQ(image.img()->channels(), 6);
    EXPECT_EQ(image.img()->dimensions(), Eigen::Vector3i(3, 2, 2));
    // Interpolation leaves a constant channel as it is, so the elements must still run 0 to 5 in
    // each voxel; element 8, for instance, holds 2. A lost or reordered channel breaks that
    // pattern.
    for (std::size_t i = 0; i < image.mem()->elementCount(); ++i)
        ASSERT_FLOAT_EQ(float(image.mem()->valueAsDouble(i)), float(i % 6));
}

TEST(ExportPreparationTest, PaddingModesChooseHowTheBakedCornersAreFilled)
{
    struct Case
    {
        int mode;
        bool cornersZero;
        bool logged;
    };
    // Mode 0 fills with zeros, while 1 and 2 continue the image's values. The unknown mode 5 logs
    // an error, but the bake still succeeds and fills as mode 0 does.
    for (Case const& c : {Case{0, true, false}, Case{1, false, false}, Case{2, false, false}, Case{5, true, true}})
    {
        SharedImageSet image;
        // A 4 x 4 square turned by 45 degrees needs an upright box about 5.66 wide, so the corners
        // of the box lie outside the image. With 7 in all 32 voxels, a 0 there can only be
        // padding.
        image.add(frame<float>({4, 4, 2}, std::vector<float>(32, 7.0f)), placement(45, {0, 0, 0}));
        // Created anew in each pass and before the bake, so it holds the messages of this mode
        // alone.
        TestSupport::LogCapture log;
        ASSERT_TRUE(Export::bakeOrientation(image, c.mode));
        EXPECT_EQ(log.messages(Log::Error, "Export"), c.logged ? std::vector<std::string>{"Invalid padding mode"} : std::vector<std::string>{})
            << "mode " << c.mode;
        // Element 0 is a corner of the baked grid, outside the turned square.
        EXPECT_EQ(image.mem()->valueAsDouble(0), c.cornersZero ? 0.0 : 7.0) << "mode " << c.mode;
    }
}

TEST(ExportPreparationTest, ResamplingKeepsTheImageInPlaceInTheWorld)
{
    Eigen::Matrix4d const matrix = placement(0, {5, 6, 7});
    struct Case
    {
        int target;
        Eigen::Vector3i expectedDimensions;
    };
    // Target 0 uses the spacing argument: 8 x 6 x 4 voxels of 1 mm become 4 x 3 x 2 of 2 mm.
    // Target 1 uses the dimensions argument as given.
    for (Case const& c : {Case{0, {4, 3, 2}}, Case{1, {16, 12, 8}}})
    {
        SharedImageSet image;
        image.add(worldFrame({8, 6, 4}, {1, 1, 1}, matrix, smooth), matrix);
        // The centre of n voxels is at (n - 1) / 2 in voxel coordinates, because whole numbers are
        // voxel centres: 8 voxels give 3.5.
        Eigen::Vector3d const centre = image.get()->pixelToWorld(Eigen::Vector3d(3.5, 2.5, 1.5));
        ASSERT_TRUE(Export::resampleImage(image, c.target, {2, 2, 2}, {16, 12, 8}));
        EXPECT_EQ(image.img()->dimensions(), c.expectedDimensions);
        // The cast to double comes before the division; in whole numbers 3 / 2 would lose the half
        // and shift the centre.
        Eigen::Vector3d const resampledCentre = image.get()->pixelToWorld((c.expectedDimensions.cast<double>() - Eigen::Vector3d::Ones()) / 2.0);
        EXPECT_TRUE(resampledCentre.isApprox(centre, 1e-9)) << resampledCentre.transpose();
        // Values of a linear function survive linear interpolation inside the original box.
        auto const* voxels = image.mem()->typed<float>();
        // Whole-number division is wanted here, as it picks a voxel near the middle: (2, 1, 1) or
        // (8, 6, 4). Outer voxels of the finer grid lie beyond the outermost original centres,
        // where there is nothing to interpolate between.
        Eigen::Vector3i const inner = c.expectedDimensions / 2;
        EXPECT_NEAR(voxels->getValue(inner.x(), inner.y(), inner.z()), smooth(image.get()->pixelToWorld(inner.cast<double>())), 1e-3);
    }
    SharedImageSet image(frame<float>({2, 2, 2}));
    // 2 is neither of the two targets used above, so the call has to fail.
    EXPECT_FALSE(Export::resampleImage(image, 2, {1, 1, 1}, {2, 2, 2}));
}

TEST(ExportPreparationTest, PatientInformationIsEmptiedAndOnlyDicomWarns)
{
    for (std::string const format : {"IO.NiftiIo", "DICOM.DicomIOAlgorithmFile"})
    {
        SharedImageSet image(frame<float>({2, 2, 1}));
        // The reference is read again after the removal, so the component has to be emptied in
        // place; deleting it would leave the reference dangling.
        auto& information = image.components().getOrCreate<ImageInfoDataComponent>();
        information.patientName = std::string("Doe^John");
        information.seriesInstanceUid = std::string("1.2.3");
        // A component that has nothing to do with the patient, there to show that the removal does
        // not clear everything.
        image.components().getOrCreate<DisplayOptions2d>();
        TestSupport::LogCapture log;
        Export::removePatientInformation(image, format);
        EXPECT_TRUE(information.equals(ImageInfoDataComponent()));
        EXPECT_NE(image.components().get<DisplayOptions2d>(), nullptr);
        std::vector<std::string> const expected{"Removing patient information when exporting to DICOM. This might lead to invalid DICOM files."};
        EXPECT_EQ(log.messages(Log::Warning, ""), format == "IO.NiftiIo" ? std::vector<std::string>{} : expected);
    }
}

TEST(ExportPreparationTest, FrameFilteringKeepsLabelledFramesAndNumbersThemFromOne)
{
    using Frames = std::vector<std::vector<std::uint8_t>>;
    // Frames 0 and 2 have a labelled voxel, frames 1 and 3 are blank.
    Frames const labelled{{0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 0}};
    struct Case
    {
        char const* name;
        bool onlyLabelled;
        std::vector<bool> flags;
        // The numbers of the kept source frames, counted from one.
        std::vector<std::int32_t> numbers;
    };
    // The flag list may be shorter than the frames; those past its end count as not flagged. In
    // the second case {false, true} keeps the blank frame 1 besides the two labelled ones.
    for (Case const& c : {Case{"labelled frames", true, {}, {1, 3}}, Case{"flagged frame kept", true, {false, true}, {1, 2, 3}},
                          Case{"no filtering", false, {}, {1, 2, 3, 4}}})
    {
        // The first voxel of source frame i holds 10 + i, which identifies the frame after
        // filtering.
        auto image = byteFrames({2, 2, 1}, {{10}, {11}, {12}, {13}});
        Export::Label label = labelOf(byteFrames({2, 2, 1}, labelled));
        auto numbers = Export::filterFrames(*image, label, c.flags, c.onlyLabelled);
        ASSERT_TRUE(numbers) << numbers.error();
        EXPECT_EQ(numbers.value(), c.numbers) << c.name;
        ASSERT_EQ(image->size(), int(c.numbers.size())) << c.name;
        // The label map has to lose the same frames as the image, or the labels would slide onto
        // other frames.
        ASSERT_EQ(label.labelMap->size(), int(c.numbers.size())) << c.name;
        // Number n stands for source frame n - 1, whose first voxel is 10 + n - 1 = 9 + n; number
        // 3 gives 12.
        for (std::size_t i = 0; i < c.numbers.size(); ++i)
            EXPECT_EQ(image->mem(int(i))->valueAsDouble(0), 9 + c.numbers[i]) << c.name;
    }

    // A single image is never filtered and carries no frame number.
    auto single = byteFrames({2, 2, 1}, {{10}});
    // A blank map with the filter on, which would remove this frame if there were more than one.
    Export::Label empty = labelOf(byteFrames({2, 2, 1}, {{}}));
    auto numbers = Export::filterFrames(*single, empty, {}, true);
    ASSERT_TRUE(numbers);
    EXPECT_TRUE(numbers.value().empty());
    EXPECT_EQ(single->size(), 1);

    // A label map that does not match the frames is reported.
    Export::Label mismatched = labelOf(byteFrames({2, 2, 1}, {{1}}));
    auto pair = byteFrames({2, 2, 1}, {{}, {}});
    EXPECT_FALSE(Export::filterFrames(*pair, mismatched, {}, true));
}

TEST(ExportPreparationTest, FrameFilteringWithoutLabelMapUsesAnnotationsOrFlags)
{
    struct Case
    {
        char const* name;
        std::optional<Export::FrameAnnotations> annotations;
        std::vector<bool> flags;
        std::vector<std::int32_t> numbers;
    };
    // In the first case frames 1 and 3 have landmarks and the single flag adds frame 0, which
    // gives 1, 2 and 4. Without any annotations the flags decide alone.
    for (Case const& c : {Case{"annotations", Export::FrameAnnotations{{}, {landmark(0)}, {}, {landmark(1)}}, {true}, {1, 2, 4}},
                          Case{"flags only", std::nullopt, {false, false, true, true}, {3, 4}}})
    {
        auto image = byteFrames({2, 2, 1}, {{10}, {11}, {12}, {13}});
        Export::Label label;
        // Copied from the case, since filterFrames shortens the label's annotations in place.
        label.annotations = c.annotations;
        auto numbers = Export::filterFrames(*image, label, c.flags, true);
        ASSERT_TRUE(numbers) << numbers.error();
        EXPECT_EQ(numbers.value(), c.numbers) << c.name;
        ASSERT_EQ(image->size(), int(c.numbers.size())) << c.name;
        for (std::size_t i = 0; i < c.numbers.size(); ++i)
            EXPECT_EQ(image->mem(int(i))->valueAsDouble(0), 9 + c.numbers[i]) << c.name;
        if (label.annotations)
        {
            ASSERT_EQ(label.annotations->size(), c.numbers.size()) << c.name;
            // Entry 2 of the shortened list is source frame 3, the one that carries the landmark
            // of type 1.
            EXPECT_EQ(label.annotations->at(2).at(0).type, 1u) << c.name;
        }
    }
}

TEST(ExportPreparationTest, CroppingCutsTheRegionOfInterestOnAnyGrid)
{
    Eigen::Matrix4d const matrix = placement(0, {3, 2, 1});
    SharedImageSet image;
    image.add(worldFrame({8, 6, 4}, {1, 1, 1}, matrix, smooth), matrix);
    RegionOfInterest region;
    // Both are margins in voxels, not corners: lower is cut off at the start of each axis and
    // upper at its end. That leaves 8 - 1 - 3 = 4, 6 - 2 - 1 = 3 and 4 - 1 - 1 = 2 voxels.
    region.lower = {1, 2, 1};
    region.upper = {3, 1, 1};
    // The margins count voxels of this grid. It is recorded before the image is resampled, so the
    // region can still be placed in the world afterwards.
    region.grid = Seg::frameGeometry(*image.get());
    Eigen::Vector3d const firstKept = image.get()->pixelToWorld(Eigen::Vector3d(1, 2, 1));
    // The last kept voxel is the size minus the upper margin minus 1: 8 - 3 - 1 = 4, 6 - 1 - 1 = 4
    // and 4 - 1 - 1 = 2.
    Eigen::Vector3d const lastKept = image.get()->pixelToWorld(Eigen::Vector3d(4, 4, 2));

    // Both label maps are created before the image is resampled, so they have the region's own
    // grid.
    auto labels = Seg::createCompatibleLabelMap(image);
    auto emptied = Seg::createCompatibleLabelMap(image);
    ASSERT_TRUE(Export::cropToRegion(*labels, region));
    EXPECT_EQ(labels->img()->dimensions(), Eigen::Vector3i(4, 3, 2));
    EXPECT_TRUE(labels->get()->pixelToWorld(Eigen::Vector3d::Zero()).isApprox(firstKept));

    // On a grid of twice the resolution the same box in the world is kept.
    ASSERT_TRUE(Export::resampleImage(image, 0, {0.5, 0.5, 0.5}, {}));
    ASSERT_TRUE(Export::cropToRegion(image, region));
    EXPECT_EQ(image.img()->dimensions(), Eigen::Vector3i(8, 6, 4));
    // A 1 mm voxel splits into two of 0.5 mm whose centres lie 0.25 mm either side of the old one.
    // The first voxel therefore starts 0.25 lower and the last ends 0.25 higher.
    EXPECT_TRUE(image.get()->pixelToWorld(Eigen::Vector3d(0, 0, 0)).isApprox(firstKept - Eigen::Vector3d::Constant(0.25)));
    EXPECT_TRUE(image.get()->pixelToWorld(Eigen::Vector3d(7, 5, 3)).isApprox(lastKept + Eigen::Vector3d::Constant(0.25)));
    // Each margin is at least one original voxel, so no remaining voxel touches the border where
    // interpolation lacks a neighbour.
    expectWorldValues(image, 1e-3);

    // A region that leaves nothing is an error.
    region.lower = {5, 0, 0};
    // Along x, 8 - 5 - 3 leaves 0 voxels. The refused crop must not have changed the map, as the
    // next line checks.
    EXPECT_FALSE(Export::cropToRegion(*emptied, region));
    EXPECT_EQ(emptied->img()->dimensions(), Eigen::Vector3i(8, 6, 4));
}

TEST(ExportPreparationTest, OnlyTwoDimensionalImagesAreFlipped)
{
    struct Case
    {
        Eigen::Vector3i dimensions;
        // Governs the image alone; the labels are flipped whenever the shape calls for it.
        bool flipImage;
        bool flipped;
    };
    for (Case const& c : {Case{{2, 3, 1}, true, true}, Case{{2, 3, 1}, false, true}, Case{{6, 1, 1}, true, false}, Case{{2, 1, 3}, true, false}})
    {
        std::vector<std::uint8_t> const rows{1, 2, 3, 4, 5, 6};
        // Rows are two voxels wide: (1, 2), (3, 4), (5, 6). The flip reverses the order of the
        // rows but not the voxels within one.
        std::vector<std::uint8_t> const flippedRows{5, 6, 3, 4, 1, 2};
        // Two equal frames, so that a flip of the first frame only, or across the whole set, shows
        // up.
        auto image = byteFrames(c.dimensions, {rows, rows});
        auto labels = byteFrames(c.dimensions, {rows, rows});
        Export::flipY(*image, labels.get(), c.flipImage);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ(values<std::uint8_t>(*image->mem(i)), c.flipped && c.flipImage ? flippedRows : rows) << c.dimensions.transpose();
            EXPECT_EQ(values<std::uint8_t>(*labels->mem(i)), c.flipped ? flippedRows : rows) << c.dimensions.transpose();
        }
    }
}

TEST(ExportPreparationTest, MultiImageSplitGivesOnePartPerFrameWithItsLabels)
{
    std::vector<Export::ImagePart> parts;
    // Image and label voxels count up side by side, so a frame paired with another frame's label
    // is noticed.
    parts.push_back({byteFrames({2, 1, 1}, {{1}, {2}, {3}}), labelOf(byteFrames({2, 1, 1}, {{4}, {5}, {6}}))});
    Export::Label annotated;
    annotated.annotations = Export::FrameAnnotations{{landmark(1)}, {}};
    // The label owns its map through a unique_ptr, so it can be moved but not copied.
    parts.push_back({byteFrames({2, 1, 1}, {{7}, {8}}), std::move(annotated)});
    parts.push_back({byteFrames({2, 1, 1}, {{9}}), labelOf(byteFrames({2, 1, 1}, {{10}}))});
    parts.push_back({byteFrames({2, 1, 1}, {{11}, {12}}), Export::Label()});

    std::vector<Export::ImagePart> const split = Export::splitMultiImages(std::move(parts));
    // 3 + 2 + 1 + 2 frames, in the order of the parts and then of the frames within each part.
    ASSERT_EQ(split.size(), 8u);
    for (std::size_t i = 0; i < split.size(); ++i)
    {
        ASSERT_EQ(split[i].image->size(), 1);
        EXPECT_EQ(split[i].image->mem(0)->valueAsDouble(0), std::vector<double>({1, 2, 3, 7, 8, 9, 11, 12})[i]);
    }
    for (std::size_t i : {0u, 1u, 2u})
        EXPECT_EQ(split[i].label.labelMap->mem(0)->valueAsDouble(0), 4.0 + double(i));
    ASSERT_TRUE(split[3].label.annotations && split[4].label.annotations);
    EXPECT_EQ(split[3].label.annotations->size(), 1u);
    EXPECT_EQ(split[3].label.annotations->at(0).at(0).type, 1u);
    // A frame without annotations in an annotated part still gets its list, an empty one, rather
    // than no annotations at all.
    EXPECT_TRUE(split[4].label.annotations->at(0).empty());
    EXPECT_EQ(split[5].label.labelMap->mem(0)->valueAsDouble(0), 10.0);
    // The last part had no label, and splitting must not invent one for its frames.
    EXPECT_TRUE(split[6].label.empty());
    EXPECT_TRUE(split[7].label.empty());
}

TEST(ExportPreparationTest, GeometricEncodingDecidesBetweenLabelMapsAndCoordinates)
{
    SharedImageSet image(frame<float>({9, 9, 1}));
    auto at = [](unsigned long type, double x, double y) { return GeometricAnnotation{type, Eigen::Vector3d(x, y, 0)}; };
    Export::FrameAnnotations const annotations{{at(0, 2, 2), at(2, 6, 6), at(3, 2, 6)}};
    std::vector<std::uint16_t> const source{1, 2, 3, 4};
    std::vector<std::uint16_t> const target{1, 2, 0, 1};

    // Modes 2, 4 and 5 keep the coordinates and mode 6 gives neither form. All 3 annotations are
    // still there, also type 2 with the target value 0, so this step applies no encoding to
    // coordinates.
    for (int mode : {2, 4, 5, 6})
    {
        Export::Label const label = Export::geometricLabel(image, annotations, {mode, 1.0, false}, source, target);
        EXPECT_EQ(label.labelMap, nullptr) << mode;
        EXPECT_EQ(label.annotations.has_value(), mode != 6) << mode;
        EXPECT_EQ(label.annotations ? label.annotations->at(0).size() : 0u, mode != 6 ? 3u : 0u) << mode;
    }

    // One label map: type t has the value t + 1.
    Export::Label const map = Export::geometricLabel(image, annotations, {0, 1.0, true}, source, target);
    ASSERT_NE(map.labelMap, nullptr);
    EXPECT_EQ(Seg::isCompatibleLabelMap(image, *map.labelMap, true), Seg::LabelValidity::Valid);
    auto const* values = map.labelMap->mem()->typed<std::uint8_t>();
    // The marks have their source values 1, 3 and 4. With the target values, type 2 would be 0 and
    // vanish at (6, 6).
    EXPECT_EQ(values->getValue(2, 2), 1);
    EXPECT_EQ(values->getValue(6, 6), 3);
    EXPECT_EQ(values->getValue(2, 6), 4);

    // Blobs per type after the encoding: type 2 (value 0) is dropped, type 3 (value 1) joins type 0 in channel 0.
    Export::Label const blobs = Export::geometricLabel(image, annotations, {1, 1.0, true}, source, target);
    ASSERT_NE(blobs.labelMap, nullptr);
    MemImage const& channels = *blobs.labelMap->mem();
    EXPECT_EQ(channels.channels(), 1);
    // One channel and one slice of 9 x 9, so the index is x + 9 * y.
    auto valueAt = [&](int x, int y) { return channels.valueAsDouble(std::size_t(x + 9 * y)); };
    EXPECT_GT(valueAt(2, 2), 0.0);
    EXPECT_GT(valueAt(2, 6), 0.0);
    EXPECT_EQ(valueAt(6, 6), 0.0);

    // Boxes fill a label map.
    Export::FrameAnnotations const boxes{{GeometricAnnotation{1, Geometry::AlignedBox(Eigen::Vector3d(1, 1, 0), Eigen::Vector3d(3, 2, 0))}}};
    Export::Label const filled = Export::geometricLabel(image, boxes, {3, 1.0, false}, source, target);
    ASSERT_NE(filled.labelMap, nullptr);
    // The box is of type 1 and so gets the value 2. Its upper corner (3, 2) belongs to it, while
    // (4, 2) right beside it is background.
    EXPECT_EQ(filled.labelMap->mem()->valueAsDouble(std::size_t(3 + 9 * 2)), 2.0);
    EXPECT_EQ(filled.labelMap->mem()->valueAsDouble(std::size_t(4 + 9 * 2)), 0.0);
}
