#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Properties.h"
#include "sdk/image/DataList.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Ombrelix {

class Progress;
class SharedImageSet;

namespace Oxf {
class ByteSink;
}

/// The container file of image sets (.oxf, docs/oxf-format.md) in a file or in a byte vector.
///
/// Besides the image sets (name, modality, properties, persistent data components, frames with descriptor, matrix
/// and voxels) a file carries a property tree of its own, `metadata()`, which `save` writes and `load` fills.
/// Saving to a path writes a temporary file beside the target and renames it over the target when complete, so a
/// failed save leaves an existing file as it was. Loading refuses truncated, corrupted, oversized and unknown-version
/// files with an error that says why.
class OmbrelixFile
{
public:
    /// A container file at `path`.
    explicit OmbrelixFile(std::string path, Progress* progress = nullptr);
    /// A container held in `bytes`, which must outlive this object: `load` reads them, a successful `save` replaces
    /// them.
    explicit OmbrelixFile(std::vector<std::byte>& bytes, Progress* progress = nullptr);

    void setProgress(Progress* progress) { m_progress = progress; }

    /// How `save` codes voxels. `mode`: 0 stored, 1 zstd, 65 zstd after splitting samples into byte planes (best for
    /// label maps and 16-bit scans). `level`: zstd's level, 1 (fastest) to 19. `threads`: 0 for one per core.
    /// `blockSizeMiB`: raw size of the independently coded blocks, 0 for 1 MiB. An unknown mode makes `save` fail.
    void setCompressionOptions(int mode, int level = 1, int threads = 0, int blockSizeMiB = 0);

    /// The file's own property tree: written by `save`, replaced by `load`.
    Properties& metadata() { return m_metadata; }
    Properties const& metadata() const { return m_metadata; }

    /// Reads the image sets in file order; `index` -1 reads all, another index only that one.
    Utils::Expected<OwningDataList> load(int index = -1);
    /// Writes the image sets of the list (other kinds of data cannot be stored) and the metadata.
    Utils::Expected<void> save(DataList const& data);
    Utils::Expected<void> save(SharedImageSet const* image);

private:
    Utils::Expected<OwningDataList> loadFrom(std::byte const* data, std::size_t size, int index);
    Utils::Expected<void> writeTo(Oxf::ByteSink& sink, std::vector<SharedImageSet const*> const& sets);

    std::string m_path;
    std::vector<std::byte>* m_bytes = nullptr;
    Progress* m_progress = nullptr;
    Properties m_metadata;
    int m_mode = 0;
    int m_level = 1;
    int m_threads = 0;
    int m_blockSizeMiB = 0;
};

}    // namespace Ombrelix
