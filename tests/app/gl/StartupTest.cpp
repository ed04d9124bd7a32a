#include "app/DemoProject.h"
#include "tests/app/LauncherRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using Ombrelix::AppTests::LauncherRun;
using Ombrelix::AppTests::runLauncher;

namespace {

class Startup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs a display (scripts/test runs these tests under Xvfb)";
        ASSERT_TRUE(m_home.isValid());
    }

    // Boxes are suppressed so that the first run's changelog offer does not wait for a click.
    LauncherRun run(QStringList const& arguments)
    {
        return runLauncher(arguments, {{"QT_QPA_PLATFORM", "xcb"},
                                       {"HOME", m_home.path()},
                                       {"XDG_CONFIG_HOME", m_home.path() + "/config"},
                                       {"TEAMCITY_VERSION", "1"}});
    }

    std::string readFile(QString const& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    QString logPath() const { return m_home.path() + "/.Ombrelix/RezudediDeruvu.log"; }

    QTemporaryDir m_home;
};

}    // namespace

TEST_F(Startup, LogsToTheFileInTheHomeFolderAndRecordsTheVersion)
{
    LauncherRun const first = run({});
    ASSERT_TRUE(first.finished);
    EXPECT_EQ(first.err.find("OpenGL"), std::string::npos) << first.err;
    std::string const log = readFile(logPath());
    EXPECT_NE(log.find("Dadoru.RezudediDeruvu: Ombrelix Dadoru Version: 1.2.0"), std::string::npos) << log;
    EXPECT_NE(log.find("Dadoru.RezudediDeruvu: Ombrelix SDK Version: 4.5.0"), std::string::npos) << log;

    std::string const settings = readFile(m_home.path() + "/config/Ombrelix/Ombrelix Dadoru.xml");
    EXPECT_NE(settings.find("lastInstalledVersion"), std::string::npos) << settings;
    EXPECT_NE(settings.find("1.2.0"), std::string::npos) << settings;
}

TEST_F(Startup, QuietVerbosityKeepsTheVersionLinesOutOfTheLog)
{
    ASSERT_TRUE(run({"-v", "quiet"}).finished);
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
    EXPECT_NE(exported.out.find("Successfully exported 4 datasets\n"), std::string::npos) << exported.out;
    EXPECT_TRUE(QFile::exists(m_home.path() + "/out/export_options.xml"));

    LauncherRun const failed = run({"export", m_home.path() + "/missing", m_home.path() + "/out2"});
    ASSERT_TRUE(failed.finished);
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_NE(failed.err.find("does not exist"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.out.find("Successfully"), std::string::npos) << failed.out;
}
