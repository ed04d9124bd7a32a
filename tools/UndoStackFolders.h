#pragma once

#include <QString>

#include <optional>

namespace Ombrelix {

class Project;

/// Where the undo stacks of a project's datasets live on disk: below the user data folder, under the application's
/// name and a stable hash of the project path, one folder per dataset and in it one per pixelwise layer. The stacks
/// of a remote project are kept per account of its server: they are offered to no one else.
namespace UndoStackFolders {

/// The account whose stacks a folder of a remote project holds.
struct Owner
{
    QString server;
    int userId = -1;
    /// How the server names the user, for telling whose the stacks are.
    QString name;
};

/// The account a remote project is open as; nothing for other projects and when the server did not tell the user.
std::optional<Owner> ownerOf(Project const& project);

/// The dataset's folder, or nothing when the stacks must stay in memory: the user data folder `base` is not
/// writable, the project has no path, the dataset id is not a file-safe identifier, a remote project's account is
/// not known, or the folder would not lie inside `base`.
std::optional<QString> datasetFolder(QString const& base, Project const& project, QString const& datasetId);
/// Remote projects: where stacks were kept before they were kept per account, so that whose they are is not known;
/// nothing for other projects (their `datasetFolder` is that place).
std::optional<QString> unownedDatasetFolder(QString const& base, Project const& project, QString const& datasetId);
/// Notes in a dataset folder whose stacks it holds; false when it could not be written.
bool writeOwner(QString const& datasetFolder, Owner const& owner);
/// Moves the stored files of dataset folder `from` into `to`, whose own stored files are removed first; false when
/// one could not be moved (what was moved stays in `to`).
bool moveStoredFiles(QString const& from, QString const& to);
/// The folder of pixelwise layer `index` inside a dataset folder.
QString layerFolder(QString const& datasetFolder, std::size_t index);
/// Whether a dataset folder holds stored undo files (the lock of a running instance, the notes of base versions and
/// the note that the edits were saved do not count).
bool hasStoredFiles(QString const& datasetFolder);
/// Notes in a dataset folder that every stored edit is saved in the project (`saved`), or removes that note; a
/// program that ends without dropping its stacks leaves nothing to restore then. False when it could not be written.
bool markSaved(QString const& datasetFolder, bool saved);
/// Whether the stored edits of a dataset folder were noted as saved.
bool isMarkedSaved(QString const& datasetFolder);
/// Whether a layer folder holds at least one stored level.
bool hasStoredLevels(QString const& layerFolder);
/// Removes every stored file of a dataset folder, keeping the folder and its lock.
void removeStoredFiles(QString const& datasetFolder);
/// Remote projects: notes in a layer folder the server's version of the label map that the stored levels started
/// from, so that a restore after a crash knows what its edits were made on; false when it could not be written.
bool writeBaseVersion(QString const& layerFolder, int version);
/// The noted version; nothing when none is noted (or the note cannot be read).
std::optional<int> readBaseVersion(QString const& layerFolder);
/// Removes the note.
void removeBaseVersion(QString const& layerFolder);

}    // namespace UndoStackFolders

}    // namespace Ombrelix
