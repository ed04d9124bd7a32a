#include "model/DatasetTransfer.h"

#include "tests/model/ProjectFixtures.h"
#include "tests/network/LoopbackResponder.h"
#include "tests/network/MultipartParts.h"
#include "tests/network/NetworkTestSupport.h"
#include "tests/network/RemoteProjectJson.h"
#include "tests/support/ImageFixtures.h"

#include "files/PathLoading.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/net/StaticAuthorizationProvider.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

std::unique_ptr<SharedImageSet> smallImage()
{
    std::vector<std::uint8_t> values(8 * 6);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint8_t>(i * 5);
    return std::make_unique<SharedImageSet>(TestSupport::frame<std::uint8_t>({8, 6, 1}, values));
}

class DatasetTransfer : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        m_project = remoteProjectFromRecord(m_responder.url() + "/api/v1/projects/4", m_provider);
        m_descriptor = &TestSupport::addDescriptor(*m_project, "Chest", TestSupport::imageMetadata(1, 1), TestSupport::fileSource("/data/scan.nii"));
        m_descriptor->dataSource.loader = "IO.NiftiIo";
        m_descriptor->dataSource.imageIndex = 2;
        m_descriptor->imageMetadata.grouping = {"p|||Pat", "s|||Study", "r|||Series"};
        m_descriptor->tagValues.setBool(0, true);
        m_descriptor->tagValues.setEnum(1, 1);
        m_descriptor->tagValues.setFloat(2, 0.5f);
    }

    Utils::Expected<int> upload()
    {
        ByteBufferView bytes{std::string_view(m_fileBytes)};
        return Network::addDatasetToProject(projectUrl(), *m_image, bytes, "scan.nii", *m_descriptor, *m_provider, nullptr);
    }

    Filesystem::Url projectUrl() const { return Filesystem::Url(m_project->settings.path.toStdString()); }

    HttpReply m_reply = HttpReply::json(201, R"({"id": 57})");
    LoopbackResponder m_responder{[this](HttpExchange const&) { return m_reply; }};
    std::shared_ptr<Network::StaticAuthorizationProvider> m_provider = std::make_shared<Network::StaticAuthorizationProvider>();
    ThreadRequests m_requests;
    std::unique_ptr<Project> m_project;
    DataDescriptor* m_descriptor = nullptr;
    std::unique_ptr<SharedImageSet> m_image = smallImage();
    std::string const m_fileBytes = "NIFTI-BYTES";
};

}    // namespace

TEST_F(DatasetTransfer, LocalImageIsSentWithDescriptionLoaderSettingsAndThumbnail)
{
    Utils::Expected<int> const id = upload();
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, 57);

    // The project's latest event is read first: should the upload's answer not come, the events after it tell
    // whether the server added the dataset.
    ASSERT_EQ(m_responder.exchanges().size(), 2u);
    EXPECT_EQ(m_responder.exchanges()[0].target, "/api/v1/projects/4/latest_event_timestamp");
    HttpExchange const exchange = m_responder.exchanges()[1];
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.target, "/api/v1/projects/4/datasets");
    std::vector<MultipartPart> const parts = multipartParts(exchange);
    EXPECT_EQ(partNames(parts), (std::vector<std::string>{"metajson", "file", "data_source_loader", "data_source_loader_options",
                                                          "data_source_image_index", "thumbnail"}));
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[0].type, "application/json");
    EXPECT_EQ(parts[0].fileName, "");
    EXPECT_EQ(parts[1].fileName, "scan.nii");
    EXPECT_EQ(parts[1].type, "application/octet-stream");
    EXPECT_EQ(parts[1].content, m_fileBytes);
    EXPECT_EQ(parts[2].content, "IO.NiftiIo");
    EXPECT_EQ(parts[2].type, "text/plain");
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(parts[3].content)).isObject()) << parts[3].content;
    EXPECT_EQ(parts[4].content, "2");
    EXPECT_EQ(parts[5].fileName, "file.png");
    QImage thumbnail;
    ASSERT_TRUE(thumbnail.loadFromData(QByteArray::fromStdString(parts[5].content), "png"));
    EXPECT_EQ(std::max(thumbnail.width(), thumbnail.height()), 400);

    QJsonObject const description = QJsonDocument::fromJson(QByteArray::fromStdString(parts[0].content)).object();
    EXPECT_EQ(description.value("name").toString(), "Chest");
    QJsonObject const meta = description.value("meta_data").toObject();
    EXPECT_EQ(meta.value("dimensions").toObject(), (QJsonObject{{"width", 8}, {"height", 6}, {"slices", 1}, {"channels", 1}}));
    EXPECT_EQ(meta.value("image_number").toInt(), 1);
    EXPECT_EQ(meta.value("byte_size").toInt(), 48);
    EXPECT_EQ(meta.value("pixel_type").toInt(), 5121);
    EXPECT_EQ(meta.value("grouping").toArray(), (QJsonArray{"p|||Pat", "s|||Study", "r|||Series"}));
    EXPECT_EQ(description.value("tags").toArray(), (QJsonArray{QJsonObject{{"id", "31"}, {"value", true}}, QJsonObject{{"id", "32"}, {"value", "venous"}},
                                                                QJsonObject{{"id", "33"}, {"value", 0.5}}}));
}

TEST_F(DatasetTransfer, ExternalImagesSendTheirPathOrAreRefusedBeforeSending)
{
    struct Case
    {
        int storage;
        std::string path;
        std::string error;
    };
    std::vector<Case> const cases{
        {3, "studies/1.2.3/series/4.5", ""},
        {3, "http://pacs.example/dicomweb/studies/1.2.3", "Paths to DICOMweb data must be relative and start with 'studies/'"},
        {7, "studies/1.2.3", "Internal error: the DataDescriptor references a non-existing externalStorage in the project"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.path);
        m_descriptor->dataSource.externalId = c.storage;
        m_descriptor->dataSource.path = c.path;
        std::size_t const sentBefore = m_responder.exchanges().size();
        Utils::Expected<int> const id = upload();
        if (!c.error.empty())
        {
            ASSERT_FALSE(id);
            EXPECT_EQ(id.error(), c.error);
            EXPECT_EQ(m_responder.exchanges().size(), sentBefore);
            continue;
        }
        ASSERT_TRUE(id) << id.error();
        std::vector<MultipartPart> const parts = multipartParts(m_responder.exchanges().back());
        ASSERT_EQ(parts.size(), 6u);
        EXPECT_EQ(parts[1].name, "dataSourcePath");
        EXPECT_EQ(parts[1].content, c.path);
        EXPECT_EQ(parts[1].type, "text/plain");
    }
}

TEST_F(DatasetTransfer, RefusalsAndAnswersWithoutIdAreErrors)
{
    struct Case
    {
        HttpReply reply;
        std::string error;
    };
    std::vector<Case> const cases{
        {HttpReply::json(422, R"({"detail": [{"loc": ["body", "metajson"], "msg": "invalid"}, {"loc": [], "msg": "second"}]})"),
         "The server rejected the dataset (HTTP status 422)\n\tbody/metajson: invalid\n\tsecond"},
        {HttpReply::text(422, "<html>bad</html>"), "The server rejected the dataset (HTTP status 422)"},
        {HttpReply::json(201, "{}"), "The server accepted the dataset (HTTP status 201) but did not return its id"},
        {HttpReply::json(201, R"({"id": "57"})"), "The server accepted the dataset (HTTP status 201) but did not return its id"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.reply.body);
        m_reply = c.reply;
        Utils::Expected<int> const id = upload();
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), c.error);
    }
}

TEST_F(DatasetTransfer, DownloadTellsAMissingFileFromABrokenOne)
{
    std::unique_ptr<ByteBuffer> const file = IO::sharedImageSetToBuffer(*m_image, nullptr);
    ASSERT_TRUE(file);
    m_reply = HttpReply::text(200, std::string(reinterpret_cast<char const*>(file->data()), file->size()));
    Filesystem::Url const url(m_responder.url() + "/file");
    auto downloaded = Network::downloadOmbrelixFile(url, *m_provider, nullptr);
    ASSERT_TRUE(downloaded);
    ASSERT_TRUE(*downloaded);
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*(*downloaded)->mem(0)), TestSupport::values<std::uint8_t>(*m_image->mem(0)));

    m_reply = HttpReply::json(404, R"({"detail": "No label map stored"})");
    downloaded = Network::downloadOmbrelixFile(url, *m_provider, nullptr);
    ASSERT_TRUE(downloaded);
    EXPECT_FALSE(*downloaded);

    m_reply = HttpReply::json(403, R"({"detail": "forbidden"})");
    downloaded = Network::downloadOmbrelixFile(url, *m_provider, nullptr);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().status(), Network::Forbidden);

    // Bytes that do not unpack must not read as "no label map": saving an empty map over the real one would follow.
    m_reply = HttpReply::text(200, "<html>proxy error</html>");
    downloaded = Network::downloadOmbrelixFile(url, *m_provider, nullptr);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().status(), Network::Ok);
}

TEST_F(DatasetTransfer, ALabelMapCutShortSaysSoInsteadOfBlamingPermissions)
{
    m_reply = HttpReply::text(200, std::string(1024, 'x'));
    m_reply.announceLength = false;
    m_reply.headers.emplace_back("Content-Length", "3072");
    std::string const reason = ": the server announced 3 KB but sent only 1 KB before the connection ended";

    Filesystem::Url const url(m_responder.url() + "/file");
    auto const downloaded = Network::downloadOmbrelixFile(url, *m_provider, nullptr);
    ASSERT_FALSE(downloaded);
    EXPECT_TRUE(downloaded.error().transferRefused());
    EXPECT_EQ(downloaded.error().message(), "Refused the answer of " + url.string() + reason);

    DataDescriptor::PixelwiseData const* layer = m_descriptor->pixelwise(0);
    ASSERT_NE(layer, nullptr);
    auto const labelMap = layer->loadLabelMap(nullptr);
    ASSERT_FALSE(labelMap);
    QString const error = QString::fromStdString(labelMap.error());
    EXPECT_TRUE(error.startsWith("The labelmap could not be loaded. Refused the answer of " + QString::fromStdString(m_responder.url()))) << labelMap.error();
    EXPECT_TRUE(error.endsWith(QString::fromStdString(reason) + ".")) << labelMap.error();
}
