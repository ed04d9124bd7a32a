// DICOM grey values meant the other way round (MONOCHROME1: high values dark) on the annotation screen: one anatomy
// written as MONOCHROME2 and as MONOCHROME1 (every stored value 1000 minus the other's) looks the same in the three
// slice views, the volume view and the thumbnail, while the MONOCHROME1 image keeps its stored values. Each render
// is kept as "grey-<series>-<view>.png" in the working folder, for a person to look at.
#include "files/PathLoading.h"
#include "files/Thumbnails.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/annotation/gl/ProjectWindowSupport.h"
#include "tests/annotation/gl/ScreenShowing.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace Ombrelix {
namespace {

/// The largest difference of a grey level between two pictures of one size, within their middle (the views write
/// window and level, which differ, near their edges).
int largestGreyDifference(QImage const& a, QImage const& b, double margin)
{
    if (a.size() != b.size())
        return 255;
    int largest = 0;
    int const left = int(margin * a.width());
    int const top = int(margin * a.height());
    for (int y = top; y < a.height() - top; ++y)
        for (int x = left; x < a.width() - left; ++x)
            largest = std::max(largest, std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))));
    return largest;
}

/// The pictures a user sees of an image: thumbnail, the three slice views and the volume view.
std::map<std::string, QImage> picturesOf(std::unique_ptr<SharedImageSet> image, std::string const& name)
{
    std::map<std::string, QImage> pictures;
    if (std::unique_ptr<QImage> const thumbnail = IO::generateThumbnail(*image, 200))
        pictures["thumbnail"] = *thumbnail;
    ScreenShowing screen(std::move(image));
    GUI::RadiologyDisplay& display = screen.view.display();
    std::pair<char const*, GUI::View*> const views[] = {
        {"axial", &display.sliceView(0)}, {"coronal", &display.sliceView(1)}, {"sagittal", &display.sliceView(2)}, {"3d", &display.volumeView()}};
    for (auto const& [view, shown] : views)
        if (Utils::Expected<QImage> const shot = shown->screenshot(QSize(256, 256)))
            pictures[view] = *shot;
    for (auto const& [view, picture] : pictures)
        picture.save(QDir::currentPath() + QString::fromStdString("/grey-" + name + "-" + view + ".png"));
    return pictures;
}

TEST(GreyScale, HighValuesMeantDarkLookAsTheSameDataMeantBrightAndKeepTheirValues)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs these tests under Xvfb)";
    ASSERT_TRUE(TestSupport::startApplicationForWindows("GreyScale"));
    QTemporaryDir folder;
    TestSupport::ProcessResult const written =
        TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/annotation/gl/grey_scale_series.py", folder.path()});
    ASSERT_EQ(written.exitCode, 0) << written.output;

    std::map<std::string, std::unique_ptr<SharedImageSet>> images;
    for (char const* series : {"monochrome2", "monochrome1"})
    {
        std::vector<IO::LoadResult> loaded = IO::loadSharedImageSetsFromPath(folder.path() + "/" + series, nullptr, nullptr);
        ASSERT_EQ(loaded.size(), 1u) << series;
        images[series] = std::move(loaded.front().image);
    }
    // The ball's centre and a voxel of the ramp: the stored values stay as the file holds them.
    MemImage const& bright = *images["monochrome2"]->mem(0);
    MemImage const& dark = *images["monochrome1"]->mem(0);
    for (std::size_t voxel : {std::size_t(6 * 576 + 9 * 24 + 15), std::size_t(3 * 576 + 20 * 24 + 4)})
        EXPECT_EQ(dark.valueAsDouble(voxel), 1000.0 - bright.valueAsDouble(voxel)) << voxel;

    std::map<std::string, QImage> const expected = picturesOf(std::move(images["monochrome2"]), "monochrome2");
    std::map<std::string, QImage> const seen = picturesOf(std::move(images["monochrome1"]), "monochrome1");
    ASSERT_EQ(expected.size(), 5u);
    ASSERT_EQ(seen.size(), 5u);
    for (auto const& [view, picture] : expected)
    {
        SCOPED_TRACE(view);
        EXPECT_LE(largestGreyDifference(picture, seen.at(view), view == "thumbnail" ? 0.0 : 0.15), 2);
    }
}

}    // namespace
}    // namespace Ombrelix
