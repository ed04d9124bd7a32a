// The patient's sides on the annotation screen: one anatomy stored four ways (NIfTI with a plain RAS affine, with its
// voxels the other way round, with an oblique affine, and an axial DICOM series) shows its marker, which lies towards
// the patient's right, front and head, on the same screen side in every view and in the thumbnail: axial with the
// front up and the patient's right on the left, coronal and sagittal with the head up, sagittal with the front on
// the left. The views name the sides at their edges. Each render is kept as "orientation-<phantom>-<view>.png" and
// the whole screen as "orientation-<phantom>.png" in the working folder, for a person to look at.
#include "files/PathLoading.h"
#include "files/Thumbnails.h"
#include "model/DataSet.h"
#include "annotation/AnnotationView.h"
#include "sdk/view/RadiologyDisplay.h"
#include "sdk/view/RadiologyViewOverlays.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "tests/annotation/AnnotationFixtures.h"
#include "tests/annotation/gl/ProjectWindowSupport.h"
#include "tests/annotation/gl/ScreenShowing.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace Ombrelix {
namespace {

/// Where the marker's white pixels lie, from the middle of the picture (x to the right, y down); a margin along the
/// edges, where the views write their texts, is left out. Nothing when no pixel is white.
std::optional<Eigen::Vector2d> markerOffset(QImage const& picture, double margin)
{
    Eigen::Vector2d sum = Eigen::Vector2d::Zero();
    int count = 0;
    int const left = int(margin * picture.width());
    int const top = int(margin * picture.height());
    for (int y = top; y < picture.height() - top; ++y)
        for (int x = left; x < picture.width() - left; ++x)
            if (qGray(picture.pixel(x, y)) >= 245)
            {
                sum += Eigen::Vector2d(x + 0.5, y + 0.5);
                ++count;
            }
    if (count < 20)
        return std::nullopt;
    return Eigen::Vector2d(sum / count - Eigen::Vector2d(picture.width() / 2.0, picture.height() / 2.0));
}

std::map<int, std::string> edgeLetters(GUI::View const& view)
{
    std::map<int, std::string> letters;
    if (GUI::ViewOverlay const* overlay = view.overlay(RadiologyViewOverlays::Orientation))
        for (GUI::ViewOverlay::PlacedText const& placed : overlay->placedTexts())
            letters[placed.corner] = placed.text;
    return letters;
}

std::map<int, std::string> expectedLetters(char const* top, char const* bottom, char const* left, char const* right)
{
    return {{GUI::ViewOverlay::TopEdge, top}, {GUI::ViewOverlay::BottomEdge, bottom}, {GUI::ViewOverlay::LeftEdge, left}, {GUI::ViewOverlay::RightEdge, right}};
}

class Orientation : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_started = TestSupport::startApplicationForWindows("Orientation");
        s_folder = new QTemporaryDir;
        TestSupport::ProcessResult const written = TestSupport::runProcess(
            "/usr/bin/python3", {TestSupport::sourceDir() + "/tests/annotation/gl/orientation_phantoms.py", s_folder->path()});
        s_written = written.exitCode == 0;
        if (!s_written)
            ADD_FAILURE() << written.output;
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    static QTemporaryDir* s_folder;
    static bool s_written;
    static bool s_started;
};

QTemporaryDir* Orientation::s_folder = nullptr;
bool Orientation::s_written = false;
bool Orientation::s_started = false;

TEST_F(Orientation, TheMarkerLandsOnTheSameSidesWhateverTheStoredOrientation)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs these tests under Xvfb)";
    ASSERT_TRUE(s_written);
    ASSERT_TRUE(s_started);

    for (char const* phantom : {"ras.nii.gz", "lps.nii.gz", "oblique.nii.gz", "dicom"})
    {
        SCOPED_TRACE(phantom);
        std::vector<IO::LoadResult> loaded = IO::loadSharedImageSetsFromPath(s_folder->path() + "/" + phantom, nullptr, nullptr);
        ASSERT_EQ(loaded.size(), 1u);
        std::unique_ptr<SharedImageSet> image = std::move(loaded.front().image);
        QString const name = QString(phantom).section('.', 0, 0);

        // The thumbnail of the database and the galleries: the middle axial slice as the axial view shows it.
        std::unique_ptr<QImage> const thumbnail = IO::generateThumbnail(*image, 200);
        ASSERT_NE(thumbnail, nullptr);
        thumbnail->save(QDir::currentPath() + "/orientation-" + name + "-thumbnail.png");
        std::optional<Eigen::Vector2d> const inThumbnail = markerOffset(*thumbnail, 0.0);
        ASSERT_TRUE(inThumbnail);
        EXPECT_LT(inThumbnail->x(), -10.0) << "the patient's right on the left";
        EXPECT_LT(inThumbnail->y(), -10.0) << "the front at the top";

        ScreenShowing screen(std::move(image));
        screen.view.grab().save(QDir::currentPath() + "/orientation-" + name + ".png");

        GUI::RadiologyDisplay& display = screen.view.display();
        struct Expected
        {
            ImageView2D* view;
            std::map<int, std::string> letters;
            char const* horizontal;
            char const* vertical;
        };
        Expected const views[] = {
            {&display.sliceView(0), expectedLetters("A", "P", "R", "L"), "the patient's right on the left", "the front at the top"},
            {&display.sliceView(1), expectedLetters("S", "I", "R", "L"), "the patient's right on the left", "the head at the top"},
            {&display.sliceView(2), expectedLetters("S", "I", "A", "P"), "the front on the left", "the head at the top"},
        };
        for (Expected const& expected : views)
        {
            SCOPED_TRACE(expected.view->name());
            EXPECT_EQ(edgeLetters(*expected.view), expected.letters);
            Utils::Expected<QImage> const shot = expected.view->screenshot(QSize(256, 256));
            ASSERT_TRUE(shot) << shot.error();
            shot->save(QDir::currentPath() + "/orientation-" + name + "-" + QString::fromStdString(expected.view->name()).toLower() + ".png");
            std::optional<Eigen::Vector2d> const offset = markerOffset(*shot, 0.12);
            ASSERT_TRUE(offset);
            EXPECT_LT(offset->x(), -10.0) << expected.horizontal;
            EXPECT_LT(offset->y(), -10.0) << expected.vertical;
        }
        EXPECT_EQ(edgeLetters(display.volumeView()), expectedLetters("S", "I", "R", "L")) << "the 3D view looks at the patient's front";
        Utils::Expected<QImage> const volumeShot = display.volumeView().screenshot(QSize(256, 256));
        ASSERT_TRUE(volumeShot) << volumeShot.error();
        volumeShot->save(QDir::currentPath() + "/orientation-" + name + "-3d.png");
        EXPECT_TRUE(edgeLetters(display.imageView2D()).empty()) << "the 2D view shows no volume";
    }
}

TEST_F(Orientation, APlainImageShowsItsFirstRowAtTheTopAsItsThumbnailDoes)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs these tests under Xvfb)";
    ASSERT_TRUE(s_started);
    // A photograph-like image: its first rows and columns hold the marker.
    auto image = TestSupport::ScreenProject::makeImage({40, 30, 1}, 1);
    auto* voxels = static_cast<short*>(image->mem(0)->data());
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            voxels[y * 40 + x] = short(x < 12 && y < 9 ? 1000 : 100);
    std::unique_ptr<QImage> const thumbnail = IO::generateThumbnail(*image, 200);
    ASSERT_NE(thumbnail, nullptr);
    std::optional<Eigen::Vector2d> const inThumbnail = markerOffset(*thumbnail, 0.0);
    ASSERT_TRUE(inThumbnail);

    ScreenShowing screen(std::move(image));
    ImageView2D& view = screen.view.display().imageView2D();
    Utils::Expected<QImage> const shot = view.screenshot();
    ASSERT_TRUE(shot) << shot.error();
    shot->save(QDir::currentPath() + "/orientation-plain-2d.png");
    std::optional<Eigen::Vector2d> const offset = markerOffset(*shot, 0.12);
    ASSERT_TRUE(offset);
    for (Eigen::Vector2d const& seen : {*inThumbnail, *offset})
    {
        EXPECT_LT(seen.x(), -10.0) << "the first columns on the left";
        EXPECT_LT(seen.y(), -10.0) << "the first rows at the top";
    }
}

}    // namespace
}    // namespace Ombrelix
