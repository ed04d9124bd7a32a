// The viewing state of a server dataset: sent with every save, never after a failed reading of the server record;
// the thumbnail of a new window, sent until the server has it.
#include "model/DataSet.h"

#include "files/Thumbnails.h"
#include "network/LayerDataEndpoints.h"
#include "tests/model/CapturedLog.h"
#include "tests/model/ScopedLogLevel.h"
#include "tests/network/RemoteProjectFixture.h"

#include "sdk/image/DisplayOptions.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

class ViewerMetadataServerTest : public RemoteProjectTest
{
protected:
    std::unique_ptr<DataSet> loadedDataSet()
    {
        auto image = std::make_unique<SharedImageSet>();
        image->add(std::make_unique<TypedImage<short>>(Eigen::Vector3i(4, 4, 2)));
        auto dataSet = DataSet::load(*m_descriptor, std::move(image), {}, true);
        EXPECT_NE(dataSet, nullptr);
        ViewerMetadata& viewer = m_descriptor->viewerMetadata;
        viewer.window2d = 400;
        viewer.level2d = 40;
        viewer.window3d = 1500;
        viewer.level3d = -500;
        viewer.windowingPresets = {{"Lung", 1500, -600}};
        return dataSet;
    }

    QJsonObject serverMetaData() const { return datasetRecord()["meta_data"].toObject(); }
};

}    // namespace

TEST_F(ViewerMetadataServerTest, SaveSendsTheViewingStateBesideTheOtherMetadata)
{
    auto dataSet = loadedDataSet();
    ASSERT_TRUE(dataSet->save(nullptr));
    QJsonObject const meta = serverMetaData();
    QJsonObject const expected{{"window_2d", 400},
                               {"level_2d", 40},
                               {"window_3d", 1500},
                               {"level_3d", -500},
                               {"windowing_presets", QJsonArray{QJsonObject{{"name", "Lung"}, {"window", 1500}, {"level", -600}}}}};
    EXPECT_EQ(meta["viewer"].toObject(), expected);
    EXPECT_EQ(meta["modality"], "CT") << "the rest of the metadata stays";

    // Sent after the labels, once they got through: refused, the save says so, and the next save sends it.
    m_descriptor->viewerMetadata.window2d = 500;
    m_server.addFault({{"route", "/datasets/"}, {"method", "PUT"}, {"status", 500}, {"count", 1}});
    TestSupport::CapturedLog log;
    EXPECT_FALSE(dataSet->save(nullptr));
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not update dataset 'viewer' metadata"));
    auto const retried = dataSet->save(nullptr);
    EXPECT_TRUE(retried) << retried.error();
    EXPECT_EQ(serverMetaData()["viewer"].toObject()["window_2d"], 500);

    // With no edits of the labels the message is the same, whether the server refused the metadata or could not be
    // reached at all.
    QString const nothingSaved = "Saving Viewer-Metadata to remote server failed.";
    m_server.addFault({{"route", "/datasets/"}, {"method", "PUT"}, {"status", 500}, {"count", 1}});
    auto const failed = dataSet->save(nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(QString::fromStdString(failed.error()), nothingSaved);
    m_server.stop();
    auto const away = dataSet->save(nullptr);
    ASSERT_FALSE(away);
    EXPECT_EQ(QString::fromStdString(away.error()), nothingSaved);
}

// A new window makes the dataset's thumbnail anew at the next save; when its upload fails, the save after sends the
// picture it made, without making it again. (The thumbnail goes only under the dataset's lock.)
TEST_F(ViewerMetadataServerTest, AThumbnailWhoseUploadFailedIsSentAgainAsItWasMade)
{
    auto dataSet = loadedDataSet();
    dataSet->tryToLock();
    ASSERT_TRUE(dataSet->hasLock());
    dataSet->image->components().get<DisplayOptions2d>()->setWindow(80);
    m_server.addFault({{"route", "/thumbnail$"}, {"method", "PUT"}, {"status", 500}, {"count", 1}});
    std::size_t made = 0;
    {
        TestSupport::ScopedLogLevel const traced(Log::Trace);
        TestSupport::CapturedLog const log;
        EXPECT_TRUE(dataSet->save(nullptr));
        EXPECT_TRUE(dataSet->thumbnailOutdated);
        EXPECT_TRUE(dataSet->save(nullptr));
        made = log.count(Log::Trace, "", "Generating thumbnail");
    }
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(dataSet->thumbnailOutdated);
    std::unique_ptr<QImage> const stored = Network::loadThumbnail(Filesystem::Url(m_descriptor->thumbnailPath().toStdString()), *m_provider);
    std::unique_ptr<QImage> const expected = IO::generateThumbnail(*dataSet->image, 400);
    ASSERT_TRUE(stored && expected);
    EXPECT_TRUE(*stored == *expected) << "the server holds another picture than the image's";
}

TEST_F(ViewerMetadataServerTest, NothingIsSentWhileTheServerRecordCouldNotBeRead)
{
    auto dataSet = loadedDataSet();
    QJsonObject broken = datasetRecord();
    QJsonObject meta = broken["meta_data"].toObject();
    meta["viewer"] = QJsonObject{{"window_2d", 1}};
    broken["meta_data"] = meta;
    broken["annotated_layers"] = QJsonArray{"x"};
    EXPECT_THROW(m_descriptor->configureFromRemote(broken), std::runtime_error);
    EXPECT_EQ(m_descriptor->viewerMetadata.window2d, 1) << "read part-way";

    auto const refused = dataSet->save(nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Saving Viewer-Metadata to remote server failed.");
    EXPECT_FALSE(serverMetaData().contains("viewer"));

    m_descriptor->configureFromRemote(datasetRecord());
    EXPECT_TRUE(m_descriptor->saveViewerMetadataRemote());
    EXPECT_TRUE(serverMetaData().contains("viewer"));
}
