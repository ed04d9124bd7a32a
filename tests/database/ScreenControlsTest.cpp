/*
 * Checks the plain functions behind two parts of the database screen: the conversions between
 * slider value, tile edge, spacing and wheel steps, and the rules for what a drop may import and
 * into which project. No window is opened; the functions get numbers, URLs and projects built in
 * memory.
 */
#include "database/DropImport.h"
#include "database/ThumbnailSize.h"

#include "model/Project.h"

#include <gtest/gtest.h>

namespace Ombrelix::Testing {
namespace {

using namespace Database;

TEST(ScreenControlsTest, ThumbnailSizes)
{
    struct Case
    {
        int slider;
        int edge;
        int spacing;
        bool nameOnTile;
    };
    // The edge is 100 plus 5 per slider step, so 9 gives 145 and 41 gives 305. The rows sit on
    // both sides of each change: spacing is a tenth of the edge until it stays at 15 from 150 on,
    // and the name moves onto the tile above 300.
    for (Case const c : {Case{0, 100, 10, false}, Case{9, 145, 14, false}, Case{10, 150, 15, false}, Case{40, 300, 15, false},
                         Case{41, 305, 15, true}, Case{100, 600, 15, true}})
    {
        EXPECT_EQ(tileEdge(c.slider), c.edge);
        EXPECT_EQ(tileSpacing(c.edge), c.spacing) << c.edge;
        EXPECT_EQ(nameOnTile(c.edge), c.nameOnTile) << c.edge;
        EXPECT_EQ(sliderValueForEdge(c.edge), c.slider) << c.edge;
    }
    // An edge between two steps goes to the nearest one: (352 - 100) / 5 is 50.4, hence 50. Edges
    // outside 100 to 600 have no slider value.
    EXPECT_EQ(sliderValueForEdge(352), 50);
    EXPECT_EQ(sliderValueForEdge(99), std::nullopt);
    EXPECT_EQ(sliderValueForEdge(601), std::nullopt);

    EXPECT_EQ(sliderStepsOfWheel({}, {0, 120}), 1) << "one notch";
    EXPECT_EQ(sliderStepsOfWheel({}, {0, -240}), -2);
    EXPECT_EQ(sliderStepsOfWheel({}, {0, 60}), 1) << "half a notch rounds up";
    // 56 of 120 units is 0.47 of a notch and rounds down to no step.
    EXPECT_EQ(sliderStepsOfWheel({}, {0, 56}), 0);
    EXPECT_EQ(sliderStepsOfWheel({0, 7}, {0, 120}), 7) << "a trackpad's pixels win";
    EXPECT_EQ(sliderStepsOfWheel({}, {}), std::nullopt);
}

TEST(ScreenControlsTest, DropsImportOnlyLocalFilesIntoProjectsThatTakeThem)
{
    EXPECT_EQ(droppedLocalFiles({QUrl::fromLocalFile("/data/a;b.nii"), QUrl("https://example.org/x.png"), QUrl::fromLocalFile("/data/Zoë.png"),
                                 QUrl("pacs://AE@host:104")}),
              (QStringList{"/data/a;b.nii", "/data/Zoë.png"}));

    Project writable(false, Project::Local, nullptr);
    Project readOnly(true, Project::Local, nullptr);
    Project remote(false, Project::Remote, nullptr);
    remote.permissions.canAddData = false;
    EXPECT_TRUE(acceptsDrag(writable));
    EXPECT_TRUE(importsDrop(writable));
    EXPECT_FALSE(acceptsDrag(readOnly));
    EXPECT_FALSE(importsDrop(readOnly));
    EXPECT_TRUE(acceptsDrag(remote)) << "the drag is taken, the drop ignored";
    EXPECT_FALSE(importsDrop(remote));
    EXPECT_EQ(dropImportQuestion(writable), "Do you want to make a copy of the data in the project folder?");
    EXPECT_EQ(dropImportQuestion(remote), "Do you want to convert the file to OmbrelixFile before uploading?");
}

}    // namespace
}    // namespace Ombrelix::Testing
