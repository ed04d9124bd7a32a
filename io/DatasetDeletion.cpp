// Deleting datasets from a project, with the files a local project keeps for them.
#include "model/Project.h"

#include "io/DatasetDeletionRequest.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Experiments.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Log.h"

#include <QStringList>

#include <algorithm>

namespace Ombrelix {

namespace {

/// The files a local project owns for a dataset: its converted image (when the project holds it), its thumbnail and
/// the files of its layer records. A referenced image outside the project is not among them.
std::vector<QString> ownedFiles(Project const& project, DataDescriptor const& descriptor)
{
    std::vector<QString> files;
    if (descriptor.dataSource.isOwnedByProject(project))
        files.push_back(QString::fromStdString(descriptor.absoluteDataSourcePath().toLocalFile()));
    files.push_back(descriptor.thumbnailPath());
    for (auto const& record : descriptor.pixelwiseRecords)
    {
        files.push_back(record->dataPath());
        files.push_back(record->thumbnailPath());
    }
    for (auto const& record : descriptor.geometricRecords)
        files.push_back(record->dataPath());
    return files;
}

void removeOwnedFiles(Project const& project, DataDescriptor const& descriptor)
{
    for (QString const& file : ownedFiles(project, descriptor))
        if (auto removed = ProjectHelpers::removeFolderInsideProject(project.settings.path, file); !removed)
            Log::warn("", "{}", removed.error());
}

}    // namespace

bool Project::deleteDescriptors(std::vector<DataDescriptor*> const& listed, QStringList* refusals)
{
    // A copy: the caller's list may be one that the removal notices change.
    std::vector<DataDescriptor*> const targets = listed;
    auto const position = [this](DataDescriptor const* target) {
        return std::find_if(descriptors.begin(), descriptors.end(), [target](auto const& held) { return held.get() == target; });
    };

    if (type == Remote)
    {
        std::vector<QString> ids;
        for (DataDescriptor* target : targets)
            if (position(target) != descriptors.end())
                ids.push_back(target->id);
        if (ids.empty())
            return false;
        // The list follows the server's removal events: a dataset the server kept stays listed.
        QStringList kept;
        for (Network::DatasetDeletion const& result : IO::requestDatasetDeletion(*this, ids))
        {
            if (result.deleted())
                continue;
            kept.push_back(result.datasetId);
            if (!refusals)
                continue;
            DataDescriptor const* const target = findDescriptorFromID(result.datasetId);
            QString const name = target ? target->name : result.datasetId;
            constexpr int Conflict = 409;
            refusals->push_back(int(result.status) == Conflict ? QString("%1: someone is editing it.").arg(name)
                                                               : QString("%1: %2.").arg(name, QString::fromStdString(result.error)));
        }
        if (!kept.empty())
            Log::error("", "The server did not delete the datasets with IDs {}", kept.join(", ").toStdString());
        return static_cast<std::size_t>(kept.size()) < ids.size();
    }

    bool removedAny = false;
    for (DataDescriptor* target : targets)
    {
        auto const found = position(target);
        if (found == descriptors.end())
            continue;
        std::unique_ptr<DataDescriptor> const descriptor = std::move(*found);
        descriptors.erase(found);
        // The edits of a dataset that goes are not worth saving.
        if (currentDataSet && &currentDataSet->descriptor == descriptor.get())
            dropCurrentDataSet();
        descriptorAboutToBeRemoved.emitSignal(descriptor.get());
        experiments->removeDataFromDescriptor(descriptor.get());
        if (type == Local)
            removeOwnedFiles(*this, *descriptor);
        removedAny = true;
    }
    if (removedAny)
        descriptorsRemoved.emitSignal();
    return removedAny;
}

}    // namespace Ombrelix
