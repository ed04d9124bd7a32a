#pragma once

#include "sdk/core/Progress.h"

#include <vector>

namespace Ombrelix {

/// Shows the tasks opened on it as the share [from, to] of one task of the caller's progress, and passes a
/// cancellation of that task on to them when they report: an operation that takes a `Progress` runs as a part of
/// another's task.
class SubProgress : public Progress
{
public:
    SubProgress(Progress::Task& parent, double from, double to) : m_parent(parent), m_from(from), m_to(to) {}

protected:
    void onTaskAdded(Task* task) override { m_tasks.push_back(task); }
    void onTaskUpdated(Task const* task) override;
    bool onTaskRequestsThreadSafety(Task const*) override { return m_parent.requestThreadSafety(); }
    void onTaskRemoved(Task const* task) override;

private:
    Progress::Task& m_parent;
    double m_from;
    double m_to;
    std::vector<Task*> m_tasks;
};

}    // namespace Ombrelix
