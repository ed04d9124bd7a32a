#pragma once

#include <fmt/core.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

namespace Ombrelix {

/// An amount of memory or disk space in bytes. The units are binary: 1 KB = 1024 bytes, 1 MB = 1024 KB,
/// 1 GB = 1024 MB. Sizes may be negative (the difference of two sizes).
class ByteSize
{
public:
    constexpr ByteSize() = default;
    constexpr explicit ByteSize(std::int64_t bytes) : m_bytes(bytes) {}

    /// The named amount; amounts beyond the range of 64-bit byte counts are clamped to it.
    static constexpr ByteSize fromBytes(std::int64_t bytes) { return ByteSize(bytes); }
    static constexpr ByteSize fromKB(std::int64_t kb) { return ByteSize(scaled(kb, s_kb)); }
    static constexpr ByteSize fromMB(std::int64_t mb) { return ByteSize(scaled(mb, s_kb * s_kb)); }
    static constexpr ByteSize fromGB(std::int64_t gb) { return ByteSize(scaled(gb, s_kb * s_kb * s_kb)); }

    constexpr std::int64_t bytes() const { return m_bytes; }
    constexpr double toKB() const { return static_cast<double>(m_bytes) / s_kb; }
    constexpr double toMB() const { return toKB() / s_kb; }
    constexpr double toGB() const { return toMB() / s_kb; }

    /// Readable text with the largest unit that keeps the number at or above 1 and at most two decimals:
    /// "512 B", "1.5 KB", "300 MB", "1.25 GB", up to TB.
    std::string toString() const
    {
        if (m_bytes > -s_kb && m_bytes < s_kb)
            return fmt::format("{} B", m_bytes);
        static constexpr char const* units[] = {"KB", "MB", "GB", "TB"};
        double value = toKB();
        std::size_t unit = 0;
        // Decide on the rounded value, so that 1023.999 KB reads "1 MB" rather than "1024 KB".
        while (unit + 1 < std::size(units) && std::abs(std::round(value * 100) / 100) >= s_kb)
        {
            value /= s_kb;
            ++unit;
        }
        std::string number = fmt::format("{:.2f}", value);
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.')
            number.pop_back();
        return number + ' ' + units[unit];
    }

    constexpr ByteSize& operator+=(ByteSize other)
    {
        m_bytes += other.m_bytes;
        return *this;
    }
    constexpr ByteSize& operator-=(ByteSize other)
    {
        m_bytes -= other.m_bytes;
        return *this;
    }
    friend constexpr ByteSize operator+(ByteSize a, ByteSize b) { return a += b; }
    friend constexpr ByteSize operator-(ByteSize a, ByteSize b) { return a -= b; }

    friend constexpr bool operator==(ByteSize a, ByteSize b) { return a.m_bytes == b.m_bytes; }
    friend constexpr bool operator!=(ByteSize a, ByteSize b) { return a.m_bytes != b.m_bytes; }
    friend constexpr bool operator<(ByteSize a, ByteSize b) { return a.m_bytes < b.m_bytes; }
    friend constexpr bool operator<=(ByteSize a, ByteSize b) { return a.m_bytes <= b.m_bytes; }
    friend constexpr bool operator>(ByteSize a, ByteSize b) { return a.m_bytes > b.m_bytes; }
    friend constexpr bool operator>=(ByteSize a, ByteSize b) { return a.m_bytes >= b.m_bytes; }

private:
    static constexpr std::int64_t s_kb = 1024;

    static constexpr std::int64_t scaled(std::int64_t amount, std::int64_t factor)
    {
        constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
        constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
        if (amount > most / factor)
            return most;
        if (amount < least / factor)
            return least;
        return amount * factor;
    }

    std::int64_t m_bytes = 0;
};

/// The texts of two sizes set against each other in a message ("it holds …, more than the …"): their `toString()`,
/// with the exact bytes added where those read the same for sizes that differ ("11.77 GB (12637505536 bytes)").
inline std::pair<std::string, std::string> contrastedTexts(ByteSize a, ByteSize b)
{
    std::string first = a.toString();
    std::string second = b.toString();
    if (first == second && a != b)
    {
        first += fmt::format(" ({} bytes)", a.bytes());
        second += fmt::format(" ({} bytes)", b.bytes());
    }
    return {first, second};
}

}    // namespace Ombrelix
