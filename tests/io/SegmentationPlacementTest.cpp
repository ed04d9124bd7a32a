#include "io/LabelMaps.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/io/ImportTestSupport.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace Ombrelix {
namespace {

using namespace TestSupport;

/// What tests/sdk/dicom/dicom_fixtures.py prints for `command`, as JSON.
QJsonObject fixture(QStringList const& arguments)
{
    auto const result = runProcess("/usr/bin/python3", QStringList{sourceDir() + "/tests/sdk/dicom/dicom_fixtures.py"} + arguments);
    QJsonDocument const document = QJsonDocument::fromJson(QByteArray::fromStdString(result.output).trimmed().split('\n').last());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return document.object();
}

/// Segmentations written by another program onto series of 12 slices (tilted about x or y, or turned about z), each
/// frame where its source slice lies, imported through the DICOM tab (the project's import of the series and the
/// segmentation) and through the Import tool (a label map fitted to the dataset's image).
class SegmentationPlacementTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IoTest::registerReaders(); }
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_stacks = fixture({"tilted", m_dir.path()});
        m_project = Project::createNewLocalProject(localSettings(m_dir.path() + "/project"), organAndVesselLayers(), pointLayer());
    }

    /// Writes a segmentation of the stack's series with a segment of each of `labels` on `slices` into a folder of its
    /// own, its frames of the series' thickness or of `measures` (thickness and spacing between slices, in mm); what
    /// the fixture printed, with the series' "folder" and the segmentation's "path" added.
    QJsonObject segmentation(QString const& stack, QString const& slices, QString const& labels = "Liver", QStringList const& measures = {})
    {
        QString const folder = m_stacks[stack].toObject()["folder"].toString();
        QString const own = m_dir.filePath(QString("segmentation-%1").arg(++m_segmentations));
        QDir().mkpath(own);
        QString const path = own + "/segmentation.dcm";
        QJsonObject written = fixture(QStringList{"sparse-segmentation", folder, path, slices, labels} + measures);
        written["folder"] = folder;
        written["path"] = path;
        return written;
    }

    /// Imports the series and the segmentation as the DICOM tab does.
    Project::ImportResult importBoth(QJsonObject const& written)
    {
        QString const segmentationFolder = QFileInfo(written["path"].toString()).path();
        return m_project->import({IoTest::dicomSeriesEntry(written["folder"].toString(), written["series"].toString()),
                                  IoTest::dicomSeriesEntry(segmentationFolder, written["segmentationSeries"].toString())},
                                 false, Project::AllPixelwiseLayers, nullptr);
    }

    /// The voxels the fixture's frames cover on a grid of the image's size, in frame order: each frame's box (its part
    /// within the frame), with the
    /// value of its segment (none for 0), on the slices `slicesOfFrame` gives it (its own slice when it gives none).
    static std::vector<std::uint8_t> expected(QJsonObject const& written, SharedImageSet const& image, std::map<QString, std::uint8_t> const& values,
                                              std::vector<std::vector<int>> const& slicesOfFrame = {})
    {
        Eigen::Vector3i const size = image.get(0)->descriptor().dimensions();
        std::vector<std::uint8_t> voxels(std::size_t(size.prod()), 0);
        QJsonArray const frames = written["frames"].toArray();
        for (int index = 0; index < frames.size(); ++index)
        {
            QJsonObject const box = frames[index].toObject();
            std::uint8_t const value = values.at(box["segment"].toString());
            if (value == 0)
                continue;
            for (int slice : std::size_t(index) < slicesOfFrame.size() ? slicesOfFrame[std::size_t(index)] : std::vector<int>{box["slice"].toInt()})
                for (int y = box["rows"].toArray()[0].toInt(); y < std::min(box["rows"].toArray()[1].toInt(), size.y()); ++y)
                    for (int x = box["columns"].toArray()[0].toInt(); x < std::min(box["columns"].toArray()[1].toInt(), size.x()); ++x)
                        voxels[(std::size_t(slice) * std::size_t(size.y()) + std::size_t(y)) * std::size_t(size.x()) + std::size_t(x)] = value;
        }
        return voxels;
    }

    /// The image of the project's only dataset and the voxels its first layer stores (none without a stored map);
    /// no image, with a failure, where the project holds another number of datasets.
    std::pair<std::unique_ptr<SharedImageSet>, std::vector<std::uint8_t>> onlyDatasetAndFirstLayer() const
    {
        EXPECT_EQ(m_project->descriptors.size(), 1u);
        if (m_project->descriptors.size() != 1)
            return {};
        DataDescriptor const& descriptor = *m_project->descriptors.front();
        auto stored = descriptor.pixelwise(0)->loadLabelMap(nullptr);
        EXPECT_TRUE(stored && *stored);
        return {descriptor.loadImage(nullptr), stored && *stored ? IoTest::values<std::uint8_t>(*(*stored)->mem(0)) : std::vector<std::uint8_t>()};
    }

    /// The codes of a map of Liver and `second`, segments that overlap: 1 Liver alone, 2 both, 3 `second` alone.
    static std::vector<std::uint8_t> combinationCodes(QJsonObject const& written, SharedImageSet const& image, QString const& second)
    {
        std::vector<std::uint8_t> const liver = expected(written, image, {{"Liver", 1}, {second, 0}});
        std::vector<std::uint8_t> const other = expected(written, image, {{"Liver", 0}, {second, 1}});
        std::vector<std::uint8_t> codes(liver.size(), 0);
        for (std::size_t index = 0; index < codes.size(); ++index)
            codes[index] = std::uint8_t(liver[index] && other[index] ? 2 : liver[index] ? 1 : other[index] ? 3 : 0);
        return codes;
    }

    static void expectSameVoxels(std::vector<std::uint8_t> const& voxels, std::vector<std::uint8_t> const& truth, char const* how)
    {
        ASSERT_EQ(voxels.size(), truth.size()) << how;
        std::size_t differences = 0;
        for (std::size_t index = 0; index < voxels.size(); ++index)
            differences += voxels[index] != truth[index];
        auto const labelled = [](std::vector<std::uint8_t> const& values) { return values.size() - std::size_t(std::count(values.begin(), values.end(), 0)); };
        EXPECT_EQ(differences, 0u) << how << ": " << labelled(voxels) << " voxels labelled where the frames cover " << labelled(truth);
    }

    QTemporaryDir m_dir;
    QJsonObject m_stacks;
    std::unique_ptr<Project> m_project;
    int m_segmentations = 0;
};

TEST_F(SegmentationPlacementTest, FramesThatNeverTouchLandOnTheirOwnSlicesOnly)
{
    for (QString const stack : {"about x", "about y", "rotated"})
    {
        SCOPED_TRACE(stack.toStdString());
        m_project = Project::createNewLocalProject(localSettings(m_dir.path() + "/project-" + stack), organAndVesselLayers(), pointLayer());
        QJsonObject const written = segmentation(stack, "2,9");

        Project::ImportResult const result = importBoth(written);
        EXPECT_EQ(result.importedDatasets, 1);
        EXPECT_EQ(result.importedLabelMaps, 1);
        EXPECT_TRUE(result.errors.empty()) << result.errors.front();
        auto const [image, stored] = onlyDatasetAndFirstLayer();
        ASSERT_TRUE(image);
        // "Liver" is value 1 of the project's first layer.
        std::vector<std::uint8_t> const truth = expected(written, *image, {{"Liver", 1}});
        expectSameVoxels(stored, truth, "through the DICOM tab");

        auto fitted = IO::loadLabelMapFromPath(written["path"].toString(), image.get(), nullptr);
        ASSERT_TRUE(fitted) << fitted.error();
        // The segment's own value, its number, is 1 too.
        expectSameVoxels(IoTest::values<std::uint8_t>(*(*fitted)->mem(0)), truth, "through the Import tool");
    }
}

TEST_F(SegmentationPlacementTest, WhatCannotBePlacedOrMappedIsNamedAndNothingIsWritten)
{
    struct Case
    {
        char const* what;
        char const* slices;
        char const* label;
        std::string reason;
    };
    for (Case const& c : {Case{"a frame beyond the last slice", "3,14", "Liver", "frame 2 of the segmentation lies between the image's slices or outside them"},
                          Case{"no segment named like a label", "3,5", "Kidney",
                               "No label of the layers \"Organs\" and \"Vessels\" is named \"Kidney\", the segment of the segmentation. Add labels of these names in the project's settings, or import the "
                               "file with the Import tool of the Annotation screen, which maps each of its labels to one of the project's."}})
    {
        SCOPED_TRACE(c.what);
        m_project = Project::createNewLocalProject(localSettings(m_dir.path() + "/project-" + c.slices), organAndVesselLayers(), pointLayer());
        QJsonObject const written = segmentation("about x", c.slices, c.label);
        Project::ImportResult const result = importBoth(written);
        EXPECT_EQ(result.importedDatasets, 1);
        EXPECT_EQ(result.failedLabelMaps, 1);
        ASSERT_EQ(result.errors.size(), 1u);
        EXPECT_NE(result.errors.front().find("Failed to import layers for entry: "), std::string::npos) << result.errors.front();
        EXPECT_NE(result.errors.front().find(c.reason), std::string::npos) << result.errors.front();
        ASSERT_EQ(m_project->descriptors.size(), 1u);
        EXPECT_FALSE(m_project->descriptors.front()->pixelwise(0)->hasData());
        if (std::string(c.label) == "Liver")
        {
            std::unique_ptr<SharedImageSet> const image = m_project->descriptors.front()->loadImage(nullptr);
            ASSERT_TRUE(image);
            auto fitted = IO::loadLabelMapFromPath(written["path"].toString(), image.get(), nullptr);
            ASSERT_FALSE(fitted) << "through the Import tool";
            EXPECT_EQ(fitted.error(), "Imported labels cannot be placed on the dataset: " + c.reason + ".");
        }
    }
}

/// Frames a slice spacing (2 mm) or a part of it off a slice of the series tilted about x, two frames within a
/// hundredth of the spacing of one slice, and frames that the segmentation makes two or three slices thick (on the
/// series turned about z, whose slices lie straight above each other, as the boxes on the slices a frame covers do):
/// each frame lands on the slices it lies on or covers, through the DICOM tab and the Import tool alike, or the frames
/// that lie between the slices or on one slice together are named and nothing is imported. The segmentations give
/// their spacing between slices, to which the frames' distances would be rounded.
TEST_F(SegmentationPlacementTest, AFrameLandsOnTheSlicesItLiesOnOrCoversOrIsNamed)
{
    std::string const between = "frame 2 of the segmentation lies between the image's slices or outside them";
    std::string const together = "frames 1 and 2 of the segmentation land on one slice of the image";
    struct Case
    {
        char const* what;
        char const* stack;
        char const* slices;
        QStringList measures;
        std::vector<std::vector<int>> slicesOfFrame;
        std::string reason;
    };
    for (Case const& c : {Case{"on slices 3 and 9", "about x", "3,9", {"2", "2"}, {{3}, {9}}, ""},
                          Case{"a tenth of the spacing above slice 9", "about x", "3,9.1", {"2", "2"}, {}, between},
                          Case{"half the spacing above slice 9", "about x", "3,9.5", {"2", "2"}, {}, between},
                          Case{"0.8 of the spacing above slice 9", "about x", "3,9.8", {"2", "2"}, {}, between},
                          Case{"the spacing above slice 9: on slice 10", "about x", "3,10", {"2", "2"}, {{3}, {10}}, ""},
                          Case{"two frames on slice 3", "about x", "3,3.004", {"2", "2"}, {}, together},
                          Case{"4 mm thick, between slices 3 and 4 and between 8 and 9", "rotated", "3.5,8.5", {"4", "4"}, {{3, 4}, {8, 9}}, ""},
                          Case{"6 mm thick, on slice 5", "rotated", "5", {"6", "6"}, {{4, 5, 6}}, ""},
                          Case{"4 mm thick and 2 mm apart: both cover slice 4", "rotated", "3.5,4.5", {"4", "4"}, {}, together}})
    {
        SCOPED_TRACE(c.what);
        m_project = Project::createNewLocalProject(localSettings(m_dir.path() + "/project-" + c.what), organAndVesselLayers(), pointLayer());
        QJsonObject const written = segmentation(c.stack, c.slices, "Liver", c.measures);
        Project::ImportResult const result = importBoth(written);
        EXPECT_EQ(result.importedDatasets, 1);
        ASSERT_EQ(m_project->descriptors.size(), 1u);
        DataDescriptor const& descriptor = *m_project->descriptors.front();
        std::unique_ptr<SharedImageSet> const image = descriptor.loadImage(nullptr);
        ASSERT_TRUE(image);
        auto fitted = IO::loadLabelMapFromPath(written["path"].toString(), image.get(), nullptr);
        if (c.reason.empty())
        {
            EXPECT_EQ(result.importedLabelMaps, 1);
            EXPECT_TRUE(result.errors.empty()) << result.errors.front();
            std::vector<std::uint8_t> const truth = expected(written, *image, {{"Liver", 1}}, c.slicesOfFrame);
            auto stored = descriptor.pixelwise(0)->loadLabelMap(nullptr);
            ASSERT_TRUE(stored && *stored);
            expectSameVoxels(IoTest::values<std::uint8_t>(*(*stored)->mem(0)), truth, "through the DICOM tab");
            ASSERT_TRUE(fitted) << fitted.error();
            expectSameVoxels(IoTest::values<std::uint8_t>(*(*fitted)->mem(0)), truth, "through the Import tool");
            continue;
        }
        EXPECT_EQ(result.importedLabelMaps, 0);
        EXPECT_EQ(result.failedLabelMaps, 1);
        ASSERT_EQ(result.errors.size(), 1u);
        EXPECT_NE(result.errors.front().find("The label map cannot be placed on the dataset's image: " + c.reason + "."), std::string::npos)
            << result.errors.front();
        EXPECT_FALSE(descriptor.pixelwise(0)->hasData());
        ASSERT_FALSE(fitted) << "through the Import tool";
        EXPECT_EQ(fitted.error(), "Imported labels cannot be placed on the dataset: " + c.reason + ".");
    }
}

/// Liver overlapping Spleen (one layer of the project) and Liver overlapping Artery (another layer), segments of one
/// segmentation on slices 3 and 9: through the DICOM tab each segment keeps all its voxels in its layer, where the
/// layer holds one label a voxel the later segment holds the shared ones, and the import's notes name the overlap and
/// what became of it; through the Import tool the shared voxels are offered as a label of their own, named in what the
/// tool tells.
TEST_F(SegmentationPlacementTest, OverlappingSegmentsKeepTheirVoxelsAndTheOverlapIsNamed)
{
    struct Case
    {
        char const* labels;
        std::map<QString, std::uint8_t> organs;
        std::map<QString, std::uint8_t> vessels;
        std::string note;
    };
    for (Case const& c : {Case{"Liver,Spleen", {{"Liver", 1}, {"Spleen", 2}}, {{"Liver", 0}, {"Spleen", 0}},
                               "Liver and Spleen overlap in 60 voxels; the layer \"Organs\" holds one label a voxel, so Spleen holds them there"},
                          Case{"Liver,Artery", {{"Liver", 1}, {"Artery", 0}}, {{"Liver", 0}, {"Artery", 7}},
                               "Liver and Artery overlap in 60 voxels, which keep both: Liver in the layer \"Organs\", Artery in the layer \"Vessels\""}})
    {
        SCOPED_TRACE(c.labels);
        m_project = Project::createNewLocalProject(localSettings(m_dir.path() + "/project-" + c.labels), organAndVesselLayers(), pointLayer());
        QJsonObject const written = segmentation("about x", "3,9", c.labels);
        Project::ImportResult const result = importBoth(written);
        EXPECT_EQ(result.importedDatasets, 1);
        EXPECT_EQ(result.importedLabelMaps, 1);
        EXPECT_TRUE(result.errors.empty()) << result.errors.front();
        ASSERT_EQ(result.notes.size(), 1u);
        EXPECT_EQ(result.notes.front(), "The label map of " + IoTest::dicomSeriesEntry(QFileInfo(written["path"].toString()).path(),
                                                                                         written["segmentationSeries"].toString())
                                                                     .path.toStdString() +
                                            ": " + c.note);
        ASSERT_EQ(m_project->descriptors.size(), 1u);
        DataDescriptor const& descriptor = *m_project->descriptors.front();
        std::unique_ptr<SharedImageSet> const image = descriptor.loadImage(nullptr);
        ASSERT_TRUE(image);
        for (std::size_t layer : {std::size_t(0), std::size_t(1)})
        {
            std::vector<std::uint8_t> const truth = expected(written, *image, layer == 0 ? c.organs : c.vessels);
            auto stored = descriptor.pixelwise(layer)->loadLabelMap(nullptr);
            ASSERT_TRUE(stored);
            // A layer nothing was imported into keeps no map.
            expectSameVoxels(*stored ? IoTest::values<std::uint8_t>(*(*stored)->mem(0)) : std::vector<std::uint8_t>(truth.size(), 0), truth,
                             layer == 0 ? "the first layer, through the DICOM tab" : "the second layer, through the DICOM tab");
        }

        // The Import tool's map: a code for each combination of segments.
        auto fitted = IO::loadLabelMapFromPath(written["path"].toString(), image.get(), nullptr);
        ASSERT_TRUE(fitted) << fitted.error();
        expectSameVoxels(IoTest::values<std::uint8_t>(*(*fitted)->mem(0)), combinationCodes(written, *image, QString(c.labels).section(',', 1)),
                         "through the Import tool");
        std::string const together = c.note.substr(0, c.note.find(" voxels") + 7);
        EXPECT_EQ(overlapNotes(**fitted, "map it to a label of the layer to import them"),
                  std::vector<std::string>{together + "; the file's label 2 (\"Liver + " + QString(c.labels).section(',', 1).toStdString() +
                                           "\") holds them: map it to a label of the layer to import them"});
    }
}

/// The segmentation given as the label map of its series in a data list, a frame of each segment on every slice, is
/// stored in the first layer as the DICOM tab stores it: each segment under the layer's label of its name whatever
/// number the file gives it, the later segment holding the voxels two share (30 voxels on each of the first three
/// slices and 12 on the fourth, where the boxes that move along the slices leave the frame), named in the import's
/// notes; one none of whose segments the layer names is refused naming them, and its dataset is not imported. Before,
/// the segments were stored under their own numbers (Spleen as Liver) and their combinations' codes.
TEST_F(SegmentationPlacementTest, SegmentsOfAnEntrysLabelMapAreStoredUnderTheLabelsOfTheirNames)
{
    struct Case
    {
        char const* labels;
        std::map<QString, std::uint8_t> values;
        std::string note;
    };
    for (Case const& c :
         {Case{"Liver,Spleen", {{"Liver", 1}, {"Spleen", 2}},
               "Liver and Spleen overlap in 102 voxels; the layer \"Organs\" holds one label a voxel, so Spleen holds them there"},
          Case{"Spleen,Liver", {{"Liver", 1}, {"Spleen", 2}},
               "Spleen and Liver overlap in 102 voxels; the layer \"Organs\" holds one label a voxel, so Liver holds them there"},
          Case{"Pancreas", {{"Pancreas", 0}}, "No label of the layer \"Organs\" is named \"Pancreas\", the segment of the segmentation"}})
    {
        SCOPED_TRACE(c.labels);
        m_project = Project::createNewLocalProject(localSettings(m_dir.path() + "/project-" + c.labels), organAndVesselLayers(), pointLayer());
        QJsonObject const written = segmentation("rotated", "0,1,2,3,4,5,6,7,8,9,10,11", c.labels);
        Import::Entry series = IoTest::dicomSeriesEntry(written["folder"].toString(), written["series"].toString());
        series.labelMapPath = written["path"].toString();
        Project::ImportResult const result = m_project->import({series}, false, Project::AllPixelwiseLayers, nullptr);
        if (c.values.begin()->second == 0)
        {
            EXPECT_EQ(result.importedLabelMaps, 0);
            EXPECT_EQ(result.failedLabelMaps, 1);
            ASSERT_EQ(result.errors.size(), 1u);
            EXPECT_EQ(result.errors.front().substr(result.errors.front().find(": ") + 2), c.note + ".");
            EXPECT_TRUE(m_project->descriptors.empty());
            continue;
        }
        EXPECT_EQ(result.importedLabelMaps, 1);
        EXPECT_TRUE(result.errors.empty()) << result.errors.front();
        EXPECT_EQ(result.notes, std::vector<std::string>{"The label map " + series.labelMapPath.toStdString() + ": " + c.note});
        auto const [image, stored] = onlyDatasetAndFirstLayer();
        ASSERT_TRUE(image);
        expectSameVoxels(stored, expected(written, *image, c.values), "through a data list");
    }
}

/// Identifiers are meant to be unique: where datasets of two patients hold a series of the same identifiers (a copy
/// made under another patient), a segmentation imported through the DICOM tab goes to the dataset of its own patient,
/// and one of a third patient, or one whose patient has the series twice, is refused naming the patients or the
/// datasets. Before, the first dataset of the project whose series matched took every segmentation.
TEST_F(SegmentationPlacementTest, ASegmentationGoesToTheDatasetOfItsOwnPatientOrIsRefused)
{
    QString const folder = m_stacks["rotated"].toObject()["folder"].toString();
    // The series again under another patient, with other pixels, and once more under the first patient.
    auto const copy = [&](QString const& name, QString const& patient, QString const& id) {
        QString const target = m_dir.filePath(name);
        auto const result = runProcess("/usr/bin/python3", {"-c",
                                                            "import os, sys, pydicom\n"
                                                            "source, target, name, pid = sys.argv[1:5]\n"
                                                            "os.makedirs(target)\n"
                                                            "for file in sorted(os.listdir(source)):\n"
                                                            "    ds = pydicom.dcmread(os.path.join(source, file))\n"
                                                            "    ds.PatientName, ds.PatientID = name, pid\n"
                                                            "    ds.PixelData = (ds.pixel_array + 1).astype(ds.pixel_array.dtype).tobytes()\n"
                                                            "    ds.save_as(os.path.join(target, file))\n",
                                                            folder, target, patient, id});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return target;
    };
    QString const other = copy("other-patient", "Other^Patient", "PID-9999");
    QString const twin = copy("same-patient", "Müller^Jörg", "PID-0042");
    QString const seriesUid = segmentation("rotated", "3")["series"].toString();

    // A segmentation of `patient` (name and ID) of the series' identifiers, in a folder of its own.
    auto const segmentationOf = [&](QString const& patient, QString const& id) {
        QString const own = m_dir.filePath(QString("segmentation-%1").arg(++m_segmentations));
        QDir().mkpath(own);
        QJsonObject const written = fixture({"other-patient-segmentation", other, own + "/segmentation.dcm", "3,9", "Liver", patient, id});
        return IoTest::dicomSeriesEntry(own, written["segmentationSeries"].toString());
    };
    auto const importWith = [&](std::vector<QString> const& series, Import::Entry const& labels) {
        m_project = Project::createNewLocalProject(localSettings(m_dir.path() + QString("/project-%1").arg(++m_segmentations)), organAndVesselLayers(),
                                                   pointLayer());
        std::vector<Import::Entry> entries;
        for (QString const& each : series)
            entries.push_back(IoTest::dicomSeriesEntry(each, seriesUid));
        entries.push_back(labels);
        return m_project->import(entries, false, Project::AllPixelwiseLayers, nullptr);
    };

    Project::ImportResult own = importWith({folder, other}, segmentationOf("Other^Patient", "PID-9999"));
    EXPECT_EQ(own.importedDatasets, 2);
    EXPECT_EQ(own.importedLabelMaps, 1);
    EXPECT_TRUE(own.errors.empty()) << own.errors.front();
    ASSERT_EQ(m_project->descriptors.size(), 2u);
    EXPECT_FALSE(m_project->descriptors[0]->pixelwise(0)->hasData()) << "the first patient's dataset";
    EXPECT_TRUE(m_project->descriptors[1]->pixelwise(0)->hasData()) << "the segmentation's own patient's dataset";

    Project::ImportResult third = importWith({folder, other}, segmentationOf("Third^Patient", "PID-3"));
    EXPECT_EQ(third.importedLabelMaps, 0);
    ASSERT_EQ(third.errors.size(), 1u);
    EXPECT_NE(third.errors.front().find("The segmentation is of the patient Third^Patient (ID PID-3), the dataset of Müller^Jörg (ID PID-0042)"),
              std::string::npos)
        << third.errors.front();

    Project::ImportResult twice = importWith({folder, twin}, segmentationOf("Müller^Jörg", "PID-0042"));
    EXPECT_EQ(twice.importedDatasets, 2);
    EXPECT_EQ(twice.importedLabelMaps, 0);
    ASSERT_EQ(twice.errors.size(), 1u);
    EXPECT_NE(twice.errors.front().find("all hold the series it was made for (" + seriesUid.toStdString() + ") and its patient"), std::string::npos)
        << twice.errors.front();
    for (auto const& descriptor : m_project->descriptors)
        EXPECT_FALSE(descriptor->pixelwise(0)->hasData());
}

/// A cancel while the DICOM tab's import looks for the segmentation's dataset is told as a cancel, and the dataset is
/// kept without the label map. Before, the segmentation was stored after the cancel (or, where the cancel stopped the
/// reading of the dataset's image, reported as "The dataset's image could not be loaded").
TEST_F(SegmentationPlacementTest, ACancelDuringTheLabelMapPhaseIsToldAsACancel)
{
    QJsonObject const written = segmentation("rotated", "3,9");
    IoTest::CancelingProgress canceling("Importing label map...", 1);
    QString const segmentationFolder = QFileInfo(written["path"].toString()).path();
    Project::ImportResult const result =
        m_project->import({IoTest::dicomSeriesEntry(written["folder"].toString(), written["series"].toString()),
                           IoTest::dicomSeriesEntry(segmentationFolder, written["segmentationSeries"].toString())},
                          false, Project::AllPixelwiseLayers, &canceling);
    EXPECT_EQ(result.importedDatasets, 1);
    EXPECT_EQ(result.importedLabelMaps, 0);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_NE(result.errors.front().find("The import was canceled before the label map was stored."), std::string::npos) << result.errors.front();
    ASSERT_EQ(m_project->descriptors.size(), 1u);
    EXPECT_FALSE(m_project->descriptors.front()->pixelwise(0)->hasData());
}

}    // namespace
}    // namespace Ombrelix
