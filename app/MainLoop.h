#pragma once

#include "app/Command.h"

namespace Ombrelix::Dadoru {

/// Carries out the command given on the command line or by a share link, then (without one) what the user picks
/// in the start wizard; returns the exit code of the program. Runs on the GUI thread after start-up.
int runMainLoop(Args::Command const& command);

}    // namespace Ombrelix::Dadoru
