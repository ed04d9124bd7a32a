#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Properties.h"
#include "sdk/image/DataList.h"

#include <Eigen/Core>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class Algorithm;
class ApplicationController;

/// A saved sequence of algorithms with their configurations and the annotations to create (the `.oxw` form of
/// docs/workspace-format.md). Load it, register the data it refers to by uid, then execute it.
///
/// Nothing here changes the process's working directory: relative paths are resolved against the file's folder.
class Workspace
{
public:
    static constexpr int version = 10;

    struct Entry
    {
        /// The group's name in the file (id, menu path or display name).
        std::string key;
        /// The stored id of the algorithm it resolved to.
        std::string algorithmId;
        bool execute = true;
        std::vector<std::string> inputUids;
        std::vector<std::string> outputUids;
        /// Names given to outputs after the run, by uid.
        std::map<std::string, std::string> outputNames;
        /// The remaining parameters and groups of the entry.
        Properties configuration;
    };

    /// What `saveToFile` writes: the algorithm history followed by what the history does not make (replay), or
    /// one reload per data item (state).
    enum class Mode : int
    {
        Replay = 0,
        State = 1,
    };

    struct PointAnnotation
    {
        std::string name;
        Eigen::Vector3d position = Eigen::Vector3d::Zero();
        int frame = -1;
        /// Uid of the data item it belongs to; empty for a global annotation.
        std::string parentUid;
    };

    /// What a run made: the algorithms (those run and those only made with their panel), the data they produced
    /// and the annotations, with their parents resolved.
    struct Result
    {
        struct Run
        {
            std::string key;
            std::unique_ptr<Algorithm> algorithm;
            bool executed = false;
        };
        struct Annotation
        {
            PointAnnotation point;
            Data const* parent = nullptr;
        };

        Result();
        Result(Result&&) noexcept;
        Result& operator=(Result&&) noexcept;
        ~Result();

        std::vector<Run> runs;
        /// Outputs in the order they were made.
        OwningDataList data;
        std::map<std::string, Data*> uids;
        std::vector<Annotation> annotations;
    };

    /// Asked before an entry whose algorithm runs code (a script) is computed; the entry's key.
    using Consent = std::function<bool(std::string const& entry)>;
    /// The user's consent, asked through the dialog seam; no when nobody can answer (unattended runs).
    static bool askToRunCode(std::string const& entry);

    Workspace();
    ~Workspace();

    /// Reads and checks a workspace file; fails naming the problem (unreadable file, version, unknown algorithm,
    /// malformed entry). The workspace is empty after a failure.
    Utils::Expected<void> loadFromFile(std::string const& path);
    /// The same from a tree; relative paths are resolved against `folder`.
    Utils::Expected<void> load(Properties const& root, std::string const& folder);

    /// Makes data held by the caller known under a uid for the entries' `inputUids`.
    void registerData(std::string const& uid, Data* data);

    /// Appends an entry, as the host does for every algorithm it runs.
    void addEntry(Entry entry) { m_entries.push_back(std::move(entry)); }
    std::vector<Entry> const& entries() const { return m_entries; }

    /// Takes note of the host's data items (with their uids and names) for `saveToFile`.
    void retrieveState(ApplicationController& controller);
    /// Writes the workspace: in state mode one reload entry per data item from the file it was read from; in
    /// replay mode the entries, then reloads of the items they do not make. Label maps and items without a file
    /// go into a container beside the workspace ("<name>.data.oxf"). Fails naming the file that could not be
    /// written.
    Utils::Expected<void> saveToFile(std::string const& path, Mode mode) const;

    /// Runs the entries in order. Stops at the first entry whose algorithm is unknown, whose uids are unknown, that
    /// does not accept its data, whose configuration is refused, that runs code without consent (no consent given:
    /// refused), or whose computation fails; the error names the entry.
    Utils::Expected<Result> execute(Consent consent = {});

    void clear();

private:
    std::vector<Entry> m_entries;
    std::vector<PointAnnotation> m_annotations;
    std::map<std::string, Data*> m_registered;
    struct StateItem
    {
        std::string uid;
        Data* data = nullptr;
    };
    std::vector<StateItem> m_state;
};

}    // namespace Ombrelix
