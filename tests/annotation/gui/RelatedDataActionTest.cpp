#include "annotation/RelatedDataAction.h"
#include "model/DataSet.h"
#include "model/ProjectHelpers.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/model/CapturedLog.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/TestSupport.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/UndoAction.h"
#include "widgets/ImageRegistrationWidget.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <fstream>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

/// One frame of `size` voxels of `spacing` whose first voxel centre lies at `origin`.
std::unique_ptr<SharedImageSet> relatedVolume(Eigen::Vector3i const& size, double spacing, double origin, PixelType type)
{
    ImageDescriptor descriptor(type, size);
    descriptor.setSpacing(Eigen::Vector3d::Constant(spacing), true);
    Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
    placement.topRightCorner<3, 1>().setConstant(origin);
    auto image = std::make_unique<SharedImageSet>();
    image->add(MemImage::create(descriptor), placement);
    image->setModality(type == PixelType::UByte ? Data::Modality::Label : Data::Modality::CT);
    return image;
}

/// A local project with "Chest" (32 x 32 x 16 voxels of 1 mm) and its related dataset "Prior" (16 x 16 x 8 voxels
/// of 2 mm, shifted by a quarter millimetre) whose stored Organs labels hold a ball of Liver and a box of Spleen;
/// "Chest" is loaded and the tool is active on it.
class RelatedDataActionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        Project::Settings settings = localSettings(folder.path());
        settings.projectType = Project::Pixelwise;
        project = Project::createNewLocalProject(settings, organAndVesselLayers(), {});
        DataSource source;
        source.loader = "IO.OmbrelixFileIo";
        chest = &addDescriptor(*project, "Chest", imageMetadata(16, 1), source);
        prior = &addDescriptor(*project, "Prior", imageMetadata(8, 1), source);
        ASSERT_TRUE(chest->saveImage(*relatedVolume({32, 32, 16}, 1.0, 0.0, PixelType::Short), nullptr));
        auto priorImage = relatedVolume({16, 16, 8}, 2.0, 0.25, PixelType::Short);
        static_cast<std::int16_t*>(priorImage->mem(0)->data())[100] = 500;
        ASSERT_TRUE(prior->saveImage(*priorImage, nullptr));
        priorLabels = relatedVolume({16, 16, 8}, 2.0, 0.25, PixelType::UByte);
        auto* voxels = static_cast<std::uint8_t*>(priorLabels->mem(0)->data());
        for (int z = 0, i = 0; z < 8; ++z)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x, ++i)
                    voxels[i] = (Eigen::Vector3d(x, y, z) - Eigen::Vector3d(8, 7, 4)).norm() < 3.5 ? 1 : (x < 4 && y > 10 && z > 2) ? 2 : 0;
        ASSERT_TRUE(prior->pixelwise(0)->saveLabelMap(*priorLabels, true, "", nullptr));
        ASSERT_TRUE(chest->addRelatedData({prior->id, std::nullopt}));
        auto loaded = DataSet::load(*chest, nullptr);
        ASSERT_TRUE(loaded && *loaded);
        ASSERT_TRUE(project->setCurrentDataSet(std::move(*loaded)));
        dataSet = project->currentDataSet.get();

        undo.project = project.get();
        undoPage.reset(undo.ui(nullptr));
        undo.setBaseFolder(undoFolder.path());
        undo.dataSet = dataSet;
        undo.dataSetChanged();
        state.undo.setTool(&undo);
        tool.project = project.get();
        tool.sharedState = &state;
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
    void clickRow(int row)
    {
        QPoint const at = list().visualItemRect(list().item(row)).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list().viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(list().viewport(), &release);
    }

    QTemporaryDir folder;
    QTemporaryDir undoFolder;
    std::unique_ptr<Project> project;
    DataDescriptor* chest = nullptr;
    DataDescriptor* prior = nullptr;
    std::unique_ptr<SharedImageSet> priorLabels;
    DataSet* dataSet = nullptr;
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
    EXPECT_EQ(tool.copyButton()->text(), "Copy Related Dadoru");
    EXPECT_TRUE(tool.copyButton()->isEnabled());
    EXPECT_TRUE(tool.registrationWidget()->isEnabled());
    EXPECT_TRUE(tool.registrationWidget()->runGlobalButton()->isEnabled());
    EXPECT_TRUE(tool.hintLabel()->isHidden());
    EXPECT_EQ(chest->selectedRelatedDataIndex(), 0);

    clickRow(0);
    EXPECT_FALSE(dataSet->relatedImage());
    EXPECT_FALSE(tool.relatedImage());
    EXPECT_FALSE(tool.outlineRenderer());
    EXPECT_FALSE(tool.hintLabel()->isHidden());
    EXPECT_FALSE(tool.registrationWidget()->isEnabled());
    EXPECT_EQ(chest->selectedRelatedDataIndex(), -1);
}

// Moving the related image moves its label map along and records the pose in the entry, which is saved.
TEST_F(RelatedDataActionTest, PoseFollowsTheImageAndIsSaved)
{
    list().setCurrentRow(0);
    ASSERT_TRUE(tool.relatedImage());
    int changes = 0;
    project->descriptorChanged.connect([&](DataDescriptor* changed) { changes += changed == chest; });
    Eigen::Matrix4d moved = tool.relatedImage()->matrix(0);
    moved.topRightCorner<3, 1>() += Eigen::Vector3d(3.0, -2.0, 1.5);
    tool.relatedImage()->setMatrix(moved, 0);
    EXPECT_TRUE(tool.relatedLabelMap()->matrix(0).isApprox(moved));
    ASSERT_TRUE(chest->relatedData[0].toWorld);
    EXPECT_TRUE(chest->relatedData[0].toWorld->isApprox(moved));
    EXPECT_EQ(changes, 1);

    ProjectHelpers::ProjectDB db;
    project->configuration(&db.project);
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder.path(), db));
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
    std::ofstream(folder.filePath("prior.raw").toStdString(), std::ios::binary)
        .write(static_cast<char const*>(priorLabels->mem(0)->data()), std::streamsize(priorLabels->mem(0)->byteSize()));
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
        RecordedDialogs dialogs;
        tool.copyButton()->click();
        EXPECT_EQ(dialogs.seen(), (std::vector<QString>{"Copy Related Dadoru: Dadoru copied succesfully!"}));
    }
    SharedImageSet const& labels = *dataSet->pixelwise()->dadoru;
    auto const* copied = static_cast<std::uint8_t const*>(labels.mem(0)->data());
    ASSERT_EQ(expected.size(), labels.mem(0)->elementCount());
    std::size_t differing = 0, first = 0;
    for (std::size_t i = expected.size(); i-- > 0;)
        if (copied[i] != expected[i])
        {
            ++differing;
            first = i;
        }
    EXPECT_EQ(differing, 0u) << "first at x " << first % 32 << " y " << first / 32 % 32 << " z " << first / 1024 << ": ours "
                             << int(copied[first]) << ", scipy " << int(expected[first]);
    EXPECT_EQ(undo.levelNames(0).back(), "Copy Related LabelMap");

    std::vector<std::uint8_t> const before(copied, copied + expected.size());
    auto const levels = undo.levelNames(0);
    RecordedDialogs declined(QMessageBox::No);
    tool.copyButton()->click();
    ASSERT_EQ(declined.seen().size(), 1u);
    EXPECT_TRUE(declined.seen()[0].startsWith("Replace existing labels?"));
    EXPECT_EQ(undo.levelNames(0), levels);
}

// A new dataset drops everything of the previous one; entries whose dataset left the project are not listed and an
// entry is listed once.
TEST_F(RelatedDataActionTest, DatasetChangeAndMissingEntries)
{
    list().setCurrentRow(0);
    ASSERT_TRUE(tool.relatedLabelMap());
    tool.dataSet = nullptr;
    tool.dataSetChanged();
    EXPECT_EQ(tool.selectedRow(), -1);
    EXPECT_FALSE(tool.relatedImage());
    EXPECT_FALSE(tool.relatedLabelMap());
    EXPECT_FALSE(tool.outlineRenderer());
    EXPECT_EQ(list().count(), 0);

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
