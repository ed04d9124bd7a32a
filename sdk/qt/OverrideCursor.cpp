/*
 * Pushes a cursor at the first set, swaps it at later sets with another shape and pops it once,
 * with m_set telling these cases apart.
 */
#include "sdk/qt/OverrideCursor.h"

#include <QApplication>
#include <QCursor>

namespace Ombrelix {

void OverrideCursor::set(Qt::CursorShape shape)
{
    if (!m_set)
        QApplication::setOverrideCursor(QCursor(shape));
    else if (shape != m_shape)
        QApplication::changeOverrideCursor(QCursor(shape));
    m_set = true;
    m_shape = shape;
}

void OverrideCursor::restore()
{
    if (!m_set)
        return;
    QApplication::restoreOverrideCursor();
    m_set = false;
}

}    // namespace Ombrelix
