#include "model/Experiments.h"

#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Log.h"

#include <set>
#include <string>

namespace Ombrelix {

namespace {

/// An experiment name that names exactly one folder inside the experiment folders.
bool isPlainFolderName(QString const& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\');
}

void removeExperimentFolders(Project const& project, QString const& name)
{
    if (project.type != Project::Local || !isPlainFolderName(name))
        return;
    QString const& folder = project.settings.path;
    for (QString const& target : {folder + "/experiments/" + name, folder + "/thumbnails/experiments/" + name})
        if (auto removed = ProjectHelpers::removeFolderInsideProject(folder, target); !removed)
            Log::error("", "Could not remove {}: {}", target.toStdString(), removed.error());
}

}    // namespace

Experiments::Experiments(Project const& project) : m_project(project) {}

void Experiments::configure(Properties const* group)
{
    m_records = group ? *group : Properties();
}

void Experiments::configuration(Properties* group) const
{
    if (group)
        group->copyFrom(m_records);
}

void Experiments::removeExperimentsOfDeletedLayers()
{
    std::set<std::string> layerIds;
    for (auto const& layer : m_project.pixelwiseLayers)
        layerIds.insert(layer->id().toStdString());

    Properties kept(m_records.name());
    for (Properties::Param const& param : m_records.params())
        kept.setParamEntry(param);
    kept.setAttributes(m_records.attributes());
    for (Properties const* experiment : m_records.subProperties())
    {
        std::string layerId;
        experiment->param("layerId", layerId);
        if (layerIds.count(layerId))
        {
            kept.addSubProperties(std::to_string(kept.subProperties().size()))->copyFrom(*experiment);
            continue;
        }
        std::string name;
        experiment->param("name", name);
        Log::info("", "Experiment {} is removed with its layer", name);
        removeExperimentFolders(m_project, QString::fromStdString(name));
    }
    m_records = std::move(kept);
}

}    // namespace Ombrelix
