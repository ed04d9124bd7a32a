#pragma once

#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Resource.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ombrelix {

/// The Python plug-in's own files, kept in the library as plain text: the finder script "Tools/find_libpython.py".
/// Not entered in the platform's resource registry; the plug-in builds one for each query.
class Repository_PythonPluginResources final : public Resource::Repository
{
public:
    Repository_PythonPluginResources();

    std::string name() const override;
    /// Exact, case-sensitive comparison of keys.
    bool contains(std::string const& key) const override;
    /// A copy of the stored bytes; nothing, without a message, for a key that is not stored.
    std::optional<ByteBuffer> query(std::string const& key) const override;

private:
    /// Views of the library's constant data: a resource may be stored in several pieces, kept in order.
    std::unordered_map<std::string, std::vector<ByteBufferView>> m_resources;
};

}    // namespace Ombrelix
