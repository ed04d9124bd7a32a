/*
 * Finds the model store key, opens stored model bytes with it and checks signatures. Key and
 * public key texts go through one strict hexadecimal parser, so a malformed one is reported or
 * refused instead of being used in part. modelHashOf builds on decipher and hashes the plain
 * bytes, which gives a file the same hash whether it is served enciphered or plain.
 */
#include "ml/StoreCipher.h"

#include "sdk/core/Cryptography.h"
#include "sdk/core/Hashing.h"
#include "utils/DadoruSettings.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cstdlib>

namespace Ombrelix::ModelsManager {
namespace {

template <std::size_t N>
std::optional<std::array<unsigned char, N>> fromHex(std::string text)
{
    // Trailing white space is dropped so that a key file may end in a newline; leading white space
    // makes the text invalid.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    std::array<unsigned char, N> bytes{};
    std::size_t length = 0;
    // The exact length is tested first, so short or long text is refused. No characters are
    // ignored, hence separators such as colons fail too.
    if (text.size() != 2 * N || sodium_hex2bin(bytes.data(), N, text.data(), text.size(), nullptr, &length, nullptr) != 0 || length != N)
        return std::nullopt;
    return bytes;
}

bool sodiumReady()
{
    // Initialised once, on first use; sodium_init returns 1 when the library was already
    // initialised, which also counts as ready.
    static bool const ready = sodium_init() >= 0;
    return ready;
}

}    // namespace

StoreKeyLookup configuredStoreKey()
{
    // An empty variable counts as unset and the key file is tried. A malformed one is an error and
    // does not fall back to the file.
    if (char const* fromEnvironment = std::getenv("OMBRELIX_MODELS_KEY"); fromEnvironment && *fromEnvironment)
    {
        auto key = fromHex<32>(fromEnvironment);
        if (!key)
            return {std::nullopt, "OMBRELIX_MODELS_KEY must hold 64 hexadecimal digits"};
        return {key, std::nullopt};
    }
    std::string const keyFile = DadoruSettings().m_modelsKeyFile.value();
    if (keyFile.empty())
        return {};
    QFile file(QString::fromStdString(keyFile));
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, "The model store key file cannot be read"};
    auto const others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
                        | QFileDevice::ExeOther;
    // One permission bit for group or others is enough to refuse: mode 0640 fails, 0600 passes.
    if (file.permissions() & others)
        return {std::nullopt, "The model store key file must be readable by its owner only"};
    // 256 bytes leave room for the 64 digits and a line ending while bounding what is read from a
    // wrongly named file.
    auto key = fromHex<32>(file.read(256).toStdString());
    if (!key)
        return {std::nullopt, "The model store key file must hold 64 hexadecimal digits"};
    return {key, std::nullopt};
}

std::optional<ByteBuffer> decipher(ByteBufferView bytes, StoreKey const& key)
{
    return Cryptography::SecretBox::open(bytes, key);
}

std::optional<std::uint64_t> modelHashOf(ByteBufferView served, std::optional<StoreKey> const& key)
{
    if (!key)
        return Hashing::murmur64(served);
    auto plain = decipher(served, *key);
    if (!plain)
        return std::nullopt;
    return Hashing::murmur64(*plain);
}

bool isValidSignature(ByteBufferView message, ByteBufferView signature, std::string const& publicKeyHex)
{
    auto publicKey = fromHex<crypto_sign_PUBLICKEYBYTES>(publicKeyHex);
    // The verify call takes no signature length and reads crypto_sign_BYTES bytes, so the size
    // must be checked before it.
    if (!sodiumReady() || !publicKey || signature.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<unsigned char const*>(signature.data()), reinterpret_cast<unsigned char const*>(message.data()),
                                       message.size(), publicKey->data())
           == 0;
}

}    // namespace Ombrelix::ModelsManager
