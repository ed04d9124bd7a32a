#pragma once

#include <QString>

namespace Ombrelix {

class Progress;
class Properties;

namespace ProjectHelpers {

/// How a project root compares with the current format: 0 no readable "version", 1 older, 2 current, 3 newer.
int projectVersion(Properties const& root);

/// Brings the root of the project file in `projectFolder` (no trailing separator) to the current version and
/// returns the new root; the input is not changed. A current root is returned as it is, touching nothing.
///
/// Order of work, so that a failure at any point leaves a project that opens: every step edits the tree in memory
/// and only plans its file changes; then the old tree is written to "project_ver_23_backup.xml"; then the plan and
/// the new tree are written to "project_upgrade_journal.xml"; then the planned file changes run in order; then the
/// new tree replaces "project.xml" atomically and the journal goes. When a file change or the final write fails,
/// the file changes already made are undone, so the old project file still finds its files. When a journal is
/// found, a crash cut an upgrade off: its changes run again over their partial result and its tree is written,
/// whatever `root` holds.
/// `progress` may be null. Throws std::runtime_error with the reason.
Properties updateToLatestVersion(QString const& projectFolder, Properties const& root, Progress* progress);

}    // namespace ProjectHelpers
}    // namespace Ombrelix
