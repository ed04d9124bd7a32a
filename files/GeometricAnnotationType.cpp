#include "files/GeometricAnnotationType.h"

#include <algorithm>

namespace Ombrelix {

QString geometricAnnotationKindName(GeometricAnnotationKind kind)
{
    switch (kind)
    {
    case GeometricAnnotationKind::Landmark:
        return "Landmark";
    case GeometricAnnotationKind::BoundingBox:
        return "Bounding Box";
    case GeometricAnnotationKind::LineMeasurement:
        return "Line Measurement";
    }
    return {};
}

bool colorsEqual(Eigen::Vector4d const& a, Eigen::Vector4d const& b)
{
    return (a - b).squaredNorm() <= 1e-6 * std::min(a.squaredNorm(), b.squaredNorm());
}

bool GeometricAnnotationType::operator==(GeometricAnnotationType const& other) const
{
    return name == other.name && colorsEqual(color, other.color) && kind == other.kind;
}

}    // namespace Ombrelix
