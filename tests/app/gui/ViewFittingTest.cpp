// The views of the Annotation screen fit the image at the sizes they are drawn at, after a dataset chosen in the small
// gallery and after the layout buttons: clicks on the demo project's window as a user makes them.
#include "annotation/AnnotationView.h"
#include "app/LocalProjectOpening.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/SystemInput.h"
#include "tools/Interaction2D.h"
#include "tools/ViewUtils.h"
#include "widgets/GalleryWidget.h"

#include <QToolButton>

#include <algorithm>

namespace Ombrelix::AppTests {
namespace {

void settle()
{
    for (int round = 0; round < 10; ++round)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

/// A left click at that point of the widget, through its window as the window system delivers one.
void click(QWidget* widget, QPoint const& at)
{
    QWidget* const window = widget->window();
    QPoint const inWindow = widget->mapTo(window, at);
    TestSupport::systemMouse(window->windowHandle(), QEvent::MouseButtonPress, inWindow, Qt::LeftButton, Qt::LeftButton);
    TestSupport::systemMouse(window->windowHandle(), QEvent::MouseButtonRelease, inWindow, Qt::LeftButton, Qt::NoButton);
    settle();
}

void click(QWidget* widget)
{
    click(widget, widget->rect().center());
}

void chooseInGallery(AnnotationView& screen, QString const& name)
{
    GalleryWidget<DataDescriptor>& gallery = *screen.gallery();
    for (int row = 0; row < gallery.model()->rowCount(); ++row)
    {
        QModelIndex const index = gallery.model()->index(row, 0);
        if (gallery.elementAt(index)->name == name)
        {
            gallery.scrollTo(index);
            click(gallery.viewport(), gallery.visualRect(index).center());
            return;
        }
    }
    ADD_FAILURE() << "not in the gallery: " << name.toStdString();
}

/// How much of the room of the slice views the image takes, for the views laid out as the next frame draws them:
/// the largest share of a view's width or height the image's footprint covers, over those views (1 / 1.1 when fitted
/// with the reset's margin).
double largestShareOfAView(AnnotationView& screen)
{
    GUI::QtDisplayWidget const& widget = *screen.displayWidget();
    double const ratio = widget.devicePixelRatioF();
    screen.display().layout(QSize(int(widget.width() * ratio), int(widget.height() * ratio)));
    SharedImage const& image = *screen.currentDataSet()->image->get(-1);
    double largest = 0.0;
    for (GUI::View* view : screen.display().laidOutViews())
        if (auto* slices = view->eventHandler<Interaction2D>())
        {
            Eigen::Vector2d const footprint = ViewUtils::extent2D(slices->slice(), image, true) / (slices->scale() / slices->zoom());
            largest = std::max({largest, footprint.x() / slices->width(), footprint.y() / slices->height()});
        }
    return largest;
}

TEST_F(WindowTest, TheViewsFitTheImageAfterAGalleryChoiceAndAfterTheLayoutButtons)
{
    Dadoru::LocalOpening opened = Dadoru::openLocalProject(demo(), false);
    ASSERT_TRUE(opened.controller);
    QMainWindow* window = opened.controller->window();
    window->resize(1600, 1000);
    window->show();
    settle();
    click(window->findChild<QPushButton*>("SwitchToDetail"));
    AnnotationView& screen = opened.controller->mainView()->annotationView();
    double const fitted = 1.0 / 1.1;

    chooseInGallery(screen, "Abdomen 3D A");
    ASSERT_TRUE(screen.currentDataSet());
    EXPECT_NEAR(largestShareOfAView(screen), fitted, 0.01) << "the volume in four views";

    // The volume had the 2D view taken out of the layout; the 2D image brings it back after its reset.
    chooseInGallery(screen, "Chest 2D A");
    ASSERT_EQ(screen.currentDataSet()->descriptor.name, "Chest 2D A");
    EXPECT_NEAR(largestShareOfAView(screen), fitted, 0.01) << "the 2D image alone";

    chooseInGallery(screen, "Abdomen 3D A");
    EXPECT_NEAR(largestShareOfAView(screen), fitted, 0.01) << "the volume again";

    auto* volumeButton = window->findChild<QToolButton*>("Show3DView");
    ASSERT_TRUE(volumeButton);
    click(volumeButton);
    ASSERT_FALSE(screen.display().is3DViewShown());
    EXPECT_NEAR(largestShareOfAView(screen), fitted, 0.01) << "three slice views in a row";
    click(volumeButton);
    ASSERT_TRUE(screen.display().is3DViewShown());
    EXPECT_NEAR(largestShareOfAView(screen), fitted, 0.01) << "back to four views";
}

}    // namespace
}    // namespace Ombrelix::AppTests
