/*
 * Starts the built launcher as a separate process and judges it from outside, by its exit code,
 * output streams, log, settings file, project lock and windows on the X display. Tests of commands
 * that end by themselves go through a call that returns the finished run; tests of a waiting or
 * signalled program use startLauncher, look for the window and then end the process. Both ways
 * begin with the same environment, which points home and configuration into a temporary folder.
 * Runs within one test therefore share settings and log, so their order matters, while separate
 * tests share neither.
 */
#include "app/DemoProject.h"
#include "sdk/core/GlobalSettings.h"
#include "tests/app/LauncherRun.h"
#include "utils/DadoruSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>

using namespace Ombrelix;
using Ombrelix::AppTests::LauncherRun;
using Ombrelix::AppTests::runLauncher;

namespace {

class Startup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a failed assertion here also keeps gtest from running the test body, so the
        // bodies can rely on a display and a valid folder.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs a display (scripts/test runs these tests under Xvfb)";
        ASSERT_TRUE(m_home.isValid());
    }

    // Boxes are suppressed so that the first run's changelog offer does not wait for a click.
    std::map<QString, QString> environment() const
    {
        // The xcb platform keeps Qt on X11, where windowShows can find the window with the X
        // tools. XDG_CONFIG_HOME decides where the settings file lies that several tests read
        // under /config.
        return {{"QT_QPA_PLATFORM", "xcb"}, {"HOME", m_home.path()}, {"XDG_CONFIG_HOME", m_home.path() + "/config"}, {"TEAMCITY_VERSION", "1"}};
    }

    LauncherRun run(QStringList const& arguments) { return runLauncher(arguments, environment()); }

    /// The launcher as a process whose files may not grow past `kib` KiB, the signal for it ignored: a full disk.
    LauncherRun runOnAFullDisk(int kib, QStringList const& arguments)
    {
        // The first word after the script becomes $0, here the launcher, and the rest become "$@".
        // The exec keeps both the limit and the ignored signal; without the trap, SIGXFSZ would
        // kill the launcher at the first write past the limit, whereas now the write just fails
        // and can be reported. Bash counts the limit in KiB, other shells may count smaller
        // blocks. It applies to each file by itself and not to pipes, so standard error still
        // arrives.
        QStringList const shell{"-c", QString("trap '' XFSZ; ulimit -f %1; exec \"$0\" \"$@\"").arg(kib), TestSupport::builtProgram("ombrelix-dadoru")};
        return Ombrelix::AppTests::runProgram("/bin/bash", shell + arguments, environment());
    }

    std::string readFile(QString const& path) const
    {
        // A file that is absent or unreadable gives the same empty string as an empty one. A test
        // that expects some text to be absent must first make sure that the file exists.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    QString logPath() const { return m_home.path() + "/.Ombrelix/RezudediDeruvu.log"; }

    void startLauncher(QProcess& launcher, QStringList const& arguments, std::map<QString, QString> const& set = {},
                       QStringList const& unset = {}) const
    {
        // Later steps win: the system's environment, then the fixture's, then `set`, then `unset`.
        // A name in `unset` is thus removed even if environment() supplied it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto const& [name, value] : this->environment())
            environment.insert(name, value);
        for (auto const& [name, value] : set)
            environment.insert(name, value);
        for (QString const& name : unset)
            environment.remove(name);
        launcher.setProcessEnvironment(environment);
        launcher.start(TestSupport::builtProgram("ombrelix-dadoru"), arguments);
        // A failed assertion leaves only this helper, not the calling test, which goes on to its
        // own checks.
        ASSERT_TRUE(launcher.waitForStarted());
    }

    /// Waits until the launcher's own window is on the display. Other programs' windows of the same title do not
    /// count: this test program's windows of the tests before (gone from it, but not yet from the X server, which
    /// hears of that only when the program next flushes its connection), or those of programs sharing the display.
    static bool windowShows(QProcess const& launcher)
    {
        // The 60 seconds are checked between rounds only. A round starts several X tools and waits
        // for each, so the whole can take somewhat longer.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000 && launcher.state() == QProcess::Running)
        {
            // The title narrows the list first, since the two other checks start one more program
            // for each window. The process comparison is what tells this launcher's window from
            // others with the same title.
            for (QString const& window : windowsTitled("Ombrelix Dadoru - not for diagnostic use"))
                if (isViewable(window) && processOf(window) == launcher.processId())
                    return true;
            QThread::msleep(200);
        }
        return false;
    }
    static QString output(QString const& program, QStringList const& arguments)
    {
        // A program that cannot be started gives an empty string rather than a failure. The
        // callers then see no windows, a window that is not viewable, or process 0, and
        // windowShows simply tries again.
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    /// The identifiers of the display's windows with this title, mapped or not.
    static QStringList windowsTitled(QString const& title)
    {
        // A line of the tree looks like: 0x1e00003 "Title": ("name" "Class") and so on. Matching
        // the title with its quotes leaves out longer titles that merely contain it, and the first
        // word of the trimmed line is the identifier.
        QStringList windows;
        for (QString const& line : output("xwininfo", {"-root", "-tree"}).split('\n'))
            if (line.contains('"' + title + '"'))
                windows << line.trimmed().section(' ', 0, 0);
        return windows;
    }
    // IsViewable needs the window and all its ancestors to be mapped, so a window that was created
    // but not yet shown does not pass.
    static bool isViewable(QString const& window) { return output("xwininfo", {"-id", window}).contains("Map State: IsViewable"); }
    /// The process that says it made the window (Qt sets _NET_WM_PID on its windows); 0 when none does.
    static qint64 processOf(QString const& window)
    {
        // "_NET_WM_PID(CARDINAL) = 1234"
        return output("xprop", {"-id", window, "_NET_WM_PID"}).section('=', 1).trimmed().toLongLong();
    }

    // gtest builds a new fixture for each test, so each one begins as a first start with no
    // settings, log or recent projects. The folder is deleted with the fixture.
    QTemporaryDir m_home;
};

}    // namespace

TEST_F(Startup, LogsToTheFileInTheHomeFolderAndRecordsTheVersion)
{
    // A command that ends after the whole start-up, so that no start dialog waits for a user.
    LauncherRun const first = run({"open-project"});
    // The exit code is not checked: without a path or a recent project this command ends with 1,
    // as a later test shows.
    ASSERT_TRUE(first.finished);
    EXPECT_EQ(first.err.find("OpenGL"), std::string::npos) << first.err;
    std::string const log = readFile(logPath());
    // The version numbers here and below are literals, so a change of either version must be made
    // here too.
    EXPECT_NE(log.find("Dadoru.RezudediDeruvu: Ombrelix Dadoru Version: 1.2.0"), std::string::npos) << log;
    EXPECT_NE(log.find("Dadoru.RezudediDeruvu: Ombrelix SDK Version: 4.5.0"), std::string::npos) << log;

    std::string const settings = readFile(m_home.path() + "/config/Ombrelix/Ombrelix Dadoru.xml");
    EXPECT_NE(settings.find("lastInstalledVersion"), std::string::npos) << settings;
    EXPECT_NE(settings.find("1.2.0"), std::string::npos) << settings;
}

TEST_F(Startup, QuietVerbosityKeepsTheVersionLinesOutOfTheLog)
{
    ASSERT_TRUE(run({"-v", "quiet", "open-project"}).finished);
    // This has to come first, since readFile gives an empty string for an absent file and the next
    // check would then pass without a log.
    ASSERT_TRUE(QFile::exists(logPath()));
    EXPECT_EQ(readFile(logPath()).find("Version"), std::string::npos);
}

TEST_F(Startup, ExportCommandExportsAndReportsFailuresOnStandardError)
{
    QString const project = m_home.path() + "/demo";
    Utils::Expected<void> const created = Dadoru::createDemoProject(project);
    ASSERT_TRUE(created) << created.error();
    LauncherRun const exported = run({"export", project, m_home.path() + "/out"});
    ASSERT_TRUE(exported.finished);
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    // The count is the number of datasets createDemoProject writes, so a change of the demo
    // project changes this text.
    EXPECT_NE(exported.out.find("Successfully exported 4 datasets\n"), std::string::npos) << exported.out;
    EXPECT_TRUE(QFile::exists(m_home.path() + "/out/export_options.xml"));

    // The second run uses its own output folder, so nothing from the successful export can be
    // mistaken for its result.
    LauncherRun const failed = run({"export", m_home.path() + "/missing", m_home.path() + "/out2"});
    ASSERT_TRUE(failed.finished);
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_NE(failed.err.find("does not exist"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.out.find("Successfully"), std::string::npos) << failed.out;
}

// The program started straight from the build folder, no environment activated: the first start stores the Python
// libraries the loader finds and makes the first one active; Python runs from it with the package the build ships
// beside the interpreter plug-ins. scripts/run still activates the build's own environment, and later starts and
// exports stay quiet.
TEST_F(Startup, ADirectStartActivatesTheDiscoveredPythonWhichRunsOurPackageAndLaterRunsStayQuiet)
{
    QString const buildEnvironment = QFileInfo(TestSupport::builtProgram("ombrelix-dadoru")).absolutePath() + "/../python-env";
    if (!QFileInfo::exists(buildEnvironment + "/bin/python3"))
        GTEST_SKIP() << "scripts/setup prepares the build's Python environment";
    // The shell that runs the tests may have these set. Removing them makes the run a start
    // without an activated environment.
    QStringList const noEnvironment{"VIRTUAL_ENV", "OMBRELIX_BUILD_PYTHON_ENV"};
    // Looks for known complaints on standard error and also for the line that the bridge is being
    // loaded. Without that last check, a run that never tried Python would pass. The assertion
    // returns from the lambda only.
    auto pythonRuns = [&](LauncherRun const& run, char const* what) {
        ASSERT_TRUE(run.finished) << what;
        for (char const* problem : {"Could not initialize Python", "Python features are off", "Could not load interpreter",
                                    "Could not find corresponding interpreter plugin", "Specified Python environment does not exist"})
            EXPECT_EQ(run.err.find(problem), std::string::npos) << what << ": " << run.err;
        EXPECT_NE(run.err.find("Loading interpreter bridge"), std::string::npos) << what << ": " << run.err;
    };
    QString const settingsFile = m_home.path() + "/config/Ombrelix/Ombrelix Dadoru.xml";

    // This must be the first run of the test, since it has to discover Python with no stored
    // settings. The later runs start from the settings it leaves.
    LauncherRun const direct = runLauncher({"open-project"}, environment(), noEnvironment);
    pythonRuns(direct, "direct start");
    // Captures the text of the activeEnvironment element, whatever attributes follow its name.
    QRegularExpressionMatch const active =
        QRegularExpression(R"(<param name="activeEnvironment"[^>]*>([^<]*)</param>)").match(QString::fromStdString(readFile(settingsFile)));
    ASSERT_TRUE(active.hasMatch()) << readFile(settingsFile);
    // Accepts Python 3.10 to 3.14, with or without the m suffix: libpython3.12.so and
    // libpython3.12.so.1.0 match, libpython3.9.so and the unversioned libpython3.so do not.
    EXPECT_TRUE(active.captured(1).contains(QRegularExpression(R"(libpython3\.1[0-4]m?\.so)"))) << active.captured(1).toStdString();
    EXPECT_NE(direct.err.find("Loading interpreter bridge " + QFileInfo(TestSupport::builtProgram("ombrelix-dadoru")).absolutePath().toStdString()),
              std::string::npos)
        << "the bridge of the build: " << direct.err;
    // What scripts/run asks before it activates the build's environment: a discovered library is no choice.
    TestSupport::ProcessResult const stored =
        TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/scripts/stored-python-environment", settingsFile});
    EXPECT_EQ(stored.exitCode, 1) << "no environment stored as chosen";

    // Imitates an activated environment by setting VIRTUAL_ENV to the build's own, with the ".."
    // of the path resolved. The settings still name the library discovered before.
    std::map<QString, QString> scriptsRun = environment();
    scriptsRun["VIRTUAL_ENV"] = QDir::cleanPath(buildEnvironment);
    pythonRuns(runLauncher({"open-project"}, scriptsRun, {"OMBRELIX_BUILD_PYTHON_ENV"}), "scripts/run");
    pythonRuns(runLauncher({"open-project"}, environment(), noEnvironment), "a later direct start");
    QString const project = m_home.path() + "/demo";
    ASSERT_TRUE(Dadoru::createDemoProject(project));
    LauncherRun const exported = runLauncher({"export", project, m_home.path() + "/out"}, environment(), noEnvironment);
    ASSERT_TRUE(exported.finished);
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(readFile(logPath()).find("Could not initialize Python"), std::string::npos) << readFile(logPath());
    EXPECT_EQ(readFile(logPath()).find("Python features are off"), std::string::npos) << readFile(logPath());
}

TEST_F(Startup, ExportReplacesALockLeftByAProcessThatHasGoneAndNamesIt)
{
    QString const project = m_home.path() + "/demo";
    ASSERT_TRUE(Dadoru::createDemoProject(project));
    // One lock file and what an export should make of it: `lock` is written byte for byte, and
    // `exports` tells whether the export may go ahead.
    struct Case
    {
        char const* name;
        QByteArray lock;
        bool exports;
    };
    QByteArray const host = QSysInfo::machineHostName().toUtf8();
    // 99999999 lies above the highest process number Linux gives out, 4194304, so no process can
    // have it. The running owner is this test program itself, which surely lives during the
    // export. An empty lock names nobody, so it must count as held.
    for (Case const& c : {Case{"gone owner", "pid=99999999\nhost=" + host + "\ntime=2026-12-01T10:00:00.000Z\n", true},
                          Case{"running owner", "pid=" + QByteArray::number(QCoreApplication::applicationPid()) + "\nhost=" + host + "\n", false},
                          Case{"owner unknown", "", false}})
    {
        SCOPED_TRACE(c.name);
        QFile lock(project + "/lock");
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(c.lock);
        // Closing flushes the text to disk before the launcher reads it.
        lock.close();
        LauncherRun const exported = run({"export", project, m_home.path() + "/out-" + c.name});
        ASSERT_TRUE(exported.finished);
        if (c.exports)
        {
            EXPECT_EQ(exported.exitCode, 0) << exported.err;
            // The message may come on either stream, so both are searched together.
            EXPECT_NE((exported.out + exported.err).find("Replaced the stale lock of process 99999999 on host"), std::string::npos)
                << exported.out << exported.err;
            EXPECT_FALSE(QFile::exists(project + "/lock"));
        }
        else
        {
            EXPECT_NE(exported.exitCode, 0);
            EXPECT_NE(exported.err.find("The project is currently locked"), std::string::npos) << exported.err;
            // A refused export must leave the other owner's lock unchanged, to the byte.
            EXPECT_EQ(readFile(project + "/lock"), c.lock.toStdString());
        }
        QFile::remove(project + "/lock");
    }
}

TEST_F(Startup, WhereTheDisplayOffersNoOpenGLTheProgramSaysSoAndEndsWithOne)
{
    ASSERT_TRUE(Dadoru::createDemoProject(m_home.path() + "/demo"));
    std::map<QString, QString> withoutOpenGL = environment();
    // A display without GLX or EGL for Qt, as a remote X server can be.
    withoutOpenGL["QT_XCB_GL_INTEGRATION"] = "none";
    QElapsedTimer waited;
    waited.start();
    LauncherRun const opened = runLauncher({"open-project", m_home.path() + "/demo"}, withoutOpenGL, {}, 30000);
    ASSERT_TRUE(opened.finished);
    EXPECT_EQ(opened.exitCode, 1);
    EXPECT_NE(opened.err.find("OpenGL was not found. The application will terminate."), std::string::npos) << opened.err;
    // A program that stopped at a message box would wait far longer than this for a click.
    EXPECT_LT(waited.elapsed(), 20000);
    EXPECT_FALSE(QFile::exists(m_home.path() + "/demo/lock"));
}

TEST_F(Startup, OpenProjectWithoutPathOrRecentProjectEndsWithOne)
{
    // The fresh home has no recent project to fall back on.
    LauncherRun const opened = run({"open-project"});
    ASSERT_TRUE(opened.finished);
    EXPECT_EQ(opened.exitCode, 1);
    EXPECT_NE(opened.err.find("No project path specified or no recent projects available."), std::string::npos) << opened.err;
}

TEST_F(Startup, TheStoredLogLevelAppliesUnlessTheCommandLineGivesOne)
{
    QString const project = m_home.path() + "/demo";
    ASSERT_TRUE(Dadoru::createDemoProject(project));
    // The launcher's settings, read and written as the application does.
    auto withLauncherSettings = [this](std::function<void(DadoruSettings&)> const& use) {
        QByteArray const testConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", (m_home.path() + "/config").toUtf8());
        ASSERT_TRUE(GlobalSettings::init("Ombrelix", "Ombrelix Dadoru"));
        {
            DadoruSettings settings;
            use(settings);
        }
        qputenv("XDG_CONFIG_HOME", testConfig);
    };
    // The runs below show the effect of this level: dataset lines stay out of the log until the
    // command line asks for info.
    withLauncherSettings([](DadoruSettings& settings) { settings.m_logLevel.setValue(4); });

    ASSERT_EQ(run({"export", project, m_home.path() + "/out1"}).exitCode, 0);
    EXPECT_EQ(readFile(logPath()).find("Exporting dataset"), std::string::npos);
    ASSERT_EQ(run({"-v", "info", "export", project, m_home.path() + "/out2"}).exitCode, 0);
    EXPECT_NE(readFile(logPath()).find("Exporting dataset"), std::string::npos);
    // The option given on the command line counted for that run alone and did not overwrite the
    // stored level.
    withLauncherSettings([](DadoruSettings& settings) { EXPECT_EQ(settings.m_logLevel.value(), 4); });
}

TEST_F(Startup, AReExportOnAFullDiskKeepsTheEarlierDataListWhole)
{
    QString const project = m_home.path() + "/demo";
    ASSERT_TRUE(Dadoru::createDemoProject(project));
    QString const output = m_home.path() + "/out";
    ASSERT_EQ(run({"export", project, output}).exitCode, 0);
    std::string const earlier = readFile(output + "/data_list.txt");
    // An empty list would make the last comparison pass even with the file gone, since readFile
    // gives an empty string then too.
    ASSERT_NE(earlier, "");
    // With a limit of 0 no file can take a single byte, so the export fails however small its
    // files are.
    LauncherRun const failed = runOnAFullDisk(0, {"export", project, output});
    ASSERT_TRUE(failed.finished);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("The earlier export in the folder was kept as it was, since this one is incomplete (its data lists: data_list.txt)"), std::string::npos) << failed.err;
    EXPECT_EQ(readFile(output + "/data_list.txt"), earlier);
}

TEST_F(Startup, AFullDiskEndsTheExportNonZeroAndNamesTheFailedDatasets)
{
    QString const project = m_home.path() + "/demo";
    Utils::Expected<void> const created = Dadoru::createDemoProject(project);
    ASSERT_TRUE(created) << created.error();
    // The limits make writing fail at different points: at 0 nothing can be written, at 4 and 16 a
    // file can grow to 4096 or 16384 bytes and break off in the middle.
    for (int kib : {0, 4, 16})
    {
        SCOPED_TRACE(kib);
        QString const output = m_home.path() + QString("/full%1").arg(kib);
        LauncherRun const exported = runOnAFullDisk(kib, {"export", project, output});
        ASSERT_TRUE(exported.finished);
        EXPECT_EQ(exported.exitCode, 1) << exported.out << exported.err;
        EXPECT_EQ(exported.out.find("Successfully"), std::string::npos) << exported.out;
        EXPECT_NE(exported.err.find("Could not export the dataset"), std::string::npos) << exported.err;
        // Hidden entries must be asked for, or leftover files whose names begin with a dot would
        // go unnoticed. If the folder was never made, the list is empty and the loop checks
        // nothing.
        for (QFileInfo const& file : QDir(output).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        {
            EXPECT_FALSE(file.fileName().startsWith('.')) << "left behind: " << file.fileName().toStdString();
            // Data lists may be empty here; a dataset file must either have content or not be
            // there.
            if (!file.fileName().startsWith("data_list"))
            {
                EXPECT_GT(file.size(), 0) << file.fileName().toStdString();
            }
        }
        EXPECT_FALSE(QFile::exists(project + "/lock"));
    }
}

TEST_F(Startup, WithoutACommandTheStartDialogWaitsForTheUser)
{
    QProcess launcher;
    startLauncher(launcher, {});
    EXPECT_TRUE(windowShows(launcher)) << launcher.readAllStandardError().toStdString();
    EXPECT_EQ(launcher.state(), QProcess::Running) << "the dialog waits for a choice";
    launcher.kill();
    launcher.waitForFinished();
}

// A Python environment that cannot start is logged and the start dialog comes up: no box waits for a click first.
TEST_F(Startup, APythonThatCannotStartAsksNothingOnTheWayToTheStartDialog)
{
    // A first run records the version, so that the changelog offer is behind us.
    ASSERT_TRUE(run({"open-project"}).finished);
    QString const broken = m_home.path() + "/broken-env";
    // The folder looks like an environment but holds no interpreter, so Python cannot start from
    // it.
    ASSERT_TRUE(QDir().mkpath(broken + "/bin"));
    QProcess launcher;
    // TEAMCITY_VERSION is removed because it suppresses the boxes. With it set, a box that blocks
    // the way to the start dialog would never appear and the test would prove nothing.
    startLauncher(launcher, {}, {{"VIRTUAL_ENV", broken}}, {"TEAMCITY_VERSION", "OMBRELIX_BUILD_PYTHON_ENV"});
    EXPECT_TRUE(windowShows(launcher)) << launcher.readAllStandardError().toStdString();
    launcher.kill();
    launcher.waitForFinished();
    // The path in the log shows that the broken environment was really tried, not passed over.
    EXPECT_NE(readFile(logPath()).find(broken.toStdString()), std::string::npos) << "Python was refused: " << readFile(logPath());
}

TEST_F(Startup, EndedBySignalTheProgramSavesNothingAndLeavesNoLock)
{
    QString const project = m_home.path() + "/demo";
    ASSERT_TRUE(Dadoru::createDemoProject(project));
    std::string const projectFile = readFile(project + "/project.xml");
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
    {
        SCOPED_TRACE(signal);
        QProcess launcher;
        startLauncher(launcher, {"open-project", project});
        ASSERT_TRUE(windowShows(launcher)) << launcher.readAllStandardError().toStdString();
        // The lock must be seen before the signal, otherwise its absence afterwards would say
        // nothing.
        ASSERT_TRUE(QFile::exists(project + "/lock"));
        ::kill(pid_t(launcher.processId()), signal);
        ASSERT_TRUE(launcher.waitForFinished(30000));
        // QProcess reports CrashExit when a signal ended the process. A program that caught the
        // signal and called exit would give NormalExit and fail here.
        EXPECT_EQ(launcher.exitStatus(), QProcess::CrashExit) << "ended by the signal";
        EXPECT_FALSE(QFile::exists(project + "/lock"));
        EXPECT_EQ(readFile(project + "/project.xml"), projectFile);
    }
}

// Starting (Python, the OpenGL context) and reading a project file take long on a loaded machine; a signal ends the
// program meanwhile as at any other moment, without waiting for that step: it says that nothing was saved, and the
// lock it holds goes. The step is held for a minute by a stall point, so ending at all shows it was not waited for.
TEST_F(Startup, ASignalEndsTheProgramWhileItStartsOrItsGuiThreadReadsAFile)
{
    QString const project = m_home.path() + "/demo";
    ASSERT_TRUE(Dadoru::createDemoProject(project));
    std::string const projectFile = readFile(project + "/project.xml");
    // `holdsTheLock` tells whether the project is already locked when the program stalls, which
    // also decides how the test notices that the point is near.
    struct Case
    {
        char const* stallPoint;
        bool holdsTheLock;
    };
    for (Case const& c : {Case{"Start.openGL", false}, Case{"LocalProjectOpening.read", true}})
    {
        SCOPED_TRACE(c.stallPoint);
        // Set in this process and inherited, since startLauncher copies the system environment
        // when called. It is unset right after the start so that no later program stalls.
        qputenv("OMBRELIX_STALL_POINT", c.stallPoint);
        QProcess launcher;
        startLauncher(launcher, {"open-project", project});
        qunsetenv("OMBRELIX_STALL_POINT");
        std::string err;
        // Collects standard error while polling. Stalled at OpenGL the program has no lock yet, so
        // the version line serves as the sign; stalled at reading, the lock file does.
        auto reached = [&] {
            launcher.waitForReadyRead(100);
            err += launcher.readAllStandardError().toStdString();
            return c.holdsTheLock ? QFile::exists(project + "/lock") : err.find("Ombrelix SDK Version") != std::string::npos;
        };
        ASSERT_TRUE(TestSupport::eventually(reached, 60000)) << err;
        // The sign can appear shortly before the stalled step begins, so the program gets a moment
        // to enter it.
        QThread::msleep(300);
        ::kill(pid_t(launcher.processId()), SIGTERM);
        // Ten seconds are far less than the minute of the stall, so a program that waited for the
        // step would fail here.
        ASSERT_TRUE(launcher.waitForFinished(10000)) << "the stalled step was waited for";
        // The message about ending is written after the signal, so the rest of the stream must be
        // fetched before the search.
        err += launcher.readAllStandardError().toStdString();
        EXPECT_EQ(launcher.exitStatus(), QProcess::CrashExit) << "ended by the signal";
        EXPECT_NE(err.find("Ending on signal 15 without saving"), std::string::npos) << err;
        EXPECT_FALSE(QFile::exists(project + "/lock"));
        EXPECT_EQ(readFile(project + "/project.xml"), projectFile);
    }
}

