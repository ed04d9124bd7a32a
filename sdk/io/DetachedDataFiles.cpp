/*
 * Reads the text header of a NRRD or MetaImage file, works out which other files hold its voxels,
 * and checks those files by kind and by length. One reader cuts the header into lines, and a
 * parser per format turns them into a description; both parsers share the handling of lists and
 * numbered patterns. Names come back resolved against the header's folder, so the two checks can
 * look them up directly. Each public call reads the header afresh and keeps nothing for the next
 * one. A path with neither format's extension gives an empty success, not an error.
 */
#include "sdk/io/DetachedDataFiles.h"

#include "sdk/core/RegularFile.h"
#include "sdk/core/String.h"

#include <fmt/core.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::IO {

namespace {

// Compared with (last - first) / step, which is one less than the number of files, hence the `>=`
// there: a range from 0 to 99999 by 1 gives 99999 and passes with 100000 files.
constexpr std::int64_t maximumDataFiles = 100000;

enum class HeaderKind
{
    None,
    Nrrd,
    MetaImage
};

// Goes by the lower-cased extension alone, without opening the file: "SCAN.NHDR" counts as NRRD
// whatever it holds.
HeaderKind headerKind(std::string const& path)
{
    std::string const extension = String::toLowerCopy(std::filesystem::path(path).extension().string());
    if (extension == ".nrrd" || extension == ".nhdr")
        return HeaderKind::Nrrd;
    if (extension == ".mha" || extension == ".mhd")
        return HeaderKind::MetaImage;
    return HeaderKind::None;
}

/// A text header as far as it goes, and the byte after it.
struct TextHeader
{
    std::vector<std::string> lines;
    // Counts the line ends that `lines` leaves out, so it cannot be worked out from them
    // afterwards.
    std::uint64_t bytes = 0;
};

// Sets `listFollows` only when it returns true. The key is compared without regard to case, but
// "LIST" must be in capitals and may stand anywhere after the '='. `namedFiles` applies the same
// rule to MetaImage values; if the two differed, reading could stop before the names that
// `namedFiles` looks for.
bool isMetaImageDataFileLine(std::string const& line, bool& listFollows)
{
    auto const separator = line.find('=');
    if (separator == std::string::npos || !String::iEquals(String::trim(line.substr(0, separator)), "ElementDataFile"))
        return false;
    listFollows = line.find("LIST", separator) != std::string::npos;
    return true;
}

/// Reads the header line by line until it ends (see `textHeaderLines`); its voxels may follow in the same file.
Utils::Expected<TextHeader> readTextHeader(std::string const& path, HeaderKind kind)
{
    auto file = Filesystem::RegularFile::open(path);
    if (!file)
        return Utils::makeUnexpected(file.error());
    TextHeader header;
    // Keeps the start of a line that a chunk cut in two until the next chunk brings its end.
    std::string pending;
    bool listFollows = false;
    bool inList = false;
    // Whether `line` (its line end removed) is the header's last one.
    auto const ends = [&](std::string const& line) {
        // A blank line ends a NRRD header, and also the list of names once a MetaImage
        // "ElementDataFile" line has announced one.
        if (inList || kind == HeaderKind::Nrrd)
            return String::trim(line).empty();
        if (isMetaImageDataFileLine(line, listFollows))
        {
            inList = listFollows;
            return !listFollows;
        }
        return false;
    };
    std::vector<char> chunk(1 << 16);
    for (;;)
    {
        ssize_t const count = ::read(file->descriptor(), chunk.data(), chunk.size());
        // A signal interrupted the call before it read anything, which is not the end of the file.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        pending.append(chunk.data(), std::size_t(count));
        std::size_t lineStart = 0;
        for (std::size_t lineEnd; (lineEnd = pending.find('\n', lineStart)) != std::string::npos; lineStart = lineEnd + 1)
        {
            std::string line = pending.substr(lineStart, lineEnd - lineStart);
            // Counted before the '\r' is dropped, so that `bytes` stays a position in the file:
            // "dim: 3\r\n" adds 8 although the line kept has 6 characters.
            header.bytes += lineEnd + 1 - lineStart;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Tested before the line is moved into `header.lines`, which leaves `line` without a
            // usable value.
            bool const last = ends(line);
            header.lines.push_back(std::move(line));
            if (last)
                return header;
        }
        // Only the unfinished tail is kept. Its size counts towards the cap as well, so a long
        // stretch without a line end cannot grow `pending` without limit.
        pending.erase(0, lineStart);
        if (header.bytes + pending.size() > maximumHeaderBytes)
            return Utils::makeUnexpected(fmt::format("the header does not end within the {} MiB allowed for it", maximumHeaderBytes >> 20));
    }
    // The file ended without a closing line end; what remains is its last line, which may well be
    // the one that names the data file.
    if (!pending.empty())
    {
        header.bytes += pending.size();
        header.lines.push_back(std::move(pending));
    }
    return header;
}

/// "name%03d.raw" with `index`: the one whole-number field a pattern may hold ("%d", "%i", "%u" with a zero flag
/// and a width); anything else would be handed to printf by the reader.
std::optional<std::string> expandPattern(std::string const& pattern, std::int64_t index)
{
    // With index 7, "slice%03d.raw" has the zero flag and a width of 3, so "7" is filled up to
    // "007" and the result is "slice007.raw".
    auto const percent = pattern.find('%');
    if (percent == std::string::npos)
        return std::nullopt;
    std::size_t position = percent + 1;
    bool const zeros = position < pattern.size() && pattern[position] == '0';
    std::size_t width = 0;
    // The flag's '0' is read again here as a digit, which leaves the width unchanged. Holding the
    // width at 64 keeps a long run of digits from overflowing it or asking for a huge name.
    while (position < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[position])))
        width = std::min<std::size_t>(width * 10 + std::size_t(pattern[position++] - '0'), 64);
    if (position >= pattern.size() || std::string_view("diu").find(pattern[position]) == std::string_view::npos)
        return std::nullopt;
    std::string const rest = pattern.substr(position + 1);
    if (rest.find('%') != std::string::npos)
        return std::nullopt;
    std::string number = std::to_string(index);
    if (number.size() < width)
        number.insert(0, width - number.size(), zeros ? '0' : ' ');
    return pattern.substr(0, percent) + number + rest;
}

/// The files of a "pattern first last step [sub-dimension]" value.
Utils::Expected<std::vector<std::string>> patternFiles(std::string const& value)
{
    // Words are split at white space, so the pattern itself can hold none; a sub-dimension after
    // the step is left unread.
    std::istringstream words(value);
    std::string pattern;
    std::int64_t first = 0, last = 0, step = 0;
    constexpr std::int64_t largestIndex = std::int64_t(1) << 40;
    // The test for a step of 0 has to stand before the divisions. "slice%03d.raw 1 40 1" gives 39
    // / 1 = 39 and passes, while "40 1 1" as the range gives -39 and is refused, because its step
    // leads away from the last index.
    if (!(words >> pattern >> first >> last >> step) || step == 0 || std::llabs(first) > largestIndex || std::llabs(last) > largestIndex
        || (last - first) / step < 0
        || (last - first) / step >= maximumDataFiles)
        return Utils::makeUnexpected(fmt::format("the data file pattern '{}' does not give a range of up to {} files", value, maximumDataFiles));
    std::vector<std::string> files;
    // Both ends belong to the range and the step may count down: 5 1 -2 gives 5, 3 and 1.
    for (std::int64_t index = first; step > 0 ? index <= last : index >= last; index += step)
    {
        auto name = expandPattern(pattern, index);
        if (!name)
            return Utils::makeUnexpected(fmt::format("the data file pattern '{}' is not a name with one number field", pattern));
        files.push_back(std::move(*name));
    }
    return files;
}

/// The value of a data-file field: one name, "LIST" with the names on the lines after it, or a pattern. The NRRD
/// reader takes a value starting with "LIST" as a list, the MetaImage reader one holding it anywhere.
Utils::Expected<std::vector<std::string>> namedFiles(std::string const& value, std::vector<std::string> const& lines, std::size_t fieldLine, HeaderKind kind)
{
    if (kind == HeaderKind::Nrrd ? value.rfind("LIST", 0) == 0 : value.find("LIST") != std::string::npos)
    {
        std::vector<std::string> files;
        // The names run from the line after the field to the first blank line or the end of the
        // header.
        for (std::size_t index = fieldLine + 1; index < lines.size() && !String::trim(lines[index]).empty(); ++index)
            files.push_back(String::trim(lines[index]));
        if (files.empty())
            return Utils::makeUnexpected(std::string("the data file list names no file"));
        return files;
    }
    // Any '%' makes the value a pattern, so a single name such as "50%.raw" is refused for having
    // no range after it.
    if (value.find('%') != std::string::npos)
        return patternFiles(value);
    return std::vector<std::string>{value};
}

Utils::Expected<DetachedData> nrrdData(std::vector<std::string> const& lines)
{
    DetachedData data;
    std::optional<std::string> value;
    std::size_t fieldLine = 0;
    // The first line is the format's magic, not a field. Stopping at an empty line also guarantees
    // that `line[0]` exists below.
    for (std::size_t index = 1; index < lines.size() && !lines[index].empty(); ++index)
    {
        std::string const& line = lines[index];
        // The space is part of the separator, so a key/value pair such as "note:=x" is passed
        // over.
        auto const colon = line.find(": ");
        if (line[0] == '#' || colon == std::string::npos)
            continue;
        // NRRD compares field names and values without regard to case.
        std::string const key = String::toLowerCopy(line.substr(0, colon));
        std::string const field = String::trim(line.substr(colon + 2));
        if (key == "data file" || key == "datafile")
        {
            value = field;
            fieldLine = index;
            break;    // a list of files runs to the end of the header
        }
        if (key == "encoding")
            data.raw = String::iEquals(field, "raw");
        else if (key == "byte skip" || key == "byteskip")
            data.skip = std::strtoll(field.c_str(), nullptr, 10);
        else if (key == "line skip" || key == "lineskip")
            data.raw = data.raw && std::strtoll(field.c_str(), nullptr, 10) == 0;
    }
    // Without a data file field the voxels follow in the header's own file, which callers
    // recognise by an empty `files`.
    if (!value)
        return data;
    auto files = namedFiles(*value, lines, fieldLine, HeaderKind::Nrrd);
    if (!files)
        return Utils::makeUnexpected(files.error());
    data.files = std::move(*files);
    return data;
}

// Takes the fields in file order and returns at "ElementDataFile", so only fields before that line
// have an effect.
Utils::Expected<DetachedData> metaImageData(std::vector<std::string> const& lines)
{
    DetachedData data;
    for (std::size_t index = 0; index < lines.size(); ++index)
    {
        auto const separator = lines[index].find('=');
        if (separator == std::string::npos)
            continue;
        std::string const key = String::trim(lines[index].substr(0, separator));
        std::string const value = String::trim(lines[index].substr(separator + 1));
        if (String::iEquals(key, "CompressedData"))
        {
            data.compressed = String::iEquals(value, "true");
            data.raw = !data.compressed;
        }
        else if (String::iEquals(key, "CompressedDataSize"))
            data.compressedBytes = std::strtoull(value.c_str(), nullptr, 10);
        else if (String::iEquals(key, "HeaderSize"))
            data.skip = std::strtoll(value.c_str(), nullptr, 10);
        else if (String::iEquals(key, "ElementDataFile"))
        {
            // "LOCAL", in exactly this spelling, says that the voxels follow the header in the
            // same file, so no names are returned.
            if (value == "LOCAL")
                return data;
            auto files = namedFiles(value, lines, index, HeaderKind::MetaImage);
            if (!files)
                return Utils::makeUnexpected(files.error());
            data.files = std::move(*files);
            return data;
        }
    }
    return data;
}

}    // namespace

Utils::Expected<DetachedData> detachedDataFiles(std::string const& path)
{
    HeaderKind const kind = headerKind(path);
    if (kind == HeaderKind::None)
        return DetachedData{};
    auto header = readTextHeader(path, kind);
    if (!header)
        return Utils::makeUnexpected(header.error());
    auto data = kind == HeaderKind::Nrrd ? nrrdData(header->lines) : metaImageData(header->lines);
    if (!data)
        return data;
    data->headerBytes = header->bytes;
    // For "scans/a.mhd" the name "a.raw" becomes "scans/a.raw"; absolute names stay as they are,
    // and a header path without a folder adds nothing.
    std::filesystem::path const folder = std::filesystem::path(path).parent_path();
    for (std::string& file : data->files)
        if (std::filesystem::path(file).is_relative())
            file = (folder / file).string();
    return data;
}

// Shares its reader with `detachedDataFiles`, so both agree on where a header ends.
Utils::Expected<std::vector<std::string>> textHeaderLines(std::string const& path)
{
    HeaderKind const kind = headerKind(path);
    if (kind == HeaderKind::None)
        return std::vector<std::string>{};
    auto header = readTextHeader(path, kind);
    if (!header)
        return Utils::makeUnexpected(header.error());
    return std::move(header->lines);
}

Utils::Expected<void> checkDetachedDataFiles(std::string const& path)
{
    auto data = detachedDataFiles(path);
    if (!data)
        return Utils::makeUnexpected(data.error());
    for (std::string const& file : data->files)
    {
        // Taking an error code keeps `exists` from throwing; a lookup that fails is reported as a
        // file that does not exist.
        std::error_code missing;
        if (!std::filesystem::exists(file, missing))
            return Utils::makeUnexpected(fmt::format("the data file '{}' does not exist", file));
        if (auto regular = Filesystem::checkRegularFile(file); !regular)
            return Utils::makeUnexpected(fmt::format("the data file '{}' is not a regular file", file));
    }
    return {};
}

// Compares sizes only and does not consult `raw` or `compressed`, so the caller has to know that
// the data is stored as it is before it relies on the answer.
Utils::Expected<void> checkDetachedDataLength(std::string const& path, std::uint64_t voxelBytes, bool exactly)
{
    auto data = detachedDataFiles(path);
    if (!data)
        return Utils::makeUnexpected(data.error());
    // Voxels in the header's own file are not measured here.
    if (data->files.empty())
        return {};
    std::uint64_t held = 0;
    for (std::string const& file : data->files)
    {
        struct stat status{};
        // `stat` does not open the file, so a FIFO cannot block this check.
        if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            return Utils::makeUnexpected(fmt::format("the data file '{}' is not a regular file", file));
        std::uint64_t const size = std::uint64_t(status.st_size);
        // The skip applies to each file: two files of 1100 bytes with a skip of 100 hold 2000
        // bytes. A negative skip counts as 0, and a file shorter than the skip adds nothing, where
        // a plain unsigned subtraction would wrap to a huge number.
        std::uint64_t const skip = data->skip > 0 ? std::uint64_t(data->skip) : 0;
        held += size > skip ? size - skip : 0;
    }
    if (held < voxelBytes)
        return Utils::makeUnexpected(fmt::format("the data files hold {} of the {} bytes of voxel data", held, voxelBytes));
    // With a negative skip the data sits at the end of its file and other bytes may come before
    // it, so only the lower bound applies.
    if (exactly && data->skip >= 0 && held != voxelBytes)
        return Utils::makeUnexpected(fmt::format("the data files hold {} bytes where the header declares {} bytes of voxel data", held, voxelBytes));
    return {};
}

}    // namespace Ombrelix::IO
