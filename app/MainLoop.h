#pragma once

#include "app/Args.h"
#include "app/ProjectWizardInfo.h"

namespace Ombrelix::Dadoru {

/// Carries out the command given on the command line or by a share link (a link's command only once the user
/// confirmed what it would contact or write), then, whenever no project is open, what `chooser` (the start wizard)
/// returns; each opened project is shown in its window until the window closes. Returns the exit code of the
/// program. Without a chooser, the program ends where the wizard would be shown. GUI thread, after start-up.
int runMainLoop(Args::ParsedArgs const& args, ProjectWizard::Chooser const& chooser);

}    // namespace Ombrelix::Dadoru
