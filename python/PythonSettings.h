#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Parameter.h"

#include <string>
#include <vector>

namespace Ombrelix {

/// The persistent settings of the Python plug-in. Constructing a record loads the stored values from the global
/// settings under its settings name (`GlobalSettings::settingsName<PythonSettings>()`); destroying it stores all
/// values back. Records are short-lived: when two live at once, the one destroyed last decides what stays stored.
///
/// An environment is the path of a Python interpreter executable or of a Python shared library (a library the
/// loader finds by its bare name may be named so).
class PythonSettings : public Configurable
{
public:
    enum class ConsoleType : int
    {
        None = 0,
        Standard = 1,
        IPython = 2,
    };

    PythonSettings();
    ~PythonSettings() override;

    /// The parameters, then the block's own label "Python" (the title of the settings page). Nothing for null.
    void configuration(Properties* properties) const override;

    /// `environments` as a list; empty when the text is not a list.
    std::vector<std::string> environmentsList() const;
    /// Stores the list in `environments` (a change is signalled only when the text differs).
    void setEnvironmentsList(std::vector<std::string> const& list);

    /// Fills `environments` with the Python libraries the loader finds by the names "libpython3.N[m].so[.1]" for
    /// N from 14 down to 10: each by the full path of the file loaded, else by its bare name (logged at debug level).
    /// The list is replaced, also by an empty one; when no environment is active, the first one found becomes it.
    void autoDetectPythonEnvironments();

    Parameter<ConsoleType> consoleType{"consoleType", ConsoleType::None};
    Parameter<std::string> consoleStartupCommands{"consoleStartupCommands", ""};
    Parameter<std::string> startupScript{"startupScript", ""};
    Parameter<bool> dontModifySysPath{"dontModifySysPath", false};
    Parameter<std::string> activeEnvironment{"activeEnvironment", ""};
    Parameter<std::string> environments{"environments", ""};
    Parameter<bool> lastInitializationCrashed{"lastInitializationCrashed", false};
};

}    // namespace Ombrelix
