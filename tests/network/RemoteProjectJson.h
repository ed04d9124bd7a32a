#pragma once

#include "model/Project.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <string>

namespace Ombrelix::Testing {

/// A remote project at `projectUrl` read from a server record: revision 12, DICOMweb store 3, the label-map layer 21
/// (Liver 1) and the annotation layer 22 (landmark 7, box 8, line 9, landmark 7 again), the tags reviewed (bool),
/// phase (enum: arterial, venous) and score (number).
inline std::unique_ptr<Project> remoteProjectFromRecord(std::string const& projectUrl, std::shared_ptr<Network::AuthorizationProvider> provider)
{
    auto project = std::make_unique<Project>(false, Project::Remote, std::move(provider));
    project->settings.path = QString::fromStdString(projectUrl);
    QJsonObject const record = QJsonDocument::fromJson(R"({
        "id": 4, "name": "Study", "revision": 12, "internal_data_storage": true,
        "external_data_storage": [{"id": 3, "type": "DICOMWEB", "url": "http://pacs.example/dicomweb"}],
        "layers": [
            {"id": 21, "type": 0, "name": "Organs", "dadoru": [{"id": 1, "name": "Liver", "color": "#ff0000", "value": 1}]},
            {"id": 22, "type": 3, "name": "Points", "dadoru": [
                {"id": 7, "name": "Tip", "color": "#0000ff", "geometry": 0},
                {"id": 8, "name": "Box", "color": "#00ff00", "geometry": 1},
                {"id": 9, "name": "Line", "color": "#ffff00", "geometry": 2},
                {"id": 7, "name": "Tip again", "color": "#00ffff", "geometry": 0}]}],
        "tags": [
            {"id": 31, "type_": 0, "name": "reviewed", "color": "#123456", "readonly": false, "values": []},
            {"id": 32, "type_": 2, "name": "phase", "color": "#123456", "readonly": false, "values": ["arterial", "venous"]},
            {"id": 33, "type_": 1, "name": "score", "color": "#123456", "readonly": false, "values": []}]
    })")
                                 .object();
    if (auto error = Project::fromJson(record, *project))
        throw std::runtime_error(*error);
    return project;
}

}    // namespace Ombrelix::Testing
