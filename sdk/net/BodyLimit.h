#pragma once

#include "sdk/core/Expected.h"

#include <cstdint>
#include <string>

namespace Ombrelix::Network {

/// How large an answer a request keeps. Records and event pages are small and listings larger; a download (an image,
/// a label map, a model, a DICOM series) may be as large as the server announced in advance, but never more than one
/// image may take in memory. A larger answer is refused as it arrives, before it is held.
enum class BodyLimit : int
{
    Record = 0,
    Listing = 1,
    Download = 2,
};

/// The most bytes an answer of the kind may have (for downloads: when the server announces no size).
std::uint64_t maximumBodyBytes(BodyLimit limit);

/// A byte count as people read it ("2.4 GB").
std::string bodyBytesText(std::uint64_t bytes);

/// Counts the bytes of one answer against what its kind may hold, so that a server (or anything answering at its
/// address) cannot make the client keep an answer of any size. Each refusal says what was refused and why.
class BodyBudget
{
public:
    /// A `ceiling` other than 0 lowers what the kind may hold to it (a download whose size the caller knows).
    explicit BodyBudget(BodyLimit limit, std::uint64_t ceiling = 0);

    /// Takes the length the server announced: refused when it is already more than the kind may hold. A download
    /// then holds no more than announced.
    Utils::Expected<void> announce(std::uint64_t length);
    /// Counts the next `bytes` of the answer: refused when they take it beyond what it may hold.
    Utils::Expected<void> take(std::uint64_t bytes);

    BodyLimit limit() const { return m_limit; }
    std::uint64_t allowed() const { return m_allowed; }
    std::uint64_t received() const { return m_received; }

private:
    BodyLimit m_limit;
    std::uint64_t m_allowed;
    std::uint64_t m_received = 0;
};

}    // namespace Ombrelix::Network
