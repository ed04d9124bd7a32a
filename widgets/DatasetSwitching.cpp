// Switching the project's current dataset under a modal progress dialog.
#include "model/Project.h"

#include "sdk/core/Progress.h"
#include "widgets/UiHelpers.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <algorithm>
#include <vector>

namespace Ombrelix {

namespace {

/// A frameless modal dialog showing the latest task of a load; its Cancel marks the shown tasks cancelled.
class LoadProgressDialog : public Progress
{
public:
    explicit LoadProgressDialog(QWidget* parent) : m_dialog(parent, Qt::FramelessWindowHint)
    {
        m_dialog.setWindowModality(Qt::ApplicationModal);
        m_dialog.setMinimumDuration(0);
        m_dialog.setAutoReset(false);
        m_dialog.setAutoClose(false);
    }

protected:
    void onTaskAdded(Task* task) override
    {
        m_tasks.push_back(task);
        show(*task);
    }

    void onTaskUpdated(Task const* task) override
    {
        show(*task);
        QCoreApplication::processEvents();
        if (m_dialog.wasCanceled())
            for (Task* shown : m_tasks)
                shown->setWasCanceled(true);
    }

    bool onTaskRequestsThreadSafety(Task const*) override { return false; }

    void onTaskRemoved(Task const* task) override { m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), task), m_tasks.end()); }

private:
    void show(Task const& task)
    {
        m_dialog.setLabelText(QString::fromStdString(task.text()));
        m_dialog.setRange(0, std::max(task.steps(), 0));
        m_dialog.setValue(std::min(task.currentStep(), task.steps()));
    }

    QProgressDialog m_dialog;
    std::vector<Task*> m_tasks;
};

}    // namespace

void Project::switchDataSetWithProgress(DataDescriptor& descriptor, QWidget* parent)
{
    std::string error;
    {
        LoadProgressDialog dialog(UI::getProgressParent(parent));
        auto loaded = loadDataSet(descriptor, &dialog);
        if (!loaded)
            error = loaded.error();
    }
    // A cancel is the user's own choice and needs no box.
    if (!error.empty() && error != "INTERRUPTED")
        UI::showError("Load Dataset", QString::fromStdString(error));
}

}    // namespace Ombrelix
