/*
 * Pins down how the Python settings are stored, loaded, described and signalled. The settings
 * object loads from the global settings when constructed and stores itself when destroyed, so the
 * tests use inner scopes to force a write before a second object reads. All tests go through the
 * same global store, which the fixture resets before each one. The list of environments lives
 * inside a single text value, so several tests look at the conversion between list and text.
 */
#include "python/PythonSettings.h"
#include "tests/python/PythonTestSupport.h"
#include "tests/support/TestSupport.h"

#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Properties.h"
#include "sdk/core/String.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace Ombrelix;

namespace {

class PythonSettingsTest : public ::testing::Test
{
protected:
    // Points the global settings at a file named after the running test and deletes what an
    // earlier run left there; otherwise the test for defaults would see old values.
    void SetUp() override { TestSupport::useFreshSettings(); }
};

TEST_F(PythonSettingsTest, DefaultsWhenNothingIsStored)
{
    PythonSettings settings;
    EXPECT_EQ(settings.consoleType.value(), PythonSettings::ConsoleType::None);
    EXPECT_EQ(settings.consoleStartupCommands.value(), "");
    EXPECT_EQ(settings.startupScript.value(), "");
    EXPECT_EQ(settings.activeEnvironment.value(), "");
    EXPECT_EQ(settings.environments.value(), "");
    EXPECT_FALSE(settings.dontModifySysPath.value());
    EXPECT_FALSE(settings.lastInitializationCrashed.value());
    EXPECT_TRUE(settings.environmentsList().empty());
}

TEST_F(PythonSettingsTest, StoresAllValuesWhenDestroyedAndLoadsThemWhenConstructed)
{
    // The repeated path and the entry with quotes and a comma show that the text form keeps order
    // and duplicates and escapes its own separators.
    std::vector<std::string> const list{"/opt/py/bin/python3", "/usr/lib/libpython3.11.so", "/opt/py/bin/python3", "with \"quote\", comma"};
    {
        // The values are written when this scope ends, so the second object must be constructed
        // after it.
        PythonSettings settings;
        settings.consoleType = PythonSettings::ConsoleType::IPython;
        settings.startupScript = "/home/me/start.py";
        settings.dontModifySysPath = true;
        settings.setEnvironmentsList(list);
        settings.activeEnvironment = list[1];
    }
    PythonSettings loaded;
    EXPECT_EQ(loaded.consoleType.value(), PythonSettings::ConsoleType::IPython);
    EXPECT_EQ(loaded.startupScript.value(), "/home/me/start.py");
    EXPECT_TRUE(loaded.dontModifySysPath.value());
    EXPECT_EQ(loaded.environmentsList(), list);
    EXPECT_EQ(loaded.activeEnvironment.value(), list[1]);
}

TEST_F(PythonSettingsTest, RecordWithoutChangesIsStoredToo)
{
    { PythonSettings settings; }
    Properties stored;
    {
        // The stored group holds all seven values.
        struct Reader : Configurable
        {
            Properties* target;
            void configure(Properties const* properties) override { *target = *properties; }
        } reader;
        // Must be set before the load, since configure() writes through this pointer.
        reader.target = &stored;
        GlobalSettings::load(GlobalSettings::settingsName<PythonSettings>(), reader);
    }
    for (char const* key : {"consoleType", "consoleStartupCommands", "startupScript", "dontModifySysPath", "activeEnvironment", "environments",
                            "lastInitializationCrashed"})
        EXPECT_TRUE(stored.hasParam(key)) << key;
}

TEST_F(PythonSettingsTest, SettingAnEqualListSignalsNothing)
{
    PythonSettings settings;
    settings.setEnvironmentsList({"a", "b"});
    int changes = 0;
    SignalReceiver receiver;
    // Connected after the first assignment, so the counter starts from the list a, b. The same
    // list again leaves it at 0; the same entries in another order count as a change and bring it
    // to 1.
    settings.environments.valueChanged.connect(&receiver, [&](std::string const&) { ++changes; });
    settings.setEnvironmentsList({"a", "b"});
    EXPECT_EQ(changes, 0);
    settings.setEnvironmentsList({"b", "a"});
    EXPECT_EQ(changes, 1);
}

TEST_F(PythonSettingsTest, OutOfRangeConsoleTypeIsLoadedAsItIs)
{
    Properties stored;
    // The schema offers the keys 0, 1 and 2. A value of 5 must survive configure, store and load
    // without being clamped or reset, so code that switches on the type has to cope with unknown
    // values.
    stored.setParam("consoleType", 5);
    {
        PythonSettings settings;
        settings.configure(&stored);
    }
    PythonSettings loaded;
    EXPECT_EQ(static_cast<int>(loaded.consoleType.value()), 5);
}

TEST_F(PythonSettingsTest, UnreadableEnvironmentTextGivesAnEmptyList)
{
    PythonSettings settings;
    // Assigned to the raw text, past setEnvironmentsList(), because that method would have
    // produced readable text.
    settings.environments = std::string("not a list");
    EXPECT_TRUE(settings.environmentsList().empty());
}

TEST_F(PythonSettingsTest, SchemaBlockCarriesTheLabelTypesAndAttributes)
{
    PythonSettings settings;
    settings.configuration(nullptr);    // nothing happens

    Properties schema;
    settings.configuration(&schema);
    EXPECT_EQ(schema.attributes(), (Properties::Attributes{{"label", "Python"}}));
    std::vector<std::string> names;
    for (Properties::Param const& param : schema.params())
        names.push_back(param.name);
    // The comparison covers the order of the parameters as well as their names.
    EXPECT_EQ(names, (std::vector<std::string>{"consoleType", "consoleStartupCommands", "startupScript", "dontModifySysPath",
                                               "activeEnvironment", "environments", "lastInitializationCrashed"}));

    Properties::Param const* console = schema.findParam("consoleType");
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(console->type, 8);
    // The enumeration is written as its number: 0 is None, the default, so value and default agree
    // on a fresh object.
    EXPECT_EQ(console->value, "0");
    EXPECT_EQ(console->defaultValue, std::optional<std::string>("0"));
    std::vector<std::pair<std::string, std::string>> const attributes(console->attributes.begin(), console->attributes.end());
    EXPECT_EQ(attributes, (std::vector<std::pair<std::string, std::string>>{{"keys", "0,1,2"}, {"label", "Console"}, {"values", "None, Standard, IPython"}}));
    EXPECT_EQ(schema.paramType("startupScript"), 10);
    EXPECT_EQ(schema.paramAttributes("startupScript").at("filter"), "Python Script (*.py);;All Files (*)");
    EXPECT_EQ(schema.paramAttributes("dontModifySysPath").at("tooltip"), "Enable this if you have issue with virtual environments.");
    EXPECT_EQ(schema.paramAttributes("environments").at("hidden"), "true");
    EXPECT_EQ(schema.paramAttributes("lastInitializationCrashed").at("hidden"), "true");
    EXPECT_EQ(GlobalSettings::settingsName<PythonSettings>(), "Ombrelix::PythonSettings");
}

TEST_F(PythonSettingsTest, DiscoveryKeepsAnActiveEnvironment)
{
    PythonSettings settings;
    // A path that discovery does not produce itself, so an overwritten choice would show.
    settings.activeEnvironment = std::string("/somewhere/else/bin/python3");
    settings.autoDetectPythonEnvironments();
    // The stored list starts empty, so this needs at least one Python that can be found on the
    // machine running the test.
    EXPECT_FALSE(settings.environmentsList().empty());
    EXPECT_EQ(settings.activeEnvironment.value(), "/somewhere/else/bin/python3");
}

}    // namespace
