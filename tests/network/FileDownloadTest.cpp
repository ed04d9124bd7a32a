/*
 * Checks how a download is judged against the length its server announced. A LoopbackResponder
 * plays the server and sends a chosen body under a Content-Length that may be right, wrong or
 * absent, while a TemporaryFolder and a LogCapture show what the client leaves on disk and in the
 * log. A good body ends up in a file that lives as long as the download object, and a refused one
 * leaves an error text and no file. A failed HTTP status and a request answered in memory go
 * through the same response fields.
 */
#include "network/FileDownload.h"

#include "tests/network/LoopbackResponder.h"
#include "tests/network/NetworkTestSupport.h"
#include "tests/support/TemporaryFolder.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

// Adding i / 4096 shifts the pattern by one in each 4096-byte block: byte 0 is 0 and byte 4096 is
// (28672 + 1) & 0xff = 1. Blocks that were swapped or written twice therefore show up in a
// comparison.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    return bytes;
}

// A file that cannot be opened reads as an empty string, which matches none of the bodies sent
// here, so the comparison fails.
std::string contentOf(std::string const& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

}    // namespace

TEST(FileDownload, TheBodyIsKeptOnlyWhenItIsExactlyAsLongAsTheServerAnnounced)
{
    struct Case
    {
        char const* what;
        std::size_t sent;
        std::string announced;    // empty: no length is announced, the body ends with the connection
        // Compared as a prefix, so a text may stop before a part that the test does not want to
        // fix, such as the limit in the last case.
        char const* refusal;      // empty: the file is kept
    };
    std::vector<Case> const cases{
        {"as announced", 6 * 1024 * 1024, "6291456", ""},
        {"without announcement", 3 * 1024 * 1024, "", ""},
        {"longer than announced", 2 * 1024 * 1024, "1048576", "the server sent more than the 1 MB it announced"},
        {"shorter than announced", 512 * 1024, "2097152", "the server announced 2 MB but sent only 512 KB before the connection ended"},
        {"announced beyond one image", 64, "1099511627776", "the server announced 1 TB, more than the"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string const body = patterned(c.sent);
        LoopbackResponder responder([&](HttpExchange const&) {
            HttpReply reply;
            reply.headers = {{"Content-Type", "application/octet-stream"}};
            reply.body = body;
            reply.announceLength = false;
            if (!c.announced.empty())
                reply.headers.emplace_back("Content-Length", c.announced);
            return reply;
        });
        TestSupport::TemporaryFolder temporary;
        ThreadRequests requests;
        LogCapture log(Log::Warning);
        std::string const url = responder.url() + "/image.oxf";
        {
            // The inner scope ends the life of the download, and with it that of its file, before
            // the folder is listed a last time.
            Network::FileDownload const download = Network::blockingDownload(Filesystem::Url(url), nullptr, ".oxf", nullptr);
            EXPECT_TRUE(download.response.body.empty());
            if (std::string(c.refusal).empty())
            {
                EXPECT_EQ(download.response.status, 200);
                EXPECT_EQ(download.response.refusal, "");
                ASSERT_TRUE(download.file);
                EXPECT_TRUE(QString::fromStdString(download.file->path()).endsWith(".oxf"));
                EXPECT_EQ(QFile(QString::fromStdString(download.file->path())).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
                // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of
                // binary data.
                EXPECT_TRUE(contentOf(download.file->path()) == body);
                EXPECT_TRUE(log.lines(Log::Error).empty());
            }
            else
            {
                // The client sets this status itself: the responder builds its reply as in the
                // kept cases, which give 200.
                EXPECT_EQ(download.response.status, 500);
                EXPECT_FALSE(download.file);
                EXPECT_EQ(download.response.refusal.rfind("Refused the answer of " + url + ": " + c.refusal, 0), 0u) << download.response.refusal;
                EXPECT_EQ(log.lines(Log::Error), std::vector<std::string>{download.response.refusal});
                ASSERT_TRUE(download.response.error());
                EXPECT_TRUE(download.response.error()->transferRefused());
                EXPECT_EQ(download.response.error()->message(), download.response.refusal);
                // Listed while the refused download still exists, so the partial file must already
                // be gone by then.
                EXPECT_EQ(temporary.entries(), QStringList());
            }
        }
        EXPECT_EQ(temporary.entries(), QStringList());
    }
}

TEST(FileDownload, AFailedStatusKeepsTheServersErrorInMemoryAndNoFile)
{
    LoopbackResponder responder([](HttpExchange const&) { return HttpReply::json(403, R"({"detail": "not your dataset"})"); });
    TestSupport::TemporaryFolder temporary;
    ThreadRequests requests;
    Network::FileDownload const download = Network::blockingDownload(Filesystem::Url(responder.url() + "/image"), nullptr, "", nullptr);
    EXPECT_EQ(download.response.status, 403);
    EXPECT_FALSE(download.file);
    EXPECT_EQ(download.response.refusal, "");
    ASSERT_TRUE(download.response.error());
    EXPECT_FALSE(download.response.error()->transferRefused());
    // The text joins the client's own line with the "detail" field of the server's JSON body.
    EXPECT_EQ(download.response.error()->message(), "Could not download image data (HTTP 403)\nnot your dataset");
    EXPECT_EQ(temporary.entries(), QStringList());
}

// Sends 4096 bytes under an announcement of 1024 through the request that returns its body in
// memory; the answer is dropped whole, not cut to the first 1024 bytes.
TEST(FileDownload, AnAnswerKeptInMemoryIsHeldToTheAnnouncedLengthToo)
{
    LoopbackResponder responder([](HttpExchange const&) {
        HttpReply reply = HttpReply::text(200, std::string(4096, 'x'));
        reply.announceLength = false;
        reply.headers.emplace_back("Content-Length", "1024");
        return reply;
    });
    ThreadRequests requests;
    LogCapture log(Log::Warning);
    Network::Response const response = Network::blockingGetRequest(Filesystem::Url(responder.url() + "/model"), nullptr, Network::BodyLimit::Download);
    EXPECT_EQ(response.status, 500);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.refusal, "Refused the answer of " + responder.url() + "/model: the server sent more than the 1 KB it announced");
}
