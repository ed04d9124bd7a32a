#pragma once

#include "network/WriteRequests.h"
#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"
#include "sdk/net/AuthorizationProvider.h"
#include "sdk/net/HttpError.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <string>

namespace Ombrelix {

class Progress;
class SharedImageSet;

namespace Network {

/// What the upload of a new dataset carries besides its image and file bytes.
struct DatasetUpload
{
    /// The dataset's description as JSON: name, image metadata, tag values.
    QByteArray description;
    /// The image's path in an external store; the file bytes are sent when it is empty.
    std::optional<std::string> externalPath;
    /// The data-source loader, its options as compact JSON, and the image's index among those it loads.
    std::string loader;
    std::string loaderOptions;
    int imageIndex = 0;
};

/// Creates a dataset on the server in one multipart POST to project URL + "/datasets": the description, the file
/// bytes or the path in the external store, the data-source loader settings and a PNG thumbnail of `image`. The
/// caller keeps `fileBytes` alive for the call. Returns the new dataset's id; a refusal gives "The server rejected
/// the dataset (HTTP status {})" with the server's error lines, each on its own line after a tab. A success answer
/// without an integer "id" is an error as well. When the answer does not come, the project's events since the upload
/// began tell whether the server added the dataset (its name, loader, image index and path), whose id is then returned;
/// after a Cancel only when `afterCancel` reads back.
Utils::Expected<int> addDatasetToProject(Filesystem::Url const& projectUrl, SharedImageSet const& image, ByteBufferView& fileBytes,
                                         std::string const& fileName, DatasetUpload const& upload, AuthorizationProvider const& provider,
                                         Progress* progress, AfterCancel afterCancel = AfterCancel::ReadBack);

/// Downloads one file in the Ombrelix container format to a temporary file (never held whole in memory on its way)
/// and unpacks its first image set. Status 404 gives a null value (the server holds no file); any other failed status
/// its HttpError, and an answer refused on its way (longer or shorter than announced) an HttpError that says why.
/// Bytes that do not unpack are an error with the answer's (successful) status, so that a caller never mistakes a
/// broken file for a missing one.
Utils::Expected<std::unique_ptr<SharedImageSet>, HttpError> downloadOmbrelixFile(Filesystem::Url const& url, AuthorizationProvider const& provider,
                                                                                Progress* progress);

}    // namespace Network
}    // namespace Ombrelix
