/*
 * Seals and opens byte buffers with libsodium, each function making sure first that the library is
 * initialised. Sealing derives the nonce from key and content and stores it in front of the
 * ciphertext, where opening finds it again. Opening reports a buffer that is too short and one
 * that fails authentication in the same way, as an empty optional.
 */
#include "sdk/core/Cryptography.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace Ombrelix::Cryptography {

namespace {

constexpr std::size_t nonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32, "the key has 32 bytes");

void initializeSodium()
{
    // sodium_init returns 1 when it has already run, so repeated calls are fine and only a
    // negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("The cryptography library could not be initialised");
}

auto const* sodiumBytes(std::byte const* data)
{
    return reinterpret_cast<unsigned char const*>(data);
}

}    // namespace

ByteBuffer MonoCypher::encrypt(ByteBufferView plain, Key const& key)
{
    initializeSodium();
    ByteBuffer sealed(nonceBytes + plain.size() + tagBytes);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // The nonce is written straight to the front of the output, and the encryption below reads it
    // from there, so this step must come first.
    crypto_generichash(out, nonceBytes, sodiumBytes(plain.data()), plain.size(), key.data(), key.size());
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + nonceBytes, &length, sodiumBytes(plain.data()), plain.size(), nullptr, 0, nullptr, out,
                                               key.data());
    sealed.resize(nonceBytes + std::size_t(length));
    return sealed;
}

std::optional<ByteBuffer> MonoCypher::decrypt(ByteBuffer const& sealed, Key const& key)
{
    initializeSodium();
    // Checked before the subtraction below, which would otherwise wrap around. A buffer of exactly
    // 40 bytes passes and opens to an empty plaintext.
    if (sealed.size() < nonceBytes + tagBytes)
        return std::nullopt;
    auto const* in = sodiumBytes(sealed.data());
    ByteBuffer plain(sealed.size() - nonceBytes - tagBytes);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr, in + nonceBytes,
                                                   sealed.size() - nonceBytes, nullptr, 0, in, key.data())
        != 0)
        return std::nullopt;
    plain.resize(std::size_t(length));
    return plain;
}

std::optional<ByteBuffer> SecretBox::open(ByteBufferView boxed, Key const& key)
{
    initializeSodium();
    if (boxed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    auto const* nonce = sodiumBytes(boxed.data());
    std::size_t const boxBytes = boxed.size() - crypto_secretbox_NONCEBYTES;
    ByteBuffer plain(boxBytes - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES, boxBytes, nonce, key.data()) != 0)
        return std::nullopt;
    return plain;
}

}    // namespace Ombrelix::Cryptography
