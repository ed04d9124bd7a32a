#pragma once

#include <QObject>

#include <functional>
#include <thread>

class QSocketNotifier;

namespace Ombrelix::Dadoru {

/// Ends the program on SIGTERM, SIGINT and SIGHUP (a logout, a kill from a shell, Ctrl+C in the terminal) without
/// saving anything: the signal is handed to the GUI thread, `release` runs there (it gives up what others would find
/// held, such as a server's dataset lock), every project lock of the process is released, and the process ends by the
/// same signal. A GUI thread that does not take it up within `gracePeriodMs` (busy starting, reading a file, or in a
/// long step) is not waited for: a watching thread then releases the project locks itself and ends the process, so a
/// signal ends the program within about a second at any moment. Once the GUI thread has taken it up, `release` gets
/// the time it takes, however loaded the machine, up to `releasePeriodMs` (a server that does not answer). Either way
/// "Ending on signal N without saving" goes to the log (to standard error before logging starts).
///
/// While an instance lives, those signals no longer end the process on the spot; its destructor restores what was
/// there before (instances nest: the one made at start-up, then the main loop's). `release` also runs when the
/// process ends through exit() while an instance lives (Qt does so when the display connection breaks).
class TerminationSignals : public QObject
{
public:
    static constexpr int gracePeriodMs = 1000;
    static constexpr int releasePeriodMs = 10000;

    explicit TerminationSignals(std::function<void()> release);
    ~TerminationSignals() override;
    TerminationSignals(TerminationSignals const&) = delete;
    TerminationSignals& operator=(TerminationSignals const&) = delete;

private:
    void terminate();
    void watch();
    static void releaseAtExit();

    std::function<void()> m_release;
    QSocketNotifier* m_notifier = nullptr;
    /// From the signal handler: to the GUI thread, and to the watching thread.
    int m_guiPipe[2] = {-1, -1};
    int m_watchPipe[2] = {-1, -1};
    std::thread m_watcher;
    TerminationSignals* m_outer = nullptr;
};

}    // namespace Ombrelix::Dadoru
