/*
 * Bounds the size of one answer: its kind sets a limit, the announced length is compared with
 * that, and arriving bytes are counted against it. announce belongs before the first take, because
 * it can lower m_allowed and take relies on m_received not exceeding it.
 */
#include "sdk/net/BodyLimit.h"

#include "sdk/core/ByteSize.h"
#include "sdk/image/ImageSizeLimit.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

namespace Ombrelix::Network {

namespace {

char const* bodyKindName(BodyLimit limit)
{
    switch (limit)
    {
        case BodyLimit::Record: return "a record";
        case BodyLimit::Listing: return "a listing";
        case BodyLimit::Download: return "a download";
    }
    return "an answer";
}

}    // namespace

std::uint64_t maximumBodyBytes(BodyLimit limit)
{
    switch (limit)
    {
        case BodyLimit::Record: return std::uint64_t(16) << 20;
        case BodyLimit::Listing: return std::uint64_t(128) << 20;
        case BodyLimit::Download: break;
    }
    return ImageSizeLimit::maximumBytes();
}

std::string bodyBytesText(std::uint64_t bytes)
{
    // Clamped first, because a count above the signed maximum would not survive the cast.
    return ByteSize::fromBytes(static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max()))).toString();
}

BodyBudget::BodyBudget(BodyLimit limit, std::uint64_t ceiling)
    : m_limit(limit), m_allowed(ceiling == 0 ? maximumBodyBytes(limit) : std::min(ceiling, maximumBodyBytes(limit)))
{
}

Utils::Expected<void> BodyBudget::announce(std::uint64_t length)
{
    if (length > m_allowed)
        return Utils::makeUnexpected(fmt::format("the server announced {}, more than the {} {} may take", bodyBytesText(length),
                                                 bodyBytesText(m_allowed), bodyKindName(m_limit)));
    // The check above ensures that this can only lower the limit.
    if (m_limit == BodyLimit::Download)
        m_allowed = length;
    return {};
}

Utils::Expected<void> BodyBudget::take(std::uint64_t bytes)
{
    // Subtracting avoids the overflow that m_received + bytes could have: with 100 allowed and 90
    // received, 11 more are refused and the count stays 90.
    if (bytes > m_allowed - m_received)
        return Utils::makeUnexpected(fmt::format("it is larger than the {} {} may take", bodyBytesText(m_allowed), bodyKindName(m_limit)));
    m_received += bytes;
    return {};
}

}    // namespace Ombrelix::Network
