#include "tests/plugin/HandOffFixture.h"

#include "sdk/plugin/MainWindowBase.h"
#include "sdk/view/DisplayWidgetMulti.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>

#include <set>

namespace Ombrelix::PluginTest {
namespace {

class HostWindowRender : public HandOffToHost
{
};

/// The stand-in's window after a hand-off: the data list, the image with its label map and the two landmarks.
TEST_F(HostWindowRender, ShowsTheHandedOverDataset)
{
    QString const workspace = handOff();
    MainWindowBase window;
    window.buildMenus();
    window.resize(1000, 700);
    window.show();
    Utils::Expected<void> opened = window.openWorkspace(workspace.toStdString(), [](std::string const&) { return false; });
    ASSERT_TRUE(opened) << opened.error();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000)
        QApplication::processEvents();

    QImage const shot = window.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QDir::currentPath() + "/host-window.png"));
    std::set<QRgb> colours;
    QImage const display = window.display().grab().toImage();
    for (int y = 0; y < display.height(); y += 4)
        for (int x = 0; x < display.width(); x += 4)
            colours.insert(display.pixel(x, y));
    EXPECT_GT(colours.size(), 10u) << "the display shows the image, not a blank area";
}

}    // namespace
}    // namespace Ombrelix::PluginTest
