/*
 * Opens project folders on disk through openLocalProject and judges the outcome by the returned
 * controller, the message boxes the fixture records and the lock file beside project.xml. The lock
 * lives as long as the returned LocalOpening, so tests that hold one keep it in an inner scope and
 * look at the lock again once that scope has ended. Answers to boxes have to be set up before the
 * open call, because the box comes up while that call is running. Where a test opens several
 * times, m_asked is cleared in between so that the box count belongs to one call.
 */
#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "app/RezudediDeruvu.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/PropertiesIO.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/io/OldProjectFixtures.h"
#include "tests/support/FolderSnapshot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QCoreApplication>
#include <QSysInfo>

namespace Ombrelix::AppTests {
namespace {

using Dadoru::openLocalProject;
using TestSupport::folderSnapshot;

class LocalProjectOpeningTest : public WindowTest
{
protected:
    // Returns void because ASSERT_TRUE needs that; a failure here leaves this helper but not the
    // test that called it. WriteOnly drops earlier content, so the lock holds exactly the given
    // bytes, and they are on disk when the QFile goes out of scope.
    void plantLock(QByteArray const& content)
    {
        QFile lock(demo() + "/lock");
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(content);
    }
    QByteArray lockContent() const
    {
        QFile lock(m_dir.path() + "/demo/lock");
        return lock.open(QIODevice::ReadOnly) ? lock.readAll() : QByteArray("<none>");
    }
};

// The project is named by its folder or by its project file (as a file manager or a share link may hand it over).
TEST_F(LocalProjectOpeningTest, TakesTheLockWhileTheWindowIsOpen)
{
    for (QString const& path : {demo(), demo() + "/project.xml"})
    {
        SCOPED_TRACE(path.toStdString());
        {
            Dadoru::LocalOpening opened = openLocalProject(path, false);
            ASSERT_TRUE(opened.controller && opened.lock);
            EXPECT_TRUE(lockContent().startsWith("pid="));
            EXPECT_FALSE(opened.controller->project()->readOnly);
            EXPECT_EQ(opened.controller->window()->windowTitle(), "Ombrelix Dadoru - not for diagnostic use");
            EXPECT_TRUE(boxes().empty());
        }
        // The file itself must be gone. A lock that was merely emptied would read as "" and fail
        // here.
        EXPECT_EQ(lockContent(), "<none>");
    }
}

TEST_F(LocalProjectOpeningTest, AHeldLockAsksWhatToDo)
{
    // One row for each button. The last flag says whether the planted lock must survive byte for
    // byte, which holds when the project is not opened or is opened read-only.
    struct Case
    {
        char const* button;
        bool opens;
        bool readOnly;
        bool lockLeftAsItWas;
    };
    // Names this machine as the host, so the process id can be looked up locally. Process 1 exists
    // on a running Unix-like system, so this lock has a living owner.
    QByteArray const foreign = "pid=1\nhost=" + QSysInfo::machineHostName().toUtf8() + "\ntime=2026-12-01T10:00:00.000Z\n";
    for (Case const& c : {Case{"Cancel", false, false, true}, Case{"Open in read-only mode", true, true, true}, Case{"Force loading", true, false, false}})
    {
        SCOPED_TRACE(c.button);
        plantLock(foreign);
        m_asked.clear();
        clickInBoxes(c.button);
        {
            Dadoru::LocalOpening opened = openLocalProject(demo(), false);
            ASSERT_EQ(boxes().size(), 1u);
            EXPECT_TRUE(boxes()[0].text.contains("seems to be already opened in another instance"));
            EXPECT_TRUE(boxes()[0].text.contains("process 1 on host"));
            ASSERT_EQ(bool(opened.controller), c.opens);
            if (opened.controller)
            {
                EXPECT_EQ(opened.controller->project()->readOnly, c.readOnly);
                // isVisibleTo tells whether the label would show if the window were shown, so the
                // check does not depend on the window being on screen.
                EXPECT_EQ(opened.controller->window()->findChild<QLabel*>("ReadOnlyLabel")->isVisibleTo(opened.controller->window()), c.readOnly);
            }
        }
        // Looked at after the opening has ended. After "Force loading" the foreign lock has been
        // given up and the new opening has taken its own lock away with it, so nothing remains.
        if (c.lockLeftAsItWas)
            EXPECT_EQ(lockContent(), foreign);
        else
            EXPECT_EQ(lockContent(), "<none>");
        QFile::remove(demo() + "/lock");
    }
}

TEST_F(LocalProjectOpeningTest, TheLockBoxOffersReplacingALockWhoseOwnerHasGone)
{
    QByteArray const host = QSysInfo::machineHostName().toUtf8();
    // The default button is what the box suggests for this lock. An ageSeconds of 0 leaves the
    // file's time as written; the last row uses 3600 to make an empty lock an hour old.
    struct Case
    {
        QByteArray lock;
        char const* defaultButton;
        int ageSeconds = 0;
    };
    // An empty lock, fresh or an hour old, may be an older version's that still holds the project.
    for (Case const& c : {Case{"pid=99999999\nhost=" + host + "\ntime=2026-12-01T10:00:00.000Z\n", "Force loading"},
                          Case{"pid=1\nhost=" + host + "\ntime=2026-12-01T10:00:00.000Z\n", "Cancel"}, Case{"", "Cancel"}, Case{"", "Cancel", 3600}})
    {
        // The age is part of the trace because two rows have the same empty lock and could not be
        // told apart without it.
        SCOPED_TRACE(c.lock.toStdString() + " aged " + std::to_string(c.ageSeconds));
        plantLock(c.lock);
        if (c.ageSeconds > 0)
        {
            // setFileTime needs an open file, and ReadWrite opens it without dropping the planted
            // content, as WriteOnly would.
            QFile lock(demo() + "/lock");
            ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
            ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-c.ageSeconds), QFileDevice::FileModificationTime));
        }
        QString shownDefault;
        // Runs while openLocalProject waits for its box. It notes the default button's text and
        // then clicks that button, so the choice is made by the click, and the DialogAnswer handed
        // back stays at its default values. A box without a default button leaves the text empty,
        // which fails the comparison below.
        m_boxAnswer = [&](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
            auto* box = qobject_cast<QMessageBox*>(request.widget);
            shownDefault = box && box->defaultButton() ? box->defaultButton()->text() : QString();
            // Enter takes the default button.
            if (box && box->defaultButton())
                box->defaultButton()->click();
            return QtHelpers::DialogAnswer{};
        };
        Dadoru::LocalOpening const opened = openLocalProject(demo(), false);
        EXPECT_EQ(shownDefault, c.defaultButton);
        // Ties the outcome to the suggestion: the lock of process 99999999 is replaced and the
        // project opens, while process 1 and both empty locks end in "Cancel" and give no
        // controller.
        EXPECT_EQ(bool(opened.controller), QString(c.defaultButton) == "Force loading");
        QFile::remove(demo() + "/lock");
    }
}

TEST_F(LocalProjectOpeningTest, TheLockBoxSaysWhenTheOwnerHasGone)
{
    QString const host = QSysInfo::machineHostName();
    // Linux hands out process ids up to 4194304 at most, so 99999999 cannot belong to a running
    // process there. The two locks differ in the process id, which is what has to change the text.
    ProjectLock::Found stale{ProjectLock::Owner{99999999, host, QDateTime::currentDateTimeUtc(), 0}, QDateTime::currentDateTimeUtc()};
    // The test's own process is certain to be running while the text is made.
    ProjectLock::Found running{ProjectLock::Owner{QCoreApplication::applicationPid(), host, QDateTime::currentDateTimeUtc(), 0}, QDateTime::currentDateTimeUtc()};
    EXPECT_TRUE(Dadoru::lockBoxText("/p", stale).contains("process 99999999 on host " + host));
    EXPECT_TRUE(Dadoru::lockBoxText("/p", stale).contains("no longer running"));
    EXPECT_FALSE(Dadoru::lockBoxText("/p", running).contains("no longer running"));
    // Markup in a path must not reach the box as markup. Put in unescaped between bold tags,
    // "/p<b>" would give exactly the string that is ruled out here.
    EXPECT_FALSE(Dadoru::lockBoxText("/p<b>", ProjectLock::Found{}).contains("<b>/p<b></b>"));
    // A lock file that names no owner, however old, may be held by an older version: the box says the holder is
    // unknown and does not call the lock safe to replace.
    ProjectLock::Found const old{std::nullopt, QDateTime::currentDateTimeUtc().addSecs(-3600)};
    for (char const* part : {"an unknown process", "Older versions of the program write such locks"})
        EXPECT_TRUE(Dadoru::lockBoxText("/p", old).contains(part)) << part;
    EXPECT_FALSE(Dadoru::lockBoxText("/p", old).contains("can safely be replaced"));
}

// Takes one version 13 folder through three openings in a row. "No" and read-only must leave it
// untouched, or the final "Yes" would no longer have an old project to upgrade.
TEST_F(LocalProjectOpeningTest, ProjectsOfOtherVersionsAreUpgradedAfterAskingOrRefused)
{
    QString const older = m_dir.path() + "/older";
    TestSupport::OldProjectFixtures::writeVersion13(older);
    auto const before = folderSnapshot(older);

    clickInBoxes("&No");
    EXPECT_FALSE(openLocalProject(older, false).controller);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].title, "Project version");
    EXPECT_EQ(folderSnapshot(older), before);

    m_asked.clear();
    // An upgrade has to write to the folder, so a read-only opening refuses with a single box
    // instead of asking.
    EXPECT_FALSE(openLocalProject(older, true).controller);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "This project has been saved with a different version of Ombrelix Dadoru, and cannot be opened read-only.");
    EXPECT_EQ(folderSnapshot(older), before);

    m_asked.clear();
    clickInBoxes("&Yes");
    {
        Dadoru::LocalOpening opened = openLocalProject(older, false);
        ASSERT_TRUE(opened.controller);
        EXPECT_EQ(opened.controller->project()->descriptors.size(), 1u);
    }
    EXPECT_FALSE(QFile::exists(older + "/lock"));

    // Keeps everything of the demo project but its version, so that the version 99 alone can be
    // the reason for the refusal. The second root has an empty "project" section and no version at
    // all.
    Properties newer = ProjectHelpers::readRootProperties(demo());
    newer.setParam("version", std::uint32_t(99));
    Properties versionless;
    versionless.addSubProperties("project");
    // The root is held by reference and refers to the two locals above, which outlive the table.
    struct Refused
    {
        char const* name;
        Properties const& root;
        QString title;
    };
    for (Refused const& c : {Refused{"newer", newer, "Project Version"}, Refused{"versionless", versionless, "Invalid Project"}})
    {
        SCOPED_TRACE(c.name);
        QString const folder = m_dir.path() + "/" + c.name;
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(PropertiesIO::saveToXML(c.root, (folder + "/project.xml").toStdString()));
        m_asked.clear();
        EXPECT_FALSE(openLocalProject(folder, false).controller);
        ASSERT_EQ(boxes().size(), 1u);
        // The comparison is exact: "Project Version" with a capital V is the refusal, "Project
        // version" above is the question about upgrading.
        EXPECT_EQ(boxes()[0].title, c.title);
        EXPECT_FALSE(QFile::exists(folder + "/lock"));
    }
}

// A refused version gives a box and an empty controller, but a project that cannot be read throws
// to the caller, and the lock has to be released on that way out too.
TEST_F(LocalProjectOpeningTest, UnreadableProjectsFailWithTheReadersErrorAndReleaseTheLock)
{
    EXPECT_THROW(openLocalProject(m_dir.path() + "/missing", false), std::runtime_error);
    QString const folder = m_dir.path() + "/garbage";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + "/project.xml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The byte 0x01 is not allowed in an XML 1.0 document, so the parser fails at the first
    // character.
    file.write("\x01 no xml");
    // Closed before opening the project, so that the bytes have left QFile's buffer when the
    // reader looks at the file.
    file.close();
    EXPECT_THROW(openLocalProject(folder, false), std::runtime_error);
    EXPECT_FALSE(QFile::exists(folder + "/lock"));
}

}    // namespace
}    // namespace Ombrelix::AppTests
