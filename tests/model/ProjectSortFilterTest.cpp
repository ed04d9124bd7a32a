#include "model/ProjectSortFilter.h"

#include "model/DataSet.h"
#include "tests/model/ProjectFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::TestSupport;

namespace {

/// A project with the descriptors "c", "a", "d", "b" (in that project order), a list sorted by name with a filter
/// that hides the descriptors in `hidden`, and a log of the list's notifications: S = sortedFilteredChanged,
/// L = selectionChanged, C = currentDescriptorChanged.
class ProjectSortFilterTest : public ::testing::Test
{
protected:
    ProjectSortFilterTest()
    {
        for (char const* name : {"c", "a", "d", "b"})
            addDescriptor(*project, name, imageMetadata(1, 1));
        list.sortedFilteredChanged.connect([this] { log += "S"; });
        list.selectionChanged.connect([this] { log += "L"; });
        list.currentDescriptorChanged.connect([this] { log += "C"; });
    }

    void sortByNameWithFilter()
    {
        list.setSortFilter([](DataDescriptor const* a, DataDescriptor const* b) { return a->name < b->name; },
                           [this](DataDescriptor const* d) { return hidden.count(d) == 0; });
        log.clear();
    }

    DataDescriptor* named(char const* name) const
    {
        for (auto const& descriptor : project->descriptors)
            if (descriptor->name == name)
                return descriptor.get();
        return nullptr;
    }

    static std::string namesOf(std::vector<DataDescriptor*> const& descriptors)
    {
        std::string names;
        for (DataDescriptor const* descriptor : descriptors)
            names += descriptor->name.toStdString();
        return names;
    }

    std::unique_ptr<Project> project = Project::dummyProject(Project::Pixelwise, organAndVesselLayers(), {});
    ProjectSortFilter list{*project};
    std::set<DataDescriptor const*> hidden;
    std::string log;
};

TEST_F(ProjectSortFilterTest, StartsWithEveryDescriptorByAddressAndNothingSelectedOrCurrent)
{
    ProjectSortFilter built(*project);
    std::vector<DataDescriptor*> expected;
    for (auto const& descriptor : project->descriptors)
        expected.push_back(descriptor.get());
    std::sort(expected.begin(), expected.end(), std::less<DataDescriptor*>());
    EXPECT_EQ(built.sortedFiltered(), expected);
    EXPECT_TRUE(built.selection().empty());
    EXPECT_EQ(built.currentDescriptor(), nullptr);
}

TEST_F(ProjectSortFilterTest, EmptyFunctionsKeepTheInstalledOnesAndStillRebuild)
{
    list.setSortFilter([](DataDescriptor const*, DataDescriptor const*) { return false; }, {});
    EXPECT_EQ(namesOf(list.sortedFiltered()), "cadb") << "an ordering that orders nothing keeps project order";

    sortByNameWithFilter();
    hidden.insert(named("d"));
    list.setSortFilter({}, {});
    EXPECT_EQ(namesOf(list.sortedFiltered()), "abc");
    EXPECT_EQ(log, "S");
}

TEST_F(ProjectSortFilterTest, FilterChangeTrimsTheSelectionAndNotifiesOnlyWhenItDid)
{
    sortByNameWithFilter();
    list.setSelection({named("a"), named("b"), named("c")});
    log.clear();

    hidden.insert(named("d"));
    list.runSortFilter();
    EXPECT_EQ(log, "S") << "no selected descriptor hidden";

    log.clear();
    hidden = {named("a"), named("c")};
    list.runSortFilter();
    EXPECT_EQ(log, "SL");
    EXPECT_EQ(namesOf(list.sortedFiltered()), "bd");
    EXPECT_EQ(namesOf(list.selection()), "b");
}

TEST_F(ProjectSortFilterTest, ChangedDescriptorIsPlacedWithMinimalNotification)
{
    // Per case: "a" to "d" listed, "e" hidden, "a" and "b" selected; then one descriptor changes.
    struct Case
    {
        char const* what;
        char const* changed;
        char const* newName;    // null: name unchanged
        bool hide;
        bool unhide;
        char const* expectedList;
        char const* expectedSelection;
        char const* expectedLog;
        long expectedIndex;    // of the changed descriptor, -1 when not listed
    };
    Case const cases[] = {
        {"unchanged", "a", nullptr, false, false, "abcd", "ab", "", 0},
        {"keeps its place", "b", "bb", false, false, "abbcd", "abb", "", 1},
        {"moves forward", "d", "a0", false, false, "aa0bc", "ab", "S", 1},
        {"moves backward", "a", "e", false, false, "bcde", "eb", "S", 3},
        {"moves before its equals", "d", "b", false, false, "abbc", "ab", "S", 1},
        {"selected and rejected", "b", nullptr, true, false, "acd", "a", "SL", -1},
        {"unselected and rejected", "c", nullptr, true, false, "abd", "ab", "S", -1},
        {"hidden and still rejected", "e", nullptr, false, false, "abcd", "ab", "", -1},
        {"newly passes after its equals", "e", "b", false, true, "abbcd", "ab", "S", 2},
    };
    addDescriptor(*project, "e", imageMetadata(1, 1));
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (std::size_t i = 0; i < project->descriptors.size(); ++i)
            project->descriptors[i]->name = QString(QChar::fromLatin1("cadbe"[i]));
        hidden = {named("e")};
        sortByNameWithFilter();
        list.setSelection({named("a"), named("b")});
        log.clear();

        DataDescriptor* const changed = named(c.changed);
        if (c.newName)
            changed->name = c.newName;
        if (c.hide)
            hidden.insert(changed);
        if (c.unhide)
            hidden.erase(changed);
        project->descriptorChanged.emitSignal(changed);

        auto const& sorted = list.sortedFiltered();
        auto const found = std::find(sorted.begin(), sorted.end(), changed);
        EXPECT_EQ(namesOf(sorted), c.expectedList);
        EXPECT_EQ(found == sorted.end() ? -1 : found - sorted.begin(), c.expectedIndex);
        EXPECT_EQ(namesOf(list.selection()), c.expectedSelection);
        EXPECT_EQ(log, c.expectedLog);
    }
}

TEST_F(ProjectSortFilterTest, SelectionKeepsOnlyListedDescriptorsAndAlwaysNotifies)
{
    sortByNameWithFilter();
    hidden.insert(named("d"));
    list.runSortFilter();
    log.clear();

    list.setSelection({named("c"), named("d"), named("a"), named("c")});
    EXPECT_EQ(namesOf(list.selection()), "cac");
    list.setSelection(list.selection());
    EXPECT_EQ(namesOf(list.selection()), "cac");
    EXPECT_EQ(log, "LL");

    // A descriptor selected twice that leaves the list loses only its first entry.
    log.clear();
    hidden.insert(named("c"));
    project->descriptorChanged.emitSignal(named("c"));
    EXPECT_EQ(namesOf(list.selection()), "ac");
    EXPECT_EQ(log, "SL");

    std::vector<DataDescriptor*> given{named("b"), named("c"), named("a")};
    EXPECT_TRUE(list.trimSelection(given));
    EXPECT_EQ(namesOf(given), "ba");
    EXPECT_FALSE(list.trimSelection(given));
}

TEST_F(ProjectSortFilterTest, FollowsTheProjectSignals)
{
    sortByNameWithFilter();
    addDescriptor(*project, "0", imageMetadata(1, 1));
    project->descriptorsAdded.emitSignal();
    EXPECT_EQ(namesOf(list.sortedFiltered()), "0abcd");
    EXPECT_EQ(log, "S");

    log.clear();
    hidden.insert(named("0"));
    project->layersChanged.emitSignal();
    project->activeLayerChanged.emitSignal();
    project->descriptorsRemoved.emitSignal();
    EXPECT_EQ(namesOf(list.sortedFiltered()), "abcd");
    EXPECT_EQ(log, "SSS");

    log.clear();
    project->setCurrentDataSet(std::make_unique<DataSet>(*named("b")));
    EXPECT_EQ(list.currentDescriptor(), named("b"));
    project->setCurrentDataSet(std::make_unique<DataSet>(*named("c")));
    EXPECT_EQ(list.currentDescriptor(), named("c"));
    EXPECT_EQ(log, "CCC") << "the second load unloads the first";
    project->unloadCurrentDataSet(nullptr);
    EXPECT_EQ(list.currentDescriptor(), nullptr);
    EXPECT_EQ(log, "CCCC");
}

TEST(ProjectSortFilter, StopsFollowingTheProjectWhenDestroyed)
{
    auto project = Project::dummyProject(Project::Pixelwise, organAndVesselLayers(), {});
    addDescriptor(*project, "a", imageMetadata(1, 1));
    {
        ProjectSortFilter list(*project);
        EXPECT_EQ(list.sortedFiltered().size(), 1u);
    }
    project->descriptorsAdded.emitSignal();
    project->descriptorChanged.emitSignal(project->descriptors.front().get());
    project->setCurrentDataSet(std::make_unique<DataSet>(*project->descriptors.front()));
}

}    // namespace
