#include "app/MainLoop.h"

#include "app/ExportCommand.h"

#include <iostream>
#include <optional>

namespace Ombrelix::Dadoru {

namespace {

/// Ends the program unsuccessfully with the message on standard error, whatever the log level, for whoever
/// started it from a shell or a script.
int fail(char const* message)
{
    std::cerr << message << std::endl;
    return 1;
}

struct CommandRunner
{
    std::optional<int> operator()(Args::OpenProjectCommand const&) const
    {
        return fail("Opening projects is not available yet.");
    }
    std::optional<int> operator()(Args::AnnotateCommand const&) const
    {
        return fail("Quick annotation is not available yet.");
    }
    // A failed export must not look like success to the script that ran it: it ends with a non-zero exit code.
    std::optional<int> operator()(Args::ExportCommand const& command) const
    {
        return runExportCommand(command, std::cout, std::cerr);
    }
    std::optional<int> operator()(Args::NoCommand const&) const { return std::nullopt; }
};

}    // namespace

int runMainLoop(Args::Command const& command)
{
    if (std::optional<int> const exitCode = std::visit(CommandRunner{}, command))
        return *exitCode;
    return fail("The start wizard is not available yet.");
}

}    // namespace Ombrelix::Dadoru
