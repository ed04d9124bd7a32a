/*
 * Turns the quoted includes of a source tree into a folder-to-folder graph and describes the
 * cycles in it. The reading half walks the tree, scans each source line by line and resolves a
 * header to its folder; the describing half needs only the finished graph, finds groups of
 * mutually reachable folders and picks one short cycle from each. Edges within a folder are
 * dropped while reading, and the cycle search relies on that. Sorted maps and sets keep the order
 * of folders in the text independent of the order in which the disk lists them.
 */
#include "tests/layers/IncludeGraph.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace Ombrelix::TestSupport {

namespace {

// Judged for entries directly below the root only, so a folder named "docs" deeper down is still
// read. A build tree may have any name; its CMakeCache.txt gives it away.
bool holdsApplicationCode(fs::directory_entry const& entry)
{
    static std::set<std::string> const notApplication{"tests", "bench", "server", "docs", "scripts", "cmake"};
    std::string const name = entry.path().filename().string();
    return entry.is_directory() && name[0] != '.' && notApplication.count(name) == 0 && !fs::exists(entry.path() / "CMakeCache.txt");
}

bool isSource(fs::path const& path)
{
    return path.extension() == ".h" || path.extension() == ".cpp";
}

// A file directly in the root gives the empty string, which includedFolder also returns for a
// header it cannot find; readIncludes skips both.
std::string folderOf(fs::path const& relativeFile)
{
    return relativeFile.parent_path().generic_string();
}

/// The folder below the root of the header an include names; empty when it finds none.
std::string includedFolder(fs::path const& root, fs::path const& includingFile, std::string const& header)
{
    // The root wins over the including file's folder when both hold the header. Canonical paths
    // resolve "..", so "../b/B.h" included from folder a counts as "b", not as "a/../b".
    for (fs::path const& candidate : {root / header, includingFile.parent_path() / header})
        if (fs::is_regular_file(candidate))
            return folderOf(fs::relative(fs::weakly_canonical(candidate), fs::weakly_canonical(root)));
    return {};
}

void readIncludes(fs::path const& root, fs::path const& file, FolderGraph& graph)
{
    // Works on single lines without evaluating #if, so an include in an inactive branch counts
    // too. Includes in angle brackets do not match.
    static std::regex const quotedInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::string const relativeFile = fs::relative(file, root).generic_string();
    std::string const from = folderOf(relativeFile);
    std::ifstream stream(file);
    std::string text;
    for (int line = 1; std::getline(stream, text); ++line)
    {
        std::smatch match;
        if (!std::regex_search(text, match, quotedInclude))
            continue;
        std::string const to = includedFolder(root, file, match[1].str());
        // Without self-edges, a group of one folder can never be a cycle. A folder becomes a key
        // of the graph only once it has an edge leading out.
        if (!to.empty() && to != from)
            graph[from][to].push_back({relativeFile, line, match[1].str()});
    }
}

/// Tarjan's strongly connected components; only groups of more than one folder (a folder never includes itself here).
std::vector<std::vector<std::string>> cyclicGroups(FolderGraph const& graph)
{
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> onStack;
    std::vector<std::vector<std::string>> groups;
    int next = 0;
    std::function<void(std::string const&)> visit = [&](std::string const& folder) {
        index[folder] = low[folder] = next++;
        stack.push_back(folder);
        onStack.insert(folder);
        // A folder that includes no other is a target but not a key, hence find instead of at.
        if (auto const edges = graph.find(folder); edges != graph.end())
            for (auto const& [target, includes] : edges->second)
            {
                // A visited target that has left the stack belongs to a group already closed, so
                // it must not lower this folder's value.
                if (!index.count(target))
                {
                    visit(target);
                    low[folder] = std::min(low[folder], low[target]);
                }
                else if (onStack.count(target))
                    low[folder] = std::min(low[folder], index[target]);
            }
        // Only the first visited folder of a group keeps low equal to index; the others stay on
        // the stack for it. With high 0, middle 1 and low 2 in a ring, low sees high on the stack
        // and the 0 travels back up, so high pops all three.
        if (low[folder] != index[folder])
            return;
        std::vector<std::string> group;
        std::string member;
        do
        {
            member = stack.back();
            stack.pop_back();
            onStack.erase(member);
            group.push_back(member);
        } while (member != folder);
        if (group.size() > 1)
            groups.push_back(group);
    };
    for (auto const& [folder, edges] : graph)
        if (!index.count(folder))
            visit(folder);
    return groups;
}

/// The shortest way from `from` back to itself through folders of the group (breadth first).
std::vector<std::string> shortestCycle(FolderGraph const& graph, std::set<std::string> const& group, std::string const& from)
{
    // Doubles as the set of visited folders. The start is left out of it, so that reaching it
    // again is recognised as closing the cycle.
    std::map<std::string, std::string> previous;
    std::vector<std::string> queue{from};
    // The queue grows inside the loop, so it is walked by index and the current name is copied; a
    // reallocation would invalidate iterators and references.
    for (std::size_t i = 0; i < queue.size(); ++i)
    {
        std::string const current = queue[i];
        for (auto const& [target, includes] : graph.at(current))
        {
            if (!group.count(target) || previous.count(target))
                continue;
            previous[target] = current;
            if (target == from)
            {
                std::vector<std::string> cycle{from};
                // Walks back from the last folder to the start. For high -> middle -> low -> high
                // it collects high, low, middle, high, which the reversal puts in include order.
                for (std::string step = current; step != from; step = previous.at(step))
                    cycle.push_back(step);
                cycle.push_back(from);
                std::reverse(cycle.begin(), cycle.end());
                return cycle;
            }
            queue.push_back(target);
        }
    }
    return {};
}

std::string describeInclude(FolderInclude const& include)
{
    return include.file + ":" + std::to_string(include.line) + " includes \"" + include.header + "\"";
}

}    // namespace

FolderGraph readFolderGraph(fs::path const& root)
{
    FolderGraph graph;
    for (fs::directory_entry const& top : fs::directory_iterator(root))
    {
        if (!holdsApplicationCode(top))
            continue;
        for (fs::directory_entry const& entry : fs::recursive_directory_iterator(top.path()))
            if (entry.is_regular_file() && isSource(entry.path()))
                readIncludes(root, entry.path(), graph);
    }
    return graph;
}

// Gives one cycle per group, so a group with several cycles may show another one after the first
// is broken up.
std::vector<std::string> describeFolderCycles(FolderGraph const& graph)
{
    std::vector<std::string> descriptions;
    for (std::vector<std::string> const& group : cyclicGroups(graph))
    {
        std::set<std::string> const members(group.begin(), group.end());
        // Starting at the alphabetically first member makes the description the same whichever
        // folder the search entered the group by.
        std::vector<std::string> const cycle = shortestCycle(graph, members, *members.begin());
        std::string text = "Folders including each other:";
        for (std::string const& folder : members)
            text += " " + folder;
        text += "\nCycle: ";
        for (std::size_t i = 0; i < cycle.size(); ++i)
            text += (i ? " -> " : "") + cycle[i];
        // The start stands at both ends, so a cycle of n folders has n + 1 entries and n steps.
        for (std::size_t i = 0; i + 1 < cycle.size(); ++i)
        {
            text += "\n  " + cycle[i] + " -> " + cycle[i + 1] + ":";
            for (FolderInclude const& include : graph.at(cycle[i]).at(cycle[i + 1]))
                text += "\n    " + describeInclude(include);
        }
        descriptions.push_back(text);
    }
    return descriptions;
}

std::vector<std::string> findFolderCycles(fs::path const& root)
{
    return describeFolderCycles(readFolderGraph(root));
}

}    // namespace Ombrelix::TestSupport
