#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Progress.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Ombrelix::Dicom {

/// What one listing of a PACS or DICOMweb server may take, whatever the server answers: a time limit for the whole
/// listing (not per message), a number of entries (studies, series) and of bytes received, and the user's Cancel on
/// its task. A listing asks `stopReason` wherever it waits and charges every answer as it arrives; each refusal says
/// what was refused and why.
class ListingBudget
{
public:
    /// More entries than a listing keeps (studies and series together).
    static constexpr std::size_t maximumEntries = 100000;
    /// The bytes all answers of a listing may take together (those of a listing in the request layer).
    static std::uint64_t maximumBytes();
    /// How long a whole listing may take; 300 s unless set.
    static std::chrono::milliseconds timeLimit();
    static void setTimeLimit(std::chrono::milliseconds limit);

    /// Starts the clock; `task` (may be null) carries the user's Cancel.
    explicit ListingBudget(Progress::Task* task);

    Progress::Task* task() const { return m_task; }
    /// The time left, never negative.
    std::chrono::milliseconds timeLeft() const;
    /// Why the listing has to end now ("Loading DICOM data was canceled", or that the time is up), empty while it may
    /// go on.
    std::string stopReason() const;

    /// Counts entries of an answer: refused, with the reason, once the listing holds more than it may.
    Utils::Expected<void> takeEntries(std::size_t count);
    /// Counts bytes received: refused, with the reason, once they are more than a listing may take. Any thread.
    Utils::Expected<void> takeBytes(std::uint64_t bytes);

private:
    Progress::Task* m_task;
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::milliseconds m_limit;
    std::size_t m_entries = 0;
    std::atomic<std::uint64_t> m_bytes{0};
};

}    // namespace Ombrelix::Dicom
