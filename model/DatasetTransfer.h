#pragma once

#include "network/DatasetTransfer.h"

namespace Ombrelix {

class DataDescriptor;

namespace Network {

/// Creates a dataset on the server in one multipart POST to project URL + "/datasets": its description (name,
/// image metadata, tag values), the file bytes or, for an image in an external store, its path there, the data-source
/// loader settings and a PNG thumbnail. The caller keeps `fileBytes` alive for the call. Returns the new dataset's
/// id; a refusal gives "The server rejected the dataset (HTTP status {})" with the server's error lines, each on
/// its own line after a tab. A success answer without an integer "id" is an error as well. `afterCancel` as for the
/// upload of a DatasetUpload.
Utils::Expected<int> addDatasetToProject(Filesystem::Url const& projectUrl, SharedImageSet const& image, ByteBufferView& fileBytes,
                                         std::string const& fileName, DataDescriptor const& descriptor, AuthorizationProvider const& provider,
                                         Progress* progress, AfterCancel afterCancel = AfterCancel::ReadBack);

}    // namespace Network
}    // namespace Ombrelix
