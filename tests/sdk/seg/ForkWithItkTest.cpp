#include "sdk/core/ContainedCall.h"

#include <gtest/gtest.h>

#include <itkThreadPool.h>

#include <string>
#include <thread>
#include <vector>

namespace Ombrelix {
namespace {

// ITK restarts its global thread pool in every fork, in the parent too. Contained calls made by several threads at
// once (the parallel scan of a DICOM folder) must neither fail nor disturb the pool once ITK has worked here.
TEST(ForkWithItkTest, ContainedCallsFromManyThreadsAllComeBackOnceItksPoolRuns)
{
    auto pool = itk::ThreadPool::GetInstance();
    ASSERT_GT(pool->GetMaximumNumberOfThreads(), 0u);
    for (int round = 0; round < 5; ++round)
    {
        std::vector<Process::ContainedOutcome> outcomes(16);
        std::vector<std::string> failures(outcomes.size());
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < outcomes.size(); ++k)
            threads.emplace_back([&, k] {
                try
                {
                    outcomes[k] = Process::runContained([k] { return std::to_string(k); }, 60000, std::uint64_t(64) << 20);
                }
                catch (std::exception const& e)
                {
                    failures[k] = e.what();
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        for (std::size_t k = 0; k < outcomes.size(); ++k)
        {
            EXPECT_EQ(failures[k], "") << round << "/" << k;
            EXPECT_EQ(outcomes[k].ending, Process::ContainedOutcome::Ending::Returned) << round << "/" << k << ": " << outcomes[k].text;
            EXPECT_EQ(outcomes[k].text, std::to_string(k));
        }
    }
    // The pool still works.
    auto future = pool->AddWork([] { return 42; });
    EXPECT_EQ(future.get(), 42);
}

}    // namespace
}    // namespace Ombrelix
