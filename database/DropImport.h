#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Ombrelix {

class Project;

namespace Database {

/// Whether the Database screen takes a drag onto it (read-only projects take none), and whether a drop imports:
/// only into a writable project whose user may add data.
bool acceptsDrag(Project const& project);
bool importsDrop(Project const& project);

/// The local files among dropped URLs, in drop order; web and other URLs are left out.
QStringList droppedLocalFiles(QList<QUrl> const& urls);

/// The question before importing dropped files: a copy into the project folder, or for a remote project a
/// conversion before the upload.
QString dropImportQuestion(Project const& project);

}    // namespace Database
}    // namespace Ombrelix
