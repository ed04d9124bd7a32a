#pragma once

#include <exception>
#include <utility>

namespace Ombrelix::Utils {

/// Runs a callable when the scope ends, normally or by an exception, unless dismissed.
template <class F>
class ScopeGuard
{
public:
    explicit ScopeGuard(F onExit) : m_onExit(std::move(onExit)) {}
    ScopeGuard(ScopeGuard const&) = delete;
    ScopeGuard& operator=(ScopeGuard const&) = delete;

    ~ScopeGuard() noexcept(false)
    {
        if (!m_active)
            return;
        // Never throw out of a destructor that runs during unwinding.
        if (std::uncaught_exceptions() > m_exceptionsAtStart)
        {
            try
            {
                m_onExit();
            }
            catch (...)
            {
            }
        }
        else
            m_onExit();
    }

    void dismiss() { m_active = false; }

private:
    F m_onExit;
    bool m_active = true;
    int m_exceptionsAtStart = std::uncaught_exceptions();
};

}    // namespace Ombrelix::Utils
