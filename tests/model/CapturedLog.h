/*
 * Registers a sink with the global log on construction and takes it out on destruction, so a test
 * sees what was logged in between and asks for it by level, category and exact text.
 */
#pragma once

#include "sdk/core/Log.h"

#include <algorithm>
#include <memory>
#include <string>

namespace Ombrelix::TestSupport {

/// Collects what is logged while it lives.
class CapturedLog
{
public:
    CapturedLog() : m_sink(std::make_shared<Log::CaptureSink>()) { Log::addSink(m_sink); }
    ~CapturedLog() { Log::removeSink(m_sink); }
    // A copy would share the sink, and the first of the two destroyed would remove it for both.
    CapturedLog(CapturedLog const&) = delete;
    CapturedLog& operator=(CapturedLog const&) = delete;

    std::size_t count(Log::Level level, std::string const& category, std::string const& message) const
    {
        auto const records = m_sink->records();
        return std::size_t(std::count_if(records.begin(), records.end(), [&](Log::Record const& record) {
            return record.level == level && record.category == category && record.message == message;
        }));
    }
    bool contains(Log::Level level, std::string const& category, std::string const& message) const { return count(level, category, message) > 0; }
    bool empty() const { return m_sink->records().empty(); }

private:
    std::shared_ptr<Log::CaptureSink> m_sink;
};

}    // namespace Ombrelix::TestSupport
