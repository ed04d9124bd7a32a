/*
 * Works out what the model table and the download result box show, without touching a widget.
 * `planModelTable` merges the installed models with the catalogue, uses `hasEngineFor` to drop or
 * mark models that cannot run, and carries the user's ticks over in a `ModelInfoSet`, which relies
 * on `ModelInfoHash`. `versionText` and `downloadReport` turn versions and results into display
 * text. The functions share no state and work on their arguments alone.
 */
#include "settings/ModelTableRows.h"

#include "sdk/ml/Engine.h"

#include <QFileInfo>

#include <algorithm>
#include <functional>

namespace Ombrelix {

std::size_t ModelInfoHash::operator()(ModelsManager::ModelInfo const& model) const
{
    std::size_t seed = 0;
    // Each value is mixed with the seed so far, so the order counts: versions 1.2.0 and 2.1.0 feed
    // in the same numbers but in general hash differently.
    auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
    std::hash<std::string> const text;
    combine(text(model.configName));
    combine(text(model.modelFileName));
    combine(text(model.modelName));
    combine(std::hash<int>()(model.versionMajor));
    combine(std::hash<int>()(model.versionMinor));
    combine(std::hash<int>()(model.versionPatch));
    return seed;
}

bool hasEngineFor(ModelsManager::ModelInfo const& model, ML::EngineFactory const* factory)
{
    if (!factory)
        return false;
    // `suffix` gives what follows the last dot, and the comparison is case-sensitive:
    // "net.v2.onnx" needs the "onnx" engine, while "net.ONNX" matches none.
    QString const extension = QFileInfo(QString::fromStdString(model.modelFileName)).suffix();
    if (extension == "onnx")
        return factory->offers("onnx");
    if (extension == "pt")
        return factory->offers("torch");
    return false;
}

QString versionText(ModelsManager::ModelInfo const& model)
{
    if (model.versionMajor == -1 || model.versionMinor == -1 || model.versionPatch == -1)
        return "invalid";
    if (model.versionPatch == 0)
        return QString("%1.%2").arg(model.versionMajor).arg(model.versionMinor);
    return QString("%1.%2.%3").arg(model.versionMajor).arg(model.versionMinor).arg(model.versionPatch);
}

ModelTablePlan planModelTable(std::vector<ModelsManager::ModelInfoOrError> const& local,
                              Utils::Expected<std::vector<ModelsManager::ModelInfo>, std::string> const& remote, ML::EngineFactory const* factory,
                              ModelInfoSet const& checked)
{
    // A vector keeps the store's order for the listing without catalogue.
    std::vector<ModelsManager::ModelInfo> installed;
    // Entries that hold an error are skipped, and a model found twice is kept once, so it gets a
    // single row.
    for (auto const& entry : local)
        if (entry && hasEngineFor(entry.value(), factory) && std::find(installed.begin(), installed.end(), entry.value()) == installed.end())
            installed.push_back(entry.value());
    auto isInstalled = [&installed](ModelsManager::ModelInfo const& model) { return std::find(installed.begin(), installed.end(), model) != installed.end(); };

    ModelTablePlan plan;
    if (!remote)
    {
        for (auto const& model : installed)
            plan.rows.push_back({model, ModelRowKind::Installed, false});
        plan.catalogueError = remote.error();
        // Without a catalogue nothing tells which ticked models are still offered, so the ticks
        // are all handed back unchanged.
        plan.stillChecked = checked;
        return plan;
    }

    ModelInfoSet seen;
    for (auto const& model : remote.value())
    {
        if (!hasEngineFor(model, factory))
            plan.rows.push_back({model, ModelRowKind::NoEngine, false});
        else if (isInstalled(model))
            plan.rows.push_back({model, ModelRowKind::Installed, false});
        else
        {
            // Only a tick on a downloadable row survives: a model that has been installed
            // meanwhile, or has no engine, drops out of `stillChecked`.
            bool const ticked = checked.count(model) > 0;
            if (ticked)
                plan.stillChecked.insert(model);
            plan.rows.push_back({model, ModelRowKind::Downloadable, ticked});
        }
        seen.insert(model);
    }
    for (auto const& model : installed)
        if (!seen.count(model))
            plan.rows.push_back({model, ModelRowKind::Installed, false});
    // Equal names keep their order, catalogue rows before models that are only installed. The
    // comparison goes by character code, so "Zebra" comes before "apple".
    std::stable_sort(plan.rows.begin(), plan.rows.end(), [](ModelRow const& a, ModelRow const& b) {
        return QString::fromStdString(a.model.modelName) < QString::fromStdString(b.model.modelName);
    });
    plan.sorted = true;
    return plan;
}

DownloadReport downloadReport(std::vector<std::pair<std::string, std::optional<std::string>>> const& results)
{
    QString succeeded, failed;
    DownloadReport report;
    for (auto const& [name, error] : results)
    {
        // Names come from the model server: shown as the text they are, as in the table, never as markup.
        QString const item = "<li>" + QString::fromStdString(name).toHtmlEscaped() + "</li>\n";
        if (!error)
            succeeded += item;
        else
        {
            failed += item;
            report.detailedText += "Model: " + QString::fromStdString(name) + ".\nError: " + QString::fromStdString(*error) + "\n\n";
        }
    }
    // A group without models gets no heading. With A downloaded and B failed with "timeout", both
    // groups appear, and the detailed text holds only "Model: B." and "Error: timeout".
    if (!succeeded.isEmpty())
        succeeded = "<b>Downloaded successfully the following models:</b><ul>\n" + succeeded + "</ul>";
    if (!failed.isEmpty())
        failed = "<b>Failed to download the following models:</b><ul>\n" + failed + "</ul>";
    report.text = succeeded + "\n" + failed;
    return report;
}

}    // namespace Ombrelix
