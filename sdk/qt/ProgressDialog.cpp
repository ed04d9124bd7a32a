#include "sdk/qt/ProgressDialog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProgressBar>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

namespace Ombrelix {

namespace {

/// The dialog's bar. Without steps it moves a plain block to and fro, ten frames a second: the style's own busy bar
/// repaints itself many times a second with antialiased stripes, and that cost the window more than the wait it shows.
class ProgressBar : public QProgressBar
{
public:
    explicit ProgressBar(QWidget* parent) : QProgressBar(parent)
    {
        m_frames.setInterval(100);
        QObject::connect(&m_frames, &QTimer::timeout, this, [this] {
            if (maximum() == minimum())
                update();
        });
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (maximum() != minimum())
            return QProgressBar::paintEvent(event);
        QPainter painter(this);
        painter.fillRect(rect(), palette().base());
        painter.setPen(palette().mid().color());
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        int const block = std::max(width() / 4, 1);
        int const travel = std::max(width() - 2 - block, 1);
        // Across and back in two seconds.
        int const position = int(m_shown.elapsed() % 2000 * 2 * travel / 2000);
        int const left = 1 + (position < travel ? position : 2 * travel - position);
        painter.fillRect(QRect(left, 1, block, height() - 2), palette().highlight());
    }
    void showEvent(QShowEvent* event) override
    {
        QProgressBar::showEvent(event);
        m_shown.start();
        m_frames.start();
    }
    void hideEvent(QHideEvent* event) override
    {
        m_frames.stop();
        QProgressBar::hideEvent(event);
    }

private:
    QTimer m_frames;
    QElapsedTimer m_shown;
};

bool onApplicationThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

std::unique_ptr<QProgressDialog> makeDialog(QWidget* parent, Qt::WindowFlags flags)
{
    auto dialog = std::make_unique<QProgressDialog>(parent, flags);
    dialog->setObjectName("progressDialog");
    dialog->setBar(new ProgressBar(dialog.get()));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    // A QProgressDialog shows itself on a timer after construction; this one appears with its first task instead.
    dialog->reset();
    return dialog;
}

/// A frameless dialog without a parent whose window is made, waiting for the next dialog of that kind (GUI thread).
QPointer<QProgressDialog>& spareDialog()
{
    static QPointer<QProgressDialog> spare;
    return spare;
}

}    // namespace

ProgressDialog::ProgressDialog(QWidget* parent, Qt::WindowFlags flags)
    : m_handsWindowOn(!parent && flags == Qt::FramelessWindowHint && onApplicationThread())
{
    if (m_handsWindowOn && spareDialog())
        m_dialog.reset(std::exchange(spareDialog(), nullptr).data());
    else
        m_dialog = makeDialog(parent, flags);
}

ProgressDialog::~ProgressDialog()
{
    if (!m_handsWindowOn || spareDialog() || m_dialog->parentWidget())
        return;
    // Handed on as a new dialog would be, its window kept.
    m_dialog->hide();
    m_dialog->reset();
    m_dialog->setLabelText(QString());
    m_dialog->setWindowTitle(QString());
    m_dialog->setCancelButtonText(QProgressDialog::tr("Cancel"));
    spareDialog() = m_dialog.release();
}

void ProgressDialog::makeWindowAhead()
{
    if (!onApplicationThread())
        return;
    // A spare left goes as the event loop ends, before the application (a dialog taken goes with its taker).
    static bool const dropsSpare = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                                    [] { delete std::exchange(spareDialog(), nullptr).data(); });
    (void)dropsSpare;
    if (!spareDialog())
        spareDialog() = makeDialog(nullptr, Qt::FramelessWindowHint).release();
    // A dialog handed on that never showed has no window yet.
    (void)spareDialog()->winId();
}

void ProgressDialog::setCancellable(bool cancellable)
{
    if (cancellable)
        m_dialog->setCancelButtonText(QObject::tr("Cancel"));
    else
        m_dialog->setCancelButton(nullptr);
}

void ProgressDialog::setTitle(QString const& title)
{
    m_dialog->setWindowTitle(title);
}

void ProgressDialog::setHeading(QString const& heading)
{
    m_heading = heading;
}

bool ProgressDialog::canceled() const
{
    std::lock_guard lock(m_mutex);
    return m_canceled;
}

bool ProgressDialog::onGuiThread() const
{
    return onApplicationThread();
}

void ProgressDialog::record(Task const& task)
{
    m_latest = {QString::fromStdString(task.text()), std::max(task.steps(), 0), std::min(task.currentStep(), task.steps())};
    m_changed = true;
}

void ProgressDialog::onTaskAdded(Task* task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty())
            m_since = std::chrono::steady_clock::now();
        m_tasks.push_back(task);
        if (m_canceled)
            task->setWasCanceled(true);
        record(*task);
    }
    if (onGuiThread())
        refresh();
}

void ProgressDialog::onTaskUpdated(Task const* task)
{
    {
        std::lock_guard lock(m_mutex);
        record(*task);
    }
    if (!onGuiThread())
        return;
    refresh();
    if (!m_dialog->isVisible())
        return;
    QCoreApplication::processEvents();
    refresh();
}

void ProgressDialog::onTaskRemoved(Task const* task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.erase(std::remove(m_tasks.begin(), m_tasks.end(), task), m_tasks.end());
    }
    if (onGuiThread())
        refresh();
}

void ProgressDialog::refresh()
{
    std::optional<Shown> shown;
    bool idle = false;
    {
        std::lock_guard lock(m_mutex);
        idle = m_tasks.empty();
        // Not yet due: what was recorded waits for the refresh that shows the dialog.
        if (!idle && !m_dialog->isVisible() && std::chrono::steady_clock::now() - m_since < m_showDelay)
            return;
        m_canceled = m_canceled || m_dialog->wasCanceled();
        if (m_canceled)
            for (Task* task : m_tasks)
                task->setWasCanceled(true);
        if (m_changed)
            shown = m_latest;
        m_changed = false;
    }
    // With no work left the finished bar goes, so that a message about the outcome is not shown behind it.
    if (idle)
    {
        m_dialog->hide();
        return;
    }
    // Outside the lock: a modal QProgressDialog runs the event loop while it takes a value.
    if (!shown)
        return;
    m_dialog->setLabelText(m_heading.isEmpty() ? shown->text : m_heading + "\n" + shown->text);
    m_dialog->setRange(0, shown->steps);
    m_dialog->setValue(shown->currentStep);
    if (!m_dialog->isVisible())
        m_dialog->show();
}

void ProgressDialog::close()
{
    m_dialog->hide();
}

}    // namespace Ombrelix
