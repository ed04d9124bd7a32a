/*
 * Checks that display settings end up in the components of an image set. One test merges label
 * types, layer flags and per-label flags into label configurations, the other turns window and
 * level metadata into display options. Both call a Utils function on a tiny fixture image and read
 * the component back from the same set, so the asserted result is the state left in the set.
 */
#include "model/DisplayComponents.h"

#include "model/ImageMetadata.h"
#include "model/LayerDefinitions.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/support/ImageFixtures.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(DisplayComponentsTest, LabelDataComponentFollowsLayerAndLabelVisibility)
{
    SharedImageSet set(TestSupport::frame<std::uint8_t>({2, 2, 1}));
    // Value 40 is missing from the labels below, so this entry shows what the call does to
    // configurations it is not given.
    set.components().getOrCreate<LabelDataComponent>().setLabelConfig(40, {"Old", {1, 1, 1, 1}, true, false});
    std::vector<PixelwiseLabelType> labels(4);
    labels[0] = {0, "Background", 0, Eigen::Vector4d::Zero()};
    labels[1] = {-1, "Liver", 1, Eigen::Vector4d(1, 0, 0, 1)};
    labels[2] = {-1, "Spleen", 2, Eigen::Vector4d(0, 1, 0, 1)};
    labels[3] = {-1, "Kidney", 3, Eigen::Vector4d(0, 0, 1, 1)};

    // The list is matched by position, which equals the label value here: index 2 hides Spleen,
    // while Kidney at index 3 has no entry.
    Utils::setLabelDataComponent(set, labels, true, false, {true, true, false});
    auto const& configs = set.components().get<LabelDataComponent>()->labelConfigs();
    ASSERT_EQ(configs.size(), 5u);
    // Value 0 stays hidden although both the layer's 2D flag and its own list entry are true.
    EXPECT_FALSE(configs.at(0).visible2d);
    EXPECT_FALSE(configs.at(0).visible3d);
    EXPECT_EQ(configs.at(1).name, "Liver");
    EXPECT_EQ(configs.at(1).color, Eigen::Vector4d(1, 0, 0, 1));
    EXPECT_TRUE(configs.at(1).visible2d);
    EXPECT_FALSE(configs.at(1).visible3d);
    EXPECT_FALSE(configs.at(2).visible2d);    // hidden by its own flag
    EXPECT_TRUE(configs.at(3).visible2d);     // beyond the list: visible
    EXPECT_EQ(configs.at(40).name, "Old");    // other values stay, with the layer flags
    EXPECT_TRUE(configs.at(40).visible2d);
    EXPECT_FALSE(configs.at(40).visible3d);

    // With an empty list no label has a flag of its own, so the layer flags alone decide, except
    // for value 0.
    Utils::setLabelDataComponent(set, labels, false, true, {});
    for (auto const& [value, config] : set.components().get<LabelDataComponent>()->labelConfigs())
    {
        EXPECT_FALSE(config.visible2d) << value;
        EXPECT_EQ(config.visible3d, value != 0) << value;
    }
}

TEST(DisplayComponentsTest, WindowLevelGoesTo3dOptionsOnlyForVolumes)
{
    ViewerMetadata metadata;
    metadata.window2d = 400;
    metadata.level2d = 40;
    metadata.window3d = 1000;
    metadata.level3d = 300;

    SharedImageSet image(TestSupport::frame<std::int16_t>({4, 4, 1}));
    Utils::setWindowLevel(image, metadata);
    auto const* options2d = image.components().get<DisplayOptions2d>();
    ASSERT_NE(options2d, nullptr);
    EXPECT_EQ(options2d->window(), 400);
    EXPECT_EQ(options2d->level(), 40);
    EXPECT_EQ(image.components().get<DisplayOptions3d>(), nullptr);

    // Two slices are already enough to count as a volume; the image above has a depth of 1.
    SharedImageSet volume(TestSupport::frame<std::int16_t>({4, 4, 2}));
    Utils::setWindowLevel(volume, metadata);
    auto const* options3d = volume.components().get<DisplayOptions3d>();
    ASSERT_NE(options3d, nullptr);
    EXPECT_EQ(options3d->window(), 1000);
    EXPECT_EQ(options3d->level(), 300);
}
