#pragma once

#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix::TestSupport {

/// Sets (or, with nothing, unsets) an environment variable for the life of the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment(std::string name, std::optional<std::string> const& value) : m_name(std::move(name))
    {
        if (char const* old = std::getenv(m_name.c_str()))
            m_old = old;
        set(value);
    }
    ~ScopedEnvironment() { set(m_old); }
    ScopedEnvironment(ScopedEnvironment const&) = delete;
    ScopedEnvironment& operator=(ScopedEnvironment const&) = delete;

private:
    void set(std::optional<std::string> const& value)
    {
        if (value)
            setenv(m_name.c_str(), value->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

/// Catches every log line, trace level included, while it lives.
class LogCapture
{
public:
    LogCapture() : m_level(Log::globalLevel())
    {
        Log::setGlobalLevel(Log::Trace);
        Log::addSink(m_sink);
    }
    ~LogCapture()
    {
        Log::removeSink(m_sink);
        Log::setGlobalLevel(m_level);
    }
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    /// Messages of one level and category, in order.
    std::vector<std::string> messages(Log::Level level, std::string const& category) const
    {
        std::vector<std::string> found;
        for (Log::Record const& record : m_sink->records())
            if (record.level == level && record.category == category)
                found.push_back(record.message);
        return found;
    }
    /// Every message of a level and above, whatever the category but `ignoredCategory`.
    std::vector<std::string> atLeast(Log::Level level, std::string const& ignoredCategory = {}) const
    {
        std::vector<std::string> found;
        for (Log::Record const& record : m_sink->records())
            if (record.level >= level && (ignoredCategory.empty() || record.category != ignoredCategory))
                found.push_back(record.message);
        return found;
    }

private:
    std::shared_ptr<Log::CaptureSink> m_sink = std::make_shared<Log::CaptureSink>();
    Log::Level m_level;
};

/// Global settings of their own for the running test.
/// Reads the settings file of the running test again, as the next process would.
inline void rereadSettings()
{
    std::string const name = std::string("Python-") + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-"
                             + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTest", name));
}

inline void useFreshSettings()
{
    rereadSettings();
    QFile::remove(QString::fromStdString(GlobalSettings::filePath()));
}

/// Writes an executable shell script.
inline void writeScript(QString const& path, std::string const& body)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("#!/bin/sh\n" + body).c_str());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}    // namespace Ombrelix::TestSupport
