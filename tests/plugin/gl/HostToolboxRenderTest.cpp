/*
 * Renders the host window with real OpenGL widgets and checks what appears on screen. A synthetic
 * disc scan with a label map is stored in a project or put straight into the host, the browser or
 * the workspace window is operated, and grabbed images are judged by counting colours and reddish
 * pixels. The thresholds are loose because exact pixels depend on the size of the view. Events
 * have to be processed through settle() between a change and the grab that shows it. The tests
 * also leave screenshots in the current directory for looking at.
 */
#include "tests/plugin/HandOffFixture.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include "app/DemoProject.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "plugin/DatabaseBrowserController.h"
#include "plugin/SegmentationPanelController.h"
#include "plugin/WorkspaceDatabase.h"
#include "sdk/image/MemImage.h"
#include "sdk/plugin/MainWindowBase.h"
#include "sdk/view/DisplayWidgetMulti.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/QtDisplayWidget.h"
#include "tools/AnnotationPanel.h"
#include "widgets/GalleryWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>

namespace Ombrelix::PluginTest {
namespace {

// Keeps the event loop turning for a fixed time, since repaints and timers are handled there and
// the test has no running loop of its own. A plain sleep would leave the display as it was.
void settle(int milliseconds = 500)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents();
}

/// A 64 x 48 scan with a bright disc, and its label map with the disc's left half labelled 1.
std::pair<std::unique_ptr<SharedImageSet>, std::unique_ptr<SharedImageSet>> discScan()
{
    // Both arrays are row by row, with pixel (x, y) at y * 64 + x, matching the {64, 48, 1} size
    // given to the frames.
    std::vector<short> values(64 * 48);
    std::vector<std::uint8_t> labels(64 * 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
        {
            // The comparison is strict, so radius 15 itself is outside: in row 24 the disc covers
            // x = 18 to 46, and the label covers 18 to 31. The background rises from 0 to 630 and
            // stays below the disc's 1000, so it has many grey levels but never reaches the disc.
            bool const inside = (x - 32) * (x - 32) + (y - 24) * (y - 24) < 15 * 15;
            values[std::size_t(y * 64 + x)] = short(inside ? 1000 : 10 * x);
            labels[std::size_t(y * 64 + x)] = inside && x < 32 ? 1 : 0;
        }
    auto image = std::make_unique<SharedImageSet>();
    image->add(TestSupport::frame<short>({64, 48, 1}, values));
    image->setModality(Data::Modality::CT);
    image->setName("disc");
    auto labelMap = std::make_unique<SharedImageSet>();
    labelMap->add(TestSupport::frame<std::uint8_t>({64, 48, 1}, labels));
    labelMap->setModality(Data::Modality::Label);
    return {std::move(image), std::move(labelMap)};
}

// Samples one pixel in nine, which is enough to tell a drawn image from an area of one colour. The
// background ramp of the disc scan is what supplies many different greys.
std::size_t distinctColours(QImage const& image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

/// Pixels that are clearly red-dominated (the label colour of value 1 over a grey image), and among them those where
/// the image shows through (the label drawn half transparent over the bright disc).
struct RedPixels
{
    int reddish = 0;
    int blended = 0;
};

RedPixels redPixels(QImage const& image)
{
    RedPixels count;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            QColor const c = image.pixelColor(x, y);
            // Grey has equal channels and cannot pass, however bright. Opaque red (255, 0, 0)
            // counts as reddish only. The same red half over white, about (255, 128, 128), still
            // leads by more than 60 and also has green above 60, so it counts as blended too.
            if (c.red() > c.green() + 60 && c.red() > c.blue() + 60)
            {
                ++count.reddish;
                count.blended += c.green() > 60;
            }
        }
    return count;
}


// Prepares a saved project holding the disc dataset and a visible host window, so that a test can
// begin at the point where a user opens the browser.
class HostToolboxRender : public HandOffToHost
{
protected:
    void SetUp() override
    {
        OMBRELIX_REQUIRE_OPENGL_WIDGETS();
        HandOffToHost::SetUp();
        auto [image, labels] = discScan();
        QString const path = m_dir.path() + "/disc.oxf";
        // The image is written to a file first and then given that file's path, so the project
        // receives an image that has a file behind it.
        ASSERT_TRUE(IO::saveSharedImageSetToOxf(*image, path, true, nullptr));
        image->properties().setParam("filename", path.toStdString());
        Dadoru::ProjectWrapper wrapper;
        ASSERT_TRUE(wrapper.load(folder()));
        ASSERT_NE(wrapper.addData(*image, labels.get(), {}, {}), nullptr);
        // The project must be on disk before a test starts, because the browser is given just the
        // folder and not this wrapper.
        ASSERT_TRUE(wrapper.save());
        m_window.buildMenus();
        m_window.resize(1400, 900);
        m_window.show();
    }

    // Starts the browser as the host would and returns its controller, which belongs to the run
    // kept by m_window. The checks are EXPECTs because an ASSERT cannot be used in a function that
    // returns a value.
    DatabaseBrowserController& openBrowser()
    {
        Utils::Expected<ApplicationController::Run*> run = m_window.runAlgorithm("AS.DatabaseBrowser");
        EXPECT_TRUE(run);
        auto* controller = dynamic_cast<DatabaseBrowserController*>((*run)->controller.get());
        EXPECT_NE(controller, nullptr);
        return *controller;
    }

    MainWindowBase m_window;
};

TEST_F(HostToolboxRender, BrowserWindowAndTheToolboxPaintingInTheHostsView)
{
    DatabaseBrowserController& browser = openBrowser();
    auto& algorithm = static_cast<DatabaseBrowserAlgorithm&>(*browser.algorithm());
    // Values are set on the algorithm directly, and showAlgorithmValues() then brings the panel in
    // line with them before its button is clicked. The same three steps are repeated for each
    // later run.
    algorithm.projectDirectory = folder();
    browser.showAlgorithmValues();
    browser.computeButton()->click();
    ASSERT_NE(browser.databaseWindow(), nullptr);
    settle();
    EXPECT_TRUE(browser.databaseWindow()->grab().save(QDir::currentPath() + "/host-browser-window.png"));
    EXPECT_TRUE(m_window.grab().save(QDir::currentPath() + "/host-browser-panel.png"));

    // The first run opened the database window. This second one, with segmentation mode on and a
    // dataset named, opens the data in the host together with the toolbox.
    algorithm.segmentationMode = true;
    algorithm.dataName = "disc";
    browser.showAlgorithmValues();
    browser.computeButton()->click();
    auto* toolbox = dynamic_cast<SegmentationPanelController*>(browser.session()->segmentationController());
    ASSERT_NE(toolbox, nullptr);
    settle();
    QImage const before = m_window.display().grab().toImage();
    EXPECT_TRUE(m_window.grab().save(QDir::currentPath() + "/host-toolbox.png"));
    EXPECT_GT(distinctColours(before), 10u);
    // Serves as the reference for the opacity checks below, which compare against it instead of
    // using fixed pixel counts.
    RedPixels const half = redPixels(before);
    EXPECT_GT(half.reddish, 50) << "the label map is drawn over the image";
    EXPECT_GT(half.blended, half.reddish / 2) << "at the slider's 50 % the disc shows through the label colour";

    // O hides the label colour (only the opaque outlines stay), O again brings back 50 %.
    QWidget& display = m_window.display().displayWidget();
    // The blended count is compared and not the reddish one, because the outlines stay red at
    // opacity 0. It must fall below a tenth after the first press and return to over nine tenths
    // after the second.
    for (int press = 0; press < 2; ++press)
    {
        QKeyEvent opacity(QEvent::KeyPress, Qt::Key_O, Qt::NoModifier);
        EXPECT_TRUE(toolbox->eventFilter(&display, &opacity));
        settle(200);
        RedPixels const shown = redPixels(m_window.display().grab().toImage());
        if (press == 0)
            EXPECT_LT(shown.blended, half.blended / 10) << "opacity 0";
        else
            EXPECT_GT(shown.blended, half.blended * 9 / 10) << "opacity 50 again";
    }

    // The brush, chosen by its function key, paints a stroke of synthetic mouse events in the 2D view.
    AnnotationPanel& panel = *toolbox->panel();
    // visibleActions() holds indexes into actions(), and the function key follows the position in
    // the visible list: position 0 is F1, position 2 is F3. The brush is found by its text so that
    // the test does not depend on its place.
    int brush = -1;
    for (std::size_t row = 0; row < panel.visibleActions().size(); ++row)
        if (panel.actions()[std::size_t(panel.visibleActions()[row])].text == "Brush")
            brush = int(row);
    ASSERT_GE(brush, 0);
    QKeyEvent choose(QEvent::KeyPress, Qt::Key_F1 + brush, Qt::NoModifier);
    panel.inputEvent(&choose);
    DataSet* dataSet = toolbox->dataSet();
    ASSERT_NE(dataSet, nullptr);
    // Points into the live label map, so calling labelled() again after the stroke counts the
    // current voxels without fetching the map anew.
    std::uint8_t const* voxels = dataSet->pixelwise()->labelMap->mem(0)->typed<std::uint8_t>()->pointer();
    auto const labelled = [&] { return std::count_if(voxels, voxels + 64 * 48, [](std::uint8_t v) { return v != 0; }); };
    long const labelledBefore = labelled();
    QWidget& surface = m_window.display().displayWidget();
    QPoint const centre(surface.width() / 2, surface.height() / 2);
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        // In a Qt move event button() is NoButton, and the held button shows in buttons() alone. A
        // press or release names the button that changed.
        QMouseEvent event(type, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&surface, &event);
    };
    // A move without a button comes first, then the press, then ten steps of 15 pixels that end at
    // 150, where the button is released. The stroke runs to the right because the label covers
    // only the disc's left half, and painting over labelled voxels would not raise the count.
    send(QEvent::MouseMove, centre, Qt::NoButton);
    send(QEvent::MouseButtonPress, centre, Qt::LeftButton);
    for (int step = 1; step <= 10; ++step)
        send(QEvent::MouseMove, centre + QPoint(step * 15, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, centre + QPoint(150, 0), Qt::NoButton);
    settle();
    EXPECT_GT(labelled(), labelledBefore) << "the stroke painted";
    EXPECT_TRUE(m_window.grab().save(QDir::currentPath() + "/host-toolbox-painted.png"));

    // The outlines and the label opacity keys.
    QKeyEvent outlines(QEvent::KeyPress, Qt::Key_H, Qt::NoModifier);
    // Checks that the key is taken. The effect on the outlines is left to the saved picture.
    EXPECT_TRUE(toolbox->eventFilter(&surface, &outlines));
    settle(200);
    EXPECT_TRUE(m_window.display().grab().save(QDir::currentPath() + "/host-toolbox-outlines-toggled.png"));
}

/// The browser on the demo project: its window lists the four datasets; a 3D dataset opened for segmentation shows
/// in the host with its label map and the toolbox.
TEST_F(HostToolboxRender, BrowserOnTheDemoProject)
{
    QString const demo = m_dir.path() + "/demo";
    ASSERT_TRUE(Dadoru::createDemoProject(demo));
    DatabaseBrowserController& browser = openBrowser();
    auto& algorithm = static_cast<DatabaseBrowserAlgorithm&>(*browser.algorithm());
    algorithm.projectDirectory = demo.toStdString();
    browser.showAlgorithmValues();
    browser.computeButton()->click();
    ASSERT_NE(browser.databaseWindow(), nullptr);
    settle();
    EXPECT_TRUE(browser.databaseWindow()->grab().save(QDir::currentPath() + "/host-browser-demo.png"));
    auto* count = browser.databaseWindow()->findChild<QLabel*>("LabelNbData");
    ASSERT_NE(count, nullptr);
    EXPECT_TRUE(count->text().startsWith("4")) << count->text().toStdString();

    auto const& datasets = browser.session()->wrapper()->project()->descriptors;
    // Picks the first dataset with more than one slice, so the test does not rely on the demo
    // project's names or order.
    auto volume = std::find_if(datasets.begin(), datasets.end(), [](auto const& dataset) { return dataset->imageMetadata.slices > 1; });
    ASSERT_NE(volume, datasets.end());
    algorithm.segmentationMode = true;
    algorithm.dataName = (*volume)->name.toStdString();
    browser.showAlgorithmValues();
    browser.computeButton()->click();
    ASSERT_NE(browser.session()->segmentationController(), nullptr);
    EXPECT_EQ(m_window.dataModel().size(), 2u) << "the image and its label map";
    settle();
    EXPECT_TRUE(m_window.grab().save(QDir::currentPath() + "/host-demo-toolbox.png"));
    EXPECT_GT(distinctColours(m_window.display().grab().toImage()), 10u);
}

TEST_F(HostToolboxRender, WorkspaceDatabaseWindowWithSavedStates)
{
    auto [image, labels] = discScan();
    m_window.dataModel().add(std::move(image));
    // discScan() leaves the label map unnamed, so it gets a name here before it enters the data
    // model.
    labels->setName("disc segmentation");
    m_window.dataModel().add(std::move(labels));
    settle();
    WorkspaceDatabase window(m_dir.path() + "/states", QSize(1000, 700), &m_window, &m_window.display());
    ASSERT_NE(window.saveWorkspace(false), nullptr);
    ASSERT_NE(window.saveWorkspace(true), nullptr);
    EXPECT_TRUE(QFileInfo::exists(window.store().thumbPath(window.store().items()[0]->id))) << "a screenshot of the display";
    // Making the first gallery row current is expected to set the window's current item as well,
    // so the screenshot shows the window with an entry chosen.
    window.gallery()->setCurrentIndex(window.gallery()->model()->index(0, 0));
    EXPECT_NE(window.currentItem(), nullptr);
    settle(1000);
    EXPECT_TRUE(window.grab().save(QDir::currentPath() + "/workspace-database.png"));
}

}    // namespace
}    // namespace Ombrelix::PluginTest
