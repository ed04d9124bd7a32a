/*
 * Exercises the calls that load and save a dataset's annotations, label maps, version names and
 * thumbnails. The fixture's responder answers with whatever m_reply holds at that moment and
 * records the request, so a test sets the reply, makes the blocking call and then reads the last
 * exchange. Saving is judged by the multipart parts that were sent, loading by the decoded result
 * and the log. The annotation test also feeds the saved entries back as an answer, which ties both
 * directions together.
 */
#include "model/LayerDataEndpoints.h"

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

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <fmt/format.h>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

using FrameAnnotations = std::vector<std::vector<GeometricAnnotation>>;

/// "frame: type@geometry ..." per frame, e.g. "0: | 1: 0@(1,2,3)"; boxes and lines show both points; "error" for a failed load.
std::string describe(Utils::Expected<FrameAnnotations> const& frames)
{
    // Tested first, because the frames of a failed load must not be touched.
    if (!frames)
        return "error";
    auto point = [](Eigen::Vector3d const& p) { return fmt::format("({},{},{})", p.x(), p.y(), p.z()); };
    std::string text;
    for (std::size_t f = 0; f < frames->size(); ++f)
    {
        // Written for empty frames too, so an annotation that lands in the wrong frame changes the
        // text.
        text += (f ? " | " : "") + std::to_string(f) + ":";
        for (GeometricAnnotation const& a : (*frames)[f])
        {
            text += " " + std::to_string(a.type) + "@";
            // Tries the point, then the box, and takes a line for granted in the last branch,
            // where std::get would throw for any other geometry.
            if (auto const* p = std::get_if<Eigen::Vector3d>(&a.geometry))
                text += point(*p);
            else if (auto const* box = std::get_if<Geometry::AlignedBox>(&a.geometry))
                text += "box" + point(box->min()) + point(box->max());
            else
                text += "line" + point(std::get<Geometry::LineSegment>(a.geometry).start()) + point(std::get<Geometry::LineSegment>(a.geometry).end());
        }
    }
    return text;
}

QByteArray pngOf(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name from which QImage could derive it.
    image.save(&buffer, "png");
    return bytes;
}

// Gives each test a fresh responder, provider and remote project, all set up for the same address.
class LayerDataEndpoints : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite; the label map test needs the registered
    // algorithms to read the uploaded file back.
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    void SetUp() override
    {
        // The token is tied to the responder's address, so requests made with this provider carry
        // it as a Bearer header.
        m_provider->addAuthorization(Filesystem::Url(m_responder.url()), "secret-token");
        m_project = remoteProjectFromRecord(m_responder.url() + "/api/v1/projects/4", m_provider);
        // The position in this list is an annotation's type. Here 0 and 3 are points that share
        // label 7, 1 is a box with label 8 and 2 a line with label 9.
        m_types = m_project->geometricAnnotations(0)->types();
    }

    Filesystem::Url layerUrl() const { return Filesystem::Url(m_responder.url() + "/api/v1/projects/4/datasets/5/layers/22"); }
    Utils::Expected<FrameAnnotations> load(int frames) { return Network::loadGeometricAnnotations(layerUrl(), frames, m_types, *m_provider); }

    // Declared before the responder, whose handler reads it for each request, so it exists before
    // the first answer and outlives the last one.
    HttpReply m_reply = HttpReply::json(200, "{}");
    LoopbackResponder m_responder{[this](HttpExchange const&) { return m_reply; }};
    std::shared_ptr<Network::StaticAuthorizationProvider> m_provider = std::make_shared<Network::StaticAuthorizationProvider>();
    ThreadRequests m_requests;
    std::unique_ptr<Project> m_project;
    std::vector<GeometricAnnotationType> m_types;
};

}    // namespace

TEST_F(LayerDataEndpoints, AnnotationsAreReadWhollyOrNotAtAll)
{
    struct Case
    {
        HttpReply reply;
        std::string expected;
        // Empty means that no error line may be logged at all, not that the log is left unchecked.
        std::string logLine;
    };
    // A box is put in order, so (4,5,6) and (0,1,2) come back as minimum (0,1,2) and maximum
    // (4,5,6), while a line keeps its direction. A missing "annotations" key means empty frames,
    // but an array at the top level is an error. One bad entry after a good one fails the whole
    // load.
    std::vector<Case> const cases{
        {HttpReply::json(200, R"({"annotations": [{"label_id": 7, "frame": 1, "points": [[1, 2, 3]]}]})"), "0: | 1: 0@(1,2,3)", ""},
        {HttpReply::json(200, R"({"annotations": [{"label_id": 8, "frame": 0, "points": [[4, 5, 6], [0, 1, 2]]},
                                                  {"label_id": 9, "frame": 1, "points": [[2, 2, 2], [1, 1, 1]]}]})"),
         "0: 1@box(0,1,2)(4,5,6) | 1: 2@line(2,2,2)(1,1,1)", ""},
        {HttpReply::json(200, R"({"last_modified": null})"), "0: | 1:", ""},
        {HttpReply::json(200, R"({"annotations": [{"label_id": 7, "frame": 2, "points": [[1, 2, 3]]}]})"), "error",
         "The frame parameter of the geometricAnnotation does not match a frame in the dataset"},
        {HttpReply::json(200, R"({"annotations": [{"label_id": 7, "frame": -1, "points": [[1, 2, 3]]}]})"), "error",
         "The frame parameter of the geometricAnnotation does not match a frame in the dataset"},
        {HttpReply::json(200, R"({"annotations": [{"label_id": 5, "frame": 0, "points": [[1, 2, 3]]}]})"), "error",
         "label_id does not match a type defined in the project"},
        {HttpReply::json(200, R"({"annotations": [{"label_id": 8, "frame": 0, "points": [[0, 0, 0], [1, 1, 1], [2, 2, 2]]}]})"), "error",
         "points must exactly contain two points for a bounding box."},
        {HttpReply::json(200, R"({"annotations": [{"label_id": 7, "frame": 0, "points": []}]})"), "error",
         "points must exactly contain one point for a landmark."},
        {HttpReply::json(200, R"({"annotations": [{"label_id": 9, "frame": 0, "points": [[0, 0, 0]]}]})"), "error",
         "points must exactly contain two points for a line measurement."},
        {HttpReply::json(200, R"({"annotations": [{"label_id": 7, "frame": 0, "points": [[1, 2]]}]})"), "error",
         "point has the wrong number of components"},
        {HttpReply::json(200, R"({"annotations": [{"label_id": 7, "frame": 0, "points": [[1, 2, 3]]},
                                                  {"label_id": 7, "frame": 0, "points": [7]}]})"),
         "error", "point has the wrong number of components"},
        {HttpReply::json(200, "[]"), "error", ""},
        {HttpReply::json(500, R"({"annotations": []})"), "error", ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.reply.body);
        m_reply = c.reply;
        // Created anew for each case, so the lines compared below belong to this load alone.
        LogCapture log(Log::Error);
        // Loads two frames, which makes 0 and 1 the valid indexes and turns the cases with frame 2
        // and frame -1 into errors.
        EXPECT_EQ(describe(load(2)), c.expected);
        if (c.logLine.empty())
            EXPECT_TRUE(log.lines(Log::Error).empty());
        else
            EXPECT_EQ(log.lines(Log::Error), std::vector<std::string>{c.logLine});
    }
}

TEST_F(LayerDataEndpoints, SavedAnnotationsReadBackAsTheFirstTypeOfTheirLabelId)
{
    FrameAnnotations annotations(3);
    annotations[0].push_back({1, Geometry::AlignedBox(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(4, 5, 6))});
    annotations[2].push_back({2, Geometry::LineSegment(Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(2, 2, 2))});
    // Type 3 has the same label as type 0. The server stores just the label, so the difference is
    // lost on the way back.
    annotations[2].push_back({3, Eigen::Vector3d(7.5, -1, 0)});
    ASSERT_TRUE(Network::saveGeometricAnnotations(layerUrl(), annotations, m_types, "LockToken12345", *m_provider, nullptr));

    HttpExchange const sent = m_responder.exchanges().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/v1/projects/4/datasets/5/layers/22");
    std::vector<MultipartPart> const parts = multipartParts(sent);
    ASSERT_EQ(partNames(parts), (std::vector<std::string>{"lock_token", "annotations"}));
    EXPECT_EQ(parts[0].content, "LockToken12345");
    EXPECT_EQ(parts[0].type, "multipart/form-data");
    EXPECT_EQ(parts[1].type, "application/json");
    QJsonArray const entries = QJsonDocument::fromJson(QByteArray::fromStdString(parts[1].content)).array();
    // Compared as parsed JSON, so spacing and the order of keys do not matter, but the order of
    // the entries does: by frame, then by position within the frame.
    EXPECT_EQ(entries, QJsonDocument::fromJson(R"([
        {"points": [[0, 0, 0], [4, 5, 6]], "frame": 0, "label_id": 8},
        {"points": [[1, 1, 1], [2, 2, 2]], "frame": 2, "label_id": 9},
        {"points": [[7.5, -1, 0]], "frame": 2, "label_id": 7}])")
                           .array());

    // Turns what was sent into the next answer, so the load below reads exactly what the save
    // wrote.
    m_reply = HttpReply::json(200, QJsonDocument(QJsonObject{{"annotations", entries}}).toJson().toStdString());
    // The point saved with type 3 returns as 0, the first type with label 7; the box and the line
    // keep theirs.
    EXPECT_EQ(describe(load(3)), "0: 1@box(0,0,0)(4,5,6) | 1: | 2: 2@line(1,1,1)(2,2,2) 0@(7.5,-1,0)");

    ASSERT_TRUE(Network::saveGeometricAnnotations(layerUrl(), FrameAnnotations(3), m_types, "LockToken12345", *m_provider, nullptr));
    // Blank text would also parse to an empty array and pass the next check, so this one first
    // makes sure that something was written.
    EXPECT_EQ(multipartParts(m_responder.exchanges().back())[1].content.find_first_not_of(" \n"), 0u);
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(multipartParts(m_responder.exchanges().back())[1].content)).array().isEmpty());

    std::size_t const sentBefore = m_responder.exchanges().size();
    // No type has index 9. The box and lines in the other frames are still valid, yet the save
    // must fail as a whole before any request goes out.
    annotations[1].push_back({9, Eigen::Vector3d(0, 0, 0)});
    EXPECT_FALSE(Network::saveGeometricAnnotations(layerUrl(), annotations, m_types, "LockToken12345", *m_provider, nullptr));
    EXPECT_EQ(m_responder.exchanges().size(), sentBefore) << "an annotation without type sends nothing";

    m_reply = HttpReply::json(423, R"({"detail": "lock"})");
    EXPECT_FALSE(Network::saveGeometricAnnotations(layerUrl(), FrameAnnotations(3), m_types, "LockToken12345", *m_provider, nullptr));
}

TEST_F(LayerDataEndpoints, LabelMapUploadCarriesFileThumbnailFlagTokenAndRevision)
{
    // A single marked value among 128 makes a lost or shifted pixel visible after the upload is
    // decoded.
    std::vector<std::uint8_t> values(16 * 8, 0);
    values[20] = 1;
    SharedImageSet const labels(TestSupport::frame<std::uint8_t>({16, 8, 1}, values));
    m_reply = HttpReply::json(201, "{}");
    // The flag says whether the map has content, so false is sent as is_empty "true". It is taken
    // from the caller and not worked out from the pixels: this map does hold a marked value.
    ASSERT_TRUE(Network::saveLabelMap(layerUrl(), labels, false, 12, "LockToken12345", *m_provider, nullptr));

    std::vector<MultipartPart> const parts = multipartParts(m_responder.exchanges().back());
    ASSERT_EQ(partNames(parts), (std::vector<std::string>{"file", "thumbnail", "is_empty", "lock_token", "project_revision"}));
    EXPECT_EQ(parts[0].fileName, "bob.oxf");
    EXPECT_EQ(parts[0].type, "application/octet-stream");
    // Decoded and compared by value, so the test does not depend on how the file format lays out
    // or packs its bytes.
    auto const uploaded = IO::loadSharedImageSetFromBuffer(ByteBufferView(std::string_view(parts[0].content)), nullptr);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*uploaded->mem(0)), values);
    EXPECT_EQ(parts[1].fileName, "bob.png");
    // Data that is not a PNG gives a null image, whose width is 0.
    EXPECT_TRUE(QImage::fromData(QByteArray::fromStdString(parts[1].content), "png").width() > 0);
    std::vector<std::string> const texts{parts[2].content, parts[3].content, parts[4].content};
    EXPECT_EQ(texts, (std::vector<std::string>{"true", "LockToken12345", "12"}));
    // Joining the two strings checks in one step that the plain fields have neither a content type
    // nor a file name.
    for (std::size_t i = 2; i < parts.size(); ++i)
        EXPECT_EQ(parts[i].type + parts[i].fileName, "") << parts[i].name;

    // The opposite flag and a negative revision, which must travel as written, without clamping.
    ASSERT_TRUE(Network::saveLabelMap(layerUrl(), labels, true, -3, "LockToken12345", *m_provider, nullptr));
    EXPECT_EQ(multipartParts(m_responder.exchanges().back())[2].content, "false");
    EXPECT_EQ(multipartParts(m_responder.exchanges().back())[4].content, "-3");

    m_reply = HttpReply::json(409, R"({"detail": "revision"})");
    EXPECT_FALSE(Network::saveLabelMap(layerUrl(), labels, true, 12, "LockToken12345", *m_provider, nullptr));
}

TEST_F(LayerDataEndpoints, LabelMapVersionIsNamedOnTheActiveLayer)
{
    DataDescriptor& descriptor = TestSupport::addDescriptor(*m_project, "Chest", TestSupport::imageMetadata(1, 1));
    // The id becomes the dataset part of the address; the layer number 21 comes from the project
    // record.
    descriptor.id = "5";
    m_reply = HttpReply::json(204, "");
    Network::updateLabelMapName(descriptor, 3, "before \"after\" \\ end", nullptr);
    HttpExchange const sent = m_responder.exchanges().back();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.target, "/api/v1/projects/4/datasets/5/layers/21?version=3");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // Compared as raw text to show the escaping: the quotes and the single backslash of the name
    // each gain a backslash.
    EXPECT_EQ(sent.body, R"({ "name": "before \"after\" \\ end" })");

    LogCapture log(Log::Warning);
    m_reply = HttpReply::json(404, R"({"detail": "Label-map version not found"})");
    // The call hands back no result here, so the warning in the log is how a refused rename shows.
    Network::updateLabelMapName(descriptor, 9, "x", nullptr);
    EXPECT_TRUE(log.contains("Could not update labelmap comment"));

    Project withoutLayers(false, Project::Remote, m_provider);
    // Given the same address as the first project, so the missing layers are the difference that
    // stops the request.
    withoutLayers.settings.path = m_project->settings.path;
    DataDescriptor& other = TestSupport::addDescriptor(withoutLayers, "Chest", TestSupport::imageMetadata(1, 1));
    std::size_t const sentBefore = m_responder.exchanges().size();
    Network::updateLabelMapName(other, 3, "x", nullptr);
    // The count is unchanged, so the call gave up before sending anything.
    EXPECT_EQ(m_responder.exchanges().size(), sentBefore);
    EXPECT_TRUE(log.contains("ipdateLabelMapName only works for pixelwise projects"));
}

TEST_F(LayerDataEndpoints, ThumbnailsTravelAsPngAndAreDecodedByContent)
{
    Filesystem::Url const url(m_responder.url() + "/api/v1/projects/4/datasets/5/thumbnail");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    m_reply = HttpReply::json(204, "");
    ASSERT_TRUE(Network::saveThumbnail(url, image, *m_provider));
    HttpExchange const sent = m_responder.exchanges().back();
    EXPECT_EQ(sent.method, "PUT");
    std::vector<MultipartPart> const parts = multipartParts(sent);
    ASSERT_EQ(partNames(parts), std::vector<std::string>{"file"});
    EXPECT_EQ(parts[0].fileName, "thumbnail.png");
    EXPECT_EQ(parts[0].type, "application/octet-stream");
    // Decoding with the format named explicitly shows that the part really is a PNG, which its
    // general content type does not tell.
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(parts[0].content), "png").size(), QSize(40, 30));

    m_reply = HttpReply::json(403, "{}");
    EXPECT_FALSE(Network::saveThumbnail(url, image, *m_provider));

    m_reply = HttpReply::text(200, pngOf({12, 7}).toStdString());
    // Replaces the headers with a content type that says nothing about images, so the loader has
    // to recognise the PNG by its bytes.
    m_reply.headers = {{"Content-Type", "application/octet-stream"}};
    std::unique_ptr<QImage> loaded = Network::loadThumbnail(url, *m_provider);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), QSize(12, 7));
    EXPECT_EQ(m_responder.exchanges().back().header("authorization"), "Bearer secret-token");
    // The overload without a provider must not send the token, although one is registered for this
    // very address.
    ASSERT_TRUE(Network::loadThumbnail(url));
    EXPECT_FALSE(m_responder.exchanges().back().hasHeader("authorization"));

    LogCapture log(Log::Debug);
    // A sign-in page served with status 200 passes the status check and has to fail at decoding,
    // which leaves a line in the log.
    m_reply = HttpReply::text(200, "<html><body>Sign in</body></html>");
    EXPECT_FALSE(Network::loadThumbnail(url, *m_provider));
    EXPECT_TRUE(log.contains("Could not convert request data to thumbnail image: "));
    // The reverse case: the bytes are a valid PNG, but the status 404 rules them out.
    m_reply = HttpReply::text(404, pngOf({12, 7}).toStdString());
    EXPECT_FALSE(Network::loadThumbnail(url, *m_provider));
}
