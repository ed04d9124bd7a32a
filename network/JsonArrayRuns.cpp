#include "network/JsonArrayRuns.h"

#include <cstring>

namespace Ombrelix::Network {

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

/// The position of the quote that ends the string whose opening quote is at `open`; npos when it does not end.
std::size_t jsonStringEnd(std::string_view text, std::size_t open)
{
    std::size_t from = open + 1;
    for (;;)
    {
        void const* found = std::memchr(text.data() + from, '"', text.size() - from);
        if (!found)
            return std::string_view::npos;
        std::size_t const quote = std::size_t(static_cast<char const*>(found) - text.data());
        std::size_t backslashes = 0;
        while (text[quote - 1 - backslashes] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return quote;
        from = quote + 1;
    }
}

}    // namespace

std::optional<std::vector<std::string_view>> jsonArrayRuns(std::string_view text, std::size_t elementsPerRun)
{
    std::size_t i = 0;
    while (i < text.size() && isJsonSpace(text[i]))
        ++i;
    if (i == text.size() || text[i] != '[' || elementsPerRun == 0)
        return std::nullopt;

    std::vector<std::string_view> runs;
    std::size_t runStart = ++i;
    std::size_t elementsInRun = 0;
    bool elementHasText = false;    // anything but white space since the last top-level comma
    bool anyComma = false;
    std::size_t depth = 0;
    for (; i < text.size(); ++i)
    {
        char const c = text[i];
        if (isJsonSpace(c))
            continue;
        if (c == ',' && depth == 0)
        {
            if (!elementHasText)
                return std::nullopt;
            anyComma = true;
            elementHasText = false;
            if (++elementsInRun == elementsPerRun)
            {
                runs.push_back(text.substr(runStart, i - runStart));
                runStart = i + 1;
                elementsInRun = 0;
            }
            continue;
        }
        elementHasText = true;
        if (c == '"')
        {
            i = jsonStringEnd(text, i);
            if (i == std::string_view::npos)
                return std::nullopt;
        }
        else if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
        {
            if (depth > 0)
                --depth;
            else if (c == '}')
                return std::nullopt;
            else
                break;    // the end of the array
        }
    }
    if (i == text.size())
        return std::nullopt;
    // The closing bracket set the flag: what came before it is an element only when it holds more than white space.
    std::string_view const last = text.substr(runStart, i - runStart);
    bool const lastIsEmpty = last.find_first_not_of(" \n\r\t") == std::string_view::npos;
    if (lastIsEmpty && (anyComma || elementsInRun > 0))
        return std::nullopt;
    if (!lastIsEmpty)
        runs.push_back(last);
    for (++i; i < text.size(); ++i)
        if (!isJsonSpace(text[i]))
            return std::nullopt;
    return runs;
}

}    // namespace Ombrelix::Network
