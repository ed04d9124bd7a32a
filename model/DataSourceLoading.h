#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"

#include <memory>
#include <vector>

namespace Ombrelix {

class Progress;
class SharedImageSet;
struct DataSource;

namespace Dicom {
class DatasetCache;
}

namespace Network {
class AuthorizationProvider;
}

namespace IO {

/// The image sets that a dataset's data source yields at `url`, in the reader's order.
///
/// The reader is the data source's loader, configured with its options; without one, the first reader that claims
/// the URL's path is guessed (a local folder: "DICOM.DicomIOAlgorithmFolder"; a local file without extension or
/// with "dcm": "DICOM.DicomIOAlgorithmFile") and left unconfigured. A DICOM reader receives `cache` and the URL
/// sub-queries "series" (from the option "seriesInstanceUID", unless the URL names one) and "recursive".
///
/// Local paths and "file" URLs are read in place (a DICOM reader gets the URL's query with the path). "http" and
/// "https" URLs are downloaded with `authorization`, whose tokens are kept per server (scheme, host and port), so a
/// header goes only to the server it belongs to; the request layer sends none over plain http to another host and
/// none after a redirect to another server. A container file (".oxf") is read in memory, its file metadata copied
/// into each set's property group "MetaData"; anything else goes through an owner-only temporary file whose
/// extension is the longest of the reader's extensions that ends the name the server gives in Content-Disposition
/// (or the URL path), else the reader's first one. Other schemes fail.
Utils::Expected<std::vector<std::unique_ptr<SharedImageSet>>> loadSharedImageSets(Filesystem::Url url, DataSource const& source,
                                                                                   Network::AuthorizationProvider const& authorization,
                                                                                   std::shared_ptr<Dicom::DatasetCache> cache,
                                                                                   Progress* progress);

/// The image set at the data source's image index among those of `loadSharedImageSets`; fails when there are not
/// enough.
Utils::Expected<std::unique_ptr<SharedImageSet>> loadSharedImageSet(Filesystem::Url url, DataSource const& source,
                                                                     Network::AuthorizationProvider const& authorization,
                                                                     std::shared_ptr<Dicom::DatasetCache> cache, Progress* progress);

}    // namespace IO
}    // namespace Ombrelix
