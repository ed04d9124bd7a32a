#include "sdk/core/SealedRepository.h"

#include "sdk/core/Log.h"

#include <cstring>

namespace Ombrelix::Resource {

SealedRepository::SealedRepository(std::string name, std::unordered_map<std::string, Pieces> resources, Cryptography::MonoCypher::Key const& key,
                                   bool compressed)
    : m_name(std::move(name)), m_resources(std::move(resources)), m_key(key), m_compressed(compressed)
{
}

SealedRepository::SealedRepository(std::string name, std::string key, SealedResource const& resource, bool compressed)
    : SealedRepository(std::move(name), {{std::move(key), {resource.bytes}}}, resource.key, compressed)
{
}

std::string SealedRepository::name() const
{
    return m_name;
}

bool SealedRepository::contains(std::string const& key) const
{
    return m_resources.count(key) != 0;
}

Cryptography::MonoCypher::Key SealedRepository::keyFrom(unsigned char const* mask, unsigned char const* masked)
{
    Cryptography::MonoCypher::Key key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = std::uint8_t(mask[i] ^ masked[i]);
    return key;
}

std::optional<ByteBuffer> SealedRepository::query(std::string const& key) const
{
    auto const found = m_resources.find(key);
    if (found == m_resources.end())
        return std::nullopt;
    std::size_t size = 0;
    for (ByteBufferView const& piece : found->second)
        size += piece.size();
    ByteBuffer sealed(size);
    std::byte* out = sealed.data();
    for (ByteBufferView const& piece : found->second)
    {
        if (piece.size())
            std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    }
    std::optional<ByteBuffer> plain = Cryptography::MonoCypher::decrypt(sealed, m_key);
    if (!plain)
    {
        Log::error("Core.Resource.Repository", "Error during decryption of resource {} from repository {}", key, m_name);
        return std::nullopt;
    }
    if (!m_compressed)
        return plain;
    return m_decompressor.decompress(*plain);
}

}    // namespace Ombrelix::Resource
