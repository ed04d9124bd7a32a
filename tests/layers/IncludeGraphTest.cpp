/*
 * Tests the folder graph and its cycle descriptions in two ways. The first three tests read the
 * real source tree and hold its folders to their layering, so a new include in the application can
 * make them fail. The others plant small trees in a temporary folder and check which includes
 * become edges and how a cycle is worded.
 */
#include "tests/layers/IncludeGraph.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace fs = std::filesystem;

namespace Ombrelix::TestSupport {

namespace {

std::string joined(std::vector<std::string> const& texts)
{
    std::string all;
    for (std::string const& text : texts)
        all += text + "\n";
    return all;
}

// Each test gets a fresh folder, deleted with the fixture. m_folder must stay declared before
// m_root, which is initialised from its path.
class PlantedTree : public ::testing::Test
{
protected:
    void write(std::string const& file, std::string const& text)
    {
        fs::path const path = m_root / file;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the tree is read.
        std::ofstream(path) << text;
    }

    QTemporaryDir m_folder;
    fs::path const m_root = m_folder.path().toStdString();
};

}    // namespace

TEST(IncludeGraph, FoldersOfTheTreeIncludeOneWay)
{
    std::vector<std::string> const cycles = findFolderCycles(sourceDir().toStdString());
    EXPECT_TRUE(cycles.empty()) << joined(cycles);
}

// A graph without edges has no cycles, so the test above would also pass on a tree that was read
// wrongly; these known edges would then be missing.
TEST(IncludeGraph, TreeIsReadWithSdkAndSubFolders)
{
    FolderGraph const graph = readFolderGraph(sourceDir().toStdString());
    ASSERT_TRUE(graph.count("model"));
    EXPECT_TRUE(graph.at("model").count("sdk/core"));
    EXPECT_TRUE(graph.count("sdk/image"));
    EXPECT_FALSE(graph.count("tests/model"));
}

TEST(IncludeGraph, HostPluginStandsAboveTheApplicationAndTheHostBelowBoth)
{
    FolderGraph const graph = readFolderGraph(sourceDir().toStdString());
    ASSERT_TRUE(graph.count("plugin"));
    EXPECT_TRUE(graph.at("plugin").count("app"));
    EXPECT_TRUE(graph.at("plugin").count("sdk/plugin"));
    for (auto const& [folder, includes] : graph)
    {
        if (folder != "plugin")
        {
            EXPECT_FALSE(includes.count("plugin")) << folder << " includes the host plug-in";
        }
    }
    for (char const* host : {"sdk/plugin", "sdk/plugin/host"})
    {
        ASSERT_TRUE(graph.count(host)) << host;
        for (auto const& [included, where] : graph.at(host))
        {
            // rfind with position 0 matches at the start only, so this demands that the included
            // folder begins with "sdk/".
            EXPECT_EQ(included.rfind("sdk/", 0), 0u) << host << " includes " << included;
        }
    }
}

TEST_F(PlantedTree, CycleNamesItsFoldersAndTheIncludesThatCloseIt)
{
    write("low/Record.h", "#pragma once\n#include \"low/Other.h\"\n#include \"high/View.h\"\n");
    write("low/Other.h", "#pragma once\n");
    write("middle/Logic.h", "#pragma once\n\n#include \"low/Record.h\"\n");
    write("high/View.h", "#pragma once\n#include <vector>\n#include \"middle/Logic.h\"\n");
    // Neither include makes an edge: the first stays in its own folder, the second finds no
    // header.
    write("high/View.cpp", "#include \"high/View.h\"\n#include \"Missing.h\"\n");
    // Tests and build trees take no part.
    write("tests/low/RecordTest.cpp", "#include \"tests/high/ViewTest.h\"\n");
    // These two files include each other, so reading the tests folder would add a second cycle and
    // fail the count below.
    write("tests/high/ViewTest.h", "#include \"tests/low/RecordTest.cpp\"\n");

    std::vector<std::string> const cycles = findFolderCycles(m_root);
    ASSERT_EQ(cycles.size(), 1u) << joined(cycles);
    EXPECT_EQ(cycles[0], "Folders including each other: high low middle\n"
                         "Cycle: high -> middle -> low -> high\n"
                         "  high -> middle:\n"
                         "    high/View.h:3 includes \"middle/Logic.h\"\n"
                         "  middle -> low:\n"
                         "    middle/Logic.h:3 includes \"low/Record.h\"\n"
                         "  low -> high:\n"
                         "    low/Record.h:3 includes \"high/View.h\"");
}

TEST_F(PlantedTree, SubFolderIsAFolderOfItsOwn)
{
    // The GUI part of a subsystem may stand above a folder that the subsystem's low part stands below.
    write("import/Entry.h", "#pragma once\n");
    write("import/dialog/ImportDialog.h", "#pragma once\n#include \"widgets/Box.h\"\n#include \"import/Entry.h\"\n");
    write("widgets/Box.h", "#pragma once\n#include \"import/Entry.h\"\n");
    // Were import/dialog counted as part of import, import -> widgets -> import would be a cycle
    // here.
    EXPECT_TRUE(findFolderCycles(m_root).empty());

    write("import/Entry.cpp", "#include \"import/dialog/ImportDialog.h\"\n");
    // All three folders now form one group, but the shortest cycle is import -> import/dialog ->
    // import, without widgets.
    std::vector<std::string> const cycles = findFolderCycles(m_root);
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_NE(cycles[0].find("import -> import/dialog"), std::string::npos) << cycles[0];
    EXPECT_NE(cycles[0].find("import/Entry.cpp:1 includes \"import/dialog/ImportDialog.h\""), std::string::npos) << cycles[0];
}

TEST_F(PlantedTree, IncludeBesideTheFileCountsForItsFolder)
{
    // "../b/B.h" and "inner/C.h" are found beside the including file, while "a/A.h" is found from
    // the root; the cycle needs both kinds.
    write("a/A.h", "#pragma once\n#include \"../b/B.h\"\n");
    write("b/B.h", "#pragma once\n#include \"inner/C.h\"\n");
    write("b/inner/C.h", "#pragma once\n#include \"a/A.h\"\n");
    std::vector<std::string> const cycles = findFolderCycles(m_root);
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_NE(cycles[0].find("Cycle: a -> b -> b/inner -> a"), std::string::npos) << cycles[0];
}

}    // namespace Ombrelix::TestSupport
