/*
 * Checks loading, refusing, searching, adding and removing of plug-ins. Small libraries built for
 * the tests, each with one trait or fault, cover loading from disk, while an in-process class
 * covers plug-ins handed over as objects. Throughout, a plug-in whose initialisation fails keeps a
 * record in the state InitFailed, whereas a refused one leaves no record. Each test makes its own
 * manager, so the records start out empty.
 */
#include "sdk/plugin/PluginManager.h"
#include "tests/python/PythonTestSupport.h"
#include "tests/support/TestSupport.h"

#include "sdk/core/Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

// The variant completes the file name: "Good" gives test-fakes/libFakePluginGood.so. The path is
// built without looking at the plug-in itself.
std::string fakePlugin(std::string const& variant)
{
    return TestSupport::builtFile(QString::fromStdString("test-fakes/libFakePlugin" + variant + ".so")).toStdString();
}

TEST(PluginManager, LoadsAndInitialisesPlugins)
{
    PluginManager manager;
    TestSupport::LogCapture log;
    Utils::Expected<PluginBase*> good = manager.load(fakePlugin("Good"));
    ASSERT_TRUE(good) << good.error();
    Utils::Expected<PluginBase*> fails = manager.load(fakePlugin("Fails"));
    // A failed initialisation is no load error: the call succeeds, and the failure is found in the
    // record's state and initStatus.
    ASSERT_TRUE(fails) << fails.error();
    Utils::Expected<PluginBase*> throws = manager.load(fakePlugin("Throws"));
    ASSERT_TRUE(throws) << throws.error();

    std::vector<PluginManager::Record> const& records = manager.plugins();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, "Test.Good");
    EXPECT_EQ(records[0].state, PluginManager::State::Loaded);
    // Pins the number behind the enumerator, so reordering or inserting states before Loaded fails
    // here.
    EXPECT_EQ(static_cast<int>(records[0].state), 3);
    EXPECT_EQ(records[0].initStatus, 0);
    EXPECT_EQ(records[0].plugin.get(), *good);
    EXPECT_EQ(records[1].state, PluginManager::State::InitFailed);
    EXPECT_EQ(records[1].initStatus, 2);
    EXPECT_EQ(records[2].state, PluginManager::State::InitFailed);
    // Only the exception is logged as an error; the status 2 of the Fails plug-in is kept in its
    // record without such a message.
    EXPECT_EQ(log.messages(Log::Error, "PluginManager"), std::vector<std::string>{"Initialisation of plug-in Test.Throws failed: init blew up"});
    EXPECT_EQ(manager.loadedPlugin<ZezorovaRurPlugin>(), *good);
}

TEST(PluginManager, RefusesFaultyPlugins)
{
    PluginManager manager;
    // Must come first: the case that loads Good again relies on its id being taken.
    ASSERT_TRUE(manager.load(fakePlugin("Good")));
    struct Case
    {
        std::string path;
        std::string error;
    };
    for (Case const& c : std::vector<Case>{
             {fakePlugin("OldHost"), "the plug-in was not built for host version 4.5.0"},
             {fakePlugin("BadMarker"), "the plug-in descriptor is not recognised"},
             {fakePlugin("NeedsOther"), "Cannot load plug-in Test.Other: it needs Test.Missing, which is not loaded"},
             {fakePlugin("NoCreate"), "ombrelixCreatePlugin"},
             {fakePlugin("Good"), "a plug-in with the id Test.Good is already loaded"},
             {fakePlugin("GuardMismatch"), "its registration guard does not name its id Test.Mismatch"},
             {fakePlugin("Missing"), "Cannot load plug-in " + fakePlugin("Missing")},
         })
    {
        Utils::Expected<PluginBase*> loaded = manager.load(c.path);
        ASSERT_FALSE(loaded) << c.path;
        EXPECT_NE(loaded.error().find(c.error), std::string::npos) << loaded.error();
    }
    // Just Good is left, so none of the refused libraries added a record.
    EXPECT_EQ(manager.plugins().size(), 1u);
}

TEST(PluginManager, LoadsEveryPluginOfTheSearchFoldersAndReportsAndSkipsTheBrokenOnes)
{
    QTemporaryDir first;
    QTemporaryDir second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    // ASSERT_TRUE returns from the lambda alone, and only because the lambda returns void. A
    // failed copy is reported, but the test goes on.
    auto place = [](QTemporaryDir const& folder, std::string const& variant, QString const& name) {
        ASSERT_TRUE(QFile::copy(QString::fromStdString(fakePlugin(variant)), folder.filePath(name)));
    };
    place(first, "Good", "libGood.so");
    place(first, "BadMarker", "libBad.so");
    place(second, "Fails", "libFails.so");
    // This library would be refused for its missing dependency. That no third error appears shows
    // that a .txt file is not tried at all.
    place(second, "NeedsOther", "libNotAPlugin.txt");

    PluginManager manager;
    TestSupport::LogCapture log;
    // The missing folder adds no error. Errors follow the order of the folders, so libBad.so of
    // the first comes before libFails.so of the second.
    std::vector<std::string> const errors = manager.loadPlugins({first.path().toStdString(), "/no/such/folder", second.path().toStdString()}, {}, true);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("libBad.so: the plug-in descriptor is not recognised"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("libFails.so: its initialisation failed with status 2"), std::string::npos) << errors[1];
    EXPECT_EQ(log.messages(Log::Warning, "PluginManager"), errors);
    // Good and Fails have records, though Fails is also among the errors; libBad.so was refused
    // and has none.
    ASSERT_EQ(manager.plugins().size(), 2u);
    EXPECT_EQ(manager.plugins()[0].id, "Test.Good");
    EXPECT_NE(manager.loadedPlugin<ZezorovaRurPlugin>(), nullptr);

    // Searched again: what is loaded stays as it is; the broken library is reported again.
    std::vector<std::string> const again = manager.loadPlugins({first.path().toStdString()}, {}, true);
    EXPECT_EQ(again, std::vector<std::string>{errors[0]});
    EXPECT_EQ(manager.plugins().size(), 2u);
    // The filter turns down libBad.so by its path before it is tried, so its error is gone as
    // well.
    EXPECT_TRUE(manager.loadPlugins({first.path().toStdString()}, [](std::string const& path) { return path.find("Bad") == std::string::npos; }, true).empty());
}

TEST(PluginManager, SearchesTheFoldersOfTheEnvironmentFirst)
{
    // The empty part between the two colons must be skipped: two folders are left, and the default
    // folder makes three.
    qputenv("OMBRELIX_PLUGIN_PATH", "/opt/a::/opt/b");
    std::vector<std::string> const directories = PluginManager::defaultPluginSearchDirectories();
    // Unset before the first assertion, as a failing ASSERT returns early and would leave the
    // variable to later tests.
    qunsetenv("OMBRELIX_PLUGIN_PATH");
    ASSERT_EQ(directories.size(), 3u);
    EXPECT_EQ(directories[0], "/opt/a");
    EXPECT_EQ(directories[1], "/opt/b");
    EXPECT_EQ(directories[2], QFileInfo(QString::fromStdString(Platform::libraryPath("OmbrelixSdkPlugin"))).absolutePath().toStdString() + "/plugins");
}

/// An in-process plug-in with a given init status and dependencies.
class InProcessPlugin : public PluginBase
{
public:
    InProcessPlugin(int initStatus, std::vector<std::string> dependencies) : m_initStatus(initStatus), m_dependencies(std::move(dependencies)) {}
    std::string author() const override { return "Tests"; }
    std::string description() const override { return "In process"; }
    std::vector<std::string> dependencies() const override { return m_dependencies; }
    int init() override { return m_initStatus; }

private:
    int m_initStatus;
    std::vector<std::string> m_dependencies;
};

TEST(PluginManager, AddsAndRemovesInProcessPlugins)
{
    PluginManager manager;
    ASSERT_TRUE(manager.add("Test.InProcess", std::make_unique<InProcessPlugin>(0, std::vector<std::string>{})));
    ASSERT_TRUE(manager.add("Test.Failing", std::make_unique<InProcessPlugin>(5, std::vector<std::string>{})));
    ASSERT_EQ(manager.plugins().size(), 2u);
    EXPECT_EQ(manager.plugins()[0].state, PluginManager::State::Loaded);
    EXPECT_EQ(manager.plugins()[1].state, PluginManager::State::InitFailed);
    EXPECT_EQ(manager.plugins()[1].initStatus, 5);

    struct Case
    {
        std::string id;
        std::vector<std::string> dependencies;
        std::string error;
    };
    // Test.Failing has a record, but its state is InitFailed, so it does not satisfy a dependency.
    for (Case const& c : std::vector<Case>{
             {"Test.InProcess", {}, "a plug-in with that id is already loaded"},
             {"", {}, "without an object or an id"},
             {"Test.Dependent", {"Test.Failing"}, "it needs Test.Failing, which is not loaded"},
         })
    {
        Utils::Expected<PluginBase*> added = manager.add(c.id, std::make_unique<InProcessPlugin>(0, c.dependencies));
        ASSERT_FALSE(added) << c.id;
        EXPECT_NE(added.error().find(c.error), std::string::npos) << added.error();
    }
    // The same id was refused above and is accepted now, so a refusal does not reserve it.
    EXPECT_TRUE(manager.add("Test.Dependent", std::make_unique<InProcessPlugin>(0, std::vector<std::string>{"Test.InProcess"})));

    EXPECT_TRUE(manager.remove("Test.Failing"));
    EXPECT_FALSE(manager.remove("Test.Failing"));
    ASSERT_EQ(manager.plugins().size(), 2u);
    // Removing the record at index 1 moves Test.Dependent up from index 2.
    EXPECT_EQ(manager.plugins()[1].id, "Test.Dependent");
}

TEST(PluginManager, EmptyManagerHasNoPlugin)
{
    PluginManager manager;
    EXPECT_EQ(manager.loadedPlugin<PluginBase>(), nullptr);
}

}    // namespace
