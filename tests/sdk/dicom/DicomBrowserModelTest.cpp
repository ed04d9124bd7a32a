/*
 * Tests the model behind the DICOM browser: it lists the series of a folder, keeps which ones are
 * selected and turns a choice of series into a location string. The tests pass these strings to
 * the registered reading algorithms and compare the result with what the fixture wrote, so listing
 * and import have to agree on the location's form. Each test gets its own temporary folder with
 * two series, CT at index 0 and MR at index 1.
 */
#include "tests/sdk/dicom/DicomTestSupport.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/DicomBrowserModel.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>

namespace Ombrelix {
namespace {

class DicomBrowserModelTest : public ::testing::Test
{
protected:
    // Registration comes first because importLocation looks the reading algorithms up in the
    // factory registry by id.
    void SetUp() override
    {
        Testing::registerDicom();
        m_fixture = Testing::runDicomFixture("series", m_folder.path());
        ASSERT_FALSE(m_fixture.isEmpty());
    }

    std::string seriesUid(int index) const { return m_fixture["series"].toArray()[index].toObject()["series"].toString().toStdString(); }

    // Finds a series by its UID, since the tests assume no order of the model's rows. Gives null
    // when the UID is not listed.
    static Dicom::Series* byUid(DicomBrowserModel& model, std::string const& uid)
    {
        for (Dicom::Series* series : model.series())
            if (series->seriesInstanceUid == uid)
                return series;
        return nullptr;
    }

    /// Loads a location as the import does with a browser location: the folder variant for folders.
    static std::vector<std::unique_ptr<SharedImageSet>> importLocation(std::string const& location)
    {
        // A location may carry a query such as "?recursive=1", so the local path is taken from the
        // parsed Url before the file system is asked about it.
        bool const folder = std::filesystem::is_directory(Filesystem::Url(location).toLocalFile());
        auto algorithm = FactoryRegistry::get().instantiateIoAlgorithm(folder ? "DICOM.DicomIOAlgorithmFolder" : "DICOM.DicomIOAlgorithmFile", DataList());
        algorithm->setLocation(location);
        algorithm->compute();
        EXPECT_EQ(algorithm->status(), Algorithm::Success);
        return algorithm->takeOutput().extractAllImages();
    }

    QTemporaryDir m_folder;
    QJsonObject m_fixture;
};

TEST_F(DicomBrowserModelTest, listsTheSeriesOfAFolderWithModalityAndFiles)
{
    DicomBrowserModel model;
    ASSERT_NE(model.datasetCache(), nullptr);
    ASSERT_TRUE(model.load(m_folder.path().toStdString()));
    // The two series; the cut-off object of a third one is skipped.
    ASSERT_EQ(model.rowCount(), 2);
    Dicom::Series* ct = byUid(model, seriesUid(0));
    Dicom::Series* mr = byUid(model, seriesUid(1));
    ASSERT_TRUE(ct && mr);
    EXPECT_EQ(ct->modality, "CT");
    EXPECT_EQ(mr->modality, "MR");
    EXPECT_EQ(ct->patientName, "Müller^Jörg");
    ASSERT_EQ(ct->files.size(), 12u);
    EXPECT_EQ(ct->instanceCount, 12);
    for (auto const& file : ct->files)
    {
        EXPECT_EQ(file.url.scheme(), "file");
        EXPECT_TRUE(std::filesystem::exists(file.url.toLocalFile()));
    }
    EXPECT_EQ(model.data(model.index(0, DicomBrowserModel::ModalityColumn)).toString().toStdString(), model.series()[0]->modality);

    // Checking the row through setData and then selecting it again with setSelected must give one
    // signal in all: the second call changes nothing. Clearing the selection makes it two.
    int changes = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    EXPECT_TRUE(model.selectedSeries().empty());
    int const mrRow = model.series()[0] == mr ? 0 : 1;
    EXPECT_TRUE(model.setData(model.index(mrRow, 0), Qt::Checked, Qt::CheckStateRole));
    model.setSelected(mrRow, true);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model.selectedSeries(), std::vector<Dicom::Series*>{mr});
    model.setSelected(mrRow, false);
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(model.selectedSeries().empty());

    // A failed load also empties the list, so that the series of the previous location do not stay
    // on show under the new one.
    EXPECT_FALSE(model.load(m_folder.path().toStdString() + "/missing"));
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(DicomBrowserModelTest, theLocationOfASeriesLoadsThatSeries)
{
    DicomBrowserModel model;
    ASSERT_TRUE(model.load(m_folder.path().toStdString()));
    // With true as second argument the location names the given series alone, so importing it
    // gives one image set although the folder holds two.
    for (int index = 0; index < 2; ++index)
    {
        std::string const location = model.retrieveLocationString({byUid(model, seriesUid(index))}, true);
        SCOPED_TRACE(location);
        auto sets = importLocation(location);
        ASSERT_EQ(sets.size(), 1u);
        Testing::expectSeriesAsWritten(*sets.front(), m_fixture["series"].toArray()[index].toObject());
    }
    // With false the location is the plain folder, whatever series is passed, and importing it
    // loads both.
    std::string const place = model.retrieveLocationString({byUid(model, seriesUid(0))}, false);
    EXPECT_EQ(place, Filesystem::Url(Filesystem::Path(m_folder.path().toStdString())).string());
    EXPECT_EQ(importLocation(place).size(), 2u);
    EXPECT_TRUE(model.retrieveLocationString({}, true).empty());
}

TEST_F(DicomBrowserModelTest, aSeriesSpreadOverFoldersIsLoadedRecursively)
{
    QTemporaryDir spread;
    QJsonArray const slices = m_fixture["series"].toArray()[0].toObject()["slices"].toArray();
    // Slices alternate between two folders at different depths, so either folder alone holds only
    // every second slice. The series comes out as written only if both are read and merged.
    for (int index = 0; index < slices.size(); ++index)
    {
        std::filesystem::path const source = slices[index].toObject()["path"].toString().toStdString();
        std::filesystem::path const target = spread.filePath(index % 2 ? "odd" : "even/deeper").toStdString();
        std::filesystem::create_directories(target);
        std::filesystem::copy_file(source, target / source.filename());
    }
    DicomBrowserModel model;
    ASSERT_TRUE(model.load(spread.path().toStdString() + "?recursive=1"));
    ASSERT_EQ(model.rowCount(), 1);
    std::string const location = model.retrieveLocationString(model.series(), true);
    // The recursion asked for at listing time has to survive in the location; without it the
    // import would look in the top folder, which holds no files itself.
    EXPECT_NE(location.find("recursive=1"), std::string::npos) << location;
    auto sets = importLocation(location);
    ASSERT_EQ(sets.size(), 1u);
    Testing::expectSeriesAsWritten(*sets.front(), m_fixture["series"].toArray()[0].toObject());
}

}    // namespace
}    // namespace Ombrelix
