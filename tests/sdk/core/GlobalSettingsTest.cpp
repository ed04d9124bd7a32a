/*
 * Takes settings through full round trips: records and single values are stored, init is called
 * again in place of a restart, and the values are read back. A record loads when constructed and
 * stores when destroyed, so closing a block is what writes the file. Further tests put broken text
 * or a folder where the settings file belongs, and check what init reports, what it moves aside
 * and whether storing still works. The last one stores from eight threads at once.
 */
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Parameter.h"
#include "sdk/core/PropertiesIO.h"

#include <Eigen/Core>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <thread>

namespace Ombrelix {

/// A settings record as the application writes them: loads on construction, stores on destruction.
struct SampleSettings : Configurable
{
    Parameter<bool> checkForUpdates{"checkForUpdates", true};
    Parameter<unsigned> thumbnailCacheSize{"thumbnailCacheSize", 100};
    Parameter<std::string> modelsLocalDir{"modelsLocalDir", "/default/models"};
    // The key in the file is the quoted name, which here differs from the field name.
    Parameter<Eigen::Vector4d> background{"displayWidgetBackground", Eigen::Vector4d(0.15, 0.15, 0.15, 1.0)};

    SampleSettings()
    {
        registerParameter(&checkForUpdates);
        registerParameter(&thumbnailCacheSize);
        registerParameter(&modelsLocalDir);
        registerParameter(&background);
        // Must follow the registrations, as load fills only registered parameters; a key absent
        // from the file leaves the default given above.
        GlobalSettings::load(GlobalSettings::settingsName<SampleSettings>(), *this);
    }
    ~SampleSettings() override { GlobalSettings::store(GlobalSettings::settingsName<SampleSettings>(), *this); }
};

}    // namespace Ombrelix

using namespace Ombrelix;

namespace {

std::string const organisation = "Ombrelix";
std::string const application = "Settings Test";

// Built without asking GlobalSettings, so that comparing it with filePath() proves something. The
// organisation names the folder and the application the file.
std::string expectedPath()
{
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Ombrelix/Settings Test.xml").toStdString();
}

class GlobalSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile::remove(QString::fromStdString(expectedPath()));
        // A copy left by an earlier run would satisfy the check for a set-aside file even if init
        // had made none.
        QFile::remove(QString::fromStdString(expectedPath() + ".unreadable"));
        ASSERT_TRUE(GlobalSettings::init(organisation, application));
    }
};

}    // namespace

TEST_F(GlobalSettingsTest, RecordsSurviveAReloadAndMissingKeysKeepDefaults)
{
    EXPECT_EQ(GlobalSettings::settingsName<SampleSettings>(), "Ombrelix::SampleSettings");
    EXPECT_EQ(GlobalSettings::filePath(), expectedPath());
    {
        SampleSettings fresh;
        EXPECT_TRUE(fresh.checkForUpdates.value());
        EXPECT_EQ(fresh.modelsLocalDir.value(), "/default/models");
        fresh.checkForUpdates = false;
        // The default is not empty, so after the reload an empty text can only come from the file,
        // not from a missing key.
        fresh.modelsLocalDir = "";
        // These fractions have no exact binary form, and the reload compares with ==, so the
        // stored text has to keep the full precision of a double.
        fresh.background = Eigen::Vector4d(244.0 / 255, 67.0 / 255, 54.0 / 255, 1.0);
    }
    ASSERT_TRUE(QFile::exists(QString::fromStdString(expectedPath())));

    ASSERT_TRUE(GlobalSettings::init(organisation, application));    // as a new process would
    {
        SampleSettings reloaded;
        EXPECT_FALSE(reloaded.checkForUpdates.value());
        EXPECT_EQ(reloaded.modelsLocalDir.value(), "");    // a stored empty text stays empty
        EXPECT_EQ(reloaded.background.value(), Eigen::Vector4d(244.0 / 255, 67.0 / 255, 54.0 / 255, 1.0));
        EXPECT_EQ(reloaded.thumbnailCacheSize.value(), 100u);
    }

    // A group written by an older version lacks keys: those keep their defaults and are added on the next store.
    auto file = PropertiesIO::loadFromXML(expectedPath());
    ASSERT_TRUE(file);
    // Points into file, so the edits below are part of what saveToXML writes.
    Properties* group = file->subProperties("Ombrelix::SampleSettings");
    ASSERT_NE(group, nullptr);
    group->removeParam("checkForUpdates");
    group->setParam("thumbnailCacheSize", 5);
    ASSERT_TRUE(PropertiesIO::saveToXML(*file, expectedPath()));
    ASSERT_TRUE(GlobalSettings::init(organisation, application));
    {
        SampleSettings older;
        // The first block stored false, but the key was removed, so the default true is back. The
        // cache size, still present, is read as 5.
        EXPECT_TRUE(older.checkForUpdates.value());
        EXPECT_EQ(older.thumbnailCacheSize.value(), 5u);
    }
    auto rewritten = PropertiesIO::loadFromXML(expectedPath());
    ASSERT_TRUE(rewritten);
    // The destructor of older wrote all four parameters, including the removed one.
    EXPECT_EQ(rewritten->subProperties("Ombrelix::SampleSettings")->params().size(), 4u);
}

TEST_F(GlobalSettingsTest, SingleValues)
{
    EXPECT_FALSE(GlobalSettings::loadValue<std::string>("lastInstalledVersion"));
    // The type is spelled out because a string literal would not be deduced as std::string.
    ASSERT_TRUE(GlobalSettings::storeValue<std::string>("lastInstalledVersion", "1.2.0"));
    ASSERT_TRUE(GlobalSettings::storeValue("maximized", true));
    ASSERT_TRUE(GlobalSettings::init(organisation, application));
    EXPECT_EQ(GlobalSettings::loadValue<std::string>("lastInstalledVersion"), "1.2.0");
    EXPECT_EQ(GlobalSettings::loadValue<bool>("maximized"), true);
    // The key exists, but "1.2.0" is not a whole number; the result is no value rather than a
    // partial 1.
    EXPECT_FALSE(GlobalSettings::loadValue<int>("lastInstalledVersion"));
}

TEST_F(GlobalSettingsTest, AnUnreadableFileIsKeptAsideAndSettingsStartEmpty)
{
    {
        SampleSettings settings;
        // Differs from the default 100, so the check after the failed init can tell old contents
        // from an empty start.
        settings.thumbnailCacheSize = 1;
    }
    QFile file(QString::fromStdString(expectedPath()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("<propertyfile version=\"1\"><param name=");
    file.close();

    auto reloaded = GlobalSettings::init(organisation, application);
    // init reports the failure yet leaves usable settings. The record below gets its default, and
    // its destructor writes a well-formed file, so the init at the end succeeds.
    ASSERT_FALSE(reloaded);
    EXPECT_NE(reloaded.error().find("line 1"), std::string::npos) << reloaded.error();
    EXPECT_NE(reloaded.error().find(".unreadable"), std::string::npos) << reloaded.error();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(expectedPath() + ".unreadable")));
    {
        SampleSettings settings;
        EXPECT_EQ(settings.thumbnailCacheSize.value(), 100u);
    }
    EXPECT_TRUE(GlobalSettings::init(organisation, application));
}

// The two tests below use settings files of their own: ctest runs the tests of this file side by side.
TEST_F(GlobalSettingsTest, ASecondUnparsableFileKeepsTheFirstCopy)
{
    std::string const own = "Settings Aside Test";
    QString const path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Ombrelix/" + QString::fromStdString(own) + ".xml";
    // Copies left from an earlier run would occupy these names and shift the numbering.
    for (QString const& file : {path + ".unreadable", path + ".unreadable-2"})
        QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    // Each pass breaks the file with a different text, so the contents tell the copies apart. The
    // first goes to ".unreadable"; the second finds that name taken and goes to ".unreadable-2".
    for (char const* text : {"<propertyfile version=\"1\"><first", "<propertyfile version=\"1\"><second"})
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        EXPECT_FALSE(GlobalSettings::init(organisation, own));
    }
    QFile first(path + ".unreadable");
    QFile second(path + ".unreadable-2");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "<propertyfile version=\"1\"><first");
    EXPECT_EQ(second.readAll(), "<propertyfile version=\"1\"><second");
    first.remove();
    second.remove();
}

TEST_F(GlobalSettingsTest, AFileThatCannotBeReadStaysAndIsNotOverwritten)
{
    // A folder where the file should be stands for any read error that is not a parse error.
    std::string const own = "Settings Unreadable Test";
    QString const path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Ombrelix/" + QString::fromStdString(own) + ".xml";
    // Makes a folder whose name ends in ".xml", so reading fails before there is any text to
    // parse.
    ASSERT_TRUE(QDir().mkpath(path));
    auto reloaded = GlobalSettings::init(organisation, own);
    EXPECT_FALSE(reloaded);
    EXPECT_FALSE(QFile::exists(path + ".unreadable"));
    // A failed read also blocks storing: contents that could not be read must not be replaced by
    // settings that lack them.
    EXPECT_FALSE(GlobalSettings::storeValue("maximized", true));
    EXPECT_TRUE(QFileInfo(path).isDir());
    QDir(path).removeRecursively();
}

TEST_F(GlobalSettingsTest, RecordsMayBeStoredFromSeveralThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i)
            {
                Configurable record;
                // The number is passed as the default and never assigned, so this relies on store
                // writing parameters that still have their default.
                Parameter<int> value("value", t * 100 + i);
                record.registerParameter(&value);
                GlobalSettings::store("thread" + std::to_string(t), record);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Reads the file again, so the loop below checks what reached the disk rather than what was
    // left in memory.
    ASSERT_TRUE(GlobalSettings::init(organisation, application));
    for (int t = 0; t < 8; ++t)
    {
        Configurable record;
        // No thread stores -1, so a lost group shows up as this value.
        Parameter<int> value("value", -1);
        record.registerParameter(&value);
        GlobalSettings::load("thread" + std::to_string(t), record);
        // Each thread stores in rising order and ends with i = 19, so the group "thread3" must
        // hold 319.
        EXPECT_EQ(value.value(), t * 100 + 19);
    }
}
