#include "sdk/dicom/ParallelWork.h"

#include "sdk/core/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Ombrelix::Dicom {

bool runInParallel(std::size_t count, std::function<void(std::size_t)> const& work, Progress::Task& task,
                   std::function<std::size_t()> const& stepsDone, std::size_t threadLimit)
{
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable progressed;

    auto guardedWork = [&work](std::size_t index) {
        try
        {
            work(index);
        }
        catch (std::exception const& e)
        {
            Log::error("Dicom", "Reading item {} failed: {}", index, e.what());
        }
    };
    auto worker = [&] {
        for (std::size_t index = next++; index < count && !stop; index = next++)
        {
            guardedWork(index);
            {
                // Counted under the lock, so that the count cannot change between the caller's check and its wait
                // (the last item would otherwise be seen only when the wait times out).
                std::lock_guard const lock(mutex);
                ++finished;
            }
            progressed.notify_one();
        }
    };
    auto const steps = [&] { return int(stepsDone ? stepsDone() : finished.load()); };
    // The calling thread reports progress and watches for cancellation; it works itself only for a single item.
    if (count <= 1 && !stepsDone)
    {
        for (std::size_t index = 0; index < count && !task.wasCanceled(); ++index)
        {
            guardedWork(index);
            task.setCurrentStep(int(index + 1));
        }
        return !task.wasCanceled();
    }
    std::size_t const cores = std::max(1u, std::thread::hardware_concurrency());
    std::size_t const threadCount = std::min<std::size_t>(count, threadLimit > 0 ? std::min(threadLimit, cores) : cores);
    std::vector<std::thread> threads;
    for (std::size_t thread = 0; thread < threadCount; ++thread)
        threads.emplace_back(worker);
    std::unique_lock lock(mutex);
    while (finished < count && !stop)
    {
        progressed.wait_for(lock, std::chrono::milliseconds(50));
        task.setCurrentStep(steps());
        if (task.wasCanceled())
            stop = true;
    }
    lock.unlock();
    for (auto& thread : threads)
        thread.join();
    task.setCurrentStep(steps());
    return !stop && !task.wasCanceled();
}

}    // namespace Ombrelix::Dicom
