#include "sdk/core/XmlElementCap.h"

#include "sdk/core/RegularFile.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace Ombrelix::Filesystem {

Utils::Expected<bool> holdsAtMostXmlElements(std::string const& path, std::uint64_t maximumElements)
{
    auto file = RegularFile::open(path);
    if (!file)
        return Utils::makeUnexpected(file.error());
    std::vector<char> buffer(std::size_t(1) << 20);
    std::uint64_t elements = 0;
    bool afterOpening = false;    // the previous chunk ended with '<'
    for (;;)
    {
        ssize_t const count = ::read(file->descriptor(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, std::strerror(errno)));
        if (count == 0)
            return true;
        char const* const end = buffer.data() + count;
        char const* at = buffer.data();
        if (afterOpening && *at != '/' && *at != '!' && *at != '?')
            ++elements;
        while ((at = static_cast<char const*>(std::memchr(at, '<', std::size_t(end - at)))) != nullptr)
        {
            ++at;
            if (at < end && *at != '/' && *at != '!' && *at != '?')
                ++elements;
        }
        afterOpening = end[-1] == '<';
        if (elements > maximumElements)
            return false;
    }
}

}    // namespace Ombrelix::Filesystem
