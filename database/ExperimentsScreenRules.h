#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace Ombrelix {

class DataDescriptor;
class Project;

namespace Database {

/// The picker filters for the file an experiment runs, joined by ";;": Python scripts only with an interpreter,
/// before or after workspaces as preferred, and ML model configurations last.
QString experimentScriptFilters(bool pythonAvailable, bool preferPythonOverWorkspaces);

/// The experiment name a chosen script suggests: its file name up to the first ".".
QString experimentNameFromScript(QString const& scriptPath);

/// A score of 0..1 as the results table shows it: times 100 with 4 significant digits and "%" (0.87354 → "87.35%").
QString accuracyText(double accuracy);
/// "%1 / %2 datasets".
QString datasetCountText(int shown, int total);

/// What the display's selector offers for a dataset: the result, and with a manual label map also the ground truth
/// and their difference.
QStringList resultDisplayChoices(bool hasGroundTruth);
/// The entry to select after the choices were rebuilt: the previous one while offered, otherwise the first.
QString keptDisplayChoice(QString const& previous, QStringList const& choices);

/// Which label map of a dataset the display shows.
enum class ShownLabelMap
{
    Result,
    GroundTruth,
    Difference,
    None
};
ShownLabelMap shownLabelMap(QString const& choice);

/// The datasets of a run. When the Database screen's list holds fewer or more datasets than the project, the user
/// picks all of them (`RunOnAll`) or only those shown (`RunOnSelection`), or cancels.
enum class RunScope
{
    RunOnAll,
    RunOnSelection,
    Cancel
};
bool runNeedsScopeQuestion(std::size_t shownDatasets, std::size_t projectDatasets);
std::vector<DataDescriptor*> datasetsOfRun(RunScope scope, Project const& project, std::vector<DataDescriptor*> const& shown);

}    // namespace Database
}    // namespace Ombrelix
