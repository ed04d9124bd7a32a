#include "app/InstructionsDocument.h"

#include "model/Project.h"
#include "network/Request.h"

#include <QDir>
#include <QFileInfo>

namespace Ombrelix::Dadoru {

InstructionsTextDocument::InstructionsTextDocument(Project const& project) : m_project(project) {}

QVariant InstructionsTextDocument::loadResource(int type, QUrl const& name)
{
    if (type != QTextDocument::ImageResource)
        return QTextDocument::loadResource(type, name);
    if (auto const cached = m_images.find(name); cached != m_images.end())
        return cached->second;
    ++m_imagesRead;
    QImage const image = m_project.type == Project::Remote ? fetchRemoteImage(name) : readLocalImage(name);
    m_images.emplace(name, image);
    return image;
}

QImage InstructionsTextDocument::readLocalImage(QUrl const& name) const
{
    // The instructions come with the project, possibly from someone else: they may show files of the project
    // folder, nothing else of the machine.
    QString const folder = QFileInfo(m_project.settings.path).canonicalFilePath();
    QString const file = QFileInfo(m_project.settings.path + "/" + name.path(QUrl::FullyDecoded)).canonicalFilePath();
    if (folder.isEmpty() || file.isEmpty() || !file.startsWith(folder + "/"))
        return QImage();
    return QImage(file);
}

QImage InstructionsTextDocument::fetchRemoteImage(QUrl const& name) const
{
    QUrl url(m_project.settings.path);
    url.setPath(name.path(QUrl::FullyDecoded), QUrl::DecodedMode);
    Network::Response const response = Network::blockingRequest(Filesystem::Url(url.toString().toStdString()), m_project.authProvider(),
                                                                Network::Get, Network::NoContentType, {}, true, nullptr);
    QByteArray const body(reinterpret_cast<char const*>(response.body.data()), int(response.body.size()));
    QImage image = QImage::fromData(body, "PNG");
    if (image.isNull())
        image = QImage::fromData(body, "JPG");
    return image;
}

}    // namespace Ombrelix::Dadoru
