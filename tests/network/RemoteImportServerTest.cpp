// Importing files and label maps into a remote project against the labels-server stand-in.
#include "tests/network/RemoteProjectFixture.h"
#include "tests/support/ImageFixtures.h"

#include "files/ImportEntry.h"
#include "files/Saving.h"
#include "network/DatasetEndpoints.h"
#include "network/DatasetTransfer.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string utf8(QString const& text)
{
    return text.toUtf8().toStdString();
}

constexpr int width = 6;
constexpr int height = 5;

std::vector<std::uint16_t> scanValues()
{
    std::vector<std::uint16_t> values(width * height);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::uint16_t(i * 10);
    return values;
}

/// A label map on the scan's grid with `value` at the voxels given.
std::unique_ptr<SharedImageSet> labelMap(std::vector<int> const& voxels, std::uint8_t value, std::string const& name = {})
{
    Bytes values(width * height, 0);
    for (int voxel : voxels)
        values[std::size_t(voxel)] = value;
    auto labels = std::make_unique<SharedImageSet>(TestSupport::frame<std::uint8_t>({width, height, 1}, values));
    labels->setModality(Data::Modality::Label);
    labels->setName(name);
    return labels;
}

class RemoteImportServerTest : public RemoteProjectTest
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    /// Writes the scan (and a label map with value 1 at `labelled`, when given) and returns the import entry.
    Import::Entry writeEntry(QString const& name, std::vector<int> const& labelled = {})
    {
        EXPECT_TRUE(m_files.isValid());
        Import::Entry entry;
        entry.path = m_files.filePath(name + ".oxf");
        EXPECT_TRUE(IO::saveSharedImageSetToOxf(SharedImageSet(TestSupport::frame<std::uint16_t>({width, height, 1}, scanValues())), entry.path,
                                                true, nullptr));
        if (!labelled.empty())
        {
            entry.labelMapPath = m_files.filePath(name + "-labels.oxf");
            EXPECT_TRUE(IO::saveSharedImageSetToOxf(*labelMap(labelled, 1, utf8(name) + "-labels"), entry.labelMapPath, true, nullptr));
        }
        return entry;
    }

    /// The server's dataset as the client reads it.
    std::unique_ptr<DataDescriptor> serverDataset(std::string const& id)
    {
        auto descriptor = DataDescriptor::fromRemoteDesc(*m_project, QString::fromStdString(id));
        descriptor->configureFromRemote(serverJson(m_projectPath + "/datasets/" + id).object());
        return descriptor;
    }

    /// The label map of the dataset's first layer on the server; empty when it holds none.
    static Bytes storedLabels(DataDescriptor const& descriptor)
    {
        auto labels = descriptor.pixelwise(0)->loadLabelMap(nullptr);
        EXPECT_TRUE(labels) << labels.error();
        return labels && *labels ? TestSupport::values<std::uint8_t>(*(*labels)->mem(0)) : Bytes{};
    }

    /// A dataset with the scan as its image, uploaded by an import.
    std::unique_ptr<DataDescriptor> importedDataset()
    {
        Project::ImportResult const result = m_project->import({writeEntry("scan")}, true, Project::AllPixelwiseLayers, nullptr);
        EXPECT_EQ(result.importedDatasets, 1) << (result.errors.empty() ? "" : result.errors.front());
        return result.importedIds.empty() ? nullptr : serverDataset(result.importedIds.front());
    }

    QTemporaryDir m_files;
};

}    // namespace

TEST_F(RemoteImportServerTest, ImportedFileIsUploadedWithItsImageAndLabelMap)
{
    for (bool copyData : {true, false})
    {
        SCOPED_TRACE(copyData ? "copied" : "original file");
        QString const name = copyData ? "copied" : "original";
        Project::ImportResult const result =
            m_project->import({writeEntry(name, {3, 4, 17})}, copyData, Project::AllPixelwiseLayers, nullptr);
        EXPECT_EQ(result.errors, std::vector<std::string>{});
        EXPECT_EQ(result.importedDatasets, 1);
        EXPECT_EQ(result.importedLabelMaps, 1);
        ASSERT_EQ(result.importedIds.size(), 1u);
        EXPECT_EQ(m_project->descriptors.size(), 1u) << "a server dataset arrives with the server's event";

        std::string const id = result.importedIds.front();
        auto const stored = serverDataset(id);
        EXPECT_EQ(stored->name, name);
        EXPECT_EQ(stored->imageMetadata.width, width);
        EXPECT_EQ(stored->dataSource.path, "");
        auto image = Network::downloadOmbrelixFile(Filesystem::Url(projectUrl().string() + "/datasets/" + id + "/download"), *m_provider, nullptr);
        ASSERT_TRUE(image);
        ASSERT_TRUE(*image);
        EXPECT_EQ(TestSupport::values<std::uint16_t>(*(*image)->mem(0)), scanValues());
        EXPECT_EQ(storedLabels(*stored), TestSupport::values<std::uint8_t>(*labelMap({3, 4, 17}, 1)->mem(0)));
        EXPECT_TRUE(locks().isEmpty()) << "the label map's lock is given back";
    }
}

TEST_F(RemoteImportServerTest, LabelMapFileIsRefusedWhenTheDatasetIsLockedOrTheServerRefusesIt)
{
    ASSERT_TRUE(m_files.isValid());
    QString const labels = m_files.filePath("labels.oxf");
    ASSERT_TRUE(IO::saveSharedImageSetToOxf(*labelMap({1}, 1, "labels"), labels, true, nullptr));
    SharedImageSet const image(TestSupport::frame<std::uint16_t>({width, height, 1}, scanValues()));
    std::string const prefix = "Could not upload label map labels for data " + m_descriptor->name.toStdString() + ": ";

    ASSERT_TRUE(Network::lockDataset(projectUrl(), m_datasetId.toStdString(), "HeldElsewhere1", *m_provider));
    auto refused = m_project->addLabelMapToProject(image, m_descriptor, labels, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), prefix + "could not acquire lock, data might be in use.");
    EXPECT_EQ(locks().size(), 1) << "the other holder's lock stays";
    ASSERT_TRUE(Network::unlockDataset(projectUrl(), m_datasetId.toStdString(), "HeldElsewhere1", *m_provider));

    m_server.addFault({{"route", "/layers/"}, {"method", "POST"}, {"status", 500}});
    refused = m_project->addLabelMapToProject(image, m_descriptor, labels, nullptr);
    m_server.clearFaults();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), prefix + "Server did not accept label map.");
    EXPECT_TRUE(locks().isEmpty()) << "the import's own lock is given back";
    EXPECT_EQ(storedLabels(*m_descriptor), Bytes{});
}

TEST_F(RemoteImportServerTest, RefusedUploadLeavesNoDatasetOnTheServer)
{
    struct Case
    {
        char const* route;
        std::string error;
        int failedLabelMaps;
    };
    std::vector<Case> const cases{
        {"/datasets$", "Could not upload dataset scan to server: The server rejected the dataset (HTTP status 500)", 0},
        // The dataset is created first; it goes again when its label map is refused.
        {"/layers/", "Could not upload label map scan-labels for data scan: Server did not accept label map.", 1},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.route);
        m_server.addFault({{"route", c.route}, {"method", "POST"}, {"status", 500}});
        Project::ImportResult const result = m_project->import({writeEntry("scan", {2})}, true, Project::AllPixelwiseLayers, nullptr);
        m_server.clearFaults();
        EXPECT_EQ(result.importedDatasets, 0);
        EXPECT_EQ(result.failedLabelMaps, c.failedLabelMaps);
        EXPECT_TRUE(result.importedIds.empty());
        ASSERT_EQ(result.errors.size(), 1u);
        EXPECT_EQ(result.errors.front().substr(0, c.error.size()), c.error);
        EXPECT_EQ(Network::getDatasetIds(projectUrl(), *m_provider, std::nullopt), std::vector<std::string>{m_datasetId.toStdString()});
        EXPECT_TRUE(locks().isEmpty());
    }
}

TEST_F(RemoteImportServerTest, LabelMapsAreImportedIntoTheDatasetUnderOneLock)
{
    auto dataset = importedDataset();
    ASSERT_TRUE(dataset);
    auto incoming = labelMap({0, 1, 29}, 9);
    std::map<int, LabelDataComponent::LabelConfig> configs;
    configs[9].name = "  TUMOUR ";
    incoming->components().getOrCreate<LabelDataComponent>().setLabelConfigs(configs);

    LogCapture log;
    ASSERT_TRUE(dataset->importPixelwiseLayers({incoming.get()}, Project::AllPixelwiseLayers, nullptr));
    Bytes const expected = TestSupport::values<std::uint8_t>(*labelMap({0, 1, 29}, 2)->mem(0));
    EXPECT_EQ(storedLabels(*dataset), expected) << "the project's value of the matching label";
    EXPECT_TRUE(locks().isEmpty());

    std::string const id = dataset->id.toStdString();
    ASSERT_TRUE(Network::lockDataset(projectUrl(), id, "HeldElsewhere1", *m_provider));
    EXPECT_FALSE(dataset->importPixelwiseLayers({incoming.get()}, Project::AllPixelwiseLayers, nullptr));
    EXPECT_TRUE(log.contains("Could not import labelmap because dataset could not be locked."));
    EXPECT_EQ(locks().size(), 1) << "another holder's lock is not released";
    ASSERT_TRUE(Network::unlockDataset(projectUrl(), id, "HeldElsewhere1", *m_provider));

    auto unnamed = labelMap({5}, 1);
    EXPECT_FALSE(dataset->importPixelwiseLayers({unnamed.get()}, Project::AllPixelwiseLayers, nullptr));
    EXPECT_TRUE(locks().isEmpty()) << "a failed import gives its lock back";
    EXPECT_EQ(storedLabels(*dataset), expected);
}
