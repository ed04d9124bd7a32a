#include "annotation/AnnotationView.h"
#include "annotation/RelatedDataAction.h"
#include "app/MainView.h"
#include "model/DataSet.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/annotation/RelatedDataProject.h"
#include "tests/annotation/gl/ProjectWindowSupport.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <QCheckBox>
#include <QListWidget>
#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

// "Chest" with its related "Prior" selected in the Related Data tool and "Show Segmentations 2D" checked: the related
// Liver and Spleen are outlined over the chest's bright ball and dark block in the views ("related-outline.png"); moving the related image by 12 mm
// takes the outline along ("related-outline-moved.png").
TEST(RelatedDataRender, RelatedLabelsOutlinedOverTheImage)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    QTemporaryDir dir;
    ASSERT_TRUE(TestSupport::startApplicationForWindows("RelatedDataRender"));
    IO::registerIoAlgorithms();
    int const size = 96;
    Eigen::Vector3d const ballCentre = Eigen::Vector3d(0.5, 0.45, 0.25) * size;
    {
        TestSupport::RelatedDataProject fixture(dir.path(), size);
        ASSERT_TRUE(fixture.saved);
        ASSERT_TRUE(fixture.writeProjectFile(dir.path()));
    }
    Dadoru::LocalOpening opened = TestSupport::openProjectWindow(dir.path());
    ASSERT_TRUE(opened.controller);
    QMainWindow* window = opened.controller->window();
    Project& project = *opened.controller->project();
    AnnotationView& screen = opened.controller->mainView()->annotationView();
    DataDescriptor* chest = nullptr;
    for (auto const& descriptor : project.descriptors)
        if (descriptor->name == "Chest")
            chest = descriptor.get();
    ASSERT_TRUE(chest);
    project.switchDataSetWithProgress(*chest, window);
    auto* tool = TestSupport::chooseTool<RelatedDataAction>(screen.panel());
    ASSERT_TRUE(tool);
    ASSERT_EQ(tool->listWidget()->count(), 1);
    QImage const before = TestSupport::keptWindowShot(window, "related-none.png");

    tool->listWidget()->setCurrentRow(0);
    ASSERT_TRUE(tool->relatedImage());
    ASSERT_TRUE(tool->relatedLabelMap());
    auto* showOutline = window->findChild<QCheckBox*>("ShowRelatedLabelMapCheckBox");
    ASSERT_TRUE(showOutline);
    EXPECT_FALSE(showOutline->isChecked()) << "the screen starts without the related outline";
    showOutline->click();
    screen.display().centerSliceViewsAt(ballCentre);
    QImage const outlined = TestSupport::keptWindowShot(window, "related-outline.png");
    QColor const liver(255, 0, 0);
    int const liverPixels = TestSupport::pixelsNear(outlined, liver, 50);
    EXPECT_GT(liverPixels, TestSupport::pixelsNear(before, liver, 50) + 100) << "the Liver outline shows";
    QColor const spleen(0, 128, 0);
    EXPECT_GT(TestSupport::pixelsNear(outlined, spleen, 40), TestSupport::pixelsNear(before, spleen, 40) + 50)
        << "the Spleen outline shows in the layer's colour";

    Eigen::Matrix4d moved = tool->relatedImage()->matrix(0);
    moved(0, 3) += 12.0;
    tool->relatedImage()->setMatrix(moved, 0);
    QImage const shifted = TestSupport::keptWindowShot(window, "related-outline-moved.png");
    EXPECT_TRUE(tool->relatedLabelMap()->matrix(0).isApprox(moved)) << "the label map follows the image";
    EXPECT_NE(shifted, outlined);
    EXPECT_GT(TestSupport::pixelsNear(shifted, liver, 50), liverPixels / 2) << "the outline is still drawn, elsewhere";
    window->close();
}
