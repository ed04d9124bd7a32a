/*
 * Holds one process-wide UI scaling factor, set directly or from the settings, and separately
 * derives a scale from the primary screen.
 */
#include "sdk/qt/QtHelpers.h"

#include "sdk/qt/Animations.h"

#include <QGuiApplication>
#include <QScreen>

namespace Ombrelix::QtHelpers {

namespace {

double& uiScaling()
{
    static double scaling = 1.0;
    return scaling;
}

}    // namespace

double customUiScaling()
{
    return uiScaling();
}

double dpiScale()
{
    QScreen const* screen = QGuiApplication::primaryScreen();
    // 144 logical dpi gives 1.5.
    return screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
}

void setCustomUiScaling(double scaling)
{
    // NaN also becomes 1, since it fails the comparison.
    uiScaling() = scaling > 0.0 ? scaling : 1.0;
}

void updateUiScalingFromSettings()
{
    setCustomUiScaling(Settings().uiScaling.value());
}

}    // namespace Ombrelix::QtHelpers
