/*
 * Checks the UI scale that QtHelpers keeps between calls, set directly or taken from stored
 * settings. Both tests share that value, so each leaves it at 1.0.
 */
#include "sdk/core/GlobalSettings.h"
#include "sdk/qt/Animations.h"
#include "sdk/qt/QtHelpers.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(UiScaling, StartsAtOneAndRefusesScalesThatAreNotPositive)
{
    EXPECT_DOUBLE_EQ(QtHelpers::customUiScaling(), 1.0);
    QtHelpers::setCustomUiScaling(1.5);
    EXPECT_DOUBLE_EQ(QtHelpers::customUiScaling(), 1.5);
    QtHelpers::setCustomUiScaling(0.0);
    EXPECT_DOUBLE_EQ(QtHelpers::customUiScaling(), 1.0);
}

TEST(UiScaling, FollowsTheStoredPlatformSettings)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "UiScaling"));
    {
        Settings stored;
        stored.uiScaling.setValue(1.25);
    }
    QtHelpers::updateUiScalingFromSettings();
    EXPECT_DOUBLE_EQ(QtHelpers::customUiScaling(), 1.25);
    // The other test expects to start at 1.0, whichever of the two runs first.
    QtHelpers::setCustomUiScaling(1.0);
}
