#pragma once

#include "sdk/io/ReaderProcess.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace Ombrelix::TestSupport {

/// The process ids of the reader processes started by `parent`.
inline std::vector<pid_t> readersOf(pid_t parent)
{
    std::vector<pid_t> readers;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error))
    {
        std::string commandLine;
        try
        {
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            commandLine.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        catch (std::ios_base::failure const&)    // the process ended while its command line was read
        {
            continue;
        }
        std::string const tail = std::string(1, '\0') + std::to_string(parent) + '\0';
        if (commandLine.find("ombrelix-reader") != std::string::npos && commandLine.size() > tail.size()
            && commandLine.compare(commandLine.size() - tail.size(), tail.size(), tail) == 0)
            readers.push_back(pid_t(std::stoi(entry.path().filename().string())));
    }
    return readers;
}

/// Whether `condition` holds within `limit`, asked every 20 ms.
template <class Condition>
bool within(std::chrono::seconds limit, Condition condition)
{
    auto const end = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// Has the readers that `borrowReader` keeps idle started and waits until they run and no used reader waits to be
/// replaced: a reader takes the environment it was started with, so a test that sets OMBRELIX_READER_FAULT calls this
/// first, lest a reader started in the background meanwhile (in place of one a load gave back) carry the fault into a
/// later test's load.
inline bool idleReadersUp()
{
    IO::startIdleReaders();
    return within(std::chrono::seconds(30), [] { return IO::idleReadersSettled() && readersOf(::getpid()).size() >= 2; });
}

}    // namespace Ombrelix::TestSupport
