#pragma once

#include "sdk/core/Properties.h"
#include "sdk/image/DataList.h"

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class DataDescriptor;
class Progress;
class Project;
class ProjectLock;
class SharedImageSet;

namespace Dadoru {

/// The plug-in's facade over one local annotation project: open (with the project's lock and an upgrade of older
/// records), add host images as datasets, find and load datasets with their label maps and landmarks, and write
/// the record and the host's landmarks back. Holds at most one project for its whole life.
class ProjectWrapper
{
public:
    bool copyData = false;
    bool updateExisting = true;
    Progress* progress = nullptr;
    /// Opens a project that another program has locked without the right to change it (finding data only).
    bool openLockedReadOnly = false;

    ProjectWrapper();
    ~ProjectWrapper();
    ProjectWrapper(ProjectWrapper const&) = delete;
    ProjectWrapper& operator=(ProjectWrapper const&) = delete;

    /// Takes the project's lock (refusing a locked project unless `openLockedReadOnly`), then reads, upgrades and
    /// opens the project. False, with the lock released, on any failure.
    bool load(std::string const& path);
    DataDescriptor* addData(SharedImageSet const& image, SharedImageSet const* labelMap, std::vector<bool> tagValues, std::string const& comment);
    DataDescriptor* findData(std::string const& name) const;
    OwningDataList loadData(DataDescriptor const* descriptor, bool withLabelMaps, bool withRelated);
    OwningDataList loadData(std::string const& name, bool withLabelMaps, bool withRelated);
    void loadLandmarks(SharedImageSet& image, DataDescriptor const& descriptor) const;
    DataList loadAsCurrent(DataDescriptor* descriptor);
    /// Writes the project record; false (logged) when there is no project or the write failed.
    bool save();
    bool saveLandmarks(SharedImageSet* image);

    Project* project() const { return m_project.get(); }

private:
    std::unique_ptr<SharedImageSet> loadSingle(DataDescriptor const& descriptor);
    std::unique_ptr<SharedImageSet> loadLabelMapOf(DataDescriptor const& descriptor) const;
    void closeAfterFailure();

    std::unique_ptr<ProjectLock> m_lock;
    std::unique_ptr<Properties> m_uiSettings;
    std::unique_ptr<Project> m_project;
};

/// The landmark type of an annotation or point-set name: the name without a trailing number and the blanks before
/// it ('Apex 2' and 'Apex' both give 'Apex'), compared with the landmark types' names ignoring case. The index of
/// the type in `typeNames`, or -1. `isLandmark` tells which of them are landmark types.
int matchLandmarkType(std::string const& name, std::vector<std::string> const& typeNames, std::vector<bool> const& isLandmark);

}    // namespace Dadoru
}    // namespace Ombrelix
