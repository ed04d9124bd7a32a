/*
 * Exercises the layers behind a sealed resource one by one and then together: encryption under a
 * key, zstd decompression, and a repository that deciphers and decompresses on query. Input that a
 * layer cannot open comes back as nullopt instead of as damaged bytes. The last test seals a
 * script by hand, serves it from a repository and watches a log sink to tell a missing key from a
 * failed decryption.
 */
#include "sdk/core/Compression.h"
#include "sdk/core/Cryptography.h"
#include "sdk/core/Log.h"
#include "sdk/core/SealedRepository.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Ombrelix;

namespace {

using Key = Cryptography::MonoCypher::Key;

// Byte i is first + 7 * i, cut to eight bits: keyOf(1) starts 1, 8, 15. Different start values
// give keys that differ in every byte.
Key keyOf(std::uint8_t first)
{
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = std::uint8_t(first + 7 * i);
    return key;
}

std::string textOf(ByteBuffer const& bytes)
{
    return std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

// The run of 300 equal characters makes the text compress well, which the size check on the
// compressed form relies on.
std::string const script = "import sys\nprint(sys.version)\n" + std::string(300, '#');

TEST(MonoCypher, OpensOnlyUnderItsKeyAndOnlyUnchanged)
{
    ByteBuffer const sealed = Cryptography::MonoCypher::encrypt(ByteBufferView(script), keyOf(1));
    EXPECT_EQ(sealed, Cryptography::MonoCypher::encrypt(ByteBufferView(script), keyOf(1))) << "the same input seals the same";
    EXPECT_EQ(textOf(Cryptography::MonoCypher::decrypt(sealed, keyOf(1)).value()), script);
    EXPECT_EQ(Cryptography::MonoCypher::decrypt(sealed, keyOf(2)), std::nullopt);
    ByteBuffer changed = sealed;
    // A single flipped bit has to make opening fail, not yield slightly altered text.
    changed.data()[40] ^= std::byte{1};
    EXPECT_EQ(Cryptography::MonoCypher::decrypt(changed, keyOf(1)), std::nullopt);
    EXPECT_EQ(Cryptography::MonoCypher::decrypt(ByteBuffer(10), keyOf(1)), std::nullopt);
}

TEST(ZstdContext, DecompressesFramesAndRefusesDamagedOnes)
{
    Compression::zstd::Context const context;
    ByteBuffer const compressed = Compression::zstd::compress(ByteBufferView(script), 19);
    EXPECT_LT(compressed.size(), script.size());
    EXPECT_EQ(textOf(context.decompress(compressed).value()), script);
    EXPECT_EQ(textOf(context.decompress(compressed).value()), script) << "the context is reused";
    ByteBuffer cut = compressed;
    cut.resize(cut.size() - 3);
    EXPECT_EQ(context.decompress(cut), std::nullopt);
    EXPECT_EQ(context.decompress(ByteBufferView(script)), std::nullopt);
}

TEST(SealedRepository, GivesPlainResourcesAndReportsThoseThatDoNotDecipher)
{
    Key const key = keyOf(3);
    ByteBuffer const compressed = Compression::zstd::compress(ByteBufferView(script), 19);
    // Compression comes before encryption, so a query has to decipher first and decompress second.
    ByteBuffer const sealed = Cryptography::MonoCypher::encrypt(compressed, key);
    // With an odd size the division rounds down and the second piece is one byte longer. Both
    // pieces are views, so the sealed buffer has to outlive the repositories that read it.
    std::size_t const half = sealed.size() / 2;
    // One resource in two pieces, kept in order.
    Resource::SealedRepository::Pieces const pieces{ByteBufferView(sealed.data(), half), ByteBufferView(sealed.data() + half, sealed.size() - half)};
    auto capture = std::make_shared<Log::CaptureSink>();
    Log::addSink(capture);

    Resource::SealedRepository const repository("Tools", {{"Tools/script.py", pieces}}, key, true);
    EXPECT_TRUE(repository.contains("Tools/script.py"));
    EXPECT_FALSE(repository.contains("tools/script.py"));
    EXPECT_EQ(textOf(repository.query("Tools/script.py").value()), script);
    EXPECT_EQ(textOf(repository.query("Tools/script.py").value()), script);
    EXPECT_EQ(repository.query("Tools/other.py"), std::nullopt);
    EXPECT_TRUE(capture->records().empty()) << "an unknown key is no error";

    Resource::SealedRepository const wrongKey("Tools", {{"Tools/script.py", pieces}}, keyOf(4), true);
    EXPECT_EQ(wrongKey.query("Tools/script.py"), std::nullopt);
    Log::removeSink(capture);
    auto const records = capture->records();
    // The successful queries and the unknown key logged nothing, so the single record stems from
    // the wrong key.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Log::Error);
    EXPECT_EQ(records[0].category, "Core.Resource.Repository");
    EXPECT_EQ(records[0].message, "Error during decryption of resource Tools/script.py from repository Tools");

    Key const mask = keyOf(9);
    Key masked{};
    for (std::size_t i = 0; i < key.size(); ++i)
        masked[i] = std::uint8_t(mask[i] ^ key[i]);
    // XOR with the same mask twice cancels out: for the first byte 9 ^ 3 gives 10, and 9 ^ 10
    // gives 3 again.
    EXPECT_EQ(Resource::SealedRepository::keyFrom(mask.data(), masked.data()), key);
}

}    // namespace
