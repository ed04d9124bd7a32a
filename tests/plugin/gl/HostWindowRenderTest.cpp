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
    int red = 0;
    QImage const display = window.display().grab().toImage();
    for (int y = 0; y < display.height(); y += 2)
        for (int x = 0; x < display.width(); x += 2)
        {
            QColor const colour = display.pixelColor(x, y);
            colours.insert(colour.rgb());
            red += colour.red() > 200 && colour.green() < 60 && colour.blue() < 60;
        }
    EXPECT_GT(colours.size(), 10u) << "the display shows the image, not a blank area";
    // The label map's first voxel (label 1, red) is one of the image's 48 pixels: the view fits the whole image
    // although the panel's dock narrowed it after the data arrived.
    double const voxelShare = double(red) / double(colours.empty() ? 1 : (display.width() / 2) * (display.height() / 2));
    EXPECT_GT(red, 20) << "the label map is drawn";
    EXPECT_LT(voxelShare, 1.0 / 40.0) << "one voxel of 48, not the image";
}

}    // namespace
}    // namespace Ombrelix::PluginTest
