/*
 * Tests copying a frame's voxels while the frame stays in use: from the moment a job is made,
 * writes through the frame wait until the copy is taken or the job is dropped, and reads go on.
 * Where a copy is taken, a clone made beforehand is the reference for its bytes.
 */
#include "sdk/image/SharedImageSet.h"
#include "sdk/image/ZeroVoxels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

using namespace Ombrelix;

namespace {

/// A set of one 8-bit frame of `width` x 64 x 64 voxels, each the low byte of its index, but the first page zeros.
std::unique_ptr<SharedImageSet> numberedFrame(int width = 64)
{
    auto image = MemImage::create(ImageDescriptor(PixelType::UByte, Eigen::Vector3i(width, 64, 64)));
    auto* voxels = static_cast<std::uint8_t*>(image->data());
    // The values 1 to 251 are never zero, and their period does not divide 4096, so bytes from a
    // neighbouring page would not match.
    for (std::size_t i = 4096; i < image->byteSize(); ++i)
        voxels[i] = std::uint8_t(i % 251 + 1);
    return std::make_unique<SharedImageSet>(std::move(image));
}

bool sameBytes(RawBuffer const& copy, MemImage const& image)
{
    return copy.size() == image.byteSize() && std::memcmp(copy.data(), image.data(), copy.size()) == 0;
}

}    // namespace

TEST(VoxelCopyJob, WritesThroughTheFrameWaitUntilTheCopyIsTakenAndReadsDoNot)
{
    auto const set = numberedFrame();
    SharedImage& frame = *set->get(0);
    std::unique_ptr<MemImage> const before = set->mem(0)->clone();
    VoxelCopyJob job(frame);

    EXPECT_EQ(std::as_const(frame).mem()->byteSize(), before->byteSize()) << "a read does not wait";
    std::atomic<bool> written{false};
    std::thread writer([&] {
        // Byte 5000 held 5000 % 251 + 1 = 232, so a zero in the copy would reveal the write.
        static_cast<std::uint8_t*>(frame.mem()->data())[5000] = 0;
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written) << "the writer went on before the copy was taken";
    // The take has to come before the join: the writer waits for it, so joining first would never
    // return.
    RawBuffer const copy = job.take();
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(sameBytes(copy, *before)) << "the copy holds the voxels as they were when the job was made";
    EXPECT_EQ(static_cast<std::uint8_t const*>(std::as_const(frame).mem()->data())[5000], 0);
}

TEST(VoxelCopyJob, AJobDroppedUntakenLetsWritesGoOn)
{
    auto const set = numberedFrame();
    {
        VoxelCopyJob const job(*set->get(0));
    }
    static_cast<std::uint8_t*>(set->mem(0)->data())[0] = 7;    // would wait for ever
    EXPECT_EQ(static_cast<std::uint8_t const*>(std::as_const(*set->get(0)).mem()->data())[0], 7);
}

TEST(VoxelCopyJob, ACopyInTheBackgroundOutlivesItsFrameAndSet)
{
    // Large enough that the set goes while the copy is being taken.
    auto set = numberedFrame(4096);
    // The reference is cloned first, because the set is destroyed before the result is compared.
    std::unique_ptr<MemImage> const before = set->mem(0)->clone();
    std::future<RawBuffer> copy = copyVoxelsInBackground(*set->get(0));
    set.reset();
    EXPECT_TRUE(sameBytes(copy.get(), *before));
}
