#pragma once

#include "ml/ModelsManager.h"

#include <QString>

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Ombrelix {
namespace ML {
class EngineFactory;
}

/// Hash consistent with the model entry's equality (names, file names and version; size and build hash are left to
/// equality).
struct ModelInfoHash
{
    std::size_t operator()(ModelsManager::ModelInfo const& model) const;
};
using ModelInfoSet = std::unordered_set<ModelsManager::ModelInfo, ModelInfoHash>;

/// What a row of the model table offers.
enum class ModelRowKind
{
    Downloadable,
    Installed,
    NoEngine
};

struct ModelRow
{
    ModelsManager::ModelInfo model;
    ModelRowKind kind = ModelRowKind::Installed;
    /// A downloadable model the user has ticked.
    bool checked = false;
};

/// The rows of the model table for one models folder, and the ticks that survive the rebuild.
struct ModelTablePlan
{
    std::vector<ModelRow> rows;
    /// The catalogue could be read; the rows are then sorted by name.
    bool sorted = false;
    /// Why the catalogue could not be read.
    std::optional<std::string> catalogueError;
    /// The ticked models that are still offered for download.
    ModelInfoSet stillChecked;
};

/// Whether the build has an engine for the model file: ".onnx" needs "onnx", ".pt" needs "torch".
bool hasEngineFor(ModelsManager::ModelInfo const& model, ML::EngineFactory const* factory);

/// "2.1", "2.1.3", or "invalid" when a part of the version is -1.
QString versionText(ModelsManager::ModelInfo const& model);

/// Decides the table's rows: installed models the build can run, the catalogue's models as downloadable, installed
/// or without engine, and installed models the catalogue no longer lists. With a catalogue error only the installed
/// models, in store order.
ModelTablePlan planModelTable(std::vector<ModelsManager::ModelInfoOrError> const& local,
                              Utils::Expected<std::vector<ModelsManager::ModelInfo>, std::string> const& remote, ML::EngineFactory const* factory,
                              ModelInfoSet const& checked);

/// The "AI Models Download Result" box's texts from (model name, error or none) per download: rich text whose model
/// names are escaped, and a plain detailed text.
struct DownloadReport
{
    QString text;
    QString detailedText;
};
DownloadReport downloadReport(std::vector<std::pair<std::string, std::optional<std::string>>> const& results);

}    // namespace Ombrelix
