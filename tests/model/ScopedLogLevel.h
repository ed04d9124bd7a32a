#pragma once

#include "sdk/core/Log.h"

namespace Ombrelix::TestSupport {

/// Lets messages of `level` and above through while it lives.
class ScopedLogLevel
{
public:
    explicit ScopedLogLevel(Log::Level level) : m_previous(Log::globalLevel()) { Log::setGlobalLevel(level); }
    ~ScopedLogLevel() { Log::setGlobalLevel(m_previous); }
    ScopedLogLevel(ScopedLogLevel const&) = delete;
    ScopedLogLevel& operator=(ScopedLogLevel const&) = delete;

private:
    Log::Level m_previous;
};

}    // namespace Ombrelix::TestSupport
