#include "io/ProjectUpgrade.h"

#include "io/ProjectUpgradeJournal.h"
#include "io/ProjectUpgradeSteps.h"
#include "files/Saving.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"

#include <cstdint>
#include <stdexcept>

namespace Ombrelix::ProjectHelpers {

namespace {

constexpr std::uint32_t latestVersion = IO::ProjectUpgrade::stepCount;

}    // namespace

int projectVersion(Properties const& root)
{
    std::uint32_t version = 0;
    if (!root.param("version", version))
        return 0;
    return version < latestVersion ? 1 : version == latestVersion ? 2 : 3;
}

Properties updateToLatestVersion(QString const& projectFolder, Properties const& root, Progress* progress)
{
    std::uint32_t version = 0;
    if (!root.param("version", version))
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

    // The old tree is the only way back once project.xml is replaced, so it is written before any file changes.
    QString const backupPath = QString("%1/project_ver_%2_backup.xml").arg(projectFolder).arg(latestVersion);
    if (!IO::atomicWrite(backupPath, root))
        throw std::runtime_error("Cannot write the backup file " + backupPath.toStdString()
                                 + "; the project was not upgraded");
    if (auto applied = journal.apply(); !applied)
        throw std::runtime_error(applied.error());
    if (!IO::atomicWrite(projectFolder + "/project.xml", current))
    {
        journal.rollBack();
        throw std::runtime_error("Cannot write the upgraded project file in " + projectFolder.toStdString()
                                 + "; the project was not upgraded");
    }
    return current;
}

}    // namespace Ombrelix::ProjectHelpers
