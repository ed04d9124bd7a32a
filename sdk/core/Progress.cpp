/*
 * Forwards the life of a task to the Progress that opened it: construction, changed counts or
 * text, and destruction each end in one of the receiver's callbacks. The task keeps a plain
 * pointer, so the progress must outlive it; with a null one nothing is reported.
 */
#include "sdk/core/Progress.h"

#include <algorithm>

namespace Ombrelix {

std::unique_ptr<Progress::Task> Progress::addTask(int steps, std::string text)
{
    return std::make_unique<Task>(this, steps, std::move(text));
}

std::unique_ptr<Progress::Task> Progress::addBusyIndicator(std::string text)
{
    return addTask(0, std::move(text));
}

Progress::Task::Task(Progress* progress, int steps, std::string text) : m_progress(progress), m_steps(std::max(steps, 0)), m_text(std::move(text))
{
    // All members are set by now, so the receiver can read them.
    if (m_progress)
        m_progress->onTaskAdded(this);
}

Progress::Task::~Task()
{
    if (m_progress)
        m_progress->onTaskRemoved(this);
}

double Progress::Task::progress() const
{
    if (m_steps == 0)
        return 0.0;
    // Only the share is limited, not the count: 5 of 4 steps gives 1.0.
    return std::clamp(static_cast<double>(m_currentStep) / m_steps, 0.0, 1.0);
}

void Progress::Task::incrementStep(int count)
{
    m_currentStep += count;
    reportUpdate();
}

void Progress::Task::setCurrentStep(int step)
{
    m_currentStep = step;
    reportUpdate();
}

void Progress::Task::setSteps(int current, int total)
{
    m_currentStep = current;
    m_steps = std::max(total, 0);
    reportUpdate();
}

void Progress::Task::setText(std::string text)
{
    m_text = std::move(text);
    reportUpdate();
}

bool Progress::Task::requestThreadSafety() const
{
    return m_progress && m_progress->onTaskRequestsThreadSafety(this);
}

void Progress::Task::reportUpdate() const
{
    if (m_progress)
        m_progress->onTaskUpdated(this);
}

}    // namespace Ombrelix
