#pragma once

#include <string>

namespace Ombrelix::Dadoru {

/// True while the environment variable TEAMCITY_VERSION is set to a non-empty value: unattended runs open no box.
bool messageBoxesSuppressed();

/// The modal changelog offer for the running version; "Open Changelog" opens the local changelog in the browser.
/// Runs through `UI::execMessageBox`, so that tests can answer it.
void showChangelogBox();

/// A modal Yes/No question through `UI::execMessageBox`; true for Yes. Unattended (boxes suppressed) the answer is
/// No, so that nothing outside the machine is contacted or written without a person agreeing.
bool askToProceed(std::string const& text);

}    // namespace Ombrelix::Dadoru
