#pragma once

#include "sdk/plugin/PluginManager.h"

#include <QStringList>

#include <ostream>
#include <string>
#include <vector>

namespace Ombrelix {

class ApplicationController;

/// What the host does at start-up, apart from showing its window: built-in plug-ins, plug-in libraries, the
/// application controller, the algorithm listing and the files given on the command line.
class HostApplication
{
public:
    struct Options
    {
        std::vector<std::string> plugins;
        bool listAlgorithms = false;
        std::vector<std::string> files;
    };

    /// Parses "[--plugin FILE]… [--list-algorithms] [FILE…]"; fails naming an option it does not know.
    static Utils::Expected<Options> parse(QStringList const& arguments);

    /// Adds the built-in plug-ins "Ombrelix.Dicom", "Ombrelix.Seg", "Ombrelix.Reg", then loads the plug-in
    /// library beside the program (when present) or each `--plugin` library. Refusals are reported to `errors` and
    /// the host goes on.
    static void loadPlugins(PluginManager& manager, Options const& options, std::string const& programFolder, std::ostream& errors);
    /// Hands the controller to every loaded host plug-in.
    static void setApplicationController(PluginManager& manager, ApplicationController& controller);
    /// One line per algorithm: id, menu path, attributes and IO flag, separated by tabs.
    static void listAlgorithms(std::ostream& out);
    /// Opens the files: a ".oxw" runs as a workspace (asking before code runs), others are loaded. Failures are
    /// reported to `errors`; the host goes on. Returns the number of failures.
    static int openFiles(ApplicationController& controller, std::vector<std::string> const& files, std::ostream& errors);
};

}    // namespace Ombrelix
