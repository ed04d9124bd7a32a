/*
 * Checks how progress tasks report to the Progress that made them and how they are cancelled. A
 * task calls hooks of its Progress when it is created, changed and destroyed; the two subclasses
 * here record those calls or answer them with a cancellation. Removal is reported by the task's
 * destructor, so the scope of the owning pointer decides when it happens. A task may also exist
 * without a Progress, and then it only keeps its own state.
 */
#include "sdk/core/Progress.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Ombrelix;

namespace {

/// Writes down every hook call as "added|updated|removed <text> <current>/<steps>".
class RecordingProgress : public Progress
{
public:
    std::vector<std::string> events;
    bool threadSafe = false;

protected:
    void onTaskAdded(Task* task) override { record("added", task); }
    void onTaskUpdated(Task const* task) override { record("updated", task); }
    bool onTaskRequestsThreadSafety(Task const*) override { return threadSafe; }
    void onTaskRemoved(Task const* task) override { record("removed", task); }

private:
    void record(char const* what, Task const* task)
    {
        // The text is built during the call, so an event keeps the state the task had then, not
        // its final one.
        events.push_back(std::string(what) + " " + task->text() + " " + std::to_string(task->currentStep()) + "/" + std::to_string(task->steps()));
    }
};

/// Cancels its task from within the update hook, as a stop request does.
class CancelingProgress : public Progress
{
public:
    int updates = 0;

protected:
    void onTaskAdded(Task*) override {}
    void onTaskUpdated(Task const* task) override
    {
        ++updates;
        // The hook receives a const task, but the object itself was not created const, so casting
        // that away is allowed.
        const_cast<Task*>(task)->setWasCanceled(true);
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const*) override {}
};

}    // namespace

TEST(Progress, TasksReportAddedUpdatesAndRemoval)
{
    RecordingProgress progress;
    {
        std::unique_ptr<Progress::Task> task = progress.addTask(4, "Importing data...");
        EXPECT_EQ(task->progress(), 0.0);
        task->incrementStep();
        // The step goes from 1 to 3, and 3 of 4 steps make 0.75.
        task->incrementStep(2);
        EXPECT_DOUBLE_EQ(task->progress(), 0.75);
        task->setText("Unpacking image...");
        // The raw step 9 is kept and reported as "9/4"; only progress() is capped at 1.
        task->setCurrentStep(9);
        EXPECT_EQ(task->progress(), 1.0) << "a step past the end counts as done";
    }
    EXPECT_EQ(progress.events, (std::vector<std::string>{"added Importing data... 0/4", "updated Importing data... 1/4",
                                                          "updated Importing data... 3/4", "updated Unpacking image... 3/4",
                                                          "updated Unpacking image... 9/4", "removed Unpacking image... 9/4"}));

    std::unique_ptr<Progress::Task> busy = progress.addBusyIndicator("Loading...");
    EXPECT_EQ(busy->steps(), 0);
    // With 0 steps there is nothing to divide by, so progress() stays 0 however far the step
    // counts.
    busy->incrementStep();
    EXPECT_EQ(busy->progress(), 0.0);
    busy.reset();
    EXPECT_EQ(progress.events.back(), "removed Loading... 1/0");

    std::unique_ptr<Progress::Task> transfer = progress.addTask(0, "Downloading...");
    transfer->setSteps(0, 0);
    // The first argument is the current step and the second the total: 512 / 2048 = 0.25.
    transfer->setSteps(512, 2048);
    EXPECT_DOUBLE_EQ(transfer->progress(), 0.25);
    // Reports once more although nothing changed, which is why the last event appears twice.
    transfer->update();
    EXPECT_EQ(std::vector<std::string>(progress.events.end() - 3, progress.events.end()),
              (std::vector<std::string>{"updated Downloading... 0/0", "updated Downloading... 512/2048", "updated Downloading... 512/2048"}));
}

TEST(Progress, TaskWithoutProgressReportsToNobody)
{
    Progress::Task task(nullptr, 2, "alone");
    task.incrementStep();
    task.setText("still alone");
    EXPECT_DOUBLE_EQ(task.progress(), 0.5);
    EXPECT_FALSE(task.requestThreadSafety());
    task.setWasCanceled(true);
    EXPECT_TRUE(task.wasCanceled());

    RecordingProgress progress;
    progress.threadSafe = true;
    // A task constructed directly, not through addTask, announces itself in the same way. It is
    // still alive at the comparison, so there is no removal event yet.
    Progress::Task direct(&progress, 1, "direct");
    EXPECT_TRUE(direct.requestThreadSafety());
    EXPECT_EQ(progress.events, std::vector<std::string>{"added direct 0/1"});
}

TEST(Progress, CancellationComesFromAnotherThreadOrFromTheUpdateHook)
{
    RecordingProgress recorder;
    std::unique_ptr<Progress::Task> task = recorder.addTask(1000, "work");
    // The working thread polls the flag while this one sets it. Setting it calls no hook, so the
    // recorder's event list is touched by the working thread alone.
    std::thread canceler([&task] { task->setWasCanceled(true); });
    while (!task->wasCanceled())
        task->incrementStep();
    canceler.join();
    task->setWasCanceled(false);
    EXPECT_FALSE(task->wasCanceled());

    CancelingProgress stopper;
    std::unique_ptr<Progress::Task> stopped = stopper.addTask(3, "stoppable");
    stopped->incrementStep();
    EXPECT_TRUE(stopped->wasCanceled());
    // If cancelling reported an update, the hook would call itself again through setWasCanceled.
    EXPECT_EQ(stopper.updates, 1) << "marking a task canceled is no update of its own";
}
