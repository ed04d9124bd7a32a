// Where the keyboard goes once the dialogs and boxes that stood over a window have gone. Offscreen, as on a bare X
// server or under a window manager that skips such windows, a window that goes leaves the keyboard nowhere.
#include "sdk/core/ScopeGuard.h"
#include "tests/support/SystemInput.h"
#include "widgets/KeyboardReturn.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace Ombrelix::UI {
namespace {

/// Shows a modal box and answers it once it has the keyboard, as a user's Return does.
void showAndCloseBox(QWidget* parent)
{
    QMessageBox box(QMessageBox::Critical, "Data Import", "Nothing could be imported.", QMessageBox::Ok, parent);
    QTimer::singleShot(0, &box, [&box] {
        EXPECT_TRUE(TestSupport::waitUntil([&box] { return box.isVisible(); }));
        box.accept();
    });
    box.exec();
}

// An import: its dialog, which the window parents, goes; a box without a parent comes up at once, while no window has
// the keyboard, and goes too. The window takes the keyboard back, where it stayed with no window: Ctrl+W and the tool
// keys reached nothing until a click.
TEST(KeyboardReturn, TheWindowTakesTheKeyboardBackAfterADialogAndTheBoxThatFollowsIt)
{
    KeyboardReturn::install(*qApp);
    // However long a loaded machine makes the platform take to say where the keyboard went, it is still the hand-over.
    std::chrono::milliseconds const handOver = KeyboardReturn::handOverTime();
    KeyboardReturn::setHandOverTime(std::chrono::hours(1));
    Utils::ScopeGuard const restore([handOver] { KeyboardReturn::setHandOverTime(handOver); });
    struct Case
    {
        char const* what;
        bool boxHasParent;
    };
    for (Case const& c : {Case{"a box without a parent", false}, Case{"a box of the window", true}})
    {
        SCOPED_TRACE(c.what);
        QMainWindow window;
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(TestSupport::waitUntil([&window] { return QGuiApplication::focusWindow() == window.windowHandle(); }));

        {
            QDialog dialog(&window);
            dialog.show();
            dialog.activateWindow();
            ASSERT_TRUE(TestSupport::waitUntil([&dialog] { return QGuiApplication::focusWindow() == dialog.windowHandle(); }));
            dialog.hide();
        }
        {
            // The import's progress window, frameless over the window, while the work runs.
            QDialog progress(&window, Qt::FramelessWindowHint);
            progress.setModal(true);
            progress.show();
            QApplication::processEvents();
            QThread::msleep(50);
            QApplication::processEvents();
            progress.close();
        }
        showAndCloseBox(c.boxHasParent ? &window : nullptr);
        EXPECT_TRUE(TestSupport::waitUntil([&window] { return QGuiApplication::focusWindow() == window.windowHandle(); }))
            << "the keyboard is with " << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString() : "no window");
    }
}

}    // namespace
}    // namespace Ombrelix::UI
