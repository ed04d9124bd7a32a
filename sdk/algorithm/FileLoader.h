#pragma once

#include "sdk/algorithm/IoAlgorithm.h"

#include <memory>
#include <string>
#include <vector>

namespace Ombrelix {

class OwningDataList;
class Progress;

namespace Filesystem {
class Path;
}

namespace IO {

/// Loads a file with the registered reader that suits it, chosen by the file's extension.
///
/// Readers are tried best first (the longest matching extension, then registry order) until one succeeds.
class FileLoader
{
public:
    /// Bits of the `options` of `load`.
    enum Option : int
    {
        /// Failures of single candidates are logged at debug level instead of warning: the caller reports.
        QuietCandidates = 4,
        /// Every candidate is run, also after a success, so that `ioAlgorithms()` tells whether more than one
        /// reader accepts the file; the output is that of the best one.
        TryAllCandidates = 16,
    };

    explicit FileLoader(Progress* progress = nullptr);
    ~FileLoader();
    FileLoader(FileLoader const&) = delete;
    FileLoader& operator=(FileLoader const&) = delete;

    /// Identifiers of the registered readers whose extensions match the path's file name, best first.
    static std::vector<std::string> findIoAlgorithms(Filesystem::Path const& path);

    /// Loads the file and returns the output of the reader that succeeded (empty on failure). Sets `status()`.
    OwningDataList load(Filesystem::Path const& path, int options = 0);

    /// `Algorithm::NotComputed` before `load`, `Algorithm::Success` after a successful one, else the failure of
    /// the best candidate (`Algorithm::Error` when there was none).
    int status() const { return m_status; }
    /// Why the last `load` failed, in words a user can read: the message of the best reader that tried; empty after
    /// a success, when no reader suits the file or when the readers gave no reason.
    std::string const& message() const { return m_message; }
    /// The readers that succeeded in the last `load`, best first.
    std::vector<std::unique_ptr<IoAlgorithm>> const& ioAlgorithms() const { return m_ioAlgorithms; }

private:
    Progress* m_progress;
    int m_status = Algorithm::NotComputed;
    std::string m_message;
    std::vector<std::unique_ptr<IoAlgorithm>> m_ioAlgorithms;
};

}    // namespace IO
}    // namespace Ombrelix
