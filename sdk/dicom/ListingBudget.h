#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Progress.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace Ombrelix::Dicom {

/// What one listing of a PACS or DICOMweb server, or one retrieval of series from it, may take whatever the server
/// sends: a time limit for the whole of it (not per message), a number of entries (studies and series of a listing,
/// objects of a retrieval) and of bytes received, and the user's Cancel on its task. The work asks `stopReason`
/// wherever it waits and charges what arrives as it arrives; each refusal says what was refused and why, and ends the
/// waits of every thread that works for it.
class ListingBudget
{
public:
    enum class Kind
    {
        Listing,
        Retrieval,
    };

    /// More entries than a listing or retrieval keeps.
    static std::size_t maximumEntries(Kind kind = Kind::Listing);
    static void setMaximumEntries(std::size_t entries, Kind kind);
    /// The bytes a listing may take (those of a listing in the request layer); a retrieval may take what one
    /// download may (what images may take in memory).
    static std::uint64_t maximumBytes(Kind kind = Kind::Listing);
    /// How long a whole listing may take (300 s unless set), a whole retrieval (30 min unless set).
    static std::chrono::milliseconds timeLimit(Kind kind = Kind::Listing);
    static void setTimeLimit(std::chrono::milliseconds limit, Kind kind = Kind::Listing);

    /// How long a PACS may send nothing while an answer is awaited, a message's time-out (30 s unless set).
    static std::chrono::milliseconds silenceLimit();
    static void setSilenceLimit(std::chrono::milliseconds limit);

    /// Starts the clock; `task` (may be null) carries the user's Cancel.
    explicit ListingBudget(Progress::Task* task, Kind kind = Kind::Listing);

    Progress::Task* task() const { return m_task; }
    /// The time left, never negative.
    std::chrono::milliseconds timeLeft() const;
    /// Why the work has to end now ("Loading DICOM data was canceled", that the time is up, or the first refusal),
    /// empty while it may go on. Any thread.
    std::string stopReason() const;

    /// Counts entries: refused, with the reason, once there are more than the work may hold. Any thread.
    Utils::Expected<void> takeEntries(std::size_t count);
    /// Counts bytes received: refused, with the reason, once they are more than the work may take. Any thread.
    Utils::Expected<void> takeBytes(std::uint64_t bytes);
    /// The bytes that may still come.
    std::uint64_t bytesLeft() const;
    /// Why more bytes than the work may take are refused.
    std::string tooManyBytes() const;

    /// The first refusal of what arrived (empty while none); it ends the work.
    std::string refusal() const;

    /// Restarts the count of the peer's silence: something was sent to it or came from it. Any thread.
    void noteExchange();
    /// The time the peer has left to send something before its silence ends the work, never negative.
    std::chrono::milliseconds silenceLeft() const;
    /// Ends the work because the peer has sent nothing for the silence limit. Any thread.
    void giveUpOnSilence();
    /// Whether the peer's silence ended the work.
    bool silent() const { return m_silent; }

private:
    Utils::Expected<void> refuse(std::string reason);

    Progress::Task* m_task;
    Kind m_kind;
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::milliseconds m_limit;
    std::atomic<std::size_t> m_entries{0};
    std::atomic<std::uint64_t> m_bytes{0};
    std::atomic<std::chrono::steady_clock::rep> m_lastExchange;
    std::atomic<bool> m_silent{false};
    mutable std::mutex m_mutex;
    std::string m_refusal;
};

}    // namespace Ombrelix::Dicom
