/*
 * Shows one task's text over an endless progress bar and passes a click on Cancel to that task.
 * The task hooks of BusyDialog hand the task to the inner widget and take it away again, while the
 * caller shows and closes the window.
 */
#include "network/BusyDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace Ombrelix::Network {

class BusyDialog::Widget : public QWidget
{
public:
    Widget() : QWidget(nullptr, Qt::Dialog | Qt::FramelessWindowHint), m_label(new QLabel(this))
    {
        setObjectName("busyDialog");
        setWindowModality(Qt::ApplicationModal);
        auto* bar = new QProgressBar(this);
        // An empty range makes Qt show a moving bar without a percentage.
        bar->setRange(0, 0);
        auto* cancel = new QPushButton(tr("Cancel"), this);
        cancel->setObjectName("cancelButton");
        // Cancel only sets the task's flag; the window stays until close is called.
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (m_task)
                m_task->setWasCanceled(true);
        });
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_label);
        layout->addWidget(bar);
        layout->addWidget(cancel, 0, Qt::AlignRight);
    }

    void setTask(Task* task)
    {
        m_task = task;
        m_label->setText(task ? QString::fromStdString(task->text()) : QString());
    }

private:
    QLabel* m_label;
    Task* m_task = nullptr;
};

BusyDialog::BusyDialog() : m_widget(std::make_unique<Widget>()) {}

BusyDialog::~BusyDialog() = default;

void BusyDialog::show()
{
    m_widget->show();
}

void BusyDialog::close()
{
    m_widget->close();
}

void BusyDialog::onTaskAdded(Task* task)
{
    m_widget->setTask(task);
}

void BusyDialog::onTaskRemoved(Task const*)
{
    // Drops the bare pointer, so that a later click on Cancel does not reach a removed task.
    m_widget->setTask(nullptr);
}

}    // namespace Ombrelix::Network
