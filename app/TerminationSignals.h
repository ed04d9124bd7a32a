#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace Ombrelix::Dadoru {

/// Ends the program on SIGTERM, SIGINT and SIGHUP (a logout, a kill from a shell, Ctrl+C in the terminal) without
/// saving anything: the signal is handed to the GUI thread, `release` runs there (it gives up what others would find
/// held, such as the project's lock), and the process ends by the same signal. While an instance lives, those signals
/// no longer end the process on the spot; its destructor restores what was there before. `release` also runs when the
/// process ends through exit() while an instance lives (Qt does so when the display connection breaks).
class TerminationSignals : public QObject
{
public:
    explicit TerminationSignals(std::function<void()> release);
    ~TerminationSignals() override;
    TerminationSignals(TerminationSignals const&) = delete;
    TerminationSignals& operator=(TerminationSignals const&) = delete;

private:
    void terminate();
    static void releaseAtExit();

    std::function<void()> m_release;
    QSocketNotifier* m_notifier = nullptr;
};

}    // namespace Ombrelix::Dadoru
