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

    /// Writes a segmentation of the stack's series with `label` on `slices` into a folder of its own; what the fixture
    /// printed, with the series' "folder" and the segmentation's "path" added.
    QJsonObject segmentation(QString const& stack, QString const& slices, QString const& label = "Liver")
    {
        QString const folder = m_stacks[stack].toObject()["folder"].toString();
        QString const own = m_dir.filePath(QString("segmentation-%1").arg(++m_segmentations));
        QDir().mkpath(own);
        QString const path = own + "/segmentation.dcm";
        QJsonObject written = fixture({"sparse-segmentation", folder, path, slices, label});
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

    /// The voxels the fixture's frames cover, `value` in each, on a grid of the image's size.
    static std::vector<std::uint8_t> expected(QJsonObject const& written, SharedImageSet const& image, std::uint8_t value)
    {
        Eigen::Vector3i const size = image.get(0)->descriptor().dimensions();
        std::vector<std::uint8_t> voxels(std::size_t(size.prod()), 0);
        for (QJsonValue const& frame : written["frames"].toArray())
        {
            QJsonObject const box = frame.toObject();
            int const slice = box["slice"].toInt();
            for (int y = box["rows"].toArray()[0].toInt(); y < box["rows"].toArray()[1].toInt(); ++y)
                for (int x = box["columns"].toArray()[0].toInt(); x < box["columns"].toArray()[1].toInt(); ++x)
                    voxels[(std::size_t(slice) * std::size_t(size.y()) + std::size_t(y)) * std::size_t(size.x()) + std::size_t(x)] = value;
        }
        return voxels;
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
        ASSERT_EQ(m_project->descriptors.size(), 1u);
        DataDescriptor const& descriptor = *m_project->descriptors.front();
        std::unique_ptr<SharedImageSet> const image = descriptor.loadImage(nullptr);
        ASSERT_TRUE(image);
        auto stored = descriptor.pixelwise(0)->loadLabelMap(nullptr);
        ASSERT_TRUE(stored && *stored);
        // "Liver" is value 1 of the project's first layer.
        std::vector<std::uint8_t> const truth = expected(written, *image, 1);
        expectSameVoxels(IoTest::values<std::uint8_t>(*(*stored)->mem(0)), truth, "through the DICOM tab");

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
                               "No label of the project is named \"Kidney\". Add labels of these names in the project's settings, or import the "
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

}    // namespace
}    // namespace Ombrelix
