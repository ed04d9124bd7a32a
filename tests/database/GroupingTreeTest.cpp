/*
 * Checks how datasets are arranged into nested groups and how group titles are derived from keys.
 * The tree arrives as a flat list of lines with depths; a helper turns it into one bracketed
 * string, so a whole nesting can be compared at once. The expected strings therefore fix the group
 * order, the nesting and the order of the datasets together.
 */
#include "database/GroupingTree.h"

#include "model/Project.h"
#include "tests/model/ProjectFixtures.h"

#include <gtest/gtest.h>

namespace Ombrelix::Testing {
namespace {

/// The tree as text: a group is "title[content]", a gallery "(names)", all inside the root's "[...]".
std::string describe(GalleryGrouping::Tree<DataDescriptor> const& tree)
{
    std::string text = "[";
    int open = 0;
    // Closes open groups until the given depth is reached; it does nothing when that depth is not
    // below the current one.
    auto const closeTo = [&](int depth) {
        for (; open > depth; --open)
            text += "]";
    };
    for (GalleryGrouping::Line const& line : tree.lines)
    {
        if (line.header)
        {
            // A header ends its preceding sibling and everything nested in it, hence one level
            // less than its own depth.
            closeTo(line.depth - 1);
            text += std::string(tree.title(line)) + "[";
            open = line.depth;
            continue;
        }
        closeTo(line.depth);
        text += "(";
        for (DataDescriptor const* dataset : tree.elementsOf(line))
            text += (text.back() == '(' ? "" : " ") + dataset->name.toStdString();
        text += ")";
    }
    closeTo(0);
    return text + "]";
}

TEST(GroupingTreeTest, GroupTitles)
{
    struct Case
    {
        char const* key;
        char const* title;
    };
    // The title is the trimmed text after the first "|||". If that is blank, the part before it is
    // used untrimmed, and if both are empty, "<Unnamed>".
    for (Case const c : {Case{"p1|||Ana", "Ana"}, Case{"p1||| \t Ana \n", "Ana"}, Case{"p1|||  \t", "p1"}, Case{" p1 |||", " p1 "},
                         Case{"|||", "<Unnamed>"}, Case{"", "<Unnamed>"}, Case{"plain", "plain"}, Case{"a|||b|||c", "b|||c"}})
        EXPECT_EQ(Database::groupTitle(c.key), c.title) << c.key;
}

TEST(GroupingTreeTest, NestsByTheChosenLevelsKeepingTheListOrder)
{
    auto project = Project::dummyProject(Project::Pixelwise, {}, {});
    std::vector<DataDescriptor*> list;
    auto const add = [&](char const* name, std::vector<std::string> grouping) {
        ImageMetadata metadata = TestSupport::imageMetadata(1, 1);
        metadata.grouping = std::move(grouping);
        list.push_back(&TestSupport::addDescriptor(*project, name, metadata));
    };
    add("b1", {"P2|||Bob", "S1|||Head", "X1|||T1"});
    add("a1", {"P1|||Ana", "S1|||Chest", "X1|||T1"});
    add("b2", {"P2|||Bob", "S2|||Knee", "X2|||T2"});
    add("a2", {"P1|||Ana", "S1|||Chest", "X2|||T2"});
    // Shares the title Ana with P1 but has another key, so it must form its own group. It also
    // lacks the deeper levels, which then show as "<Unnamed>".
    add("twin", {"P3|||Ana"});
    add("none", {});
    add("bars", {"|||"});

    struct Case
    {
        int groupIndex;
        std::string tree;
    };
    // Groups appear in the order of their first dataset: b1 puts Bob before Ana, and b2 joins Bob
    // although a1 lies between. An index of -1 acts like 0, and 9 gives the same tree as the
    // deepest level, 3.
    for (Case const& c :
         {Case{0, "[(b1 a1 b2 a2 twin none bars)]"}, Case{-1, "[(b1 a1 b2 a2 twin none bars)]"},
          Case{1, "[Bob[(b1 b2)]Ana[(a1 a2)]Ana[(twin)]<Unnamed>[(none)]<Unnamed>[(bars)]]"},
          Case{2, "[Bob[Head[(b1)]Knee[(b2)]]Ana[Chest[(a1 a2)]]Ana[<Unnamed>[(twin)]]<Unnamed>[<Unnamed>[(none)]]<Unnamed>[<Unnamed>[(bars)]]]"},
          Case{3, "[Bob[Head[T1[(b1)]]Knee[T2[(b2)]]]Ana[Chest[T1[(a1)]T2[(a2)]]]Ana[<Unnamed>[<Unnamed>[(twin)]]]"
                  "<Unnamed>[<Unnamed>[<Unnamed>[(none)]]]<Unnamed>[<Unnamed>[<Unnamed>[(bars)]]]]"},
          Case{9, describe(Database::groupingTree(list, 3, 3))}})
        EXPECT_EQ(describe(Database::groupingTree(list, c.groupIndex, 3)), c.tree) << c.groupIndex;

    EXPECT_EQ(describe(Database::groupingTree({}, 1, 3)), "[]") << "a grouping of nothing has no groups";
    EXPECT_EQ(describe(Database::groupingTree({}, 0, 3)), "[()]") << "without grouping one empty gallery";
}

}    // namespace
}    // namespace Ombrelix::Testing
