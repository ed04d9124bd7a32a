#include "sdk/core/RegularFile.h"

#include "sdk/core/ByteSize.h"
#include "sdk/core/FolderHandle.h"

#include <QFile>

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::Filesystem {

Utils::Expected<RegularFile> RegularFile::open(std::string const& path)
{
    // Non-blocking, so that opening a FIFO without a writer returns at once instead of waiting for one.
    int const descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return Utils::makeUnexpected(fmt::format("Cannot open '{}': {}", knownPath(path), std::strerror(errno)));
    RegularFile file(descriptor);
    struct stat status{};
    if (::fstat(descriptor, &status) != 0)
        return Utils::makeUnexpected(fmt::format("Cannot open '{}': {}", knownPath(path), std::strerror(errno)));
    if (!S_ISREG(status.st_mode))
        return Utils::makeUnexpected(fmt::format("Cannot open '{}': it is not a regular file", knownPath(path)));
    int const flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Utils::makeUnexpected(fmt::format("Cannot open '{}': {}", knownPath(path), std::strerror(errno)));
    return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    if (this != &other)
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

RegularFile::~RegularFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

int RegularFile::release()
{
    return std::exchange(m_descriptor, -1);
}

Utils::Expected<void> checkRegularFile(std::string const& path)
{
    auto file = RegularFile::open(path);
    if (!file)
        return Utils::makeUnexpected(file.error());
    return {};
}

Utils::Expected<void> checkSizeCap(int descriptor, std::string const& path, std::uint64_t maximumBytes)
{
    struct stat status{};
    if (::fstat(descriptor, &status) != 0)
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", knownPath(path), std::strerror(errno)));
    if (std::uint64_t(status.st_size) <= maximumBytes)
        return {};
    auto const [held, allowed] = contrastedTexts(ByteSize::fromBytes(status.st_size), ByteSize::fromBytes(std::int64_t(maximumBytes)));
    return Utils::makeUnexpected(fmt::format("Cannot read '{}': it holds {}, more than the {} that are read of such a file", knownPath(path), held, allowed));
}

Utils::Expected<std::string> readRegularFile(std::string const& path)
{
    return readRegularFile(path, std::uint64_t(std::numeric_limits<std::int64_t>::max()));
}

Utils::Expected<std::string> readRegularFile(std::string const& path, std::uint64_t maximumBytes)
{
    auto file = RegularFile::open(path);
    if (!file)
        return Utils::makeUnexpected(file.error());
    if (auto capped = checkSizeCap(file->descriptor(), path, maximumBytes); !capped)
        return Utils::makeUnexpected(capped.error());
    std::string content;
    char buffer[1 << 16];
    for (;;)
    {
        ssize_t const count = ::read(file->descriptor(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", knownPath(path), std::strerror(errno)));
        if (count == 0)
            return content;
        if (content.size() + std::size_t(count) > maximumBytes)    // grew since it was measured
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': it holds more than the {} that are read of such a file", knownPath(path),
                                                     ByteSize::fromBytes(std::int64_t(maximumBytes)).toString()));
        content.append(buffer, std::size_t(count));
    }
}

Utils::Expected<void> openRegularFile(QFile& file, std::string const& path)
{
    auto regular = RegularFile::open(path);
    if (!regular)
        return Utils::makeUnexpected(regular.error());
    if (!file.open(regular->descriptor(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return Utils::makeUnexpected(fmt::format("Cannot open '{}': {}", knownPath(path), file.errorString().toStdString()));
    regular->release();
    return {};
}

}    // namespace Ombrelix::Filesystem
