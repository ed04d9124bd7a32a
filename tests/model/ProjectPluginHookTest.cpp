/*
 * Checks that the factories which make a project tell the registered plug-ins about it, once for
 * each project and only when it is ready for use. The fixture puts plug-ins into the process-wide
 * manager and takes them out after the test. A watching plug-in notes the projects it is handed,
 * and the test compares these with what the factories returned, then checks that failing factories
 * add nothing.
 */
#include "model/Project.h"
#include "model/RezudediDeruvuPlugin.h"

#include "ProjectFixtures.h"
#include "sdk/core/Properties.h"
#include "sdk/plugin/PluginManager.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

/// Notes every project it is told of, and whether its first pixelwise layer was already active then.
class ProjectWatcher : public RezudediDeruvuPlugin
{
public:
    // The status is what init() will return: 0 for a plug-in that starts, 3 in the test for one
    // that fails.
    explicit ProjectWatcher(int initStatus) : m_initStatus(initStatus) {}
    std::string author() const override { return "Tests"; }
    std::string description() const override { return "Watches projects"; }
    int init() override { return m_initStatus; }
    void projectLoaded(Project& project) override
    {
        projects.push_back(&project);
        activeAtNotification.push_back(project.activePixelwise.has_value());
    }

    std::vector<Project*> projects;
    std::vector<bool> activeAtNotification;

private:
    int m_initStatus;
};

/// A host-framework plug-in that does not take part in the hook.
class OtherPlugin : public ZezorovaRurPlugin
{
public:
    std::string author() const override { return "Tests"; }
    std::string description() const override { return "Not interested in projects"; }
    int init() override { return 0; }
};

/// Registers plug-ins in the process's manager for one test only.
class ProjectPluginHook : public ::testing::Test
{
protected:
    // Hands the plug-in over to the manager and returns a plain pointer for looking at it, or null
    // if adding failed, so the test checks the pointers before use.
    template <class T, class... Args>
    T* add(std::string const& id, Args... args)
    {
        auto added = PluginManager::get().add(id, std::make_unique<T>(args...));
        EXPECT_TRUE(added) << (added ? "" : added.error());
        m_ids.push_back(id);
        return added ? static_cast<T*>(*added) : nullptr;
    }
    void TearDown() override
    {
        // The manager outlives the test, so a plug-in left in it would also be told of projects
        // made by later tests.
        for (std::string const& id : m_ids)
            PluginManager::get().remove(id);
    }

private:
    std::vector<std::string> m_ids;
};

}    // namespace

TEST_F(ProjectPluginHook, EveryFactoryTellsTheLoadedPluginsOfTheReadyProject)
{
    ProjectWatcher* watcher = add<ProjectWatcher>("test.watcher", 0);
    ProjectWatcher* failedInit = add<ProjectWatcher>("test.failedInit", 3);
    add<OtherPlugin>("test.other");
    ASSERT_TRUE(watcher && failedInit);

    QTemporaryDir root;
    QString const folder = root.path() + "/Lungs";
    std::vector<std::unique_ptr<Project>> made;
    made.push_back(Project::createNewLocalProject(localSettings(folder), organAndVesselLayers(), pointLayer()));
    Properties group;
    // The first project's written configuration is the input for the load and for one of the dummy
    // projects below.
    made.front()->configuration(&group);
    made.push_back(Project::loadLocalProject(folder, group, true));
    made.push_back(Project::dummyProject(Project::Pixelwise, organAndVesselLayers(), {}));
    made.push_back(Project::dummyProject(group));
    made.push_back(Project::dummyProject(serverRecord()));

    std::vector<Project*> expected;
    for (auto const& project : made)
        expected.push_back(project.get());
    // Comparing whole lists of pointers catches a skipped, repeated or misordered notification as
    // well as a wrong project.
    EXPECT_EQ(watcher->projects, expected);
    EXPECT_EQ(watcher->activeAtNotification, std::vector<bool>(made.size(), true));
    EXPECT_TRUE(failedInit->projects.empty()) << "only plug-ins whose init succeeded are told";

    // Factories that fail hand out nothing and tell nobody.
    QJsonObject unnamed;
    EXPECT_EQ(Project::dummyProject(unnamed), nullptr);
    EXPECT_THROW(Project::loadLocalProject(folder, withoutGroup(group, "tagTypes"), true), std::runtime_error);
    // Still the five from before: neither the null result nor the exception was preceded by a
    // notification.
    EXPECT_EQ(watcher->projects.size(), made.size());
}
