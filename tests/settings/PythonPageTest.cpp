#include "PageTestSupport.h"
#include "tests/support/TestSupport.h"

#include "python/PythonSettings.h"
#include "sdk/core/GlobalSettings.h"
#include "settings/ApplicationWidget.h"
#include "settings/PythonPackageCheck.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using namespace TestSupport;

QString const hint = "pip install --no-index --no-build-isolation python/package/ombrelix-sdk-dadoru (in the source folder of version 1.2.0)";

void writeFile(QString const& path, QByteArray const& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

/// An environment folder with bin/python3, an optional pyvenv.cfg and an optional package folder; the interpreter.
std::string makeEnvironment(QString const& root, std::optional<QByteArray> const& config, QString const& site, QString const& package)
{
    writeFile(root + "/bin/python3", "");
    if (config)
        writeFile(root + "/pyvenv.cfg", *config);
    if (!site.isEmpty())
        QDir().mkpath(root + "/" + site + "/" + package);
    return (root + "/bin/python3").toStdString();
}

TEST(PythonPackageCheck, EnvironmentTreesGiveTheirVerdicts)
{
    struct Case
    {
        char const* tree;
        std::optional<QByteArray> config;
        QString site;
        QString package;
        QString text;
        char const* colour;
    };
    std::vector<Case> const cases{
        {"required version", "home = /usr/bin\nversion = 3.11.4\n", "lib/python3.11/site-packages", "ombrelix_sdk_dadoru-1.2.0.dist-info", "1.2.0", "lightGreen"},
        {"newer version", "version = 3.11.4", "lib/python3.11/site-packages", "ombrelix_sdk_dadoru-1.3.0.dist-info",
         "1.3.0 (incompatible, please run: " + hint + ")", "lightRed"},
        {"Version_Info key", "Version_Info = 3.12.1\r\n", "lib/python3.12/site-packages", "ombrelix_sdk_dadoru-1.2.0.dist-info", "1.2.0", "lightGreen"},
        {"lib/site-packages", "version = 3.11.4", "lib/site-packages", "ombrelix_sdk_dadoru-1.2.0.dist-info", "1.2.0", "lightGreen"},
        {"package missing", "version = 3.11.4", "lib/python3.11/site-packages", "numpy-1.26.0.dist-info", "Missing, please run: " + hint, "darkYellow"},
        {"dist-info without a version", "version = 3.11.4", "lib/python3.11/site-packages", "ombrelix_sdk_dadoru-.dist-info", "Missing, please run: " + hint,
         "darkYellow"},
        {"unreadable version", "version = 3.11.4", "lib/python3.11/site-packages", "ombrelix_sdk_dadoru-beta.dist-info",
         "-1.-1.-1 (incompatible, please run: " + hint + ")", "lightRed"},
        {"version beyond int", "version = 3.11.4", "lib/python3.11/site-packages", "ombrelix_sdk_dadoru-99999999999.dist-info",
         "-1.-1.-1 (incompatible, please run: " + hint + ")", "lightRed"},
        {"conda (no pyvenv.cfg)", std::nullopt, "lib/python3.11/site-packages", "ombrelix_sdk_dadoru-1.2.0.dist-info", "unknown. Please run: " + hint, "lightRed"},
        {"odd pyvenv.cfg lines", "version\nversion = \nversion = 3.11 = 4\nversion = banana\n\xff\xfe=\x01", "lib/python3.11/site-packages",
         "ombrelix_sdk_dadoru-1.2.0.dist-info", "unknown. Please run: " + hint, "lightRed"},
        {"no site-packages", "version = 3.11.4", "", "", "unknown. Please run: " + hint, "lightRed"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.tree);
        QTemporaryDir root;
        PythonPackageStatus const status = checkPythonPackage(makeEnvironment(root.path(), c.config, c.site, c.package));
        EXPECT_EQ(status.text, c.text);
        EXPECT_STREQ(status.colour, c.colour);
    }
    EXPECT_EQ(checkPythonPackage("").text, "unknown. Please run: " + hint) << "no environment selected";
}

// The hint installs the package as its README does, from the source folder.
TEST(PythonPackageCheck, TheHintInstallsAsThePackagesReadmeDoes)
{
    QFile readme(sourceDir() + "/python/package/ombrelix-sdk-dadoru/README.md");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    QString command;
    for (QString const& line : QString::fromUtf8(readme.readAll()).split('\n'))
        if (line.contains("pip install"))
            command = line.mid(line.indexOf("pip install")).trimmed();
    ASSERT_FALSE(command.isEmpty());
    EXPECT_TRUE(checkPythonPackage("").text.contains(command)) << command.toStdString();
}

TEST(PythonPackageCheck, UnreadablePackageVersionsAreLogged)
{
    QTemporaryDir root;
    LogRecords log;
    checkPythonPackage(makeEnvironment(root.path(), "version = 3.11.4", "lib/python3.11/site-packages", "ombrelix_sdk_dadoru-99999999999.dist-info"));
    EXPECT_EQ(log.count(Log::Error, "Could not parse version string '99999999999': stoi"), 1);
}

/// A real virtual environment made by the system Python, with the application's package installed from the source tree.
TEST(PythonPackageCheck, RealVirtualEnvironmentHoldingThePackage)
{
    QTemporaryDir root;
    QString const venv = root.path() + "/venv";
    ProcessResult const made = runProcess("/usr/bin/python3", {"-m", "venv", "--system-site-packages", venv}, {}, 180000);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_EQ(checkPythonPackage((venv + "/bin/python3").toStdString()).colour, std::string("darkYellow"));
    // A copy: pip builds in the package folder.
    ASSERT_EQ(runProcess("cp", {"-r", sourceDir() + "/python/package/ombrelix-sdk-dadoru", root.path() + "/package"}).exitCode, 0);
    ProcessResult const installed =
        runProcess(venv + "/bin/pip", {"install", "--quiet", "--no-index", "--no-build-isolation", "--no-deps", root.path() + "/package"}, {}, 180000);
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    PythonPackageStatus const status = checkPythonPackage((venv + "/bin/python3").toStdString());
    EXPECT_EQ(status.text, "1.2.0");
    EXPECT_STREQ(status.colour, "lightGreen");
}

TEST(PythonPage, ChecksTheChosenEnvironmentAndStoresItOnlyOnApply)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "PythonPage"));
    QTemporaryDir root;
    std::string const good = makeEnvironment(root.path() + "/good", "version = 3.11.4", "lib/python3.11/site-packages", "ombrelix_sdk_dadoru-1.2.0.dist-info");
    std::string const old = makeEnvironment(root.path() + "/old", "version = 3.11.4", "lib/python3.11/site-packages", "ombrelix_sdk_dadoru-1.1.0.dist-info");
    {
        PythonSettings settings;
        settings.setEnvironmentsList({good, old});
        settings.activeEnvironment = old;
    }
    ApplicationWidget page;
    auto* label = child<QLabel>(page, "PythonPackageVersionLabel");
    EXPECT_TRUE(label->text().startsWith("1.1.0 (incompatible"));
    auto* environments = page.findChild<QComboBox*>();
    ASSERT_NE(environments, nullptr);
    EXPECT_EQ(environments->count(), 2);
    environments->setCurrentIndex(0);
    EXPECT_EQ(label->text(), "1.2.0");
    EXPECT_EQ(PythonSettings().activeEnvironment.value(), old) << "stored only on accept";

    child<QCheckBox>(page, "DontModifySysPath")->setChecked(true);
    page.apply();
    PythonSettings const stored;
    EXPECT_EQ(stored.activeEnvironment.value(), good);
    EXPECT_EQ(stored.environmentsList(), (std::vector<std::string>{good, old}));
    EXPECT_TRUE(stored.dontModifySysPath.value());
}

TEST(PythonPage, AcceptingWithoutAChoiceStoresNoEnvironment)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "PythonPageWithoutChoice"));
    {
        PythonSettings settings;
        settings.setEnvironmentsList({"/usr/bin/python3.11", "/opt/venv/bin/python3"});
        settings.activeEnvironment = std::string();
    }
    {
        ApplicationWidget page;
        EXPECT_EQ(page.findChild<QComboBox*>()->currentText(), "") << "nothing shown as chosen";
        page.apply();
    }
    PythonSettings const stored;
    EXPECT_EQ(stored.activeEnvironment.value(), "") << "a choice the user did not make is not stored";
    EXPECT_EQ(stored.environmentsList(), (std::vector<std::string>{"/usr/bin/python3.11", "/opt/venv/bin/python3"}));
}

}    // namespace
}    // namespace Ombrelix
