/*
 * Finds the plug-in built for a Python minor version and has it create an interpreter.
 * loadInterpreterPlugin() takes the path from chooseInterpreterPlugin(), loads that file, looks up
 * its creating function and calls it with the paths, the executable converted by utf8ToWide().
 * Failures that throw a runtime error while loading or converting end as a log entry and a null
 * result.
 */
#include "python/InterpreterLoader.h"

#include "sdk/core/DynamicLib.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/String.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <stdexcept>

namespace Ombrelix {

namespace {

// Sorting makes the choice repeatable, since a directory is iterated in no defined order. The
// error code replaces exceptions: a folder that cannot be opened gives an empty list, and a
// failure midway keeps the entries read so far.
std::vector<std::string> sortedEntries(std::string const& folder)
{
    std::vector<std::string> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path().string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

}    // namespace

InterpreterPluginChoice chooseInterpreterPlugin(std::string const& folder, int minor)
{
    // Anchored only at the end: "libOmbrelixPythonInterpreter3.12.so" matches and captures "12",
    // while a name ending in ".so.1" does not.
    static std::regex const pattern(R"(OmbrelixPythonInterpreter3\.([0-9]+)\.so$)");
    InterpreterPluginChoice choice;
    for (std::string const& entry : sortedEntries(folder))
    {
        std::string const absolute = Filesystem::Path(entry).makeAbsolute().string();
        std::smatch match;
        if (!std::regex_search(absolute, match, pattern))
            continue;
        int version = 0;
        try
        {
            version = std::stoi(match[1].str());
        }
        catch (std::out_of_range const&)
        {
            continue;    // a version number too long for an int names no Python
        }
        // Name order is textual, so files for 3.9 and 3.10 are listed as 10, 9.
        choice.availableVersions.push_back(version);
        if (choice.path.empty() && version == minor)
            choice.path = absolute;
    }
    return choice;
}

std::unique_ptr<PythonInterpreterInterface> loadInterpreterPlugin(std::string const& folder, std::string const& libraryPath, int major, int minor,
                                                                  std::optional<std::string> const& executable, std::string const& venvName)
{
    // The major version appears only in the error message; the file pattern itself is fixed to 3.
    InterpreterPluginChoice const choice = chooseInterpreterPlugin(folder, minor);
    if (choice.path.empty())
    {
        std::vector<std::string> available;
        for (int version : choice.availableVersions)
            available.push_back("3." + std::to_string(version));
        Log::error("Python", "Could not find corresponding interpreter plugin for version {}.{}. Available versions: {}", major, minor,
                   String::join(available, ", "));
        return nullptr;
    }
    try
    {
        Platform::DynamicLib plugin(choice.path, Platform::DynamicLib::Local, Platform::DynamicLib::Lazy);
        auto* create = plugin.loadSymbol<CreatePythonInterpreterFunction>("createPythonInterpreter");
        plugin.release();    // the interpreter's code must stay loaded until the process ends
        // Converted inside the try, so an executable path that is not valid UTF-8 is logged and
        // gives null. Without an executable the plug-in receives an empty string.
        std::wstring const wideExecutable = executable ? utf8ToWide(*executable) : std::wstring();
        return std::unique_ptr<PythonInterpreterInterface>(create(libraryPath.c_str(), folder.c_str(), wideExecutable.c_str(), venvName.c_str()));
    }
    catch (std::runtime_error const& e)
    {
        Log::error("Python", "Could not load interpreter plugin: {}", e.what());
        return nullptr;
    }
}

std::wstring utf8ToWide(std::string const& text)
{
    std::wstring wide;
    for (std::size_t i = 0; i < text.size();)
    {
        auto const lead = static_cast<unsigned char>(text[i]);
        // The leading bits give the sequence length. 0 marks a byte that cannot start a character:
        // a continuation byte (0x80 to 0xBF) or one from 0xF8 up.
        int const length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + std::size_t(length) > text.size())
            throw std::runtime_error("The interpreter path is not valid UTF-8");
        // The mask strips the length bits, leaving 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
        // Bytes C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
        {
            auto const next = static_cast<unsigned char>(text[i + std::size_t(k)]);
            if ((next >> 6) != 0x2)
                throw std::runtime_error("The interpreter path is not valid UTF-8");
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length, the smallest code that needs that many bytes. It rejects overlong
        // forms: C0 80 decodes to 0, below 0x80.
        char32_t const smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            throw std::runtime_error("The interpreter path is not valid UTF-8");
        wide.push_back(static_cast<wchar_t>(code));
        i += std::size_t(length);
    }
    return wide;
}

}    // namespace Ombrelix
