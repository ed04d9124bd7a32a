#include "app/InstructionsDocument.h"
#include "app/RemoteUpkeep.h"
#include "model/DataSet.h"
#include "tests/network/RemoteProjectFixture.h"
#include "tests/support/RecordedDialogs.h"

#include <QImage>

#include <optional>

namespace Ombrelix::Testing {
namespace {

class RemoteUpkeepServerTest : public RemoteProjectTest
{
protected:
    void SetUp() override
    {
        RemoteProjectTest::SetUp();
        m_dialogs.emplace();
    }
    void TearDown() override
    {
        m_dialogs.reset();
        RemoteProjectTest::TearDown();
    }

    std::optional<TestSupport::RecordedDialogs> m_dialogs;
};

TEST_F(RemoteUpkeepServerTest, TheDatasetLockIsRenewedAtTheModelsIntervalAndARefusedRenewalIsShown)
{
    Dadoru::RemoteUpkeep upkeep(*m_project, [] {}, nullptr);
    // The fixture's upload carries no image to load: the locked dataset is made current directly.
    auto loaded = std::make_unique<DataSet>(*m_descriptor);
    loaded->tryToLock();
    ASSERT_TRUE(m_project->setCurrentDataSet(std::move(loaded)));
    DataSet& dataSet = *m_project->currentDataSet;
    ASSERT_TRUE(dataSet.lockToken());
    ASSERT_TRUE(upkeep.lockTimer().isActive());
    EXPECT_NEAR(upkeep.lockTimer().interval(), dataSet.lockRenewalInterval()->count(), 1000);

    upkeep.refreshLock();
    EXPECT_TRUE(dataSet.lockToken());
    EXPECT_TRUE(m_dialogs->seen().empty());

    // Another session of the same user takes the dataset over.
    std::string const dataset = m_projectPath + "/datasets/" + m_datasetId.toStdString();
    m_server.runScript("c = client('ana')\n"
                       "assert c.delete('" + dataset + "/lock/" + dataSet.lockToken()->token + "').status in (200, 204)\n"
                       "assert c.put('" + dataset + "/lock/OtherSession01').status == 200\n"
                       "result = {}");
    upkeep.refreshLock();
    EXPECT_FALSE(dataSet.lockToken());
    ASSERT_EQ(m_dialogs->seen().size(), 1u);
    EXPECT_TRUE(m_dialogs->seen()[0].startsWith("Lock lost: ")) << m_dialogs->seen()[0].toStdString();

    m_project->unloadCurrentDataSet(nullptr);
    EXPECT_FALSE(upkeep.lockTimer().isActive());
}

TEST_F(RemoteUpkeepServerTest, InstructionImagesComeFromTheServerOncePerDocument)
{
    std::string const file = m_projectPath + "/instructions/files/a.png";
    m_server.runScript("from helpers import png\nc = client('ana')\n"
                       "assert c.put('" + file + "', png(6, 3)).status == 204\n"
                       "assert c.put('" + m_projectPath + "/instructions', '<p>Remote rules</p><img src=\"" + file + "\">').status == 204\n"
                       "result = {}");
    Dadoru::InstructionsTextDocument document(*m_project);
    document.setHtml(m_project->loadInstructions());
    EXPECT_TRUE(document.toPlainText().contains("Remote rules"));
    EXPECT_EQ(document.resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(file))).value<QImage>().size(), QSize(6, 3));
    int const reads = document.imagesRead();
    document.resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(file)));
    EXPECT_EQ(document.imagesRead(), reads);
}

}    // namespace
}    // namespace Ombrelix::Testing
