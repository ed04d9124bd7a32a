/*
 * Runs the catalogue listing and model downloads against a scripted HTTP server, to see that
 * oversized, truncated and slow answers end in a clear error and in good time. Each test publishes
 * models first and then replaces single replies, so the records keep describing the intact files
 * while the server sends something else. The models folder lies in a temporary directory made anew
 * for each test, which lets a test check exactly what a download left there.
 */
#include "ml/ModelsManager.h"
#include "sdk/core/GlobalSettings.h"
#include "tests/ml/CatalogueResponder.h"
#include "tests/support/CancellingProgress.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace Ombrelix;
using namespace Ombrelix::ModelsManager;
using TestSupport::offTheGuiThread;

namespace {

/// The catalogue and downloads against a model server written in the test.
class ModelCatalogueTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(GlobalSettings::init("Ombrelix", "ML Catalogue Tests")); }

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_server.serveTheSettings();
    }

    Filesystem::Path models() const { return Filesystem::Path((m_dir.path() + "/models").toStdString()); }
    // Hidden entries are listed too, so a temporary file with a leading dot would also be noticed.
    QStringList modelsFolderEntries() const { return QDir(m_dir.path() + "/models").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }

    QTemporaryDir m_dir;
    TestSupport::CatalogueResponder m_server;
};

// Fills a buffer with reproducible bytes: index 1 gives 31, and index 9 gives 279, cut to 23. The
// i / 977 term shifts the pattern every 977 bytes, so blocks that were swapped or repeated would
// not compare equal.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 977) & 0xff);
    return bytes;
}

}    // namespace

TEST_F(ModelCatalogueTest, AModelFileIsHeldToTheSizeTheCatalogueLists)
{
    std::string const tiny = patterned(2048);
    std::string const large = patterned(3 << 20);
    ModelInfo const tinyRecord = m_server.publish("Tiny", "tiny", tiny);
    ModelInfo const largeRecord = m_server.publish("Large", "large", large);
    // 2048 bytes are exactly 2 KB, far below the 1 MB limit that the expected messages name.
    ASSERT_EQ(tinyRecord.sizeKB, 2);

    struct Case
    {
        char const* what;
        Testing::HttpReply reply;
        std::string errorStart;
    };
    Testing::HttpReply endless;
    endless.body = patterned(64 << 10);
    // Bounded far above what the model may take, so that a client that takes it all still ends.
    endless.repeatUpTo = std::uint64_t(256) << 20;
    Testing::HttpReply announced = Testing::HttpReply::text(200, tiny);
    // The automatic length is switched off so that the header below, claiming 100 MB for a body of
    // 2048 bytes, is the one sent.
    announced.announceLength = false;
    announced.headers.emplace_back("Content-Length", std::to_string(100 << 20));
    std::string const refused = "Could not download model file: Refused the answer of " + m_server.url() + "/tiny.pt: ";
    std::vector<Case> const cases{
        {"without length and without end", endless, refused + "it is larger than the 1 MB a download may take"},
        {"announcing more than listed", announced, refused + "the server announced 100 MB, more than the 1 MB a download may take"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Only the reply changes; tinyRecord still lists 2 KB.
        m_server.replace("/tiny.pt", c.reply);
        auto const started = std::chrono::steady_clock::now();
        std::optional<std::string> const error = offTheGuiThread([&] { return downloadModel(tinyRecord, models(), nullptr); });
        ASSERT_TRUE(error);
        // rfind with position 0 finds a match only at the very start, which makes this a prefix
        // test.
        EXPECT_EQ(error->rfind(c.errorStart, 0), 0u) << *error;
        // The time limit shows that the client gives up by itself instead of reading on.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_EQ(modelsFolderEntries(), QStringList()) << "neither temporary file nor store entry is left";
    }

    // Files of their listed size come through: the margin covers the rounded kilobytes.
    m_server.replace("/tiny.pt", Testing::HttpReply::text(200, tiny));
    EXPECT_EQ(offTheGuiThread([&] { return downloadModel(tinyRecord, models(), nullptr); }), std::nullopt);
    EXPECT_EQ(offTheGuiThread([&] { return downloadModel(largeRecord, models(), nullptr); }), std::nullopt);
    EXPECT_TRUE(TestSupport::CatalogueResponder::fileHolds(m_dir.path() + "/models/large.pt", large));
    // The refused attempts left no entries, so just the two good downloads are counted.
    EXPECT_EQ(listLocalModels(models(), nullptr).size(), 2u);
}

TEST_F(ModelCatalogueTest, ACatalogueCutShortIsAnErrorAndACancelledFetchSaysSo)
{
    m_server.publish("Tiny", "tiny", patterned(2048));
    m_server.publish("Other", "other", patterned(4096));
    std::string const whole = m_server.catalogueText();
    // The reply is a complete HTTP answer whose JSON stops halfway, so the error has to come from
    // parsing and not from the transfer.
    m_server.replace("/ai_models.json", Testing::HttpReply::json(200, whole.substr(0, whole.size() / 2)));
    auto const cut = offTheGuiThread([] { return listRemoteModels(nullptr); });
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().rfind("Parsing of ai_models.json failed: ", 0), 0u) << cut.error();

    // A server that takes its time; the first report of the transfer cancels it.
    Testing::HttpReply slow = Testing::HttpReply::json(200, whole);
    slow.delay = std::chrono::seconds(60);
    m_server.replace("/ai_models.json", slow);
    TestSupport::CancellingProgress cancelling(0);
    auto const started = std::chrono::steady_clock::now();
    auto const cancelled = offTheGuiThread([&] { return listRemoteModels(&cancelling); });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "Fetching the list of available models was cancelled");
    // The answer is held back for 60 seconds; returning within 30 proves that the cancellation
    // ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}
