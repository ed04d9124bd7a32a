/*
 * Puts the two text forms of a property tree behind one set of calls. Text or a file goes in
 * through the read functions, is handed to the PropertiesDetail readers and comes back as an owned
 * tree or an error text; `write` and `writeFile` take the opposite path. The load and save
 * functions wrap these: they log the error and answer with null, false or nullopt. No state is
 * kept between calls.
 */
#include "sdk/core/PropertiesIO.h"

#include "sdk/core/AtomicFile.h"
#include "sdk/core/FolderHandle.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesFormats.h"
#include "sdk/core/RawBuffer.h"
#include "sdk/core/RegularFile.h"

#include <QFile>

#include <limits>

namespace Ombrelix::PropertiesIO {

namespace {

using TreeResult = Utils::Expected<std::unique_ptr<Properties>>;

/// A reader's error with the file it read.
TreeResult withPath(std::string const& path, TreeResult tree)
{
    // Parse errors get the path here. Failures to open, cap or read the file return before this
    // call, with messages of their own.
    if (!tree)
        return Utils::makeUnexpected("'" + Filesystem::knownPath(path) + "': " + tree.error());
    return tree;
}

TreeResult readTreeFile(std::string const& path, TreeResult (*parse)(std::string const&))
{
    auto text = Filesystem::readRegularFile(path);
    if (!text)
        return Utils::makeUnexpected(text.error());
    return withPath(path, parse(*text));
}

// The short forms answer only success or failure, so the reason goes to the log.
std::unique_ptr<Properties> treeOrNull(TreeResult result)
{
    if (result)
        return std::move(result).value();
    Log::warn("PropertiesIO", "Could not read properties: {}", result.error());
    return nullptr;
}

bool succeeded(Utils::Expected<void> const& result)
{
    if (!result)
        Log::warn("PropertiesIO", "Could not write properties: {}", result.error());
    return bool(result);
}

Utils::Unexpected<std::string> unsupportedFormat(int format)
{
    return Utils::makeUnexpected("Unsupported property file format " + std::to_string(format));
}

bool isXmlText(std::string const& text)
{
    // A UTF-8 byte order mark counts as non-blank, so without this skip XML that starts with one
    // would go to the JSON reader.
    std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::size_t first = text.find_first_not_of(" \t\r\n", start);
    // Empty or blank text gives npos and is not XML, so `read` reports the JSON reader's error for
    // it.
    return first != std::string::npos && text[first] == '<';
}

}    // namespace

TreeResult readXML(std::string const& text)
{
    return PropertiesDetail::readXmlTree(text);
}

TreeResult readJSON(std::string const& text)
{
    return PropertiesDetail::readJsonTree(text);
}

TreeResult read(std::string const& text)
{
    return isXmlText(text) ? readXML(text) : readJSON(text);
}

TreeResult readXMLFile(std::string const& path)
{
    // Qt reports file sizes as qint64, so the largest value of that type works as no cap.
    return readXMLFile(path, std::uint64_t(std::numeric_limits<std::int64_t>::max()));
}

TreeResult readXMLFile(std::string const& path, std::uint64_t maximumBytes)
{
    // Read whole into memory that is parsed in place, so that a large project file is copied once.
    QFile file;
    if (auto opened = Filesystem::openRegularFile(file, path); !opened)
        return Utils::makeUnexpected(opened.error());
    // Checked on the open handle before the buffer is allocated, so a file over the cap costs no
    // memory.
    if (auto capped = Filesystem::checkSizeCap(file.handle(), path, maximumBytes); !capped)
        return Utils::makeUnexpected(capped.error());
    RawBuffer text(std::size_t(std::max<qint64>(file.size(), 0)));
    // The buffer has the size the file had a moment ago. A short read means that it shrank or
    // failed, bytes left over mean that it grew; both are refused instead of parsing part of a
    // file.
    if (file.read(text.data(), qint64(text.size())) != qint64(text.size()) || !file.atEnd())
        return Utils::makeUnexpected("Cannot read '" + path + "': " + file.errorString().toStdString());
    // Parsing overwrote the bytes; an error's line and column are counted in the file as it is on disk.
    auto original = [&path] {
        auto onDisk = Filesystem::readRegularFile(path);
        return onDisk ? std::move(*onDisk) : std::string();
    };
    return withPath(path, PropertiesDetail::readXmlTreeInPlace(text.data(), text.size(), original));
}

TreeResult readJSONFile(std::string const& path)
{
    return readTreeFile(path, &readJSON);
}

Utils::Expected<std::string> write(Properties const& tree, int format, std::string const& comment)
{
    // `format` is a plain int, so values outside the enum, such as 1 or 2, can arrive and must end
    // in the default case.
    switch (format)
    {
    case XML:
        return PropertiesDetail::writeXmlTree(tree, comment);
    case JSONCompact:
    case JSONIndented:
        return PropertiesDetail::writeJsonTree(tree, format == JSONIndented);
    default:
        return unsupportedFormat(format);
    }
}

Utils::Expected<void> writeFile(Properties const& tree, std::string const& path, int format, std::string const& comment)
{
    // The whole text exists before the file is touched, so a tree that cannot be written leaves
    // the file alone.
    auto text = write(tree, format, comment);
    if (!text)
        return Utils::makeUnexpected(text.error());
    return Filesystem::writeFileAtomically(path, *text);
}

std::unique_ptr<Properties> loadFromXML(std::string const& path)
{
    return treeOrNull(readXMLFile(path));
}

std::unique_ptr<Properties> loadFromJSON(std::string const& path)
{
    return treeOrNull(readJSONFile(path));
}

std::unique_ptr<Properties> loadFromString(std::string const& text)
{
    return treeOrNull(read(text));
}

bool saveToXML(Properties const& tree, std::string const& path, int format, std::string const& comment)
{
    // The format is checked first because `writeFile` takes either form and would put JSON into a
    // file meant for XML.
    return succeeded(format == XML ? writeFile(tree, path, format, comment) : unsupportedFormat(format));
}

bool saveToJSON(Properties const& tree, std::string const& path, int format, std::string const& comment)
{
    bool const isJson = format == JSONCompact || format == JSONIndented;
    return succeeded(isJson ? writeFile(tree, path, format, comment) : unsupportedFormat(format));
}

std::optional<std::string> saveToString(Properties const& tree, int format, std::string const& comment)
{
    auto text = write(tree, format, comment);
    if (!text)
    {
        Log::warn("PropertiesIO", "Could not write properties: {}", text.error());
        return std::nullopt;
    }
    return std::move(*text);
}

}    // namespace Ombrelix::PropertiesIO
