#pragma once

#include <QString>

namespace Ombrelix {

class Project;

/// Dataset edits that a labels server has no place for: taken in a remote project they would be lost when the
/// project is opened again and would never reach the other users, so remote projects refuse them.
enum class UnkeptEdit
{
    ConsideredAnnotated,
    RelatedData,
};

/// Why `project` refuses `edit`, as a tool tip; empty where the project keeps it (local and in-memory projects).
QString unkeptEditReason(Project const& project, UnkeptEdit edit);

}    // namespace Ombrelix
