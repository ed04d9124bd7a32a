#pragma once

#include <string>

namespace Ombrelix::Dadoru {

/// True while the environment variable TEAMCITY_VERSION is set to a non-empty value: unattended runs open no box.
bool messageBoxesSuppressed();

/// The modal changelog offer for the running version; "Open Changelog" opens the local changelog in the browser.
void showChangelogBox();

/// A modal critical box titled "Error in " + title; the text is always logged as an error.
void showStartupError(std::string const& title, std::string const& text);

/// A modal Yes/No question; true for Yes. Unattended (boxes suppressed) the answer is No, so nothing outside the
/// machine is contacted or written without a person agreeing.
bool askToProceed(std::string const& text);

}    // namespace Ombrelix::Dadoru
