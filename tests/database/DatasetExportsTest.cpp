/*
 * Exercises the commands that write a dataset's image, labels, annotations and meshes to files,
 * together with the data list, the same-tags filter and the deletion texts. Where an export asks
 * for a path, AnsweredDialogs replies: a test sets savePath and filterIndex, calls the export,
 * then compares the recorded pickers and boxes. These records grow until a test clears them, so an
 * exact comparison depends on what ran before it. Written files are judged by Python readers,
 * xmllint or the import scan rather than by the code that wrote them.
 */
#include "database/DataList.h"
#include "database/DatasetExports.h"
#include "database/SameTagsFilter.h"
#include "database/SelectionCommands.h"

#include "io/DataListScan.h"
#include "io/OutputFormats.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/seg/LabelMap.h"
#include "tests/io/LocalProjectFixture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QProcess>

#include <gtest/gtest.h>

namespace Ombrelix::Testing {
namespace {

using namespace Database;

/// Answers the dialog seam: save pickers with `savePath` (and the filter entry `filterIndex`), boxes with Ok; keeps
/// "title: text" of every box and the key of every picker.
class AnsweredDialogs
{
public:
    // The lambda holds this object's address, so the object must not move while it is installed.
    // The destructor gives the seam back to the previous holder, or later dialogs would reach a
    // dead object.
    AnsweredDialogs()
    {
        m_previous = QtHelpers::setDialogAnswerer([this](QtHelpers::DialogRequest const& request) {
            QtHelpers::DialogAnswer answer;
            if (request.kind == QtHelpers::DialogRequest::Kind::SaveFile)
            {
                pickers.push_back(request.key + " " + request.title + " [" + request.options.join(";;") + "]");
                starts.push_back(request.startPath);
                // An empty savePath still counts as an answer here; IO::getSaveFilename takes that
                // empty path as a cancelled dialog.
                answer.paths = QStringList{savePath};
                answer.index = filterIndex;
                return std::optional(answer);
            }
            boxes.push_back(request.title + ": " + request.text);
            answer.code = QMessageBox::Ok;
            return std::optional(answer);
        });
    }
    ~AnsweredDialogs() { QtHelpers::setDialogAnswerer(std::move(m_previous)); }

    QString savePath;
    int filterIndex = -1;
    QStringList pickers;
    /// Where each picker started.
    QStringList starts;
    QStringList boxes;

private:
    QtHelpers::DialogAnswerer m_previous;
};

// Runs exports on a local project with the dialogs answered. m_dialogs is declared before
// m_exports, so the answers are in place when the exports object is built and last until it is
// destroyed.
class DatasetExportsTest : public IoTest::LocalProjectTest
{
protected:
    /// The DICOM writer too: "All Layers..." writes DICOM only.
    static void SetUpTestSuite()
    {
        // A static SetUpTestSuite hides the one of the base class, so the base setup runs only
        // because it is called here.
        LocalProjectTest::SetUpTestSuite();
        Dicom::registerDicomIoAlgorithms();
    }

    /// Stores a label map in the active layer of `dataset`, with `value` in a square of every slice (0: empty).
    void storeLabelMap(DataDescriptor& dataset, int slices, std::uint8_t value)
    {
        // The counting image only lends its size, 16 x 12 voxels per slice, which the label map
        // has to match. The square covers 4 x 4 = 16 voxels of a slice, so six slices hold 96
        // voxels with the value.
        auto labels = Seg::createCompatibleLabelMap(*IoTest::countingImage(slices));
        for (int z = 0; z < slices; ++z)
            for (int y = 4; y < 8; ++y)
                for (int x = 4; x < 8; ++x)
                    labels->mem(0)->typed<std::uint8_t>()->setValue(value, x, y, z);
        ASSERT_TRUE(dataset.pixelwiseRecords[*m_project->activePixelwise]->saveLabelMap(*labels, true, "", nullptr));
    }

    AnsweredDialogs m_dialogs;
    DatasetExports m_exports{nullptr};
};

// Walks exportMeshes through its outcomes in turn: a flat dataset, a volume without a label map,
// then with an empty map, then with a label in it. Each stage builds on the volume left by the one
// before, so their order matters.
TEST_F(DatasetExportsTest, MeshesOnlyInTheWrittenFormatsAndNoneIsAnError)
{
    struct Case
    {
        char const* path;
        bool accepted;
    };
    // The last extension decides, whatever its case: dir.x/a.Obj passes in spite of the dot in the
    // folder name, a.stl.txt ends in .txt, and astl has no dot at all.
    for (Case const c : {Case{"a.stl", true}, Case{"a.STL", true}, Case{"dir.x/a.Obj", true}, Case{"a.off", true}, Case{"a.vtk", false},
                         Case{"a.ply", true}, Case{"a.wrl", true}, Case{"astl", false}, Case{"a.stl.txt", false}, Case{"a.grid", false},
                         Case{"a.surf", false}})
        EXPECT_EQ(hasMeshExtension(c.path), c.accepted) << c.path;
    // The offered formats, in this order; .surf and .grid are not written (README).
    EXPECT_EQ(meshSaveFilter(), "STL File (*.stl);;PLY File (*.ply);;OFF File (*.off);;OBJ File (*.obj);;WRL File (*.wrl)");
    EXPECT_EQ(meshExportNotice(1, 1), "");
    EXPECT_EQ(meshExportNotice(3, 1), "This dataset may contain multiple labels. Each segmentation will be stored in a separate file.");
    EXPECT_EQ(meshExportNotice(3, 2), "This dataset may contain multiple labels and images. Each segmentation will be stored in a separate file.");

    DataDescriptor& flat = addOwnedDataset("flat", 1);
    m_exports.exportMeshes(flat);
    EXPECT_TRUE(m_dialogs.pickers.isEmpty()) << "a 2D dataset is refused before the picker";
    EXPECT_EQ(m_dialogs.boxes, QStringList{"Error in Export Annotation: 2D annotations cannot be exported as meshes."});

    DataDescriptor& volume = addOwnedDataset("volume", 6);
    m_dialogs.boxes.clear();
    m_dialogs.savePath = m_dir.path() + "/mesh.STL";
    m_exports.exportMeshes(volume);
    ASSERT_EQ(m_dialogs.pickers.size(), 1);
    EXPECT_EQ(m_dialogs.pickers.front(), "ExportDadoruMesh Export annotation as mesh [" + meshSaveFilter() + "]");
    QString const notice = "Export Annotation: " + meshExportNotice(3, 1);
    ASSERT_EQ(m_dialogs.boxes.size(), 2);
    EXPECT_EQ(m_dialogs.boxes[0], notice);
    EXPECT_TRUE(m_dialogs.boxes[1].startsWith("Error in Export Annotation: The label map could not be loaded")) << "the layer holds no label map";

    // Value 0 stores a map that loads but has no labelled voxel, which must end in another message
    // than the map that could not be loaded.
    storeLabelMap(volume, 6, 0);
    m_dialogs.boxes.clear();
    m_exports.exportMeshes(volume);
    EXPECT_EQ(m_dialogs.boxes, (QStringList{notice, "Error in Export Annotation: The label map holds no label that could be exported as a mesh."}));

    storeLabelMap(volume, 6, 1);
    m_dialogs.boxes.clear();
    m_exports.exportMeshes(volume);
    EXPECT_EQ(m_dialogs.boxes, (QStringList{notice, "Export Annotation: 1 mesh(es) have been exported."}));
    EXPECT_TRUE(QFile::exists(m_dialogs.savePath));
}

// Runs all five exports on one volume and then lets other software open the files, so a mistake
// shared by this program's writers and readers cannot go unseen.
TEST_F(DatasetExportsTest, ExportsOfOneDatasetAreReadBackByIndependentReaders)
{
    DataDescriptor& volume = addOwnedDataset("volume", 6);
    storeLabelMap(volume, 6, 1);
    {
        // A single voxel of value 2 in the second layer. It must turn up as a further segment in
        // the file of all layers and stay out of the active layer's file, where the script demands
        // a maximum of 1.
        auto vessels = Seg::createCompatibleLabelMap(*IoTest::countingImage(6));
        vessels->mem(0)->typed<std::uint8_t>()->setValue(2, 10, 10, 3);
        ASSERT_TRUE(volume.pixelwiseRecords[1]->saveLabelMap(*vessels, true, "", nullptr));
    }
    std::vector<std::vector<GeometricAnnotation>> const annotations{{{1, Geometry::AlignedBox(Eigen::Vector3d(1, 2, 0), Eigen::Vector3d(4, 5, 2))}}};
    ASSERT_TRUE(volume.geometricRecords[*m_project->activeGeometricAnnotations]->saveAnnotations(annotations, true, "", nullptr));

    // filterIndex counts within the formats offered for this image, and these depend on its
    // metadata, so the NIfTI entry is looked up. The label map picker is answered with the same
    // index, so NIfTI has to stand at that place in its list too.
    std::vector<IO::OutputFormat> const formats = IO::saveFormatsFor(volume.imageMetadata);
    auto const nifti = std::find_if(formats.begin(), formats.end(), [](IO::OutputFormat const& f) { return f.extension == "nii"; });
    ASSERT_NE(nifti, formats.end());
    m_dialogs.filterIndex = int(nifti - formats.begin());
    m_dialogs.savePath = m_dir.path() + "/image";
    m_exports.exportData(volume);
    m_dialogs.savePath = m_dir.path() + "/organs";
    m_exports.exportLabelMap(volume, false);
    // The dialogs of one dataset propose its name in the folder last chosen.
    QString const folder = QtHelpers::lastDirectory("ExportDadoruVolume");
    // Compared at this point because each further picker adds to starts; so far it holds just the
    // two for the image and its labels.
    EXPECT_EQ(m_dialogs.starts, (QStringList{folder + "/volume", folder + "/volume-labels"}));
    m_dialogs.filterIndex = 0;
    m_dialogs.savePath = m_dir.path() + "/layers.dcm";
    m_exports.exportLabelMap(volume, true);
    m_dialogs.savePath = m_dir.path() + "/organs.stl";
    m_exports.exportMeshes(volume);
    m_dialogs.savePath = m_dir.path() + "/annotations.xml";
    m_exports.exportGeometricAnnotations(volume);
    for (QString const& box : m_dialogs.boxes)
        EXPECT_FALSE(box.startsWith("Error")) << box.toStdString();

    QStringList meshes = QDir(m_dir.path()).entryList({"*.stl"}, QDir::Files);
    ASSERT_FALSE(meshes.isEmpty());
    // A failed assert ends Python with a non-zero exit code. Voxel [5, 0, 0] must be 5 because the
    // counting image rises along x first. The organ count must be 16 * 6 = 96, one 4 x 4 square in
    // each of six slices. At least two segments are required because two layers hold labels.
    auto const read = TestSupport::runPython(R"(
import sys, nibabel, numpy, pydicom, meshio
folder, mesh = sys.argv[1], sys.argv[2]
image = nibabel.load(folder + "/image.nii")
assert image.shape[:3] == (16, 12, 6), image.shape
assert int(numpy.asarray(image.dataobj)[5, 0, 0]) == 5
organs = numpy.asarray(nibabel.load(folder + "/organs.nii").dataobj)
assert organs.shape[:3] == (16, 12, 6) and int(organs.max()) == 1 and int((organs == 1).sum()) == 16 * 6, (organs.shape, int((organs == 1).sum()))
seg = pydicom.dcmread(folder + "/layers.dcm")
assert seg.Modality == "SEG", seg.Modality
labels = sorted(s.SegmentLabel for s in seg.SegmentSequence)
assert len(labels) >= 2, labels
surface = meshio.read(folder + "/" + mesh)
assert len(surface.points) > 0 and sum(len(c.data) for c in surface.cells) > 0
print("ok")
)",
                                            {m_dir.path(), meshes.front()});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    auto const xml = TestSupport::runProcess("xmllint", {"--noout", m_dir.path() + "/annotations.xml"});
    EXPECT_EQ(xml.exitCode, 0) << xml.output;
}

TEST_F(DatasetExportsTest, SaveDialogOfADatasetGivesTheChosenFormatAndItsExtension)
{
    DataDescriptor& volume = addOwnedDataset("volume", 6);
    std::vector<IO::OutputFormat> const formats = IO::saveFormatsFor(volume.imageMetadata);
    ASSERT_GE(formats.size(), 2u);
    m_dialogs.savePath = m_dir.path() + "/out";
    m_dialogs.filterIndex = 1;
    auto const target = IO::getSaveFilename(volume, "Export dataset", "ExportDadoruVolume", nullptr);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->first.name, formats[1].name);
    EXPECT_EQ(target->second, m_dir.path() + "/out." + formats[1].extension);
    EXPECT_EQ(m_dialogs.pickers, QStringList{"ExportDadoruVolume Export dataset [" + IO::saveFilter(formats) + "]"});

    m_dialogs.savePath.clear();
    EXPECT_FALSE(IO::getSaveFilename(volume, "Export dataset", "ExportDadoruVolume", nullptr)) << "cancelled";
}

TEST_F(DatasetExportsTest, DataListQuotesFieldsAndReadsBackAsCsvAndIntoTheImport)
{
    DataDescriptor& plain = TestSupport::addDescriptor(*m_project, "plain", TestSupport::imageMetadata(1, 1), TestSupport::fileSource("/data/plain.nii"));
    // This path holds the separator, quotes, a letter outside ASCII and a line break. Unless the
    // writer quotes the field and doubles the quotes inside it, the row falls apart into extra
    // fields and lines.
    DataDescriptor& odd = TestSupport::addDescriptor(*m_project, "odd", TestSupport::imageMetadata(1, 1),
                                                     TestSupport::fileSource("/data/a;b \"Zoë\"\nscan.nii"));
    // The dataset odd was added second but is listed first, so the rows must follow the selection
    // and not the order in the project.
    std::vector<DataDescriptor const*> const datasets{&odd, &plain};
    m_dialogs.savePath = m_dir.path() + "/list.txt";
    m_exports.createDataList(*m_project, datasets);
    EXPECT_EQ(m_dialogs.pickers, QStringList{"CreateDataList Create list of selected data and annotations [.txt]"});
    EXPECT_EQ(m_dialogs.boxes, QStringList{"Create Data List: Data list has been created."});

    QFile written(m_dialogs.savePath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    QByteArray const bytes = written.readAll();
    EXPECT_FALSE(bytes.endsWith('\n'));

    QProcess python;
    // The empty newline argument stops Python from translating line ends, so the break inside the
    // quoted path reaches the csv reader as written.
    python.start("/usr/bin/python3", {"-c", "import csv, json, sys\n"
                                            "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8', newline=''), delimiter=';'))\n"
                                            "print(json.dumps(rows))",
                                      m_dialogs.savePath});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QJsonArray const rows = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    auto const row = [](DataDescriptor const& d, QString image) {
        return QJsonArray{image, d.pixelwiseRecords[0]->dataPath(), d.geometricRecords[0]->dataPath()};
    };
    EXPECT_EQ(rows, (QJsonArray{QJsonArray{"Data", "Segmentation", "GeometricAnnotations"}, row(odd, "/data/a;b \"Zoë\"\nscan.nii"),
                                row(plain, "/data/plain.nii")}));

    // The import's Data List page reads it back field by field: the images and their label maps.
    Import::DataListScan scan;
    ASSERT_EQ(scan.scan(m_dialogs.savePath, nullptr), Import::DataListScan::Outcome::Complete);
    std::vector<QString> images, labels;
    for (auto const& listed : scan.dataRows())
        images.push_back(listed.text);
    for (auto const& listed : scan.labelRows())
        labels.push_back(listed.text);
    EXPECT_EQ(images, (std::vector<QString>{"/data/a;b \"Zoë\"\nscan.nii", "/data/plain.nii"}));
    EXPECT_EQ(labels, (std::vector<QString>{odd.pixelwiseRecords[0]->dataPath(), plain.pixelwiseRecords[0]->dataPath()}));
    EXPECT_TRUE(scan.leftOutAnnotations());

    m_dialogs.boxes.clear();
    m_dialogs.savePath = m_dir.path() + "/missing/list.txt";
    m_exports.createDataList(*m_project, datasets);
    EXPECT_EQ(m_dialogs.boxes, QStringList{"Error in Create Data List: Data list could not be created."});
}

TEST(SameTagsFilterTest, NumbersAreNamedExactlySoThatADatasetFindsItself)
{
    struct Case
    {
        float value;
        char const* expression;
    };
    // Zero gives no expression and so no condition. The others need enough digits to come back as
    // the same float: 0.3333333 would already read as the float just below this one, while
    // 0.33333334 gives it exactly.
    for (Case const c : {Case{0.0f, ""}, Case{1.0f, "== 1"}, Case{-2.5f, "== -2.5"}, Case{1.0f / 3.0f, "== 0.33333334"},
                         Case{1e6f, "== 1000000"}})
        EXPECT_EQ(sameNumberExpression(c.value), c.expression) << c.value;

    TagType flag;
    flag.kind = TagType::Bool;
    TagType choice;
    choice.kind = TagType::Enum;
    choice.appendNewEnumValue("a");
    choice.appendNewEnumValue("b");
    TagType score;
    score.kind = TagType::Float;
    std::vector<TagType> const tags{flag, flag, choice, score};
    for (float const value : {1.0f / 3.0f, 1e-20f, 3.4e38f, -7.1f})
    {
        std::vector<TagValue> const own{TagValue::fromBool(true), TagValue::fromBool(false), TagValue::fromEnum(1), TagValue::fromFloat(value)};
        TagFilterState const filter = sameTagsFilter(tags, own);
        // A true flag becomes "0" and a false one an empty string, the enum gives the index of its
        // value, and the number gives its expression.
        EXPECT_EQ(filter.filters, (std::vector<QString>{"0", "", "1", sameNumberExpression(value)})) << value;
        auto const matches = filter.matchFunction(tags);
        EXPECT_TRUE(matches(own)) << value;
        std::vector<TagValue> other = own;
        // The next float towards zero is the closest value that still differs, so a filter with
        // rounded digits or a tolerance would wrongly let it through.
        other[3] = TagValue::fromFloat(std::nextafter(value, 0.0f));
        EXPECT_FALSE(matches(other)) << value;
        other = own;
        other[1] = TagValue::fromBool(true);
        EXPECT_TRUE(matches(other)) << "a false tag places no condition";
    }
}

// The selection is split in two: writable datasets keep their order, and the read-only one between
// them is only counted, so that the question can mention it.
TEST_F(DatasetExportsTest, DeletionKeepsReadOnlyDatasetsAndSaysSo)
{
    DataDescriptor& a = addOwnedDataset("a");
    DataDescriptor& locked = addOwnedDataset("locked");
    DataDescriptor& b = addOwnedDataset("b");
    locked.readOnly = true;
    Deletion const deletion = deletionOf({&a, &locked, &b});
    EXPECT_EQ(deletion.datasets, (std::vector<DataDescriptor*>{&a, &b}));
    EXPECT_EQ(deletion.keptReadOnly, 1u);
    // The arguments are the number of datasets to delete, the number of read-only ones kept, and
    // whether the sentence on the original data appears. A read-only count of 0 drops its
    // sentence, and each count picks singular or plural for itself.
    EXPECT_EQ(deletionQuestion(2, 1, true), "You are about to remove <b>2</b> datasets from this project.<br>Their tags and annotation data will be "
                                            "deleted.<br><b>1</b> read-only dataset of the selection will be kept.<br>The original data will not "
                                            "be affected.<br><b>This cannot be undone.</b> Do you want to proceed?");
    EXPECT_EQ(deletionQuestion(1, 0, false), "You are about to remove <b>1</b> dataset from this project.<br>Their tags and annotation data will "
                                             "be deleted.<br><b>This cannot be undone.</b> Do you want to proceed?");
    EXPECT_EQ(makeLocalSummary(1, 2), "1 dataset has been copied into the project.\n2 datasets could not be copied into the project.");
    EXPECT_EQ(makeLocalSummary(3, 1), "3 datasets have been copied into the project.\n1 dataset could not be copied into the project.");
    EXPECT_TRUE(makeLocalQuestion(1).startsWith("1 dataset will be copied"));
    EXPECT_TRUE(makeLocalQuestion(2).startsWith("2 datasets will be copied"));
}

}    // namespace
}    // namespace Ombrelix::Testing
