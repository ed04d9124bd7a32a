#include "annotation/ImportAction.h"
#include "files/GeometricAnnotationFiles.h"
#include "model/DisplayComponents.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/gui/SingleToolFixture.h"
#include "widgets/FramedWidgetWithButtons.h"
#include "widgets/LabelMappingsWidget.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressDialog>
#include <QScrollArea>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include <sys/stat.h>

using namespace Ombrelix;
using TestSupport::RecordedDialogs;

namespace {

using ImportFixture = TestSupport::SingleToolFixture<ImportAction>;

/// The file readers the label-map loader finds through the registry.
struct IoAlgorithmsEnvironment : ::testing::Environment
{
    void SetUp() override { IO::registerIoAlgorithms(); }
};
::testing::Environment* const ioAlgorithms = ::testing::AddGlobalTestEnvironment(new IoAlgorithmsEnvironment);

std::vector<std::uint8_t> readBytes(QString const& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(QString const& path, std::uint8_t const* data, std::size_t count)
{
    std::ofstream(path.toStdString(), std::ios::binary).write(reinterpret_cast<char const*>(data), std::streamsize(count));
}

std::vector<std::uint8_t> frameOf(SharedImageSet const& labels, int frame)
{
    auto const* voxels = static_cast<std::uint8_t const*>(labels.mem(frame)->data());
    return {voxels, voxels + labels.mem(frame)->elementCount()};
}

void chooseDestination(LabelMappingRowWidget& row, int value)
{
    QComboBox* box = row.destinationBox();
    box->setCurrentIndex(box->findData(value));
}

void chooseSource(LabelMappingRowWidget& row, int value)
{
    QComboBox* box = row.sourceBox();
    box->setCurrentIndex(box->findData(value));
}

bool anySeen(RecordedDialogs const& dialogs, QString const& text)
{
    std::vector<QString> const seen = dialogs.seen();
    return std::any_of(seen.begin(), seen.end(), [&](QString const& one) { return one.contains(text); });
}

}    // namespace

// A NIfTI written by nibabel with 1, 2 and the undefined 7: the box names 7, rows start 0 -> 0, 1 -> 1 and 2 -> 2, one row is
// changed and Spleen (2) is locked; the preview and the applied map equal numpy's look-up with the locked voxels put
// back, as one undo level named after the file.
TEST(ImportActionLabelMaps, NiftiMappedWithLockedLabelEqualsNumpy)
{
    ImportFixture f({16, 12, 4}, 1);
    QTemporaryDir folder;
    std::uint8_t* current = f.labels(0);
    for (std::size_t i = 0; i < f.voxelCount(); i += 5)
        current[i] = i % 2 ? 2 : 1;
    f.dataSet->pixelwise()->refreshFlagsByHistogram();
    writeBytes(folder.filePath("current.raw"), current, f.voxelCount());

    auto const written = TestSupport::runPython(R"(
import sys, numpy as np, nibabel as nib
folder = sys.argv[1]
shape = (16, 12, 4)
current = np.fromfile(folder + '/current.raw', dtype=np.uint8).reshape(shape, order='F')
x, y, z = np.indices(shape)
source = np.choose((x + 2 * y + z) % 4, [0, 1, 2, 7]).astype(np.uint8)
# On the fixture's grid: its identity placement in our LPS world is x and y reversed in NIfTI's RAS.
nib.save(nib.Nifti1Image(source, np.diag([-0.5, -0.5, 2.0, 1.0])), folder + '/source.nii.gz')
lut = np.zeros(256, np.uint8)
lut[1] = 2   # the changed row: Liver -> Spleen
lut[2] = 2
expected = lut[source]
expected[current == 2] = 2   # Spleen is locked
expected.reshape(-1, order='F').tofile(folder + '/expected.raw')
)",
                                                {folder.path()});
    ASSERT_EQ(written.exitCode, 0) << written.output;

    // Replace: the file's labels are taken as they are, over the labels shown.
    RecordedDialogs dialogs(QMessageBox::Discard);
    f.tool.selectLabelMap(folder.filePath("source.nii.gz"), false);
    ASSERT_TRUE(f.tool.sourceLabelMap());
    EXPECT_EQ(dialogs.seen(), (std::vector<QString>{"Import Labels: Labels [7] will be ignored because they are not part of the project "
                                                    "definition. Go to 'Settings' > 'Project' to change it."}));
    LabelMappingsWidget* mappings = f.tool.mappingsWidget();
    ASSERT_TRUE(mappings);
    auto const defaults = mappings->currentMappings();
    std::vector<std::pair<int, int>> const rows(defaults.begin() + 255, defaults.end());
    EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_TRUE(f.tool.importButton()->isEnabled());

    chooseDestination(*mappings->rows()[1], 2);
    f.state.labelMapSettings.locked[2] = true;
    f.state.labelMapSettings.changed.emitSignal();

    std::vector<std::uint8_t> const expected = readBytes(folder.filePath("expected.raw"));
    ASSERT_TRUE(f.tool.previewLabelMap());
    EXPECT_EQ(frameOf(*f.tool.previewLabelMap(), 0), expected) << "the preview";
    EXPECT_EQ(f.tool.previewRenderer()->labelMap(), f.tool.previewLabelMap()->get(0));

    f.tool.importButton()->click();
    EXPECT_EQ(frameOf(*f.dataSet->pixelwise()->labelMap, 0), expected);
    EXPECT_EQ(f.undo.levelNames(0).back(), "Import source.nii.gz");
    EXPECT_FALSE(f.tool.sourceLabelMap()) << "Apply drops the source";
    EXPECT_FALSE(f.tool.previewLabelMap());
    EXPECT_FALSE(f.tool.importButton()->isEnabled());
}

// The rescue of an exported file: it holds an older stroke, while the layer shows labels saved since. Importing says
// what replacing would lose before doing anything: Merge keeps the labels shown where the file holds none, Replace
// takes the file as it is, Cancel changes nothing.
TEST(ImportActionLabelMaps, AnImportThatWouldReplaceShownLabelsSaysWhatGoesAndCanMerge)
{
    struct Case
    {
        int answer;
        std::vector<std::uint8_t> voxels3To6;
    };
    for (Case const& c : {Case{QMessageBox::Yes, {1, 0, 2, 2}}, Case{QMessageBox::Discard, {1, 0, 0, 0}}, Case{QMessageBox::Cancel, {0, 0, 2, 2}}})
    {
        SCOPED_TRACE(c.answer);
        ImportFixture f;
        QTemporaryDir folder;
        f.labels(0)[3] = 1;
        ASSERT_TRUE(f.dataSet->saveLayersToOmbrelixFile(folder.filePath("rescue.oxf").toStdString()));
        f.labels(0)[3] = 0;
        f.labels(0)[5] = 2;
        f.labels(0)[6] = 2;
        f.dataSet->pixelwise()->refreshFlagsByHistogram();

        RecordedDialogs dialogs(c.answer);
        f.tool.selectLabelMap(folder.filePath("rescue.oxf"), false);
        ASSERT_TRUE(f.tool.sourceLabelMap());
        f.tool.importButton()->click();
        EXPECT_EQ(dialogs.seen(), std::vector<QString>{"Import Labels: Importing replaces the labels shown with those of the file rescue.oxf, as "
                                                       "the preview shows. It clears labels shown where the file holds no label (2 voxels of "
                                                       "Spleen). Merge adds the file's labels and keeps the labels shown where the file holds no "
                                                       "label."});
        std::vector<std::uint8_t> const shown = frameOf(*f.dataSet->pixelwise()->labelMap, 0);
        EXPECT_EQ(std::vector<std::uint8_t>(shown.begin() + 3, shown.begin() + 7), c.voxels3To6);
    }
}

// The box counts only the shown labels that the file leaves empty, not those it holds under another label; Enter
// takes what the preview shows. Once applied, the label map is shown again, and a next file's preview hides it.
TEST(ImportActionLabelMaps, EnterTakesThePreviewAndTheBoxCountsWhatTheFileLeavesEmpty)
{
    ImportFixture f;
    QTemporaryDir folder;
    f.labels(0)[3] = 1;
    f.labels(0)[5] = 1;    // the file holds Liver where Spleen is shown
    f.labels(0)[7] = 2;    // and Spleen where Liver is shown
    ASSERT_TRUE(f.dataSet->saveLayersToOmbrelixFile(folder.filePath("older.oxf").toStdString()));
    for (auto const& [voxel, value] : {std::pair{3, 0}, {5, 2}, {6, 2}, {7, 1}})
        f.labels(0)[voxel] = std::uint8_t(value);
    f.dataSet->pixelwise()->refreshFlagsByHistogram();
    float const chosen = f.state.labelMapSettings.chosenOpacity2D();
    ASSERT_GT(chosen, 0.0f);

    f.tool.selectLabelMap(folder.filePath("older.oxf"), false);
    ASSERT_TRUE(f.tool.previewLabelMap());
    std::vector<std::uint8_t> const preview = frameOf(*f.tool.previewLabelMap(), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(preview.begin() + 3, preview.begin() + 8), (std::vector<std::uint8_t>{1, 0, 1, 0, 2}));

    std::vector<QString> asked;
    QtHelpers::DialogAnswerer const previous = QtHelpers::setDialogAnswerer([&asked](QtHelpers::DialogRequest const& request) {
        asked.push_back(request.text);
        auto* box = qobject_cast<QMessageBox*>(request.widget);
        QtHelpers::DialogAnswer answer;
        answer.code = QMessageBox::Cancel;
        if (!box)
            return std::optional(answer);
        box->show();
        TestSupport::pressKeyOn(box, Qt::Key_Return);
        if (box->clickedButton())
            answer.code = box->standardButton(box->clickedButton());
        box->hide();
        return std::optional(answer);
    });
    f.tool.importButton()->click();
    QtHelpers::setDialogAnswerer(previous);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked.front().contains("It clears labels shown where the file holds no label (1 voxel of Spleen).")) << asked.front().toStdString();
    EXPECT_EQ(frameOf(*f.dataSet->pixelwise()->labelMap, 0), preview) << "Enter gives what the preview showed";
    EXPECT_EQ(f.state.labelMapSettings.globalOpacity2D, 0.0f) << "the label map stays hidden while the tool is active";

    RecordedDialogs dialogs(QMessageBox::Cancel);
    f.tool.selectLabelMap(folder.filePath("older.oxf"), false);
    ASSERT_TRUE(f.tool.previewLabelMap());
    EXPECT_EQ(f.state.labelMapSettings.globalOpacity2D, 0.0f) << "only the preview shows labels";
    f.tool.deactivate();
    EXPECT_EQ(f.state.labelMapSettings.globalOpacity2D, chosen) << "leaving the tool shows the imported labels";
    f.tool.activate();
}

// With another layer as source the box names it, and tells the shown labels cleared where the layer holds nothing
// from those cleared where its value is ignored (no row maps Artery, which Organs lacks) or mapped to Background by
// the user; Merge keeps the shown labels only where the layer holds nothing.
TEST(ImportActionLabelMaps, TheBoxNamesALayerSourceAndMergeKeepsLabelsOnlyWhereItHoldsNothing)
{
    for (bool const mappedToBackground : {false, true})
    {
        SCOPED_TRACE(mappedToBackground ? "7 mapped to Background" : "7 ignored");
        ImportFixture f;
        for (auto const& [voxel, value] : {std::pair{3, 1}, {4, 2}, {5, 1}, {6, 2}})
            f.labels(0)[voxel] = std::uint8_t(value);
        f.labels(0, 1)[4] = 7;
        f.labels(0, 1)[5] = 7;
        for (auto& layer : f.dataSet->pixelwiseLayers)
            layer->refreshFlagsByHistogram();
        f.tool.selectLayer(1);
        LabelMappingsWidget* mappings = f.tool.mappingsWidget();
        ASSERT_TRUE(mappings);
        if (mappedToBackground)
        {
            mappings->addMapping();
            chooseSource(*mappings->rows().back(), 7);
            chooseDestination(*mappings->rows().back(), 0);
            ASSERT_EQ(mappings->currentMappings().back(), (std::pair<int, int>{7, 0}));
        }

        RecordedDialogs dialogs(QMessageBox::Yes);
        f.tool.importButton()->click();
        EXPECT_EQ(dialogs.seen(), std::vector<QString>{"Import Labels: Importing replaces the labels shown with those of the layer 'Vessels', as the "
                                                       "preview shows. It clears labels shown where the layer holds no label (1 voxel of Liver, 1 "
                                                       "voxel of Spleen) and where the layer's value is mapped to Background or ignored (1 voxel "
                                                       "of Liver, 1 voxel of Spleen). Merge adds the layer's labels and keeps the labels shown "
                                                       "where the layer holds no label."});
        std::vector<std::uint8_t> const shown = frameOf(*f.dataSet->pixelwise()->labelMap, 0);
        EXPECT_EQ(std::vector<std::uint8_t>(shown.begin() + 3, shown.begin() + 7), (std::vector<std::uint8_t>{1, 0, 0, 2}))
            << "Merge keeps Liver and Spleen where Vessels holds nothing, and clears them under the Artery voxels";
    }
}

// Another user's change of a label's colour reaches the preview shown, a copy of the label map made before it.
TEST(ImportActionLabelMaps, ALabelRecolouredElsewhereReachesThePreview)
{
    ImportFixture f;
    QTemporaryDir folder;
    Project& project = *f.tools.project;
    // The labels as the panel shows them on the dataset's label map, which the preview copies.
    Utils::setLabelDataComponent(*f.dataSet->pixelwise()->labelMap, project.pixelwise()->types(), true, true, {});
    f.labels(0)[3] = 1;
    ASSERT_TRUE(f.dataSet->saveLayersToOmbrelixFile(folder.filePath("labels.oxf").toStdString()));
    f.tool.selectLabelMap(folder.filePath("labels.oxf"), false);
    ASSERT_TRUE(f.tool.previewLabelMap());
    auto const shownConfig = [&](std::uint8_t value) { return f.tool.previewLabelMap()->components().get<LabelDataComponent>()->labelConfigs().at(value); };
    LabelDataComponent::LabelConfig const before = shownConfig(1);

    PixelwiseLabelType& label = project.pixelwise()->types()[1];
    ASSERT_EQ(label.value, 1);
    Eigen::Vector4d const colour(0.25, 0.5, 1.0, 1.0);
    ASSERT_NE(before.color, colour);
    label.color = colour;
    project.labelColoursChanged.emitSignal();
    EXPECT_EQ(shownConfig(1).color, colour);
    EXPECT_EQ(shownConfig(1).name, before.name);
    EXPECT_EQ(shownConfig(1).visible2d, before.visible2d);
}

// Another layer as source covers every frame in one level; unmapped values become 0 and a later row wins.
TEST(ImportActionLabelMaps, OtherLayerSourceIsOneLevelOverAllFrames)
{
    ImportFixture f;
    f.labels(0)[3] = 1;
    f.labels(0, 1)[4] = 7;
    f.labels(1, 1)[5] = 7;
    for (auto& layer : f.dataSet->pixelwiseLayers)
        layer->refreshFlagsByHistogram();
    f.undo.recordUndoLevel("Paint", {});
    ASSERT_EQ(f.tool.otherLayers(), (std::vector<std::pair<std::size_t, QString>>{{1, "Vessels"}}));
    EXPECT_FALSE(f.tool.selectLayerButton()->isHidden());

    f.tool.selectLayer(1);
    EXPECT_EQ(f.tool.sourceDescription(), "Import layer 'Vessels'");
    LabelMappingsWidget* mappings = f.tool.mappingsWidget();
    ASSERT_TRUE(mappings);
    EXPECT_EQ(mappings->rows().size(), 1u) << "Background only: Organs has no label of value 7";
    mappings->addMapping();
    mappings->addMapping();
    chooseSource(*mappings->rows()[1], 7);
    chooseDestination(*mappings->rows()[1], 1);
    chooseSource(*mappings->rows()[2], 7);
    chooseDestination(*mappings->rows()[2], 2);

    RecordedDialogs replace(QMessageBox::Discard);
    f.tool.importButton()->click();
    EXPECT_EQ(f.labels(0)[3], 0) << "the source holds 0 there";
    EXPECT_EQ(f.labels(0)[4], 2) << "the later row wins";
    EXPECT_EQ(f.labels(1)[5], 2);
    EXPECT_EQ(f.undo.levelNames(0).back(), "Import Import layer 'Vessels'");
    f.undo.previous();
    EXPECT_EQ(f.labels(0)[3], 1);
    EXPECT_EQ(f.labels(1)[5], 0) << "the level covers the second frame too";
}

// The working map of a layer that is not active carries no label set: as a source it takes its layer's labels, so
// that an empty one keeps Background and the frame shows the row 0 -> 0 below its title, inside the scrolled page as
// the panel holds it.
TEST(ImportActionLabelMaps, EmptyLayerSourceShowsTheBackgroundRow)
{
    ImportFixture f;
    ASSERT_FALSE(f.dataSet->pixelwise(1)->labelMap->components().get<LabelDataComponent>());
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    scroll.setWidget(f.page.release());
    scroll.resize(400, 700);
    scroll.show();

    f.tool.selectLayer(1);
    QApplication::processEvents();
    LabelMappingsWidget* mappings = f.tool.mappingsWidget();
    ASSERT_TRUE(mappings);
    ASSERT_EQ(mappings->rows().size(), 1u);
    EXPECT_EQ(mappings->currentMappings().back(), (std::pair<int, int>{0, 0}));
    LabelMappingRowWidget* row = mappings->rows()[0];
    FramedWidgetWithButtons* frame = f.tool.mappingFrame();
    EXPECT_TRUE(row->isVisible());
    EXPECT_GE(row->height(), row->sizeHint().height());
    EXPECT_GE(frame->height(), frame->header()->height() + row->height()) << "the frame shows more than its title";
    EXPECT_GE(row->mapTo(frame, QPoint(0, row->height())).y(), frame->header()->height());
    EXPECT_LE(row->mapTo(frame, QPoint(0, row->height())).y(), frame->height());
}

// The layer menu lists the other layers and loads the one chosen; "Automatic Mappings" offers one entry, which puts
// the value-matching rows back and recomputes the preview, and closing the menu changes nothing.
TEST(ImportActionLabelMaps, LayerAndAutomaticMappingsMenus)
{
    ImportFixture f;
    f.labels(0, 1)[4] = 7;
    {
        RecordedDialogs dialogs;
        dialogs.menuChoice = 0;
        f.tool.selectLayerButton()->click();
        ASSERT_EQ(dialogs.requests().size(), 1u);
        EXPECT_EQ(dialogs.requests()[0].options, QStringList{"Vessels"});
    }
    EXPECT_EQ(f.tool.sourceDescription(), "Import layer 'Vessels'");
    LabelMappingsWidget* mappings = f.tool.mappingsWidget();
    ASSERT_TRUE(mappings);
    mappings->addMapping();
    QComboBox* sources = mappings->rows()[1]->sourceBox();
    ASSERT_EQ(sources->count(), 2) << "Background and Artery, by name";
    EXPECT_EQ(sources->itemText(1), "Artery");
    chooseSource(*mappings->rows()[1], 7);
    chooseDestination(*mappings->rows()[1], 2);
    ASSERT_EQ(frameOf(*f.tool.previewLabelMap(), 0)[4], 2);

    QAction* automatic = nullptr;
    for (QAction* action : f.tool.mappingFrame()->findChildren<QAction*>())
        if (action->toolTip() == "Automatic Mappings")
            automatic = action;
    ASSERT_TRUE(automatic);
    {
        RecordedDialogs closed;
        automatic->trigger();
        ASSERT_EQ(closed.requests().size(), 1u);
        EXPECT_EQ(closed.requests()[0].options, QStringList{"Match values (default)"});
        EXPECT_EQ(mappings->rows().size(), 2u);
    }
    RecordedDialogs dialogs;
    dialogs.menuChoice = 0;
    automatic->trigger();
    EXPECT_EQ(mappings->currentMappings().back(), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(mappings->rows().size(), 1u);
    EXPECT_EQ(frameOf(*f.tool.previewLabelMap(), 0)[4], 0) << "Artery has no label of its value in Organs";
}

// A DICOM segmentation written by pydicom onto the dataset's grid, whose segments Liver and Spleen overlap on slices 1 and
// 2: the tool names the overlap and offers the shared voxels as a label of their own ("Liver + Spleen"), each voxel
// holding its combination of segments.
TEST(ImportActionLabelMaps, OverlappingSegmentsOfASegmentationAreNamedAndOfferedAsALabel)
{
    static std::once_flag dicom;
    std::call_once(dicom, [] { Dicom::registerDicomIoAlgorithms(); });
    ImportFixture f({16, 12, 4}, 1);
    QTemporaryDir folder;
    auto const written = TestSupport::runPython(R"(
import os, sys, numpy as np
sys.path.insert(0, sys.argv[2])
from dicom_fixtures import CT_STORAGE, base_dataset, generate_uid, image_pixels, patient, write_sparse_segmentation
series_folder = os.path.join(sys.argv[1], "series")
os.makedirs(series_folder)
study, series, frame = generate_uid(), generate_uid(), generate_uid()
for index in range(4):
    ds = base_dataset(CT_STORAGE, generate_uid())
    patient(ds, study)
    ds.Modality, ds.SeriesInstanceUID, ds.FrameOfReferenceUID, ds.InstanceNumber = "CT", series, frame, index + 1
    # The dataset's grid: voxels of 0.5 x 0.5 x 2 mm from the origin along x, y and z.
    ds.ImagePositionPatient, ds.ImageOrientationPatient = [0.0, 0.0, 2.0 * index], [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
    ds.PixelSpacing, ds.SliceThickness = [0.5, 0.5], 2.0
    image_pixels(ds, np.zeros((12, 16), dtype=np.int16))
    ds.save_as(os.path.join(series_folder, f"slice{index}.dcm"), write_like_original=False)
write_sparse_segmentation(series_folder, os.path.join(sys.argv[1], "segmentation.dcm"), [1, 2], ["Liver", "Spleen"])
)",
                                                {folder.path(), TestSupport::sourceDir() + "/tests/sdk/dicom"});
    ASSERT_EQ(written.exitCode, 0) << written.output;

    RecordedDialogs dialogs;
    f.tool.selectLabelMap(folder.filePath("segmentation.dcm"), false);
    ASSERT_TRUE(f.tool.sourceLabelMap());
    EXPECT_TRUE(anySeen(dialogs, "Import Labels: Liver and Spleen overlap in 60 voxels; the file's label 2 (\"Liver + Spleen\") holds them: map "
                                 "it to a label of the layer to import them."))
        << (dialogs.seen().empty() ? std::string("nothing said") : dialogs.seen().front().toStdString());
    // The boxes the fixture wrote: on slice 1 rows 3 to 8, Liver columns 2 to 9 and Spleen 5 to 12; on slice 2 rows 5 to
    // 10, Liver columns 5 to 12 and Spleen 8 to 15. Codes: 1 Liver, 2 both, 3 Spleen.
    std::vector<std::uint8_t> truth(16 * 12 * 4, 0);
    for (int slice : {1, 2})
        for (int y = 1 + 2 * slice; y < 7 + 2 * slice; ++y)
            for (int x = 3 * slice - 1; x < 3 * slice + 10; ++x)
            {
                bool const liver = x < 3 * slice + 7;
                bool const spleen = x >= 3 * slice + 2;
                truth[std::size_t((slice * 12 + y) * 16 + x)] = std::uint8_t(liver && spleen ? 2 : liver ? 1 : 3);
            }
    EXPECT_EQ(frameOf(*f.tool.sourceLabelMap(), 0), truth);
    EXPECT_EQ(f.tool.sourceLabelMap()->components().get<LabelDataComponent>()->labelConfigs().at(2).name, "Liver + Spleen");
}

// The container file gives the stored layer; a container without it falls back to reading the file as a label map.
TEST(ImportActionLabelMaps, OxfWithAndWithoutTheLayer)
{
    ImportFixture f;
    QTemporaryDir folder;
    f.labels(1)[7] = 2;
    // The file names a label that none of its voxels holds: nothing is lost, so nothing is said.
    f.dataSet->pixelwise()->labelMap->components().getOrCreate<LabelDataComponent>().setDefaultLabelConfig(4);
    ASSERT_TRUE(f.dataSet->saveLayersToOmbrelixFile(folder.filePath("layers.oxf").toStdString()));
    f.labels(1)[7] = 0;

    RecordedDialogs dialogs;
    f.tool.selectLabelMap(folder.filePath("layers.OXF"), false);
    ASSERT_FALSE(f.tool.sourceLabelMap()) << "no such file: the loader's error";
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_TRUE(dialogs.seen()[0].startsWith("Error in Import Action: ")) << dialogs.seen()[0].toStdString();

    dialogs.clear();
    f.tool.selectLabelMap(folder.filePath("layers.oxf"), false);
    ASSERT_TRUE(f.tool.sourceLabelMap());
    EXPECT_EQ(dialogs.seen(), std::vector<QString>{});
    EXPECT_EQ(frameOf(*f.tool.sourceLabelMap(), 1)[7], 2);
    EXPECT_EQ(f.tool.sourceLabelMap()->size(), 2);

    // An image container without label maps: read as a label map of the image's values.
    auto image = f.dataSet->image->clone();
    for (int frame = 0; frame < image->size(); ++frame)
        static_cast<std::int16_t*>(image->mem(frame)->data())[0] = 3;
    ASSERT_TRUE(OmbrelixFile(folder.filePath("image.oxf").toStdString()).save(DataList({image.get()})));
    dialogs.clear();
    f.tool.selectLabelMap(folder.filePath("image.oxf"), false);
    ASSERT_TRUE(f.tool.sourceLabelMap());
    EXPECT_TRUE(anySeen(dialogs, "Labels [3] will be ignored")) << "values of the fallback reader are checked as usual";
}

// Files the label-map loader refuses show its text and load nothing; a map of both frames on another grid is
// resampled onto the image.
TEST(ImportActionLabelMaps, LoaderTextsForBadFilesAndResamplingOfOtherGrids)
{
    ImportFixture f;
    QTemporaryDir folder;
    auto const written = TestSupport::runPython(R"(
import sys, numpy as np, nibabel as nib
folder = sys.argv[1]
def save(name, array): nib.save(nib.Nifti1Image(array, np.eye(4)), folder + '/' + name)
save('above.nii.gz', np.full((16, 12, 4), 251, np.uint8))
save('negative.nii.gz', np.full((16, 12, 4), -1.0, np.float32))
save('frames.nii.gz', np.ones((16, 12, 4, 3), np.uint8))
save('coarse.nii.gz', np.ones((8, 6, 2, 2), np.uint8))
)",
                                                {folder.path()});
    ASSERT_EQ(written.exitCode, 0) << written.output;
    QString const invalid = "Error in Import Action: Cannot load label maps due to invalid values (must be between 0 and 250).";
    for (auto const& [file, message] : {std::pair<char const*, QString>{"above.nii.gz", invalid},
                                        {"negative.nii.gz", invalid},
                                        {"frames.nii.gz", "Error in Import Action: Imported labels are incompatible with the dataset: "}})
    {
        SCOPED_TRACE(file);
        RecordedDialogs dialogs;
        f.tool.selectLabelMap(folder.filePath(file), false);
        EXPECT_FALSE(f.tool.sourceLabelMap());
        EXPECT_FALSE(f.tool.mappingsWidget());
        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_TRUE(dialogs.seen()[0].startsWith(message)) << dialogs.seen()[0].toStdString();
    }
    RecordedDialogs dialogs;
    f.tool.selectLabelMap(folder.filePath("coarse.nii.gz"), false);
    ASSERT_TRUE(f.tool.sourceLabelMap()) << (dialogs.seen().empty() ? "" : dialogs.seen()[0].toStdString());
    EXPECT_EQ(f.tool.sourceLabelMap()->img(0)->descriptor().dimensions(), f.dataSet->image->img(0)->descriptor().dimensions());
}

// A label map three times the image's width from the image's corner keeps the part on the image as it is, and the box
// names the labelled voxels beyond it.
TEST(ImportActionLabelMaps, ALabelMapPartlyOutsideTheImageSaysWhatItLeavesOut)
{
    ImportFixture f({16, 12, 4}, 1);
    QTemporaryDir folder;
    auto const written = TestSupport::runPython(R"(
import sys, numpy as np, nibabel as nib
labels = np.zeros((48, 12, 4), np.uint8)
labels[:20] = 1
labels[20:] = 3
# The fixture's grid (x and y reversed in NIfTI's RAS), 48 columns where the image has 16.
nib.save(nib.Nifti1Image(labels, np.diag([-0.5, -0.5, 2.0, 1.0])), sys.argv[1] + '/wide.nii.gz')
)",
                                                {folder.path()});
    ASSERT_EQ(written.exitCode, 0) << written.output;

    RecordedDialogs dialogs;
    f.tool.selectLabelMap(folder.filePath("wide.nii.gz"), false);
    ASSERT_TRUE(f.tool.sourceLabelMap());
    EXPECT_EQ(frameOf(*f.tool.sourceLabelMap(), 0), std::vector<std::uint8_t>(f.voxelCount(), 1));
    // Columns 16 to 19 of label 1 and 20 to 47 of label 3, 12 x 4 voxels each.
    EXPECT_TRUE(anySeen(dialogs, "Import Labels: 1,536 labelled voxels of the label map lie outside the image and were left out (labels 1 and 3)."))
        << (dialogs.seen().empty() ? std::string("nothing said") : dialogs.seen().front().toStdString());
}

// Apply with a label map that the layer refuses (the image lost a frame meanwhile) says so, records nothing and
// keeps the preview for another try.
TEST(ImportActionLabelMaps, RefusedLabelMapIsReportedAndNotRecorded)
{
    ImportFixture f;
    f.tool.selectLayer(1);
    ASSERT_TRUE(f.tool.previewLabelMap());
    auto const levels = f.undo.levelNames(0);
    f.dataSet->image->remove(1);

    RecordedDialogs dialogs;
    f.tool.importButton()->click();
    EXPECT_EQ(dialogs.seen(), (std::vector<QString>{"Error in Import failed: The imported label map does not fit the dataset image."}));
    EXPECT_EQ(f.undo.levelNames(0), levels);
    EXPECT_TRUE(f.tool.previewLabelMap());
}

// Opacities of the working label map are 0 while the tool is active; deactivating gives back only those still 0.
TEST(ImportActionLabelMaps, DeactivationRestoresOpacitiesStillHidden)
{
    ImportFixture f;
    EXPECT_EQ(f.state.labelMapSettings.globalOpacity2D, 0.0f);
    f.state.labelMapSettings.globalOpacity3D = 0.4f;
    f.tool.deactivate();
    EXPECT_EQ(f.state.labelMapSettings.globalOpacity2D, 1.0f);
    EXPECT_EQ(f.state.labelMapSettings.globalOpacity3D, 0.4f);
    f.tool.activate();
}

TEST(ImportActionLabelMaps, FileFilterAndMeshSuffixes)
{
    EXPECT_TRUE(ImportAction::labelFileFilter().startsWith(
        "All supported files (*.stl *.ply *.off *.obj *.wrl *.mhd *.nii *.nii.gz *.nrrd *.dcm *.png *.oxf);;Mesh Files (*.stl *.ply *.off *.obj *.wrl);;"));
    EXPECT_TRUE(ImportAction::labelFileFilter().endsWith(";;PNG Images (*.png);;Ombrelix Files (*.oxf)"));
    for (auto const& [path, mesh] : std::vector<std::pair<QString, bool>>{{"/m/heart.STL", true},
                                                                            {"/m/liver.final.stl", true},
                                                                            {"/m/a.Ply", true},
                                                                            {"/m/b.wrl", true},
                                                                            {"/m/c.surf", false},
                                                                            {"/m/scan.nii.gz", false},
                                                                            {"/m/archive.stl.gz", false},
                                                                            {"/m.stl/readme", false}})
        EXPECT_EQ(ImportAction::isMeshFile(path), mesh) << path.toStdString();
}

namespace {

/// A ball of radius 15 mm around (23.5, 23.5, 23.5) on a 48-voxel cube of 1 mm, written by numpy as a triangle
/// surface in binary or text STL.
class ImportActionMeshes : public ::testing::Test
{
protected:
    static void useCube(TestSupport::ToolProject& tools, ImportAction&)
    {
        tools.image = std::make_unique<SharedImageSet>();
        ImageDescriptor descriptor(PixelType::Short, {48, 48, 48});
        descriptor.setSpacing({1.0, 1.0, 1.0}, true);
        tools.image->add(MemImage::create(descriptor));
    }

    QString writeBall(QString const& name, bool ascii, double centre = 23.5)
    {
        auto const written = TestSupport::runPython(R"(
import sys, struct, numpy as np
path, ascii, centre = sys.argv[1], sys.argv[2] == '1', float(sys.argv[3])
theta = np.linspace(0, np.pi, 49)
phi = np.linspace(0, 2 * np.pi, 97)
def point(t, p):
    return centre + 15.0 * np.array([np.sin(t) * np.cos(p), np.sin(t) * np.sin(p), np.cos(t)])
triangles = []
for i in range(48):
    for j in range(96):
        a, b = point(theta[i], phi[j]), point(theta[i + 1], phi[j])
        c, d = point(theta[i + 1], phi[j + 1]), point(theta[i], phi[j + 1])
        if i > 0: triangles.append((a, b, d))
        if i < 47: triangles.append((b, c, d))
if ascii:
    with open(path, 'w') as out:
        out.write('solid ball\n')
        for t in triangles:
            n = np.cross(t[1] - t[0], t[2] - t[0]); n = n / np.linalg.norm(n)
            out.write('facet normal %g %g %g\n outer loop\n' % tuple(n))
            for v in t: out.write('  vertex %.6f %.6f %.6f\n' % tuple(v))
            out.write(' endloop\nendfacet\n')
        out.write('endsolid ball\n')
else:
    with open(path, 'wb') as out:
        out.write(b'\0' * 80 + struct.pack('<I', len(triangles)))
        for t in triangles:
            n = np.cross(t[1] - t[0], t[2] - t[0]); n = n / np.linalg.norm(n)
            out.write(struct.pack('<12fH', *n, *t[0], *t[1], *t[2], 0))
)",
                                                    {folder.filePath(name), ascii ? "1" : "0", QString::number(centre)});
        EXPECT_EQ(written.exitCode, 0) << written.output;
        return folder.filePath(name);
    }

    /// The same ball as a VRML 2.0 face set of quadrilaterals (triangles at the poles) around the origin, placed by
    /// a Transform, as scene exporters write it.
    QString writeVrmlBall(QString const& name)
    {
        auto const written = TestSupport::runPython(R"(
import sys, numpy as np
theta = np.linspace(0, np.pi, 49)
phi = np.linspace(0, 2 * np.pi, 97)[:-1]
points, index = [], {}
for i, t in enumerate(theta):
    for j, p in enumerate(phi if 0 < i < 48 else phi[:1]):
        index[i, j] = len(points)
        points.append(15.0 * np.array([np.sin(t) * np.cos(p), np.sin(t) * np.sin(p), np.cos(t)]))
def at(i, j):
    return index[i, 0] if i in (0, 48) else index[i, j % 96]
faces = []
for i in range(48):
    for j in range(96):
        corners = [at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)]
        faces.append([c for k, c in enumerate(corners) if c not in corners[:k]])
with open(sys.argv[1], 'w') as out:
    out.write('#VRML V2.0 utf8\n# a ball\nDEF Ball Transform {\n translation 23.5 23.5 23.5\n children [\n  Shape {\n')
    out.write('   appearance Appearance { material Material { diffuseColor 0.8 0.1 0.1 } }\n')
    out.write('   geometry IndexedFaceSet {\n    coord DEF Points Coordinate { point [\n')
    out.write(',\n'.join('%.6f %.6f %.6f' % tuple(p) for p in points))
    out.write(' ] }\n    coordIndex [\n')
    out.write('\n'.join(' '.join(str(c) for c in f) + ' -1,' for f in faces))
    out.write(' ]\n   }\n  }\n ]\n}\n')
)",
                                                    {folder.filePath(name)});
        EXPECT_EQ(written.exitCode, 0) << written.output;
        return folder.filePath(name);
    }

    QTemporaryDir folder;
    ImportFixture f{{48, 48, 48}, 1, nullptr, useCube};
};

double diceToBall(SharedImageSet const& labels)
{
    auto const* voxels = static_cast<std::uint8_t const*>(labels.mem(0)->data());
    std::size_t both = 0, inMap = 0, inBall = 0;
    for (int z = 0; z < 48; ++z)
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x)
            {
                bool const ball = (Eigen::Vector3d(x, y, z) - Eigen::Vector3d::Constant(23.5)).norm() <= 15.0;
                bool const map = voxels[(std::size_t(z) * 48 + std::size_t(y)) * 48 + std::size_t(x)] == 1;
                both += ball && map;
                inMap += map;
                inBall += ball;
            }
    return 2.0 * double(both) / double(inMap + inBall);
}

}    // namespace

// Binary and text STL, with the suffix in any case and a dotted name, and VRML become the ball as label "Mesh".
TEST_F(ImportActionMeshes, BallSurfaceBecomesTheBall)
{
    for (auto const& [name, ascii] :
         std::vector<std::pair<QString, bool>>{{"ball.stl", false}, {"heart.STL", true}, {"ball.wrl", true}, {"liver.final.stl", false}})
    {
        QString const path = name.endsWith(".wrl") ? writeVrmlBall(name) : writeBall(name, ascii);
        RecordedDialogs dialogs;
        f.tool.selectLabelMap(path, ImportAction::isMeshFile(path));
        ASSERT_TRUE(f.tool.sourceLabelMap()) << name.toStdString() << ": " << (dialogs.seen().empty() ? "" : dialogs.seen()[0].toStdString());
        EXPECT_GT(diceToBall(*f.tool.sourceLabelMap()), 0.95) << name.toStdString();
        auto const* labels = f.tool.sourceLabelMap()->components().get<LabelDataComponent>();
        ASSERT_TRUE(labels);
        EXPECT_EQ(labels->labelConfig(1)->name, "Mesh");
        EXPECT_TRUE(dialogs.seen().empty());
    }
    f.tool.importButton()->click();
    EXPECT_EQ(f.undo.levelNames(0).back(), "Import liver.final.stl");
    EXPECT_GT(diceToBall(*f.dataSet->pixelwise()->labelMap), 0.95) << "Mesh (1) maps to Liver (1)";
}

// Unreadable, empty, non-numeric and misplaced meshes say so and leave nothing loaded.
TEST_F(ImportActionMeshes, BadMeshesAreReportedAndLoadNothing)
{
    QString const wrl = folder.filePath("organ.wrl");
    QFile(wrl).open(QIODevice::WriteOnly);
    QString const empty = folder.filePath("empty.stl");
    QFile(empty).open(QIODevice::WriteOnly);
    QString const nan = folder.filePath("nan.stl");
    {
        QFile file(nan);
        file.open(QIODevice::WriteOnly);
        file.write("solid x\nfacet normal 0 0 1\n outer loop\n  vertex nan 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n endloop\nendfacet\nendsolid x\n");
    }
    QString const outside = writeBall("outside.stl", false, 500.0);

    // Each box says why after the sentence.
    for (auto const& [path, message] : std::vector<std::pair<QString, QString>>{
             {wrl, "Error in Import from mesh: Impossible to load mesh from " + wrl + "\n\nCannot read the mesh '" + wrl +
                       "': The file is not VRML 2.0 (its first line is not \"#VRML V2.0 utf8\")"},
             {empty, "Error in Import from mesh: Impossible to load mesh from " + empty + "\n\nCannot read the mesh '" + empty +
                         "': the file of 0 bytes is too short for binary STL and is not text STL"},
             {nan, "Error in Import from mesh: Impossible to load mesh from " + nan + "\n\nCannot read the mesh '" + nan +
                       "': vertex 0 (counted from 0) has coordinates that are not finite numbers"},
             {outside, "Error in Import from mesh: Impossible to convert mesh to label map\n\nThe mesh covers no voxel of the image"}})
    {
        RecordedDialogs dialogs;
        f.tool.selectLabelMap(path, true);
        EXPECT_EQ(dialogs.seen(), (std::vector<QString>{message}));
        EXPECT_FALSE(f.tool.sourceLabelMap()) << path.toStdString();
        EXPECT_FALSE(f.tool.mappingFrame()->isVisibleTo(f.page.get()));
    }
}

// Faces naming vertices the file does not hold are refused by the reader, before any step trusts them.
TEST_F(ImportActionMeshes, FacesWithVertexIndicesOutOfRangeAreRefused)
{
    auto write = [this](QString const& name, QByteArray const& text) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return folder.filePath(name);
    };
    QByteArray const plyHeader = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                                 "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
                                 "5 5 5\n40 5 5\n5 40 5\n5 5 40\n";
    for (QString const& path : {write("index.ply", plyHeader + "3 0 1 2\n3 0 1 400000\n"),
                                write("negative.ply", plyHeader + "3 0 1 2\n3 0 -7 3\n"),
                                write("index.off", "OFF\n4 2 0\n5 5 5\n40 5 5\n5 40 5\n5 5 40\n3 0 1 2\n3 0 1 9\n"),
                                write("seven.off", "OFF\n3 1 0\n5 5 5\n40 5 5\n5 40 5\n3 0 1 7\n"),
                                write("negative.off", "OFF\n4 2 0\n5 5 5\n40 5 5\n5 40 5\n5 5 40\n3 0 1 2\n3 0 -1 3\n")})
    {
        RecordedDialogs dialogs;
        f.tool.selectLabelMap(path, true);
        ASSERT_EQ(dialogs.seen().size(), 1u) << path.toStdString();
        EXPECT_TRUE(dialogs.seen()[0].startsWith("Error in Import from mesh: Impossible to")) << dialogs.seen()[0].toStdString();
        EXPECT_FALSE(f.tool.sourceLabelMap()) << path.toStdString();
    }
}

// A FIFO given as a mesh, or named by one as its material library, is not waited on.
TEST_F(ImportActionMeshes, FifosAreNotReadAsMeshFiles)
{
    QString const pipe = folder.filePath("pipe.stl");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath("pipe.mtl")).constData(), 0600), 0);
    QString const obj = folder.filePath("tetra.obj");
    {
        QFile file(obj);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mtllib pipe.mtl\nv 5 5 5\nv 40 5 5\nv 5 40 5\nv 5 5 40\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n");
    }
    {
        RecordedDialogs dialogs;
        f.tool.selectLabelMap(pipe, true);
        EXPECT_EQ(dialogs.seen(), (std::vector<QString>{"Error in Import from mesh: Impossible to load mesh from " + pipe + "\n\nCannot open '" +
                                                        pipe + "': it is not a regular file"}));
    }
    RecordedDialogs dialogs;
    f.tool.selectLabelMap(obj, true);
    EXPECT_TRUE(dialogs.seen().empty()) << dialogs.seen()[0].toStdString();
    EXPECT_TRUE(f.tool.sourceLabelMap());
}

// A mesh is read and filled in off the window's thread, behind a progress dialog: the window answers meanwhile, and
// Cancel ends the reading with nothing loaded and nothing to report.
TEST_F(ImportActionMeshes, MeshesLoadBehindACancellableProgressDialog)
{
    // Enough triangles (15 MB) that reading them takes a while.
    QString const path = folder.filePath("many.stl");
    {
        QByteArray bytes(80, ' ');
        std::uint32_t const triangles = 300000;
        bytes.append(reinterpret_cast<char const*>(&triangles), sizeof triangles);
        for (std::uint32_t t = 0; t < triangles; ++t)
        {
            float const x = 5.0f + float(t % 500) * 0.07f, y = 5.0f + float(t / 500 % 600) * 0.05f;
            float const facet[12] = {0, 0, 1, x, y, 20, x + 0.05f, y, 20, x, y + 0.05f, 20};
            bytes.append(reinterpret_cast<char const*>(facet), sizeof facet);
            bytes.append(2, '\0');
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QString shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible() && shown.isEmpty())
            {
                shown = dialog->windowTitle() + ": " + dialog->labelText();
                dialog->cancel();
            }
    });
    poll.start(1);
    RecordedDialogs dialogs;
    f.tool.selectLabelMap(path, true);
    poll.stop();
    EXPECT_EQ(shown, "Import from mesh: Loading mesh...");
    EXPECT_FALSE(f.tool.sourceLabelMap());
    EXPECT_TRUE(dialogs.seen().empty()) << dialogs.seen()[0].toStdString();
}

// An OBJ's material libraries are not read, wherever they are: one up the tree whose text would stop a material
// parser loads the mesh all the same.
TEST_F(ImportActionMeshes, MaterialLibrariesOfAnObjAreNotRead)
{
    QFile secret(folder.filePath("secret.mtl"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("newmtl a\nKd 1 1 TOPSECRET\n");
    secret.close();
    ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));
    QString const obj = folder.filePath("sub/tetra.obj");
    QFile file(obj);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("mtllib ../secret.mtl\nmtllib " + QFile::encodeName(secret.fileName()) +
               "\nusemtl a\nv 5 5 5\nv 40 5 5\nv 5 40 5\nv 5 5 40\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n");
    file.close();
    RecordedDialogs dialogs;
    f.tool.selectLabelMap(obj, true);
    EXPECT_TRUE(dialogs.seen().empty()) << dialogs.seen()[0].toStdString();
    EXPECT_TRUE(f.tool.sourceLabelMap());
}

namespace {

Eigen::Vector3d const tipA(1, 2, 1), tipB(3, 4, 1), tipC(5, 5, 2);
Geometry::AlignedBox const lesion(Eigen::Vector3d(2, 2, 0), Eigen::Vector3d(6, 4, 4));

/// Four frames with the layer "Points" (Tip, Lesion, Ruler) active and a display; annotations on frames 0 and 3.
class ImportActionAnnotations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = folder.filePath("annotations.xml");
        Properties tree;
        IO::saveGeometricAnnotations(fileAnnotations(), tree);
        ASSERT_TRUE(PropertiesIO::writeFile(tree, path.toStdString()));
        f.tool.loadAnnotationFile(path);
    }

    static DataSet::Annotations fileAnnotations()
    {
        DataSet::Annotations annotations(4);
        annotations[0] = {{0, tipA}, {1, lesion}};
        annotations[3] = {{0, tipB}, {2, Geometry::LineSegment(tipA, tipC)}, {0, tipC}};
        return annotations;
    }

    QStandardItem* entry(int type, int child) { return f.tool.annotationModel().item(type)->child(child); }
    std::vector<std::string> pointLabelTexts(int frame) const
    {
        std::vector<std::string> texts;
        for (auto const& label : f.tool.annotationPreview()->pointLabels(frame))
            texts.push_back(label.text);
        return texts;
    }

    QTemporaryDir folder;
    QString path;
    GUI::RadiologyDisplay display;
    ImportFixture f{{16, 12, 4}, 4, nullptr, [this](TestSupport::ToolProject& tools, ImportAction& tool) {
                        tools.project->settings.projectType = Flags<Project::ProjectType>(Project::Pixelwise) | Project::GeometricAnnotations;
                        tools.project->geometricAnnotationLayers = TestSupport::pointLayerWithRuler();
                        tools.project->activeGeometricAnnotations = 0;
                        tools.descriptor->geometricRecords.push_back(std::make_unique<DataDescriptor::GeometricAnnotationData>(
                            tools.descriptor, tools.project->geometricAnnotationLayers[0].get()));
                        tool.display = DisplayWidgetMultiAdapter(display);
                    }};
};

}    // namespace

// Entries per type are numbered over all frames; the preview numbers per frame and renumbers when one is unchecked.
TEST_F(ImportActionAnnotations, ListNumbersOverFramesAndPreviewRenumbers)
{
    QStandardItemModel& model = f.tool.annotationModel();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.item(0)->text(), "Tip (Landmark)");
    EXPECT_EQ(model.item(1)->text(), "Lesion (Bounding Box)");
    EXPECT_EQ(model.item(2)->text(), "Ruler (Line Measurement)");
    ASSERT_EQ(model.item(0)->rowCount(), 3);
    EXPECT_EQ(entry(0, 2)->text(), "Tip #3 (Imported)");
    EXPECT_EQ(entry(0, 2)->data(Qt::UserRole).toInt(), 3);
    EXPECT_EQ(entry(0, 2)->data(Qt::UserRole + 1).toInt(), 2);
    EXPECT_TRUE(f.tool.applyAnnotationsButton()->isEnabled());

    GlAnnotationsPreview const& preview = *f.tool.annotationPreview();
    EXPECT_EQ(pointLabelTexts(3), (std::vector<std::string>{"Tip #1 (Imported)", "Tip #2 (Imported)"}));
    EXPECT_EQ(preview.lineLabels(3).at(0).text, "Ruler #1 (Imported)");
    EXPECT_EQ(preview.boxCount(0), 1u);
    entry(0, 1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(pointLabelTexts(3), (std::vector<std::string>{"Tip #1 (Imported)"}));
    EXPECT_TRUE(preview.pointLabels(3).at(0).anchor.isApprox(tipC));

    auto const selected = f.tool.extractSelectedAnnotationsFromModel();
    ASSERT_EQ(selected.size(), 4u);
    EXPECT_EQ(selected[3].size(), 2u) << "the unchecked tip stays out";
}

// Selecting an entry brings its frame and centres the slice views on it; a type row does nothing.
TEST_F(ImportActionAnnotations, SelectingAnEntryBringsItsFrameAndCentre)
{
    f.tool.annotationsView()->setCurrentIndex(entry(2, 0)->index());
    EXPECT_EQ(f.dataSet->image->focus(), 3);
    EXPECT_EQ(f.tool.annotationPreview()->currentFrame(), 3);
    auto centre = DisplayWidgetMultiAdapter(display).viewGroup(0)->intersectionCenter();
    ASSERT_TRUE(centre);
    EXPECT_TRUE(centre->isApprox((tipA + tipC) / 2)) << centre->transpose();

    f.tool.annotationsView()->setCurrentIndex(entry(1, 0)->index());
    EXPECT_EQ(f.dataSet->image->focus(), 0);
    EXPECT_TRUE(DisplayWidgetMultiAdapter(display).viewGroup(0)->intersectionCenter()->isApprox(lesion.center()));
    f.tool.annotationsView()->setCurrentIndex(f.tool.annotationModel().item(0)->index());
    EXPECT_EQ(f.dataSet->image->focus(), 0);
}

// Apply asks before replacing what the layer holds (No keeps everything); Yes replaces all frames with the checked.
TEST_F(ImportActionAnnotations, ApplyAsksBeforeReplacingAndTakesTheChecked)
{
    DataSet::GeometricAnnotationData& layer = *f.dataSet->geometricAnnotations();
    layer.add(1, {0, tipC});
    entry(0, 0)->setCheckState(Qt::Unchecked);
    {
        RecordedDialogs dialogs(QMessageBox::No);
        f.tool.applyAnnotationsButton()->click();
        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_TRUE(dialogs.seen()[0].startsWith("Replace existing annotations?: "));
    }
    EXPECT_EQ(layer.data()[1].size(), 1u);
    EXPECT_EQ(f.tool.annotationModel().rowCount(), 3) << "the list stays";

    RecordedDialogs dialogs(QMessageBox::Yes);
    f.tool.applyAnnotationsButton()->click();
    EXPECT_TRUE(layer.data()[1].empty());
    EXPECT_EQ(layer.data()[0].size(), 1u) << "only the lesion; the first tip was unchecked";
    EXPECT_EQ(layer.data()[3].size(), 3u);
    EXPECT_EQ(f.tool.annotationModel().rowCount(), 0);
    EXPECT_FALSE(f.tool.applyAnnotationsButton()->isEnabled());
}

// Bad input: a malformed file keeps the pending list, an empty file lists type rows only, a type beyond the layer
// is not listed, data of more frames than the image is refused with the list kept, a container without the layer
// says so.
TEST_F(ImportActionAnnotations, BadInput)
{
    QString const malformed = folder.filePath("malformed.xml");
    {
        QFile file(malformed);
        file.open(QIODevice::WriteOnly);
        file.write("<not properties");
    }
    RecordedDialogs dialogs;
    f.tool.loadAnnotationFile(malformed);
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_TRUE(dialogs.seen()[0].startsWith("Could not import annotations: The selected file does not seem to contain geometric annotations "
                                             "or has an invalid format.\n\n"));
    EXPECT_EQ(f.tool.annotationModel().item(0)->rowCount(), 3);

    dialogs.clear();
    ASSERT_TRUE(f.dataSet->saveLayersToOmbrelixFile(folder.filePath("layers.oxf").toStdString()));
    f.tool.loadAnnotationFile(folder.filePath("layers.oxf"));
    EXPECT_EQ(dialogs.seen(), (std::vector<QString>{"Empty file: The selected XML file did not contain any annotations"}))
        << "the container holds the layer, without annotations";
    EXPECT_EQ(f.tool.annotationModel().rowCount(), 3);
    EXPECT_EQ(f.tool.annotationModel().item(0)->rowCount(), 0);
    EXPECT_TRUE(f.tool.applyAnnotationsButton()->isEnabled());

    dialogs.clear();
    ASSERT_TRUE(OmbrelixFile(folder.filePath("image.oxf").toStdString()).save(DataList({f.dataSet->image.get()})));
    f.tool.loadAnnotationFile(folder.filePath("image.oxf"));
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_TRUE(dialogs.seen()[0].endsWith("The selected OmbrelixFile does not seem to contain any annotations for this layer"));

    f.tool.loadAnnotations({{{7, tipA}, {0, tipB}}});
    EXPECT_EQ(f.tool.annotationModel().item(0)->rowCount(), 1);
    EXPECT_EQ(f.tool.extractSelectedAnnotationsFromModel()[0].size(), 1u) << "type 7 is neither listed nor applied";

    f.dataSet->geometricAnnotations()->add(2, {0, tipC});
    f.tool.loadAnnotations(DataSet::Annotations(6, {{0, tipA}}));
    dialogs.clear();
    f.tool.applyAnnotationsButton()->click();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0], "Error in Import annotations: The imported annotations span 6 frames, but the image has only 4. Nothing was applied.");
    EXPECT_EQ(f.dataSet->geometricAnnotations()->data()[2].size(), 1u);
    EXPECT_EQ(f.tool.annotationModel().item(0)->rowCount(), 6) << "the list stays";
}

// A new dataset drops pending annotations.
TEST_F(ImportActionAnnotations, DatasetChangeClearsTheList)
{
    f.tool.dataSetChanged();
    EXPECT_EQ(f.tool.annotationModel().rowCount(), 0);
    EXPECT_FALSE(f.tool.applyAnnotationsButton()->isEnabled());
    EXPECT_TRUE(f.tool.importedAnnotations().empty());
}
