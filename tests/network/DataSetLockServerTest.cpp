// The working data set's server lock against the labels-server stand-in: taken, renewed, lost and given back.
#include "model/DataSet.h"
#include "network/DatasetEndpoints.h"

#include "tests/model/CapturedLog.h"
#include "tests/network/RemoteProjectFixture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>
#include <string>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::Testing;
using namespace std::chrono_literals;

namespace {

class DataSetLockServerTest : public RemoteProjectTest
{
protected:
    /// A data set of the dataset that holds the server lock.
    std::unique_ptr<DataSet> lockedDataSet()
    {
        auto dataSet = std::make_unique<DataSet>(*m_descriptor);
        dataSet->lockLost.connect([this](std::string message) { m_lost.push_back(std::move(message)); });
        dataSet->tryToLock();
        EXPECT_TRUE(dataSet->hasLock());
        return dataSet;
    }

    double secondsLeft(DatasetLock const& lock) const
    {
        return std::chrono::duration<double>(lock.expiresAt - std::chrono::system_clock::now()).count();
    }

    std::vector<std::string> m_lost;
};

}    // namespace

TEST_F(DataSetLockServerTest, TakenOnceRenewedWithTheSameTokenAndReleasedWhenDestroyed)
{
    m_server.configure({{"lock_duration", 60}});
    auto dataSet = lockedDataSet();
    ASSERT_TRUE(dataSet->lock);
    DatasetLock const taken = *dataSet->lockToken();
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{14}$").match(QString::fromStdString(taken.token)).hasMatch()) << taken.token;
    EXPECT_NEAR(secondsLeft(taken), 60.0, 5.0);
    ASSERT_EQ(locks().size(), 1);
    EXPECT_EQ(QString::number(locks().at(0)["dataset"].toInt()), m_datasetId);

    dataSet->tryToLock();
    EXPECT_EQ(dataSet->lock->token, taken.token) << "a held lock is not taken again";
    EXPECT_EQ(dataSet->lock->expiresAt, taken.expiresAt);

    m_server.configure({{"lock_duration", 120}});
    dataSet->refreshLock();
    ASSERT_TRUE(dataSet->hasLock());
    EXPECT_EQ(dataSet->lock->token, taken.token);
    EXPECT_NEAR(secondsLeft(*dataSet->lock), 120.0, 5.0);
    EXPECT_EQ(dataSet->lockRenewalInterval()->count() / 1000, 95) << "four fifths of what is left";

    dataSet.reset();
    EXPECT_TRUE(locks().isEmpty());
    EXPECT_TRUE(m_lost.empty());
}

TEST_F(DataSetLockServerTest, RefusedRenewalDropsTheLockAndTellsTheUserAnOutageKeepsIt)
{
    struct Case
    {
        int status;
        char const* phrase;
        bool lost;
    };
    Case const cases[] = {
        {409, "Conflict", true},
        {404, "Not Found", true},
        {403, "Forbidden", true},
        {503, nullptr, false},
        {500, nullptr, false},
        {401, nullptr, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.status);
        m_lost.clear();
        auto dataSet = lockedDataSet();
        DatasetLock const taken = *dataSet->lock;
        m_server.addFault({{"route", "/lock/"}, {"method", "PUT"}, {"status", c.status}, {"count", 1}});
        TestSupport::CapturedLog log;
        dataSet->refreshLock();
        if (c.lost)
        {
            EXPECT_FALSE(dataSet->hasLock());
            EXPECT_EQ(dataSet->lockToken(), std::nullopt);
            ASSERT_EQ(m_lost.size(), 1u);
            EXPECT_NE(m_lost[0].find(c.phrase), std::string::npos) << m_lost[0];
            EXPECT_NE(m_lost[0].find("case 0"), std::string::npos) << m_lost[0];
            dataSet.reset();
            EXPECT_EQ(locks().size(), 1) << "a lost lock is not released: it is not ours any more";
            ASSERT_TRUE(Network::unlockDataset(projectUrl(), m_datasetId.toStdString(), taken.token, *m_provider));
        }
        else
        {
            EXPECT_TRUE(dataSet->hasLock());
            EXPECT_EQ(dataSet->lock->token, taken.token);
            EXPECT_EQ(dataSet->lock->expiresAt, taken.expiresAt);
            EXPECT_TRUE(m_lost.empty());
            EXPECT_TRUE(log.contains(Log::Warning, "DataSet",
                                     "Failed to refresh lock on dataset " + m_datasetId.toStdString() + ", retaining previous token"));
            dataSet.reset();
            EXPECT_TRUE(locks().isEmpty());
        }
    }
}

// A lock that ran out while the server could not be reached is taken back with its token, unless someone else took
// the dataset meanwhile: then it is theirs, and nothing is announced as lost.
TEST_F(DataSetLockServerTest, ALockThatRanOutIsTakenBackWithItsTokenUnlessSomeoneElseTookIt)
{
    for (bool const takenByAnother : {false, true})
    {
        SCOPED_TRACE(takenByAnother);
        auto dataSet = lockedDataSet();
        std::string const token = dataSet->lock->token;
        dataSet->lock->expiresAt = std::chrono::system_clock::now() - 1s;
        EXPECT_FALSE(dataSet->hasLock());
        EXPECT_EQ(dataSet->lockRenewalInterval(), std::chrono::milliseconds(6000));
        if (takenByAnother)
        {
            ASSERT_TRUE(Network::unlockDataset(projectUrl(), m_datasetId.toStdString(), token, *m_provider));
            ASSERT_TRUE(Network::lockDataset(projectUrl(), m_datasetId.toStdString(), "OtherSession01", *m_provider));
        }

        dataSet->refreshLock();
        EXPECT_FALSE(dataSet->takingLockBack());
        EXPECT_TRUE(m_lost.empty());
        if (!takenByAnother)
        {
            ASSERT_TRUE(dataSet->hasLock());
            EXPECT_EQ(dataSet->lock->token, token);
            EXPECT_GT(secondsLeft(*dataSet->lock), 10.0);
            continue;
        }
        EXPECT_EQ(dataSet->lock, std::nullopt);
        // Free again, the dataset is locked anew when asked, with the token this copy keeps for its life.
        ASSERT_TRUE(Network::unlockDataset(projectUrl(), m_datasetId.toStdString(), "OtherSession01", *m_provider));
        dataSet->tryToLock();
        ASSERT_TRUE(dataSet->hasLock());
        EXPECT_EQ(dataSet->lock->token, token);
    }
}

TEST_F(DataSetLockServerTest, RefusedReleaseKeepsTheRecord)
{
    auto dataSet = lockedDataSet();
    m_server.addFault({{"route", "/lock/"}, {"method", "DELETE"}, {"status", 500}, {"count", 1}});
    dataSet->unlock();
    EXPECT_TRUE(dataSet->hasLock());
    dataSet->unlock();
    EXPECT_EQ(dataSet->lock, std::nullopt);
    EXPECT_TRUE(locks().isEmpty());
}

TEST_F(DataSetLockServerTest, UnreachableServerGivesNoLock)
{
    m_server.stop();
    DataSet dataSet(*m_descriptor);
    dataSet.tryToLock();
    EXPECT_FALSE(dataSet.hasLock());
    EXPECT_EQ(dataSet.lockToken(), std::nullopt);
}
