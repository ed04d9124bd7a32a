/*
 * Starts one Orthanc server for a whole suite, stores generated DICOM series on it, and checks
 * that loading them back over the PACS protocol or DICOMweb gives the same image sets as reading
 * the files from disk. Suite setup fills shared static state (the fixture description, the server,
 * the local reference images) that the tests only read. Each test builds a location string, runs
 * an I/O algorithm on it through load(), and compares the output with the local reference. Where a
 * dependency or the server is unavailable, setup records a reason and the tests are skipped.
 */
#include "tests/sdk/dicom/DicomTestSupport.h"
#include "tests/sdk/dicom/OrthancFixture.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/DicomBrowserModel.h"
#include "sdk/dicom/DicomComponents.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/net/AuthorizationProvider.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>

namespace Ombrelix {
namespace {

using BasicAuthorization = Testing::OrthancAuthorization;

/// One Orthanc for the suite, holding the CT series and the multi-frame MR object of the pydicom fixture.
class DicomSourcesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Setup failures are kept as text, because SetUp() decides per test whether to skip.
        // Returning here leaves the other statics empty, which teardown tolerates.
        s_missing = Testing::OrthancFixture::missingDependency();
        if (!s_missing.empty())
            return;
        Testing::registerDicom();
        s_folder = std::make_unique<QTemporaryDir>();
        // Has to run before the loop below, since series() reads the description stored here.
        s_fixture = Testing::runDicomFixture("series", s_folder->path());
        s_orthanc = std::make_unique<Testing::OrthancFixture>();
        s_missing = s_orthanc->start();
        QStringList files;
        for (int index = 0; index < 2; ++index)
            for (QJsonValue const slice : series(index)["slices"].toArray())
                if (!files.contains(slice.toObject()["path"].toString()))
                    files << slice.toObject()["path"].toString();
        if (s_missing.empty())
            s_missing = s_orthanc->store(files);
        auto local = Dicom::DicomLoader(s_folder->path().toStdString()).loadImages();
        // A failed local load is not reported here: s_local stays empty and the size check in
        // SetUp() fails instead.
        if (local)
            s_local = std::move(*local);
    }
    static void TearDownTestSuite()
    {
        // Statics outlive the suite, so the server and the temporary folder are released here and
        // not at program exit. After an early return from setup the pointers are null and the
        // resets do nothing.
        s_orthanc.reset();
        s_local.clear();
        s_folder.reset();
    }
    void SetUp() override
    {
        if (!s_missing.empty())
            GTEST_SKIP() << s_missing;
        ASSERT_EQ(s_local.size(), 2u);
    }

    // Index 0 is the series of 12 instances, index 1 the one stored as a single object.
    static QJsonObject series(int index) { return s_fixture["series"].toArray()[index].toObject(); }
    static std::string seriesUid(int index) { return series(index)["series"].toString().toStdString(); }
    static std::string studyUid() { return s_fixture["study"].toString().toStdString(); }

    // The default argument is evaluated on each call, so every call without a provider gets a new
    // one along with a new, empty cache.
    static std::shared_ptr<Dicom::DatasetCache> authorisedCache(std::shared_ptr<BasicAuthorization> provider = std::make_shared<BasicAuthorization>())
    {
        auto cache = std::make_shared<Dicom::DatasetCache>(256);
        cache->setAuthorizationProvider(std::move(provider));
        return cache;
    }

    // The cache and the location must be set before compute(). The reference cast throws
    // std::bad_cast if the id names an algorithm of another type. The status is left to the
    // caller, as some tests expect a failure.
    static std::unique_ptr<IoAlgorithm> load(std::string const& id, std::string const& location, std::shared_ptr<Dicom::DatasetCache> cache)
    {
        auto algorithm = FactoryRegistry::get().instantiateIoAlgorithm(id, DataList());
        dynamic_cast<DicomIoAlgorithm&>(*algorithm).setCache(std::move(cache));
        algorithm->setLocation(location);
        algorithm->compute();
        return algorithm;
    }

    // A failing ASSERT leaves only this helper, and the calling test carries on. The reference is
    // found by series UID, so the order in which the loader returned the local sets does not
    // matter.
    static void expectSameAsLocal(SharedImageSet const& remote, int index)
    {
        SharedImageSet const& local = *Testing::findSeries(s_local, seriesUid(index));
        ASSERT_EQ(remote.size(), local.size());
        EXPECT_EQ(remote.get(0)->descriptor(), local.get(0)->descriptor());
        // The matrix may differ by rounding, while the pixels below must match byte for byte.
        EXPECT_TRUE(remote.matrix(0).isApprox(local.matrix(0), 1e-12));
        // Equal sizes are required before memcmp, which would otherwise read past the shorter
        // buffer. Only the first image of the set is compared this way.
        ASSERT_EQ(remote.mem(0)->byteSize(), local.mem(0)->byteSize());
        EXPECT_EQ(std::memcmp(remote.mem(0)->data(), local.mem(0)->data(), local.mem(0)->byteSize()), 0);
        EXPECT_TRUE(remote.components().get<ImageInfoDataComponent>()->equals(*local.components().get<ImageInfoDataComponent>()));
        EXPECT_TRUE(remote.components().get<Dicom::SourceInfoComponent>()->equals(*local.components().get<Dicom::SourceInfoComponent>()));
        EXPECT_EQ(remote.modality(), local.modality());
    }

    // Empty when the suite can run, otherwise the reason shown for each skipped test.
    static std::string s_missing;
    static std::unique_ptr<QTemporaryDir> s_folder;
    static QJsonObject s_fixture;
    static std::unique_ptr<Testing::OrthancFixture> s_orthanc;
    static std::vector<std::unique_ptr<SharedImageSet>> s_local;
};

std::string DicomSourcesTest::s_missing;
std::unique_ptr<QTemporaryDir> DicomSourcesTest::s_folder;
QJsonObject DicomSourcesTest::s_fixture;
std::unique_ptr<Testing::OrthancFixture> DicomSourcesTest::s_orthanc;
std::vector<std::unique_ptr<SharedImageSet>> DicomSourcesTest::s_local;

TEST_F(DicomSourcesTest, aSeriesLoadedByPacsOrDicomWebEqualsTheLocalLoad)
{
    std::string const pacs = s_orthanc->pacsAddress();
    std::string const web = s_orthanc->dicomWebRoot();
    struct Case
    {
        std::string location;
        int series;
    };
    // Covers a series named alone, within its study, and as a DICOMweb path or query. In the move
    // case the PACS opens its own connection back to deliver the objects, hence the port.
    std::vector<Case> const cases{
        {pacs + "?series=" + seriesUid(0), 0},
        {pacs + "?study=" + studyUid() + "&series=" + seriesUid(1), 1},
        {pacs + "?retrieve=move&destinationPort=" + std::to_string(s_orthanc->movePort()) + "&study=" + studyUid() + "&series=" + seriesUid(0), 0},
        {web + "/studies/" + studyUid() + "/series/" + seriesUid(0), 0},
        {web + "?series=" + seriesUid(1), 1},
    };
    for (Case const& entry : cases)
    {
        SCOPED_TRACE(entry.location);
        // A new cache for each case keeps a series fetched by an earlier case from satisfying this
        // one.
        auto algorithm = load("DICOM.DicomIOAlgorithmBrowser", entry.location, authorisedCache());
        ASSERT_EQ(algorithm->status(), Algorithm::Success) << dynamic_cast<DicomIoAlgorithm&>(*algorithm).message();
        auto sets = algorithm->takeOutput().extractAllImages();
        ASSERT_EQ(sets.size(), 1u);
        expectSameAsLocal(*sets.front(), entry.series);
    }
}

TEST_F(DicomSourcesTest, aCachedDicomWebSeriesIsNotDownloadedAgain)
{
    auto provider = std::make_shared<BasicAuthorization>();
    auto cache = authorisedCache(provider);
    std::string const location = s_orthanc->dicomWebRoot() + "/studies/" + studyUid() + "/series/" + seriesUid(0);
    ASSERT_EQ(load("DICOM.DicomIOAlgorithmBrowser", location, cache)->status(), Algorithm::Success);
    // The provider counts requests over both loads, so the first total is saved to isolate the
    // second. If the first load took 2 requests, the second may add just 1.
    int const firstRequests = provider->requests();
    auto again = load("DICOM.DicomIOAlgorithmBrowser", location, cache);
    ASSERT_EQ(again->status(), Algorithm::Success);
    // The second load only lists the series' objects; the download is skipped.
    EXPECT_EQ(provider->requests() - firstRequests, firstRequests - 1);
    expectSameAsLocal(*again->takeOutput().extractFirstImage(), 0);
}

TEST_F(DicomSourcesTest, theBrowserListsPacsAndDicomWebSeriesAndTheirLocationsLoadThem)
{
    for (std::string const& source : {s_orthanc->pacsAddress(), s_orthanc->dicomWebRoot()})
    {
        SCOPED_TRACE(source);
        DicomBrowserModel model(authorisedCache());
        ASSERT_TRUE(model.load(source));
        ASSERT_EQ(model.rowCount(), 2);
        for (int index = 0; index < 2; ++index)
        {
            Dicom::Series* found = nullptr;
            // The loop variable hides the series() helper here; the lookup by UID avoids relying
            // on the model's order.
            for (Dicom::Series* series : model.series())
                if (series->seriesInstanceUid == seriesUid(index))
                    found = series;
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->modality, series(index)["modality"].toString().toStdString());
            EXPECT_EQ(found->instanceCount, index == 0 ? 12 : 1);
            EXPECT_EQ(found->studyInstanceUid, studyUid());
            // A remote series has a single file entry even when it counts 12 instances, so front()
            // stands for the whole series.
            ASSERT_EQ(found->files.size(), 1u);
            // The import loads the first file's address of a PACS series and the location string of a web series.
            std::string const location = found->files.front().url.scheme() == "pacs" ? found->files.front().url.string()
                                                                                     : model.retrieveLocationString({found}, true);
            // Reuses the model's cache, which carries the authorization the server asks for.
            auto algorithm = load("DICOM.DicomIOAlgorithmFile", location, model.datasetCache());
            ASSERT_EQ(algorithm->status(), Algorithm::Success) << location;
            auto sets = algorithm->takeOutput().extractAllImages();
            ASSERT_EQ(sets.size(), 1u);
            expectSameAsLocal(*sets.front(), index);
        }
        // One location string can name several series; loading it must give one image set for
        // each.
        std::string const both = model.retrieveLocationString(model.series(), true);
        EXPECT_EQ(load("DICOM.DicomIOAlgorithmBrowser", both, model.datasetCache())->takeOutput().extractAllImages().size(), 2u) << both;
    }
}

TEST_F(DicomSourcesTest, sourcesThatCannotServeFailWithTheirReason)
{
    struct Case
    {
        std::string location;
        std::shared_ptr<Dicom::DatasetCache> cache;
        std::string reason;
    };
    // Relies on nothing listening on port 1, so that the connection is refused.
    std::string const closedPort = "pacs://ORTHANC@127.0.0.1:1?series=" + seriesUid(0);
    // The null cache brings no credentials, so the server answers 401. The others have them and
    // fail for their own reason: an unknown series, no connection, or a move without a port to
    // deliver to.
    std::vector<Case> const cases{
        {s_orthanc->dicomWebRoot() + "/studies/" + studyUid() + "/series/" + seriesUid(0), nullptr, "401"},
        {s_orthanc->dicomWebRoot() + "?series=1.2.3.4", authorisedCache(), "knows no series 1.2.3.4"},
        {closedPort, authorisedCache(), "Cannot connect to the PACS"},
        {s_orthanc->pacsAddress() + "?retrieve=move&series=" + seriesUid(0), authorisedCache(), "without a destinationPort"},
        {s_orthanc->pacsAddress() + "?series=1.2.3.4", authorisedCache(), "knows no series 1.2.3.4"},
    };
    for (Case const& entry : cases)
    {
        SCOPED_TRACE(entry.location);
        auto algorithm = load("DICOM.DicomIOAlgorithmBrowser", entry.location, entry.cache);
        // EXPECT lets the message be checked even if the load wrongly succeeds.
        EXPECT_NE(algorithm->status(), Algorithm::Success);
        EXPECT_NE(dynamic_cast<DicomIoAlgorithm&>(*algorithm).message().find(entry.reason), std::string::npos)
            << dynamic_cast<DicomIoAlgorithm&>(*algorithm).message();
    }
}

}    // namespace
}    // namespace Ombrelix
