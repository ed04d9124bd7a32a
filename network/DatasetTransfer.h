#pragma once

#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"
#include "sdk/net/AuthorizationProvider.h"
#include "sdk/net/HttpError.h"

#include <memory>
#include <string>

namespace Ombrelix {

class DataDescriptor;
class Progress;
class SharedImageSet;

namespace Network {

/// Creates a dataset on the server in one multipart POST to project URL + "/datasets": its description (name,
/// image metadata, tag values), the file bytes or, for an image in an external store, its path there, the data-source
/// loader settings and a PNG thumbnail. The caller keeps `fileBytes` alive for the call. Returns the new dataset's
/// id; a refusal gives "The server rejected the dataset (HTTP status {})" with the server's error lines, each on
/// its own line after a tab. A success answer without an integer "id" is an error as well.
Utils::Expected<int> addDatasetToProject(Filesystem::Url const& projectUrl, SharedImageSet const& image, ByteBufferView& fileBytes,
                                         std::string const& fileName, DataDescriptor const& descriptor, AuthorizationProvider const& provider,
                                         Progress* progress);

/// Downloads one file in the Ombrelix container format and unpacks its first image set. Status 404 gives a null
/// value (the server holds no file); any other failed status its HttpError. Bytes that do not unpack are an error
/// with the answer's (successful) status, so that a caller never mistakes a broken file for a missing one.
Utils::Expected<std::unique_ptr<SharedImageSet>, HttpError> downloadOmbrelixFile(Filesystem::Url const& url, AuthorizationProvider const& provider,
                                                                                Progress* progress);

}    // namespace Network
}    // namespace Ombrelix
