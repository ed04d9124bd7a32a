#pragma once

#include "sdk/core/Progress.h"

namespace Ombrelix::TestSupport {

/// Cancels its task once it has reached a given step, and remembers the last step it saw.
class CancellingProgress : public Progress
{
public:
    explicit CancellingProgress(int cancelAt) : m_cancelAt(cancelAt) {}
    int lastStep = 0;
    int updates = 0;

protected:
    void onTaskAdded(Task*) override {}
    void onTaskUpdated(Task const* task) override
    {
        ++updates;
        lastStep = task->currentStep();
        if (task->currentStep() >= m_cancelAt)
            const_cast<Task*>(task)->setWasCanceled(true);
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const*) override {}

private:
    int m_cancelAt;
};

}    // namespace Ombrelix::TestSupport
