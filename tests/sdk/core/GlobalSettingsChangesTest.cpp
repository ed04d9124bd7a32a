/*
 * Checks that settings records write back only what they changed, so that records alive together
 * and threads sharing a group do not undo each other. A record loads in its constructor, keeps a
 * copy of the loaded state and passes both to storeChanges in its destructor, so the inner blocks
 * of the tests fix the order of loads and stores. Calling init again drops what is in memory and
 * reads the file anew.
 */
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Parameter.h"
#include "sdk/core/PropertiesIO.h"

#include <QFile>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Ombrelix {

/// A record that stores only what it changed.
struct ChangedOnlySettings : Configurable
{
    Parameter<int> level{"level", 3};
    Parameter<std::string> path{"path", ""};
    Parameter<bool> enabled{"enabled", false};
    Properties loaded;

    ChangedOnlySettings()
    {
        // Registration comes first because load can fill only parameters the record knows.
        registerParameter(&level);
        registerParameter(&path);
        registerParameter(&enabled);
        GlobalSettings::load(GlobalSettings::settingsName<ChangedOnlySettings>(), *this);
        // Taken after load: a copy of the defaults would make values read from the file look like
        // changes of this record.
        configuration(&loaded);
    }
    ~ChangedOnlySettings() override
    {
        // The parameters are members of this class and still alive in this destructor body; a base
        // class destructor would run too late to read them.
        GlobalSettings::storeChanges(GlobalSettings::settingsName<ChangedOnlySettings>(), *this, loaded);
    }
};

}    // namespace Ombrelix

using namespace Ombrelix;

namespace {

std::string const groupName = "Ombrelix::ChangedOnlySettings";

class GlobalSettingsChangesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(GlobalSettings::init("Ombrelix", "Settings Changes Test"));
        // The first init makes filePath() known; the second forgets what the first read from the
        // file removed here.
        QFile::remove(QString::fromStdString(GlobalSettings::filePath()));
        ASSERT_TRUE(GlobalSettings::init("Ombrelix", "Settings Changes Test"));
    }

    static Properties storedGroup()
    {
        // Reads the file itself, not the settings in memory. A missing file or group gives empty
        // Properties. The group is copied because it belongs to file, which ends with this
        // function.
        auto file = PropertiesIO::loadFromXML(GlobalSettings::filePath());
        Properties const* group = file ? file->subProperties(groupName) : nullptr;
        return group ? *group : Properties();
    }
};

}    // namespace

TEST_F(GlobalSettingsChangesTest, RecordsAliveAtOnceKeepEachOthersChanges)
{
    {
        ChangedOnlySettings first;
        ChangedOnlySettings second;
        // Both records loaded level 3 and an empty path. second stores its path first; first then
        // stores level 5 and leaves the path alone, since its own is still as loaded.
        first.level = 5;
        second.path = "/opt/viewer";
    }    // second goes first, then first: neither undoes the other
    {
        // outer is destroyed after inner and still holds enabled as false, but that equals its
        // loaded copy, so the stored true survives.
        ChangedOnlySettings outer;
        {
            ChangedOnlySettings inner;
            inner.enabled = true;
        }
        EXPECT_FALSE(outer.enabled.value());    // loaded before the change
    }
    ASSERT_TRUE(GlobalSettings::init("Ombrelix", "Settings Changes Test"));
    ChangedOnlySettings reloaded;
    EXPECT_EQ(reloaded.level.value(), 5);
    EXPECT_EQ(reloaded.path.value(), "/opt/viewer");
    EXPECT_TRUE(reloaded.enabled.value());
}

TEST_F(GlobalSettingsChangesTest, MissingAndUnreadableKeysAreFilledWithoutRewritingTheRest)
{
    { ChangedOnlySettings first; }
    Properties group = storedGroup();
    ASSERT_EQ(group.params().size(), 3u);    // a first run writes every default
    EXPECT_EQ(group.findParam("level")->defaultValue, "3");

    // A file edited by hand: one key missing, one unreadable as its kind.
    auto file = PropertiesIO::loadFromXML(GlobalSettings::filePath());
    ASSERT_TRUE(file);
    file->subProperties(groupName)->removeParam("path");
    // "high" cannot be read as an int, so level stays at 3. The next store replaces the entry
    // although the record changed nothing.
    ASSERT_TRUE(file->subProperties(groupName)->setParamEntry(Properties::Param("level", PropertiesDetail::ParamKind::String, "high")));
    ASSERT_TRUE(PropertiesIO::saveToXML(*file, GlobalSettings::filePath()));
    ASSERT_TRUE(GlobalSettings::init("Ombrelix", "Settings Changes Test"));
    { ChangedOnlySettings reader; }
    group = storedGroup();
    EXPECT_EQ(group.findParam("level")->value, "3");
    ASSERT_NE(group.findParam("path"), nullptr);

    // A record that reads only leaves the file alone.
    QFile::remove(QString::fromStdString(GlobalSettings::filePath()));
    { ChangedOnlySettings reader; }
    // There was no init after the removal, so the reader still found its complete group in memory
    // and had nothing to store. Any write would have brought the file back.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(GlobalSettings::filePath())));
}

TEST_F(GlobalSettingsChangesTest, StoreParamsReplacesOnlyTheGivenParameters)
{
    Properties changed;
    changed.setParam("level", 7);
    ASSERT_TRUE(GlobalSettings::storeParams(groupName, changed));
    { ChangedOnlySettings record; EXPECT_EQ(record.level.value(), 7); record.path = "/x"; }
    // The record in between stored "/x" as its path. Replacing the whole group with changed, which
    // holds only level, would lose it.
    changed.setParam("level", 8);
    ASSERT_TRUE(GlobalSettings::storeParams(groupName, changed));
    ChangedOnlySettings record;
    EXPECT_EQ(record.level.value(), 8);
    EXPECT_EQ(record.path.value(), "/x");
}

TEST_F(GlobalSettingsChangesTest, ChangesFromSeveralThreadsAllArrive)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i)
            {
                Configurable record;
                // Each thread registers only its own key in the shared group. In thread 3 the
                // second pass loads 300 and stores 301; the keys of the other threads are unknown
                // to this record and must survive the store.
                Parameter<int> value("thread" + std::to_string(t), -1);
                record.registerParameter(&value);
                GlobalSettings::load(groupName, record);
                Properties loaded;
                record.configuration(&loaded);
                value = t * 100 + i;
                GlobalSettings::storeChanges(groupName, record, loaded);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    Properties const group = storedGroup();
    for (int t = 0; t < 8; ++t)
    {
        Properties::Param const* param = group.findParam("thread" + std::to_string(t));
        ASSERT_NE(param, nullptr);
        // The last pass has i = 9, so thread 3 must end at 309.
        EXPECT_EQ(param->value, std::to_string(t * 100 + 9));
    }
}
