#include "sdk/qt/QtHelpers.h"

#include "sdk/core/Log.h"

#include <QFileInfo>

namespace Ombrelix::QtHelpers {

namespace {

constexpr int iconSizes[] = {16, 24, 32, 48, 64, 128};

/// Adds every size of the image to the icon in `mode` (Qt finds the "@2x" twins itself); false when none exists.
bool addSizes(QIcon& icon, char const* name, QIcon::Mode mode)
{
    QString fileName = QString::fromUtf8(name);
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += ".png";
    bool found = false;
    for (int size : iconSizes)
    {
        QString const path = QString(":/icons/%1/%2").arg(size).arg(fileName);
        if (!QFileInfo::exists(path))
            continue;
        icon.addFile(path, QSize(size, size), mode);
        found = true;
    }
    return found;
}

}    // namespace

QIcon generateMultiSizeIcon(char const* name, char const* activeName, char const* disabledName)
{
    QIcon icon;
    if (!name || !addSizes(icon, name, QIcon::Normal))
    {
        Log::warn("QtHelpers", "No icon named {}", name ? name : "(null)");
        return QIcon();
    }
    if (activeName)
        addSizes(icon, activeName, QIcon::Active);
    if (disabledName)
        addSizes(icon, disabledName, QIcon::Disabled);
    return icon;
}

}    // namespace Ombrelix::QtHelpers
