/*
 * Opens a project folder on this machine, asking the user whenever the lock or the saved version
 * stands in the way. openLocalProject first settles the lock, then reads the root properties, has
 * bringToCurrentVersion check or upgrade them, and hands them to RezudediDeruvu::openProject. A
 * read-only opening takes no lock and upgrades nothing. The lock travels with the controller in
 * the returned LocalOpening, and releaseHeldLocks gives up what is held.
 */
#include "app/LocalProjectOpening.h"

#include "app/RezudediDeruvu.h"
#include "app/Version.h"
#include "io/ProjectUpgrade.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/CrashPoint.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/qt/ProgressDialog.h"
#include "widgets/UiHelpers.h"

#include <QMessageBox>
#include <QPushButton>

namespace Ombrelix::Dadoru {

namespace {

// Unscoped, so that the values compare directly with the int that ProjectHelpers::projectVersion
// returns. NoVersion has no case of its own in bringToCurrentVersion and ends in its default
// branch.
enum VersionStatus
{
    NoVersion = 0,
    Older = 1,
    Current = 2,
    Newer = 3,
};

// Asks what to do about a lock that could not be taken. Whatever closes the box other than the
// force and read-only buttons counts as Cancel.
LockChoice askAboutLock(QString const& folder)
{
    // The lock may have vanished since the attempt to take it; `found` is then empty, the text
    // names no owner and Cancel stays the default button.
    std::optional<ProjectLock::Found> const found = ProjectLock::find(folder);
    QMessageBox box(QMessageBox::Warning, applicationName, lockBoxText(folder, found));
    box.setObjectName("lockBox");
    box.setTextFormat(Qt::RichText);
    QPushButton* const cancel = box.addButton(QObject::tr("Cancel"), QMessageBox::NoRole);
    QPushButton* const readOnly = box.addButton(QObject::tr("Open in read-only mode"), QMessageBox::NoRole);
    QPushButton* const force = box.addButton(QObject::tr("Force loading"), QMessageBox::NoRole);
    box.setEscapeButton(cancel);
    // A lock whose owner is known to have gone is only in the way: replacing it is what the user will want. Any other
    // lock, one that names no owner included, may still be held.
    box.setDefaultButton(found && found->isStale() ? force : cancel);
    UI::execMessageBox(box);
    if (box.clickedButton() == force)
        return LockChoice::Force;
    if (box.clickedButton() == readOnly)
        return LockChoice::ReadOnly;
    return LockChoice::Cancel;
}

void warn(QString const& title, QString const& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    UI::execMessageBox(box);
}

// Only an explicit Yes returns true; the upgrade cannot be undone for older versions of the
// program.
bool askToUpgrade()
{
    QMessageBox box(QMessageBox::Question, "Project version",
                    "This project has been saved with an <b>older</b> version of Ombrelix Dadoru. It must be upgraded to the latest "
                    "format in order to open it. Older versions of the software will not be able to open it anymore. Upgrade the project?",
                    QMessageBox::Yes | QMessageBox::No);
    UI::withoutDefaultButton(box);
    return UI::execMessageBox(box) == QMessageBox::Yes;
}

/// Checks the version of the project file's root and upgrades an older one after asking; false when the project is
/// not to be opened (the user was told why, or declined).
bool bringToCurrentVersion(QString const& folder, Properties& root, bool readOnly)
{
    int const status = ProjectHelpers::projectVersion(root);
    // Tested before the switch, so that a read-only opening never reaches the upgrade, which
    // writes to the project. An Older project (1) opened read-only is turned away here without the
    // upgrade question.
    if (readOnly && status != Current)
    {
        warn("Project Version", "This project has been saved with a different version of Ombrelix Dadoru, and cannot be opened read-only.");
        return false;
    }
    switch (status)
    {
    case Newer:
        warn("Project Version", "This project has been saved with a <b>newer</b> version of Ombrelix Dadoru, and cannot be opened. Please "
                                "upgrade your version of the software in order to open this project.");
        return false;
    case Older:
    {
        if (!askToUpgrade())
            return false;
        ProgressDialog progress(nullptr, Qt::FramelessWindowHint);
        // `root` is the caller's object: assigning the upgraded properties to it lets
        // openLocalProject go on with them instead of those read before the upgrade.
        root = ProjectHelpers::updateToLatestVersion(folder, root, &progress);
        return true;
    }
    case Current:
        // The holder closes an upgrade that a crash cut off after it had written the project file.
        if (!readOnly)
            root = ProjectHelpers::updateToLatestVersion(folder, root, nullptr);
        return true;
    default:
        warn("Invalid Project", QString("The folder <b>%1</b> does not appear to contain a valid Ombrelix Dadoru project.").arg(folder.toHtmlEscaped()));
        return false;
    }
}

}    // namespace

// The box shows this as rich text, so the folder and the lock's description are escaped; a folder
// named "a<b" would otherwise be taken for markup.
QString lockBoxText(QString const& folder, std::optional<ProjectLock::Found> const& found)
{
    QString text = QString("The project <b>%1</b> seems to be already opened in another instance (or the application has unexpectedly "
                           "terminated while this project was open).<br><br>Opening a project simultaneously from two instances will lead "
                           "to unstable behaviour. If you are sure that this is not the case, select <b>Force loading</b>.")
                       .arg(folder.toHtmlEscaped());
    if (!found)
        return text;
    text += QString("<br><br>The lock was taken by %1.").arg(found->description().toHtmlEscaped());
    // Three outcomes: a stale lock is called replaceable, a lock without an owner gets the warning
    // about older versions, and a lock whose known owner is not stale adds nothing further.
    if (found->isStale())
        text += " That process is no longer running: the lock was left behind and can safely be replaced.";
    else if (!found->owner)
        text += " Older versions of the program write such locks, so one of them may still have the project open: close it "
                "first, or make sure that none runs before you force loading.";
    return text;
}

LocalOpening openLocalProject(QString const& path, bool readOnly)
{
    QString const folder = ProjectHelpers::projectFolderOf(path);
    LocalOpening opening;
    // Repeats until the lock is held, the user chooses read-only or cancels, or no lock file can
    // be created. The `break` statements inside the switch leave only the switch, so this
    // condition decides what follows.
    while (!readOnly && !opening.lock)
    {
        ProjectLock::Outcome outcome;
        opening.lock = ProjectLock::acquire(folder, outcome);
        if (outcome == ProjectLock::Outcome::NotCreatable)
        {
            Log::error(startupLogCategory, "Could not create lock file!");
            break;
        }
        if (outcome == ProjectLock::Outcome::Taken)
            break;
        switch (askAboutLock(folder))
        {
        // An empty LocalOpening tells the caller that nothing was opened; a failed version check
        // below returns the same.
        case LockChoice::Cancel: return {};
        case LockChoice::ReadOnly: readOnly = true; break;
        // Removing the lock does not take it: the next round calls acquire again, and if another
        // process got there first the user is asked once more.
        case LockChoice::Force: ProjectLock::forceRemove(folder); break;
        }
    }

    Utils::crashPoint("LocalProjectOpening.read");
    // Read only after the lock is settled, so that a writable opening that holds the lock does not
    // work from properties an earlier holder was still changing.
    Properties root = ProjectHelpers::readRootProperties(folder);
    if (!bringToCurrentVersion(folder, root, readOnly))
        return {};
    opening.controller = RezudediDeruvu::openProject(folder, root, readOnly);
    return opening;
}

// Either pointer may be null and each is handled on its own, so the project's lock is released
// even when no project or dataset is open.
void releaseHeldLocks(Project* project, ProjectLock* lock)
{
    // The server's lock would otherwise keep everyone else out of the dataset until it runs out.
    if (project && project->currentDataSet)
        project->currentDataSet->unlock();
    if (lock)
        lock->release();
}

}    // namespace Ombrelix::Dadoru
