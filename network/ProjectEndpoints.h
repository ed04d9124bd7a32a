#pragma once

#include "network/WriteRequests.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Progress.h"
#include "sdk/net/AuthorizationProvider.h"
#include "sdk/net/HttpError.h"

#include <QJsonObject>

#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

namespace Ombrelix::Network {

/// The current user's rights in one remote project.
struct ProjectPermissions
{
    std::int32_t userId = 0;
    bool canDelete = false;
    bool canEditConfig = false;
    bool canAddData = false;
    bool canEditData = false;
    bool canDeleteData = false;
    bool canAnnotate = false;

    /// What a project gets when its permissions could not be read: no rights at all (user id -1), so that it
    /// opens read-only instead of granting what the server never said.
    static ProjectPermissions noRights();
    /// What local and in-memory projects hold: every right (user id -1).
    static ProjectPermissions allRights();
};

/// GET project URL + "/user/me". Missing or mistyped keys read as 0 and false; the delete right is read from
/// "can_delete", or from "can_delete " (with a trailing blank) that older servers send. A failed request gives the
/// status (and an empty message).
Utils::Expected<ProjectPermissions, HttpError> getProjectPermissions(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider,
                                                                     Progress::Task* task);

/// One project of a server's project list.
struct ServerProject
{
    std::string name;
    /// The decimal project number.
    std::string id;
    /// Who created it, as the server names them ("Display Name (name)", or the name alone); empty when the server
    /// does not say.
    std::string owner;

    bool operator==(ServerProject const& other) const { return name == other.name && id == other.id && owner == other.owner; }
    bool operator<(ServerProject const& other) const { return std::tie(name, id, owner) < std::tie(other.name, other.id, other.owner); }
};

/// How a user of a server is named to others: "Display Name (name)", or the name alone when the display name is
/// empty or the same.
std::string userText(QJsonObject const& user);

/// The server's projects, or why they could not be read: a failed request, a body that is not a JSON array, or an
/// entry that is not an object with a string "name" and a numeric "id".
Utils::Expected<std::vector<ServerProject>> requestProjectList(Filesystem::Url const& serverUrl, AuthorizationProvider const& provider);
/// requestProjectList, empty on any failure.
std::vector<ServerProject> getProjectList(Filesystem::Url const& serverUrl, AuthorizationProvider const& provider);

/// The text (userText) of the server's user with this number, or why it cannot be told (the user list could not be
/// read or does not hold the number).
Utils::Expected<std::string> requestUserText(Filesystem::Url const& serverUrl, AuthorizationProvider const& provider, std::int32_t userId);

/// The project's free-form metadata; the error says why it could not be read (a status that is not 2xx, a body that
/// is not a JSON object).
Utils::Expected<QJsonObject> readProjectMetaData(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, Progress::Task* task);
/// The project's free-form metadata; empty on any failure.
QJsonObject getProjectMetaData(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, Progress::Task* task);
/// Stores the metadata (as `runWrite`: off the GUI thread; `task` may be null). When the answer does not come, the
/// metadata is read back and the write counts as applied when it holds every value sent.
WriteResult updateProjectMetaData(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, QJsonObject const& metaData, Progress::Task* task);

/// Deletes the project (the right `can_delete`), sent as `runWrite` does (`task` may be null): when the answer does
/// not come, the project is looked for, and one the server no longer gives counts as deleted.
WriteResult deleteProject(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, Progress::Task* task);

/// The project's server record (settings, layers, tags and the revision they have on the server); the error says
/// why it could not be read ("HTTP status 404: ..." or what is wrong with the body).
Utils::Expected<QJsonObject> readProjectRecord(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, Progress::Task* task);

/// An edit refused because the project changed on the server since the revision the edit was made on (HTTP 409).
class ProjectChangedOnServer : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// An edit whose answer did not come and that the server does not hold (or of which that could not be found out);
/// the message says which.
class ProjectEditUnanswered : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// PUTs the project record (the JSON form of the project's settings, tags and layers) to the project URL. Throws
/// std::runtime_error "Updating remote project failed (HTTP status {})" followed by the server's error lines, each
/// after a line feed and a tab; a refusal for an outdated revision (409) as `ProjectChangedOnServer`. Sent as
/// `runWrite` does (off the GUI thread; `task` may be null): when the answer does not come, the project record is read
/// back, and a record that holds the edit counts as edited; otherwise `ProjectEditUnanswered` says that no answer came
/// and what the server holds.
void editProject(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, QJsonObject const& project, Progress::Task* task);

}    // namespace Ombrelix::Network
