/*
 * Runs the recent-projects list of ProjectHelpers against a real settings file in a temporary
 * folder. The fixture redirects QSettings before each test, and `fill` seeds a known list by way
 * of the same push call the tests examine. The tests then compare the list read back and, where a
 * call must not write, the file's stamp or bytes, because an equal list alone would not reveal a
 * rewrite. The last test reads the file with Python instead, so the stored form is checked
 * independently of Qt.
 */
#include "model/ProjectHelpers.h"

#include "tests/support/FaultInjection.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

using namespace Ombrelix;

namespace {

using RecentList = std::vector<std::pair<QString, QString>>;

/// Points the per-user Qt settings at a fresh folder for each test.
class RecentProjects : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test goes on without its
        // own folder.
        ASSERT_TRUE(m_folder.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path());
    }
    void TearDown() override
    {
        // The path is static state of the whole process. Without this reset, later tests would
        // keep using a folder that is deleted together with the fixture.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }

    // On Unix the native format stores settings under <path>/<organization>/<application>.conf, so
    // this has to match the names the helpers use.
    QString settingsFile() const { return m_folder.path() + "/Ombrelix/Ombrelix Dadoru.conf"; }

    /// Identity and modification time of the settings file: both change whenever the file is written.
    std::pair<ino_t, timespec> fileStamp() const
    {
        struct stat info{};
        // EXPECT is used because ASSERT needs a function returning void. If stat fails, the zeroed
        // `info` is returned and the test is already marked as failed.
        EXPECT_EQ(stat(settingsFile().toUtf8().constData(), &info), 0);
        return {info.st_ino, info.st_mtim};
    }

    // Expects distinct pairs: pushing a pair that is already listed moves it, so a list with
    // duplicates would fail the comparison at the end.
    static void fill(RecentList const& list)
    {
        ProjectHelpers::clearRecent();
        // Each push goes to the front, so the list is walked backwards: for {A, B}, B is pushed
        // first and A then lands before it.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            ProjectHelpers::pushToRecentFront(it->first, it->second);
        ASSERT_EQ(ProjectHelpers::recentProjects(), list);
    }

private:
    QTemporaryDir m_folder;
};

// timespec has no comparison operator, hence the comparison field by field.
bool sameStamp(std::pair<ino_t, timespec> const& a, std::pair<ino_t, timespec> const& b)
{
    return a.first == b.first && a.second.tv_sec == b.second.tv_sec && a.second.tv_nsec == b.second.tv_nsec;
}

}    // namespace

TEST_F(RecentProjects, PushingMovesOrAddsTheExactPairToTheFront)
{
    EXPECT_TRUE(ProjectHelpers::recentProjects().empty());
    fill({{"B", "/q"}, {"A", "/p"}});
    // A sits at index 1 here. It must move to index 0 and not appear a second time.
    ProjectHelpers::pushToRecentFront("A", "/p");
    EXPECT_EQ(ProjectHelpers::recentProjects(), (RecentList{{"A", "/p"}, {"B", "/q"}}));

    auto const before = fileStamp();
    ProjectHelpers::pushToRecentFront("A", "/p");
    EXPECT_TRUE(sameStamp(fileStamp(), before)) << "the first entry again writes nothing";

    ProjectHelpers::pushToRecentFront("A2", "/p");
    EXPECT_EQ(ProjectHelpers::recentProjects(), (RecentList{{"A2", "/p"}, {"A", "/p"}, {"B", "/q"}})) << "same path, other name: a new entry";

    ProjectHelpers::clearRecent();
    EXPECT_TRUE(ProjectHelpers::recentProjects().empty());
}

TEST_F(RecentProjects, RenamingMovingAndRemovingChangeTheFirstEntryOfAPath)
{
    // "/p" occurs at index 0 and index 2, which shows that the calls below touch the first match
    // alone.
    fill({{"A", "/p"}, {"B", "/q"}, {"C", "/p"}, {"D", "/r"}});
    auto const before = fileStamp();
    ProjectHelpers::projectRenamed("/unknown", "X");
    ProjectHelpers::projectMoved("/unknown", "/x");
    ProjectHelpers::removeFromRecent("/unknown");
    EXPECT_TRUE(sameStamp(fileStamp(), before)) << "unknown paths write nothing";

    ProjectHelpers::projectRenamed("/p", "A renamed");
    // Renaming left the path of index 0 unchanged, so it is still the first "/p". After this move,
    // C is the only entry with that path.
    ProjectHelpers::projectMoved("/p", "/moved");
    EXPECT_EQ(ProjectHelpers::recentProjects(), (RecentList{{"A renamed", "/moved"}, {"B", "/q"}, {"C", "/p"}, {"D", "/r"}}));
    ProjectHelpers::removeFromRecent("/q");
    EXPECT_EQ(ProjectHelpers::recentProjects(), (RecentList{{"A renamed", "/moved"}, {"C", "/p"}, {"D", "/r"}}));
}

TEST_F(RecentProjects, AListThatCannotBeReadIsNotReplaced)
{
    fill({{"A", "/p"}, {"B", "/q"}});
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray const before = file.readAll();
    file.close();
    // The file can still be written but not read, so a push that took the failed read for an empty
    // list could overwrite both entries.
    ASSERT_TRUE(file.setPermissions(QFileDevice::WriteOwner));
    auto const outcome = TestSupport::runInChild(
        [] {
            ProjectHelpers::pushToRecentFront("C", "/r");
            ProjectHelpers::projectRenamed("/p", "X");
            return ProjectHelpers::recentProjects().empty();
        },
        {std::nullopt, true});
    // Reading has to be allowed again before the contents can be compared.
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_TRUE(outcome.reportedSuccess());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(RecentProjects, LongListsAreKeptWhole)
{
    // Project 0 is pushed first and ends up last, Project 49 ends up first. A length limit below
    // 50 would lose the oldest entries.
    for (int i = 0; i < 50; ++i)
        ProjectHelpers::pushToRecentFront(QString("Project %1").arg(i), QString("/projects/%1").arg(i));
    RecentList const list = ProjectHelpers::recentProjects();
    ASSERT_EQ(list.size(), 50u);
    EXPECT_EQ(list.front().first, "Project 49");
    EXPECT_EQ(list.back().second, "/projects/0");
}

TEST_F(RecentProjects, StoredListIsReadableByConfigparser)
{
    // The texts contain characters with a meaning in INI files or in QSettings' escaping: comma,
    // percent, semicolon, quotes, equals sign, backslash and non-ASCII letters.
    RecentList const list{{"Lungs, left", "/data/Lungs left"},
                          {"Ünïcode 中文", "/home/ü/Projekt"},
                          {"50% done", "https://labels.example/api/v1/projects/3"},
                          {"semi;colon \"quoted\" = yes", "C:\\path\\to"}};
    fill(list);

    // QSettings' INI form: array entries "<index>\<key>" (from 1) and "size" in section [recentProjects]; texts may
    // be quoted and carry C-like escapes with \xhhhh for characters outside ASCII.
    std::string const script = R"(
import configparser, json, string, sys

def unescape(raw):
    out, i, quoted = [], 0, False
    while i < len(raw):
        c = raw[i]
        if c == '"':
            quoted = not quoted
        elif c == '\\':
            n = raw[i + 1]
            if n == 'x':
                j = i + 2
                while j < len(raw) and j < i + 6 and raw[j] in string.hexdigits:
                    j += 1
                out.append(chr(int(raw[i + 2:j], 16)))
                i = j
                continue
            out.append({'n': '\n', 't': '\t', 'r': '\r', '0': '\0'}.get(n, n))
            i += 1
        else:
            out.append(c)
        i += 1
    return ''.join(out)

parser = configparser.RawConfigParser(strict=False)
parser.optionxform = str
with open(sys.argv[1], encoding='utf-8') as f:
    parser.read_file(f)
section = parser['recentProjects']
size = int(section['size'])
print(json.dumps([[unescape(section['%d\\name' % i]), unescape(section['%d\\path' % i])] for i in range(1, size + 1)]))
)";
    // RawConfigParser does not interpolate, so "50% done" passes unchanged, and the replaced
    // optionxform keeps the case of keys. json.dumps writes non-ASCII characters as escapes, which
    // keeps the output independent of the console encoding.
    TestSupport::ProcessResult const read = TestSupport::runPython(script, {settingsFile()});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    // Output that is not JSON gives an empty array, which then fails the comparison with the four
    // entries.
    QJsonArray const found = QJsonDocument::fromJson(QByteArray::fromStdString(read.output)).array();
    RecentList parsed;
    for (QJsonValue const& entry : found)
        parsed.emplace_back(entry.toArray()[0].toString(), entry.toArray()[1].toString());
    EXPECT_EQ(parsed, list) << read.output;
}
