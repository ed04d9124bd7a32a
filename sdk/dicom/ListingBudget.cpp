#include "sdk/dicom/ListingBudget.h"

#include "sdk/net/BodyLimit.h"

#include <fmt/core.h>

#include <algorithm>

namespace Ombrelix::Dicom {

namespace {

using Kind = ListingBudget::Kind;

std::atomic<std::chrono::milliseconds::rep> listingTimeLimit{std::chrono::milliseconds(std::chrono::minutes(5)).count()};
std::atomic<std::chrono::milliseconds::rep> retrievalTimeLimit{std::chrono::milliseconds(std::chrono::minutes(30)).count()};
std::atomic<std::chrono::milliseconds::rep> silenceTimeLimit{std::chrono::milliseconds(std::chrono::seconds(30)).count()};
std::atomic<std::size_t> listingEntries{100000};
std::atomic<std::size_t> retrievalEntries{100000};

char const* nameOf(Kind kind)
{
    return kind == Kind::Listing ? "listing" : "retrieval";
}

}    // namespace

std::size_t ListingBudget::maximumEntries(Kind kind)
{
    return kind == Kind::Listing ? listingEntries.load() : retrievalEntries.load();
}

void ListingBudget::setMaximumEntries(std::size_t entries, Kind kind)
{
    (kind == Kind::Listing ? listingEntries : retrievalEntries) = entries;
}

std::uint64_t ListingBudget::maximumBytes(Kind kind)
{
    return Network::maximumBodyBytes(kind == Kind::Listing ? Network::BodyLimit::Listing : Network::BodyLimit::Download);
}

std::chrono::milliseconds ListingBudget::timeLimit(Kind kind)
{
    return std::chrono::milliseconds(kind == Kind::Listing ? listingTimeLimit.load() : retrievalTimeLimit.load());
}

void ListingBudget::setTimeLimit(std::chrono::milliseconds limit, Kind kind)
{
    (kind == Kind::Listing ? listingTimeLimit : retrievalTimeLimit) = limit.count();
}

std::chrono::milliseconds ListingBudget::silenceLimit()
{
    return std::chrono::milliseconds(silenceTimeLimit.load());
}

void ListingBudget::setSilenceLimit(std::chrono::milliseconds limit)
{
    silenceTimeLimit = limit.count();
}

ListingBudget::ListingBudget(Progress::Task* task, Kind kind)
    : m_task(task),
      m_kind(kind),
      m_deadline(std::chrono::steady_clock::now() + timeLimit(kind)),
      m_limit(timeLimit(kind)),
      m_lastExchange(std::chrono::steady_clock::now().time_since_epoch().count())
{
}

std::chrono::milliseconds ListingBudget::timeLeft() const
{
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

std::string ListingBudget::stopReason() const
{
    if (m_task && m_task->wasCanceled())
        return "Loading DICOM data was canceled";
    if (std::chrono::steady_clock::now() >= m_deadline)
        return fmt::format("The {} took longer than {} s and was stopped", nameOf(m_kind), std::chrono::duration_cast<std::chrono::seconds>(m_limit).count());
    return refusal();
}

Utils::Expected<void> ListingBudget::takeEntries(std::size_t count)
{
    if (m_entries.fetch_add(count) + count > maximumEntries(m_kind))
        return refuse(fmt::format("it holds more than the {} {} a {} may hold", maximumEntries(m_kind), m_kind == Kind::Listing ? "entries" : "objects",
                                  nameOf(m_kind)));
    return {};
}

Utils::Expected<void> ListingBudget::takeBytes(std::uint64_t bytes)
{
    if (m_bytes.fetch_add(bytes) + bytes > maximumBytes(m_kind))
        return refuse(tooManyBytes());
    return {};
}

std::uint64_t ListingBudget::bytesLeft() const
{
    std::uint64_t const taken = m_bytes;
    std::uint64_t const maximum = maximumBytes(m_kind);
    return taken >= maximum ? 0 : maximum - taken;
}

std::string ListingBudget::tooManyBytes() const
{
    return fmt::format("it is larger than the {} a {} may take", Network::bodyBytesText(maximumBytes(m_kind)), nameOf(m_kind));
}

std::string ListingBudget::refusal() const
{
    std::lock_guard lock(m_mutex);
    return m_refusal;
}

Utils::Expected<void> ListingBudget::refuse(std::string reason)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_refusal.empty())
            m_refusal = reason;
    }
    return Utils::makeUnexpected(std::move(reason));
}

void ListingBudget::noteExchange()
{
    m_lastExchange = std::chrono::steady_clock::now().time_since_epoch().count();
}

std::chrono::milliseconds ListingBudget::silenceLeft() const
{
    std::chrono::steady_clock::time_point const last{std::chrono::steady_clock::duration(m_lastExchange.load())};
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(last + silenceLimit() - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

void ListingBudget::giveUpOnSilence()
{
    m_silent = true;
    refuse(fmt::format("nothing arrived for {:g} s", std::chrono::duration<double>(silenceLimit()).count()));
}

}    // namespace Ombrelix::Dicom
