/*
 * Runs a body on its own thread and lets code at any depth of it poll for a stop. A thread-local
 * pointer leads to the handle's flag, which the destructor sets before it joins, so destruction
 * lasts as long as the body takes to return.
 */
#include "sdk/core/StoppableThread.h"

#include "sdk/core/Log.h"

#include <exception>

namespace Ombrelix::Threading {

namespace {

thread_local std::atomic<bool>* t_stopFlag = nullptr;

char const* const category = "Core.Threading.StoppableThread";

}    // namespace

StoppableThread::StoppableThread(std::function<void()> body)
    : m_thread([this, body = std::move(body)] {
          setSignalRef(m_stop);
          // An exception that leaves the function of a std::thread terminates the process, so none
          // may pass this block.
          try
          {
              body();
          }
          catch (ThreadInterrupted const&)
          {
              Log::debug(category, "Thread interrupted.");
          }
          catch (std::exception const& error)
          {
              Log::error(category, "Caught unhandled exception in thread: {}", error.what());
          }
          catch (...)
          {
              Log::error(category, "Caught unhandled exception in thread.");
          }
          t_stopFlag = nullptr;
          m_running.store(false);
      })
{
}

StoppableThread::~StoppableThread()
{
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void StoppableThread::setSignalRef(std::atomic<bool>& flag)
{
    // Only the address is kept: the flag must outlive its use by this thread.
    t_stopFlag = &flag;
}

bool StoppableThread::isStopRequested()
{
    return t_stopFlag && t_stopFlag->load();
}

}    // namespace Ombrelix::Threading
