/*
 * Follows one flags value through setting, clearing and masking of single-bit enum values, from
 * 0x11 to 0x12 to 0x2, and checks tests and conversions on the way.
 */
#include "sdk/core/Flags.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {
enum ProjectType
{
    Pixelwise = 0x1,
    Classification = 0x2,
    GeometricAnnotations = 0x10
};
}    // namespace

TEST(Flags, CombineTestAndConvert)
{
    Flags<ProjectType> flags{Pixelwise, GeometricAnnotations};
    EXPECT_EQ(flags.toInt(), 0x11);
    EXPECT_TRUE(flags.test(Pixelwise));
    EXPECT_FALSE(flags.test(Classification));
    flags.set(Classification).unset(Pixelwise);
    EXPECT_EQ(flags.toInt(), 0x12);
    EXPECT_EQ(flags & Flags<ProjectType>(0x10), Flags<ProjectType>(GeometricAnnotations));
    EXPECT_EQ((Flags<ProjectType>(Pixelwise) | Classification).toInt(), 3);
    // 0x13 holds 0x1, which flags lacks; the shared bits 0x12 are enough for testAny.
    EXPECT_TRUE(flags.testAny(Flags<ProjectType>(0x13)));
    EXPECT_FALSE(Flags<ProjectType>());
    EXPECT_EQ(Flags<ProjectType>(7).test(ProjectType(0)), false);
    flags &= ~Flags<ProjectType>(GeometricAnnotations);
    EXPECT_EQ(flags.toInt(), 0x2);
}
