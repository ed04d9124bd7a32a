#pragma once

#include "app/LocalProjectOpening.h"
#include "app/RezudediDeruvu.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/gl/ContextManager.h"

#include <QMainWindow>
#include <QString>

namespace Ombrelix::TestSupport {

/// The application's settings under the test name `settingsName`, its globals registered and its GL context current,
/// as a start of the application does before a project window opens; false when settings or context fail.
inline bool startApplicationForWindows(char const* settingsName)
{
    if (!GlobalSettings::init("OmbrelixTests", settingsName))
        return false;
    Dadoru::RezudediDeruvu::registerGlobals();
    return bool(GL::ContextManager::makeCurrent());
}

/// The local project in `folder` opened in its project window, 1600 x 1000 and shown; no controller when it could
/// not be opened.
inline Dadoru::LocalOpening openProjectWindow(QString const& folder)
{
    Dadoru::LocalOpening opened = Dadoru::openLocalProject(folder, false);
    if (opened.controller)
    {
        QMainWindow* window = opened.controller->window();
        window->resize(1600, 1000);
        window->show();
    }
    return opened;
}

}    // namespace Ombrelix::TestSupport
