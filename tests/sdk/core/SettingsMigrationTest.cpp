/*
 * Checks that values kept in QSettings move into the application's own settings store once,
 * guarded by a version number per settings name. Each test starts from empty stores on both sides,
 * writes old values through QSettings, runs the migration and reads the result back through a
 * settings object or the recorded version.
 */
#include "sdk/core/SettingsMigration.h"

#include "sdk/core/Parameter.h"

#include <Eigen/Core>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

namespace Ombrelix {

// The tests look up its version as "Ombrelix::MigratedSettings", so renaming the struct or moving
// it to another namespace has to go along with those strings.
struct MigratedSettings : Configurable
{
    Parameter<bool> checkForUpdates{"checkForUpdates", true};
    Parameter<unsigned> thumbnailCacheSize{"thumbnailCacheSize", 100};
    Parameter<std::string> viewerPath{"viewerPath", ""};
    Parameter<Eigen::Vector4d> background{"background", Eigen::Vector4d(0.15, 0.15, 0.15, 1.0)};
    Parameter<int> logLevel{"logLevel", 3};

    MigratedSettings()
    {
        // Registration precedes load, which can only fill parameters the object already knows.
        for (ParameterBase* parameter : std::initializer_list<ParameterBase*>{&checkForUpdates, &thumbnailCacheSize, &viewerPath, &background, &logLevel})
            registerParameter(parameter);
        GlobalSettings::load(GlobalSettings::settingsName<MigratedSettings>(), *this);
    }
    // Each instance writes its values back when it goes away, even a temporary that was only read.
    ~MigratedSettings() override { GlobalSettings::store(GlobalSettings::settingsName<MigratedSettings>(), *this); }
};

}    // namespace Ombrelix

using namespace Ombrelix;

namespace {

class SettingsMigrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A default-constructed QSettings picks its storage from these two names, so they are set
        // before the first clear and, in TearDown, reset only after the last one.
        QCoreApplication::setOrganizationName("Ombrelix");
        QCoreApplication::setApplicationName("Migration Test");
        QSettings().clear();
        // The first init comes before filePath() is asked which file to delete; the second starts
        // over without that file.
        ASSERT_TRUE(GlobalSettings::init("Ombrelix", "Migration Test"));
        QFile::remove(QString::fromStdString(GlobalSettings::filePath()));
        ASSERT_TRUE(GlobalSettings::init("Ombrelix", "Migration Test"));
    }
    void TearDown() override
    {
        QSettings().clear();
        QCoreApplication::setOrganizationName({});
        QCoreApplication::setApplicationName({});
    }
};

}    // namespace

TEST_F(SettingsMigrationTest, MovesReadableOldValuesOnce)
{
    {
        QSettings old;
        old.beginGroup("Global");
        old.setValue("checkForUpdates", false);
        // Old values may be text: "250" has to arrive as the unsigned 250, and the list of four
        // strings below as a vector.
        old.setValue("thumbnailCacheSize", "250");
        old.setValue("viewerPath", "/opt/viewer/bin/viewer");
        old.setValue("background", QStringList{"0.2", "0.3", "0.4", "1"});
        old.setValue("logLevel", "verbose");    // not a number: stays where it is
        old.setValue("unrelated", 1);
    }
    EXPECT_EQ(SettingsMigration::version("Ombrelix::MigratedSettings"), 0);
    EXPECT_TRUE(SettingsMigration::migrateQt<MigratedSettings>("Global"));
    EXPECT_EQ(SettingsMigration::version("Ombrelix::MigratedSettings"), 1);

    {
        MigratedSettings settings;
        EXPECT_FALSE(settings.checkForUpdates.value());
        EXPECT_EQ(settings.thumbnailCacheSize.value(), 250u);
        EXPECT_EQ(settings.viewerPath.value(), "/opt/viewer/bin/viewer");
        EXPECT_EQ(settings.background.value(), Eigen::Vector4d(0.2, 0.3, 0.4, 1));
        // "verbose" could not be read as a number, so the default of 3 stands and the old entry is
        // still listed below.
        EXPECT_EQ(settings.logLevel.value(), 3);
    }
    QSettings old;
    old.beginGroup("Global");
    EXPECT_EQ(old.childKeys(), (QStringList{"logLevel", "unrelated"}));

    // Done once: a later old value is not picked up.
    old.setValue("thumbnailCacheSize", 7);
    // The recorded version 1 stops this second run, so the 7 is ignored and 250 stays.
    EXPECT_FALSE(SettingsMigration::migrateQt<MigratedSettings>("Global"));
    EXPECT_EQ(MigratedSettings().thumbnailCacheSize.value(), 250u);
}

TEST_F(SettingsMigrationTest, NothingToMoveStillRecordsTheVersionAndTheTopLevelGroupWorks)
{
    // False says that nothing was moved; the version advances to 1 all the same.
    EXPECT_FALSE(SettingsMigration::migrateQt<MigratedSettings>("Global"));
    EXPECT_EQ(SettingsMigration::version("Ombrelix::MigratedSettings"), 1);

    QSettings().setValue("logLevel", 1);
    Properties record;
    record.setParam("logLevel", 3);
    // An empty group name addresses keys outside any group, and the moved key is removed there
    // too.
    EXPECT_TRUE(SettingsMigration::migrateQt("", "TopLevel", record));
    EXPECT_FALSE(QSettings().contains("logLevel"));
    EXPECT_TRUE(SettingsMigration::setVersion("WindowStateGeometry", 1));
    EXPECT_EQ(SettingsMigration::version("WindowStateGeometry"), 1);
}
