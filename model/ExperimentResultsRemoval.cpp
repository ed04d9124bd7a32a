#include "model/Experiments.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Log.h"

#include <string>

namespace Ombrelix {

namespace {

/// The position of the first result of that dataset in an experiment's "results" group.
std::optional<std::size_t> findResult(Properties const& results, std::string const& datasetId)
{
    std::vector<Properties const*> const entries = results.subProperties();
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        std::string identifier;
        if (entries[i]->param("identifier", identifier) && identifier == datasetId)
            return i;
    }
    return std::nullopt;
}

/// The results without the one at `removed`, renumbered from "0" so that a reader finds them all.
Properties withoutResult(Properties const& results, std::size_t removed)
{
    Properties kept(results.name());
    for (Properties::Param const& param : results.params())
        kept.setParamEntry(param);
    kept.setAttributes(results.attributes());
    std::vector<Properties const*> const entries = results.subProperties();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (i != removed)
            kept.addSubProperties(std::to_string(kept.subProperties().size()))->copyFrom(*entries[i]);
    return kept;
}

void removeResultFiles(Project const& project, std::string const& experimentName, QString const& datasetId)
{
    QString const folder = project.settings.path;
    QString const name = QString::fromStdString(experimentName);
    for (QString const& file : {folder + "/experiments/" + name + "/" + datasetId + ".oxf",
                                folder + "/thumbnails/experiments/" + name + "/" + datasetId + ".png"})
        if (auto removed = ProjectHelpers::removeFolderInsideProject(folder, file); !removed)
            Log::warn("", "{}", removed.error());
}

}    // namespace

void Experiments::removeDataFromDescriptor(DataDescriptor const* descriptor)
{
    if (!descriptor)
        return;
    std::string const datasetId = descriptor->id.toStdString();
    for (Properties* experiment : m_records.subProperties())
    {
        Properties* results = experiment->subProperties("results");
        std::optional<std::size_t> const found = results ? findResult(*results, datasetId) : std::nullopt;
        if (!found)
            continue;
        if (descriptor->project.type == Project::Local)
        {
            std::string name;
            experiment->param("name", name);
            removeResultFiles(descriptor->project, name, descriptor->id);
        }
        *results = withoutResult(*results, *found);
    }
}

}    // namespace Ombrelix
