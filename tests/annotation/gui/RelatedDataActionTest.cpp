/*
 * Drives the related-data tool through its list, its buttons and the project's signals, and checks
 * what it loads, draws, copies, saves and reports. The fixture loads "Chest" into the project,
 * then hands the dataset to the undo tool and to the tool under test. Each test selects the row of
 * "Prior" and follows the effect from there. The project owns the dataset, so whoever replaces it
 * must give the new pointer to both tools and call their dataSetChanged().
 */
#include "annotation/RelatedDataAction.h"
#include "model/DataSet.h"
#include "model/ThumbnailLoader.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/annotation/RelatedDataProject.h"
#include "tests/model/CapturedLog.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/TestSupport.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/UndoAction.h"
#include "widgets/ImageRegistrationWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

/// The related-data project of the fixture, "Chest" loaded and the tool active on it.
class RelatedDataActionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        ASSERT_TRUE(fixture.saved);
        project = fixture.project.get();
        chest = fixture.chest;
        prior = fixture.prior;
        auto loaded = DataSet::load(*chest, nullptr);
        ASSERT_TRUE(loaded && *loaded);
        // The project takes ownership here; `dataSet` is a plain pointer into it and dangles once
        // another dataset becomes current.
        ASSERT_TRUE(project->setCurrentDataSet(std::move(*loaded)));
        dataSet = project->currentDataSet.get();

        undo.project = project;
        undoPage.reset(undo.ui(nullptr));
        undo.setBaseFolder(undoFolder.path());
        undo.dataSet = dataSet;
        undo.dataSetChanged();
        // The tool gets no pointer to `undo` of its own; the shared state leads it there, and the
        // tests read the recorded levels from `undo` directly.
        state.undo.setTool(&undo);
        tool.project = project;
        tool.sharedState = &state;
        tool.thumbnailLoader = &thumbnails;
        tool.display = DisplayWidgetMultiAdapter(display);
        page.reset(tool.ui(nullptr));
        tool.init();
        tool.dataSet = dataSet;
        tool.dataSetChanged();
        tool.active = true;
        tool.activate();
    }

    void TearDown() override
    {
        tool.deactivate();
        tool.dataSet = nullptr;
        tool.dataSetChanged();
    }

    QListWidget& list() { return *tool.listWidget(); }
    // Sends a press and a release to the viewport, the widget an item view takes its mouse events
    // from and whose coordinates visualItemRect() uses. The held buttons are those after the
    // event, hence none at the release. Unlike setCurrentRow(), this also has an effect when the
    // row is already current.
    void clickRow(int row)
    {
        QPoint const at = list().visualItemRect(list().item(row)).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list().viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list().viewport(), &release);
    }

    // Declaration order matters: `fixture` is initialised from the path of `folder`, and
    // destruction runs backwards, so the page goes before the tool, and the tool before the state,
    // display, thumbnails and project it points to.
    QTemporaryDir folder;
    QTemporaryDir undoFolder;
    TestSupport::RelatedDataProject fixture{folder.path()};
    Project* project = nullptr;
    DataDescriptor* chest = nullptr;
    DataDescriptor* prior = nullptr;
    DataSet* dataSet = nullptr;
    ThumbnailLoader thumbnails{10, false};
    GUI::RadiologyDisplay display;
    UndoAction undo;
    std::unique_ptr<QWidget> undoPage;
    AnnotationActionSharedState state;
    RelatedDataAction tool;
    std::unique_ptr<QWidget> page;
};

}    // namespace

// Selecting loads the related image and labels (outlined, registration offered); a click on the selected entry
// unloads them again.
TEST_F(RelatedDataActionTest, SelectAndClickAgainToUnload)
{
    ASSERT_EQ(list().count(), 1);
    EXPECT_EQ(list().item(0)->text(), "Prior");
    EXPECT_FALSE(tool.hintLabel()->isHidden());
    EXPECT_FALSE(tool.copyButton()->isEnabled());

    page->resize(600, 800);
    page->show();
    clickRow(0);
    ASSERT_TRUE(tool.relatedImage());
    EXPECT_EQ(tool.relatedImage(), dataSet->relatedImage());
    ASSERT_TRUE(tool.relatedLabelMap());
    ASSERT_TRUE(tool.outlineRenderer());
    EXPECT_TRUE(tool.outlineRenderer()->visible());
    EXPECT_EQ(tool.copyButton()->text(), "Copy Related Labels");
    EXPECT_TRUE(tool.copyButton()->isEnabled());
    EXPECT_TRUE(tool.registrationWidget()->isEnabled());
    EXPECT_TRUE(tool.registrationWidget()->runGlobalButton()->isEnabled());
    EXPECT_TRUE(tool.hintLabel()->isHidden());
    EXPECT_EQ(chest->selectedRelatedDataIndex(), 0);

    // The row is already current, so no change of row is signalled; the unloading has to come from
    // the click itself, and the index in the descriptor goes back to -1, which means no selection.
    clickRow(0);
    EXPECT_FALSE(dataSet->relatedImage());
    EXPECT_FALSE(tool.relatedImage());
    EXPECT_FALSE(tool.outlineRenderer());
    EXPECT_FALSE(tool.hintLabel()->isHidden());
    EXPECT_FALSE(tool.registrationWidget()->isEnabled());
    EXPECT_EQ(chest->selectedRelatedDataIndex(), -1);
}

// Another user's change of a label's colour, alone or with the layers' signals, reaches the related label map's
// outline as it reaches the dataset's own labels.
TEST_F(RelatedDataActionTest, ALabelRecolouredElsewhereReachesTheRelatedLabelMap)
{
    page->resize(600, 800);
    page->show();
    clickRow(0);
    ASSERT_TRUE(tool.relatedLabelMap());
    auto const colourShown = [&](std::uint8_t value) {
        return tool.relatedLabelMap()->components().get<LabelDataComponent>()->labelConfigs().at(value).color;
    };
    for (bool const coloursOnly : {true, false})
    {
        SCOPED_TRACE(coloursOnly ? "a recolour alone" : "with the layers' signals");
        PixelwiseLabelType& label = project->pixelwise()->types()[1];
        // The green part is 0.5 in the first pass and 0.75 in the second, so the second pass
        // cannot succeed on what the first one left behind; the ASSERT_NE below confirms the
        // starting point.
        Eigen::Vector4d const colour(0.25, coloursOnly ? 0.5 : 0.75, 1.0, 1.0);
        ASSERT_NE(colourShown(label.value), colour);
        label.color = colour;
        (coloursOnly ? project->labelColoursChanged : project->layersChanged).emitSignal();
        EXPECT_EQ(colourShown(label.value), colour);
    }
}

// Moving the related image moves its label map along and records the pose in the entry, which is saved.
TEST_F(RelatedDataActionTest, PoseFollowsTheImageAndIsSaved)
{
    list().setCurrentRow(0);
    ASSERT_TRUE(tool.relatedImage());
    int changes = 0;
    // Connected after the selection, so that only signals caused by the move are counted; the
    // comparison adds 1 for "Chest" and 0 for other descriptors.
    project->descriptorChanged.connect([&](DataDescriptor* changed) { changes += changed == chest; });
    Eigen::Matrix4d moved = tool.relatedImage()->matrix(0);
    moved.topRightCorner<3, 1>() += Eigen::Vector3d(3.0, -2.0, 1.5);
    tool.relatedImage()->setMatrix(moved, 0);
    EXPECT_TRUE(tool.relatedLabelMap()->matrix(0).isApprox(moved));
    ASSERT_TRUE(chest->relatedData[0].toWorld);
    EXPECT_TRUE(chest->relatedData[0].toWorld->isApprox(moved));
    EXPECT_EQ(changes, 1);

    ASSERT_TRUE(fixture.writeProjectFile(folder.path()));
    // Python's XML parser reads the file, so the check does not lean on the project's own reader.
    // The texts of all toWorld parameters are joined, so 16 numbers also mean that one matrix was
    // written: two would give 32.
    auto const read = runPython(R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1] + '/project.xml').getroot()
print(' '.join(p.text for p in root.iter('param') if p.get('name') == 'toWorld'))
)",
                                {folder.path()});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    std::istringstream numbers(read.output);
    std::vector<double> values{std::istream_iterator<double>(numbers), std::istream_iterator<double>()};
    ASSERT_EQ(values.size(), 16u) << read.output;
    Eigen::Matrix4d stored = Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(values.data());
    EXPECT_TRUE(stored.isApprox(moved) || stored.transpose().isApprox(moved)) << stored;
}

// Copying a label map of another grid gives scipy's nearest-neighbour resampling, as one level over all frames;
// with labels present it asks first, and No changes nothing.
TEST_F(RelatedDataActionTest, CopyEqualsNearestNeighbourResampling)
{
    list().setCurrentRow(0);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Python opens it.
    std::ofstream(folder.filePath("prior.raw").toStdString(), std::ios::binary)
        .write(static_cast<char const*>(fixture.priorLabels->mem(0)->data()), std::streamsize(fixture.priorLabels->mem(0)->byteSize()));
    // Worked along x: current voxels 0 and 1 map to -0.125 and 0.375, which round to prior voxel
    // 0; 2 and 3 map to 0.875 and 1.375, giving voxel 1. No position falls halfway between two
    // voxels, so the expected result does not depend on how ties are rounded. Order 'F' lets x run
    // fastest, as in the memory of the images.
    auto const resampled = runPython(R"(
import sys, numpy as np, scipy.ndimage as ndi
folder = sys.argv[1]
prior = np.fromfile(folder + '/prior.raw', dtype=np.uint8).reshape((16, 16, 16 // 2), order='F')
# current voxel x (1 mm, origin 0) lies at prior index (x - 0.25) / 2, from -0.125 to 15.375: inside the prior's
# voxels (each reaches half a voxel beyond its centre), which mode 'nearest' keeps
out = ndi.affine_transform(prior, [0.5, 0.5, 0.5], offset=-0.125, output_shape=(32, 32, 16), order=0, mode='nearest')
out.reshape(-1, order='F').tofile(folder + '/expected.raw')
)",
                                     {folder.path()});
    ASSERT_EQ(resampled.exitCode, 0) << resampled.output;
    std::ifstream in(folder.filePath("expected.raw").toStdString(), std::ios::binary);
    std::vector<std::uint8_t> const expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    {
        // The layer is still empty, so the success message is the only dialog. The block ends this
        // recorder before `declined` is set up below.
        RecordedDialogs dialogs;
        tool.copyButton()->click();
        EXPECT_EQ(dialogs.seen(), (std::vector<QString>{"Copy Related Labels: Labels copied succesfully!"}));
    }
    SharedImageSet const& labels = *dataSet->pixelwise()->labelMap;
    auto const* copied = static_cast<std::uint8_t const*>(labels.mem(0)->data());
    ASSERT_EQ(expected.size(), labels.mem(0)->elementCount());
    std::size_t differing = 0, first = 0;
    for (std::size_t i = expected.size(); i-- > 0;)
        if (copied[i] != expected[i])
        {
            ++differing;
            first = i;
        }
    // x runs fastest in a 32 x 32 x 16 grid: index 1061 is reported as x 5, y 1, z 1, since 1061 =
    // 5 + 32 + 1024.
    EXPECT_EQ(differing, 0u) << "first at x " << first % 32 << " y " << first / 32 % 32 << " z " << first / 1024 << ": ours "
                             << int(copied[first]) << ", scipy " << int(expected[first]);
    EXPECT_EQ(undo.levelNames(0).back(), "Copy Related LabelMap");

    std::vector<std::uint8_t> const before(copied, copied + expected.size());
    auto const levels = undo.levelNames(0);
    // Labels are present now, so the click asks; the recorder answers No, and the single dialog
    // shows that no success message follows.
    RecordedDialogs declined(QMessageBox::No);
    tool.copyButton()->click();
    ASSERT_EQ(declined.seen().size(), 1u);
    EXPECT_TRUE(declined.seen()[0].startsWith("Replace existing labels?"));
    EXPECT_EQ(undo.levelNames(0), levels);
}

// A stored map that the layer cannot take (16-bit values) is reported; nothing is copied and no level recorded.
TEST_F(RelatedDataActionTest, CopyThatDoesNotFitIsReportedAndNotRecorded)
{
    // Same grid as the prior of the resampling test, so the 16-bit type is what makes the copy
    // fail.
    auto wide = RelatedDataProject::volume({16, 16, 8}, 2.0, 0.25, PixelType::UShort);
    static_cast<std::uint16_t*>(wide->mem(0)->data())[0] = 1;
    // Saved before the row is selected, because selecting loads the stored map.
    ASSERT_TRUE(prior->pixelwise(0)->saveLabelMap(*wide, true, "", nullptr));
    list().setCurrentRow(0);
    auto const levels = undo.levelNames(0);
    RecordedDialogs dialogs;
    tool.copyButton()->click();
    EXPECT_EQ(dialogs.seen(), (std::vector<QString>{"Copy Related Labels: Failed to copy related labels: label maps are incompatible."}));
    EXPECT_EQ(undo.levelNames(0), levels);
    EXPECT_FALSE(dataSet->pixelwise()->hasData()[0]);
}

// The dataset goes with its related image before the tool hears of it (a question of another tool let the window
// replace it); handed the next one, the tool and its registration panel read nothing of the one that went, and the
// related image of the next one is aligned with it.
TEST_F(RelatedDataActionTest, ARelatedImageThatWentWithItsDatasetIsNotReadWhenTheNextOneComes)
{
    clickRow(0);
    ASSERT_TRUE(tool.relatedImage());

    auto next = DataSet::load(*chest, nullptr);
    ASSERT_TRUE(next && *next);
    // From here until dataSetChanged() the tool still holds the pointer to the replaced dataset,
    // so dataSetChanged() must work without following what it kept from before.
    ASSERT_TRUE(project->setCurrentDataSet(std::move(*next)));
    dataSet = project->currentDataSet.get();
    undo.dataSet = dataSet;
    undo.dataSetChanged();
    tool.dataSet = dataSet;
    tool.dataSetChanged();
    EXPECT_EQ(tool.relatedImage(), dataSet->relatedImage());

    list().setCurrentRow(0);
    ASSERT_TRUE(tool.relatedImage());
    EXPECT_EQ(tool.relatedImage(), dataSet->relatedImage());
    EXPECT_TRUE(tool.registrationWidget()->runGlobalButton()->isEnabled());
}

// A new dataset drops everything of the previous one; entries whose dataset left the project are not listed and an
// entry is listed once.
TEST_F(RelatedDataActionTest, DatasetChangeAndMissingEntries)
{
    list().setCurrentRow(0);
    ASSERT_TRUE(tool.relatedLabelMap());
    // A null dataset is a valid state: the tool empties its list and releases image, label map and
    // outline, yet the selected index stays in the descriptor.
    tool.dataSet = nullptr;
    tool.dataSetChanged();
    EXPECT_EQ(tool.selectedRow(), -1);
    EXPECT_FALSE(tool.relatedImage());
    EXPECT_FALSE(tool.relatedLabelMap());
    EXPECT_FALSE(tool.outlineRenderer());
    EXPECT_EQ(list().count(), 0);

    // The id belongs to no dataset of the project, and nullopt means that no pose is stored.
    // Pushed straight into the vector, the entry is met when dataSetChanged() builds the list
    // again.
    chest->relatedData.push_back({"GoneDataset01", std::nullopt});
    tool.dataSet = dataSet;
    tool.dataSetChanged();
    EXPECT_EQ(list().count(), 1) << "the entry of a dataset that left the project is not listed";
    EXPECT_TRUE(tool.relatedImage()) << "the selection kept in the descriptor loads again in the next dataset";

    CapturedLog log;
    tool.addRelatedToListWidget("Prior", prior->id);
    EXPECT_EQ(list().count(), 1);
    EXPECT_TRUE(log.contains(Log::Warning, "Dadoru.RelatedDataAction", "Trying to add related data again!"));
}

// Removing the selected entry from the descriptor (the Database screen's command) rebuilds the list: empty, the copy
// button and the registration panel disabled, the hint shown; adding it back lists it again.
TEST_F(RelatedDataActionTest, ListFollowsTheDescriptorsEntries)
{
    list().setCurrentRow(0);
    ASSERT_TRUE(tool.copyButton()->isEnabled());
    // The test calls nothing on the tool here; the list has to follow from the descriptor's change
    // alone.
    ASSERT_TRUE(chest->removeRelatedData(prior->id));
    EXPECT_EQ(list().count(), 0);
    EXPECT_FALSE(tool.copyButton()->isEnabled());
    EXPECT_FALSE(tool.registrationWidget()->isEnabled());
    EXPECT_FALSE(tool.hintLabel()->isHidden());
    EXPECT_FALSE(tool.relatedImage()) << "the related image of the removed entry is let go";

    ASSERT_TRUE(chest->addRelatedData({prior->id, std::nullopt}));
    ASSERT_EQ(list().count(), 1);
    EXPECT_EQ(list().item(0)->text(), "Prior");
}

// A thumbnail not cached yet shows the placeholder and is queued; the next refresh shows the related image, the one
// after it the image with its labels painted over it in the layer's colours, scaled to the label's width.
TEST_F(RelatedDataActionTest, ThumbnailPlaceholderThenImageWithLabels)
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(QColor(90, 90, 90));
    ASSERT_TRUE(prior->saveThumbnail(image));
    QImage labels(40, 20, QImage::Format_Grayscale8);
    labels.fill(0);
    // Marks the left half: the first 20 of 40 one-byte pixels in each row get label value 1, the
    // right half stays 0.
    for (int y = 0; y < 20; ++y)
        std::fill_n(labels.scanLine(y), 20, 1);
    QString const labelPath = prior->pixelwise(0)->thumbnailPath();
    ASSERT_TRUE(labels.save(labelPath));
    page->resize(410, 900);
    page->show();

    list().setCurrentRow(0);
    // The box is 10 pixels narrower than the label and 250 high. The thumbnail is twice as wide as
    // high, so up to a width of 500 the width decides the scale: a box 390 wide gives 390 x 195.
    QSize const target(tool.thumbnailLabel()->width() - 10, 250);
    EXPECT_EQ(tool.thumbnailLabel()->pixmap(Qt::ReturnByValue).toImage(), QPixmap(":/ThumbnailPlaceholder.png").scaled(target, Qt::KeepAspectRatio).toImage());

    // Polls for at most ten seconds without queueing anything, so success shows that the tool
    // itself queued the thumbnail. Sleeping handles no events; the explicit updateImageLabel()
    // calls do the refreshing.
    auto const cached = [&](QString const& path, bool label) {
        QElapsedTimer waited;
        waited.start();
        while (!thumbnails.getThumbnail(path, prior->id, label, ThumbnailLoader::DoNotQueue) && waited.elapsed() < 10000)
            QThread::msleep(10);
        return bool(thumbnails.getThumbnail(path, prior->id, label, ThumbnailLoader::DoNotQueue));
    };
    ASSERT_TRUE(cached(prior->thumbnailPath(), false));
    tool.updateImageLabel();
    // (5, 5) lies in the labelled left half, so plain grey there shows that no labels are painted
    // yet.
    EXPECT_EQ(tool.thumbnailLabel()->pixmap(Qt::ReturnByValue).toImage().pixelColor(5, 5), QColor(90, 90, 90)) << "the image alone";
    ASSERT_TRUE(cached(labelPath, true)) << "the label thumbnail is queued once the image is there";
    tool.updateImageLabel();
    QImage const shown = tool.thumbnailLabel()->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(shown.size(), QSize(target.width(), target.width() / 2));
    // Three quarters across is the unlabelled half, one quarter the labelled one. Pure red at half
    // opacity over grey 90 gives about 172 red and 45 green, which the bounds 150 and 60 allow
    // for.
    QColor const unlabelled = shown.pixelColor(shown.width() * 3 / 4, shown.height() / 2);
    QColor const liver = shown.pixelColor(shown.width() / 4, shown.height() / 2);
    EXPECT_EQ(unlabelled, QColor(90, 90, 90));
    EXPECT_GT(liver.red(), 150) << "Liver is red, half transparent over the grey";
    EXPECT_LT(liver.green(), 60);
}
