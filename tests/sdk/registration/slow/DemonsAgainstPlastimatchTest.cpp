#include "tests/sdk/registration/slow/SyntheticWarp.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace Ombrelix {
namespace {

// A body with organs and texture, warped by a known smooth field of up to 2.5 mm (plastimatch fails on one slice: the
// pair has 32): our Demons recovers the field about as well as plastimatch's demons does on the same pair.
TEST(DemonsAgainstPlastimatch, RecoversASyntheticWarpAsWellAsPlastimatch)
{
    if (!TestSupport::hasProgram("plastimatch"))
        GTEST_SKIP() << "plastimatch is not installed";
    QTemporaryDir folder;
    auto const reference = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/sdk/registration/slow/plastimatch_demons.py", folder.path()}, {}, 300000);
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    std::istringstream numbers(reference.output);
    double before = 0, theirs = 0;
    ASSERT_TRUE(numbers >> before >> theirs) << reference.output;

    auto fixed = SyntheticWarp::volumeOf(folder.filePath("fixed.raw"));
    auto moving = SyntheticWarp::volumeOf(folder.filePath("moving.raw"));
    ASSERT_TRUE(fixed && moving);
    ASSERT_TRUE(SyntheticWarp::registerWithPanelDefaults(*fixed, *moving));
    std::shared_ptr<Deformation> const warp = frameDeformation(*moving);
    ASSERT_TRUE(warp);
    double const ours = SyntheticWarp::meanError(*warp, folder.path());
    std::printf("mean displacement error over the body: before %.3f mm, ours %.3f mm, plastimatch %.3f mm\n", before, ours, theirs);
    ASSERT_LT(theirs, 0.5 * before) << "the reference itself must recover the warp";
    EXPECT_LT(ours, 0.5 * before);
    EXPECT_LT(ours, 1.5 * theirs + 0.05);
}

}    // namespace
}    // namespace Ombrelix
