#pragma once

#include "app/Command.h"

#include <iosfwd>

namespace Ombrelix::Dadoru {

/// Runs the headless export of the command line and returns the exit code: 0 with "Successfully exported <n>
/// datasets (<m> files)" on `out` when every dataset and data list was written; otherwise 1 with what went wrong on
/// `err`.
int runExportCommand(Args::ExportCommand const& command, std::ostream& out, std::ostream& err);

}    // namespace Ombrelix::Dadoru
