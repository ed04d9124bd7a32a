// The road of one annotation, driven as a new user would through the project window: the demo project written by
// ombrelix-demo-project and opened, a Liver stroke painted with the plain brush and a landmark placed on the first
// 3D dataset, saved by moving on to the second dataset and by Save, and both shown again after the project is
// opened anew. The stored files are then read outside the program: the label map with the Python reader of .oxf
// files, the annotations with ElementTree. Each step is kept as "road-<n>-<step>.png" in the working folder.
#include "annotation/AnnotationView.h"
#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/annotation/gl/ProjectWindowSupport.h"
#include "tests/app/LauncherRun.h"
#include "tests/support/TestSupport.h"
#include "tools/AnnotationPanel.h"
#include "tools/BrushAction.h"
#include "tools/GeometricAnnotationsAction.h"
#include "widgets/LabelSelector.h"
#include "widgets/GalleryWidget.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

int stepsKept = 0;

void keepStep(QWidget* window, char const* step)
{
    TestSupport::settleEvents();
    QString const name = QString("%1/road-%2-%3.png").arg(QDir::currentPath()).arg(++stepsKept).arg(step);
    EXPECT_TRUE(window->grab().toImage().save(name)) << name.toStdString();
}

void clickWidget(QWidget* widget, QPoint const& at)
{
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
    TestSupport::settleEvents();
}

/// Clicks the gallery's element of that descriptor.
void chooseInGallery(AnnotationView& screen, DataDescriptor const& descriptor)
{
    GalleryWidget<DataDescriptor>& gallery = *screen.gallery();
    for (int row = 0; row < gallery.model()->rowCount(); ++row)
    {
        QModelIndex const index = gallery.model()->index(row, 0);
        if (gallery.elementAt(index) == &descriptor)
        {
            gallery.scrollTo(index);
            clickWidget(gallery.viewport(), gallery.visualRect(index).center());
            return;
        }
    }
    ADD_FAILURE() << "not in the gallery: " << descriptor.name.toStdString();
}

/// The datasets of more than one slice, in the order of the screen's small gallery.
std::vector<DataDescriptor*> volumes(AnnotationView& screen)
{
    std::vector<DataDescriptor*> result;
    for (DataDescriptor* descriptor : screen.gallery()->elements())
        if (descriptor->imageMetadata.slices > 1)
            result.push_back(descriptor);
    return result;
}

std::string runPython(QString const& script, QStringList const& arguments)
{
    QProcess process;
    process.start("/usr/bin/python3", QStringList{"-c", script} + arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed().toStdString();
}

}    // namespace

TEST(RoadOfOneAnnotation, PaintAndLandmarkSurviveSavingAndReopening)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    QTemporaryDir dir;
    QString const demo = dir.path() + "/demo";
    AppTests::LauncherRun const written = AppTests::runProgram(TestSupport::builtProgram("ombrelix-demo-project"), {demo});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    ASSERT_TRUE(TestSupport::startApplicationForWindows("RoadOfOneAnnotation"));

    Dadoru::LocalOpening opened = TestSupport::openProjectWindow(demo);
    ASSERT_TRUE(opened.controller);
    QMainWindow* window = opened.controller->window();
    keepStep(window, "opened");

    AnnotationView& screen = opened.controller->mainView()->annotationView();
    std::vector<DataDescriptor*> const volumesShown = volumes(screen);
    ASSERT_GE(volumesShown.size(), 2u);
    DataDescriptor* first = volumesShown[0];
    DataDescriptor* second = volumesShown[1];
    QString const id = first->id;
    QString const mapPath = demo + "/dadoru/DemoOrgans01/" + id + ".oxf";
    QString const annotationsPath = demo + "/geometricAnnotations/DemoFinding1/" + id + ".txt";
    QString const mapBefore = dir.path() + "/before.oxf";
    QString const annotationsBefore = dir.path() + "/before.txt";
    ASSERT_TRUE(QFile::copy(mapPath, mapBefore));
    ASSERT_TRUE(QFile::copy(annotationsPath, annotationsBefore));

    // Annotation, then the first 3D dataset of the small gallery.
    window->findChild<QPushButton*>("SwitchToDetail")->click();
    chooseInGallery(screen, *first);
    ASSERT_TRUE(screen.currentDataSet());
    ASSERT_EQ(screen.currentDataSet()->descriptor.id, id);
    keepStep(window, "first-dataset");

    // Brush (F4), the label Liver, and with X held a drag across the axial view.
    AnnotationPanel& panel = screen.panel();
    TestSupport::pressKey(screen, QEvent::KeyPress, Qt::Key_F4);
    auto* brush = dynamic_cast<BrushAction*>(panel.actions()[std::size_t(panel.currentAction())].action.get());
    ASSERT_NE(brush, nullptr);
    LabelSelector* labels = brush->labelSelector();
    QList<QTableWidgetItem*> const liver = labels->findItems("Liver", Qt::MatchExactly);
    ASSERT_FALSE(liver.isEmpty());
    clickWidget(labels->viewport(), labels->visualItemRect(liver.front()).center());
    keepStep(window, "brush-liver");

    GUI::QtDisplayWidget* display = screen.displayWidget();
    ImageView2D& axial = screen.display().sliceView(0);
    Eigen::Vector4i const rect = axial.glView().viewport();
    QPointF const from(rect[0] + 0.35 * rect[2], rect[1] + 0.45 * rect[3]);
    QPointF const to(rect[0] + 0.55 * rect[2], rect[1] + 0.5 * rect[3]);
    std::vector<Eigen::Vector3d> stroke;
    TestSupport::pressKey(screen, QEvent::KeyPress, Qt::Key_X);
    TestSupport::sendMouse(display, QEvent::MouseMove, from, Qt::NoButton);
    TestSupport::sendMouse(display, QEvent::MouseButtonPress, from, Qt::LeftButton);
    stroke.push_back(axial.sliceView().worldAt({from.x(), from.y()}));
    for (int step = 1; step <= 20; ++step)
    {
        QPointF const at = from + (to - from) * step / 20.0;
        TestSupport::sendMouse(display, QEvent::MouseMove, at, Qt::LeftButton);
        stroke.push_back(axial.sliceView().worldAt({at.x(), at.y()}));
    }
    TestSupport::sendMouse(display, QEvent::MouseButtonRelease, to, Qt::NoButton);
    TestSupport::pressKey(screen, QEvent::KeyRelease, Qt::Key_X);
    double const radius = panel.sharedState().painter.radiusMM();
    SharedImage const& labelFrame = *screen.currentDataSet()->pixelwise()->labelMap->get(0);
    Eigen::Matrix4d const labelMatrix = labelFrame.matrix();
    Eigen::Vector3d const labelSpacing = labelFrame.descriptor().spacing();
    bool const only2D = panel.sharedState().brushSettings.only2D;
    keepStep(window, "painted");

    // Geometric Annotations, "Lesion centre", A and a click.
    TestSupport::pressKey(screen, QEvent::KeyPress, Qt::Key_F3);
    auto* geometric = dynamic_cast<GeometricAnnotationsAction*>(panel.actions()[std::size_t(panel.currentAction())].action.get());
    ASSERT_NE(geometric, nullptr);
    QTreeView* table = geometric->page().AnnotationsView;
    QList<QStandardItem*> const lesionCentre = geometric->model().findItems("Lesion centre (Landmark)");
    ASSERT_FALSE(lesionCentre.isEmpty());
    clickWidget(table->viewport(), table->visualRect(lesionCentre.front()->index()).center());
    TestSupport::pressKey(screen, QEvent::KeyPress, Qt::Key_A);
    QPointF const point(rect[0] + 0.6 * rect[2], rect[1] + 0.3 * rect[3]);
    Eigen::Vector3d const clicked = axial.sliceView().worldAt({point.x(), point.y()});
    TestSupport::sendMouse(display, QEvent::MouseMove, point, Qt::NoButton);
    TestSupport::sendMouse(display, QEvent::MouseButtonPress, point, Qt::LeftButton);
    TestSupport::sendMouse(display, QEvent::MouseButtonRelease, point, Qt::NoButton);
    keepStep(window, "landmark");

    // The second dataset (the first is saved on the way), Save, and the end of the program.
    chooseInGallery(screen, *second);
    ASSERT_EQ(screen.currentDataSet()->descriptor.id, second->id);
    window->findChild<QPushButton*>("SaveProject")->click();
    keepStep(window, "second-dataset-saved");
    window->close();
    opened = {};
    TestSupport::settleEvents();

    // Opened again: the first dataset shows the painted label and the landmark.
    opened = TestSupport::openProjectWindow(demo);
    ASSERT_TRUE(opened.controller);
    window = opened.controller->window();
    window->findChild<QPushButton*>("SwitchToDetail")->click();
    AnnotationView& again = opened.controller->mainView()->annotationView();
    chooseInGallery(again, *volumes(again).front());
    ASSERT_EQ(again.currentDataSet()->descriptor.id, id);
    ASSERT_TRUE(again.currentDataSet());
    again.display().centerSliceViewsAt(clicked);
    keepStep(window, "reopened");
    DataSet::GeometricAnnotationData const* findings = again.currentDataSet()->geometricAnnotations();
    ASSERT_NE(findings, nullptr);
    bool found = false;
    for (GeometricAnnotation const& annotation : findings->data()[0])
        if (auto const* landmark = std::get_if<Eigen::Vector3d>(&annotation.geometry))
            found = found || landmark->isApprox(clicked, 1e-6);
    EXPECT_TRUE(found);
    window->close();
    opened = {};

    // Outside the program: the stored label map equals the old one with the voxels whose centres lie within the
    // brush radius of the stroke's segments set to Liver (1); a 2D brush keeps to the axial layer of the stroke.
    QStringList strokeText;
    for (Eigen::Vector3d const& world : stroke)
        strokeText << QString("%1,%2,%3").arg(world.x(), 0, 'g', 17).arg(world.y(), 0, 'g', 17).arg(world.z(), 0, 'g', 17);
    QStringList matrixText;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            matrixText << QString::number(labelMatrix(row, column), 'g', 17);
    std::string const compared = runPython(R"(
import sys, numpy
sys.path.insert(0, sys.argv[1])
from oxf_reader import read_oxf
before, after = read_oxf(sys.argv[2])[0][..., 0], read_oxf(sys.argv[3])[0][..., 0]
stroke = numpy.array([[float(v) for v in p.split(",")] for p in sys.argv[4].split(";")])
matrix = numpy.array([float(v) for v in sys.argv[5].split(",")]).reshape(4, 4)
spacing = numpy.array([float(v) for v in sys.argv[6].split(",")])
radius, only2d = float(sys.argv[7]), sys.argv[8] == "1"
z, y, x = numpy.indices(before.shape)
mm = numpy.stack([x, y, z], -1) * spacing
world = mm @ matrix[:3, :3].T + matrix[:3, 3]
if only2d:
    layer = numpy.rint((numpy.linalg.inv(matrix) @ numpy.append(stroke[0], 1))[:3] / spacing)[2]
ball = numpy.zeros(before.shape, bool)
for a, b in zip(stroke[:-1], stroke[1:]):
    d = b - a
    t = numpy.clip(((world - a) @ d) / max(d @ d, 1e-300), 0, 1)
    ball |= numpy.linalg.norm(world - (a + t[..., None] * d), axis=-1) <= radius
if only2d:
    ball &= z == layer
expected = before.copy()
expected[ball] = 1
print(int(ball.sum()) > 0, int((expected != after).sum()), int((before != after).sum()) > 0)
)",
                                        {TestSupport::sourceDir() + "/tests/support", mapBefore, mapPath, strokeText.join(";"),
                                         matrixText.join(","), QString("%1,%2,%3").arg(labelSpacing.x()).arg(labelSpacing.y()).arg(labelSpacing.z()),
                                         QString::number(radius, 'g', 17), only2D ? "1" : "0"});
    EXPECT_EQ(compared, "True 0 True");

    // The annotation file holds one landmark more than before: type 0, frame 0, at the clicked point.
    std::string const landmarks = runPython(R"(
import sys, xml.etree.ElementTree as ET
def entries(path):
    return [{p.get("name"): p.text for p in group.findall("param")} for group in ET.parse(path).getroot().findall("property")]
old, new = entries(sys.argv[1]), entries(sys.argv[2])
added = [e for e in new if e not in old]
point = [float(v) for v in added[0]["points"].split()] if len(added) == 1 else []
clicked = [float(v) for v in sys.argv[3].split(",")]
print(len(new) - len(old), added[0]["type"] if added else None, added[0].get("frame") if added else None,
      all(abs(a - b) < 1e-6 for a, b in zip(point, clicked)) and len(point) == 3)
)",
                                         {annotationsBefore, annotationsPath,
                                          QString("%1,%2,%3").arg(clicked.x(), 0, 'g', 17).arg(clicked.y(), 0, 'g', 17).arg(clicked.z(), 0, 'g', 17)});
    EXPECT_EQ(landmarks, "1 0 0 True");
}
