/*
 * Runs fragment shaders over the slices of a 3D texture through GL::ImageProgram and checks the
 * result texel by texel. The first test uploads an input mask and an output texture, computes into
 * the output, downloads it and compares it with coordinates calculated on the CPU. The order of
 * calls counts: enable the program, set uniforms and bind inputs, compute, then unbind and
 * disable. The second test checks what a shader that does not compile reports.
 */
#include "sdk/gl/ContextManager.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/gl/Texture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Ombrelix;

namespace {

// These tests have no fixture, so each asks for itself whether a context can be made. The result
// needs an explicit conversion to bool.
bool haveImageProgramContext()
{
    return bool(GL::runWithOpenGL([] {}));
}

/// Writes each texel's own coordinate, plus the value of u_offset, where the input sampler holds a non-zero texel.
char const* const coordinateProgram = R"(
uniform float u_offset;
uniform sampler3D u_input;
in vec3 v_texCoord;
out vec4 fragColor;
void main()
{
    if (texture(u_input, v_texCoord).r == 0.0)
        discard;
    fragColor = vec4(v_texCoord, u_offset);
}
)";

}    // namespace

TEST(ImageProgram, RunsOnceOnEveryTexelCentreOfEachSliceAndClearsFirst)
{
    if (!haveImageProgramContext())
        GTEST_SKIP() << "needs an OpenGL 4.1 context (scripts/test runs these tests under Xvfb)";
    // Three different extents, so that swapped axes cannot pass unnoticed.
    Eigen::Vector3i const size(5, 3, 4);
    // Four floats for each of the 60 texels. The -1 is neither written by the shader nor used as
    // the clear colour, so a texel left untouched shows up.
    std::vector<float> texels(std::size_t(size.prod()) * 4, -1.0f);
    ASSERT_TRUE(GL::runWithOpenGL([&] {
        // The input masks out texel (0, 0, 0): the output keeps the clear colour there.
        std::vector<unsigned char> mask(std::size_t(size.prod()), 255);
        mask[0] = 0;
        GL::Texture input(GL::Texture::Dimension::Three);
        ASSERT_TRUE(input.upload(size, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, mask.data()));
        GL::Texture output(GL::Texture::Dimension::Three);
        ASSERT_TRUE(output.upload(size, {GL_RGBA32F, GL_RGBA, GL_FLOAT}, texels.data()));

        auto program = GL::ImageProgram::create(coordinateProgram);
        ASSERT_TRUE(program) << program.error();
        (*program)->setClearOutputEnabled(true, Eigen::Vector4f(0.0f, 0.0f, 0.0f, 7.0f));
        // Comes before the uniform and the input are set, and is paired with disable() below.
        ASSERT_TRUE((*program)->enable());
        (*program)->program().setUniform("u_offset", 2.5f);
        (*program)->bindImage("u_input", input, 0);
        // The result is only checked after unbinding and disabling, because a failed ASSERT leaves
        // the callback at once and would skip both.
        Utils::Expected<void> computed = (*program)->compute(output);
        (*program)->unbindImages(true);
        (*program)->disable();
        ASSERT_TRUE(computed) << computed.error();
        // Overwrites the initial values, which were also the upload's source.
        ASSERT_TRUE(output.download(GL_RGBA, GL_FLOAT, texels.data()));
    }));
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
            {
                // x runs fastest, then y, then z: texel (2, 1, 3) is number 2 + 5 * (1 + 3 * 3) =
                // 52 and starts at float 208.
                float const* texel = &texels[4 * std::size_t(x + size.x() * (y + size.y() * z))];
                if (x == 0 && y == 0 && z == 0)
                {
                    // The shader discards here, so the clear value 7 must remain; 2.5 would mean
                    // the mask was ignored and -1 that nothing was cleared.
                    EXPECT_EQ(texel[3], 7.0f);
                    continue;
                }
                // Coordinates are taken at texel centres: the first of five columns is at 0.5 / 5
                // = 0.1, the first of four slices at 0.125.
                EXPECT_FLOAT_EQ(texel[0], (x + 0.5f) / size.x()) << x << " " << y << " " << z;
                EXPECT_FLOAT_EQ(texel[1], (y + 0.5f) / size.y()) << x << " " << y << " " << z;
                EXPECT_FLOAT_EQ(texel[2], (z + 0.5f) / size.z()) << x << " " << y << " " << z;
                EXPECT_EQ(texel[3], 2.5f);
            }
}

TEST(ImageProgram, AFragmentStageThatDoesNotCompileGivesTheCompilersReason)
{
    if (!haveImageProgramContext())
        GTEST_SKIP() << "needs an OpenGL 4.1 context (scripts/test runs these tests under Xvfb)";
    ASSERT_TRUE(GL::runWithOpenGL([] {
        // The second argument holds extra preprocessor lines for the shader; the undeclared name
        // is what makes compilation fail.
        auto program = GL::ImageProgram::create("out vec4 fragColor;\nvoid main() { fragColor = undeclared; }\n", "#define USE_2D\n");
        ASSERT_FALSE(program);
        // Looks for both parts of the message: the fixed sentence naming the stage and the
        // driver's own text with the identifier.
        EXPECT_NE(program.error().find("The fragment shader does not compile"), std::string::npos) << program.error();
        EXPECT_NE(program.error().find("undeclared"), std::string::npos) << program.error();
    }));
}
