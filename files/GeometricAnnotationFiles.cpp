#include "files/GeometricAnnotationFiles.h"

#include "files/Saving.h"
#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/GridBox.h"
#include "sdk/image/SharedImageSet.h"

#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace Ombrelix::IO {

namespace {

using AnnotationGeometry = decltype(GeometricAnnotation::geometry);

std::vector<Eigen::Vector3d> pointsOf(AnnotationGeometry const& geometry)
{
    if (auto const* point = std::get_if<Eigen::Vector3d>(&geometry))
        return {*point};
    if (auto const* box = std::get_if<Geometry::AlignedBox>(&geometry))
        return {box->corner(), box->oppositeCorner()};
    auto const& line = std::get<Geometry::LineSegment>(geometry);
    return {line.start(), line.end()};
}

/// The geometry of a type's kind from its points, or the reason why the points do not fit.
Utils::Expected<AnnotationGeometry> geometryOf(GeometricAnnotationKind kind, std::vector<Eigen::Vector3d> const& points,
                                                          std::size_t index)
{
    std::size_t const count = points.size();
    switch (kind)
    {
    case GeometricAnnotationKind::LineMeasurement:
        if (count != 2)
            return Utils::makeUnexpected(fmt::format(
                "The annotation with index {} has a 'points' value of size {} and not 2 as expected for line Measurements", index, count));
        return AnnotationGeometry(Geometry::LineSegment(points[0], points[1]));
    case GeometricAnnotationKind::BoundingBox:
        if (count != 2)
            return Utils::makeUnexpected(fmt::format(
                "The annotation with index {} has a 'points' value of size {} and not 2 as expected for bounding boxes", index, count));
        return AnnotationGeometry(Geometry::AlignedBox(points[0], points[1]));
    case GeometricAnnotationKind::Landmark:
        if (count != 1)
            return Utils::makeUnexpected(fmt::format(
                "The annotation with index {} has a 'points' value of size {} and not 1 as expected for landmarks", index, count));
        return AnnotationGeometry(points[0]);
    }
    return Utils::makeUnexpected(fmt::format("The annotation with index {} has a type of unknown kind", index));
}

QJsonArray jsonPoint(Eigen::Vector3d const& point)
{
    return QJsonArray{point.x(), point.y(), point.z()};
}

/// The coordinates in the shape of the geometry: a point, {"lowerLeftFront", "upperRightBack"} (a box's lowest and
/// highest corner on the frame's grid, by world coordinates where the grid follows the world's axes) or
/// {"start", "end"}.
QJsonValue jsonCoordinates(AnnotationGeometry const& geometry, SharedImage const& frame,
                           std::function<Eigen::Vector3d(Eigen::Vector3d const&)> const& map)
{
    if (auto const* point = std::get_if<Eigen::Vector3d>(&geometry))
        return jsonPoint(map(*point));
    if (auto const* box = std::get_if<Geometry::AlignedBox>(&geometry))
    {
        Geometry::AlignedBox const corners = GridBox::normalized(frame, *box);
        return QJsonObject{{"lowerLeftFront", jsonPoint(map(corners.corner()))}, {"upperRightBack", jsonPoint(map(corners.oppositeCorner()))}};
    }
    auto const& line = std::get<Geometry::LineSegment>(geometry);
    return QJsonObject{{"start", jsonPoint(map(line.start()))}, {"end", jsonPoint(map(line.end()))}};
}

QString colorName(Eigen::Vector4d const& color)
{
    auto unit = [](double c) { return std::clamp(c, 0.0, 1.0); };
    return QColor::fromRgbF(unit(color[0]), unit(color[1]), unit(color[2])).name();
}

}    // namespace

Utils::Expected<FrameAnnotations> loadGeometricAnnotations(QString const& path, unsigned frames,
                                                           std::vector<GeometricAnnotationType> const& types)
{
    std::unique_ptr<Properties> tree = PropertiesIO::loadFromXML(path.toUtf8().toStdString());
    if (!tree)
        return Utils::makeUnexpected("The file " + path.toStdString() + " does not seem to contain any Properties");
    return loadGeometricAnnotations(*tree, frames, types);
}

Utils::Expected<FrameAnnotations> loadGeometricAnnotations(Properties const& tree, unsigned frames,
                                                           std::vector<GeometricAnnotationType> const& types)
{
    FrameAnnotations annotations;
    for (std::size_t i = 0;; ++i)
    {
        Properties const* group = tree.subProperties(std::to_string(i));
        if (!group)
            break;
        std::size_t const index = i + 1;

        unsigned long long type = 0;
        if (!group->param("type", type))
            return Utils::makeUnexpected(fmt::format("The annotations with index {} misses a 'type' value", index));
        if (type >= types.size())
            return Utils::makeUnexpected(
                fmt::format("The annotations with index {} has a 'type' that is larger than the number of labels", index));

        std::vector<double> coordinates;
        if (!group->param("points", coordinates) || coordinates.size() % 3 != 0)
            return Utils::makeUnexpected(fmt::format("The annotations with index {} misses a 'points' value", index));
        std::vector<Eigen::Vector3d> points;
        for (std::size_t c = 0; c < coordinates.size(); c += 3)
            points.emplace_back(coordinates[c], coordinates[c + 1], coordinates[c + 2]);
        Utils::Expected<AnnotationGeometry> geometry = geometryOf(types[type].kind, points, index);
        if (!geometry)
            return Utils::makeUnexpected(geometry.error());

        unsigned long long frame = 0;
        if (group->hasParam("frame") && !group->param("frame", frame))
            return Utils::makeUnexpected(fmt::format("The annotations with index {} has an unreadable 'frame' value", index));
        // Frames the image does not have are dropped before anything is allocated for them.
        if (frame >= frames)
            continue;
        if (annotations.size() <= frame)
            annotations.resize(std::size_t(frame) + 1);
        annotations[std::size_t(frame)].push_back(GeometricAnnotation{static_cast<unsigned long>(type), std::move(*geometry)});
    }
    annotations.resize(frames);
    return annotations;
}

void saveGeometricAnnotations(FrameAnnotations const& annotations, Properties& tree)
{
    std::size_t number = 0;
    for (std::size_t frame = 0; frame < annotations.size(); ++frame)
        for (GeometricAnnotation const& annotation : annotations[frame])
        {
            Properties* group = tree.addSubProperties(std::to_string(number++));
            group->setParam("type", static_cast<unsigned long long>(annotation.type));
            group->setParam("frame", static_cast<long long>(frame));
            std::vector<double> coordinates;
            for (Eigen::Vector3d const& point : pointsOf(annotation.geometry))
                coordinates.insert(coordinates.end(), {point.x(), point.y(), point.z()});
            group->setParam("points", coordinates);
        }
}

bool saveGeometricAnnotations(FrameAnnotations const& annotations, QString const& path)
{
    Properties tree;
    saveGeometricAnnotations(annotations, tree);
    return atomicWrite(path, tree);
}

bool geometricAnnotationsToJson(QString const& path, FrameAnnotations const& annotations,
                                std::vector<GeometricAnnotationType> const& types, SharedImageSet const& image,
                                std::map<QString, int> mapping)
{
    QJsonObject mappingObject;
    for (auto const& [name, value] : mapping)
        mappingObject[name] = value;

    QJsonArray list;
    for (std::size_t frame = 0; frame < annotations.size(); ++frame)
        for (GeometricAnnotation const& annotation : annotations[frame])
        {
            if (annotation.type >= types.size())
                continue;
            GeometricAnnotationType const& type = types[annotation.type];
            if (!mapping.count(type.name))
                continue;
            SharedImage const* frameImage = image.get(int(frame));
            if (!frameImage)
            {
                Log::warn("", "Annotation of frame {} not exported: the image has no such frame", frame);
                continue;
            }
            auto world = [](Eigen::Vector3d const& point) { return point; };
            auto pixel = [frameImage](Eigen::Vector3d const& point) { return frameImage->worldToPixel(point); };
            list.append(QJsonObject{
                {"coordinates", QJsonObject{{"worldSpace", jsonCoordinates(annotation.geometry, *frameImage, world)},
                                            {"imageSpace", jsonCoordinates(annotation.geometry, *frameImage, pixel)}}},
                {"type", QJsonObject{{"name", type.name}, {"color", colorName(type.color)}, {"kind", geometricAnnotationKindName(type.kind)}}},
                {"frame", qint64(frame)},
            });
        }

    // World coordinates are those of the image's geometry: LPS (x towards the patient's left, y towards posterior,
    // z towards superior) in millimetres; image coordinates are voxel indices of the annotation's frame.
    QJsonObject const coordinateSystem{{"worldSpace", "LPS"}, {"worldUnit", "mm"}, {"imageSpace", "voxel"}};
    QJsonObject root{{"mapping", mappingObject}, {"annotations", list}, {"coordinateSystem", coordinateSystem}};
    QByteArray const text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    auto written = Filesystem::writeFileAtomically(QFile::encodeName(path).toStdString(), std::string_view(text.constData(), std::size_t(text.size())));
    if (!written)
        Log::error("", "{}", written.error());
    return bool(written);
}

}    // namespace Ombrelix::IO
