#include "tests/plugin/HandOffFixture.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include "sdk/plugin/MainWindowBase.h"
#include "sdk/view/DisplayWidgetMulti.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>

#include <set>

namespace Ombrelix::PluginTest {
namespace {

class HostWindowRender : public HandOffToHost
{
protected:
    void SetUp() override
    {
        OMBRELIX_REQUIRE_OPENGL_WIDGETS();
        HandOffToHost::SetUp();
    }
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

/// The host program itself, given the workspace on its command line: its window on the screen shows the label
/// colour over the image (looked at: host-program.png). The screen is read by an outside program.
TEST_F(HostWindowRender, HostProgramOpensTheHandedOverWorkspace)
{
    QString const workspace = handOff();
    QString const shot = QDir::currentPath() + "/host-program.png";
    QFile::remove(shot);
    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    host.start(TestSupport::builtProgram("dodazeza-redid"), {workspace});
    ASSERT_TRUE(host.waitForStarted());
    std::string const grab = R"(
import sys
from PIL import ImageGrab
screen = ImageGrab.grab().convert("RGB")
screen.save(sys.argv[1])
pixels = screen.load()
red = sum(1 for y in range(0, screen.height, 2) for x in range(0, screen.width, 2)
          if pixels[x, y][0] > 200 and pixels[x, y][1] < 60 and pixels[x, y][2] < 60)
print(red)
)";
    int red = 0;
    QElapsedTimer timer;
    timer.start();
    while (red == 0 && timer.elapsed() < 20000 && host.state() == QProcess::Running)
    {
        host.waitForFinished(500);
        TestSupport::ProcessResult const read = TestSupport::runPython(grab, {shot});
        ASSERT_EQ(read.exitCode, 0) << read.output;
        red = std::stoi(read.output);
    }
    EXPECT_EQ(host.state(), QProcess::Running) << "the host stays open";
    host.kill();
    host.waitForFinished();
    // Voxel 0 of the 8 x 6 label map is label 1 (red).
    EXPECT_GT(red, 50) << "see " << shot.toStdString();
}

}    // namespace
}    // namespace Ombrelix::PluginTest
