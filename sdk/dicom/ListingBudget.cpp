#include "sdk/dicom/ListingBudget.h"

#include "sdk/net/BodyLimit.h"

#include <fmt/core.h>

#include <algorithm>

namespace Ombrelix::Dicom {

namespace {

std::atomic<std::chrono::milliseconds::rep> listingTimeLimit{std::chrono::milliseconds(std::chrono::minutes(5)).count()};

}    // namespace

std::uint64_t ListingBudget::maximumBytes()
{
    return Network::maximumBodyBytes(Network::BodyLimit::Listing);
}

std::chrono::milliseconds ListingBudget::timeLimit()
{
    return std::chrono::milliseconds(listingTimeLimit.load());
}

void ListingBudget::setTimeLimit(std::chrono::milliseconds limit)
{
    listingTimeLimit = limit.count();
}

ListingBudget::ListingBudget(Progress::Task* task) : m_task(task), m_deadline(std::chrono::steady_clock::now() + timeLimit()), m_limit(timeLimit())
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
        return fmt::format("The listing took longer than {} s and was stopped", std::chrono::duration_cast<std::chrono::seconds>(m_limit).count());
    return {};
}

Utils::Expected<void> ListingBudget::takeEntries(std::size_t count)
{
    m_entries += count;
    if (m_entries > maximumEntries)
        return Utils::makeUnexpected(fmt::format("it holds more than the {} entries a listing may hold", maximumEntries));
    return {};
}

Utils::Expected<void> ListingBudget::takeBytes(std::uint64_t bytes)
{
    if (m_bytes.fetch_add(bytes) + bytes > maximumBytes())
        return Utils::makeUnexpected(fmt::format("it is larger than the {} a listing may take", Network::bodyBytesText(maximumBytes())));
    return {};
}

}    // namespace Ombrelix::Dicom
