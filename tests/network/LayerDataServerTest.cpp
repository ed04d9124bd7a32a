// Datasets, label maps, annotations and thumbnails moved through the labels-server stand-in by the dataset records.
#include "model/ThumbnailLoader.h"
#include "network/DatasetEndpoints.h"
#include "model/DatasetTransfer.h"
#include "network/LayerDataEndpoints.h"
#include "network/Request.h"

#include <QJsonArray>

#include "tests/network/RemoteProjectFixture.h"
#include "tests/support/ImageFixtures.h"

#include "files/PathLoading.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

std::unique_ptr<SharedImageSet> labelMap(std::uint8_t value)
{
    std::vector<std::uint8_t> values(12 * 10, 0);
    values[35] = value;
    auto labels = std::make_unique<SharedImageSet>(TestSupport::frame<std::uint8_t>({12, 10, 1}, values));
    labels->setModality(Data::Modality::Label);
    return labels;
}

class LayerDataServerTest : public RemoteProjectTest
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    std::string lock()
    {
        std::string const token = "TokenOfAna0123";
        EXPECT_TRUE(Network::lockDataset(projectUrl(), m_datasetId.toStdString(), token, *m_provider));
        return token;
    }
};

}    // namespace

TEST_F(LayerDataServerTest, UploadedDatasetReadsBackWithItsImageTagsAndThumbnail)
{
    std::vector<std::uint16_t> values(9 * 7);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint16_t>(i * 100);
    SharedImageSet const image(TestSupport::frame<std::uint16_t>({9, 7, 1}, values));
    std::unique_ptr<ByteBuffer> const file = IO::sharedImageSetToBuffer(image, nullptr);
    ASSERT_TRUE(file);

    ImageMetadata metadata = imageMetadataFromImageSet(image);
    metadata.grouping = {"P1|||Doe", "S1|||Chest CT", "R1|||Axial"};
    auto descriptor = DataDescriptor::create(*m_project, "Uploaded case", metadata, DataSource::ownCopy());
    ASSERT_EQ(m_project->tagSystem().tagTypes().at(0).kind, TagType::Bool);
    descriptor->tagValues.setBool(0, true);

    ByteBufferView bytes(*file);
    Utils::Expected<int> const id = Network::addDatasetToProject(projectUrl(), image, bytes, "case.oxf", *descriptor, *m_provider, nullptr);
    ASSERT_TRUE(id) << id.error();
    ASSERT_GT(*id, 0);

    auto stored = DataDescriptor::fromRemoteDesc(*m_project, QString::number(*id));
    stored->configureFromRemote(serverJson(m_projectPath + "/datasets/" + std::to_string(*id)).object());
    EXPECT_EQ(stored->name, "Uploaded case");
    EXPECT_EQ(stored->imageMetadata.width, 9);
    EXPECT_EQ(stored->imageMetadata.images, 1);
    EXPECT_EQ(stored->imageMetadata.type, 5123);
    EXPECT_EQ(stored->imageMetadata.grouping, metadata.grouping);
    EXPECT_TRUE(stored->tagValues.getBool(0));
    EXPECT_EQ(stored->dataSource.loader, "IO.OmbrelixFileIo");

    auto downloaded = Network::downloadOmbrelixFile(Filesystem::Url(projectUrl().string() + "/datasets/" + std::to_string(*id) + "/download"),
                                                    *m_provider, nullptr);
    ASSERT_TRUE(downloaded);
    ASSERT_TRUE(*downloaded);
    EXPECT_EQ(TestSupport::values<std::uint16_t>(*(*downloaded)->mem(0)), values);

    std::unique_ptr<QImage> const thumbnail = Network::loadThumbnail(Filesystem::Url(stored->thumbnailPath().toStdString()), *m_provider);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(std::max(thumbnail->width(), thumbnail->height()), 400);
}

TEST_F(LayerDataServerTest, LabelMapSavedByTheRecordDownloadsAgainAndABrokenFileIsAnError)
{
    DataDescriptor::PixelwiseData* record = m_descriptor->pixelwise(0);
    auto nothing = record->loadLabelMap(nullptr);
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_FALSE(*nothing) << "a layer without label map has none";

    EXPECT_FALSE(record->saveLabelMap(*labelMap(2), true, "NotTheLockToken", nullptr)) << "uploading needs the lock";
    std::string const token = lock();
    ASSERT_TRUE(record->saveLabelMap(*labelMap(2), true, token, nullptr));
    ASSERT_TRUE(record->saveLabelMap(*labelMap(1), true, token, nullptr));

    auto loaded = record->loadLabelMap(nullptr);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*(*loaded)->mem(0)), TestSupport::values<std::uint8_t>(*labelMap(1)->mem(0)));
    QJsonObject const latest = serverJson(m_projectPath + "/datasets/" + m_datasetId.toStdString() + "/layers/" + record->projectId().toStdString()).object();
    EXPECT_EQ(latest.value("version").toInt(), 2);
    EXPECT_FALSE(latest.value("is_empty").toBool());

    std::unique_ptr<QImage> const thumbnail = Network::loadThumbnail(Filesystem::Url(record->thumbnailPath().toStdString()), *m_provider);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(std::max(thumbnail->width(), thumbnail->height()), 400);

    struct Case
    {
        QJsonObject fault;
        std::string error;
    };
    std::vector<Case> const cases{
        {{{"route", "/download$"}, {"status", 200}, {"body", "<html>gateway</html>"}, {"content_type", "application/octet-stream"}},
         "The labelmap could not be loaded, because the file on the server could not be read."},
        {{{"route", "/download$"}, {"status", 409}, {"body", R"({"detail": "processing"})"}},
         "The labelmap could not be loaded, because the server has not finished processing it after a project change. Try again later."},
        {{{"route", "/download$"}, {"status", 403}, {"body", R"({"detail": "forbidden"})"}},
         "The labelmap could not be loaded. You might not have permissions to access it. Please check the log for details."},
        {{{"route", "/download$"}, {"status", 502}, {"body", "<html>bad gateway</html>"}, {"content_type", "text/html"}},
         "The labelmap could not be loaded: the server answered HTTP 502 (Bad Gateway)."},
        // A proxy that resets the connection half-way through the body.
        {{{"route", "/download$"}, {"cut", 0.5}},
         "The labelmap could not be loaded. The connection to the server could not be made or broke off before the whole answer arrived."},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.error);
        m_server.addFault(c.fault);
        auto const failed = record->loadLabelMap(nullptr);
        m_server.clearFaults();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
    }
    // What the server holds is untouched by the failed downloads.
    auto const again = record->loadLabelMap(nullptr);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*(*again)->mem(0)), TestSupport::values<std::uint8_t>(*labelMap(1)->mem(0)));
}

TEST_F(LayerDataServerTest, AnnotationsSavedByTheRecordLoadAgain)
{
    DataDescriptor::GeometricAnnotationData* record = m_descriptor->geometricAnnotations(0);
    ASSERT_EQ(m_descriptor->imageMetadata.images, 1);
    auto const none = record->loadAnnotations(nullptr);
    ASSERT_TRUE(none && *none);
    auto const& empty = *none;
    EXPECT_EQ(empty->size(), 1u);
    EXPECT_TRUE(empty->at(0).empty());

    std::vector<std::vector<GeometricAnnotation>> annotations(1);
    annotations[0].push_back({0, Eigen::Vector3d(1.5, 2, 3)});
    annotations[0].push_back({1, Geometry::AlignedBox(Eigen::Vector3d(4, 5, 6), Eigen::Vector3d(0, 1, 2))});
    EXPECT_FALSE(record->saveAnnotations(annotations, true, "NotTheLockToken", nullptr));
    ASSERT_TRUE(record->saveAnnotations(annotations, true, lock(), nullptr));

    auto const read = record->loadAnnotations(nullptr);
    ASSERT_TRUE(read && *read);
    auto const& loaded = *read;
    ASSERT_EQ(loaded->size(), 1u);
    ASSERT_EQ(loaded->at(0).size(), 2u);
    EXPECT_EQ(loaded->at(0)[0].type, 0u);
    EXPECT_EQ(std::get<Eigen::Vector3d>(loaded->at(0)[0].geometry), Eigen::Vector3d(1.5, 2, 3));
    EXPECT_EQ(loaded->at(0)[1].type, 1u);
    auto const& box = std::get<Geometry::AlignedBox>(loaded->at(0)[1].geometry);
    EXPECT_EQ(box.min(), Eigen::Vector3d(0, 1, 2));
    EXPECT_EQ(box.max(), Eigen::Vector3d(4, 5, 6));
}

TEST_F(LayerDataServerTest, AnnotationsTheServerDoesNotDeliverAreAnErrorNotAnEmptyLayer)
{
    DataDescriptor::GeometricAnnotationData* record = m_descriptor->geometricAnnotations(0);
    std::vector<std::vector<GeometricAnnotation>> const annotations{{{0, Eigen::Vector3d(1.5, 2, 3)}}};
    ASSERT_TRUE(record->saveAnnotations(annotations, true, lock(), nullptr));

    struct Case
    {
        QJsonObject fault;
        std::string error;
    };
    std::vector<Case> const cases{
        {{{"route", "/layers/[^/]+$"}, {"method", "GET"}, {"status", 500}, {"body", R"({"detail": "down"})"}},
         "The annotations could not be loaded from the server (status 500)"},
        {{{"route", "/layers/[^/]+$"}, {"method", "GET"}, {"status", 200}, {"body", "<html>gateway</html>"}, {"content_type", "text/html"}},
         "The server's answer holds no annotations"},
        {{{"route", "/layers/[^/]+$"}, {"method", "GET"}, {"status", 200}, {"body", R"({"annotations": [{"frame": 0, "label_id": 999999, "points": [[1, 2, 3]]}]})"}},
         "An annotation on the server does not fit the layer or the image"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.error);
        m_server.addFault(c.fault);
        auto const failed = record->loadAnnotations(nullptr);
        m_server.clearFaults();
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
    }
    auto const stored = record->loadAnnotations(nullptr);
    ASSERT_TRUE(stored && *stored);
    ASSERT_EQ((*stored)->size(), 1u);
    EXPECT_EQ((*stored)->at(0).size(), 1u);
}

TEST_F(LayerDataServerTest, DatasetThumbnailSavedByTheRecordReachesTheThumbnailLoader)
{
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(m_descriptor->saveThumbnail(image));

    ThumbnailLoader loader(16, true);
    EXPECT_FALSE(loader.getThumbnailBlocking(m_descriptor->thumbnailPath(), false)) << "without authorisation the server refuses";
    loader.setAuthProvider(m_provider);
    std::optional<QImage> const loaded = loader.getThumbnailBlocking(m_descriptor->thumbnailPath(), false);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), QSize(64, 32));
    EXPECT_EQ(loaded->pixelColor(10, 10), QColor(Qt::green));
}

// A label map not saved yet has no thumbnail on the server. A gallery asks the loader at every repaint: the server is
// asked once, and again only once the thumbnail changed (the server's label-map event drops what the loader knew).
TEST_F(LayerDataServerTest, AMissingThumbnailIsAskedForOncePerRevision)
{
    DataDescriptor::PixelwiseData* record = m_descriptor->pixelwise(0);
    QString const path = record->thumbnailPath();
    std::atomic<int> asked{0};
    std::shared_ptr<void> const observing = Network::observeAnswers([&asked, &path](Filesystem::Url const& url, auto) {
        if (url.string() == path.toStdString())
            ++asked;
    });
    ThumbnailLoader loader(16, true);
    loader.setAuthProvider(m_provider);
    for (int repaint = 0; repaint < 3; ++repaint)
        EXPECT_FALSE(loader.getThumbnailBlocking(path, true)) << repaint;
    EXPECT_EQ(asked.load(), 1);

    ASSERT_TRUE(record->saveLabelMap(*labelMap(2), true, lock(), nullptr));
    loader.removeThumbnail(path, m_descriptor->id);
    EXPECT_TRUE(loader.getThumbnailBlocking(path, true));
    EXPECT_TRUE(loader.getThumbnailBlocking(path, true));
    EXPECT_EQ(asked.load(), 2);
}
