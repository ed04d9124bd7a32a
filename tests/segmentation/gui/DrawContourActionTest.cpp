/*
 * Drives the contour drawing tool through its public calls and its form, and checks the contour
 * store, the label pixels, the table and the undo levels that result. A drawing test calls draw(),
 * places points through the manipulator's signals and then accept(), which stores the contour and,
 * on images, writes its pixels. Other tests put contours straight into the store to try export and
 * import, clearing, generating and propagating between key frames. Warnings are caught by
 * RecordedDialogs, which has to exist before the call that raises them. Volumes differ from
 * images: their contours are stored but leave the voxels alone.
 */
#include "sdk/core/PropertiesIO.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/seg/ContoursStorageComponent.h"
#include "sdk/view/GlPointBasedAnnotation.h"
#include "sdk/view/PointBasedAnnotationManipulator.h"
#include "sdk/view/RadiologyDisplay.h"
#include "segmentation/DrawContourAction.h"
#include "segmentation/InstanceImage.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/gui/SingleToolFixture.h"
#include "utils/DadoruSettings.h"
#include "widgets/FrameSelector.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <fstream>

using namespace Ombrelix;
using Seg::Contour;

namespace {

using Fixture = TestSupport::SingleToolFixture<DrawContourAction>;

// The tool project's pixels are 0.5 mm wide: world = pixel / 2.
Eigen::Vector3d at(double x, double y)
{
    return {x / 2, y / 2, 0};
}

// Spreads the points evenly, starting at angle 0, and does not repeat the first one at the end;
// with a count of 8 they lie 45 degrees apart. Centre and radius are in pixels and at() turns them
// into world positions.
std::vector<Eigen::Vector3d> circle(double cx, double cy, double r, int count)
{
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < count; ++i)
        points.push_back(at(cx + r * std::cos(2 * M_PI * i / count), cy + r * std::sin(2 * M_PI * i / count)));
    return points;
}

// Places the points the way the manipulator reports them: one finished step per point, the last one closing.
void placePoints(DrawContourAction& tool, std::vector<Eigen::Vector3d> const& points)
{
    // Needs draw() to have been called, since the manipulator belongs to the contour being drawn.
    // A failing ASSERT here leaves just this helper; the calling test goes on.
    PointBasedAnnotationManipulator* manipulator = tool.drawingManipulator();
    ASSERT_NE(manipulator, nullptr);
    std::vector<Eigen::Vector3d> placed;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        placed.push_back(points[i]);
        tool.currentAnnotation()->setPoints(placed);
        // The switch to Edit comes before the last pair of signals, so whoever handles them
        // already finds the manipulator in that mode.
        if (i + 1 == points.size())
            manipulator->setInteractionMode(PointBasedAnnotationManipulator::Edit, true);
        manipulator->changed.emitSignal(manipulator);
        manipulator->finished.emitSignal(manipulator);
    }
}

// Whether a pixel centre lies inside a polygon given in pixels (what skimage.draw.polygon fills).
bool insidePolygon(std::vector<Eigen::Vector2d> const& polygon, double x, double y)
{
    bool inside = false;
    // Counts how many edges a ray to the right of the point crosses; an odd number means inside. j
    // starts at the last corner, so the closing edge is included. An edge counts when its ends lie
    // on different sides of y, which skips horizontal edges, keeps the division away from zero and
    // counts a shared corner once.
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
        if ((polygon[i].y() > y) != (polygon[j].y() > y) &&
            x < (polygon[j].x() - polygon[i].x()) * (y - polygon[i].y()) / (polygon[j].y() - polygon[i].y()) + polygon[i].x())
            inside = !inside;
    return inside;
}

// Overlap of the labelled pixels with an ideal shape: twice the shared area over the sum of both
// areas. With 90 shared pixels and 100 in each the result is 0.9, and 1 means identical. If both
// are empty the division gives NaN, which fails the comparisons made with it.
double dice(std::uint8_t const* labels, std::size_t width, std::size_t height, std::uint8_t label, std::function<bool(double, double)> const& truth)
{
    double both = 0, inLabels = 0, inTruth = 0;
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
        {
            bool const a = labels[y * width + x] == label;
            bool const b = truth(double(x), double(y));
            both += a && b;
            inLabels += a;
            inTruth += b;
        }
    return 2 * both / (inLabels + inTruth);
}

// Leaves creationMode at its default, so these contours can be told from the Automatic ones that
// propagation adds.
Contour keyContour(int frame, std::vector<Eigen::Vector3d> points, std::string name = "Liver 1", int label = 1)
{
    Contour contour;
    contour.type = Contour::Type::ClosedSpline;
    contour.frame = frame;
    contour.label = label;
    contour.name = std::move(name);
    contour.points = std::move(points);
    return contour;
}

// Compares the contours themselves, not their addresses, and their order within a frame counts.
bool sameContours(Seg::ContoursStorageComponent const& a, Seg::ContoursStorageComponent const& b)
{
    if (a.frames() != b.frames())
        return false;
    for (int frame : a.frames())
    {
        auto const left = a.contours(frame);
        auto const right = b.contours(frame);
        if (left.size() != right.size())
            return false;
        for (std::size_t i = 0; i < left.size(); ++i)
            if (*left[i] != *right[i])
                return false;
    }
    return true;
}

// Tests compare this before and after an action, so they do not depend on levels the fixture may
// have made itself.
std::size_t undoLevels(Fixture const& f)
{
    return f.undo.levelNames(0).size();
}

}    // namespace

TEST(DrawContourTool, DrawingWithoutActiveLabelShowsTheBoxAndAddsNothing)
{
    Fixture f({64, 48, 1}, 3);
    // An index without a label means no label.
    f.state.labelMapSettings.active = {99};
    TestSupport::RecordedDialogs dialogs;
    f.tool.draw();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_TRUE(dialogs.seen()[0].contains("Add contour: Cannot create a contour. Have you selected an active label?"));
    EXPECT_EQ(f.tool.contourStore()->size(0), 0u);
    EXPECT_FALSE(f.tool.isDrawing());
}

TEST(DrawContourTool, AnAcceptedClosedPolyLineFillsItsPolygonAsOneUndoLevel)
{
    Fixture f({64, 48, 1}, 3);
    f.tool.form().ContourTypeComboBox->setCurrentText("Closed PolyLine");
    std::size_t const levelsBefore = undoLevels(f);
    f.labels(0)[5] = 2;    // painted elsewhere by another tool: outside the contour it stays
    f.tool.draw();
    ASSERT_TRUE(f.tool.isDrawing());
    std::vector<Eigen::Vector2d> const polygon{{10, 8}, {50, 12}, {44, 40}, {14, 36}};
    std::vector<Eigen::Vector3d> world;
    for (Eigen::Vector2d const& p : polygon)
        world.push_back(at(p.x(), p.y()));
    placePoints(f.tool, world);
    EXPECT_TRUE(f.tool.isPreviewReady());
    // Drawing keeps its own undo states, one for each of the four points placed. They are separate
    // from the application's undo levels, of which accepting adds a single one.
    EXPECT_EQ(f.tool.activeContourUndos().size(), 4u);

    f.tool.accept();
    EXPECT_FALSE(f.tool.isDrawing());
    EXPECT_EQ(f.tool.selectedContour(), nullptr);
    ASSERT_EQ(f.tool.contourStore()->size(0), 1u);
    Contour const& stored = *f.tool.contourStore()->contour(0, 0);
    EXPECT_EQ(stored.name, "Liver 1");
    EXPECT_EQ(stored.type, Contour::Type::ClosedPolyLine);
    // The limit is below 1 because pixels on the polygon's border may be decided differently by
    // the tool's fill and by this test's point check.
    EXPECT_GE(dice(f.labels(0), 64, 48, 1, [&](double x, double y) { return insidePolygon(polygon, x, y); }), 0.98);
    EXPECT_EQ(f.labels(0)[5], 2);
    EXPECT_EQ(undoLevels(f), levelsBefore + 1);
    EXPECT_TRUE(f.dataSet->pixelwise()->hasData()[0]);

    // The second contour of the label in the frame is named on.
    f.tool.draw();
    EXPECT_EQ(f.tool.selectedContour()->name, "Liver 2");
    // Two points are too few: accepting removes the contour and leaves the pixels.
    placePoints(f.tool, {at(2, 2), at(6, 2)});
    f.tool.accept();
    EXPECT_EQ(f.tool.contourStore()->size(0), 1u);
    EXPECT_GE(dice(f.labels(0), 64, 48, 1, [&](double x, double y) { return insidePolygon(polygon, x, y); }), 0.98);
}

namespace {

/// A tool over a 64 x 48 image that is bright (1000) where `bright` says and dark (0) elsewhere.
std::unique_ptr<Fixture> toolOverScene(std::function<bool(int, int)> const& bright)
{
    // The scene function is captured by copy, so the callback does not depend on the caller's
    // temporary. The cast relies on the project image having signed 16-bit voxels, stored row by
    // row.
    return std::make_unique<Fixture>(Eigen::Vector3i(64, 48, 1), 1, nullptr, [bright](TestSupport::ToolProject& project, DrawContourAction&) {
        auto* voxels = static_cast<std::int16_t*>(project.image->mem(0)->data());
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                voxels[y * 64 + x] = bright(x, y) ? 1000 : 0;
    });
}

// Returns linear indices in rising order, so the result can be compared directly with a list built
// row by row.
std::vector<std::size_t> labelled(Fixture const& f)
{
    std::vector<std::size_t> covered;
    for (std::size_t i = 0; i < f.voxelCount(); ++i)
        if (f.labels(0)[i] == 1)
            covered.push_back(i);
    return covered;
}

}    // namespace

TEST(DrawContourTool, AutoRefineSnapsAnAcceptedClosedContourToTheEdgeWithinItsMargin)
{
    // A bright rectangle from (20, 14) to (43, 33), drawn short of it on the right and bottom, beyond it on the left.
    auto const bright = [](int x, int y) { return x >= 20 && x <= 43 && y >= 14 && y <= 33; };
    std::map<int, std::vector<std::size_t>> written;
    // Margin 0 stands for refinement switched off; the spin box then still gets 1, but the check
    // box decides.
    for (int margin : {0, 1, 10})
    {
        std::unique_ptr<Fixture> f = toolOverScene(bright);
        f->tool.form().ContourTypeComboBox->setCurrentText("Closed PolyLine");
        f->tool.form().RefineCheckBox->setChecked(margin > 0);
        f->tool.form().RefineSpinBox->setValue(std::max(margin, 1));
        f->tool.draw();
        // The drawn box misses the bright rectangle by 4 pixels on the left, 3 at the top, 5 on
        // the right and 3 at the bottom. A margin of 10 covers all four distances, a margin of 1
        // none of them.
        placePoints(f->tool, {at(16, 17), at(38, 17), at(38, 30), at(16, 30)});
        f->tool.accept();
        written[margin] = labelled(*f);
    }
    std::vector<std::size_t> rectangle;
    for (std::size_t y = 14; y <= 33; ++y)
        for (std::size_t x = 20; x <= 43; ++x)
            rectangle.push_back(y * 64 + x);
    EXPECT_EQ(written[10], rectangle) << "the edges within 10 pixels land on the image's edges";
    EXPECT_NE(written[1], written[10]);
    // Even a margin too small to reach the edges has to change the result, otherwise the spin box
    // would have no visible effect here.
    EXPECT_NE(written[1], written[0]);
}

TEST(DrawContourTool, AdaptivenessChangesWhatAnOpenContoursPreviewCovers)
{
    // A bright stripe, rows 22 to 25, and a line drawn along it with a band reaching beyond it.
    std::unique_ptr<Fixture> f = toolOverScene([](int, int y) { return y >= 22 && y <= 25; });
    f->tool.form().ContourTypeComboBox->setCurrentText("Open Polyline");
    f->tool.form().RadiusSpinBox->setValue(6);
    f->tool.form().AdaptivenessSlider->setValue(0);
    f->tool.draw();
    placePoints(f->tool, {at(10, 23), at(54, 23)});
    ASSERT_TRUE(f->tool.isPreviewReady());
    // Gives the row of each covered preview pixel, so its size is the covered area and its values
    // show how far the band spreads. The image is 64 wide: pixel 1500 lies in row 1500 / 64 = 23.
    auto const previewed = [&] {
        MemImage const& preview = *f->tool.previewImage()->mem(0);
        auto const* voxels = static_cast<std::uint8_t const*>(preview.data());
        std::vector<std::size_t> rows;
        for (std::size_t i = 0; i < preview.elementCount(); ++i)
            if (voxels[i] == 255)
                rows.push_back(i / 64);
        return rows;
    };
    std::vector<std::size_t> const plain = previewed();
    // Moving the slider has to recompute the waiting preview at once, without a new point being
    // placed, because the image is read right after.
    f->tool.form().AdaptivenessSlider->setValue(100);
    std::vector<std::size_t> const adapted = previewed();
    EXPECT_LT(adapted.size(), plain.size());
    EXPECT_TRUE(std::all_of(adapted.begin(), adapted.end(), [](std::size_t row) { return row >= 22 && row <= 25; })) << "the band keeps to the stripe";
    // Shows that the plain band does leave the stripe; without this the check before it could pass
    // with a band that was never too wide.
    EXPECT_TRUE(std::any_of(plain.begin(), plain.end(), [](std::size_t row) { return row < 22 || row > 25; }));
    f->tool.form().AdaptivenessSlider->setValue(0);
    EXPECT_EQ(previewed(), plain) << "0 is the plain band";
}

// Calls to previous() and next() move the position in the ring as well as returning a state, so
// each call below is a step, even inside an assertion. Repeated lines are therefore not redundant.
TEST(DrawContourTool, UndoRingKeepsTheStateReturnedToAndDropsOnlyLaterOnes)
{
    DrawContourAction::ActiveContourUndos ring;
    auto state = [](double x) {
        DrawContourAction::ActiveContourUndos::Undo undo;
        undo.contour.points = {Eigen::Vector3d(x, 0, 0)};
        return undo;
    };
    // An empty ring has no current state, and stepping back yields null instead of failing.
    EXPECT_EQ(ring.current(), nullptr);
    EXPECT_EQ(ring.previous(), nullptr);
    for (double x : {1.0, 2.0, 3.0, 4.0})
        ring.push(state(x));
    // After four pushes the ring stands at 4. These two steps lead to 3 and then to 2.
    ASSERT_NE(ring.previous(), nullptr);
    ASSERT_NE(ring.previous(), nullptr);
    EXPECT_EQ(ring.current()->contour.points[0].x(), 2.0);
    // Pushing while standing at 2 drops 3 and 4 but keeps 2 itself, leaving 1, 2, 5. That is why
    // the size is 3 and there is nothing to step forward to.
    ring.push(state(5.0));
    ASSERT_EQ(ring.size(), 3u);
    EXPECT_EQ(ring.current()->contour.points[0].x(), 5.0);
    EXPECT_EQ(ring.next(), nullptr);
    EXPECT_EQ(ring.previous()->contour.points[0].x(), 2.0);
    EXPECT_EQ(ring.previous()->contour.points[0].x(), 1.0);
    EXPECT_EQ(ring.previous(), nullptr);
}

TEST(DrawContourTool, CtrlZStepsBackThroughTheContourBeingDrawnAndPassesOnWithoutOne)
{
    Fixture f({64, 48, 1}, 3);
    QKeyEvent undo(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
    // False means the tool did not use the key, so the event is free for others, such as the
    // application's own undo.
    EXPECT_FALSE(f.tool.inputEvent(&undo));
    f.tool.draw();
    placePoints(f.tool, {at(10, 10), at(30, 10), at(30, 30), at(10, 30)});
    EXPECT_TRUE(f.tool.inputEvent(&undo));
    // One step takes back one placed point, from four to three.
    EXPECT_EQ(f.tool.selectedContour()->points.size(), 3u);
    // The redo shortcut depends on the user's setting, so the test builds the key event that fits
    // whatever is configured: Ctrl+Y or Ctrl+Shift+Z.
    bool const withY = DadoruSettings().m_redoWithCtrlY.value();
    QKeyEvent redo(QEvent::KeyPress, withY ? Qt::Key_Y : Qt::Key_Z, withY ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(f.tool.inputEvent(&redo));
    EXPECT_EQ(f.tool.selectedContour()->points.size(), 4u);
    // The newest state is reached, so the same key is no longer used by the tool.
    EXPECT_FALSE(f.tool.inputEvent(&redo));
}

TEST(DrawContourTool, ExportedFilesImportIntoAnEqualStoreAndBadFilesChangeNothing)
{
    Fixture f({64, 48, 1}, 3);
    Seg::ContoursStorageComponent& store = *f.tool.contourStore();
    Contour open = keyContour(1, {at(4, 4), at(20, 9)}, "Vessel 1");
    open.type = Contour::Type::OpenSpline;
    open.radius = 3;
    open.adaptiveness = 40;
    store.add(keyContour(0, circle(30, 20, 9, 8)));
    store.add(open);
    // Keeps the contents to compare with, since the store is emptied before each import below.
    Seg::ContoursStorageComponent expected;
    expected.assign(store);

    QTemporaryDir folder;
    // The upper-case ending is deliberate: choosing the format must not depend on the case of the
    // extension.
    std::string const xml = (folder.path() + "/contours.XML").toStdString();
    std::string const json = (folder.path() + "/contours.json").toStdString();
    f.tool.exportContours(xml);
    f.tool.exportContours(json);
    // An extension the export does not know writes no file at all.
    f.tool.exportContours((folder.path() + "/contours.txt").toStdString());
    EXPECT_FALSE(QFile::exists(folder.path() + "/contours.txt"));
    // Independent readers: xmllint parses the XML, and a reader written from the format document lists the same
    // contours from both files.
    EXPECT_EQ(TestSupport::runProcess("xmllint", {"--noout", QString::fromStdString(xml)}).exitCode, 0);
    QString const reader = TestSupport::sourceDir() + "/tests/segmentation/contour_file_reader.py";
    for (std::string const& path : {xml, json})
    {
        auto const listed = TestSupport::runProcess("/usr/bin/python3", {reader, QString::fromStdString(path)});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        // One line per contour, ordered by frame. The number before the name is the point count: 8
        // for the circle, 2 for the open spline.
        EXPECT_EQ(listed.output, "0\t1\tClosed Spline\t64\t8\tLiver 1\n1\t1\tOpen Spline\t64\t2\tVessel 1\n") << path;
    }
    // The same JSON under a foreign extension must still import, so the extension alone cannot
    // decide how a file is read.
    std::string const txt = (folder.path() + "/copy.txt").toStdString();
    ASSERT_TRUE(QFile::copy(QString::fromStdString(json), QString::fromStdString(txt)));

    for (std::string const& path : {xml, json, txt})
    {
        // Both frames are emptied first, so an import that did nothing would be noticed. The undo
        // count is taken after this, which leaves the import as the sole cause of the extra level.
        store.removeAll(0);
        store.removeAll(1);
        std::size_t const levels = undoLevels(f);
        f.tool.importContours(path);
        EXPECT_TRUE(sameContours(*f.tool.contourStore(), expected)) << path;
        EXPECT_EQ(undoLevels(f), levels + 1) << path;
    }

    TestSupport::RecordedDialogs dialogs;
    // Three ways to be wrong: frame 3 in an image whose last frame is 2, a type text that does not
    // exist, and a property file whose integer holds a letter. The store still has the contours of
    // the last good import, so a partial or clearing import would show.
    for (std::string const& bad : {std::string("{\"0\": {\"name\": \"x\", \"label\": 1, \"frame\": 3, \"type\": \"Closed Spline\", "
                                               "\"creationMode\": 64, \"points\": [0, 0, 0]}}"),
                                   std::string("{\"0\": {\"name\": \"x\", \"label\": 1, \"frame\": 0, \"type\": \"Star\", "
                                               "\"creationMode\": 64, \"points\": []}}"),
                                   std::string("<propertyfile version=\"1\"><param name=\"0\" kind=\"int\">x</param></propertyfile>")})
    {
        std::string const path = (folder.path() + "/bad.json").toStdString();
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the import opens the file.
        std::ofstream(path) << bad;
        f.tool.importContours(path);
        EXPECT_TRUE(sameContours(*f.tool.contourStore(), expected)) << bad;
    }
    ASSERT_EQ(dialogs.seen().size(), 3u);
    EXPECT_TRUE(dialogs.seen()[0].contains("frame 3")) << dialogs.seen()[0].toStdString();
    EXPECT_TRUE(dialogs.seen()[1].contains("'type'")) << dialogs.seen()[1].toStdString();
}

TEST(DrawContourTool, ClearingOnlyTheActiveLabelRemovesItsContoursAndPreservingKeepsPixelsAndFlags)
{
    Fixture f({64, 48, 1}, 3);
    Seg::ContoursStorageComponent& store = *f.tool.contourStore();
    store.add(keyContour(0, circle(20, 20, 8, 10)));
    store.add(keyContour(0, circle(45, 20, 8, 10), "Spleen 1", 2));
    f.tool.form().ContourTypeComboBox->setCurrentText("Closed Spline");
    // The contours went into the store directly, so the table has to be refreshed before a row can
    // be selected.
    f.tool.updateContourTable();
    f.tool.form().ContoursTable->selectRow(0);
    // Adding to the store paints nothing; accepting does. Although just the first row is selected,
    // the pixels of both contours in the frame are written, as the two checks at the disc centres
    // (20, 20) and (45, 20) show.
    f.tool.accept();
    ASSERT_EQ(f.labels(0)[20 * 64 + 20], 1);
    ASSERT_EQ(f.labels(0)[20 * 64 + 45], 2);

    const_cast<QCheckBox*>(f.tool.form().checkBoxOnlyActiveLabel)->setChecked(true);
    f.tool.removeAllContours(true);
    ASSERT_EQ(f.tool.contourStore()->size(0), 1u);
    EXPECT_EQ(f.tool.contourStore()->contour(0, 0)->label, 2);
    // The pixels go together with the removed contour, while the other label's disc is left alone.
    EXPECT_EQ(f.labels(0)[20 * 64 + 20], 0);
    EXPECT_EQ(f.labels(0)[20 * 64 + 45], 2);

    const_cast<QCheckBox*>(f.tool.form().PreserveSegmentationCheckBox)->setChecked(true);
    // With preserving on, the contour disappears from the store but its pixels and the frame's
    // data flag remain.
    f.tool.removeAllContours(false);
    EXPECT_EQ(f.tool.contourStore()->size(0), 0u);
    EXPECT_EQ(f.labels(0)[20 * 64 + 45], 2);
    EXPECT_TRUE(f.dataSet->pixelwise()->hasData()[0]);
}

TEST(DrawContourTool, GeneratedContoursListWithFramesAndModesAndTheTableFilters)
{
    Fixture f({64, 48, 1}, 3);
    // A square of 20 x 20 pixels with label 2 in the middle frame; the test paints nothing in
    // frames 0 and 2.
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x)
            f.labels(1)[y * 64 + x] = 2;
    // Frame 1 is put in focus before generating, as the rows checked below are those of that
    // frame's contour.
    f.dataSet->image->setFocus(1);
    f.tool.generateContours({0, 1, 2}, {0, 2});
    ASSERT_EQ(f.tool.contourStore()->size(1), 1u);
    EXPECT_EQ(f.tool.contourStore()->contour(1, 0)->name, "Spleen 1");
    QTableWidget* table = f.tool.form().ContoursTable;
    ASSERT_EQ(table->rowCount(), 1);
    ASSERT_EQ(table->columnCount(), 3);
    // Frame 1 is shown as "2" because the table counts frames from 1.
    EXPECT_EQ(table->item(0, 1)->text(), "2");
    EXPECT_EQ(table->item(0, 2)->text(), "Manual");

    f.tool.setCreationMode(table->item(0, 0), Contour::Automatic);
    // The item is fetched from the table again rather than kept, because changing the mode may
    // rebuild the rows.
    EXPECT_EQ(table->item(0, 2)->text(), "Automatic");
    // The one contour has just become Automatic, so hiding propagated contours empties the table.
    // The toggle itself refreshes it; no update is called here.
    const_cast<QCheckBox*>(f.tool.form().checkBoxViewPropagated)->setChecked(false);
    EXPECT_EQ(table->rowCount(), 0);
}

TEST(DrawContourTool, PropagationFillsTheFramesBetweenKeyFramesAndARerunReplacesThem)
{
    Fixture f({64, 48, 1}, 12);
    // A disc moving right and growing: centre 20 + 2.5 per frame, radius 8 + 0.5 per frame, key frames 2 and 10.
    auto centre = [](int frame) { return 16.0 + 2.5 * (frame - 2); };
    // Over the 8 frames between the keys the centre goes from x = 16 to 36 and the radius from 8
    // to 12. In frame 6, half way, the ideal disc has centre 26 and radius 10.
    auto radius = [](int frame) { return 8.0 + 0.5 * (frame - 2); };
    Seg::ContoursStorageComponent& store = *f.tool.contourStore();
    store.add(keyContour(2, circle(centre(2), 24, radius(2), 12)));
    store.add(keyContour(10, circle(centre(10), 24, radius(10), 12)));
    // Propagation starts from the frame in focus, which has to hold a contour; here it is the
    // first key frame.
    f.dataSet->image->setFocus(2);
    std::size_t const levels = undoLevels(f);
    f.tool.propagateContours();
    for (int frame = 3; frame <= 9; ++frame)
    {
        auto const contours = store.contours(frame);
        ASSERT_EQ(contours.size(), 1u) << frame;
        EXPECT_EQ(contours[0]->creationMode, Contour::Automatic);
        EXPECT_EQ(contours[0]->type, Contour::Type::ClosedSpline);
        EXPECT_EQ(contours[0]->name, "Liver 1");
        // The ideal disc is moved and sized for this frame, so merely copying a key contour into
        // the gap would miss the limit in frames far from that key.
        EXPECT_GE(dice(f.labels(frame), 64, 48, 1,
                       [&](double x, double y) { return std::hypot(x - centre(frame), y - 24) < radius(frame); }),
                  0.9)
            << frame;
        EXPECT_TRUE(f.dataSet->pixelwise()->hasData()[std::size_t(frame)]);
    }
    // Seven frames are filled, yet one undo step takes them all back.
    EXPECT_EQ(undoLevels(f), levels + 1);

    // Had the second run added to the first one's results, there would be two contours in each of
    // these frames.
    f.tool.propagateContours();
    for (int frame = 3; frame <= 9; ++frame)
        EXPECT_EQ(store.size(frame), 1u) << frame;

    // A second key contour of the track in the forward key frame: nothing changes at all.
    std::vector<std::uint8_t> const before(f.labels(5), f.labels(5) + 64 * 48);
    // It has the same name and label as the key contour already in frame 10, so the track's end is
    // ambiguous. The pixels of frame 5 and its contour count are compared to show that the run
    // stopped before changing them.
    store.add(keyContour(10, circle(40, 20, 5, 8)));
    TestSupport::RecordedDialogs dialogs;
    f.tool.propagateContours();
    EXPECT_EQ(std::vector<std::uint8_t>(f.labels(5), f.labels(5) + 64 * 48), before);
    EXPECT_EQ(store.size(5), 1u);
    ASSERT_FALSE(dialogs.seen().empty());
    EXPECT_TRUE(dialogs.seen().back().contains("forward boundary frame"));
}

TEST(DrawContourTool, PropagationWithoutKeyFramesOrContoursSaysWhy)
{
    Fixture f({64, 48, 1}, 6);
    TestSupport::RecordedDialogs dialogs;
    // The store is still empty, so the first message is about the frame having no contour.
    f.tool.propagateContours();
    f.tool.contourStore()->add(keyContour(0, circle(20, 20, 6, 8)));
    // Now the frame has a contour but no key frames surround it, which leads to the second
    // message.
    f.tool.propagateContours();
    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_EQ(dialogs.seen()[0], "Propagation: No contours in this frame");
    EXPECT_TRUE(dialogs.seen()[1].startsWith("Propagation: Cannot propagate contour Liver 1 because the boundaries"));
    // A pair of zeros stands for no boundaries found, so it does not mean that frame 0 is a key
    // frame on both sides.
    EXPECT_EQ(f.tool.getBoundariesForPropagation("Liver 1", 1), std::make_pair(0, 0));

    // Without a dataset there is no store and no key frame.
    DrawContourAction idle;
    EXPECT_EQ(idle.getBoundariesForPropagation("Liver 1", 1), std::make_pair(0, 0));
}

TEST(DrawContourTool, VolumesOfferFourTypesAndKeepEveryVoxel)
{
    Fixture f({16, 12, 4}, 1);
    // Closed Loop and Smart Spline are not offered on volumes.
    EXPECT_EQ(f.tool.form().ContourTypeComboBox->count(), 4);
    std::vector<std::uint8_t> const before(f.labels(0), f.labels(0) + f.voxelCount());
    for (QString const type : {"Closed PolyLine", "Closed Spline", "Open Spline", "Open Polyline"})
    {
        f.tool.form().ContourTypeComboBox->setCurrentText(type);
        f.tool.draw();
        // These are world positions in a slice of the volume, so they are given directly and not
        // through at(), which puts its points at z = 0.
        placePoints(f.tool, {{1, 1, 2}, {4, 1, 2}, {4, 4, 2}});
        f.tool.accept();
    }
    EXPECT_EQ(f.tool.contourStore()->size(0), 4u);
    EXPECT_EQ(f.tool.volumeAnnotations().size(), 4u);
    // All four contours were accepted, each keeping an annotation, and still no voxel changed.
    EXPECT_EQ(std::vector<std::uint8_t>(f.labels(0), f.labels(0) + f.voxelCount()), before);
}

// On a volume a contour keeps how the views looked when it was drawn; picking it again brings that back.
TEST(DrawContourTool, VolumeContoursKeepTheViewsTheyWereDrawnIn)
{
    // Declared before the fixture, which gets its address, so that it is destroyed after the
    // fixture.
    GUI::RadiologyDisplay display;
    Fixture f({16, 12, 4}, 1, &display);
    GlSliceView& axial = display.sliceView(0).sliceView();
    // Zoom and layout are set before drawing starts, because the contour is to remember the views
    // as they were then.
    axial.setZoom(3.0);
    display.setLayoutMode(GUI::RadiologyDisplay::LayoutMode::Focused);
    f.tool.form().ContourTypeComboBox->setCurrentText("Closed PolyLine");
    f.tool.draw();
    placePoints(f.tool, {{1, 1, 2}, {4, 1, 2}, {4, 4, 2}});
    f.tool.accept();
    Seg::Contour const& stored = *f.tool.contourStore()->contour(0, 0);
    // The view's state is kept in a property group named after the view, which travels with the
    // contour.
    Properties const* storedAxial = stored.properties.subProperties("Axial");
    ASSERT_NE(storedAxial, nullptr);
    double storedZoom = 0.0;
    EXPECT_TRUE(storedAxial->param("zoom", storedZoom));
    EXPECT_EQ(storedZoom, 3.0);

    // Both values are moved away from the stored ones, so finding 3.0 and the focused layout again
    // proves that they were restored and not just left over.
    axial.setZoom(1.0);
    display.setLayoutMode(GUI::RadiologyDisplay::LayoutMode::Standard);
    f.tool.retrieveContour(0);
    EXPECT_TRUE(f.tool.isDrawing());
    EXPECT_EQ(axial.zoom(), 3.0);
    EXPECT_EQ(display.layoutMode(), GUI::RadiologyDisplay::LayoutMode::Focused);
}

TEST(DrawContourTool, ContoursTravelWithTheLabelMapThroughTheContainerFileAndUndo)
{
    Fixture f({64, 48, 1}, 3);
    f.tool.contourStore()->add(keyContour(1, circle(20, 20, 8, 10)));
    SharedImageSet const& labels = *f.dataSet->pixelwise()->labelMap;
    std::vector<std::byte> bytes;
    // The container is written to memory and read back from the same bytes, so no file is needed.
    OmbrelixFile out(bytes);
    ASSERT_TRUE(out.save(&labels));
    OmbrelixFile in(bytes);
    auto loaded = in.load();
    ASSERT_TRUE(loaded) << loaded.error();
    // The cast relies on the first loaded object being the label map saved above. The pointer
    // belongs to the loaded result and is valid while that lives.
    auto const* reopened = static_cast<SharedImageSet const*>((*loaded)[0])->components().get<Seg::ContoursStorageComponent>();
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(sameContours(*reopened, *f.tool.contourStore()));

    // An undo level holds the store: after undoing an accepted contour the tool reads the store again.
    f.undo.setDataComponentsID({"ContoursStorageComponent", "FrameInfoDataComponent"});
    f.undo.dataSetChanged();
    f.tool.draw();
    placePoints(f.tool, {at(40, 10), at(60, 10), at(60, 30), at(40, 30)});
    f.tool.accept();
    ASSERT_EQ(f.tool.contourStore()->size(0), 1u);
    f.undo.previous();
    // The store is asked for again instead of using an earlier pointer, since undoing may put
    // another one in its place.
    EXPECT_EQ(f.tool.contourStore()->size(0), 0u);
    EXPECT_EQ(f.tool.form().ContoursTable->rowCount(), 0);
    // Pixel (50, 20) is the middle of the square just drawn, so its return to 0 shows that pixels
    // and contours are undone together.
    EXPECT_EQ(f.labels(0)[20 * 64 + 50], 0);
}
