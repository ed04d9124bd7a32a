#include "export/ExportRun.h"

namespace Ombrelix::Export {

ExportDataResult exportData(Project const&, ProjectSortFilter const*, ExportOptions const&, Progress*, bool)
{
    // First cut: the run lands with the options record; until then nothing is exported.
    return {};
}

}    // namespace Ombrelix::Export
