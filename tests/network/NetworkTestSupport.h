#pragma once

#include "network/Request.h"

#include "sdk/core/Log.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace Ombrelix::Testing {

/// Collects log lines at `level` and above while it lives, then restores the previous level.
class LogCapture
{
public:
    explicit LogCapture(Log::Level level = Log::Trace) : m_previous(Log::globalLevel())
    {
        Log::setGlobalLevel(level);
        Log::addSink(m_sink);
    }
    ~LogCapture()
    {
        Log::removeSink(m_sink);
        Log::setGlobalLevel(m_previous);
    }

    std::vector<std::string> lines(Log::Level level) const
    {
        std::vector<std::string> result;
        for (Log::Record const& record : m_sink->records())
            if (record.level == level)
                result.push_back(record.message);
        return result;
    }
    bool contains(std::string const& text) const
    {
        auto const records = m_sink->records();
        return std::any_of(records.begin(), records.end(), [&](Log::Record const& record) { return record.message.find(text) != std::string::npos; });
    }
    std::size_t count(std::string const& text) const
    {
        auto const records = m_sink->records();
        return static_cast<std::size_t>(
            std::count_if(records.begin(), records.end(), [&](Log::Record const& record) { return record.message.find(text) != std::string::npos; }));
    }
    void clear() { m_sink->clear(); }

private:
    Log::Level m_previous;
    std::shared_ptr<Log::CaptureSink> m_sink = std::make_shared<Log::CaptureSink>();
};

/// The calling thread's request handle for the length of a scope.
struct ThreadRequests
{
    ThreadRequests() { Network::initManager(); }
    ~ThreadRequests() { Network::deinitManager(); }
};

/// Runs `work` on a thread of its own with a request handle and returns what it returned (an exception is thrown
/// again here): a test's own requests, which set up the server or look at what it holds, never start on the GUI
/// thread, where the request layer refuses them.
template <class Work>
auto offGuiThread(Work&& work) -> std::invoke_result_t<Work&>
{
    using Result = std::invoke_result_t<Work&>;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    std::thread thread([&] {
        Network::ThreadManagerScope const handle;
        try
        {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                result.emplace(work());
        }
        catch (...)
        {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>)
        return std::move(*result);
}

inline std::string textOf(std::vector<std::uint8_t> const& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

/// Runs network_request_probe (built beside the tests) with CURL_CA_BUNDLE set to `bundle` (unset when empty): one
/// GET per URL, one "<status> <body>" line each.
inline QStringList runRequestProbe(QString const& bundle, QStringList const& urls)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("CURL_CA_BUNDLE");
    if (!bundle.isEmpty())
        environment.insert("CURL_CA_BUNDLE", bundle);
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationDirPath() + "/network_request_probe", urls);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

}    // namespace Ombrelix::Testing

namespace Ombrelix::Testing {

/// Calls `onUpdate` with its task on every update the request layer reports.
class UpdateHook : public Progress
{
public:
    explicit UpdateHook(std::function<void(Progress::Task&)> onUpdate) : m_onUpdate(std::move(onUpdate)) {}

protected:
    void onTaskAdded(Task* task) override { m_task = task; }
    void onTaskUpdated(Task const*) override
    {
        if (m_task)
            m_onUpdate(*m_task);
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return true; }
    void onTaskRemoved(Task const*) override { m_task = nullptr; }

private:
    std::function<void(Progress::Task&)> m_onUpdate;
    Task* m_task = nullptr;
};

}    // namespace Ombrelix::Testing
