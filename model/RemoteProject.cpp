// Opening and creating projects that live on a labels server.
#include "model/DataDescriptor.h"
#include "model/DescriptorIndex.h"
#include "model/Project.h"
#include "model/ProjectPluginNotice.h"
#include "network/DatasetEndpoints.h"
#include "network/EditRights.h"
#include "network/JsonArrayRuns.h"
#include "network/ProjectEndpoints.h"
#include "network/ProjectEvents.h"
#include "network/Request.h"
#include "network/ServerCheck.h"
#include "network/WriteRequests.h"
#include "sdk/core/Progress.h"
#include "sdk/net/StaticAuthorizationProvider.h"

#include <fmt/core.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace Ombrelix {

namespace {

/// The failure's text; an answer refused for its size says so, not that the data could not be had.
std::string withRefusal(char const* failure, Network::Response const& reply)
{
    return reply.refusal.empty() ? std::string(failure) : std::string(failure) + ": " + reply.refusal;
}

QJsonDocument parseReply(std::vector<std::uint8_t> const& body)
{
    // Parsed where it lies: a dataset listing runs to tens of megabytes.
    return QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<char const*>(body.data()), static_cast<int>(body.size())));
}

/// Appends a descriptor for each dataset record; the first record refused ends the reading with the text to throw.
std::optional<std::string> readDatasetRecords(Project const& project, QJsonArray const& records, std::vector<std::unique_ptr<DataDescriptor>>& descriptors)
{
    for (QJsonValue const element : records)
    {
        QJsonObject const record = element.toObject();
        int const id = record.value(QLatin1String("id")).toInt(-1);
        if (id == -1)
            return "Invalid descriptor ID";
        auto descriptor = DataDescriptor::fromRemoteDesc(project, QString::number(id));
        try
        {
            descriptor->configureFromRemote(record);
        }
        catch (std::exception const& e)
        {
            return fmt::format("Invalid record of dataset {}: {}", id, e.what());
        }
        descriptors.push_back(std::move(descriptor));
    }
    return std::nullopt;
}

/// The descriptors of the dataset listing, in its order. A long listing is cut into runs of whole records that are
/// parsed and read on all cores, each run a document of its own; the texts thrown are those of reading it whole.
std::vector<std::unique_ptr<DataDescriptor>> readDatasetListing(Project const& project, std::vector<std::uint8_t> const& body)
{
    constexpr std::size_t recordsPerRun = 256;
    std::string_view const text(reinterpret_cast<char const*>(body.data()), body.size());
    std::optional<std::vector<std::string_view>> const runs = Network::jsonArrayRuns(text, recordsPerRun);
    std::vector<std::unique_ptr<DataDescriptor>> descriptors;
    if (!runs || runs->size() < 2)
    {
        QJsonDocument const list = parseReply(body);
        if (!list.isArray())
            throw std::runtime_error("Invalid server reply");
        descriptors.reserve(static_cast<std::size_t>(list.array().size()));
        if (std::optional<std::string> const refusal = readDatasetRecords(project, list.array(), descriptors))
            throw std::runtime_error(*refusal);
        return descriptors;
    }

    struct Run
    {
        bool parsed = false;
        std::optional<std::string> refusal;
        std::vector<std::unique_ptr<DataDescriptor>> descriptors;
    };
    std::vector<Run> read(runs->size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < int(read.size()); ++i)
    {
        std::string_view const run = (*runs)[std::size_t(i)];
        Run& result = read[std::size_t(i)];
        try
        {
            QByteArray array;
            array.reserve(int(run.size()) + 2);
            array.append('[').append(run.data(), int(run.size())).append(']');
            QJsonDocument const list = QJsonDocument::fromJson(array);
            result.parsed = list.isArray();
            if (result.parsed)
                result.refusal = readDatasetRecords(project, list.array(), result.descriptors);
        }
        catch (std::exception const& e)
        {
            result.refusal = e.what();
        }
    }
    for (Run const& run : read)
        if (!run.parsed && !run.refusal)
            throw std::runtime_error("Invalid server reply");
    descriptors.reserve(runs->size() * recordsPerRun);
    for (Run& run : read)
    {
        if (run.refusal)
            throw std::runtime_error(*run.refusal);
        std::move(run.descriptors.begin(), run.descriptors.end(), std::back_inserter(descriptors));
    }
    return descriptors;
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

/// Who the project is open as: the server's name of the user, else the one the login's token gives. A window logged
/// in through a code that someone else approved is that person's, and shows it.
std::string userOfLogin(Filesystem::Url const& projectUrl, Network::AuthorizationProvider const& provider, std::int32_t userId)
{
    if (userId >= 0)
        if (Utils::Expected<std::string> named = Network::requestUserText(Filesystem::Url(Network::getServerUrl(projectUrl)), provider, userId))
            return std::move(named).value();
    std::optional<Network::AccessToken> token = provider.accessToken(projectUrl);
    if (!token)
        return {};
    std::string account = token->account();
    token->wipeSecrets();
    return account;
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

    // Without the right to save label maps the project opens read-only.
    auto project = std::make_unique<Project>(permissions && !Network::mayEdit(*permissions, Network::Edit::LabelMaps), Remote, provider);
    project->permissionsProblem = std::move(permissionsProblem);
    project->settings.path = QString::fromStdString(url);
    project->latestEventTimestamp = *latestEvent;
    if (permissions)
        project->permissions = *permissions;
    project->loggedInAs = userOfLogin(projectUrl, *provider, project->permissions.userId);

    {
        auto const task = taskOf(progress, "Loading remote project...");
        Network::Response const reply = Network::blockingRequest(projectUrl, *provider, Network::Get, Network::NoContentType, {}, true, task.get());
        if (!Network::isSuccessStatus(reply.status))
            throw std::runtime_error(reply.status == Network::HttpStatus(403) ? "You don't have access to this project."
                                     : withRefusal("Could not retrieve project data", reply));
        QJsonDocument const record = parseReply(reply.body);
        if (!record.isObject())
            throw std::runtime_error("Invalid server reply");
        if (std::optional<std::string> const error = fromJson(record.object(), *project))
            throw std::runtime_error(*error);
    }

    {
        auto const task = taskOf(progress, "Retrieving project data...");
        Network::Response const reply =
            Network::blockingRequest(Filesystem::Url(url + "/datasets"), *provider, Network::Get, Network::NoContentType, {}, true, task.get(),
                                     Network::BodyLimit::Listing);
        if (!Network::isSuccessStatus(reply.status))
            throw std::runtime_error(withRefusal("Could not retrieve datasets data", reply));
        project->descriptors = readDatasetListing(*project, reply.body);
    }

    if (auto info = Network::getServerInfo(Filesystem::Url(Network::getServerUrl(projectUrl))))
        project->serverInfo = std::move(*info);

    std::optional<std::vector<DatasetLockHolder>> const locked = Network::getLocksState(projectUrl, *provider);
    if (!locked)
        throw std::runtime_error("Could not retrieve locks state");
    for (DatasetLockHolder const& holder : *locked)
        if (DataDescriptor* descriptor = project->findDescriptorIndexed(holder.datasetId))
            descriptor->setLockHolder(holder);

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

    // Each creation that reaches the server makes a project: when its answer does not come, the server's project list
    // tells whether it made one more of this name than it listed before.
    std::optional<std::vector<Network::ServerProject>> listedBefore;
    std::string createdId;
    auto const task = taskOf(progress, "Creating new remote project...");
    Network::WriteResult const sent = Network::runWrite(
        "Creating new remote project...", task.get(),
        [&](Progress::Task* running) {
            if (auto listed = Network::requestProjectList(serverUrl, *provider))
                listedBefore = std::move(*listed);
            return Network::blockingRequest(Filesystem::Url(Network::getProjectUrl(serverUrl, "")), *provider, Network::Post, Network::Json,
                                            ByteBufferView(body.constData(), static_cast<std::size_t>(body.size())), true, running);
        },
        [&](Progress::Task*) -> Utils::Expected<bool> {
            if (!listedBefore)
                return Utils::makeUnexpected(std::string("the server's projects could not be listed before"));
            Utils::Expected<std::vector<Network::ServerProject>> const listed = Network::requestProjectList(serverUrl, *provider);
            if (!listed)
                return Utils::makeUnexpected(listed.error());
            for (Network::ServerProject const& project : *listed)
                if (project.name == settings.name.toStdString() &&
                    std::none_of(listedBefore->begin(), listedBefore->end(), [&](Network::ServerProject const& old) { return old.id == project.id; }))
                    createdId = project.id;
            return !createdId.empty();
        });
    if (sent.held == Network::WriteResult::Held::Yes)
        return loadRemoteProject(Network::getProjectUrl(serverUrl, createdId), std::move(provider), nullptr);
    if (!sent.applied() && !sent.refused())
        throw std::runtime_error("The project was not created: " + sent.failureText() + ".");
    Network::Response const& reply = sent.response;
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
