/*
 * Reads and changes projects on a labels server through its JSON interface. Reads send one
 * blocking request, check for a missing answer or an error status, and then check the shape of the
 * JSON before using it. Writes go through `runWrite` with two functions: one sends the request,
 * the other reads the server's state back to find out whether a write without an answer took
 * effect. Some reads have a lenient twin that turns failures into an empty result, and the edit
 * reports its failures by exceptions instead of a return value.
 */
#include "network/ProjectEndpoints.h"

#include "network/RequestInternal.h"
#include "network/WriteRequests.h"

#include <fmt/core.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <stdexcept>

namespace Ombrelix::Network {

namespace {

QByteArray indented(QJsonObject const& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

ByteBufferView viewOf(QByteArray const& bytes)
{
    // The view does not own the bytes, so the array must stay alive and unchanged for as long as a
    // request uses it.
    return ByteBufferView(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}    // namespace

ProjectPermissions ProjectPermissions::noRights()
{
    // The rights are already false by default; only the user id changes, from the default 0 to -1.
    ProjectPermissions permissions;
    permissions.userId = -1;
    return permissions;
}

ProjectPermissions ProjectPermissions::allRights()
{
    // Starts from noRights to get the same user id of -1. A right added to the struct later must
    // be added to this chain too, or local projects will lack it.
    ProjectPermissions permissions = noRights();
    permissions.canDelete = permissions.canEditConfig = permissions.canAddData = permissions.canEditData = permissions.canDeleteData =
        permissions.canAnnotate = true;
    return permissions;
}

Utils::Expected<ProjectPermissions, HttpError> getProjectPermissions(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider,
                                                                     Progress::Task* task)
{
    Response const response = blockingRequestInternal(projectUrl.string() + "/user/me", &provider, Get, Json, {}, nullptr, true, task);
    // A request that got no answer has no status of the server's: callers say that the server did not answer.
    if (response.failure != TransferFailure::None)
        return Utils::makeUnexpected(HttpError(NoStatus, ""));
    if (!isSuccessStatus(response.status))
        return Utils::makeUnexpected(HttpError(response.status, ""));
    QJsonObject const object = jsonObjectOf(response.body);
    ProjectPermissions permissions;
    permissions.userId = object.value("user_id").toInt(0);
    // The spelling with the blank is read only when the plain key is absent. If both are present,
    // the plain one decides, even when its value is not a boolean and so reads as false.
    permissions.canDelete = object.value(object.contains("can_delete") ? "can_delete" : "can_delete ").toBool(false);
    permissions.canEditConfig = object.value("can_edit_config").toBool(false);
    permissions.canAddData = object.value("can_add_data").toBool(false);
    permissions.canEditData = object.value("can_edit_data").toBool(false);
    permissions.canDeleteData = object.value("can_delete_data").toBool(false);
    permissions.canAnnotate = object.value("can_annotate").toBool(false);
    return permissions;
}

std::string userText(QJsonObject const& user)
{
    // Simplifying trims the ends and collapses inner runs of whitespace, so a name made of blanks
    // counts as empty and names differing only in spacing compare as equal.
    QString const name = user.value("name").toString().simplified();
    QString const displayName = user.value("display_name").toString().simplified();
    // With name "ada" and display name "Ada L." the result is "Ada L. (ada)". Two equal names give
    // "ada" once, and a user with neither gives an empty string.
    if (displayName.isEmpty() || displayName == name)
        return name.toStdString();
    if (name.isEmpty())
        return displayName.toStdString();
    return QString("%1 (%2)").arg(displayName, name).toStdString();
}

Utils::Expected<std::vector<ServerProject>> requestProjectList(Filesystem::Url const& serverUrl, AuthorizationProvider const& provider)
{
    RequestOptions listing;
    listing.bodyLimit = BodyLimit::Listing;
    Response const response =
        blockingRequestInternal(serverUrl.string() + "/api/v1/projects/", &provider, Get, NoContentType, {}, nullptr, true, nullptr, listing);
    // The server's message is added only when there is one: "HTTP status 403: no access" or just
    // "HTTP status 403".
    if (std::optional<HttpError> const failure = response.error())
        return Utils::makeUnexpected(fmt::format("HTTP status {}{}", static_cast<int>(failure->status()), failure->message().empty() ? "" : ": " + failure->message()));
    QJsonDocument const document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<char const*>(response.body.data()), static_cast<int>(response.body.size())));
    // A body that is not valid JSON gives a null document, which fails this check too. An empty
    // array passes and gives an empty list.
    if (!document.isArray())
        return Utils::makeUnexpected(std::string("The server's project list is not a JSON array"));
    std::vector<ServerProject> projects;
    for (QJsonValue const entry : document.array())
    {
        QJsonObject const project = entry.toObject();
        QJsonValue const name = project.value("name");
        QJsonValue const id = project.value("id");
        // One unusable entry fails the whole list, so a caller never gets a partial list that
        // looks complete. A missing owner is accepted and gives an empty text.
        if (!entry.isObject() || !name.isString() || !id.isDouble())
            return Utils::makeUnexpected(std::string("The server's project list holds an entry without a name or number"));
        double const number = id.toDouble();
        // JSON numbers arrive as doubles. Converting through a whole number makes 42.0 the id "42"
        // rather than "42.000000"; a fractional 42.5 becomes "0".
        long long const whole = std::trunc(number) == number ? static_cast<long long>(number) : 0;
        projects.push_back({name.toString().toStdString(), std::to_string(whole), userText(project.value("owner").toObject())});
    }
    return projects;
}

std::vector<ServerProject> getProjectList(Filesystem::Url const& serverUrl, AuthorizationProvider const& provider)
{
    // A failure and a server without projects look the same here; callers that must tell them
    // apart use requestProjectList.
    return requestProjectList(serverUrl, provider).valueOr(std::vector<ServerProject>());
}

Utils::Expected<std::string> requestUserText(Filesystem::Url const& serverUrl, AuthorizationProvider const& provider, std::int32_t userId)
{
    RequestOptions listing;
    listing.bodyLimit = BodyLimit::Listing;
    Response const response = blockingRequestInternal(serverUrl.string() + "/api/v1/users", &provider, Get, NoContentType, {}, nullptr, true, nullptr, listing);
    if (std::optional<HttpError> const failure = response.error())
        return Utils::makeUnexpected(fmt::format("HTTP status {}", static_cast<int>(failure->status())));
    QJsonDocument const document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<char const*>(response.body.data()), static_cast<int>(response.body.size())));
    // A body that is no array gives an empty array, so the loop is skipped and the error below is
    // returned. An entry with the right number but no usable name is passed over and the search
    // goes on.
    for (QJsonValue const entry : document.array())
        if (QJsonObject const user = entry.toObject(); user.value("id").isDouble() && user.value("id").toDouble() == double(userId))
            if (std::string text = userText(user); !text.empty())
                return text;
    return Utils::makeUnexpected(fmt::format("The server's user list does not name user {}", userId));
}

Utils::Expected<QJsonObject> readProjectMetaData(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, Progress::Task* task)
{
    Response const response = blockingRequestInternal(projectUrl.string() + "/meta_data", &provider, Get, Json, {}, nullptr, true, task);
    if (response.failure != TransferFailure::None)
        return Utils::makeUnexpected("Reading the project metadata failed (" + response.outcome() + ")");
    if (!isSuccessStatus(response.status))
        return Utils::makeUnexpected(fmt::format("Reading the project metadata failed (HTTP status {})", static_cast<int>(response.status)));
    QJsonDocument const document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<char const*>(response.body.data()), static_cast<int>(response.body.size())));
    if (!document.isObject())
        return Utils::makeUnexpected("The project metadata is not a JSON object");
    return document.object();
}

QJsonObject getProjectMetaData(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, Progress::Task* task)
{
    Utils::Expected<QJsonObject> metaData = readProjectMetaData(projectUrl, provider, task);
    // An empty object can mean failed or truly empty metadata. Code that edits and stores the
    // metadata again should start from readProjectMetaData, or a failed read could lead to
    // overwriting what the server holds.
    return metaData ? *metaData : QJsonObject();
}

WriteResult updateProjectMetaData(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, QJsonObject const& metaData, Progress::Task* task)
{
    // Kept in a local variable because the request function only views it; it has to outlive the
    // whole `runWrite` call.
    QByteArray const body = indented(metaData);
    return runWrite(
        "Storing the project metadata...", task,
        [&](Progress::Task* running) { return blockingRequestInternal(projectUrl.string() + "/meta_data", &provider, Put, Json, viewOf(body), nullptr, false, running); },
        [&](Progress::Task* reading) -> Utils::Expected<bool> {
            Utils::Expected<QJsonObject> const held = readProjectMetaData(projectUrl, provider, reading);
            // A failed read-back is passed on as an error, not as false: false would claim that
            // the server was asked and does not hold the values.
            if (!held)
                return Utils::makeUnexpected(held.error());
            return holdsAll(*held, metaData);
        });
}

WriteResult deleteProject(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, Progress::Task* task)
{
    return runWrite(
        "Deleting the project...", task,
        [&](Progress::Task* running) { return blockingRequestInternal(projectUrl.string(), &provider, Delete, NoContentType, {}, nullptr, false, running); },
        [&](Progress::Task* reading) -> Utils::Expected<bool> {
            // Looks for the project after an unanswered delete. There are three outcomes: 404
            // proves it is gone, a 2xx status proves it is still there, and anything else, such as
            // 500 or no answer, leaves the question open as an error.
            Response const record = blockingRequestInternal(projectUrl.string(), &provider, Get, NoContentType, {}, nullptr, false, reading);
            if (record.failure == TransferFailure::None && record.status == NotFound)
                return true;
            if (record.failure != TransferFailure::None || !isSuccessStatus(record.status))
                return Utils::makeUnexpected(record.outcome());
            return false;
        });
}

Utils::Expected<QJsonObject> readProjectRecord(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, Progress::Task* task)
{
    Response const response = blockingRequestInternal(projectUrl.string(), &provider, Get, NoContentType, {}, nullptr, true, task);
    // A transfer failure is tested before the status, so that its outcome text is reported rather
    // than a status.
    if (response.failure != TransferFailure::None)
        return Utils::makeUnexpected(response.outcome());
    if (std::optional<HttpError> const failure = response.error())
        return Utils::makeUnexpected(fmt::format("HTTP status {}{}", static_cast<int>(failure->status()),
                                                 failure->message().empty() ? "" : ": " + failure->message()));
    QJsonDocument const document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<char const*>(response.body.data()), static_cast<int>(response.body.size())));
    if (!document.isObject())
        return Utils::makeUnexpected(std::string("The server's project record is not a JSON object"));
    return document.object();
}

void editProject(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, QJsonObject const& project, Progress::Task* task)
{
    QByteArray const body = indented(project);
    WriteResult const sent = runWrite(
        "Applying settings change...", task,
        [&](Progress::Task* running) { return blockingRequestInternal(projectUrl.string(), &provider, Put, Json, viewOf(body), nullptr, true, running); },
        [&](Progress::Task* reading) -> Utils::Expected<bool> {
            // Compares against the project record itself, fetched from the same URL that the edit
            // is sent to.
            Utils::Expected<QJsonObject> const held = readProjectRecord(projectUrl, provider, reading);
            if (!held)
                return Utils::makeUnexpected(held.error());
            return holdsAll(*held, project);
        });
    // The three results are told apart in this order: applied returns quietly, neither applied nor
    // refused means no usable answer, and what remains is a refusal whose response can be read for
    // details.
    if (sent.applied())
        return;
    if (!sent.refused())
        throw ProjectEditUnanswered("The settings were not changed: " + sent.failureText() + ".");
    Response const& response = sent.response;
    std::string message = fmt::format("Updating remote project failed (HTTP status {})", static_cast<int>(response.status));
    // Each detail goes on its own indented line, so two details give a message of three lines.
    // Without details only the status line remains.
    for (std::string const& line : errorDetails(jsonObjectOf(response.body)))
        message += "\n\t" + line;
    // Thrown as its own type so that callers can react to an outdated revision. It derives from
    // std::runtime_error, so a handler for it must stand before one for the base class.
    if (response.status == HttpStatus(409))
        throw ProjectChangedOnServer(message);
    throw std::runtime_error(message);
}

}    // namespace Ombrelix::Network
