/*
 * Keeps a running export apart from the output folder and swaps it in by renaming. `create` makes
 * a staging folder with one subfolder for new files and one for those they replace; the run writes
 * to the first, and `putInPlace` then moves the old files out and the new ones in. The destructor
 * deletes the staging folder, and with it the replaced files, so these can be brought back only
 * while `putInPlace` is running.
 */
#include "export/StagedExport.h"

#include "export/ExportFiles.h"
#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"

#include <QDir>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace Ombrelix::Export {

namespace fs = std::filesystem;

namespace {

fs::path pathOf(QString const& path)
{
    return fs::path(path.toUtf8().toStdString());
}

}    // namespace

Utils::Expected<StagedExport> StagedExport::create(QString const& outputFolder)
{
    auto staging = Filesystem::createStagingFolder(outputFolder.toUtf8().toStdString(), "export");
    if (!staging)
        return Utils::makeUnexpected(staging.error());
    // Built before the subfolders are made, so that an early return below removes the staging
    // folder through the destructor.
    StagedExport staged(outputFolder, QString::fromStdString(*staging));
    for (QString const& folder : {staged.m_newFiles, staged.m_earlierFiles})
        if (!QDir().mkdir(folder))
            return Utils::makeUnexpected(fmt::format("Cannot create '{}'", folder.toStdString()));
    return staged;
}

// The subfolder paths are built from the member, since the parameter has been moved from; this
// needs `m_staging` to be declared before them.
StagedExport::StagedExport(QString outputFolder, QString staging)
    : m_outputFolder(std::move(outputFolder)), m_staging(std::move(staging)), m_newFiles(m_staging + "/new"), m_earlierFiles(m_staging + "/earlier")
{
}

// Emptying `m_staging` of the source hands over the duty to delete. Otherwise the moved-from
// object left by `create` could remove the folder still in use.
StagedExport::StagedExport(StagedExport&& other) noexcept
    : m_outputFolder(std::move(other.m_outputFolder)), m_staging(std::exchange(other.m_staging, {})), m_newFiles(std::move(other.m_newFiles)),
      m_earlierFiles(std::move(other.m_earlierFiles))
{
}

StagedExport::~StagedExport()
{
    if (m_staging.isEmpty())
        return;
    // A destructor has no way to report a failure and must not throw, so errors are dropped.
    std::error_code ignored;
    fs::remove_all(pathOf(m_staging), ignored);
}

QStringList StagedExport::earlierDataLists() const
{
    QStringList lists;
    for (QString const& name : QDir(m_outputFolder).entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name))
        if (isDataListName(name))
            lists << name;
    return lists;
}

Utils::Expected<void> StagedExport::putInPlace()
{
    fs::path const output = pathOf(m_outputFolder);
    fs::path const newFiles = pathOf(m_newFiles);
    fs::path const earlierFiles = pathOf(m_earlierFiles);

    // The data lists go in last and the earlier ones out first: at no moment does a list name a file of another run.
    QStringList staged = QDir(m_newFiles).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    // Stable, so names stay sorted within each group: with a data list L, the order A, L, Z
    // becomes A, Z, L.
    std::stable_partition(staged.begin(), staged.end(), [](QString const& name) { return !isDataListName(name); });
    // Starts with the earlier data lists, then adds each staged name already taken in the output
    // folder. A name must not appear twice, as its second rename would find no source.
    // `symlink_status` also sees links whose target is gone.
    QStringList replaced = earlierDataLists();
    for (QString const& name : staged)
        if (std::error_code missing; !replaced.contains(name) && fs::symlink_status(output / name.toStdString(), missing).type() != fs::file_type::not_found)
            replaced << name;

    QStringList setAside;
    QStringList placed;
    // Removes the new files first to free their names, then moves the old ones back. It goes on
    // past errors to restore as much as it can.
    auto undo = [&](std::string const& reason) {
        std::error_code ignored;
        for (QString const& name : placed)
            fs::remove(output / name.toStdString(), ignored);
        for (QString const& name : setAside)
            fs::rename(earlierFiles / name.toStdString(), output / name.toStdString(), ignored);
        return Utils::makeUnexpected(reason);
    };
    std::error_code error;
    for (QString const& name : replaced)
    {
        fs::path const target = output / name.toStdString();
        // Only files are replaced: a folder of that name is not something an export left.
        if (fs::symlink_status(target, error).type() == fs::file_type::directory)
            return undo(fmt::format("'{}' is in the way: it is a folder", target.string()));
        fs::rename(target, earlierFiles / name.toStdString(), error);
        if (error)
            return undo(fmt::format("Cannot replace '{}': {}", target.string(), error.message()));
        // Noted only after the rename succeeded, so `undo` touches just what was really moved.
        setAside << name;
    }
    for (QString const& name : staged)
    {
        fs::rename(newFiles / name.toStdString(), output / name.toStdString(), error);
        if (error)
            return undo(fmt::format("Cannot move '{}' into '{}': {}", name.toStdString(), output.string(), error.message()));
        placed << name;
    }
    // The files are in place by now, so a failed sync is logged and does not undo the export.
    if (auto synced = Filesystem::syncPath(output.string()); !synced)
        Log::warn("", "{}", synced.error());
    return {};
}

}    // namespace Ombrelix::Export
