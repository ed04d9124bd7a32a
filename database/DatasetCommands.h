#pragma once

#include "model/TagSystem.h"

#include <QString>

#include <cstddef>

class QWidget;

namespace Ombrelix {

class Project;
class ProjectSortFilter;

namespace Database {

/// The Database screen's commands on the selected datasets of the window's list. Each works on a copy of the
/// selection taken when it starts; questions and summaries are boxes parented to `parent`.
class DatasetCommands
{
public:
    DatasetCommands(Project& project, ProjectSortFilter& list, QWidget* parent) : m_project(project), m_list(list), m_parent(parent) {}

    /// Asks, then removes the writable datasets of the selection (read-only ones are kept, and the question says how
    /// many). Without the right to delete datasets it only says so.
    void deleteSelection() const;
    /// Asks, then copies the selected datasets kept outside the project into it, and says how many were copied.
    void makeSelectionLocal() const;
    void setTag(std::size_t tagIndex, TagValue value) const;
    /// The empty identifier removes the licence.
    void setLicense(QString const& licenseId) const;
    void setReadOnly(bool readOnly) const;
    /// Adds the selected datasets to, or removes them from, the related data of the loaded dataset.
    void addToRelatedData() const;
    void removeFromRelatedData() const;
    /// Unloads the selected dataset when it is the loaded one, which gives its server lock back.
    void releaseLock() const;
    /// Hands the selected dataset to the viewer with its labels; the loaded dataset is saved first, so that the
    /// viewer gets its latest strokes.
    void openInViewer() const;

private:
    Project& m_project;
    ProjectSortFilter& m_list;
    QWidget* m_parent;
};

}    // namespace Database
}    // namespace Ombrelix
