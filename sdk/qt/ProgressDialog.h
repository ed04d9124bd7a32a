#pragma once

#include "sdk/core/Progress.h"

#include <QString>
#include <Qt>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

class QProgressDialog;
class QWidget;

namespace Ombrelix {

/// A modal dialog that shows the latest task of a long operation: its text, and its steps as a bar (a busy bar for a
/// task without steps). Its Cancel button marks every shown task cancelled, and every task opened after it; the
/// operation looks at `Task::wasCanceled` and stops.
///
/// Tasks may be opened and updated from another thread: such updates are only recorded, and the GUI thread shows
/// them when it calls `refresh` (`QtHelpers::runInBackground` does). Updates on the GUI thread show at once and let
/// the event loop run, so that the dialog stays responsive while the GUI thread works.
class ProgressDialog : public Progress
{
public:
    /// A frameless dialog unless other `flags` are given. It appears with its first task.
    explicit ProgressDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::FramelessWindowHint);
    /// Makes the window of a frameless dialog without a parent (the busy dialog of requests) ahead, on the GUI thread:
    /// the next such dialog shows in it instead of making one (a quarter of a second of the window's thread on a
    /// loaded X server), and hands it on to the one after when it goes.
    static void makeWindowAhead();
    ~ProgressDialog() override;
    ProgressDialog(ProgressDialog const&) = delete;
    ProgressDialog& operator=(ProgressDialog const&) = delete;

    /// Without a Cancel button the operation runs to its end.
    void setCancellable(bool cancellable);
    /// Shows the dialog only once its tasks have run this long (0, the default: with the first task). Until it shows,
    /// updates on the GUI thread do not run the event loop, so that no input reaches the windows behind it; a short
    /// operation then neither maps a window nor lets the event loop draw anything before it ends.
    void setShowDelay(std::chrono::milliseconds delay) { m_showDelay = delay; }
    void setTitle(QString const& title);
    /// A line above the latest task's text that names the whole operation (the dataset being opened), so that its
    /// steps read as parts of it.
    void setHeading(QString const& heading);
    /// Whether its Cancel button was pressed while it showed a task.
    bool canceled() const;

    /// Shows what the tasks reported since the last call and passes a click on Cancel on to them. GUI thread.
    void refresh();
    /// Hides the dialog; a task added later shows it again.
    void close();

    /// The dialog itself, for whoever wants to look at it.
    QProgressDialog& dialog() const { return *m_dialog; }

protected:
    void onTaskAdded(Task* task) override;
    void onTaskUpdated(Task const* task) override;
    bool onTaskRequestsThreadSafety(Task const*) override { return true; }
    void onTaskRemoved(Task const* task) override;

private:
    struct Shown
    {
        QString text;
        int steps = 0;
        int currentStep = 0;
    };

    void record(Task const& task);
    bool onGuiThread() const;

    std::unique_ptr<QProgressDialog> m_dialog;
    /// Frameless and without a parent: its window is handed on when it goes.
    bool m_handsWindowOn = false;
    mutable std::mutex m_mutex;
    std::vector<Task*> m_tasks;
    Shown m_latest;
    bool m_changed = false;
    /// Cancel was clicked: tasks opened since are cancelled as they come.
    bool m_canceled = false;
    std::chrono::milliseconds m_showDelay{0};
    QString m_heading;
    /// When the first of the tasks now running was added.
    std::chrono::steady_clock::time_point m_since;
};

}    // namespace Ombrelix
