#pragma once

#include "annotation/AnnotationView.h"
#include "app/LocalProjectOpening.h"
#include "app/RezudediDeruvu.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/gl/ContextManager.h"
#include "tools/AnnotationPanel.h"
#include "tools/ToolListWidgets.h"

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QString>

#include <cstdlib>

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

/// Handles the events that are waiting and those they post, for a while.
inline void settleEvents()
{
    for (int round = 0; round < 10; ++round)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

/// A key pressed or released on the Annotation screen (as its shortcuts see keys), and its effects settled.
inline void pressKey(AnnotationView& screen, QEvent::Type type, int code)
{
    QKeyEvent event(type, code, Qt::NoModifier);
    screen.inputEvent(&event);
    settleEvents();
}

/// A mouse event sent to the widget at `at` (its own pixels): `button` pressed or released (none for a move), with
/// `held` down.
inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF const& at, Qt::MouseButtons held, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at.toPoint()), type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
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

/// The project's last dataset of more than one slice (the demo project's "Abdomen 3D …"); null when it has none.
inline DataDescriptor* lastVolume(Project const& project)
{
    DataDescriptor* volume = nullptr;
    for (auto const& descriptor : project.descriptors)
        if (descriptor->imageMetadata.slices > 1)
            volume = descriptor.get();
    return volume;
}

/// The panel's tool of type `Tool`, chosen in the panel's tool list (and so activated); null when the panel does not
/// offer it.
template <class Tool>
Tool* chooseTool(AnnotationPanel& panel)
{
    for (std::size_t row = 0; row < panel.visibleActions().size(); ++row)
        if (auto* tool = dynamic_cast<Tool*>(panel.actions()[std::size_t(panel.visibleActions()[row])].action.get()))
        {
            panel.dropdown()->setCurrentIndex(int(row));
            return tool;
        }
    return nullptr;
}

/// The window as drawn once pending events are handled, also kept as `name` in the working folder for a person to
/// look at.
inline QImage keptWindowShot(QMainWindow* window, char const* name)
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QImage const shot = window->grab().toImage();
    shot.save(QDir::currentPath() + "/" + name);
    return shot;
}

/// Pixels of the image near a colour (a label colour, say).
inline int pixelsNear(QImage const& image, QColor const& colour, int tolerance = 40)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            QColor const pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) < tolerance && std::abs(pixel.green() - colour.green()) < tolerance &&
                std::abs(pixel.blue() - colour.blue()) < tolerance)
                ++count;
        }
    return count;
}

}    // namespace Ombrelix::TestSupport
