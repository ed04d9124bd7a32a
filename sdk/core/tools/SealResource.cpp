// ombrelix-seal-resource: seals a resource file at build time for a `Resource::SealedRepository`.
//
// Usage: ombrelix-seal-resource INPUT OUTPUT SYMBOL KEY [compress]
// KEY is the 32-byte key as 64 hexadecimal digits. With "compress" the content is zstd-compressed before it is
// enciphered. OUTPUT is a C++ source defining `Resource::SealedResource Ombrelix::SealedResources::SYMBOL()`: the
// sealed bytes and the key, which is kept as two halves (`SealedRepository::keyFrom`).

#include "sdk/core/Compression.h"
#include "sdk/core/Cryptography.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Ombrelix::ByteBuffer;
using Ombrelix::ByteBufferView;
using Key = Ombrelix::Cryptography::MonoCypher::Key;

bool parseKey(std::string const& text, Key& key)
{
    if (text.size() != 2 * key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
    {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1)
            return false;
        key[i] = std::uint8_t(value);
    }
    return true;
}

void writeArray(std::ostream& out, std::string const& name, unsigned char const* bytes, std::size_t count)
{
    out << "unsigned char const " << name << "[" << count << "] = {";
    for (std::size_t i = 0; i < count; ++i)
        out << (i % 20 == 0 ? "\n    " : " ") << unsigned(bytes[i]) << ",";
    out << "\n};\n";
}

}    // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 6 || (argc == 6 && std::string(argv[5]) != "compress"))
    {
        std::fprintf(stderr, "usage: ombrelix-seal-resource INPUT OUTPUT SYMBOL KEY [compress]\n");
        return 2;
    }
    std::string const symbol = argv[3];
    Key key{};
    if (!parseKey(argv[4], key))
    {
        std::fprintf(stderr, "ombrelix-seal-resource: the key must be 64 hexadecimal digits\n");
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    std::string const content((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    if (!input.good() && !input.eof())
    {
        std::fprintf(stderr, "ombrelix-seal-resource: cannot read %s\n", argv[1]);
        return 1;
    }
    ByteBuffer stored{ByteBufferView(content)};
    if (argc == 6)
        stored = Ombrelix::Compression::zstd::compress(stored, 19);
    ByteBuffer const sealed = Ombrelix::Cryptography::MonoCypher::encrypt(stored, key);

    // The mask is a fixed sequence of the symbol: the same input gives the same source.
    Key mask{};
    std::uint32_t state = 2166136261u;
    for (char c : symbol)
        state = (state ^ std::uint8_t(c)) * 16777619u;
    Key masked{};
    for (std::size_t i = 0; i < key.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        mask[i] = std::uint8_t(state >> 24);
        masked[i] = std::uint8_t(key[i] ^ mask[i]);
    }

    std::ostringstream out;
    out << "// Sealed by ombrelix-seal-resource; do not edit.\n#include \"sdk/core/SealedRepository.h\"\n\n"
        << "namespace Ombrelix::SealedResources {\n\nnamespace {\n\n";
    writeArray(out, "sealed", reinterpret_cast<unsigned char const*>(sealed.data()), sealed.size());
    writeArray(out, "mask", mask.data(), mask.size());
    writeArray(out, "masked", masked.data(), masked.size());
    out << "\n}    // namespace\n\nResource::SealedResource " << symbol << "()\n{\n"
        << "    return {ByteBufferView(sealed, sizeof(sealed)), Resource::SealedRepository::keyFrom(mask, masked)};\n}\n\n"
        << "}    // namespace Ombrelix::SealedResources\n";
    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output << out.str();
    output.close();
    if (!output)
    {
        std::fprintf(stderr, "ombrelix-seal-resource: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
