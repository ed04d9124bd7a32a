/*
 * Works on bytes without a locale: letters are folded and digits recognised in ASCII only, so
 * multi-byte UTF-8 sequences pass unchanged. The natural comparison walks both texts side by side
 * and falls back to plain byte order when the walk finds no difference. Numbers are printed with a
 * precision taken from their magnitude, then stripped of trailing zeros.
 */
#include "sdk/core/String.h"

#include <cmath>

namespace Ombrelix::String {

namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int byteCompare(std::string_view a, std::string_view b)
{
    // The standard fixes only the sign of this result, so it is reduced to -1, 0 or 1.
    int const result = a.compare(b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}    // namespace

std::vector<std::string> split(std::string_view text, std::string_view separator)
{
    // An empty separator is found right at the start position, so the loop below would never
    // advance.
    if (separator.empty())
        return {std::string(text)};
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t found = text.find(separator); found != std::string_view::npos; found = text.find(separator, start))
    {
        parts.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    // The rest after the last separator, possibly empty, so the result has at least one part: "a;"
    // gives "a" and "".
    parts.emplace_back(text.substr(start));
    return parts;
}

std::string trim(std::string_view text, std::string_view chars)
{
    std::size_t const first = text.find_first_not_of(chars);
    // Empty text, or text made only of `chars`, ends here; below, `last` is at least `first`.
    if (first == std::string_view::npos)
        return {};
    std::size_t const last = text.find_last_not_of(chars);
    return std::string(text.substr(first, last - first + 1));
}

std::string toLowerCopy(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), asciiLower);
    return result;
}

bool iEquals(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

int naturalCompare(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size())
    {
        if (isDigit(a[i]) && isDigit(b[j]))
        {
            std::size_t runA = i;
            std::size_t runB = j;
            while (runA < a.size() && isDigit(a[runA]))
                ++runA;
            while (runB < b.size() && isDigit(b[runB]))
                ++runB;
            // Compare by value without converting, so that runs of any length work: strip leading zeros, then
            // the longer run is the larger number, and runs of equal length compare digit by digit.
            std::string_view numberA = a.substr(i, runA - i);
            std::string_view numberB = b.substr(j, runB - j);
            // In a run of zeros the search gives npos, which min turns into the run's length: "0"
            // and "00" both become empty and count as equal.
            numberA.remove_prefix(std::min(numberA.find_first_not_of('0'), numberA.size()));
            numberB.remove_prefix(std::min(numberB.find_first_not_of('0'), numberB.size()));
            // For "file2" and "file10" the runs are "2" and "10": one digit against two gives -1.
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size() ? -1 : 1;
            if (int const digits = byteCompare(numberA, numberB))
                return digits;
            i = runA;
            j = runB;
        }
        else
        {
            // Compared as unsigned, so that bytes from 0x80 up sort after ASCII even where char is
            // signed.
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i;
            ++j;
        }
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Only leading zeros can still differ here: "a01" and "a1" both reach their end, and '0'
    // before '1' gives -1.
    return byteCompare(a, b);
}

std::string readableNumber(double value)
{
    // The logarithm of zero is minus infinity, which cannot be converted to an int below.
    if (value == 0.0)
        return "0";
    if (!std::isfinite(value))
        return fmt::format("{}", value);
    // For 0.0123 the logarithm is about -1.91, its floor -2, which gives 4 decimals; for 2.08 the
    // floor is 0, and the resulting 2 is raised to 3.
    int const decimals = std::clamp(2 - int(std::floor(std::log10(std::abs(value)))), 3, 15);
    std::string text = fmt::format("{:.{}f}", value, decimals);
    // With at least three decimals printed, the stripping stops at the point at the latest:
    // "100.000" becomes "100." and then "100".
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    // A tiny negative value such as -1e-20 rounds to zero but keeps its sign.
    return text == "-0" ? "0" : text;
}

}    // namespace Ombrelix::String
