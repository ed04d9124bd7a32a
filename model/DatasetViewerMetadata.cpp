#include "model/DataDescriptor.h"

#include "model/Project.h"
#include "network/DatasetEndpoints.h"
#include "sdk/core/Log.h"

#include <QJsonArray>
#include <QJsonObject>

namespace Ombrelix {

bool DataDescriptor::saveViewerMetadataRemote() const
{
    if (project.type != Project::Remote)
        return false;
    // After a reading that failed part-way the descriptor mixes the server's values with stale ones: sending them
    // would overwrite what the server holds.
    if (!m_remoteRecordRead)
    {
        Log::warn("", "Viewer metadata of dataset {} not sent: its server record could not be read", id.toStdString());
        return false;
    }
    QJsonObject const fields{{"meta_data", QJsonObject{{"viewer", viewerMetadataJson()}}}};
    Network::WriteResult const sent = Network::updateDatasetMetaData(Filesystem::Url(project.settings.path.toStdString()), id, fields, project.authProvider());
    if (!sent.applied())
    {
        Log::warn("", "The view settings of dataset {} were not stored: {}", id.toStdString(), sent.failureText());
        Log::error("", "Could not update dataset 'viewer' metadata");
    }
    return sent.applied();
}

QJsonObject DataDescriptor::viewerMetadataJson() const
{
    QJsonArray presets;
    for (auto const& preset : viewerMetadata.windowingPresets)
        presets.append(QJsonObject{{"name", QString::fromStdString(preset.name)}, {"window", preset.window}, {"level", preset.level}});
    return QJsonObject{{"level_2d", viewerMetadata.level2d},   {"level_3d", viewerMetadata.level3d},
                       {"window_2d", viewerMetadata.window2d}, {"window_3d", viewerMetadata.window3d},
                       {"windowing_presets", presets}};
}

}    // namespace Ombrelix
