/*
 * Checks image descriptors, the voxel memory made from them, the shared frames around that memory,
 * and the cropping mask. A descriptor holds pixel type, dimensions, channels, spacing and the
 * shift and scale of stored values, and MemImage returns null for one that is not valid. Memory
 * can be zero-filled, left unfilled for overwriting, or adopted from an existing block. A shared
 * frame remembers what it found out about its voxels, so code that writes to them directly has to
 * mark the frame afterwards.
 */
#include "sdk/image/Mask.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace Ombrelix {
namespace {

TEST(ImageDescriptor, SizesFollowTypeDimensionsAndChannels)
{
    ImageDescriptor descriptor(PixelType::UShort, {512, 512, 300}, 2);
    EXPECT_EQ(descriptor.voxelCount(), 512u * 512u * 300u);
    EXPECT_EQ(descriptor.elementCount(), 2u * 512u * 512u * 300u);
    // Two channels of 2 bytes each make 4 bytes per voxel.
    EXPECT_EQ(descriptor.byteSize(), 4u * 512u * 512u * 300u);
    EXPECT_EQ(descriptor.dimension(), 3);
    // A depth of 1 counts as a flat image.
    EXPECT_EQ(ImageDescriptor(PixelType::Float, {7, 5, 1}).dimension(), 2);
    descriptor.setSpacing({0.5, 0.5, 2.0}, true);
    EXPECT_TRUE(descriptor.extent().isApprox(Eigen::Vector3d(256, 256, 600)));
}

TEST(ImageDescriptor, InvalidDescriptorsHaveNoSizeAndNoImage)
{
    // One past the last of the codes 5120 to 5126 that the creation test below goes through.
    ImageDescriptor badType(PixelType(5127), {2, 2, 1});
    ImageDescriptor negative(PixelType::UByte, {2, -1, 1});
    ImageDescriptor noChannels(PixelType::UByte, {2, 2, 1}, 0);
    // 2^90 voxels of 16 bytes each do not fit a 64-bit size; a wrapped product could pass for a
    // small image.
    ImageDescriptor huge(PixelType::Float, {1 << 30, 1 << 30, 1 << 30}, 4);
    ImageDescriptor zeroSpacing(PixelType::UByte, {2, 2, 1});
    zeroSpacing.setSpacing({1, 0, 1}, false);
    ImageDescriptor zeroScale(PixelType::UByte, {2, 2, 1});
    // Stored values are divided by the scale to get the originals, so a scale of 0 has no meaning.
    zeroScale.setShiftScale(0, 0);
    for (ImageDescriptor const& descriptor : {badType, negative, noChannels, huge, zeroSpacing, zeroScale})
    {
        EXPECT_FALSE(descriptor.isValid());
        EXPECT_EQ(descriptor.byteSize(), 0u);
        EXPECT_EQ(MemImage::create(descriptor), nullptr);
    }
    // A constructor cannot return null, so the typed image reports bad dimensions by throwing.
    EXPECT_THROW(TypedImage<float>(Eigen::Vector3i(-1, 1, 1)), std::invalid_argument);
}

TEST(ImageDescriptor, IsApproxComparesOnlyTheNamedParts)
{
    ImageDescriptor a(PixelType::UByte, {4, 4, 4});
    a.setSpacing({1, 1, 1}, true);
    ImageDescriptor b = a;
    b.setPixelType(PixelType::Float);
    b.setChannels(3);
    // A difference of 1e-9 is within the tolerance for spacing, while the 0.1 used further down is
    // not.
    b.setSpacing({1 + 1e-9, 1, 1}, true);
    EXPECT_TRUE(a.isApprox(b, ImageDescriptor::CompareSize | ImageDescriptor::CompareSpacing));
    EXPECT_FALSE(a.isApprox(b));
    EXPECT_FALSE(a == b);
    b.setSpacing({1.1, 1, 1}, true);
    EXPECT_FALSE(a.isApprox(b, 0x41));
    b.setDimensions({4, 4, 5});
    // With no part named there is nothing to differ, so even images of unlike size match.
    EXPECT_TRUE(a.isApprox(b, 0));
    EXPECT_FALSE(a.isApprox(b, ImageDescriptor::CompareSize));
}

TEST(ImageDescriptor, ShiftAndScaleConvertBetweenStoredAndOriginalValues)
{
    ImageDescriptor descriptor(PixelType::UShort, {1, 1, 1});
    descriptor.setShiftScale(1024, 0.5);
    // Stored 100 becomes 200 - 1024 = -824, and (-824 + 1024) * 0.5 leads back to 100.
    EXPECT_DOUBLE_EQ(descriptor.storageToOriginal(100), 100 / 0.5 - 1024);
    EXPECT_DOUBLE_EQ(descriptor.originalToStorage(descriptor.storageToOriginal(100)), 100);
}

TEST(MemImage, CreatesZeroFilledImagesOfEveryPixelType)
{
    for (int code = 5120; code <= 5126; ++code)
    {
        auto image = MemImage::create(ImageDescriptor(PixelType(code), {3, 2, 2}, 2));
        ASSERT_NE(image, nullptr) << code;
        EXPECT_EQ(int(image->type()), code);
        EXPECT_EQ(image->elementCount(), 24u);
        for (std::size_t i = 0; i < image->elementCount(); ++i)
            EXPECT_EQ(image->valueAsDouble(i), 0.0);
    }
    EXPECT_EQ(pixelTypeSize(PixelType::Short), 2u);
    EXPECT_EQ(pixelTypeName(PixelType::Float), "float");
    EXPECT_FALSE(isValidPixelType(5127));
}

/// Large images come from memory that may have held an earlier image: only images for overwriting keep its bytes.
TEST(MemImage, ImagesForOverwriteSkipTheZeroFillThatCreateKeeps)
{
    ImageDescriptor const large(PixelType::Short, {512, 512, 20});
    // Several rounds make it likelier that create is handed memory which an earlier image has
    // filled.
    for (int round = 0; round < 3; ++round)
    {
        auto dirty = MemImage::createForOverwrite(large);
        ASSERT_NE(dirty, nullptr);
        EXPECT_EQ(dirty->type(), PixelType::Short);
        EXPECT_EQ(dirty->byteSize(), large.byteSize());
        // -1 sets every bit, so any byte left over would show as a value other than 0.
        dirty->typed<std::int16_t>()->fill(-1);
        // Released before create asks for the same size, so that the allocator can hand out the
        // same block again.
        dirty.reset();
        auto clean = MemImage::create(large);
        ASSERT_NE(clean, nullptr);
        auto const* voxels = clean->typed<std::int16_t>()->pointer();
        EXPECT_TRUE(std::all_of(voxels, voxels + clean->elementCount(), [](std::int16_t v) { return v == 0; })) << round;
        auto copy = clean->clone();
        EXPECT_EQ(std::memcmp(copy->data(), clean->data(), clean->byteSize()), 0);
    }
    EXPECT_EQ(MemImage::createForOverwrite(ImageDescriptor(PixelType::UByte, {2, -1, 1})), nullptr);
}

TEST(MemImage, AdoptedBlocksAreTheVoxelsFromTheirOffsetOnWithoutACopy)
{
    ImageDescriptor const descriptor(PixelType::Short, {3, 2, 2});
    // An even offset, as 2-byte elements need.
    std::size_t const header = 352;
    RawBuffer block(header + descriptor.byteSize());
    auto* values = reinterpret_cast<std::int16_t*>(block.data() + header);
    for (std::size_t i = 0; i < descriptor.elementCount(); ++i)
        values[i] = std::int16_t(100 - 10 * int(i));
    auto image = MemImage::adopt(descriptor, std::move(block), header);
    ASSERT_NE(image, nullptr);
    // The same address as before the move proves that the voxels were not copied.
    EXPECT_EQ(image->data(), static_cast<void*>(values));
    // Voxel (2, 1, 1) is element 2 + 3 * (1 + 2 * 1) = 11, the last of the 12, with the value -10.
    EXPECT_EQ(image->typed<std::int16_t>()->getValue(2, 1, 1), 100 - 10 * 11);
    // Clones own their voxels.
    auto copy = image->clone();
    image->typed<std::int16_t>()->fill(0);
    EXPECT_EQ(copy->typed<std::int16_t>()->getValue(2, 1, 1), 100 - 10 * 11);

    // Too short, misaligned for the type, or not a valid descriptor: nothing.
    EXPECT_EQ(MemImage::adopt(descriptor, RawBuffer(header + descriptor.byteSize() - 1), header), nullptr);
    // Block and offset both grow by one byte, so the length is sufficient and only the odd offset
    // is wrong.
    EXPECT_EQ(MemImage::adopt(descriptor, RawBuffer(header + 1 + descriptor.byteSize()), header + 1), nullptr);
    // The offset lies beyond the block; 16 - 32 in unsigned arithmetic would wrap to a huge
    // remaining length.
    EXPECT_EQ(MemImage::adopt(descriptor, RawBuffer(16), 32), nullptr);
    EXPECT_EQ(MemImage::adopt(ImageDescriptor(PixelType::UByte, {2, -1, 1}), RawBuffer(16), 0), nullptr);
}

TEST(SharedImage, AllZeroIsAskedAgainAfterEveryChangeOfTheVoxels)
{
    // Large enough for several of the blocks the check goes through, with the one byte that is set in the last.
    auto image = std::make_shared<TypedImage<std::uint8_t>>(Eigen::Vector3i(100, 100, 2));
    // The test keeps its own pointer to the image, so it can change voxels without the frame
    // noticing.
    SharedImage frame(image);
    EXPECT_TRUE(frame.isAllZero());
    // The value comes first, then x, y and z: this is element 99 + 100 * (99 + 100 * 1) = 19999,
    // the last of 20000.
    image->setValue(3, 99, 99, 1);
    EXPECT_TRUE(frame.isAllZero()) << "kept until the revision changes";
    frame.setDirtyMem();
    EXPECT_FALSE(frame.isAllZero());
    frame.update(std::shared_ptr<MemImage>(TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, {1, 1, 1}))));
    EXPECT_TRUE(frame.isAllZero()) << "new voxels";
}

TEST(TypedImage, ElementsAreLaidOutXFastestWithChannelsSideBySide)
{
    TypedImage<std::int16_t> image(Eigen::Vector3i(4, 3, 2), 2);
    image.setValue(-7, 3, 2, 1, 1);
    // 2 * (3 + 4 * 5) + 1 = 47, the last of the 48 elements.
    EXPECT_EQ(image.index(3, 2, 1, 1), 2u * (3 + 4 * (2 + 3 * 1)) + 1);
    EXPECT_EQ(image[image.index(3, 2, 1, 1)], -7);
    EXPECT_EQ(image.getValue(3, 2, 1, 1), -7);
    EXPECT_EQ(image.typed<std::int16_t>(), &image);
    // The type must match exactly; an unsigned type of the same size is refused.
    EXPECT_EQ(image.typed<std::uint16_t>(), nullptr);
}

TEST(TypedImage, ZerosKeepsTheDescriptorButTakesItsOwnPixelType)
{
    ImageDescriptor descriptor(PixelType::Float, {5, 4, 3}, 3);
    descriptor.setSpacing({0.3, 0.4, 0.5}, true);
    // The descriptor says Float, but the template argument decides the pixel type; the other
    // properties checked here carry over.
    auto labels = TypedImage<std::uint8_t>::zeros(descriptor);
    EXPECT_EQ(labels->type(), PixelType::UByte);
    EXPECT_EQ(labels->dimensions(), descriptor.dimensions());
    EXPECT_EQ(labels->channels(), 3);
    EXPECT_EQ(labels->descriptor().spacing(), descriptor.spacing());
}

TEST(TypedImage, CloneIsDeep)
{
    TypedImage<float> image(Eigen::Vector3i(2, 2, 2));
    image.fill(1.5f);
    auto copy = image.clone();
    // Changed after cloning, so a clone sharing these voxels would read 3 instead of 1.5.
    image.setValue(3.0f, 1, 1, 1);
    EXPECT_EQ(copy->typed<float>()->getValue(1, 1, 1), 1.5f);
    EXPECT_EQ(copy->descriptor(), image.descriptor());
}

TEST(VisitTyped, DispatchesOnThePixelType)
{
    auto image = MemImage::create(ImageDescriptor(PixelType::UInt, {1, 1, 1}));
    // The lambda receives a reference, so the type is decayed before it is compared.
    bool isUInt = visitTyped(*image, [](auto& typed) { return std::is_same_v<std::decay_t<decltype(typed)>, TypedImage<std::uint32_t>>; });
    EXPECT_TRUE(isUInt);
}

struct BorderCase
{
    Eigen::Vector3i lower, upper, expectedLower, expectedUpper;
};

TEST(CroppingMask, BordersAreClampedToTheImage)
{
    Eigen::Vector3i const dims(10, 8, 1);
    // The lower border is limited to the image first, and the upper one to what is left. In the
    // third case 12 becomes 10 on the x axis and leaves 0 for the upper border, while on the y
    // axis 9 becomes 8 - 3 = 5. In the last case a lower border of 6 leaves 10 - 6 = 4.
    for (BorderCase const& c : {BorderCase{{1, 2, 0}, {3, 4, 0}, {1, 2, 0}, {3, 4, 0}},
                                BorderCase{{-1, 0, 0}, {0, -5, 0}, {0, 0, 0}, {0, 0, 0}},
                                BorderCase{{12, 3, 2}, {1, 9, 0}, {10, 3, 1}, {0, 5, 0}},
                                BorderCase{{6, 0, 0}, {6, 0, 0}, {6, 0, 0}, {4, 0, 0}}})
    {
        CroppingMask mask(dims);
        mask.setBorder(c.lower, c.upper);
        Eigen::Vector3i lower, upper;
        mask.border(lower, upper);
        EXPECT_EQ(lower, c.expectedLower);
        EXPECT_EQ(upper, c.expectedUpper);
    }
    CroppingMask mask(dims);
    // Keeps x from 1 to 10 - 2 - 1 = 7 and y from 1 to 8 - 2 - 1 = 5, both ends included, so (7,
    // 5, 0) is the last voxel inside.
    mask.setBorder({1, 1, 0}, {2, 2, 0});
    EXPECT_TRUE(mask.contains({1, 1, 0}));
    EXPECT_TRUE(mask.contains({7, 5, 0}));
    EXPECT_FALSE(mask.contains({8, 5, 0}));
    EXPECT_FALSE(mask.contains({0, 3, 0}));
}

}    // namespace
}    // namespace Ombrelix
