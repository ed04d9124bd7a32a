/*
 * Loads images through the IO functions from local files, folders and small download servers, then
 * checks the resulting sets, the error text and what the reader or server saw. Most tests go
 * through the fixture's load(), which passes a provider without registered credentials; tests that
 * need other credentials or a single set call IO directly. Probe and FakeDicom are static state
 * that records reader calls and steers their results, so the fixture resets both around each test.
 * Each server's port is checked before its URLs are used.
 */
#include "model/DataSourceLoading.h"

#include "model/DataSource.h"
#include "network/Request.h"
#include "sdk/core/Log.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/net/StaticAuthorizationProvider.h"
#include "tests/support/DownloadServer.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/ProbeReaders.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Ombrelix;
using IoTest::DownloadServer;
using IoTest::FakeDicom;
using IoTest::Probe;

namespace {

/// Answers every URL with the same header, as a provider that ignores the server would.
class EveryUrlAuthorization : public Network::StaticAuthorizationProvider
{
public:
    // Returns the complete header value, scheme word included. Because it ignores the URL, any
    // request without this header proves that the download code held it back, not the provider.
    std::string authorization(Filesystem::Url const&) const override { return "Bearer leaked"; }
};

// Sets nothing but the loader id, so the options and image index keep their defaults. A DataSource
// with an empty loader takes the other path, where the reader is guessed from the location.
DataSource sourceWithLoader(std::string loader)
{
    DataSource source;
    source.loader = std::move(loader);
    return source;
}

// Reads the pixel at (0, 0) of the first image. The set must hold at least one image with 8-bit
// unsigned pixels, which is why the tests using it build constant uint8 frames: one pixel then
// identifies the whole set.
std::uint8_t firstValue(SharedImageSet const& images)
{
    return images.mem(0)->typed<std::uint8_t>()->getValue(0, 0);
}

// Leaves the "disposition" key out when no value is given, instead of sending an empty one, so a
// route can stand for a server that suggests no file name.
QJsonObject fileRoute(QString const& file, QString const& disposition = {})
{
    QJsonObject route{{"file", file}};
    if (!disposition.isEmpty())
        route.insert("disposition", disposition);
    return route;
}

/// The CT and MR series that tests/sdk/dicom/dicom_fixtures.py writes into the folder (an empty object on failure).
QJsonObject writeDicomSeries(QString const& folder)
{
    // The checks in this helper are EXPECT, not ASSERT, because an ASSERT returns without a value
    // and so compiles only in void functions. The caller has to test the returned object for
    // emptiness.
    EXPECT_TRUE(QDir().mkpath(folder));
    TestSupport::ProcessResult const result =
        TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/sdk/dicom/dicom_fixtures.py", "series", folder});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    QByteArray const output = QByteArray::fromStdString(result.output).trimmed();
    // Only the last output line is parsed, so messages printed before the JSON do no harm. With a
    // single line, lastIndexOf gives -1 and mid(0) takes everything. Text that is not JSON yields
    // an empty object.
    return QJsonDocument::fromJson(output.mid(output.lastIndexOf('\n') + 1)).object();
}

// Gives each test its own temporary folder and log capture, since GoogleTest builds a new fixture
// object per test. The reader doubles are static and outlive that object, so they need the
// explicit resets.
class DataSourceLoadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The probe readers have to be registered before a load can find ids such as
        // 'IOTEST.Probe'.
        IoTest::registerProbeReaders();
        Probe::reset();
        FakeDicom::reset();
        Network::initManager();
        Log::addSink(m_capture);
    }
    void TearDown() override
    {
        // The sink was added to the global log in SetUp, so it is taken out again here; otherwise
        // later tests would keep writing into this capture.
        Log::removeSink(m_capture);
        FakeDicom::reset();
        Probe::reset();
    }

    QString path(QString const& name) const { return m_dir.path() + "/" + name; }

    // The QFile closes when it goes out of scope, so the content is on disk once the caller has
    // the returned path. The parent folder must already exist, as only the file is created.
    QString writeFile(QString const& name, QByteArray const& content) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    // Runs the load with the fixture's provider, which has no credentials registered, and without
    // a cache unless the test hands one in.
    Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>> load(std::string const& url, DataSource const& source,
                                                                       std::shared_ptr<Dicom::DatasetCache> cache = nullptr)
    {
        return IO::loadSharedImageSets(Filesystem::Url(url), source, m_authorization, std::move(cache), nullptr);
    }

    // Searches for a substring in all records captured since SetUp, so a match may come from any
    // load of the current test.
    bool logged(std::string const& text) const
    {
        for (Log::Record const& record : m_capture->records())
            if (record.message.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Removes the folder with its content when the fixture is destroyed, so files written by a
    // test need no cleanup of their own.
    QTemporaryDir m_dir;
    Network::StaticAuthorizationProvider m_authorization;
    std::shared_ptr<Log::CaptureSink> m_capture = std::make_shared<Log::CaptureSink>();
};

TEST_F(DataSourceLoadingTest, GuessedReaderFollowsTheLocalPath)
{
    ASSERT_TRUE(QDir().mkpath(path("series")));
    std::string const folder = path("series").toStdString();
    std::string const folderUrl = Filesystem::Url(Filesystem::Path(folder)).string();
    // The folder is handed to a DICOM folder reader that is not registered here. The error naming
    // its id therefore shows which reader was guessed.
    std::string const folderFailure = "Could not instantiate an IoAlgorithm with id 'DICOM.DicomIOAlgorithmFolder'. Loading this image might "
                                      "require a plugin that is currently not available";
    std::string const unknown = writeFile("scan.xyz", "?").toStdString();

    // A plain path and the file URL of the same folder must lead to the same guess and the same
    // message.
    for (std::string const& url : {folder, folderUrl})
    {
        auto const loaded = load(url, DataSource());
        ASSERT_FALSE(loaded) << url;
        EXPECT_EQ(loaded.error(), folderFailure);
    }
    auto const refused = load(unknown, DataSource());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not find a loader to load " + unknown);

    std::string const noExtension = writeFile("scan", "?").toStdString();
    // Gives the fake DICOM reader one 2x2 set to return, so the load of a file without an
    // extension can succeed.
    FakeDicom::produce = [](std::string const&) {
        OwningDataList output;
        output.add(IoTest::set(IoTest::frame<std::uint8_t>({2, 2, 1}, {5, 5, 5, 5})));
        return output;
    };
    auto const dicomFile = load(noExtension, DataSource());
    ASSERT_TRUE(dicomFile) << dicomFile.error();
    ASSERT_EQ(dicomFile->size(), 1u);
    // The fake reader was asked exactly once, with the extensionless file. Neither the folder nor
    // "scan.xyz" reached it.
    EXPECT_EQ(FakeDicom::locations, std::vector<std::string>{noExtension});
}

// The same file and options are loaded twice. With the reader guessed from ".probe" the marker
// stays "default"; once the loader is named, the option arrives as "given".
TEST_F(DataSourceLoadingTest, OnlyANamedReaderIsConfigured)
{
    std::string const file = writeFile("scan.probe", "P").toStdString();
    DataSource source;
    source.loaderOptions.setParam("marker", std::string("given"));
    ASSERT_TRUE(load(file, source));
    source.loader = "IOTEST.Probe";
    ASSERT_TRUE(load(file, source));
    ASSERT_EQ(Probe::calls.size(), 2u);
    EXPECT_EQ(Probe::calls[0].marker, "default");
    EXPECT_EQ(Probe::calls[1].marker, "given");
}

TEST_F(DataSourceLoadingTest, DicomReaderTakesSeriesAndDepthFromTheDataSource)
{
    QJsonObject const written = writeDicomSeries(path("dicom"));
    ASSERT_FALSE(written.isEmpty());
    QJsonObject const ct = written.value("series").toArray().at(0).toObject();
    std::string const ctSeries = ct.value("series").toString().toStdString();
    // The server offers a single CT slice, and the tests read the query back from the recorded
    // request. The reader options can reach a server in no other form than this query.
    DownloadServer server(QJsonObject{{"/slice", fileRoute(ct.value("slices").toArray().at(0).toObject().value("path").toString())}});
    ASSERT_NE(server.port(), 0);

    struct Case
    {
        std::string url;
        std::optional<std::string> series;
        bool recursive;
        std::string requested;
    };
    // Options are appended to the query the URL already has. A series in the URL wins: 9.9 stays
    // and the option is dropped. The recursive flag is appended regardless, so "recursive=0" is
    // followed by "recursive=1". Without a series option only "?recursive=0" is added.
    std::vector<Case> const cases{
        {"/slice", ctSeries, true, "/slice?series=" + ctSeries + "&recursive=1"},
        {"/slice?series=9.9&recursive=0", ctSeries, true, "/slice?series=9.9&recursive=0&recursive=1"},
        {"/slice", std::nullopt, false, "/slice?recursive=0"},
    };
    for (Case const& test : cases)
    {
        SCOPED_TRACE(test.url);
        DataSource source = sourceWithLoader("IOTEST.Dicom");
        if (test.series)
            source.loaderOptions.setParam("seriesInstanceUID", *test.series);
        source.loaderOptions.setParam("recursive", test.recursive);
        // A new cache per case makes the later entry count prove that this very load filled it,
        // not an earlier one.
        auto cache = std::make_shared<Dicom::DatasetCache>(64);
        auto const loaded = load(server.url(test.url), source, cache);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->size(), 1u);
        EXPECT_GT(cache->entryCount(), 0u);
        EXPECT_EQ(server.requests().back().path, test.requested);
    }

    // A local file URL keeps its query for the DICOM reader: only the series it names is read.
    std::string const folderUrl = Filesystem::Url(Filesystem::Path(path("dicom").toStdString())).string();
    auto const everything = load(folderUrl, sourceWithLoader("IOTEST.Dicom"));
    auto const oneSeries = load(folderUrl + "?series=" + ctSeries, sourceWithLoader("IOTEST.Dicom"));
    ASSERT_TRUE(everything && oneSeries);
    // The fixture folder holds two series, CT and MR, so two sets without a query and one with the
    // CT series show that the query did the filtering.
    EXPECT_EQ(everything->size(), 2u);
    EXPECT_EQ(oneSeries->size(), 1u);
}

TEST_F(DataSourceLoadingTest, UnknownSchemeFailsWithTheLoaderFailure)
{
    // The loop variable is a string by value because the list holds character literals, and each
    // one is converted on its own.
    for (std::string const url : {"ftp://example.org/scan.probe", "pacs://AE@example.org:104/scan.probe"})
    {
        auto const loaded = load(url, sourceWithLoader("IOTEST.Probe"));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "The loader 'IOTEST.Probe' failed to load the provided image with status 1: Unknown scheme for image path " + url);
    }
    // The failure comes before the reader is run, although its id appears in the message.
    EXPECT_TRUE(Probe::calls.empty());
}

TEST_F(DataSourceLoadingTest, AMissingLocalFileIsNamedInTheFailure)
{
    std::string const missing = path("moved/scan.probe").toStdString();
    // Makes the probe reader report a failure, so the load has an error to which the missing file
    // can be added as the reason.
    Probe::fail = true;
    // Covers four combinations: path or file URL, with the reader guessed from ".probe" or named.
    // All must name the same reader and the plain local path, even when a URL was given.
    for (std::string const& url : {missing, Filesystem::Url(Filesystem::Path(missing)).string()})
        for (DataSource const& source : {DataSource(), sourceWithLoader("IOTEST.Probe")})
        {
            SCOPED_TRACE(url + " " + source.loader);
            auto const loaded = load(url, source);
            ASSERT_FALSE(loaded);
            QString const error = QString::fromStdString(loaded.error());
            // Only the start and the end of the message are compared, which leaves the status
            // number between them open.
            EXPECT_TRUE(error.startsWith("The loader 'IOTEST.Probe' failed to load the provided image with status ")) << loaded.error();
            EXPECT_TRUE(error.endsWith(QString::fromStdString(": The file '" + missing + "' does not exist"))) << loaded.error();
        }
}

TEST_F(DataSourceLoadingTest, AContainerThatCannotBeReadGivesItsReasonInTheFailure)
{
    std::string const damaged = writeFile("damaged.oxf", "this is not a container file").toStdString();
    auto const loaded = load(damaged, sourceWithLoader("IO.OmbrelixFileIo"));
    ASSERT_FALSE(loaded);
    // rfind with position 0 can match only at the very start, so this is a prefix test that does
    // not scan the rest of the text.
    EXPECT_EQ(loaded.error().rfind("The loader 'IO.OmbrelixFileIo' failed to load the provided image with status 1: ", 0), 0u) << loaded.error();
    EXPECT_NE(loaded.error().find("Not an OmbrelixFile"), std::string::npos) << loaded.error();
}

TEST_F(DataSourceLoadingTest, DownloadGoesThroughAnOwnerOnlyTemporaryFileWithAKnownExtension)
{
    QString const body = writeFile("body", "served bytes");
    DownloadServer server(QJsonObject{
        {"/datasets/1/image", fileRoute(body, "attachment; filename=\"Report.ALT.PROBE\"")},
        {"/datasets/2/image", fileRoute(body)},
        {"/datasets/3/image", fileRoute(body, "attachment; filename=\"../../../etc/evil.sh\"")},
        {"/datasets/4/image", fileRoute(body, "attachment; filename=\"..\"")},
        {"/files/scan.alt.probe", fileRoute(body)},
    });
    ASSERT_NE(server.port(), 0);

    // The extension comes from the suggested name or the URL path, and only if it is a known one.
    // "Report.ALT.PROBE" gives ".alt.probe" in lower case, and "/files/scan.alt.probe" gives the
    // same without a header. No name, "evil.sh" and ".." all end up as ".probe".
    std::vector<std::pair<std::string, QString>> const cases{
        {"/datasets/1/image", ".alt.probe"}, {"/datasets/2/image", ".probe"},       {"/datasets/3/image", ".probe"},
        {"/datasets/4/image", ".probe"},     {"/files/scan.alt.probe", ".alt.probe"},
    };
    std::filesystem::path const temporaryFolder = std::filesystem::temp_directory_path();
    for (auto const& [route, extension] : cases)
    {
        SCOPED_TRACE(route);
        auto const loaded = load(server.url(route), sourceWithLoader("IOTEST.Probe"));
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_FALSE(Probe::calls.empty());
        // Mode and content are taken from the probe's record of its call, because the temporary
        // file no longer exists once load() has returned.
        Probe::Call const& call = Probe::calls.back();
        std::filesystem::path const location(call.location);
        EXPECT_EQ(location.parent_path(), temporaryFolder);
        // The name must be four groups of four hex digits plus the expected extension, so nothing
        // else of the server's file name survives. The extension is escaped because its dots would
        // otherwise match any character.
        QRegularExpression const name("^[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}" + QRegularExpression::escape(extension) + "$");
        EXPECT_TRUE(name.match(QString::fromStdString(location.filename().string())).hasMatch()) << call.location;
        EXPECT_EQ(call.mode, 0600u);
        EXPECT_EQ(call.content, "served bytes");
        EXPECT_FALSE(std::filesystem::exists(location));
    }
}

// A compressed NIfTI file needs both parts of ".nii.gz" in the temporary name, not just ".gz". One
// route supplies them through the header, the other through the URL path.
TEST_F(DataSourceLoadingTest, DownloadedNiftiKeepsItsDoubleExtensionWithAndWithoutContentDisposition)
{
    // Twelve different values, one of them negative, reveal a wrong pixel order or a lost sign
    // after the round trip.
    auto const image = IoTest::set(IoTest::frame<std::int16_t>({3, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -12}));
    QString const file = path("source.nii.gz");
    ASSERT_TRUE(IoTest::writeImage(*image, file));
    DownloadServer server(QJsonObject{
        {"/datasets/7/image", fileRoute(file, "attachment; filename=\"scan.nii.gz\"")},
        {"/files/scan.nii.gz", fileRoute(file)},
    });
    ASSERT_NE(server.port(), 0);

    for (std::string const route : {"/datasets/7/image", "/files/scan.nii.gz"})
    {
        SCOPED_TRACE(route);
        auto const loaded = load(server.url(route), sourceWithLoader("IO.NiftiIo"));
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_EQ(loaded->size(), 1u);
        EXPECT_EQ(IoTest::values<std::int16_t>(*loaded->front()->mem(0)), IoTest::values<std::int16_t>(*image->mem(0)));
        // The real NIfTI reader keeps no call record as the probe does, so the temporary name is
        // read from the source information attached to the loaded set.
        auto const* sources = loaded->front()->components().get<DataSourceComponent>();
        ASSERT_TRUE(sources && !sources->sources().empty());
        std::string const temporary = sources->sources().front().filename;
        EXPECT_TRUE(QString::fromStdString(temporary).endsWith(".nii.gz")) << temporary;
        EXPECT_EQ(std::filesystem::path(temporary).parent_path(), std::filesystem::temp_directory_path());
        EXPECT_FALSE(std::filesystem::exists(temporary));
    }
}

TEST_F(DataSourceLoadingTest, DownloadedContainerIsReadWithItsMetadata)
{
    auto const first = IoTest::set(IoTest::frame<std::uint8_t>({2, 2, 1}, {1, 1, 1, 1}));
    auto const second = IoTest::set(IoTest::frame<std::uint8_t>({2, 2, 1}, {2, 2, 2, 2}));
    QString const file = path("dataset.oxf");
    OmbrelixFile container(file.toStdString());
    // Stored once for the container, yet expected below on every set loaded from it, in the
    // "MetaData" sub-properties.
    container.metadata().setParam("origin", std::string("server"));
    ASSERT_TRUE(container.save(DataList{first.get(), second.get()}));
    DownloadServer server(QJsonObject{{"/datasets/5/image", fileRoute(file)}});
    ASSERT_NE(server.port(), 0);

    auto const loaded = load(server.url("/datasets/5/image"), sourceWithLoader("IO.OmbrelixFileIo"));
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 2u);
    for (std::size_t k = 0; k < 2; ++k)
    {
        // The sets were filled with 1 and 2 in saving order, so index 0 must give 1 and index 1
        // must give 2. This checks order as well as content.
        EXPECT_EQ(firstValue(*(*loaded)[k]), k + 1);
        Properties const* metadata = (*loaded)[k]->properties().subProperties("MetaData");
        ASSERT_NE(metadata, nullptr);
        std::string origin;
        EXPECT_TRUE(metadata->param("origin", origin));
        EXPECT_EQ(origin, "server");
    }
}

TEST_F(DataSourceLoadingTest, FailedDownloadNamesTheServerAnswer)
{
    // Only "/refused" is registered, so any other route gets the server's 404. The two answers
    // take different forms: the 404 is reported by its status text, the 422 with the "detail" text
    // of its JSON body on a second line.
    DownloadServer server(QJsonObject{{"/refused", QJsonObject{{"status", 422}, {"json", QJsonObject{{"detail", "dataset 5 is gone"}}}}}});
    ASSERT_NE(server.port(), 0);
    std::string const prefix = "The loader 'IOTEST.Probe' failed to load the provided image with status 1: ";

    auto const missing = load(server.url("/missing"), sourceWithLoader("IOTEST.Probe"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), prefix + "HTTP 404 (Not Found)");
    auto const refused = load(server.url("/refused"), sourceWithLoader("IOTEST.Probe"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), prefix + "Could not download image data (HTTP 422)\ndataset 5 is gone");
    EXPECT_TRUE(Probe::calls.empty());
}

TEST_F(DataSourceLoadingTest, ADownloadLongerOrShorterThanAnnouncedReachesNoReaderAndSaysWhy)
{
    // The body is 3072 bytes, that is 3 KB. Announcing 1024 makes it too long, and announcing 8192
    // makes it break off early; these are the 1 KB, 8 KB and 3 KB in the messages.
    QString const body = writeFile("body", QByteArray(3072, 'b'));
    DownloadServer server(QJsonObject{
        {"/longer", QJsonObject{{"file", body}, {"announce", 1024}}},
        {"/shorter", QJsonObject{{"file", body}, {"announce", 8192}}},
    });
    ASSERT_NE(server.port(), 0);
    TestSupport::TemporaryFolder temporary;

    std::string const prefix = "The loader 'IOTEST.Probe' failed to load the provided image with status 1: Refused the answer of ";
    std::vector<std::pair<std::string, std::string>> const cases{
        {"/longer", ": the server sent more than the 1 KB it announced"},
        {"/shorter", ": the server announced 8 KB but sent only 3 KB before the connection ended"},
    };
    for (auto const& [route, reason] : cases)
    {
        SCOPED_TRACE(route);
        auto const loaded = load(server.url(route), sourceWithLoader("IOTEST.Probe"));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), prefix + server.url(route) + reason);
        EXPECT_TRUE(Probe::calls.empty());
        // A refused download must also leave no partial file behind, so the temporary folder has
        // to be empty after each case.
        EXPECT_EQ(temporary.entries(), QStringList());
    }
}

TEST_F(DataSourceLoadingTest, AuthorizationGoesOnlyToTheOriginOfItsServer)
{
    QString const body = writeFile("body.probe", "P");
    // Built before the project server, because its port has to be known for the redirect target.
    // The two servers share the host and differ in port, which already makes them different
    // origins.
    DownloadServer other(QJsonObject{{"/data", fileRoute(body)}});
    ASSERT_NE(other.port(), 0);
    DownloadServer project(QJsonObject{{"/data", fileRoute(body)}, {"/away", QJsonObject{{"redirect", QString::fromStdString(other.url("/data"))}}}});
    ASSERT_NE(project.port(), 0);

    Network::StaticAuthorizationProvider projectToken;
    projectToken.addAuthorization(Filesystem::Url(project.url("/")), "secret");
    Network::StaticAuthorizationProvider httpsToken;
    // Host and port equal those of the project server and only the scheme differs, so a match on
    // host and port alone would wrongly send the token.
    httpsToken.addAuthorization(Filesystem::Url("https://127.0.0.1:" + std::to_string(project.port()) + "/"), "secret");
    EveryUrlAuthorization everyUrl;

    struct Case
    {
        char const* name;
        // Held by reference, since the base type is abstract in use here and the cases mix two
        // provider classes. The providers are declared before the list and so outlive it.
        Network::AuthorizationProvider const& provider;
        std::string route;
        std::optional<std::string> seenByProject;
        bool otherAsked;
    };
    std::vector<Case> const cases{
        {"token of the project server", projectToken, "/data", "Bearer secret", false},
        {"same host and port, other scheme", httpsToken, "/data", std::nullopt, false},
        {"redirect to another port", projectToken, "/away", "Bearer secret", true},
        {"provider that answers every URL, redirected", everyUrl, "/away", "Bearer leaked", true},
    };
    for (Case const& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Both servers collect requests over all cases, so the counts from before the load are
        // needed to tell this case's requests from earlier ones.
        std::size_t const projectBefore = project.requests().size();
        std::size_t const otherBefore = other.requests().size();
        auto const loaded = IO::loadSharedImageSets(Filesystem::Url(project.url(test.route)), sourceWithLoader("IOTEST.Probe"), test.provider, nullptr, nullptr);
        ASSERT_TRUE(loaded) << loaded.error();
        auto const projectRequests = project.requests();
        ASSERT_EQ(projectRequests.size(), projectBefore + 1);
        // An empty optional means that the request carried no authorization header at all, which
        // differs from an empty header.
        EXPECT_EQ(projectRequests.back().authorization, test.seenByProject);
        auto const otherRequests = other.requests();
        ASSERT_EQ(otherRequests.size(), otherBefore + (test.otherAsked ? 1 : 0));
        if (test.otherAsked)
        {
            // After the redirect the request arrives without a header, even when the provider
            // would have answered for the new URL too.
            EXPECT_EQ(otherRequests.back().authorization, std::nullopt);
        }
    }
    // Another server is never asked with the project's token, not even directly.
    ASSERT_TRUE(IO::loadSharedImageSets(Filesystem::Url(other.url("/data")), sourceWithLoader("IOTEST.Probe"), projectToken, nullptr, nullptr));
    EXPECT_EQ(other.requests().back().authorization, std::nullopt);

    // Credentials never travel over plain http to a host that is not this machine: nothing is sent.
    auto const insecure = IO::loadSharedImageSets(Filesystem::Url("http://192.0.2.1:9/data.probe"), sourceWithLoader("IOTEST.Probe"), everyUrl, nullptr, nullptr);
    ASSERT_FALSE(insecure);
    EXPECT_TRUE(logged("Refusing to send credentials over unencrypted http to 192.0.2.1"));
}

TEST_F(DataSourceLoadingTest, ImageIndexChoosesOneOfTheLoadedSets)
{
    auto const first = IoTest::set(IoTest::frame<std::uint8_t>({2, 2, 1}, {1, 1, 1, 1}));
    auto const second = IoTest::set(IoTest::frame<std::uint8_t>({2, 2, 1}, {2, 2, 2, 2}));
    std::string const file = path("two.oxf").toStdString();
    ASSERT_TRUE(IoTest::writeOxf({first.get(), second.get()}, QString::fromStdString(file)));

    DataSource source = sourceWithLoader("IO.OmbrelixFileIo");
    // The index counts from zero, so 1 picks the second set, whose pixels are all 2.
    source.imageIndex = 1;
    auto const chosen = IO::loadSharedImageSet(Filesystem::Url(file), source, m_authorization, nullptr, nullptr);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(firstValue(**chosen), 2);

    // With two sets the valid indices are 0 and 1, so 2 is the first one out of range. The message
    // reports the index as given, next to the number of sets.
    source.imageIndex = 2;
    auto const beyond = IO::loadSharedImageSet(Filesystem::Url(file), source, m_authorization, nullptr, nullptr);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), "The path '" + file + "' did not load enough images. Expected image index: 2. Actual number of images: 2");

    // Lets the reader succeed without producing a set. Loading all sets then returns an empty list
    // as a success, while asking for a single set fails even at the default index 0.
    Probe::outputCount = 0;
    std::string const probe = writeFile("nothing.probe", "P").toStdString();
    auto const none = load(probe, sourceWithLoader("IOTEST.Probe"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto const noSet = IO::loadSharedImageSet(Filesystem::Url(probe), sourceWithLoader("IOTEST.Probe"), m_authorization, nullptr, nullptr);
    ASSERT_FALSE(noSet);
    EXPECT_EQ(noSet.error(), "The path '" + probe + "' did not load enough images. Expected image index: 0. Actual number of images: 0");
}

}    // namespace
