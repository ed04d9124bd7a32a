#include "python/PythonPluginResources.h"

#include <cstring>

namespace Ombrelix {

namespace PythonResources {
extern char const findLibpythonScript[];
}

Repository_PythonPluginResources::Repository_PythonPluginResources()
{
    using PythonResources::findLibpythonScript;
    m_resources["Tools/find_libpython.py"] = {ByteBufferView(findLibpythonScript, std::strlen(findLibpythonScript))};
}

std::string Repository_PythonPluginResources::name() const
{
    return "PythonPluginResources";
}

bool Repository_PythonPluginResources::contains(std::string const& key) const
{
    return m_resources.count(key) != 0;
}

std::optional<ByteBuffer> Repository_PythonPluginResources::query(std::string const& key) const
{
    auto const found = m_resources.find(key);
    if (found == m_resources.end())
        return std::nullopt;
    std::size_t size = 0;
    for (ByteBufferView const& piece : found->second)
        size += piece.size();
    ByteBuffer bytes(size);
    std::byte* out = bytes.data();
    for (ByteBufferView const& piece : found->second)
    {
        if (piece.size())
            std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    }
    return bytes;
}

}    // namespace Ombrelix
