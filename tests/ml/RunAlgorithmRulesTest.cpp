/*
 * Checks the rules around running an algorithm file: which kind a path is, how a file URL becomes
 * a path, how a result is merged into labels of which some are locked, and how the list of recent
 * files is ordered. The merge is compared with a numpy version on pseudo-random data, the others
 * with literal values. The recent list lives in the application's settings, so its test clears the
 * entry before and after.
 */
#include "ml/RecentAlgorithms.h"
#include "ml/RunAlgorithmRules.h"
#include "model/LayerDefinitions.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace Ombrelix;
using RunAlgorithmRules::Kind;

// The dot belongs to the ending, so "/data/py" is unsupported, as are "seg.PY" and "model.yml".
// Unsupported paths still get a name, the general "Run Algorithm".
TEST(RunAlgorithmRules, KindFollowsTheCaseSensitiveEnding)
{
    struct Case
    {
        char const* path;
        Kind kind;
        char const* name;
    };
    Case const cases[] = {
        {"/data/segment.oxw", Kind::Workspace, "Workspace file"},
        {"/data/seg.py", Kind::PythonScript, "Python script"},
        {"/data/model.yaml", Kind::Model, "Ombrelix Machine Learning Model"},
        {"/data/seg.PY", Kind::Unsupported, "Run Algorithm"},
        {"/data/model.yml", Kind::Unsupported, "Run Algorithm"},
        {"/data/py", Kind::Unsupported, "Run Algorithm"},
    };
    for (Case const& c : cases)
    {
        EXPECT_EQ(RunAlgorithmRules::kindOf(c.path), c.kind) << c.path;
        EXPECT_EQ(RunAlgorithmRules::kindName(RunAlgorithmRules::kindOf(c.path)), c.name) << c.path;
    }
}

// Only a leading "file:" marks a URL, and then "%20" is decoded to a space. A path with "file:"
// further in and a relative path come back unchanged.
TEST(RunAlgorithmRules, FileUrlsBecomeLocalPaths)
{
    EXPECT_EQ(RunAlgorithmRules::localPath("file:///data/my%20scripts/seg.py"), "/data/my scripts/seg.py");
    EXPECT_EQ(RunAlgorithmRules::localPath("/data/file:/seg.py"), "/data/file:/seg.py");
    EXPECT_EQ(RunAlgorithmRules::localPath("relative/seg.py"), "relative/seg.py");
}

// The merge of a result into labels with locked label 2 and the unknown value 9, against numpy on the same arrays.
TEST(RunAlgorithmRules, LockMergeEqualsNumpy)
{
    std::vector<PixelwiseLabelType> labels(4);
    for (std::uint8_t value = 0; value < 4; ++value)
        labels[value].value = value;
    // The table has an entry per voxel value: 1 for a locked label, 0 for an unlocked one, 2 for a
    // value no label holds. Three flags for four labels leave label 3 without one.
    RunAlgorithmRules::LockTable const table = RunAlgorithmRules::lockTable(labels, {false, false, true});
    EXPECT_EQ(table[2], 1);
    EXPECT_EQ(table[3], 0) << "a label beyond the lock flags is unlocked";
    EXPECT_EQ(table[9], 2);
    // A label holding Background's value (an older project file) leaves the value 0 to Background's flag.
    labels[3].value = 0;
    EXPECT_EQ(RunAlgorithmRules::lockTable(labels, {true, false, false, false})[0], 1);
    EXPECT_EQ(RunAlgorithmRules::lockTable(labels, {false, false, false, true})[0], 0);
    // Restores the list only; `table` was built before the change and is the one used for the
    // merge.
    labels[3].value = 3;

    std::size_t const count = 4096;
    std::vector<std::uint8_t> current(count);
    std::vector<std::uint8_t> result(count);
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 random(11);
    for (std::size_t i = 0; i < count; ++i)
    {
        // About one voxel in five gets the unknown value 9, the others 0 to 3, so locked, unlocked
        // and unknown values meet in many combinations.
        current[i] = std::uint8_t(random() % 5 == 4 ? 9 : random() % 4);
        result[i] = std::uint8_t(random() % 5 == 4 ? 9 : random() % 4);
    }
    QTemporaryDir folder;
    // An ASSERT that fails in here leaves only the lambda, not the test.
    auto save = [&](char const* name, void const* data, std::size_t bytes) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(static_cast<char const*>(data), qint64(bytes));
    };
    // The inputs are saved before the merge because it overwrites `current`.
    save("current.u8", current.data(), count);
    save("result.u8", result.data(), count);
    save("table.u8", table.data(), table.size());
    RunAlgorithmRules::merge(current.data(), result.data(), count, table);

    // Current 2 is locked and stays whatever the result says. Otherwise the result wins, with
    // unknown values turned into 0: current 1 and result 9 give 0, current 0 and result 2 give 2.
    std::string const script = "import numpy as np, sys\n"
                           "d = sys.argv[1]\n"
                           "c = np.fromfile(d + '/current.u8', np.uint8); r = np.fromfile(d + '/result.u8', np.uint8)\n"
                           "t = np.fromfile(d + '/table.u8', np.uint8)\n"
                           "r = np.where(np.take(t, c) == 1, c, np.where(np.take(t, r) == 2, 0, r)).astype(np.uint8)\n"
                           "r.tofile(d + '/expected.u8')\n";
    auto const run = TestSupport::runPython(script, {folder.path()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    QFile expected(folder.filePath("expected.u8"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    QByteArray const bytes = expected.readAll();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), current);
}

// Running a listed path moves it up without a duplicate, and forgetting a path that is not listed
// changes nothing.
TEST(RecentAlgorithms, RunMovesAPathToTheTopAndRefusedPathsLeave)
{
    QSettings().remove("recentAlgorithms");
    for (char const* path : {"/c.py", "/b.oxw", "/a.yaml"})
        RecentAlgorithms::recordRun(path);
    EXPECT_EQ(RecentAlgorithms::paths(), (QStringList{"/a.yaml", "/b.oxw", "/c.py"}));
    RecentAlgorithms::recordRun("/b.oxw");
    EXPECT_EQ(RecentAlgorithms::paths(), (QStringList{"/b.oxw", "/a.yaml", "/c.py"}));
    RecentAlgorithms::recordRun("/d.py");
    EXPECT_EQ(RecentAlgorithms::paths(), (QStringList{"/d.py", "/b.oxw", "/a.yaml", "/c.py"}));
    RecentAlgorithms::forget("/a.yaml");
    RecentAlgorithms::forget("/never.PY");
    EXPECT_EQ(RecentAlgorithms::paths(), (QStringList{"/d.py", "/b.oxw", "/c.py"}));
    QSettings().remove("recentAlgorithms");
}
