#include "io/ProjectUpgrade.h"

#include "io/ProjectUpgradeJournal.h"
#include "io/ProjectUpgradeSteps.h"
#include "files/Saving.h"
#include "sdk/core/CrashPoint.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/Properties.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <stdexcept>

namespace Ombrelix::ProjectHelpers {

namespace {

constexpr std::uint32_t latestVersion = IO::ProjectUpgrade::stepCount;

QString journalPath(QString const& projectFolder)
{
    return projectFolder + "/project_upgrade_journal.xml";
}

/// Writes the upgraded project file and drops what only an undo needed. When the file cannot be written, a fresh
/// upgrade is undone; a finishing one keeps its journal for the next open, since it cannot undo what the interrupted
/// run did.
void completeUpgrade(QString const& projectFolder, IO::ProjectUpgradeJournal& journal, Properties const& upgraded, bool finishing)
{
    if (!IO::atomicWrite(projectFolder + "/project.xml", upgraded))
    {
        if (!finishing)
        {
            journal.rollBack();
            QFile::remove(journalPath(projectFolder));
        }
        throw std::runtime_error("Cannot write the upgraded project file in " + projectFolder.toStdString()
                                 + "; the project was not upgraded");
    }
    Utils::crashPoint("ProjectUpgrade.written");
    journal.finish();
    QFile::remove(journalPath(projectFolder));
}

/// Finishes an upgrade that a crash cut off after its journal was written: the same changes run again over their
/// partial result, and the project file gets the tree (and identifiers) of that upgrade.
Properties finishInterruptedUpgrade(QString const& projectFolder, Properties const& root, Progress* progress)
{
    Properties upgraded(root.name());
    auto journal = [&] {
        Progress::Task const reading(progress, 0, "Reading the journal of the interrupted upgrade");
        return IO::ProjectUpgradeJournal::load(journalPath(projectFolder), projectFolder, upgraded);
    }();
    if (!journal)
        throw std::runtime_error("Cannot finish the interrupted upgrade of the project: " + journal.error());
    Log::info("", "Finishing the interrupted upgrade of the project in {}", projectFolder.toStdString());
    if (auto applied = journal->apply(progress); !applied)
        throw std::runtime_error(applied.error());
    completeUpgrade(projectFolder, *journal, upgraded, true);
    return upgraded;
}

/// Closes an upgrade that a crash cut off after the upgraded project file was written: only the journal and the
/// originals kept for an undo remain. Running its changes again would convert annotation files edited since.
void closeWrittenUpgrade(QString const& projectFolder)
{
    Properties upgraded;
    auto journal = IO::ProjectUpgradeJournal::load(journalPath(projectFolder), projectFolder, upgraded);
    if (!journal)
    {
        Log::warn("", "The journal of a finished upgrade of {} cannot be read and stays: {}", projectFolder.toStdString(), journal.error());
        return;
    }
    journal->dropKeptOriginals();
    QFile::remove(journalPath(projectFolder));
    Log::info("", "Closed the interrupted upgrade of the project in {}", projectFolder.toStdString());
}

}    // namespace

int projectVersion(Properties const& root)
{
    std::uint32_t version = 0;
    if (!root.param("version", version))
        return 0;
    return version < latestVersion ? 1 : version == latestVersion ? 2 : 3;
}

Properties updateToLatestVersion(QString const& givenFolder, Properties const& root, Progress* progress)
{
    // The folder may be named relative to the working folder (a command line's argument); the copies and the journal
    // take paths relative to it, which only an absolute folder keeps inside it.
    QString const projectFolder = QDir::cleanPath(QFileInfo(givenFolder).absoluteFilePath());
    std::uint32_t version = 0;
    bool const hasVersion = root.param("version", version);
    if (QFileInfo::exists(journalPath(projectFolder)))
    {
        // The project file is replaced last: a current one means the upgrade had written it.
        if (!hasVersion || version != latestVersion)
            return finishInterruptedUpgrade(projectFolder, root, progress);
        closeWrittenUpgrade(projectFolder);
    }
    if (!hasVersion)
        throw std::runtime_error("Cannot read version number from project properties");
    if (version > latestVersion)
        throw std::runtime_error("Cannot upgrade project of a newer version");
    Properties current = root;
    if (version == latestVersion)
        return current;

    IO::ProjectUpgradeJournal journal;
    IO::ProjectUpgrade::StepContext context{projectFolder, progress, journal};
    for (std::uint32_t step = version; step < latestVersion; ++step)
    {
        current = IO::ProjectUpgrade::runStep(int(step), context, current);
        Log::info("", "Upgrading from V{} to V{}", step, step + 1);
    }

    // The plan follows paths the old project file names.
    if (auto inside = journal.confineTo(projectFolder); !inside)
        throw std::runtime_error(inside.error() + "; the project was not upgraded");
    if (auto none = journal.refuseLinks(); !none)
        throw std::runtime_error(none.error() + "; the project was not upgraded");
    // The old tree is the only way back once project.xml is replaced, so it is written before any file changes.
    QString const backupPath = QString("%1/project_ver_%2_backup.xml").arg(projectFolder).arg(latestVersion);
    if (!IO::atomicWrite(backupPath, root))
        throw std::runtime_error("Cannot write the backup file " + backupPath.toStdString()
                                 + "; the project was not upgraded");
    // Written before any file moves, with the new identifiers, so that a crash part-way is finished on the next open.
    if (auto saved = journal.save(journalPath(projectFolder), projectFolder, current); !saved)
        throw std::runtime_error("Cannot write the upgrade journal: " + saved.error() + "; the project was not upgraded");
    Utils::crashPoint("ProjectUpgrade.journal");
    if (auto applied = journal.apply(progress); !applied)
    {
        QFile::remove(journalPath(projectFolder));
        throw std::runtime_error(applied.error());
    }
    Utils::crashPoint("ProjectUpgrade.applied");
    completeUpgrade(projectFolder, journal, current, false);
    return current;
}

}    // namespace Ombrelix::ProjectHelpers
