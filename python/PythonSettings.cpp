/*
 * Ties the stored settings to the lifetime of a record and converts the environment list to and
 * from its text form. The constructor registers the parameters, describes them for the settings
 * form and loads last, so stored values replace the defaults.
 */
#include "python/PythonSettings.h"

#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Properties.h"
#include "sdk/core/String.h"

namespace Ombrelix {

namespace {

/// Lists travel through a scratch block, so that the text form is exactly the one the property tree uses.
constexpr char scratchKey[] = "e";

}    // namespace

PythonSettings::PythonSettings()
{
    // Names each parameter the class declares; a new one has to be added here too.
    for (ParameterBase* parameter : std::initializer_list<ParameterBase*>{&consoleType, &consoleStartupCommands, &startupScript, &dontModifySysPath,
                                                                          &activeEnvironment, &environments, &lastInitializationCrashed})
        registerParameter(parameter);

    consoleType.setType(PropertiesDetail::ChoiceParamType);
    consoleType.setLabel("Console");
    consoleType.setAttribute("values", "None, Standard, IPython");
    // Keys and labels pair up by position, so both lists must keep the same order.
    consoleType.setAttribute("keys", String::join(std::vector<ConsoleType>{ConsoleType::None, ConsoleType::Standard, ConsoleType::IPython}, ","));
    consoleStartupCommands.setLabel("Console Startup Commands");
    startupScript.setType(PropertiesDetail::PathParamType);
    startupScript.setLabel("Startup Script");
    startupScript.setAttribute("filter", "Python Script (*.py);;All Files (*)");
    dontModifySysPath.setLabel("Do not modify sys.path of embedded Python interpreter");
    dontModifySysPath.setAttribute("tooltip", "Enable this if you have issue with virtual environments.");
    // This and the crash mark are kept by the plug-in itself, not typed in by the user.
    environments.setAttribute("hidden", "true");
    lastInitializationCrashed.setAttribute("hidden", "true");

    GlobalSettings::load(GlobalSettings::settingsName<PythonSettings>(), *this);
}

PythonSettings::~PythonSettings()
{
    // chooseEnvironment() relies on this to save what it changed.
    GlobalSettings::store(GlobalSettings::settingsName<PythonSettings>(), *this);
}

void PythonSettings::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Configurable::configuration(properties);
    properties->setAttributes({{"label", "Python"}});
}

std::vector<std::string> PythonSettings::environmentsList() const
{
    Properties scratch;
    scratch.setParam(scratchKey, environments.value());
    std::vector<std::string> list;
    // The result needs no check: the list starts empty, which is the answer for unreadable text.
    scratch.param(scratchKey, list);
    return list;
}

void PythonSettings::setEnvironmentsList(std::vector<std::string> const& list)
{
    Properties scratch;
    scratch.setParam(scratchKey, list);
    // If the conversion fails, the old text stays.
    if (std::string text; scratch.param(scratchKey, text))
        environments = text;
}

}    // namespace Ombrelix
