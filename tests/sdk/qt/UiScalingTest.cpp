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
