#pragma once

#include "app/Command.h"
#include "app/ShareLinkReview.h"
#include "sdk/core/Expected.h"

#include <optional>

namespace Ombrelix::Dadoru::Args {

/// The parsed command line.
struct ParsedArgs
{
    Command command = NoCommand{};
    /// Log level 0 (trace) to 6 (quiet); absent when none was given.
    std::optional<int> verbosity;
    bool printVersion = false;
    /// Present exactly when the command came from a share link: what must be confirmed before acting on it.
    std::optional<ShareLinkReview> shareLinkReview;
};

/// Parses the process arguments (the first is the program name). An argument that is a share link becomes the
/// command; options may stand before or after it, a subcommand may not. On help or on an error the result is the
/// exit code, after the help text went to standard output or the message to standard error.
Utils::Expected<ParsedArgs, int> parse(int argc, char** argv);

}    // namespace Ombrelix::Dadoru::Args
