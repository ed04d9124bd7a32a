// The dataset lock outside a server: no lock in local projects, and the renewal interval a held lock asks for.
#include "model/DataSet.h"
#include "model/Project.h"

#include "ProjectFixtures.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;
using namespace std::chrono_literals;

TEST(DataSetLock, ProjectsWithoutServerNeedNoLock)
{
    for (Project::Type type : {Project::Local, Project::InMemory})
    {
        Project project(false, type, nullptr);
        project.settings.path = "/projects/Lungs";
        DataSet dataSet(addDescriptor(project, "Chest", imageMetadata(1, 1)));
        dataSet.tryToLock();
        EXPECT_TRUE(dataSet.hasLock());
        EXPECT_EQ(dataSet.lockToken(), std::nullopt);
        dataSet.refreshLock();
        dataSet.unlock();
        EXPECT_EQ(dataSet.lock, std::nullopt);
        EXPECT_EQ(dataSet.lockRenewalInterval(), std::nullopt);
    }
}

TEST(DataSetLock, RenewalIntervalFollowsTheRemainingLifetimeWithinBounds)
{
    struct Case
    {
        std::chrono::milliseconds remaining;
        std::chrono::milliseconds interval;
    };
    Case const cases[] = {
        {180s, 144s},                  // four fifths of the default lifetime
        {10s, 8s},
        {1001ms, 1000ms},              // 800 ms would be too eager: at least a second
        {0ms, 6s},                     // run out: retried every six seconds
        {-30s, 6s},
        {1h, 10min},                   // long locks are still renewed within minutes
        {24h * 365 * 60, 10min},       // far beyond a timer's int milliseconds
    };
    Project project(false, Project::Remote, nullptr);
    project.settings.path = "http://127.0.0.1:1/api/v1/projects/1";
    DataSet dataSet(addDescriptor(project, "Chest", imageMetadata(1, 1)));
    auto const now = std::chrono::system_clock::now();
    for (Case const& c : cases)
    {
        dataSet.lock = DatasetLock{"AbCdEfGhIjKlMn", now + c.remaining};
        EXPECT_EQ(dataSet.lockRenewalInterval(now), c.interval) << c.remaining.count() << " ms left";
    }
    dataSet.lock->expiresAt = now + 1min;
    EXPECT_TRUE(dataSet.hasLock());
    dataSet.lock->expiresAt = now - 1ms;
    EXPECT_FALSE(dataSet.hasLock()) << "an expired lock is not held";
    dataSet.lock.reset();
}

// A server that does not answer renewals (down, timing out, asking for a login) is asked again no sooner than every
// six seconds, where four fifths of what remains shrank to a request a second; an answer brings the usual rule back.
TEST(DataSetLock, RenewalsWithoutAnswerAreRetriedAtASteadyPace)
{
    Project project(false, Project::Remote, nullptr);
    project.settings.path = "http://127.0.0.1:1/api/v1/projects/1";
    DataSet dataSet(addDescriptor(project, "Chest", imageMetadata(1, 1)));
    auto now = std::chrono::system_clock::now();
    dataSet.lock = DatasetLock{"AbCdEfGhIjKlMn", now + 180s};
    DataSet::LockRequest const renewal{false, {}, dataSet.descriptor.id.toStdString(), "AbCdEfGhIjKlMn", nullptr};
    std::chrono::milliseconds interval = *dataSet.lockRenewalInterval(now);
    EXPECT_EQ(interval, 144s);
    for (Network::HttpStatus const failure : {Network::NoStatus, Network::HttpStatus(401), Network::HttpStatus(503), Network::NoStatus, Network::NoStatus})
    {
        now += interval;
        dataSet.takeLockAnswer(renewal, Utils::makeUnexpected(failure));
        ASSERT_TRUE(dataSet.lock) << "no answer keeps the token";
        interval = *dataSet.lockRenewalInterval(now);
        EXPECT_GE(interval.count(), 6000) << "after " << int(failure) << ", " << std::chrono::duration_cast<std::chrono::seconds>(dataSet.lock->expiresAt - now).count() << " s left";
    }
    dataSet.takeLockAnswer(renewal, DatasetLock{"AbCdEfGhIjKlMn", now + 5s});
    EXPECT_EQ(dataSet.lockRenewalInterval(now), 4s) << "answered: four fifths again";
    dataSet.lock.reset();
}
