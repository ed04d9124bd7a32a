#pragma once

#include <QString>

#include <optional>

namespace Ombrelix {

class Project;

/// Where the undo stacks of a project's datasets live on disk: below the user data folder, under the application's
/// name and a stable hash of the project path, one folder per dataset and in it one per pixelwise layer.
namespace UndoStackFolders {

/// The dataset's folder, or nothing when the stacks must stay in memory: the user data folder `base` is not
/// writable, the project has no path, the dataset id is not a file-safe identifier, or the folder would not lie
/// inside `base`.
std::optional<QString> datasetFolder(QString const& base, Project const& project, QString const& datasetId);
/// The folder of pixelwise layer `index` inside a dataset folder.
QString layerFolder(QString const& datasetFolder, std::size_t index);
/// Whether a dataset folder holds stored undo files (the lock of a running instance does not count).
bool hasStoredFiles(QString const& datasetFolder);
/// Whether a layer folder holds at least one stored level.
bool hasStoredLevels(QString const& layerFolder);
/// Removes every stored file of a dataset folder, keeping the folder and its lock.
void removeStoredFiles(QString const& datasetFolder);

}    // namespace UndoStackFolders

}    // namespace Ombrelix
