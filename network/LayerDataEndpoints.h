#pragma once

#include "files/GeometricAnnotation.h"
#include "network/WriteRequests.h"
#include "files/GeometricAnnotationType.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"
#include "sdk/net/AuthorizationProvider.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QImage;

namespace Ombrelix {

class Progress;
class SharedImageSet;

// The per-layer data and thumbnails of a remote dataset. Layer URLs are "<project>/datasets/<id>/layers/<layer id>",
// thumbnail URLs "<project>/datasets/<id>/thumbnail" and "<layer URL>/thumbnail". Lock tokens never reach a log.
namespace Network {

/// The layer's annotations, one list per frame (exactly `frameCount` lists; all empty when the layer holds none). An
/// error when the request fails, the answer is no JSON object, or any entry does not fit the layer's types (first
/// type with the entry's "label_id"), the frame range or its kind's number of points: one bad entry fails the layer.
Utils::Expected<std::vector<std::vector<GeometricAnnotation>>> loadGeometricAnnotations(Filesystem::Url const& layerUrl, int frameCount,
                                                                                        std::vector<GeometricAnnotationType> const& annotationTypes,
                                                                                        AuthorizationProvider const& provider);
/// Replaces the layer's annotations (all frames) with a multipart POST carrying the lock token. Every annotation's
/// type must index `annotationTypes`; false when one does not (nothing is sent) or the server refuses. Sent as
/// `runWrite` does: when the answer does not come, the layer is read back and the save counts when it holds them.
bool saveGeometricAnnotations(Filesystem::Url const& layerUrl, std::vector<std::vector<GeometricAnnotation>> const& annotations,
                              std::vector<GeometricAnnotationType> const& annotationTypes, std::string const& lockToken,
                              AuthorizationProvider const& provider, Progress* progress, AfterCancel afterCancel = AfterCancel::ReadBack);

/// PUTs the image as PNG; true when the server stored it.
bool saveThumbnail(Filesystem::Url const& url, QImage const& image, AuthorizationProvider const& provider);
/// The image the server holds at the URL, decoded by its content; null when the request fails or it is no image.
/// `status`, when given, receives the answer's status (NoStatus when none came). A cancelled `task` ends the request.
std::unique_ptr<QImage> loadThumbnail(Filesystem::Url const& url, AuthorizationProvider const& provider, HttpStatus* status = nullptr,
                                      Progress::Task* task = nullptr);
/// The same without authorisation.
std::unique_ptr<QImage> loadThumbnail(Filesystem::Url const& url, HttpStatus* status = nullptr, Progress::Task* task = nullptr);

/// What the server answered to a label-map upload.
struct LabelMapUploadAnswer
{
    /// The version number the server stored the map as; 0 when it stored none or did not say.
    int version = 0;
    /// The server's explanation when it refused the upload (4xx); empty otherwise.
    std::string refusal;
    /// No answer came and the server could not tell whether it stored the map: before the map is sent again, the
    /// server is to be asked (`lookFirst`).
    bool unconfirmed = false;
};

/// Uploads a new version of the layer's label map with its thumbnail, "is_empty" (the negation of `hasLabels`),
/// the lock token and the project revision the label values belong to. False when the map cannot be written (then
/// nothing is sent) or the server refuses; `answer` (if given) gets what the server said. When no answer comes, the
/// server's newest version is compared with the map as sent (the server stores uploads as they come): when they are
/// the same, the map was stored and the save counts as done. With `lookFirst` that comparison comes before the map
/// is sent, which it then is only when the server does not hold it. A cancelled upload is read back as `afterCancel`
/// says.
bool saveLabelMap(Filesystem::Url const& layerUrl, SharedImageSet const& labelMap, bool hasLabels, int projectRevision, std::string const& lockToken,
                  AuthorizationProvider const& provider, Progress* progress, LabelMapUploadAnswer* answer = nullptr, bool lookFirst = false,
                  AfterCancel afterCancel = AfterCancel::ReadBack);

/// Names the stored version `labelMapVersion` of the label map of the layer `layerId` of the dataset `datasetId`
/// (identifiers percent-encoded into the URL), as `runWrite` sends it; when the answer does not come, the layer's
/// versions are read back.
WriteResult updateLabelMapName(Filesystem::Url const& projectUrl, QString const& datasetId, QString const& layerId, int labelMapVersion, QString const& name,
                        AuthorizationProvider const& provider);

}    // namespace Network
}    // namespace Ombrelix
