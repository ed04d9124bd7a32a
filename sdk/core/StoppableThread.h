#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace Ombrelix::Threading {

/// A thread that can be asked to stop. The handle starts the body on a new thread at construction; destroying the
/// handle asks the body to stop and waits until it has returned. The body learns of the request through
/// `isStopRequested()`, which reads the stop flag of the thread it runs on, so code deep inside a computation (a
/// progress receiver) can ask without knowing the handle. An exception that escapes the body is logged under
/// "Core.Threading.StoppableThread" and ends the thread.
class StoppableThread
{
public:
    explicit StoppableThread(std::function<void()> body);
    ~StoppableThread();
    StoppableThread(StoppableThread const&) = delete;
    StoppableThread& operator=(StoppableThread const&) = delete;

    void requestStop() { m_stop.store(true); }
    /// True from the start of the body until it has returned.
    bool isRunning() const { return m_running.load(); }

    /// Makes `isStopRequested()` on the calling thread read this flag (the wrapper does it for its body).
    static void setSignalRef(std::atomic<bool>& flag);
    /// Whether the stop flag of the calling thread is set; false on a thread without one.
    static bool isStopRequested();

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

/// Thrown by a body to end itself at once; logged as "Thread interrupted.".
struct ThreadInterrupted
{
};

}    // namespace Ombrelix::Threading
