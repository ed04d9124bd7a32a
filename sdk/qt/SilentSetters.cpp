/*
 * Sets a slider's value while its signals are blocked, so connected handlers do not run.
 */
#include "sdk/qt/QtHelpers.h"

#include <QAbstractSlider>
#include <QSignalBlocker>

namespace Ombrelix::QtHelpers {

void setSilent(QAbstractSlider* slider, int value)
{
    if (!slider)
        return;
    QSignalBlocker const blocker(slider);
    slider->setValue(value);
}

}    // namespace Ombrelix::QtHelpers
