#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace Ombrelix {

/// Receives the tasks of long operations and shows or watches them (a dialog, a stop flag, a test recorder).
/// An operation opens a task with addTask, reports steps on it and ends it by destroying it.
class Progress
{
public:
    class Task;

    virtual ~Progress() = default;

    /// Opens a task of `steps` steps (0: the amount of work is unknown) that reports to this progress.
    std::unique_ptr<Task> addTask(int steps, std::string text);
    /// Opens a task without steps that only tells that something is going on.
    std::unique_ptr<Task> addBusyIndicator(std::string text);

protected:
    friend class Task;

    virtual void onTaskAdded(Task* task) = 0;
    virtual void onTaskUpdated(Task const* task) = 0;
    /// A task that is updated from another thread asks whether this progress can take that; true when it can.
    virtual bool onTaskRequestsThreadSafety(Task const* task) = 0;
    /// Called from the task's destructor.
    virtual void onTaskRemoved(Task const* task) = 0;
};

/// One unit of reported work. Announces itself to its progress on construction and leaves it on destruction.
class Progress::Task
{
public:
    /// A null `progress` makes a task that reports to nobody, so operations need not check for one.
    Task(Progress* progress, int steps, std::string text);
    ~Task();
    Task(Task const&) = delete;
    Task& operator=(Task const&) = delete;

    int steps() const { return m_steps; }
    int currentStep() const { return m_currentStep; }
    std::string const& text() const { return m_text; }
    /// The done share from 0 to 1; 0 for a task without steps.
    double progress() const;

    void incrementStep(int count = 1);
    void setCurrentStep(int step);
    /// Replaces both counts at once, for work whose total is only learnt on the way (transfers); 0 and 0 while
    /// the total is unknown.
    void setSteps(int current, int total);
    void setText(std::string text);
    /// Reports the task to its progress without a change, so that a watcher can look at it (and cancel it).
    void update() const { reportUpdate(); }

    /// Asks the progress whether updates from another thread are safe; false without a progress.
    bool requestThreadSafety() const;

    /// Cancellation may be set from any thread (a dialog's button, a stop request) while the work runs.
    bool wasCanceled() const { return m_canceled.load(); }
    /// Does not report an update: receivers cancel tasks from within onTaskUpdated.
    void setWasCanceled(bool canceled) { m_canceled.store(canceled); }

private:
    void reportUpdate() const;

    Progress* m_progress;
    int m_steps;
    int m_currentStep = 0;
    std::string m_text;
    std::atomic<bool> m_canceled{false};
};

}    // namespace Ombrelix
