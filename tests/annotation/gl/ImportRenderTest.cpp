/*
 * Opens a freshly made demo project, puts a label layer and two hand-made findings into the import
 * tool, and photographs the window with the preview on and then off. The only check on the
 * pictures is that they differ; whether the findings are drawn well is left to the eye.
 */
#include "annotation/AnnotationView.h"
#include "annotation/ImportAction.h"
#include "app/DemoProject.h"
#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "model/DataSet.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/annotation/gl/ProjectWindowSupport.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <QCheckBox>
#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

// The Import tool on the demo CT with the "Lesions" layer as source and two imported findings pending, kept as
// "import-preview.png" (preview on) and "import-preview-off.png" (preview unchecked) for a person to look at.
TEST(ImportRender, LabelAndAnnotationPreviews)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    // Declared before the opened project, so it is destroyed after it: the folder outlives the
    // project that was read from it.
    QTemporaryDir dir;
    ASSERT_TRUE(TestSupport::startApplicationForWindows("ImportRender"));
    ASSERT_TRUE(Dadoru::createDemoProject(dir.path() + "/demo"));
    Dadoru::LocalOpening opened = TestSupport::openProjectWindow(dir.path() + "/demo");
    ASSERT_TRUE(opened.controller);
    QMainWindow* window = opened.controller->window();
    Project& project = *opened.controller->project();
    AnnotationView& screen = opened.controller->mainView()->annotationView();
    DataDescriptor* const volume = TestSupport::lastVolume(project);
    ASSERT_TRUE(volume);
    project.switchDataSetWithProgress(*volume, window);

    ImportAction* tool = TestSupport::chooseTool<ImportAction>(screen.panel());
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->active);

    tool->selectLayer(1);
    ASSERT_TRUE(tool->previewLabelMap());
    DataSet& dataSet = *screen.currentDataSet();
    SharedImage const& frame = *dataSet.image->get(-1);
    Eigen::Vector3d const centre = frame.pixelToWorld(frame.descriptor().dimensions().cast<double>() / 2.0);
    // One list per frame of the image; only the focused frame's list is filled, the others stay
    // empty.
    DataSet::Annotations findings(std::size_t(dataSet.image->size()));
    // The leading numbers are type indices: a point of type 0 and a box of type 1. Half sizes of
    // 20, 15 and 10 make the box 40 x 30 x 20 in world units.
    findings[std::size_t(dataSet.image->focus())] = {{0, centre}, {1, Geometry::AlignedBox(centre - Eigen::Vector3d(20, 15, 10), centre + Eigen::Vector3d(20, 15, 10))}};
    tool->loadAnnotations(findings);
    // The slices must pass through the findings' common centre, or the pictures could miss them.
    screen.display().centerSliceViewsAt(centre);

    // Taken before the box is unchecked, so it relies on the preview being on from the start.
    QImage const on = TestSupport::keptWindowShot(window, "import-preview.png");
    tool->showPreviewCheckBox()->setChecked(false);
    QImage const off = TestSupport::keptWindowShot(window, "import-preview-off.png");
    EXPECT_NE(on, off) << "the label preview shows only while checked";
    window->close();
}
