/*
 * Moves a layer's data between memory and the server: geometric annotations as JSON, thumbnails as
 * pictures and label maps as files. Each load is one blocking request whose answer is checked
 * before objects are built from it. Saving annotations, saving a label map and renaming one go
 * through `runWrite`, which gets a function that sends the change and one that reads back what the
 * server holds, so that a write can be judged by the server's state. `saveThumbnail` is a single
 * PUT without that second look.
 */
#include "network/LayerDataEndpoints.h"

#include "network/BackgroundRequests.h"
#include "network/MultipartBody.h"
#include "network/RequestInternal.h"
#include "network/WriteRequests.h"

#include "files/PathLoading.h"
#include "files/Thumbnails.h"
#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Log.h"
#include "sdk/core/String.h"
#include "sdk/image/SharedImageSet.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

namespace Ombrelix::Network {

namespace {

using FrameAnnotations = std::vector<std::vector<GeometricAnnotation>>;

QJsonArray pointJson(Eigen::Vector3d const& point)
{
    return {point.x(), point.y(), point.z()};
}

/// The geometry as the wire's points: a landmark one point, a box its two corners as kept (its lowest then highest
/// on the image's grid), a line start then end.
QJsonArray pointsJson(GeometricAnnotation const& annotation)
{
    if (auto const* point = std::get_if<Eigen::Vector3d>(&annotation.geometry))
        return {pointJson(*point)};
    if (auto const* box = std::get_if<Geometry::AlignedBox>(&annotation.geometry))
        return {pointJson(box->corner()), pointJson(box->oppositeCorner())};
    // Whatever is neither a point nor a box has to be a line here: `std::get` throws for any other
    // alternative of the variant.
    auto const& line = std::get<Geometry::LineSegment>(annotation.geometry);
    return {pointJson(line.start()), pointJson(line.end())};
}

/// One entry of the server's list; nothing (with the reason logged) when it does not fit the layer or the frames.
std::optional<std::pair<int, GeometricAnnotation>> annotationOf(QJsonObject const& entry, int frameCount, std::vector<GeometricAnnotationType> const& types)
{
    // A missing or non-integer label_id reads as 0, so such an entry passes only when the layer
    // has a type with the id 0.
    int const labelId = entry.value("label_id").toInt(0);
    auto const type = std::find_if(types.begin(), types.end(), [&](GeometricAnnotationType const& t) { return t.id == labelId; });
    if (type == types.end())
    {
        Log::error("", "label_id does not match a type defined in the project");
        return std::nullopt;
    }
    // A missing frame reads as 0. The upper bound is exclusive: with a frameCount of 5, frames 0
    // to 4 pass and 5 is refused, which lets the caller use the result as an index without another
    // check.
    int const frame = entry.value("frame").toInt(0);
    if (frame < 0 || frame >= frameCount)
    {
        Log::error("", "The frame parameter of the geometricAnnotation does not match a frame in the dataset");
        return std::nullopt;
    }
    std::vector<Eigen::Vector3d> points;
    // The check covers the shape alone, an array of three components per point; a component that
    // is not a number reads as 0.0. How many points are needed is decided further down.
    for (QJsonValue const point : entry.value("points").toArray())
    {
        QJsonArray const xyz = point.toArray();
        if (!point.isArray() || xyz.size() != 3)
        {
            Log::error("", "point has the wrong number of components");
            return std::nullopt;
        }
        points.emplace_back(xyz.at(0).toDouble(0.0), xyz.at(1).toDouble(0.0), xyz.at(2).toDouble(0.0));
    }

    GeometricAnnotation annotation;
    // The annotation keeps the type's position in `types`, not the server's id: with the ids 7 and
    // 12, a label_id of 12 becomes type 1. Saving turns the position back into an id, so it needs
    // a list in the same order.
    annotation.type = static_cast<unsigned long>(type - types.begin());
    // The shape is taken from the type's kind, not from the entry, so the number of points has to
    // match that kind exactly before the first or second point is accessed.
    switch (type->kind)
    {
        case GeometricAnnotationKind::Landmark:
            if (points.size() != 1)
            {
                Log::error("", "points must exactly contain one point for a landmark.");
                return std::nullopt;
            }
            annotation.geometry = points[0];
            break;
        case GeometricAnnotationKind::BoundingBox:
            if (points.size() != 2)
            {
                Log::error("", "points must exactly contain two points for a bounding box.");
                return std::nullopt;
            }
            annotation.geometry = Geometry::AlignedBox(points[0], points[1]);
            break;
        case GeometricAnnotationKind::LineMeasurement:
            if (points.size() != 2)
            {
                Log::error("", "points must exactly contain two points for a line measurement.");
                return std::nullopt;
            }
            annotation.geometry = Geometry::LineSegment(points[0], points[1]);
            break;
        default: return std::nullopt;
    }
    return std::make_pair(frame, std::move(annotation));
}

/// Requests that carry a lock token: no bodies in the trace, the token kept out of every line.
RequestOptions withLockToken(std::string const& lockToken)
{
    RequestOptions options;
    options.logBodies = false;
    // Without a token there is nothing to keep out of the log, so no empty secret is registered.
    if (!lockToken.empty())
        options.secrets.push_back(lockToken);
    return options;
}

/// A thumbnail from the server, decoded in a reader process: its bytes come from outside.
std::unique_ptr<QImage> decodeThumbnail(Response const& response, HttpStatus* status)
{
    // The status is handed out before anything can fail. A null picture with a successful status
    // therefore means that the bytes could not be decoded, and one with a failed status that the
    // request itself failed.
    if (status)
        *status = response.status;
    if (!isSuccessStatus(response.status))
        return nullptr;
    auto image = IO::decodePictureBytes(std::string_view(reinterpret_cast<char const*>(response.body.data()), response.body.size()));
    if (!image)
    {
        Log::debug("", "Could not convert request data to thumbnail image: {}", image.error());
        return nullptr;
    }
    return std::make_unique<QImage>(std::move(*image));
}

/// `text` as a JSON string, quotation marks included.
std::string jsonString(QString const& text)
{
    // A QJsonDocument holds an array or an object, not a bare string. The text is therefore
    // wrapped in an array, which does the escaping, and the two brackets are cut off again: a"b is
    // written as ["a\"b"] and returned as "a\"b".
    QByteArray const array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).toStdString();
}

/// Why the server refused a label map, in the user's words: its own texts of missing rights and locks name request
/// fields ("can_annotate", "lock_token").
std::string labelMapRefusal(int status, std::vector<std::string> const& details)
{
    // These two statuses alone get a text of their own. Any other status shows the server's
    // details joined by spaces or, when there are none, just the number, as in "HTTP status 409."
    constexpr int Forbidden = 403;
    constexpr int Locked = 423;
    if (status == Forbidden)
        return "The server does not take labels of this dataset from you: the dataset has been made read-only, or your right to annotate "
               "in the project has been taken away.";
    if (status == Locked)
        return "This window does not hold the dataset's lock, which saving needs.";
    return details.empty() ? fmt::format("HTTP status {}.", status) : String::join(details, " ");
}

}    // namespace

Utils::Expected<FrameAnnotations> loadGeometricAnnotations(Filesystem::Url const& layerUrl, int frameCount,
                                                           std::vector<GeometricAnnotationType> const& annotationTypes,
                                                           AuthorizationProvider const& provider)
{
    RequestOptions listing;
    listing.bodyLimit = BodyLimit::Listing;
    Response const response = blockingRequestInternal(layerUrl.string(), &provider, Get, NoContentType, {}, nullptr, true, nullptr, listing);
    if (!isSuccessStatus(response.status))
        return Utils::makeUnexpected(fmt::format("The annotations could not be loaded from the server (status {})", int(response.status)));
    QJsonDocument const document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<char const*>(response.body.data()), static_cast<int>(response.body.size())));
    // Bytes that are not JSON give a null document, so this test catches a failed parse as well.
    // An object without an "annotations" array passes and gives empty frames.
    if (!document.isObject())
        return Utils::makeUnexpected(std::string("The server's answer holds no annotations"));

    // A negative count would turn into a huge size in the cast, hence the clamp to 0. The result
    // has one list per frame, also for frames without annotations.
    FrameAnnotations annotations(static_cast<std::size_t>(std::max(frameCount, 0)));
    for (QJsonValue const entry : document.object().value("annotations").toArray())
    {
        auto annotation = annotationOf(entry.toObject(), frameCount, annotationTypes);
        // One entry that does not fit fails the whole load, so a caller gets either all
        // annotations or an error and cannot mistake a partial list for the full one.
        if (!annotation)
            return Utils::makeUnexpected(std::string("An annotation on the server does not fit the layer or the image"));
        annotations[static_cast<std::size_t>(annotation->first)].push_back(std::move(annotation->second));
    }
    return annotations;
}

bool saveGeometricAnnotations(Filesystem::Url const& layerUrl, FrameAnnotations const& annotations,
                              std::vector<GeometricAnnotationType> const& annotationTypes, std::string const& lockToken,
                              AuthorizationProvider const& provider, Progress* progress, AfterCancel afterCancel)
{
    QJsonArray entries;
    for (std::size_t frame = 0; frame < annotations.size(); ++frame)
        for (GeometricAnnotation const& annotation : annotations[frame])
        {
            // The type is an index into `annotationTypes` and is tested before the lookup below.
            // As this happens while the entries are built, a bad one ends the save before any
            // request goes out.
            if (annotation.type >= annotationTypes.size())
            {
                Log::error("", "An annotation of frame {} has no type in the layer; nothing was saved", frame);
                return false;
            }
            entries.append(QJsonObject{{"points", pointsJson(annotation)},
                                       {"frame", static_cast<int>(frame)},
                                       {"label_id", annotationTypes[annotation.type].id}});
        }
    QByteArray const json = QJsonDocument(entries).toJson(QJsonDocument::Indented);

    MultipartBody body;
    body.addText("lock_token", lockToken, "multipart/form-data");
    // The body is given a view of `json`, which has to keep its bytes unchanged until the write is
    // over.
    body.addBytes("annotations", ByteBufferView(json.constData(), std::size_t(json.size())), "application/json", nullptr);
    if (Log::isAccepted(Log::Debug, "Request"))
        Log::debug("Request", "{}", json.toStdString());

    Progress::Task task(progress, 0, "Uploading annotations...");
    // The first function sends the annotations, the second tells whether the server holds them.
    // The same `task` supplies the text and the progress of the whole write.
    WriteResult const sent = runWrite(
        task.text(), &task,
        [&](Progress::Task* running) {
            return blockingRequestInternal(layerUrl.string(), &provider, Post, MultipartFormData, {}, &body, true, running, withLockToken(lockToken));
        },
        [&](Progress::Task* reading) -> Utils::Expected<bool> {
            // A failed read is returned as an error, not as false: false would claim that the
            // server answered and holds something else.
            Response const held = blockingRequestInternal(layerUrl.string(), &provider, Get, NoContentType, {}, nullptr, true, reading);
            if (!isSuccessStatus(held.status))
                return Utils::makeUnexpected(held.outcome());
            // `entries` is the very array the upload was made from, so the server's list is
            // compared with what was sent and not with a second conversion of the annotations.
            return holdsAll(jsonObjectOf(held.body).value("annotations"), entries);
        },
        false, afterCancel);
    if (Log::isAccepted(Log::Debug, "Request"))
        Log::debug("Request", "{}", std::string(sent.response.body.begin(), sent.response.body.end()));
    if (!sent.applied())
        Log::warn("", "The annotations were not saved: {}", sent.failureText());
    return sent.applied();
}

bool saveThumbnail(Filesystem::Url const& url, QImage const& image, AuthorizationProvider const& provider)
{
    QByteArray const png = pngBytes(image);
    MultipartBody body;
    body.addBytes("file", ByteBufferView(png.constData(), std::size_t(png.size())), "application/octet-stream", "thumbnail.png");
    // A body that could not be put together is not sent; the caller sees the same false as after a
    // refused PUT.
    if (!body.isValid())
        return false;
    RequestOptions options;
    options.logBodies = false;
    Response const response = blockingRequestInternal(url.string(), &provider, Put, MultipartFormData, {}, &body, true, nullptr, options);
    return isSuccessStatus(response.status);
}

std::unique_ptr<QImage> loadThumbnail(Filesystem::Url const& url, AuthorizationProvider const& provider, HttpStatus* status, Progress::Task* task)
{
    RequestOptions options;
    options.logBodies = false;
    return decodeThumbnail(blockingRequestInternal(url.string(), &provider, Get, NoContentType, {}, nullptr, true, task, options), status);
}

std::unique_ptr<QImage> loadThumbnail(Filesystem::Url const& url, HttpStatus* status, Progress::Task* task)
{
    // Differs from the overload above only in the null provider passed to the request; the status
    // and the decoding work the same way.
    RequestOptions options;
    options.logBodies = false;
    return decodeThumbnail(blockingRequestInternal(url.string(), nullptr, Get, NoContentType, {}, nullptr, true, task, options), status);
}

namespace {

/// The version number of the server's newest label map of the layer when it is, byte for byte, `file` (the server
/// stores uploads as they come); 0 when it is another or there is none; an error when the server cannot tell.
Utils::Expected<int> newestVersionHolding(Filesystem::Url const& layerUrl, ByteBufferView file, AuthorizationProvider const& provider,
                                          Progress::Task* task)
{
    // The first of two requests: this one asks for the newest version's number, the next fetches
    // that version's bytes. A 404 here is an ordinary answer, no label map yet, while any other
    // failure leaves the question open and is an error.
    Response const latest = blockingRequestInternal(layerUrl.string(), &provider, Get, NoContentType, {}, nullptr, true, task);
    if (latest.status == HttpStatus(404))
        return 0;
    if (!isSuccessStatus(latest.status))
        return Utils::makeUnexpected(latest.outcome());
    // A missing number reads as 0, and 0 is also this function's answer for "not held", so real
    // versions have to start at 1.
    int const version = jsonObjectOf(latest.body).value("version").toInt(0);
    if (version < 1)
        return 0;
    RequestOptions options;
    options.logBodies = false;
    options.bodyLimit = BodyLimit::Download;
    // The version is named in the request, so the bytes compared belong to the number returned
    // even if a newer map is stored between the two requests.
    Response const stored = blockingRequestInternal(layerUrl.string() + "/download?version=" + std::to_string(version), &provider, Get, NoContentType,
                                                    {}, nullptr, true, task, options);
    if (!isSuccessStatus(stored.status))
        return Utils::makeUnexpected(stored.outcome());
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(file.data());
    // The sizes have to be compared first: `std::equal` gets no end for `bytes` and would read
    // past a file of 8 bytes when the stored body has 10.
    bool const same = stored.body.size() == file.size() && std::equal(stored.body.begin(), stored.body.end(), bytes);
    return same ? version : 0;
}

}    // namespace

bool saveLabelMap(Filesystem::Url const& layerUrl, SharedImageSet const& labelMap, bool hasLabels, int projectRevision, std::string const& lockToken,
                  AuthorizationProvider const& provider, Progress* progress, LabelMapUploadAnswer* answer, bool lookFirst, AfterCancel afterCancel)
{
    // The file is written on the request thread, where the upload or the look at the server first needs it.
    std::unique_ptr<ByteBuffer> file;
    // Writes the file at most once successfully and shares it between the two functions below, so
    // the bytes looked for on the server are the bytes that are uploaded. After a failure `file`
    // is still null, and the next call tries again.
    auto const written = [&] {
        if (!file)
            file = IO::sharedImageSetToBuffer(labelMap, nullptr);
        return file.get();
    };
    // Carries the version found out of the reading function; it counts only when the result says
    // that the server holds the map.
    int heldVersion = 0;
    Progress::Task task(progress, 0, "Uploading label map...");
    WriteResult const sent = runWrite(
        task.text(), &task,
        [&](Progress::Task* running) {
            // Without a file no request is made, and a default Response stands in for the answer.
            if (!written())
                return Response();
            // Made here and not beside the file, because the look at the server compares the file
            // alone and needs no thumbnail.
            QByteArray const thumbnail = thumbnailPng(labelMap);
            MultipartBody body;
            body.addBytes("file", *file, "application/octet-stream", "bob.oxf");
            body.addBytes("thumbnail", ByteBufferView(thumbnail.constData(), std::size_t(thumbnail.size())), "application/octet-stream", "bob.png");
            body.addText("is_empty", hasLabels ? "false" : "true", nullptr);
            body.addText("lock_token", lockToken, nullptr);
            body.addText("project_revision", std::to_string(projectRevision), nullptr);
            return blockingRequestInternal(layerUrl.string(), &provider, Post, MultipartFormData, {}, &body, true, running, withLockToken(lockToken));
        },
        [&](Progress::Task* running) -> Utils::Expected<bool> {
            // A file that cannot be written leaves nothing to compare, so the outcome is an error
            // and not a statement about the server.
            if (!written())
                return Utils::makeUnexpected(std::string("the label map could not be written"));
            Utils::Expected<int> const held = newestVersionHolding(layerUrl, *file, provider, running);
            if (!held)
                return Utils::makeUnexpected(held.error());
            // Kept before the answer shrinks to yes or no: a held version 3 becomes true here, and
            // the 3 is still needed for `answer`.
            heldVersion = *held;
            return heldVersion > 0;
        },
        lookFirst, afterCancel);
    if (answer)
    {
        *answer = LabelMapUploadAnswer();
        // The answer was reset above, so a field not set below keeps its default. A refusal text
        // is given only for a refused write with a status from 400 to 499; a 500, for example,
        // leaves it unset.
        int const status = static_cast<int>(sent.response.status);
        // Tested before `applied()`, because a map found on the server has its number from the
        // look, while a sent one has it from the upload's answer, where a missing number reads as
        // 0.
        if (sent.held == WriteResult::Held::Yes)
            answer->version = heldVersion;
        else if (sent.applied())
            answer->version = jsonObjectOf(sent.response.body).value("version").toInt(0);
        else if (sent.refused() && status >= 400 && status < 500)
            answer->refusal = labelMapRefusal(status, errorDetails(jsonObjectOf(sent.response.body)));
        answer->unconfirmed = sent.unconfirmed();
    }
    if (sent.held == WriteResult::Held::Yes)
        Log::info("", "The server holds the label map as version {}: it is not sent again", heldVersion);
    return sent.applied();
}

WriteResult updateLabelMapName(Filesystem::Url const& projectUrl, QString const& datasetId, QString const& layerId, int labelMapVersion,
                               QString const& name, AuthorizationProvider const& provider)
{
    std::string const layerUrl = projectUrl.string() + "/datasets/" + encoded(datasetId.toStdString()) + "/layers/" + encoded(layerId.toStdString());
    // `jsonString` brings the quotation marks along, so none are added here: the name a"b gives {
    // "name": "a\"b" }.
    std::string const body = "{ \"name\": " + jsonString(name) + " }";
    return runWrite(
        "Naming the label map...", nullptr,
        [&](Progress::Task* task) {
            // The version in the query selects which of the layer's label maps is renamed; the
            // body holds only the new name.
            return blockingRequestInternal(layerUrl + "?version=" + std::to_string(labelMapVersion), &provider, Put, Json, ByteBufferView(body), nullptr,
                                           false, task);
        },
        [&](Progress::Task* task) -> Utils::Expected<bool> {
            RequestOptions listing;
            listing.bodyLimit = BodyLimit::Listing;
            // All versions are listed, because the renamed one need not be the newest.
            Response const versions = blockingRequestInternal(layerUrl + "?all_versions=true", &provider, Get, NoContentType, {}, nullptr, true, task, listing);
            if (!isSuccessStatus(versions.status))
                return Utils::makeUnexpected(versions.outcome());
            // An answer that is not a JSON array gives an empty array below, so the loop finds
            // nothing and the error at the end is returned.
            QJsonDocument const document =
                QJsonDocument::fromJson(QByteArray(reinterpret_cast<char const*>(versions.body.data()), static_cast<int>(versions.body.size())));
            // The first entry with the wanted version decides: the same name means that the
            // renaming arrived, another name that it did not.
            for (QJsonValue const entry : document.array())
                if (entry.toObject().value("version").toInt(0) == labelMapVersion)
                    return entry.toObject().value("name").toString() == name;
            // A version missing from the list says nothing about the renaming, so this is an error
            // and not false.
            return Utils::makeUnexpected(fmt::format("the server lists no version {} of the label map", labelMapVersion));
        });
}

}    // namespace Ombrelix::Network
