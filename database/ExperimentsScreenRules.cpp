/*
 * Holds the decisions of the experiments screen as functions without state or widgets: they turn
 * plain values into filter strings, texts, display choices and the datasets of a run. The display
 * choices are matched by their text, so the strings in `resultDisplayChoices` and `shownLabelMap`
 * must change together.
 */
#include "database/ExperimentsScreenRules.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"

#include <QFileInfo>

namespace Ombrelix::Database {

// The order matters because a Qt file dialog starts with the first filter unless told otherwise;
// ";;" is its separator.
QString experimentScriptFilters(bool pythonAvailable, bool preferPythonOverWorkspaces)
{
    QString const python = "Python script (*.py)";
    QString const workspace = "Ombrelix Workspace (*.oxw)";
    QStringList filters;
    if (!pythonAvailable)
        filters << workspace;
    else if (preferPythonOverWorkspaces)
        filters << python << workspace;
    else
        filters << workspace << python;
    filters << "Ombrelix ML Model (*.configtxt *.yaml)";
    return filters.join(";;");
}

QString experimentNameFromScript(QString const& scriptPath)
{
    // Cuts at the first dot, so "net.v2.py" gives "net".
    return QFileInfo(scriptPath).baseName();
}

QString accuracyText(double accuracy)
{
    // Four significant digits, not decimals: 0.87654 becomes "87.65%" and 1.0 becomes "100%".
    return QString::number(accuracy * 100.0, 'g', 4) + "%";
}

QString datasetCountText(int shown, int total)
{
    return QString("%1 / %2 datasets").arg(shown).arg(total);
}

QStringList resultDisplayChoices(bool hasGroundTruth)
{
    if (!hasGroundTruth)
        return {"Experiment result"};
    return {"Experiment result", "Ground truth", "Difference"};
}

QString keptDisplayChoice(QString const& previous, QStringList const& choices)
{
    if (choices.contains(previous))
        return previous;
    // Falls back to the first choice; `value` gives an empty string for an empty list, where
    // indexing would be invalid.
    return choices.value(0);
}

ShownLabelMap shownLabelMap(QString const& choice)
{
    if (choice == "Experiment result")
        return ShownLabelMap::Result;
    if (choice == "Ground truth")
        return ShownLabelMap::GroundTruth;
    if (choice == "Difference")
        return ShownLabelMap::Difference;
    // Also reached for an empty choice.
    return ShownLabelMap::None;
}

bool runNeedsScopeQuestion(std::size_t shownDatasets, std::size_t projectDatasets)
{
    // Only the counts are compared: 3 shown of 10 asks, 10 of 10 does not.
    return shownDatasets != projectDatasets;
}

// The pointers are borrowed from the project, which must keep its datasets during the run. A
// cancelled question gives an empty list.
std::vector<DataDescriptor*> datasetsOfRun(RunScope scope, Project const& project, std::vector<DataDescriptor*> const& shown)
{
    switch (scope)
    {
    case RunScope::RunOnSelection: return shown;
    case RunScope::Cancel: return {};
    case RunScope::RunOnAll: break;
    }
    std::vector<DataDescriptor*> all;
    all.reserve(project.descriptors.size());
    for (auto const& descriptor : project.descriptors)
        all.push_back(descriptor.get());
    return all;
}

}    // namespace Ombrelix::Database
