#pragma once

#include "tests/model/ProjectFixtures.h"
#include "tests/support/ImageFixtures.h"
#include "files/Saving.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/plugin/DataModel.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix::PluginTest {

/// A 2D image of 8 x 6 pixels whose values count up, as the host would hold it after opening `path`.
inline std::unique_ptr<SharedImageSet> hostImage(std::string const& name, std::string const& path = {}, int slices = 1)
{
    std::vector<short> voxels(std::size_t(8 * 6 * slices));
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = short(i);
    auto image = std::make_unique<SharedImageSet>();
    image->add(TestSupport::frame<short>({8, 6, slices}, voxels));
    image->setModality(Data::Modality::CT);
    image->setName(name);
    if (!path.empty())
        image->properties().setParam("filename", path);
    return image;
}

/// A label map that fits `hostImage`, with `value` at the first voxel.
inline std::unique_ptr<SharedImageSet> hostLabelMap(std::string const& name, std::uint8_t value, int slices = 1)
{
    std::vector<std::uint8_t> voxels(std::size_t(8 * 6 * slices));
    voxels[0] = value;
    auto labels = std::make_unique<SharedImageSet>();
    labels->add(TestSupport::frame<std::uint8_t>({8, 6, slices}, voxels));
    labels->setModality(Data::Modality::Label);
    labels->setName(name);
    return labels;
}

/// The names of the data items the host holds, in its order.
inline std::vector<std::string> namesOf(DataModel const& model)
{
    std::vector<std::string> names;
    DataList const all = model.getAll();
    for (Data* item : all.items())
        names.push_back(item->name());
    return names;
}

/// Captures every log line, info level included, while it lives.
class LogLines
{
public:
    LogLines() : m_level(Log::globalLevel())
    {
        Log::setGlobalLevel(Log::Info);
        Log::addSink(m_sink);
    }
    ~LogLines()
    {
        Log::removeSink(m_sink);
        Log::setGlobalLevel(m_level);
    }
    std::vector<std::string> of(Log::Level level, std::string const& category) const
    {
        std::vector<std::string> found;
        for (Log::Record const& record : m_sink->records())
            if (record.level == level && record.category == category)
                found.push_back(record.message);
        return found;
    }

private:
    Log::Level m_level;
    std::shared_ptr<Log::CaptureSink> m_sink = std::make_shared<Log::CaptureSink>();
};

/// A local project "Hearts" on disk (pixelwise layers "Organs", "Vessels"; landmark types "Apex", "Base" and the
/// box type "Lesion"; a true/false tag "Reviewed" and a number tag "Score"), and an image file beside it that the
/// host opened.
class HostProjectTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_folder = m_dir.path() + "/Hearts";
        Project::Settings settings = TestSupport::localSettings(m_folder, "Hearts");
        Project::GeometricAnnotationLayers points;
        points.push_back(std::make_unique<GeometricAnnotationLayer>(
            "Points", "PointsLayer03",
            std::vector{TestSupport::annotationType("Apex", {0, 0, 1, 1}, GeometricAnnotationKind::Landmark),
                        TestSupport::annotationType("Base", {0, 1, 0, 1}, GeometricAnnotationKind::Landmark),
                        TestSupport::annotationType("Lesion", {1, 1, 0, 1}, GeometricAnnotationKind::BoundingBox)}));
        std::unique_ptr<Project> project = Project::createNewLocalProject(settings, TestSupport::organAndVesselLayers(), std::move(points));
        ASSERT_TRUE(project->tagSystem().appendNewBoolTag("Reviewed", Qt::red));
        ASSERT_TRUE(project->tagSystem().appendNewFloatTag("Score", Qt::blue));
        ProjectHelpers::ProjectDB db;
        project->configuration(&db.project);
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(m_folder, std::move(db)));

        m_imagePath = (m_dir.path() + "/scan.oxf").toStdString();
        m_image = hostImage("scan", m_imagePath);
        ASSERT_TRUE(IO::saveSharedImageSetToOxf(*m_image, QString::fromStdString(m_imagePath), true, nullptr));
    }

    std::string folder() const { return m_folder.toStdString(); }

    QTemporaryDir m_dir;
    QString m_folder;
    std::string m_imagePath;
    std::unique_ptr<SharedImageSet> m_image;
};

}    // namespace Ombrelix::PluginTest
