/*
 * Checks that a slider and a spin box kept on one value report each change once, whichever of them
 * or the adjuster itself was set.
 */
#include "sdk/qt/IntAdjusterWidget.h"

#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(IntAdjusterWidget, SliderAndSpinBoxShowOneValueSignalledOncePerChange)
{
    IntAdjusterWidget adjuster;
    adjuster.setRange(1, 49);
    adjuster.setSingleStep(1);
    std::vector<int> values;
    QObject::connect(&adjuster, &IntAdjusterWidget::valueChanged, [&](int value) { values.push_back(value); });

    adjuster.setValue(10);
    adjuster.slider()->setValue(20);
    adjuster.spinBox()->setValue(30);
    adjuster.setValue(30);    // no change
    adjuster.setValue(80);    // clamped
    // The second 30 adds nothing and 80 is reported as the limit 49.
    EXPECT_EQ(values, (std::vector<int>{10, 20, 30, 49}));
    EXPECT_EQ(adjuster.slider()->value(), 49);
    EXPECT_EQ(adjuster.spinBox()->value(), 49);

    adjuster.setRange(1, 25);
    EXPECT_EQ(adjuster.value(), 25);
    EXPECT_EQ(adjuster.slider()->value(), 25);
    // Narrowing the range moved the value from 49 to 25, which counts as a change and gives the
    // fifth signal.
    EXPECT_EQ(values.size(), 5u);
}
