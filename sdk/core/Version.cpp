/*
 * Reads version texts, writes them back and puts versions in order. Parsing consumes a view from
 * the front: up to three numbers, then an optional pre-release label, then an optional build
 * label, and whatever is left over makes the text invalid. The comparison goes through the same
 * parts in that order and stops at the first difference. Labels are split at dots and compared
 * piece by piece, with digit runs of any length handled by the natural comparison.
 */
#include "sdk/core/Version.h"

#include "sdk/core/String.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace Ombrelix::Utils {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "+" is left out, so a pre-release label ends where the build text begins.
bool isLabelCharacter(char c)
{
    return isDigit(c) || isLetter(c) || c == '.' || c == '-';
}

/// Reads a run of digits at the front of `text` and removes it; nothing when there is none or it overflows an int.
std::optional<int> takeNumber(std::string_view& text)
{
    if (text.empty() || !isDigit(text.front()))
        return std::nullopt;
    int value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits are present here, so the error is a value too large for int; `text` is left as it
    // was.
    if (error != std::errc())
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

/// Removes and returns the longest run of label characters at the front of `text`.
std::string_view takeLabel(std::string_view& text)
{
    std::size_t length = 0;
    while (length < text.size() && isLabelCharacter(text[length]))
        ++length;
    std::string_view const label = text.substr(0, length);
    text.remove_prefix(length);
    return label;
}

bool isNumeric(std::string_view identifier)
{
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), isDigit);
}

int compareIdentifiers(std::string_view a, std::string_view b)
{
    bool const numericA = isNumeric(a);
    bool const numericB = isNumeric(b);
    if (numericA != numericB)
        return numericA ? -1 : 1;
    // Natural comparison needs no conversion, so "10" follows "9" and identifiers longer than an
    // int work; "01" and "1" still differ, which keeps equality exact.
    return numericA ? String::naturalCompare(a, b) : a.compare(b);
}

/// Compares dot-separated identifiers one by one; when one list is a prefix of the other, the shorter comes first.
int compareLabels(std::string const& a, std::string const& b)
{
    // Splitting an empty label gives one empty part, so two empty labels compare as equal.
    std::vector<std::string> const partsA = String::split(a, ".");
    std::vector<std::string> const partsB = String::split(b, ".");
    for (std::size_t i = 0; i < partsA.size() && i < partsB.size(); ++i)
        if (int const result = compareIdentifiers(partsA[i], partsB[i]))
            return result < 0 ? -1 : 1;
    if (partsA.size() != partsB.size())
        return partsA.size() < partsB.size() ? -1 : 1;
    return 0;
}

int compareNumbers(int a, int b)
{
    // Compares instead of subtracting, since the constructor takes any int and a difference could
    // overflow.
    return a < b ? -1 : (a > b ? 1 : 0);
}

}    // namespace

Version::Version(int major, int minor, int patch, std::string preRelease, std::string build)
    : m_major(major), m_minor(minor), m_patch(patch), m_preRelease(std::move(preRelease)), m_build(std::move(build))
{
}

Version Version::fromString(std::string_view text)
{
    std::string_view const blanks = " \t\f\v\r\n";
    // Owns the characters that `rest` and the labels cut from it point into, so it has to live
    // until the end of the parse.
    std::string const trimmed = String::trim(text, blanks);
    std::string_view rest = trimmed;

    int numbers[3] = {0, 0, 0};
    int count = 0;
    while (count < 3)
    {
        std::optional<int> const number = takeNumber(rest);
        if (!number)
            return {};
        numbers[count++] = *number;
        // A dot is consumed only when a digit follows, so another pass can fail only on a number
        // that overflows. In "1.2.rc1" the loop stops before ".rc1", which no later step accepts
        // after two numbers, so the text is invalid.
        if (count == 3 || rest.size() < 2 || rest[0] != '.' || !isDigit(rest[1]))
            break;
        rest.remove_prefix(1);
    }

    std::string preRelease;
    bool const dotLabel = count == 3 && !rest.empty() && rest[0] == '.';
    if (!rest.empty() && (rest[0] == '-' || dotLabel || isLetter(rest[0])))
    {
        if (rest[0] == '-' || dotLabel)
            rest.remove_prefix(1);
        preRelease = takeLabel(rest);
        // A separator with nothing usable behind it, as in "1.2.0-", is an error and not an empty
        // label.
        if (preRelease.empty())
            return {};
    }

    std::string build;
    if (!rest.empty() && rest[0] == '+')
    {
        rest.remove_prefix(1);
        build = takeLabel(rest);
        if (build.empty())
            return {};
    }

    // Catches characters that no part accepts, such as the blank in "1.2.0 beta".
    if (!rest.empty())
        return {};
    return Version(numbers[0], numbers[1], numbers[2], std::move(preRelease), std::move(build));
}

bool Version::isValid() const
{
    // Looks at the numbers only; the label texts are not checked.
    return m_major >= 0 && m_minor >= 0 && m_patch >= 0;
}

bool Version::isValidAndNotZero() const
{
    return isValid() && (m_major > 0 || m_minor > 0 || m_patch > 0);
}

std::string Version::toString() const
{
    // All three numbers and the "-" are written whatever the input looked like: "1.2rc1" comes
    // back as "1.2.0-rc1".
    std::string text = std::to_string(m_major) + '.' + std::to_string(m_minor) + '.' + std::to_string(m_patch);
    if (!m_preRelease.empty())
        text += '-' + m_preRelease;
    if (!m_build.empty())
        text += '+' + m_build;
    return text;
}

int Version::compare(Version const& a, Version const& b)
{
    if (int const result = compareNumbers(a.m_major, b.m_major))
        return result;
    if (int const result = compareNumbers(a.m_minor, b.m_minor))
        return result;
    if (int const result = compareNumbers(a.m_patch, b.m_patch))
        return result;
    // Exactly one side has a pre-release, and that side is the earlier: "1.2.0-rc1" comes before
    // "1.2.0". This must precede the label comparison, which would put the empty label before
    // "rc1".
    if (a.m_preRelease.empty() != b.m_preRelease.empty())
        return a.m_preRelease.empty() ? 1 : -1;
    if (int const result = compareLabels(a.m_preRelease, b.m_preRelease))
        return result;
    // Reached only when everything else is equal, so versions that differ just in their build text
    // are neither equal nor unordered.
    return compareLabels(a.m_build, b.m_build);
}

}    // namespace Ombrelix::Utils
