#pragma once

#include <fmt/core.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

/// Text helpers on UTF-8 byte strings. Letter case is handled for ASCII letters only; other bytes are left alone.
namespace Ombrelix::String {

/// Splits at every occurrence of `separator`, keeping empty parts: "a;;b" gives "a", "", "b" and "" gives one empty
/// part. An empty separator gives the whole text as the only part.
std::vector<std::string> split(std::string_view text, std::string_view separator);

/// Removes every character found in `chars` from both ends.
std::string trim(std::string_view text, std::string_view chars = " \t\f\v\r\n");

std::string toLowerCopy(std::string_view text);

/// Equality ignoring the case of ASCII letters.
bool iEquals(std::string_view a, std::string_view b);

/// Three-way comparison (negative, zero, positive) in which runs of digits compare by their value, so that "3.9"
/// comes before "3.10" and "file2" before "file10". Everything else compares byte by byte; texts that differ only
/// in leading zeros are ordered byte-wise, so that only equal texts compare equal.
int naturalCompare(std::string_view a, std::string_view b);

/// A measured value (a spacing, a gap in millimetres) as a user reads it: three decimals, more for values below 0.1
/// so that three significant digits stay, and no trailing zeros: 2.0842105263157897 gives "2.084", 2.0 gives "2",
/// 0.0123 gives "0.0123".
std::string readableNumber(double value);

namespace Detail {

template <class T>
void appendText(std::string& out, T const& item)
{
    if constexpr (std::is_convertible_v<T const&, std::string_view>)
        out += std::string_view(item);
    else if constexpr (std::is_enum_v<T>)
        out += fmt::format("{}", static_cast<std::underlying_type_t<T>>(item));
    else
        out += fmt::format("{}", item);
}

}    // namespace Detail

/// Joins the items with `separator` between them; items that are not text are written as fmt writes them ("{}"),
/// enumerators as their numbers.
template <class Range>
std::string join(Range const& items, std::string_view separator)
{
    std::string result;
    bool first = true;
    for (auto const& item : items)
    {
        if (!first)
            result += separator;
        first = false;
        Detail::appendText(result, item);
    }
    return result;
}

}    // namespace Ombrelix::String

namespace Ombrelix::Container {

/// Stable sort of a sequence of texts by `String::naturalCompare`.
template <class Sequence>
void naturalSort(Sequence& items)
{
    std::stable_sort(std::begin(items), std::end(items),
                     [](auto const& a, auto const& b) { return String::naturalCompare(a, b) < 0; });
}

}    // namespace Ombrelix::Container
