/*
 * Provides the application's shared helpers and the two process-wide Python handles. Identifiers
 * come from random bytes that `randomString` maps to letters and digits, and sets of bits travel
 * as text through `vecBoolToString` and `stringToVecBool`, which read each other's form. The
 * palette and the user data path are function-local statics, built on first use and then shared by
 * reference. Functions that parse text check it as they read; the bit parser throws, while the
 * header parser returns an empty path.
 */
#include "utils/Utils.h"

#include "sdk/core/Colors.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/Signal.h"
#include "sdk/core/String.h"
#include "sdk/python/PythonInterpreterInterface.h"
#include "utils/DadoruPythonBridgeInterface.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace Ombrelix::Utils {

PythonInterpreterInterface* g_pythonInterpreter = nullptr;
// Owned here, unlike the interpreter pointer above. Deleting the bridge needs its complete type,
// hence the include of the interface header.
std::unique_ptr<DadoruPythonBridgeInterface> g_pythonBridge;

namespace {

constexpr std::string_view identifierAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

/// Fills the buffer from the kernel's CSPRNG, retrying after interruptions and short reads.
void fillRandomBytes(unsigned char* buffer, std::size_t size)
{
    while (size > 0)
    {
        ssize_t const got = getrandom(buffer, size, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "Cannot read random bytes");
        }
        buffer += got;
        size -= static_cast<std::size_t>(got);
    }
}

/// Reads the run of ASCII digits at `pos` and moves past it.
int readNumber(std::string const& text, std::size_t& pos)
{
    std::size_t const start = pos;
    long long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
    {
        value = value * 10 + (text[pos] - '0');
        // No valid index is this large, and stopping here keeps the accumulation from overflowing.
        if (value > INT_MAX)
            throw std::runtime_error("Range number higher than expected");
        ++pos;
    }
    // No digit was consumed, as at the end of "3-" or at the start of "|4".
    if (pos == start)
        throw std::runtime_error("Expected number");
    return static_cast<int>(value);
}

std::string const whitespace = " \t\f\v\r\n";

}    // namespace

QString randomString(int length)
{
    if (length <= 0)
        return {};
    // Bytes at or above the largest multiple of the alphabet size are rejected, so every character is equally
    // likely.
    constexpr unsigned acceptedBelow = 256 / identifierAlphabet.size() * identifierAlphabet.size();
    QString result;
    result.reserve(length);
    std::array<unsigned char, 64> bytes;
    // A pass draws 64 bytes, and what is left over once the length is reached is dropped. Rejected
    // bytes or a longer string lead to further passes.
    while (result.size() < length)
    {
        fillRandomBytes(bytes.data(), bytes.size());
        for (unsigned char byte : bytes)
        {
            // With 62 characters the limit is 4 * 62 = 248, so bytes 248 to 255 are skipped;
            // otherwise A to H would have five chances in 256 and the other characters four.
            if (byte >= acceptedBelow)
                continue;
            result.append(QChar::fromLatin1(identifierAlphabet[byte % identifierAlphabet.size()]));
            if (result.size() == length)
                break;
        }
    }
    return result;
}

QString generateUniqueID()
{
    // Uniqueness rests on chance alone, with 62^12 (about 3.2e21) possible values; nothing is
    // compared with identifiers already in use.
    return randomString(12);
}

std::string vecBoolToString(std::vector<bool> const& bits)
{
    std::string text;
    for (std::size_t i = 0; i < bits.size(); ++i)
    {
        if (!bits[i])
            continue;
        // `end` becomes the index just past the run that starts at `i`.
        std::size_t end = i + 1;
        while (end < bits.size() && bits[end])
            ++end;
        text += '|';
        text += std::to_string(i);
        // A run of one bit is written without a dash, while two neighbours already give "3-4".
        if (end > i + 1)
            text += '-' + std::to_string(end - 1);
        // The loop's own increment then steps over `end`, which is either a clear bit or the end
        // of the vector.
        i = end;
    }
    // Each run was written with a leading "|", so the first one is dropped.
    return text.empty() ? text : text.substr(1);
}

std::vector<bool> stringToVecBool(std::string const& text, std::size_t count)
{
    std::vector<bool> bits(count, false);
    std::size_t pos = 0;
    // Reads one index and checks it against `count` and a lower bound. For the end of a run the
    // bound is its start, so "5-2" is refused, while "5-5" is accepted.
    auto readIndex = [&](int minimum) {
        int const index = readNumber(text, pos);
        if (static_cast<std::size_t>(index) >= count || index < minimum)
            throw std::runtime_error("Range number higher than expected");
        return static_cast<std::size_t>(index);
    };

    // For "0-2|5" and a count of 6, the first pass sets bits 0 to 2 and consumes the separator,
    // and the second sets bit 5. Empty text leaves the bits clear, and overlapping runs do no
    // harm.
    while (pos < text.size())
    {
        std::size_t const first = readIndex(0);
        std::size_t last = first;
        if (pos < text.size() && text[pos] == '-')
        {
            ++pos;
            last = readIndex(static_cast<int>(first));
        }
        if (pos < text.size() && text[pos++] != '|')
            throw std::runtime_error("Unexpected character");
        // The end of the filled range is exclusive, hence the 1 added to the inclusive `last`.
        std::fill(bits.begin() + static_cast<std::ptrdiff_t>(first), bits.begin() + static_cast<std::ptrdiff_t>(last) + 1, true);
    }
    return bits;
}

bool paramToQString(Properties const& properties, char const* name, QString& out)
{
    std::string value;
    if (!properties.param(name, value))
        return false;
    // The explicit size keeps any zero bytes inside the value, where a plain C string would stop.
    out = QString::fromUtf8(value.data(), static_cast<int>(value.size()));
    return true;
}

std::vector<std::array<double, 4>> const& colors()
{
    // The initialisation of a local static is thread-safe and happens once, so callers may keep
    // the returned reference.
    static std::vector<std::array<double, 4>> const palette = [] {
        std::vector<std::array<double, 4>> entries{{0.0, 0.0, 0.0, 0.0}};
        for (auto const& [red, green, blue] : Math::generateUniqueColors(255, true))
            entries.push_back({red, green, blue, 1.0});
        return entries;
    }();
    return palette;
}

std::array<double, 4> const& paletteColor(std::size_t count)
{
    std::vector<std::array<double, 4>> const& palette = colors();
    // Entry 0, the transparent one, is left out of the cycle. With 256 entries, counts 0 and 254
    // give entries 1 and 255, and count 255 starts again at entry 1.
    return palette[count % (palette.size() - 1) + 1];
}

QString validityToError(Seg::LabelValidity validity)
{
    switch (validity)
    {
    case Seg::LabelValidity::InvalidModality:
        return "invalid modality";
    case Seg::LabelValidity::NotUnsignedChar:
        return "labels must be of type unsigned char";
    case Seg::LabelValidity::NotSingleChannel:
        return "labels must be single channel";
    case Seg::LabelValidity::ImageSizeMismatch:
        return "mismatch between image size of data and labels";
    case Seg::LabelValidity::FrameCountMismatch:
        return "mismatch between data and labels frame number";
    case Seg::LabelValidity::WrongSpacing:
        return "wrong spacing in labels";
    // Valid maps end up here, and so does any value without a case above; a new kind of fault
    // reads as valid until it gets its own message.
    default:
        return {};
    }
}

Filesystem::Path const& dadoruUserDataPath()
{
    // The generic location does not depend on the application name, so keeping the first result is
    // correct even when it is asked for before the name is set.
    static Filesystem::Path const path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toUtf8().toStdString());
    return path;
}

std::string modelsLocalDirDefault()
{
    // Built afresh on each call, because the application name can be set after the first one.
    return (dadoruUserDataPath() / "Ombrelix" / QCoreApplication::applicationName().toUtf8().toStdString() / "mlmodels/").string();
}

std::string logFileLocation()
{
    for (auto const& sink : Log::getSinks())
        if (auto const* fileSink = dynamic_cast<Log::FileSink const*>(sink.get()))
            return fileSink->path();
    return {};
}

Filesystem::Path filenameFromContentDisposition(std::string const& header)
{
    for (std::string const& rawPart : String::split(header, ";"))
    {
        std::string const part = String::trim(rawPart, whitespace);
        std::size_t const equals = part.find('=');
        if (equals == std::string::npos)
            continue;
        // The match is on the whole key, ignoring case, so "filename*" does not count. In
        // `attachment; FileName="scan.nii"` the first part has no "=" and is skipped, and the
        // second gives scan.nii.
        if (!String::iEquals(String::trim(part.substr(0, equals), whitespace), "filename"))
            continue;

        std::string value = part.substr(equals + 1);
        // The length test keeps a lone quotation mark from being taken as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Only the last component counts: a server must not place the file outside the folder it is saved in.
        std::string const name = String::trim(Filesystem::Path(value).filename(), whitespace);
        // The first file name decides: when it is unusable, later parts are not tried.
        if (name.empty() || name == "." || name == "..")
            return {};
        return name;
    }
    return {};
}

QString elideName(QString const& name, int maxLength, std::string const& separator)
{
    if (name.size() <= maxLength)
        return name;
    // Halving rounds down: a limit of 11 or 12 with "..." keeps 4 characters at each end, 11 in
    // total. The lower bound of 0 leaves just the separator when it is longer than the limit, so
    // the result can then exceed the limit.
    int const kept = std::max(0, (maxLength - static_cast<int>(separator.size())) / 2);
    return name.left(kept) + QString::fromUtf8(separator.data(), static_cast<int>(separator.size())) + name.right(kept);
}

AutoDisconnectSignals::~AutoDisconnectSignals()
{
    clear();
}

void AutoDisconnectSignals::add(std::shared_ptr<SignalConnection> connection)
{
    // Refusing null here is what lets `clear` call each connection without a test.
    if (connection)
        m_connections.push_back(std::move(connection));
}

void AutoDisconnectSignals::clear()
{
    // The connections are ended explicitly, since another owner of the shared pointer could keep
    // one alive after it is dropped here.
    for (auto const& connection : m_connections)
        connection->disconnect();
    m_connections.clear();
}

}    // namespace Ombrelix::Utils
