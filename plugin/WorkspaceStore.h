#pragma once

#include "model/TagSystem.h"
#include "sdk/core/Expected.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Ombrelix {

class ProjectLock;

/// One saved state of the host in a workspace database.
struct WorkspaceItem
{
    /// 16 characters of A-Z, a-z, 0-9; names the entry's files.
    QString id;
    QString name;
    QString comment;
    /// One value per tag type of the database, by position.
    std::vector<TagValue> tags;
    /// Milliseconds since the epoch at which it was saved.
    std::uint64_t dateAdded = 0;
};

/// A workspace database folder (docs/workspace-database.md): the index "db.xml" with the tag types and entries,
/// the "lock" that gives one window write access, and per entry a workspace file and a thumbnail. Without the lock
/// it is read-only and writes nothing. Every change is written to the index at once.
class WorkspaceStore
{
public:
    /// Opens the database in `path`, or makes a new one there when the folder is empty or missing. Throws a
    /// runtime error: "Empty project path", "This directory is not empty", the reason an existing index cannot be
    /// read, "Error creating directories", "Could not create lock file", "Saving db.xml".
    explicit WorkspaceStore(QString path);
    /// `close()`.
    ~WorkspaceStore();
    WorkspaceStore(WorkspaceStore const&) = delete;
    WorkspaceStore& operator=(WorkspaceStore const&) = delete;

    /// Writes the index and gives the lock up when writable; read-only afterwards. Repeating it does nothing.
    void close();

    QString const& path() const { return m_path; }
    bool readOnly() const { return m_readOnly; }
    std::vector<TagType> const& tagTypes() const { return m_tagTypes; }
    std::vector<std::unique_ptr<WorkspaceItem>> const& items() const { return m_items; }

    QString lockPath() const { return m_path + "lock"; }
    QString workspacePath(QString const& id) const { return m_path + "workspaces/" + id + ".oxw"; }
    QString thumbPath(QString const& id) const { return m_path + "thumbnails/" + id + ".png"; }
    /// Where a workspace file of the entry keeps the data it cannot reload from elsewhere.
    QString containerPath(QString const& id) const { return m_path + "workspaces/" + id + ".data.oxf"; }

    /// Reads the index; on any failure nothing changes and the error names the problem.
    Utils::Expected<void> loadDB();
    /// Writes the index; true without writing when read-only.
    bool saveDB() const;

    /// A new entry named `name` with every tag false, saved when `write` writes its workspace file to the path it
    /// is given; no entry when read-only or when `write` fails.
    WorkspaceItem* addItem(QString const& name, std::function<bool(QString const& workspaceFile)> const& write);
    /// Removes an entry with its files.
    bool removeItem(WorkspaceItem const* item);
    /// Writes the index after the caller changed an entry's name, comment or tags.
    void itemChanged();
    /// Replaces the tag types; `mapping[new position]` is the old position whose values move there, if any.
    void setTagTypes(std::vector<TagType> types, std::vector<std::optional<std::size_t>> const& mapping);

    /// The entries that `accepts` and whose name or comment contains `text` (ignoring case), sorted by name
    /// (ignoring case, digit runs as numbers, sort 0) or by the time added (sort 1), reversed on request.
    static std::vector<WorkspaceItem*> filterAndSort(std::vector<std::unique_ptr<WorkspaceItem>> const& items,
                                                     std::function<bool(std::vector<TagValue> const&)> const& accepts, QString const& text,
                                                     int sort, bool reverse);

private:
    void create();
    static bool isValidId(QString const& id);

    QString m_path;
    bool m_readOnly = true;
    std::unique_ptr<ProjectLock> m_lock;
    std::vector<TagType> m_tagTypes;
    std::vector<std::unique_ptr<WorkspaceItem>> m_items;
};

}    // namespace Ombrelix
