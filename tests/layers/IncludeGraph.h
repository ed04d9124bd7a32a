#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Ombrelix::TestSupport {

/// One `#include "…"` that leads from the folder of a file to another folder.
struct FolderInclude
{
    std::string file;    ///< path of the including file below the root
    int line = 0;
    std::string header;    ///< the included path as written
};

/// Folder-to-folder includes of a source tree: folders are paths below the root ("model", "sdk/core"); a sub-folder
/// is a folder of its own.
using FolderGraph = std::map<std::string, std::map<std::string, std::vector<FolderInclude>>>;

/// Reads every quoted include of the .h and .cpp files below the top-level folders of `root` that hold code (all but
/// tests, benchmarks, the server, documentation, scripts, build trees and hidden folders). An include names the
/// folder of the header it finds below the root, else beside the including file; includes that find no header are
/// left out.
FolderGraph readFolderGraph(std::filesystem::path const& root);

/// One text per cycle among the folders (one per strongly connected group): the folders round the cycle and, for
/// each step, the includes that make it. Empty when the folders form no cycle.
std::vector<std::string> describeFolderCycles(FolderGraph const& graph);

/// Both together: the cycles among the folders of the tree at `root`.
std::vector<std::string> findFolderCycles(std::filesystem::path const& root);

}    // namespace Ombrelix::TestSupport
