#pragma once

#include <Eigen/Core>
#include <QString>

#include <cstdint>

namespace Ombrelix {

/// The geometry that an annotation type places; the numbers are stored in project files and on the server.
enum class GeometricAnnotationKind : std::int32_t
{
    Landmark = 0,
    BoundingBox = 1,
    LineMeasurement = 2
};

/// "Landmark", "Bounding Box", "Line Measurement"; empty for any other value.
QString geometricAnnotationKindName(GeometricAnnotationKind kind);

/// Colours are RGBA in [0, 1]; two are equal when |a - b|^2 <= 1e-6 * min(|a|^2, |b|^2). Two zero colours are equal.
bool colorsEqual(Eigen::Vector4d const& a, Eigen::Vector4d const& b);

/// One annotation type of a geometric-annotation layer. Annotations refer to it by its index in the layer.
struct GeometricAnnotationType
{
    /// Identifier on the labels server; -1 when it has none. Never stored in the project file.
    std::int32_t id = -1;
    QString name;
    Eigen::Vector4d color = Eigen::Vector4d::Zero();
    GeometricAnnotationKind kind = GeometricAnnotationKind::Landmark;

    /// Name, colour and kind; the server identifier takes no part.
    bool operator==(GeometricAnnotationType const& other) const;
    bool operator!=(GeometricAnnotationType const& other) const { return !(*this == other); }
};

}    // namespace Ombrelix
