#include "app/DemoProject.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace Ombrelix;

namespace {

/// How many voxels of the first frame carry each value.
std::map<int, int> labelCounts(SharedImageSet const& labelMap)
{
    std::map<int, int> counts;
    auto const* labels = labelMap.mem(0)->typed<std::uint8_t>();
    for (std::size_t i = 0; i < labels->elementCount(); ++i)
        ++counts[(*labels)[i]];
    return counts;
}

class DemoProjectTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    QTemporaryDir m_root;
};

TEST_F(DemoProjectTest, OpensWithPaintedLayersAnnotationsAndTags)
{
    QString const folder = m_root.path() + "/demo";
    Utils::Expected<void> const created = Dadoru::createDemoProject(folder);
    ASSERT_TRUE(created) << created.error();

    ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    std::unique_ptr<Project> const project = Project::loadLocalProject(folder, db.project, true);
    ASSERT_EQ(project->descriptors.size(), 4u);
    ASSERT_EQ(project->pixelwiseLayers.size(), 2u);
    ASSERT_EQ(project->geometricAnnotationLayers.size(), 1u);
    ASSERT_EQ(project->tagSystem().tagTypes().size(), 3u);
    EXPECT_NE(db.uiSettings.subProperties("database"), nullptr);

    int volumes = 0;
    for (auto const& descriptor : project->descriptors)
    {
        SCOPED_TRACE(descriptor->name.toStdString());
        volumes += descriptor->imageMetadata.slices > 1;
        EXPECT_EQ(descriptor->imageMetadata.modality, 2) << "the project file's code of CT";
        EXPECT_TRUE(QFileInfo::exists(descriptor->thumbnailPath()));
        std::unique_ptr<SharedImageSet> const image = descriptor->loadImage(nullptr);
        ASSERT_NE(image, nullptr);

        auto organs = descriptor->pixelwise(0)->loadLabelMap(nullptr);
        ASSERT_TRUE(organs && *organs);
        std::map<int, int> const organCounts = labelCounts(**organs);
        EXPECT_GT(organCounts.count(1) ? organCounts.at(1) : 0, 0) << "liver";
        EXPECT_GT(organCounts.count(2) ? organCounts.at(2) : 0, 0) << "kidney";
        EXPECT_EQ(organCounts.size(), 3u);

        // Where there is a lesion, the landmark lies on a tumour voxel and inside its box.
        bool const hasLesion = descriptor->pixelwise(1)->hasData();
        EXPECT_EQ(descriptor->geometricAnnotations(0)->hasData(), hasLesion);
        if (!hasLesion)
            continue;
        auto lesions = descriptor->pixelwise(1)->loadLabelMap(nullptr);
        ASSERT_TRUE(lesions && *lesions);
        auto const loaded = descriptor->geometricAnnotations(0)->loadAnnotations(nullptr);
        ASSERT_TRUE(loaded && *loaded);
        auto const& annotations = *loaded;
        ASSERT_EQ(annotations->size(), 1u);
        ASSERT_EQ((*annotations)[0].size(), 2u);
        Eigen::Vector3d const landmark = std::get<Eigen::Vector3d>((*annotations)[0][0].geometry);
        Geometry::AlignedBox const box = std::get<Geometry::AlignedBox>((*annotations)[0][1].geometry);
        EXPECT_TRUE(box.contains(landmark));
        Eigen::Vector3d const voxel = (*lesions)->get(0)->worldToPixel(landmark).array().round();
        auto const* tumour = (*lesions)->mem(0)->typed<std::uint8_t>();
        EXPECT_EQ(tumour->getValue(int(voxel.x()), int(voxel.y()), int(voxel.z())), 1);
    }
    EXPECT_EQ(volumes, 2);
}

TEST_F(DemoProjectTest, ProjectFileFollowsThePublishedLayout)
{
    QString const folder = m_root.path() + "/demo";
    ASSERT_TRUE(Dadoru::createDemoProject(folder));

    QFile script(TestSupport::sourceDir() + "/tests/model/read_project_xml.py");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    TestSupport::ProcessResult const read = TestSupport::runPython(script.readAll().toStdString(), {folder});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    QJsonObject const summary = QJsonDocument::fromJson(QByteArray::fromStdString(read.output)).object();
    QStringList names;
    for (QJsonValue const descriptor : summary["descriptors"].toArray())
        names << descriptor.toObject()["name"].toString();
    EXPECT_EQ(names, QStringList({"Chest 2D A", "Chest 2D B", "Abdomen 3D A", "Abdomen 3D B"}));
    QStringList tags;
    for (QJsonValue const tag : summary["tags"].toArray())
        tags << tag.toObject()["name"].toString();
    EXPECT_EQ(tags, QStringList({"Reviewed", "Quality", "Score"}));
}

TEST_F(DemoProjectTest, RefusesAFolderThatIsNotEmpty)
{
    QFile keep(m_root.path() + "/notes.txt");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();

    Utils::Expected<void> const created = Dadoru::createDemoProject(m_root.path());
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().find("is not empty"), std::string::npos) << created.error();
    EXPECT_EQ(QDir(m_root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"notes.txt"}));
}

}    // namespace
