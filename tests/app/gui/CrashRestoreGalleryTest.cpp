// A window killed with unsaved strokes on a local project, and the small gallery of the Annotation screen once the
// strokes are restored in the next session.
#include "annotation/AnnotationView.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tools/UndoStackFolders.h"
#include "utils/Utils.h"
#include "widgets/GalleryWidget.h"

#include <QComboBox>
#include <QMessageBox>
#include <QToolButton>
#include <QWindow>

#include <csignal>
#include <cstdlib>

namespace Ombrelix::AppTests {
namespace {

/// The project's first volume: the one painted before the crash.
DataDescriptor& paintedDataset(Project& project)
{
    for (auto const& descriptor : project.descriptors)
        if (descriptor->imageMetadata.slices > 1)
            return *descriptor;
    return *project.descriptors.front();
}

/// Clicks the brush onto the middle of the axial view's slice with the mouse as the window system delivers it.
void clickInAxialView(AnnotationView& screen)
{
    QWidget* const display = screen.displayWidget();
    double const ratio = display->devicePixelRatioF();
    screen.display().layout(QSize(int(display->width() * ratio), int(display->height() * ratio)));
    ImageView2D& axial = screen.display().sliceView(0);
    Eigen::Vector3d const surface = axial.glView().viewState().project(axial.sliceView().glSlice().slice().center());
    QPoint const at = display->mapTo(display->window(), QPointF(surface.x() / ratio, surface.y() / ratio).toPoint());
    QWindow* const window = display->window()->windowHandle();
    QCursor::setPos(window->mapToGlobal(at));
    TestSupport::systemMouse(window, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    TestSupport::systemMouse(window, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

/// Opens the project's window, paints on its first volume and dies by SIGKILL once the stroke is kept with the undo
/// levels, as `kill -9` would: nothing is saved.
void paintAndGetKilled(QString const& folder)
{
    Dadoru::LocalOpening opened = Dadoru::openLocalProject(folder, false);
    if (!opened.controller)
        std::exit(1);
    Dadoru::MainView& view = *opened.controller->mainView();
    opened.controller->window()->resize(1400, 900);
    opened.controller->window()->show();
    Project& project = view.project();
    view.databaseView().annotateCallback(paintedDataset(project));
    AnnotationView& screen = view.annotationView();
    QApplication::processEvents();
    TestSupport::pressKeyOn(screen.displayWidget(), Qt::Key_F4);
    clickInAxialView(screen);
    std::optional<QString> const stacks =
        UndoStackFolders::datasetFolder(QString::fromStdString(Utils::dadoruUserDataPath().string()), project, project.currentDataSet->descriptor.id);
    if (!stacks || !TestSupport::eventually([&stacks] { return UndoStackFolders::hasStoredFiles(*stacks); }))
        std::exit(3);
    std::raise(SIGKILL);
}

class CrashRestoreTest : public WindowTest
{
protected:
    static constexpr char const* shared = "OMBRELIX_TEST_KILLED_GALLERY_PROJECT";
    static constexpr char const* sharedData = "OMBRELIX_TEST_KILLED_GALLERY_DATA";

    void SetUp() override
    {
        // The killed process runs the test again from its start: it takes this process's project, and the undo
        // files it leaves go to this process's data folder.
        if (qEnvironmentVariableIsSet(sharedData))
            qputenv("XDG_DATA_HOME", qgetenv(sharedData));
        WindowTest::SetUp();
        if (!qEnvironmentVariableIsSet(shared))
        {
            qputenv(shared, demo().toUtf8());
            qputenv(sharedData, qgetenv("XDG_DATA_HOME"));
        }
    }
    void TearDown() override
    {
        qunsetenv(shared);
        qunsetenv(sharedData);
        WindowTest::TearDown();
    }
};

// The Database screen sorts by the latest edit, newest first. After the crash another dataset is open, and a click
// on the painted one's tile in the small gallery opens it; the restored strokes make it the newest edit, which moves
// it to the front of the list while the click is handled. The gallery selects it there, not the tile that now sits
// where the click was.
TEST_F(CrashRestoreTest, TheSmallGallerySelectsTheDatasetOpenedWithRestoredStrokes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QString const folder = qEnvironmentVariable(shared);
    ASSERT_EXIT(paintAndGetKilled(folder), ::testing::KilledBySignal(SIGKILL), "");

    // The killed window's lock is replaced and its strokes restored.
    clickInBoxes("Force loading");
    int offers = 0;
    QtHelpers::DialogAnswerer const previous = QtHelpers::answerDialogsOfKind(
        QtHelpers::DialogRequest::Kind::MessageBox, [&previous, &offers](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
            if (request.key != "undoRestoreBox")
                return previous(request);
            ++offers;
            for (QAbstractButton* button : static_cast<QMessageBox*>(request.widget)->buttons())
                if (button->text() == "Restore")
                    button->click();
            return QtHelpers::DialogAnswer{};
        });
    Utils::ScopeGuard const restoreAnswerer([&previous] { QtHelpers::setDialogAnswerer(previous); });

    Dadoru::LocalOpening opened = Dadoru::openLocalProject(folder, false);
    ASSERT_TRUE(opened.controller);
    Dadoru::MainView& view = *opened.controller->mainView();
    opened.controller->window()->resize(1400, 900);
    opened.controller->window()->show();
    Project& project = view.project();
    DataDescriptor& painted = paintedDataset(project);
    view.databaseView().findChild<QComboBox*>("Sort")->setCurrentText("Latest Edit Time");
    view.databaseView().findChild<QToolButton*>("Reverse")->click();
    view.databaseView().annotateCallback(*project.descriptors.back());
    QApplication::processEvents();

    auto* const gallery = view.annotationView().findChild<GalleryWidget<DataDescriptor>*>("SmallGallery");
    ASSERT_TRUE(gallery);
    std::vector<DataDescriptor*> const& shown = gallery->elements();
    int const row = int(std::find(shown.begin(), shown.end(), &painted) - shown.begin());
    ASSERT_GT(row, 0) << "the painted dataset is at the front already";
    QPoint const tile = gallery->visualRect(gallery->galleryModel()->index(row)).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    {
        QMouseEvent click(type, tile, gallery->viewport()->mapToGlobal(tile), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(gallery->viewport(), &click);
    }
    QApplication::processEvents();

    ASSERT_EQ(offers, 1) << "the kept strokes were not offered";
    ASSERT_TRUE(project.currentDataSet);
    EXPECT_EQ(&project.currentDataSet->descriptor, &painted);
    EXPECT_EQ(shown.front(), &painted) << "the restored strokes did not make it the newest edit";
    EXPECT_EQ(gallery->selection(), std::vector<DataDescriptor*>{&painted});
    EXPECT_EQ(gallery->currentIndex().row(), 0);
}

}    // namespace
}    // namespace Ombrelix::AppTests
