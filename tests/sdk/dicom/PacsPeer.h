#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Ombrelix::Testing {

/// A PACS on a loopback port for tests and benchmarks, built on DCMTK's service class provider as our client is on its
/// user: it accepts study root queries (C-FIND) and retrievals (C-GET) and answers them as its behaviour says, one
/// association at a time. A query that names a study or series finds it, with the patient "P1" and the objects of the
/// series (those it sends, fails to send and claims sent) or, at image level, the objects it sends; associations that call another AE title than "PEER" are
/// refused.
class PacsPeer
{
public:
    struct Behaviour
    {
        /// The studies a study query finds, each with one series.
        int studies = 1;
        /// Goes on answering "pending" with further studies (to a query that names no study), or sending further objects,
        /// for ever instead of ending.
        bool endless = false;
        /// Waits this long before each answer or object.
        std::chrono::milliseconds pause{0};
        /// Answers no query or retrieval at all, holding the association open.
        bool silent = false;
        /// Bytes of an OB element that each answer or object carries besides its keys.
        std::size_t padding = 0;
        /// The objects a retrieval sends (secondary captures of the series asked for, slices of 4 x 4 pixels).
        int objects = 1;
        /// The further objects a retrieval reports as failed to send when it ends.
        int failures = 0;
        /// The final answer of a retrieval carries its counts (sent, failed); without them it still says whether some
        /// objects failed (0xB000).
        bool counted = true;
        /// The objects the final answer claims sent beyond those it sent (a false count).
        int claimedBeyond = 0;
        /// The series the objects of a retrieval belong to instead of the one asked for (empty: the one asked for).
        std::string otherSeries = {};
        /// The last objects of a retrieval that carry another patient ("P2") than the study's ("P1").
        int ofOtherPatient = 0;
        /// The last objects of a retrieval that are the first object sent again in place of their own.
        int repeated = 0;
        /// The number of objects a series query lists (empty: none); by default those a retrieval sends, fails to send
        /// and claims sent.
        std::optional<std::string> listedCount = {};
        /// The SOP Instance UIDs an image query lists (empty: the objects a retrieval sends, "<series>.1" onwards).
        std::vector<std::string> listedObjects = {};
    };

    explicit PacsPeer(Behaviour behaviour);
    ~PacsPeer();
    PacsPeer(PacsPeer const&) = delete;
    PacsPeer& operator=(PacsPeer const&) = delete;

    /// "pacs://PEER@127.0.0.1:<port>".
    std::string address() const;
    /// The associations it has accepted so far.
    int associations() const;
    /// The answers and objects it has sent so far ("pending" ones with a study or series, objects of a retrieval).
    std::size_t answers() const;

    class Provider;

private:
    std::unique_ptr<Provider> m_provider;
    int m_port = 0;
    std::thread m_thread;
};

}    // namespace Ombrelix::Testing
