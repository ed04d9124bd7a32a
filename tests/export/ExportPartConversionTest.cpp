/*
 * Checks the steps that prepare an image part and its label map for export. Images are converted
 * to float, and label maps receive the image's NIfTI information and encrypted attributes, get
 * their values replaced, and are compared with or resampled onto the image grid. The tests build
 * small images in memory and compare voxels with values worked out by hand or by a simple formula.
 * Several also check the case in which a step must leave its input unchanged.
 */
#include "export/ExportPartConversion.h"

#include "sdk/image/NiftiIODataComponent.h"
#include "sdk/seg/LabelMap.h"
#include "tests/export/ExportTestImages.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

TEST(ExportPartConversionTest, FloatConversionAppliesShiftAndScaleAndKeepsThePlacement)
{
    Eigen::Matrix4d const matrix = placement(30, {1, 2, 3});
    SharedImageSet part;
    for (short first : {0, 100})
    {
        auto voxels = frame<short>({2, 1, 1}, {short(first + 10), short(first + 20)});
        // The real value is stored / scale - shift. The stored 10 becomes 10 / 2 + 1024 = 1029,
        // and 110 in the second frame becomes 1079.
        voxels->setShiftScale(-1024, 2);
        part.add(std::move(voxels), matrix);
    }
    Export::convertToFloat(part);
    ASSERT_EQ(part.size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(values<float>(*part.mem(i)), (std::vector<float>{5 + 1024 + 50.0f * i, 10 + 1024 + 50.0f * i}));
        // Shift and scale have to be neutral afterwards, since they are now part of the voxels and
        // would otherwise be applied a second time.
        EXPECT_EQ(part.mem(i)->descriptor().shift(), 0.0);
        EXPECT_EQ(part.mem(i)->descriptor().scale(), 1.0);
        EXPECT_EQ(part.matrix(i), matrix);
    }
}

TEST(ExportPartConversionTest, LabelMapTakesNiftiInformationAndEncryptedAttributes)
{
    SharedImageSet part(frame<float>({2, 2, 1}));
    SharedImageSet labelMap(frame<std::uint8_t>({2, 2, 1}));
    // The image has neither kind of information yet. Copying must then add nothing, not even an
    // empty component or group.
    Export::copyNiftiInformation(part, labelMap);
    Export::copyEncryptedAttributes(part, labelMap);
    EXPECT_EQ(labelMap.components().get<NiftiIODataComponent>(), nullptr);
    EXPECT_EQ(labelMap.properties().subProperties("EncryptedAttributesExtension"), nullptr);

    part.components().add(std::make_unique<NiftiIODataComponent>(true, PixelType::Short));
    // Differs from the image's component in both values, so the checks below show that copying
    // replaces what the label map already had.
    labelMap.components().add(std::make_unique<NiftiIODataComponent>(false, PixelType::UByte));
    part.properties().subProperties("EncryptedAttributesExtension", true)->setParam("PatientName", std::string("Doe^Jane"));
    Export::copyNiftiInformation(part, labelMap);
    Export::copyEncryptedAttributes(part, labelMap);

    auto const* nifti = labelMap.components().get<NiftiIODataComponent>();
    ASSERT_NE(nifti, nullptr);
    EXPECT_TRUE(nifti->loadedLeftHanded);
    EXPECT_EQ(PixelType(nifti->originalDataType), PixelType::Short);
    Properties const* attributes = labelMap.properties().subProperties("EncryptedAttributesExtension");
    ASSERT_NE(attributes, nullptr);
    std::string name;
    EXPECT_TRUE(attributes->param("PatientName", name));
    EXPECT_EQ(name, "Doe^Jane");
}

TEST(ExportPartConversionTest, LabelValuesAreReplacedAllAtOnce)
{
    auto labelMap = byteFrames({4, 1, 1}, {{0, 1, 2, 3}, {3, 3, 1, 0}});
    // A swap of 1 and 2 shows that the replacements do not feed each other. One after the other, 1
    // would become 2 and then 1 again, giving 0 1 1 0 instead of 0 2 1 0. The value 0 is not
    // listed and stays.
    ASSERT_TRUE(Export::remapLabelValues(*labelMap, {1, 2, 3}, {2, 1, 0}));
    EXPECT_EQ(values<std::uint8_t>(*labelMap->mem(0)), (std::vector<std::uint8_t>{0, 2, 1, 0}));
    EXPECT_EQ(values<std::uint8_t>(*labelMap->mem(1)), (std::vector<std::uint8_t>{0, 0, 2, 0}));
    // Source and target have to pair up, so lists of different length are refused.
    EXPECT_FALSE(Export::remapLabelValues(*labelMap, {1, 2}, {1}));
}

TEST(ExportPartConversionTest, TheLargestLabelValueIsEncodedLikeAnyOther)
{
    struct Case
    {
        // Wider than the voxels, so that a case can ask for 256, which does not fit a byte.
        std::vector<std::uint16_t> source;
        std::vector<std::uint16_t> target;
        bool accepted;
        std::vector<std::uint8_t> after;
    };
    std::vector<std::uint8_t> const before{0, 1, 254, 255};
    for (Case const& c : {Case{{255}, {1}, true, {0, 1, 254, 1}}, Case{{1}, {255}, true, {0, 255, 254, 255}},
                          Case{{254, 255}, {255, 254}, true, {0, 1, 255, 254}}, Case{{1}, {256}, false, before}})
    {
        SCOPED_TRACE(testing::PrintToString(c.source) + " -> " + testing::PrintToString(c.target));
        auto labelMap = byteFrames({4, 1, 1}, {before});
        EXPECT_EQ(bool(Export::remapLabelValues(*labelMap, c.source, c.target)), c.accepted);
        // For the refused case this equals the input, so the target values have to be checked
        // before any voxel is written.
        EXPECT_EQ(values<std::uint8_t>(*labelMap->mem(0)), c.after);
    }
}

TEST(ExportPartConversionTest, LabelMapOnTheImageGridWithinRelativePrecision)
{
    Eigen::Matrix4d const matrix = placement(20, {100, 50, 0});
    Eigen::Matrix4d nearly = matrix;
    // A relative change of 1e-14 is below the tolerance of 1e-12 but large enough to alter a
    // double.
    nearly(0, 3) *= 1 + 1e-14;
    Eigen::Matrix4d apart = matrix;
    // At 1e-9 the change is above the tolerance, so the grids count as different.
    apart(0, 3) *= 1 + 1e-9;
    struct Case
    {
        char const* name;
        Eigen::Vector3i dimensions;
        Eigen::Matrix4d matrix;
        int frames;
        bool onGrid;
    };
    for (Case const& c : {Case{"same", {3, 2, 1}, matrix, 2, true}, Case{"within 1e-12", {3, 2, 1}, nearly, 2, true},
                          Case{"moved", {3, 2, 1}, apart, 2, false}, Case{"other size", {3, 3, 1}, matrix, 2, false},
                          Case{"missing frame", {3, 2, 1}, matrix, 1, false}})
    {
        SharedImageSet part;
        SharedImageSet labelMap;
        for (int i = 0; i < 2; ++i)
            part.add(frame<float>({3, 2, 1}), matrix);
        // With one frame against the two of the image, the label map is off the grid even though
        // the frame it has matches.
        for (int i = 0; i < c.frames; ++i)
            labelMap.add(frame<std::uint8_t>(c.dimensions), c.matrix);
        EXPECT_EQ(Export::isOnImageGrid(labelMap, part), c.onGrid) << c.name;
    }
}

TEST(ExportPartConversionTest, LabelsAreResampledOntoTheImageInTheWorld)
{
    // Labels on a grid of 1 mm at the origin; the image on a grid of 0.5 mm, moved.
    auto labelMap = std::make_unique<SharedImageSet>();
    labelMap->add(frame<std::uint8_t>({4, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}));
    labelMap->setModality(Data::Modality::Label);
    Eigen::Matrix4d const imageMatrix = placement(0, {0.75, -0.25, 0});
    SharedImageSet part;
    part.add(frame<float>({5, 4, 1}, {}, {0.5, 0.5, 1}), imageMatrix);

    // Works in place: the 4 x 2 label map takes the image's 5 x 4 size and its placement.
    ASSERT_TRUE(Export::resampleLabelsOntoImage(*labelMap, part, nullptr));
    EXPECT_TRUE(Export::isOnImageGrid(*labelMap, part));
    EXPECT_EQ(Seg::isCompatibleLabelMap(part, *labelMap, true), Seg::LabelValidity::Valid);
    // Each image voxel takes the label voxel nearest to its world position.
    auto const* labels = labelMap->mem()->typed<std::uint8_t>();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
        {
            Eigen::Vector3d const world = part.get()->pixelToWorld(Eigen::Vector3d(x, y, 0));
            // Rounding gives the label index directly because the label grid has a spacing of 1 mm
            // and lies at the origin. A world position of (2.25, 0.75) would round to column 2,
            // row 1, which holds 1 + 2 + 4 * 1 = 7. Positions past the last column or row expect
            // 0.
            int const labelX = int(std::lround(world.x()));
            int const labelY = int(std::lround(world.y()));
            int const expected = labelX < 4 && labelY < 2 ? 1 + labelX + 4 * labelY : 0;
            EXPECT_EQ(labels->getValue(x, y), expected) << x << " " << y;
        }

    // A label map on the grid already is left untouched.
    SharedImageSet same;
    same.add(frame<std::uint8_t>({5, 4, 1}, {9}, {0.5, 0.5, 1}), imageMatrix);
    // Comparing the revision shows that the voxels were not even rewritten, which equal values
    // alone would not prove.
    std::uint64_t const revision = same.get()->memRevision();
    ASSERT_TRUE(Export::resampleLabelsOntoImage(same, part, nullptr));
    EXPECT_EQ(same.get()->memRevision(), revision);
}
