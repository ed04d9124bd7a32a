// Opening and creating projects that live on a labels server.
#include "model/DataDescriptor.h"
#include "model/DescriptorIndex.h"
#include "model/Project.h"
#include "model/ProjectPluginNotice.h"
#include "network/DatasetEndpoints.h"
#include "network/ProjectEvents.h"
#include "network/Request.h"
#include "sdk/core/Progress.h"
#include "sdk/net/StaticAuthorizationProvider.h"

#include <fmt/core.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace Ombrelix {

namespace {

QJsonDocument parseReply(std::vector<std::uint8_t> const& body)
{
    // Parsed where it lies: a dataset listing runs to tens of megabytes.
    return QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<char const*>(body.data()), static_cast<int>(body.size())));
}

std::unique_ptr<Progress::Task> taskOf(Progress* progress, char const* text)
{
    return progress ? progress->addTask(0, text) : nullptr;
}

struct ReadPermissions
{
    /// Nothing when an older server has no rights endpoint (404), so that the project keeps the full rights of a
    /// project without rights.
    std::optional<Network::ProjectPermissions> permissions;
    /// Why rights that could not be read for another reason grant nothing.
    std::optional<std::string> problem;
};

ReadPermissions readPermissions(Filesystem::Url const& url, Network::AuthorizationProvider const& provider)
{
    auto permissions = Network::getProjectPermissions(url, provider, nullptr);
    if (permissions)
        return {*permissions, std::nullopt};
    Network::HttpStatus const status = permissions.error().status();
    if (status == Network::HttpStatus(404))
        return {};
    std::string problem = status == Network::HttpStatus(0)
                              ? std::string("the server did not answer")
                              : fmt::format("the server answered {} ({})", int(status), Network::messageFromHttpStatus(status));
    return {Network::ProjectPermissions::noRights(), std::move(problem)};
}

}    // namespace

std::unique_ptr<Project> Project::loadRemoteProject(std::string const& url, std::shared_ptr<Network::AuthorizationProvider> provider, Progress* progress)
{
    if (!provider)
        provider = std::make_shared<Network::StaticAuthorizationProvider>();
    Filesystem::Url const projectUrl(url);

    auto const latestEvent = Network::queryLatestProjectEventTimestamp(projectUrl, *provider);
    if (!latestEvent)
        throw std::runtime_error(latestEvent.error() == Network::HttpStatus(403) ? "You do not have access to this project."
                                                                                 : "Could not retrieve latest event timestamp.");

    auto [permissions, permissionsProblem] = readPermissions(projectUrl, *provider);

    auto project = std::make_unique<Project>(permissions && !permissions->canAnnotate, Remote, provider);
    project->permissionsProblem = std::move(permissionsProblem);
    project->settings.path = QString::fromStdString(url);
    project->latestEventTimestamp = *latestEvent;
    if (permissions)
        project->permissions = *permissions;

    {
        auto const task = taskOf(progress, "Loading remote project...");
        Network::Response const reply = Network::blockingRequest(projectUrl, *provider, Network::Get, Network::NoContentType, {}, true, task.get());
        if (!Network::isSuccessStatus(reply.status))
            throw std::runtime_error(reply.status == Network::HttpStatus(403) ? "You don't have access to this project." : "Could not retrieve project data");
        QJsonDocument const record = parseReply(reply.body);
        if (!record.isObject())
            throw std::runtime_error("Invalid server reply");
        if (std::optional<std::string> const error = fromJson(record.object(), *project))
            throw std::runtime_error(*error);
    }

    {
        auto const task = taskOf(progress, "Retrieving project data...");
        Network::Response const reply =
            Network::blockingRequest(Filesystem::Url(url + "/datasets"), *provider, Network::Get, Network::NoContentType, {}, true, task.get());
        if (!Network::isSuccessStatus(reply.status))
            throw std::runtime_error("Could not retrieve datasets data");
        QJsonDocument const list = parseReply(reply.body);
        if (!list.isArray())
            throw std::runtime_error("Invalid server reply");
        std::vector<std::unique_ptr<DataDescriptor>> descriptors;
        descriptors.reserve(static_cast<std::size_t>(list.array().size()));
        for (QJsonValue const element : list.array())
        {
            QJsonObject const record = element.toObject();
            int const id = record.value("id").toInt(-1);
            if (id == -1)
                throw std::runtime_error("Invalid descriptor ID");
            auto descriptor = DataDescriptor::fromRemoteDesc(*project, QString::number(id));
            try
            {
                descriptor->configureFromRemote(record);
            }
            catch (std::exception const& e)
            {
                throw std::runtime_error(fmt::format("Invalid record of dataset {}: {}", id, e.what()));
            }
            descriptors.push_back(std::move(descriptor));
        }
        project->descriptors = std::move(descriptors);
    }

    if (auto info = Network::getServerInfo(Filesystem::Url(Network::getServerUrl(projectUrl))))
        project->serverInfo = std::move(*info);

    std::optional<std::vector<QString>> const locked = Network::getLocksState(projectUrl, *provider);
    if (!locked)
        throw std::runtime_error("Could not retrieve locks state");
    for (QString const& id : *locked)
        if (DataDescriptor* descriptor = project->findDescriptorIndexed(id))
            descriptor->lockedByOtherUser = true;

    if (!project->checkIdsUniqueness())
        throw std::runtime_error("Non-unique IDs in project");
    project->activateFirstLayers();
    notifyPluginsProjectLoaded(*project);
    return project;
}

std::unique_ptr<Project> Project::createNewRemoteProject(Settings settings, std::vector<TagType> const& tags, PixelwiseLayers const& pixelwiseLayers,
                                                         GeometricAnnotationLayers const& geometricAnnotationLayers,
                                                         std::shared_ptr<Network::AuthorizationProvider> provider, Progress* progress)
{
    if (settings.name.isEmpty())
        throw std::runtime_error("Invalid project name");
    if (!provider)
        provider = std::make_shared<Network::StaticAuthorizationProvider>();
    Filesystem::Url const serverUrl(settings.path.toStdString());
    QByteArray const body = QJsonDocument(toJson(settings, tags, pixelwiseLayers, geometricAnnotationLayers)).toJson(QJsonDocument::Indented);

    auto const task = taskOf(progress, "Creating new remote project...");
    Network::Response const reply =
        Network::blockingRequest(Filesystem::Url(Network::getProjectUrl(serverUrl, "")), *provider, Network::Post, Network::Json,
                                 ByteBufferView(body.constData(), static_cast<std::size_t>(body.size())), true, task.get());
    if (!Network::isSuccessStatus(reply.status))
    {
        std::string message = fmt::format("Creating remote project failed (HTTP status {})", static_cast<int>(reply.status));
        for (std::string const& line : Network::errorDetails(Network::jsonObjectOf(reply.body)))
            message += "\n" + line;
        throw std::runtime_error(message);
    }
    QJsonDocument const answer = parseReply(reply.body);
    int const id = answer.isObject() ? answer.object().value("id").toInt(-1) : -1;
    if (id == -1)
        throw std::runtime_error("Unexpected answer from server");
    return loadRemoteProject(Network::getProjectUrl(serverUrl, std::to_string(id)), std::move(provider), nullptr);
}

DataDescriptor* Project::findDescriptorIndexed(QString const& id)
{
    if (!m_descriptorIndex)
        m_descriptorIndex = std::make_shared<DescriptorIndex>();
    return m_descriptorIndex->find(descriptors, id);
}

}    // namespace Ombrelix
