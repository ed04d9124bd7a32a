#pragma once

#include "tests/model/ProjectFixtures.h"
#include "tests/support/ImageFixtures.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Ombrelix::IoTest {

/// A 16 x 12 image of `slices` slices whose voxels count up from `first`.
inline std::unique_ptr<SharedImageSet> countingImage(int slices, short first = 0)
{
    std::vector<short> voxels(std::size_t(16 * 12 * slices));
    for (std::size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = short(first + short(i % 200));
    auto image = std::make_unique<SharedImageSet>();
    image->add(TestSupport::frame<short>({16, 12, slices}, voxels));
    image->setModality(Data::Modality::CT);
    return image;
}

/// Records the project's data-set and removal notices by name, in order, while it exists.
class DataSetNotices : public SignalReceiver
{
public:
    explicit DataSetNotices(Project const& project)
    {
        project.dataSetAboutToBeUnloaded.connect(this, [this](DataSet&) { names.push_back("unload"); });
        project.dataSetAboutToBeLoaded.connect(this, [this](DataDescriptor const&) { names.push_back("load"); });
        project.dataSetLoaded.connect(this, [this](DataSet&) { names.push_back("loaded"); });
        project.descriptorAboutToBeRemoved.connect(this, [this](DataDescriptor const*) { names.push_back("removing"); });
        project.descriptorsRemoved.connect(this, [this] { names.push_back("removed"); });
    }

    std::vector<std::string> names;
};

/// A local project in a temporary folder (layers "Organs", "Vessels" and "Points") whose datasets hold their images
/// as the project's own container files.
class LocalProjectTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Project::Settings settings = TestSupport::localSettings(m_dir.path() + "/Study");
        settings.dataType = 0x1;
        m_project = Project::createNewLocalProject(settings, TestSupport::organAndVesselLayers(), TestSupport::pointLayer());
    }

    /// A dataset whose image (one slice for a 2D image) is stored in the project.
    DataDescriptor& addOwnedDataset(char const* name, int slices = 1)
    {
        DataSource source;
        source.loader = "IO.OmbrelixFileIo";
        DataDescriptor& descriptor = TestSupport::addDescriptor(*m_project, name, TestSupport::imageMetadata(slices, 1), source);
        EXPECT_TRUE(descriptor.saveImage(*countingImage(slices), nullptr));
        return descriptor;
    }

    /// Makes the folder of the pixelwise layer unusable for writing, so that saving a label map fails.
    void blockLabelMapFolder(std::size_t layer)
    {
        QString const folder = m_project->settings.path + "/dadoru/" + m_project->pixelwiseLayers[layer]->id();
        ASSERT_TRUE(QDir(folder).removeRecursively());
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    QString projectFile(QString const& relative) const { return m_project->settings.path + "/" + relative; }

    QTemporaryDir m_dir;
    std::unique_ptr<Project> m_project;
};

}    // namespace Ombrelix::IoTest
