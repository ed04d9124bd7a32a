#include "model/Experiments.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Log.h"

#include <algorithm>

namespace Ombrelix {

namespace {

/// An experiment name that names exactly one folder inside the experiment folders (a name read from a project file
/// may be anything).
bool isPlainFolderName(QString const& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

/// Removes a file or folder of the experiment folders, never anything that resolves outside the project.
void removeInsideProject(Project const& project, QString const& target)
{
    if (auto removed = ProjectHelpers::removeFolderInsideProject(project.settings.path, target); !removed)
        Log::warn("", "Could not remove {}: {}", target.toStdString(), removed.error());
}

}    // namespace

void Experiments::removeExperimentFolders(QString const& name) const
{
    if (m_project.type != Project::Local || !isPlainFolderName(name))
        return;
    removeInsideProject(m_project, experimentDir(name));
    removeInsideProject(m_project, experimentThumbnailDir(name));
}

void Experiments::removeDataFromDescriptor(DataDescriptor const* descriptor)
{
    if (!descriptor)
        return;
    for (auto const& experiment : m_experiments)
    {
        bool const scored = std::any_of(experiment->results.begin(), experiment->results.end(),
                                        [descriptor](Experiment::Result const& result) { return result.descriptor == descriptor; });
        if (scored && m_project.type == Project::Local && isPlainFolderName(experiment->name))
        {
            removeInsideProject(m_project, experimentResultPath(*experiment, *descriptor));
            removeInsideProject(m_project, experimentResultThumbnailPath(*experiment, *descriptor));
        }
    }
    forgetResultsOf(descriptor);
}

void Experiments::forgetResultsOf(DataDescriptor const* descriptor)
{
    // Every entry goes, not only the first: none may point at the dataset once it is destroyed.
    for (auto const& experiment : m_experiments)
        experiment->results.erase(std::remove_if(experiment->results.begin(), experiment->results.end(),
                                                 [descriptor](Experiment::Result const& result) { return result.descriptor == descriptor; }),
                                  experiment->results.end());
}

}    // namespace Ombrelix
