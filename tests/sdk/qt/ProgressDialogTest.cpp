/*
 * Tests a progress dialog fed by tasks and the helpers that run work on another thread behind such
 * a dialog. Tasks may be opened, advanced and ended on a worker thread, but the widget changes on
 * the GUI thread, where refresh() carries over what was reported. Cancelling goes the other way:
 * the dialog is cancelled on the GUI thread and the work sees it through wasCanceled(). In the
 * background tests timers act as the user, because the calling thread is busy inside the helper
 * until the work ends.
 */
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/RunInBackground.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace Ombrelix::QtHelpers {
namespace {

// Returns the first visible progress dialog among the top-level windows, or null. It touches
// widgets, so it must run on the GUI thread.
QProgressDialog* visibleProgressDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

TEST(ProgressDialogTest, ShowsWhatAWorkerThreadReportsOnlyWhenRefreshed)
{
    ProgressDialog dialog;
    EXPECT_FALSE(dialog.dialog().isVisible());
    std::unique_ptr<Progress::Task> task;
    // Joined at once, so the report is complete before the checks, and a dialog still hidden
    // afterwards is not a matter of timing.
    std::thread([&] {
        task = dialog.addTask(4, "Converting");
        task->incrementStep(3);
    }).join();
    EXPECT_FALSE(dialog.dialog().isVisible());
    dialog.refresh();
    EXPECT_TRUE(dialog.dialog().isVisible());
    EXPECT_EQ(dialog.dialog().labelText(), "Converting");
    EXPECT_EQ(dialog.dialog().maximum(), 4);
    EXPECT_EQ(dialog.dialog().value(), 3);
    // The cancel is handed to the task by the refresh that follows.
    dialog.dialog().cancel();
    dialog.refresh();
    EXPECT_TRUE(task->wasCanceled());
}

TEST(ProgressDialogTest, GoesWhenTheLastTaskEnds)
{
    ProgressDialog dialog;
    // Opened on the GUI thread, so the dialog shows without a call to refresh().
    std::unique_ptr<Progress::Task> outer = dialog.addTask(2, "Saving");
    EXPECT_TRUE(dialog.dialog().isVisible());
    // The inner task is opened and ended in one statement.
    dialog.addTask(1, "Writing the image").reset();
    EXPECT_TRUE(dialog.dialog().isVisible()) << "the outer task still runs";
    outer.reset();
    EXPECT_FALSE(dialog.dialog().isVisible()) << "a finished bar would stand in front of the box that reports the outcome";

    std::unique_ptr<Progress::Task> next;
    std::thread([&] {
        next = dialog.addTask(1, "Uploading");
    }).join();
    dialog.refresh();
    EXPECT_TRUE(dialog.dialog().isVisible());
    // A task that ends on a worker thread leaves the dialog standing until the next refresh.
    std::thread([&] { next.reset(); }).join();
    dialog.refresh();
    EXPECT_FALSE(dialog.dialog().isVisible());
}

TEST(ProgressDialogTest, WithAShowDelayItStaysHiddenAndRunsNoEventLoopUntilDue)
{
    ProgressDialog dialog;
    dialog.setShowDelay(std::chrono::milliseconds(300));
    bool delivered = false;
    // A zero timer fires as soon as events are processed, so the flag tells whether an event loop
    // has run.
    QTimer::singleShot(0, [&delivered] { delivered = true; });
    std::unique_ptr<Progress::Task> task = dialog.addTask(3, "Loading");
    task->incrementStep();
    EXPECT_FALSE(dialog.dialog().isVisible());
    EXPECT_FALSE(delivered) << "the event loop ran behind a dialog that is not shown";

    // 350 ms is past the delay of 300 ms, but the dialog still needs the next step to notice that
    // it is due.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    task->incrementStep();
    EXPECT_TRUE(dialog.dialog().isVisible());
    EXPECT_EQ(dialog.dialog().labelText(), "Loading");
    // The step made while hidden counts as well: 1 + 1 = 2.
    EXPECT_EQ(dialog.dialog().value(), 2);
    EXPECT_TRUE(delivered);
    task.reset();
    EXPECT_FALSE(dialog.dialog().isVisible());
}

// The busy dialog of requests (frameless, without a parent) shows in a window made ahead and hands it on to the next
// one, which shows as a new dialog would; a dialog with a parent makes its own.
TEST(ProgressDialogTest, ShowsInAWindowMadeAheadAndHandsItOnAsNew)
{
    ProgressDialog::makeWindowAhead();
    WId made = 0;
    {
        ProgressDialog first;
        // This attribute is set once a widget has its native window, before it is ever shown.
        ASSERT_TRUE(first.dialog().testAttribute(Qt::WA_WState_Created)) << "no window made ahead";
        // internalWinId() just reads the id, whereas winId() would create a window and spoil the
        // check.
        made = first.dialog().internalWinId();
        // Title, missing cancel button, progress and cancelled state are all changed here, so that
        // the second dialog can show that none of them is carried over. At the end of the block
        // the task goes before the dialog, being declared later.
        first.setTitle("Saving");
        first.setCancellable(false);
        std::unique_ptr<Progress::Task> task = first.addTask(3, "Uploading");
        task->incrementStep();
        EXPECT_TRUE(first.dialog().isVisible());
        first.dialog().cancel();
    }
    ProgressDialog second;
    // The same id proves that the native window was reused and not made again.
    EXPECT_EQ(second.dialog().internalWinId(), made);
    EXPECT_FALSE(second.dialog().isVisible());
    EXPECT_FALSE(second.dialog().wasCanceled());
    EXPECT_TRUE(second.dialog().windowTitle().isEmpty());
    std::unique_ptr<Progress::Task> task = second.addTask(2, "Loading");
    EXPECT_TRUE(second.dialog().isVisible());
    EXPECT_EQ(second.dialog().labelText(), "Loading");
    EXPECT_EQ(second.dialog().value(), 0);
    // The first dialog had its cancel button switched off; here it must be back.
    auto* const cancel = second.dialog().findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isVisible());

    QWidget parent;
    ProgressDialog owned(&parent);
    EXPECT_FALSE(owned.dialog().testAttribute(Qt::WA_WState_Created));
}

TEST(RunInBackgroundTest, ReturnsTheResultOfWorkDoneOffTheGuiThread)
{
    std::thread::id const gui = std::this_thread::get_id();
    // The work returns the id of the thread it ran on, which is then compared with the caller's.
    std::optional<std::thread::id> const worker =
        runInBackground({"Loading project...", "Loading project", nullptr, false}, [](Progress::Task&) { return std::this_thread::get_id(); });
    ASSERT_TRUE(worker);
    EXPECT_NE(*worker, gui);
    // No dialog may be left visible when the helper returns.
    EXPECT_EQ(visibleProgressDialog(), nullptr);
}

TEST(RunInBackgroundTest, ThrowsTheWorksExceptionOnTheCallingThread)
{
    // The exception is thrown on the worker and must reach the caller with its type intact.
    EXPECT_THROW(runInBackground({"Loading", {}, nullptr, false}, [](Progress::Task&) -> int { throw std::runtime_error("unreadable"); }), std::runtime_error);
}

TEST(RunInBackgroundTest, CancelIsSeenByTheWorkAndEmptiesTheResult)
{
    // Atomic because the worker writes it and the test's thread reads it.
    std::atomic<bool> sawCancel = false;
    QString shownText;
    // Fires on the GUI thread while runInBackground() waits for the work, which requires that wait
    // to process events.
    QTimer::singleShot(50, [&] {
        if (QProgressDialog* dialog = visibleProgressDialog())
        {
            shownText = dialog->labelText();
            dialog->cancel();
        }
    });
    // The loop ends on a cancel alone, so returning at all shows that the cancel reached the
    // worker. The work returns no value; the optional<bool> merely tells whether it was completed.
    std::optional<bool> const result = runInBackground({"Checking server...", {}, nullptr, true}, [&](Progress::Task& task) {
        while (!task.wasCanceled())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sawCancel = true;
    });
    EXPECT_FALSE(result);
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(shownText, "Checking server...");
}

TEST(RunInBackgroundTest, WorkThatOpensItsOwnTasksShowsThemAndEveryTaskAfterACancelIsCancelled)
{
    QString shownText;
    QTimer poll;
    // Polls until the label shows the task's own text, since the dialog may first appear with the
    // general one.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QProgressDialog* dialog = visibleProgressDialog(); dialog && dialog->labelText() == "Downloading Liver...")
        {
            shownText = dialog->labelText();
            dialog->cancel();
        }
    });
    poll.start(10);
    std::atomic<bool> laterTaskCancelled = false;
    std::optional<bool> const result = runInBackgroundWithProgress({"Downloading models...", {}, nullptr, true}, [&](Progress& progress) {
        {
            // The inner block ends this task before the next is opened, so the later one starts
            // after the cancel with no task beside it.
            std::unique_ptr<Progress::Task> first = progress.addBusyIndicator("Downloading Liver...");
            while (!first->wasCanceled())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The next model's task: cancelled as it opens, before any refresh could mark it.
        laterTaskCancelled = progress.addBusyIndicator("Downloading Spleen...")->wasCanceled();
        // The work returns a value in spite of the cancel, yet the caller must get an empty
        // result.
        return true;
    });
    poll.stop();
    EXPECT_FALSE(result);
    EXPECT_EQ(shownText, "Downloading Liver...");
    EXPECT_TRUE(laterTaskCancelled);
}

TEST(RunInBackgroundTest, AStepWithinAnOperationsDialogShowsThereAloneAndItsCancelEndsTheStep)
{
    ProgressDialog opening;
    opening.setCancellable(true);
    opening.setHeading("Opening \u201ccase\u201d\u2026");
    // Has 2 steps, while the step's own task further down has 10; the poll tells them apart by the
    // dialog's maximum.
    std::unique_ptr<Progress::Task> image = opening.addTask(2, "Loading the image...");
    int dialogs = 0;
    QString shownText;
    int shownMaximum = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        int visible = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
                ++visible;
        // Keeps the highest number of dialogs seen at one time, so a second one that shows briefly
        // between other polls still counts.
        dialogs = std::max(dialogs, visible);
        // The check for an empty text makes this branch run once, when the step's task has reached
        // the dialog.
        if (opening.dialog().isVisible() && opening.dialog().maximum() == 10 && shownText.isEmpty())
        {
            shownText = opening.dialog().labelText();
            shownMaximum = opening.dialog().maximum();
            opening.dialog().cancel();
        }
    });
    poll.start(10);
    std::atomic<bool> sawCancel = false;
    // The last field hands over the operation's dialog, so the step reports there instead of
    // opening another.
    std::optional<bool> const result = runInBackgroundWithProgress({"Loading the labels...", {}, nullptr, true, {}, &opening}, [&](Progress& progress) {
        // The step's own task, with steps: the operation's dialog shows them under the step's text.
        std::unique_ptr<Progress::Task> download = progress.addTask(10, "Downloading image...");
        download->setCurrentStep(4);
        while (!download->wasCanceled())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sawCancel = true;
        return true;
    });
    poll.stop();
    EXPECT_FALSE(result);
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(dialogs, 1) << "a dialog of the step's own beside the operation's";
    // Heading and step text make up the label; the inner task's "Downloading image..." does not
    // appear.
    EXPECT_EQ(shownText, "Opening \u201ccase\u201d\u2026\nLoading the labels...");
    EXPECT_EQ(shownMaximum, 10);
}

}    // namespace
}    // namespace Ombrelix::QtHelpers
