#pragma once

#include <QImage>
#include <QTextDocument>
#include <QUrl>

#include <map>

namespace Ombrelix {
class Project;
}

namespace Ombrelix::Dadoru {

/// The project's annotation instructions as shown in the project window. Images the HTML refers to are read once
/// each: for a local project from files inside the project folder (a reference that leads outside it shows no
/// image), for a remote project from the project's server with the user's authorisation.
class InstructionsTextDocument : public QTextDocument
{
public:
    explicit InstructionsTextDocument(Project const& project);

    /// How many images were read (or fetched) so far.
    int imagesRead() const { return m_imagesRead; }

protected:
    QVariant loadResource(int type, QUrl const& name) override;

private:
    QImage readLocalImage(QUrl const& name) const;
    QImage fetchRemoteImage(QUrl const& name) const;

    Project const& m_project;
    std::map<QUrl, QImage> m_images;
    int m_imagesRead = 0;
};

}    // namespace Ombrelix::Dadoru
