/*
 * Maps a task's progress linearly into a range of the parent's steps and hands the parent's
 * cancellation back on updates.
 */
#include "sdk/core/SubProgress.h"

#include <algorithm>
#include <cmath>

namespace Ombrelix {

void SubProgress::onTaskUpdated(Task const* task)
{
    // With a range of 0.5 to 0.75 and progress 0.4 the share is 0.6, step 60 of 100.
    double const share = m_from + (m_to - m_from) * task->progress();
    m_parent.setCurrentStep(static_cast<int>(std::lround(share * m_parent.steps())));
    if (m_parent.wasCanceled())
        for (Task* own : m_tasks)
            if (own == task)
                own->setWasCanceled(true);
}

void SubProgress::onTaskRemoved(Task const* task)
{
    m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), task), m_tasks.end());
}

}    // namespace Ombrelix
