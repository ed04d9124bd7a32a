/*
 * Checks the choice of the contour under the pointer. A definite answer from the instance image
 * decides; while that image cannot answer, the label under the pointer is used, provided it
 * belongs to exactly one contour. Otherwise the pick is Loading or None, with index -1.
 */
#include "sdk/seg/Contour.h"
#include "segmentation/ContourPicking.h"
#include "segmentation/InstanceImage.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using Contouring::InstanceImage;
using ContourPicking::Pick;

TEST(ContourPicking, TakesTheInstanceImagesContourOrElseTheOnlyContourOfTheLabelUnderThePointer)
{
    // The frame holds Liver (1), Spleen (2) and a second Liver, in this order.
    Seg::Contour liver, spleen;
    liver.label = 1;
    spleen.label = 2;
    // Liver is listed twice, at positions 0 and 2, so label 1 is ambiguous and label 2 unique. The
    // picked index is a position in this list.
    std::vector<Seg::Contour*> const contours{&liver, &spleen, &liver};
    struct Case
    {
        char const* name;
        int answer;
        std::uint8_t label;
        std::optional<std::size_t> layerLabels;
        Pick::Kind kind;
        int index;
    };
    // "None there" stays None although label 2 has a single contour, because the image has already
    // answered. The last case differs from the third only in its label count: 3 contours against 2
    // labels gives Loading, where 3 against 3 picks index 1. An unknown count does not prevent the
    // pick.
    for (Case const& c : {Case{"known", 2, 1, 3, Pick::Kind::Contour, 2},
                          Case{"none there", InstanceImage::NoContour, 2, 3, Pick::Kind::None, -1},
                          Case{"pending, one of the label", InstanceImage::Pending, 2, 3, Pick::Kind::Contour, 1},
                          Case{"not ready, one of the label", InstanceImage::NotReady, 2, std::nullopt, Pick::Kind::Contour, 1},
                          Case{"outside, none of the label", InstanceImage::Outside, 7, 3, Pick::Kind::None, -1},
                          Case{"pending, two of the label", InstanceImage::Pending, 1, 3, Pick::Kind::Loading, -1},
                          Case{"pending, more contours than labels", InstanceImage::Pending, 2, 2, Pick::Kind::Loading, -1}})
    {
        Pick const picked = ContourPicking::pick(c.answer, contours, c.label, c.layerLabels);
        EXPECT_EQ(picked.kind, c.kind) << c.name;
        EXPECT_EQ(picked.index, c.index) << c.name;
    }
}
