#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/FolderHandle.h"

#include <QString>

#include <cstdint>

// Reaching the files of a local project folder: within caps when read, through folder handles when written.
namespace Ombrelix::ProjectHelpers {

/// The most elements (groups and parameters) of a project file that is read, beside its byte cap: each takes a few
/// hundred bytes parsed, so this caps the memory a file of many small parameters takes. A dataset takes about 40
/// (more with many layers or tags), so a project of 100,000 datasets holds about 4 million; files of real projects
/// reach the byte cap at about 9 million.
constexpr std::uint64_t maximumProjectFileElements = 8000000;

/// The file `path` below `projectFolder`, its folder reached (and with `makeFolders` made) from the project folder
/// without following links: written through the handle, nothing lands outside the project even when a folder is
/// swapped for a link meanwhile. Fails, naming the link, when one lies on the way.
Utils::Expected<Filesystem::EntryBeneath> fileInProject(QString const& projectFolder, QString const& path, bool makeFolders = false);
/// The path that reaches the file through its folder's handle while `file` lives, for writers that open files by name.
QString pathThroughHandle(Filesystem::EntryBeneath const& file);

}    // namespace Ombrelix::ProjectHelpers
