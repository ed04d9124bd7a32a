#pragma once

#include "files/ImportEntry.h"
#include "model/Project.h"
#include "sdk/core/Flags.h"

#include <QString>

#include <string>
#include <tuple>
#include <variant>
#include <vector>

class QWidget;

namespace Ombrelix::Import {

/// The pages of the import dialog, in the order of its page stack.
enum Tab : int
{
    ProjectTab = 0,
    DataListTab = 1,
    DicomTab = 2,
    FilesTab = 3
};

/// "project", "dataList", "dicom", "files"; "" for any other value.
std::string tabToString(Tab tab);

/// What the caller keeps for the next opening of the dialog.
struct ImportDialogState
{
    /// The folder the Other Files page showed when the dialog closed (UTF-8).
    std::string directory;
    /// The key of the page that was current when the dialog closed.
    std::string tab;
};

/// Merge the datasets of another local project.
struct ImportProject
{
    /// The other project's folder as typed or picked (UTF-8).
    std::string path;
    Flags<Project::ImportProjectOption> options;
};

/// Import these datasets.
struct ImportFiles
{
    std::vector<Entry> entries;
    /// Local project: copy into the project instead of linking; remote project: convert and upload as OmbrelixFile.
    bool copy = false;
    Project::LayersToModify layersToModify = Project::AllPixelwiseLayers;
};

struct ImportCancelled
{
};

using ImportChoice = std::variant<ImportProject, ImportFiles, ImportCancelled>;

/// Runs the modal import dialog for the project and returns what the user chose, with the state to pass back next
/// time (also when the dialog was cancelled). `directory` is the folder the Other Files page opens with; `tab`
/// names the first page: "project" and "dataList" select theirs, every other text the DICOM page.
///
/// The dialog is offered to the dialog seam first (request kind `Dialog`, key "ImportDialog", the dialog as widget);
/// an answer's code stands for the result of its `exec`.
std::tuple<ImportChoice, ImportDialogState> importDialog(Project const& project, QString const& directory, QString tab, QWidget* parent);

}    // namespace Ombrelix::Import
