/*
 * Decides from a project's state whether a drag is taken and a drop imported, picks the local
 * files out of the drop and words the question asked first.
 */
#include "database/DropImport.h"

#include "model/Project.h"
#include "network/EditRights.h"

namespace Ombrelix::Database {

bool acceptsDrag(Project const& project)
{
    return !project.readOnly;
}

bool importsDrop(Project const& project)
{
    // Stricter than acceptsDrag: a drag can be taken although its drop will import nothing.
    return !project.readOnly && Network::mayEdit(project.permissions, Network::Edit::AddData);
}

QStringList droppedLocalFiles(QList<QUrl> const& urls)
{
    QStringList paths;
    for (QUrl const& url : urls)
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

QString dropImportQuestion(Project const& project)
{
    if (project.type == Project::Remote)
        return "Do you want to convert the file to OmbrelixFile before uploading?";
    return "Do you want to make a copy of the data in the project folder?";
}

}    // namespace Ombrelix::Database
