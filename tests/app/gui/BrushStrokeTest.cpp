// The brush on the quick-annotation screen under the mouse as the window system delivers it: a fresh image of 2 mm
// voxels, the brush as a new user finds it (adaptive, smoothing, contiguous) made thinner than a voxel, a click
// and a stroke whose moves lie many voxels apart, as a hand moved fast gives them.
#include "annotation/AnnotationView.h"
#include "app/AnnotationOnlyView.h"
#include "model/DataSet.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/SystemInput.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/AnnotationPanel.h"

#include <QWindow>

#include <deque>
#include <set>

namespace Ombrelix::AppTests {
namespace {

using Voxel = std::array<int, 2>;

Eigen::Vector3i const volumeSize(33, 41, 25);

/// Uniform tissue with scanner-like noise, in 2 mm voxels: the geometry of nibabel's anatomical.nii.
QString tissueVolume(QString const& folder)
{
    std::uint32_t seed = 7;
    std::vector<std::int16_t> values(std::size_t(volumeSize.prod()));
    for (std::int16_t& value : values)
    {
        int noise = 0;
        for (int draw = 0; draw < 3; ++draw)
        {
            seed = seed * 1664525u + 1013904223u;
            noise += int(seed >> 24) % 201 - 100;
        }
        value = std::int16_t(8000 + noise);
    }
    QString const path = folder + "/tissue.nii.gz";
    EXPECT_TRUE(IoTest::writeImage(*IoTest::set(TestSupport::frame<std::int16_t>(volumeSize, values, {2.0, 2.0, 2.0})), path));
    return path;
}

class BrushStroke : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        m_controller = Dadoru::RezudediDeruvu::quickAnnotation(std::nullopt);
        QMainWindow& window = *m_controller->window();
        window.resize(1366, 768);
        window.show();
        ASSERT_TRUE(m_controller->annotationOnlyView()->loadFromPath(tissueVolume(m_dir.path()), {}));
        // Quick annotation lists no annotation or region tools: the brush is the second row.
        TestSupport::pressKeyOn(screen().displayWidget(), Qt::Key_F2);
        AnnotationPanel const& panel = screen().panel();
        ASSERT_EQ(panel.actions()[std::size_t(panel.currentAction())].text, "Brush");
        QApplication::processEvents();
    }

    AnnotationView& screen() const { return m_controller->annotationOnlyView()->annotationView(); }
    ImageView2D& axial() const { return screen().display().sliceView(0); }
    SharedImage const& labels() const { return *screen().currentDataSet()->pixelwise()->labelMap->get(0); }
    /// The layer of voxels the axial view shows.
    int axialLayer() const { return int(std::lround(labels().worldToPixel(axial().sliceView().glSlice().slice().center()).z())); }

    /// Where voxel (x, y) of the shown layer lies in the coordinates of the screen's window.
    QPoint inWindow(Voxel const& voxel) const
    {
        QWidget* const display = screen().displayWidget();
        double const ratio = display->devicePixelRatioF();
        screen().display().layout(QSize(int(display->width() * ratio), int(display->height() * ratio)));
        Eigen::Vector3d const world = labels().pixelToWorld(Eigen::Vector3d(voxel[0], voxel[1], axialLayer()));
        Eigen::Vector3d const surface = axial().glView().viewState().project(world);
        return display->mapTo(display->window(), QPointF(surface.x() / ratio, surface.y() / ratio).toPoint());
    }
    void mouse(QEvent::Type type, Voxel const& at, Qt::MouseButton button, Qt::MouseButtons held) const
    {
        QWindow* const window = screen().displayWidget()->window()->windowHandle();
        QCursor::setPos(window->mapToGlobal(inWindow(at)));
        TestSupport::systemMouse(window, type, inWindow(at), button, held);
    }

    /// The painted voxels of the shown layer.
    std::set<Voxel> painted() const
    {
        auto const* values = static_cast<std::uint8_t const*>(screen().currentDataSet()->pixelwise()->labelMap->mem(0)->data());
        std::set<Voxel> result;
        for (int y = 0; y < volumeSize.y(); ++y)
            for (int x = 0; x < volumeSize.x(); ++x)
                if (values[std::size_t(x + volumeSize.x() * (y + volumeSize.y() * axialLayer()))] != 0)
                    result.insert({x, y});
        return result;
    }

    std::unique_ptr<Dadoru::RezudediDeruvu> m_controller;
};

/// The voxels whose centres lie within half a voxel of the segment, sampled finely.
std::set<Voxel> under(Voxel const& from, Voxel const& to)
{
    std::set<Voxel> result;
    for (int step = 0; step <= 200; ++step)
    {
        double const t = step / 200.0;
        result.insert({int(std::lround(from[0] + t * (to[0] - from[0]))), int(std::lround(from[1] + t * (to[1] - from[1])))});
    }
    return result;
}

/// The groups of voxels that touch by a side.
std::size_t components(std::set<Voxel> voxels)
{
    std::size_t count = 0;
    while (!voxels.empty())
    {
        ++count;
        std::deque<Voxel> queue{*voxels.begin()};
        voxels.erase(voxels.begin());
        while (!queue.empty())
        {
            Voxel const voxel = queue.front();
            queue.pop_front();
            for (Voxel const step : {Voxel{1, 0}, Voxel{-1, 0}, Voxel{0, 1}, Voxel{0, -1}})
                if (auto const found = voxels.find({voxel[0] + step[0], voxel[1] + step[1]}); found != voxels.end())
                {
                    queue.push_back(*found);
                    voxels.erase(found);
                }
        }
    }
    return count;
}

}    // namespace

TEST_F(BrushStroke, TheFirstBrushPaintsAtThePressAndJoinsMovesFarApartIntoOneLine)
{
    BrushSettings const defaults;
    BrushSettings& brush = screen().panel().sharedState().brushSettings;
    ASSERT_EQ(brush.adaptiveness, defaults.adaptiveness);
    ASSERT_EQ(brush.filter, defaults.filter);
    ASSERT_EQ(brush.sampleOnPath, defaults.sampleOnPath);
    brush.radius = 1.65f;
    brush.changed.emitSignal(false);

    // A click paints a dab where it is pressed, before the button goes up.
    Voxel const clicked{6, 6};
    mouse(QEvent::MouseMove, clicked, Qt::NoButton, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, clicked, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(painted().count(clicked), 1u) << "the press paints at once";
    mouse(QEvent::MouseButtonRelease, clicked, Qt::LeftButton, Qt::NoButton);
    std::set<Voxel> const dab = painted();

    // A stroke of three moves, each ten or more voxels from the one before.
    std::vector<Voxel> const path{{5, 15}, {17, 20}, {8, 32}, {27, 35}};
    mouse(QEvent::MouseMove, path.front(), Qt::NoButton, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, path.front(), Qt::LeftButton, Qt::LeftButton);
    for (std::size_t i = 1; i < path.size(); ++i)
        mouse(QEvent::MouseMove, path[i], Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, path.back(), Qt::LeftButton, Qt::NoButton);

    std::set<Voxel> stroke;
    for (Voxel const& voxel : painted())
        if (!dab.count(voxel))
            stroke.insert(voxel);
    std::set<Voxel> missed;
    for (std::size_t i = 1; i < path.size(); ++i)
        for (Voxel const& voxel : under(path[i - 1], path[i]))
            if (!stroke.count(voxel))
                missed.insert(voxel);
    EXPECT_TRUE(missed.empty()) << missed.size() << " voxels under the pointer's path are not painted";
    EXPECT_EQ(components(stroke), 1u) << "the stroke is one line";
    EXPECT_EQ(components(painted()), 2u) << "the click's dab and the stroke";
}

}    // namespace Ombrelix::AppTests
