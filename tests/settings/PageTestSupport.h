#pragma once

#include "sdk/core/Log.h"

#include <QWidget>

#include <memory>
#include <string>

namespace Ombrelix::TestSupport {

/// The child with that object name, failing the test when there is none.
template <class W>
W* child(QWidget const& root, char const* name)
{
    W* found = root.findChild<W*>(name);
    if (!found)
        throw std::runtime_error(std::string("no child named ") + name);
    return found;
}

inline bool isMarked(QWidget const* widget)
{
    return widget->styleSheet().startsWith("border-color: ");
}

/// Collects the log records written while it lives.
class LogRecords
{
public:
    LogRecords() : m_sink(std::make_shared<Log::CaptureSink>()) { Log::addSink(m_sink); }
    ~LogRecords() { Log::removeSink(m_sink); }
    LogRecords(LogRecords const&) = delete;
    LogRecords& operator=(LogRecords const&) = delete;

    int count(Log::Level level, std::string const& message) const
    {
        int n = 0;
        for (Log::Record const& record : m_sink->records())
            n += record.level == level && record.message == message;
        return n;
    }

private:
    std::shared_ptr<Log::CaptureSink> m_sink;
};

}    // namespace Ombrelix::TestSupport
