#pragma once

#include "sdk/image/SharedImageSet.h"

#include <QString>

#include <memory>
#include <vector>

namespace Ombrelix {

class ByteBuffer;
class ByteBufferView;
class IoAlgorithm;
class Progress;

namespace Dicom {
class DatasetCache;
}

namespace IO {

/// One image set found at a path, with the sub-id that tells it apart from the others the path holds. Sub-ids are
/// stored with datasets and handed back to `loadSharedImageSetFromPath`, so their forms are persistent:
/// "" (the only image set), "DICOM_SERIES_UID=<uid>" (a series of a folder), "INDEX=<k>" (the k-th image set of a
/// file that holds several, from 0).
struct LoadResult
{
    std::unique_ptr<SharedImageSet> image;
    QString subId;
};

/// The image set that a path and sub-id designate; null when nothing matched. Paths starting with "pacs://",
/// "http://" or "https://" and "DICOM_SERIES_UID=" sub-ids are read by the DICOM browser reader; other paths go
/// through `loadSharedImageSetsFromPath` ("" and "INDEX=0" give the first result, another sub-id the result that
/// carries it, logging "subId not found" when none does). `cache` may be empty, `progress` null.
std::unique_ptr<SharedImageSet> loadSharedImageSetFromPath(QString const& path, QString const& subId,
                                                           std::shared_ptr<Dicom::DatasetCache> cache, Progress* progress);

/// Runs the reader. A DICOM reader of a PACS or DICOMweb address called on the GUI thread runs on a thread of its own
/// behind a cancellable progress dialog, to which it reports meanwhile, so that no window waits for the network; any
/// other reader runs where it is called. False when the user cancelled (the reader's output is then not to be used).
bool computeReader(IoAlgorithm& loader);

/// Everything a local path holds, in the reader's order: the DICOM series of a folder, or the image sets of a file
/// read by the reader its extension names (else the DICOM file reader). Sets without frames are left out. Empty
/// when the path does not exist or nothing could be read.
std::vector<LoadResult> loadSharedImageSetsFromPath(QString const& path, std::shared_ptr<Dicom::DatasetCache> cache,
                                                    Progress* progress);

/// The first image set of an OmbrelixFile held in memory, the file's metadata (when it has any) copied into its
/// property group "MetaData"; null when the bytes are not such a file or its first item is no image set.
std::unique_ptr<SharedImageSet> loadSharedImageSetFromBuffer(ByteBufferView const& buffer, Progress* progress);
/// The same for an OmbrelixFile on disk, whatever its name.
std::unique_ptr<SharedImageSet> loadSharedImageSetFromOmbrelixFile(std::string const& path, Progress* progress);

/// The image set as an OmbrelixFile in memory (compressed with byte planes); null when it cannot be written.
std::unique_ptr<ByteBuffer> sharedImageSetToBuffer(SharedImageSet const& images, Progress* progress);

}    // namespace IO
}    // namespace Ombrelix
