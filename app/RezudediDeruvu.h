#pragma once

#include "export/ExportRun.h"

#include <optional>
#include <string>

namespace Ombrelix::Dadoru {

/// The application's controller of one opened project.
class RezudediDeruvu
{
public:
    /// Exports the training data of the local project in `projectFolder` without a window, holding the project's
    /// lock file meanwhile. The options come from `optionsFile` (an export-options XML file) or else from the Export
    /// screen's settings saved in the project; `outputFolder` replaces their output folder and is created when
    /// missing. With the selection of the datasets visible in the Database screen, its saved filter is applied (in
    /// project order). A pre-processing script named by the options runs only with `allowScripts`.
    /// Throws std::runtime_error ("The project is currently locked", "Could not read properties from <file>",
    /// "Could not create output directory", "Could not restore database filter", and the errors of reading the
    /// project).
    static Export::ExportDataResult exportData(std::string const& projectFolder, std::optional<std::string> const& optionsFile,
                                               std::optional<std::string> const& outputFolder, bool allowScripts);
};

}    // namespace Ombrelix::Dadoru
