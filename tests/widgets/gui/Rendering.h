#pragma once

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QString>
#include <QWidget>

#include <cstdlib>

namespace Ombrelix::TestSupport {

/// Saves what the widget shows as "<name>.png" in $OMBRELIX_RENDER_DIR, for a person to look at; nothing when the
/// variable is not set.
inline void saveRendering(QWidget& widget, QString const& name)
{
    char const* folder = std::getenv("OMBRELIX_RENDER_DIR");
    if (!folder || !*folder)
        return;
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(name + ".png"));
}

/// Runs the event loop once round, so that objects deleted later are gone.
inline void settleEvents()
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
}

}    // namespace Ombrelix::TestSupport
