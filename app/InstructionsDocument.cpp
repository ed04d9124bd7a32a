#include "app/InstructionsDocument.h"

#include "files/Thumbnails.h"
#include "model/Project.h"
#include "network/Request.h"
#include "sdk/core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <memory>
#include <mutex>

namespace Ombrelix::Dadoru {

namespace {

/// The decoded picture of `name`; none, logged, when it could not be decoded.
QImage shownPicture(QUrl const& name, Utils::Expected<QImage> picture)
{
    if (picture)
        return std::move(*picture);
    Log::warn("", "The instructions show no image for '{}': {}", name.toString().toStdString(), picture.error());
    return QImage();
}

/// A picture of the instructions of a local project: only files inside the project folder.
QImage readLocalImage(QString const& projectFolder, QUrl const& name)
{
    // The instructions come with the project, possibly from someone else: they may show files of the project
    // folder, nothing else of the machine.
    QString const folder = QFileInfo(projectFolder).canonicalFilePath();
    QString const file = QFileInfo(projectFolder + "/" + name.path(QUrl::FullyDecoded)).canonicalFilePath();
    if (folder.isEmpty() || file.isEmpty() || !file.startsWith(folder + "/"))
        return QImage();
    return shownPicture(name, IO::decodePicture(QFile::encodeName(file).toStdString()));
}

/// A picture of the instructions of a remote project, from its server.
QImage fetchRemoteImage(QString const& projectUrl, std::shared_ptr<Network::AuthorizationProvider> const& provider, QUrl const& name)
{
    QUrl url(projectUrl);
    url.setPath(name.path(QUrl::FullyDecoded), QUrl::DecodedMode);
    Network::ThreadManagerScope const manager;
    Network::Response const response = Network::blockingRequest(Filesystem::Url(url.toString().toStdString()), *provider, Network::Get,
                                                                Network::NoContentType, {}, true, nullptr);
    if (!Network::isSuccessStatus(response.status))
        return QImage();
    return shownPicture(name, IO::decodePictureBytes(std::string_view(reinterpret_cast<char const*>(response.body.data()), response.body.size())));
}

}    // namespace

struct InstructionsTextDocument::Delivery
{
    std::mutex mutex;
    InstructionsTextDocument* document = nullptr;
};

InstructionsTextDocument::InstructionsTextDocument(Project const& project) : m_project(project), m_delivery(std::make_shared<Delivery>())
{
    m_delivery->document = this;
}

InstructionsTextDocument::~InstructionsTextDocument()
{
    // An image that arrives later finds no document; one already posted is dropped with this object.
    std::lock_guard const lock(m_delivery->mutex);
    m_delivery->document = nullptr;
}

QVariant InstructionsTextDocument::loadResource(int type, QUrl const& name)
{
    if (type != QTextDocument::ImageResource)
        return QTextDocument::loadResource(type, name);
    if (auto const read = m_images.find(name); read != m_images.end())
        return read->second;
    if (m_reading.insert(name).second)
        startReading(name);
    return QVariant();
}

void InstructionsTextDocument::startReading(QUrl const& name)
{
    ++m_imagesRead;
    bool const remote = m_project.type == Project::Remote;
    QString const location = m_project.settings.path;
    std::shared_ptr<Network::AuthorizationProvider> const provider = m_project.authProviderShared();
    QThreadPool::globalInstance()->start([remote, location, provider, name, delivery = m_delivery] {
        QImage const image = remote ? fetchRemoteImage(location, provider, name) : readLocalImage(location, name);
        std::lock_guard const lock(delivery->mutex);
        if (InstructionsTextDocument* const document = delivery->document)
            QMetaObject::invokeMethod(document, [document, name, image] { document->imageRead(name, image); }, Qt::QueuedConnection);
    });
}

void InstructionsTextDocument::imageRead(QUrl const& name, QImage const& image)
{
    m_reading.erase(name);
    m_images[name] = image;
    addResource(QTextDocument::ImageResource, name, image);
    markContentsDirty(0, characterCount());
}

}    // namespace Ombrelix::Dadoru
