#include "model/RemoteExportOptions.h"

#include "model/Project.h"
#include "network/ProjectEndpoints.h"
#include "sdk/core/Log.h"
#include "sdk/core/PropertiesIO.h"

namespace Ombrelix {

Utils::Expected<void> storeRemoteExportOptions(Filesystem::Url const& projectUrl, Network::AuthorizationProvider const& provider,
                                               Properties const& options, Progress::Task* task)
{
    Utils::Expected<std::string> const text = PropertiesIO::write(options);
    if (!text)
        return Utils::makeUnexpected(text.error());
    Utils::Expected<QJsonObject> metaData = Network::readProjectMetaData(projectUrl, provider, task);
    if (!metaData)
        return Utils::makeUnexpected(metaData.error());
    metaData->insert(remoteExportOptionsKey, QString::fromStdString(*text));
    if (Network::WriteResult const sent = Network::updateProjectMetaData(projectUrl, provider, *metaData, task); !sent.applied())
        return Utils::makeUnexpected("The server did not store the project metadata: " + sent.failureText());
    return {};
}

std::optional<Properties> remoteExportOptions(Project const& remote)
{
    Utils::Expected<QJsonObject> const metaData = Network::readProjectMetaData(Filesystem::Url(remote.settings.path.toStdString()), remote.authProvider(), nullptr);
    if (!metaData || !metaData->value(remoteExportOptionsKey).isString())
        return std::nullopt;
    Utils::Expected<std::unique_ptr<Properties>> read = PropertiesIO::readXML(metaData->value(remoteExportOptionsKey).toString().toStdString());
    if (!read)
    {
        Log::warn("", "The export options kept on the server cannot be read: {}", read.error());
        return std::nullopt;
    }
    return std::move(**read);
}

}    // namespace Ombrelix
