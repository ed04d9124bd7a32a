// The check of a TorchScript model's zip archive before libtorch opens it: its end records and central directory,
// as libtorch's reader takes them.
#include "sdk/ml/TorchArchive.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    ByteBufferView const archive(data, size);
    auto const directory = ML::readZipDirectory(archive);
    // Every entry's record takes at least 46 bytes of the archive.
    if (directory && directory->entries > size / 46)
        __builtin_trap();
    (void)ML::checkTorchArchive(archive);
    return 0;
}
