/*
 * Checks that uploading only the changed box of an image leaves the GPU with the same contents as
 * uploading the edited image whole. A random volume is uploaded once, then edited box by box in
 * memory, and each box is marked dirty before the GPU copy is read back. A fresh clone, read back
 * the same way, gives the expected voxels, block maxima and range. The edits build on one another,
 * so every pass also depends on the uploads before it.
 */
#include "sdk/gl/GlFunctions.h"
#include "sdk/image/SharedImage.h"
#include "sdk/view/ImageTextures.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <cstdint>
#include <random>
#include <vector>

using namespace Ombrelix;

namespace {

/// What the GPU holds of a frame, read back.
struct GpuContents
{
    std::vector<std::uint8_t> values;
    std::vector<float> blockMaxima;
    double minimum = 0.0;
    double maximum = 0.0;
};

// Needs a current OpenGL context. Failures are recorded with EXPECT because a function returning a
// value cannot use ASSERT; without a copy the result stays empty.
GpuContents readBack(SharedImage& frame)
{
    GpuContents contents;
    Utils::Expected<ImageGpuCopy*> copy = ImageTextures::blockMaxima(frame);
    EXPECT_TRUE(copy) << (copy ? "" : copy.error());
    if (!copy)
        return contents;
    // Sized for the type downloaded, not the one in memory: 16-bit voxels held as floats would
    // need 4 / 2 = 2 times the bytes, 32-bit ones 4 / 4 = 1.
    contents.values.resize(frame.mem()->byteSize() * ((*copy)->valueFormat.type == GL_FLOAT ? 4 / pixelTypeSize(frame.descriptor().pixelType()) : 1));
    EXPECT_TRUE((*copy)->values.download((*copy)->valueFormat.format, (*copy)->valueFormat.type, contents.values.data()));
    contents.blockMaxima.resize(std::size_t((*copy)->blockMaxima.size().prod()));
    EXPECT_TRUE((*copy)->blockMaxima.download(GL_RED, GL_FLOAT, contents.blockMaxima.data()));
    contents.minimum = (*copy)->minimum;
    contents.maximum = (*copy)->maximum;
    return contents;
}

// Both corners are included: 7 to 8 covers two voxels. Only memory changes, so the caller must
// mark the same box dirty.
template <class T>
void editBox(MemImage& image, Eigen::AlignedBox3i const& box, T value)
{
    auto& typed = *image.typed<T>();
    for (int z = box.min().z(); z <= box.max().z(); ++z)
        for (int y = box.min().y(); y <= box.max().y(); ++y)
            for (int x = box.min().x(); x <= box.max().x(); ++x)
                typed.setValue(value, x, y, z);
}

template <class T>
void checkPartialUploads(char const* name)
{
    SCOPED_TRACE(name);
    auto image = std::make_shared<TypedImage<T>>(Eigen::Vector3i(37, 29, 21));
    // The fixed seed repeats the same voxels, 0 to 5, in every run.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(0, 5);
    for (std::size_t i = 0; i < image->elementCount(); ++i)
        (*image)[i] = T(value(random));
    SharedImage frame(image);
    ASSERT_TRUE(GL::runWithOpenGL([&] {
        // Makes the first whole upload, so that the edits below have a GPU copy to update.
        readBack(frame);
        struct Edit
        {
            Eigen::AlignedBox3i box;
            T value;
        };
        Eigen::Vector3i const last(36, 28, 20);
        // Across block borders and at the far edges; raised above every other value, then lowered below them all,
        // so that both the maxima and the frame's range have to fall back.
        Edit const edits[] = {
            {{Eigen::Vector3i(7, 15, 8), Eigen::Vector3i(8, 16, 8)}, T(100)},
            {{Eigen::Vector3i(31, 0, 16), last}, T(90)},
            {{Eigen::Vector3i(7, 15, 8), Eigen::Vector3i(8, 16, 8)}, T(0)},
            {{Eigen::Vector3i(31, 0, 16), last}, T(1)},
            {{Eigen::Vector3i(0, 8, 0), Eigen::Vector3i(36, 8, 0)}, T(3)},
        };
        for (Edit const& edit : edits)
        {
            editBox(*image, edit.box, edit.value);
            frame.setDirtyMem(edit.box);
            GpuContents const updated = readBack(frame);
            EXPECT_EQ(frame.glRevision(), frame.memRevision());
            // The clone has its own SharedImage, with no earlier upload to build on.
            SharedImage fresh(std::shared_ptr<MemImage>(image->clone()));
            GpuContents const whole = readBack(fresh);
            EXPECT_EQ(updated.values, whole.values);
            EXPECT_EQ(updated.blockMaxima, whole.blockMaxima);
            EXPECT_EQ(updated.minimum, whole.minimum);
            EXPECT_EQ(updated.maximum, whole.maximum);
        }
    }));
}

}    // namespace

TEST(ImageUpload, ChangedRegionsReachTheGpuAsAWholeUploadWould)
{
    OMBRELIX_REQUIRE_OPENGL();
    checkPartialUploads<std::uint8_t>("label map");
    checkPartialUploads<std::int16_t>("16-bit intensities");
    // 32-bit integers go up converted to floats.
    checkPartialUploads<std::int32_t>("32-bit integers");
}
