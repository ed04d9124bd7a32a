#pragma once

#include "sdk/core/Compression.h"
#include "sdk/core/Cryptography.h"
#include "sdk/core/Resource.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Ombrelix::Resource {

/// One resource as ombrelix-seal-resource stores it in a library: the sealed bytes and the key they open under.
struct SealedResource
{
    ByteBufferView bytes;
    Cryptography::MonoCypher::Key key;
};

/// Resources kept in a library's constant data enciphered with `Cryptography::MonoCypher` (zstd-compressed before,
/// where the repository says so). A resource may be stored in several pieces, kept in order. Only views of the
/// constant data are kept; bytes are copied for a query. `query` uses one decompression context: one call at a time.
class SealedRepository : public Repository
{
public:
    using Pieces = std::vector<ByteBufferView>;

    SealedRepository(std::string name, std::unordered_map<std::string, Pieces> resources, Cryptography::MonoCypher::Key const& key,
                     bool compressed);
    /// A repository of one resource stored in one piece under its own key.
    SealedRepository(std::string name, std::string key, SealedResource const& resource, bool compressed);

    std::string name() const override;
    /// Exact, case-sensitive comparison of keys.
    bool contains(std::string const& key) const override;
    /// The plain resource; nothing, without a message, for a key that is not stored; nothing with the error
    /// "Error during decryption of resource <key> from repository <name>" (category "Core.Resource.Repository")
    /// for one that does not decipher under the key.
    std::optional<ByteBuffer> query(std::string const& key) const override;

    /// The key that ombrelix-seal-resource writes as two halves (their bitwise exclusive or), so that it stands in
    /// no single constant of the library.
    static Cryptography::MonoCypher::Key keyFrom(unsigned char const* mask, unsigned char const* masked);

private:
    std::string m_name;
    std::unordered_map<std::string, Pieces> m_resources;
    Compression::zstd::Context m_decompressor;
    Cryptography::MonoCypher::Key m_key;
    bool m_compressed;
};

}    // namespace Ombrelix::Resource
