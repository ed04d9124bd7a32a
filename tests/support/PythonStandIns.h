#pragma once

#include "sdk/python/PythonInterpreterInterface.h"

#include <memory>
#include <string>

namespace Ombrelix::TestSupport {

/// An interpreter that runs nothing and counts the guards taken, for runs whose Python bridge is a stand-in too.
struct StandInInterpreter : PythonInterpreterInterface
{
    std::string pythonVersion() const override { return "3.11"; }
    std::string const& pluginDirectory() const override { return folder; }
    std::unique_ptr<Guard> scopedGuard() override
    {
        ++guards;
        return std::make_unique<Guard>();
    }
    void runFile(std::string const&) override {}
    void runCode(std::string const&) override {}
    void finishInitialization() override {}
    void setApplicationController(ApplicationController&) override {}

    std::string folder;
    int guards = 0;
};

}    // namespace Ombrelix::TestSupport
