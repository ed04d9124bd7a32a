#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Properties.h"
#include "sdk/image/MemImage.h"
#include "sdk/seg/FrameResampling.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {

class SharedImage;
class SharedImageSet;

namespace Seg {

/// The voxels a contour covers, kept only for the box of the frame they can lie in: `values` holds one byte per
/// voxel of the box (x fastest), 1 where the contour covers the voxel.
struct ContourFootprint
{
    Eigen::Vector3i origin = Eigen::Vector3i::Zero();
    Eigen::Vector3i size = Eigen::Vector3i::Zero();
    std::vector<std::uint8_t> values;

    /// Calls `visit` with the linear index, in a frame of `frameSize` voxels, of every covered voxel.
    template <class Visit>
    void forEachCovered(Eigen::Vector3i const& frameSize, Visit&& visit) const
    {
        std::size_t k = 0;
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
            {
                std::size_t const row = (std::size_t(origin.z() + z) * std::size_t(frameSize.y()) + std::size_t(origin.y() + y)) *
                                            std::size_t(frameSize.x()) +
                                        std::size_t(origin.x());
                for (int x = 0; x < size.x(); ++x, ++k)
                    if (values[k] == 1)
                        visit(row + std::size_t(x));
            }
    }
};

/// The frame of a set whose grid a contour of that frame is drawn on (the last frame for a frame beyond the set);
/// none for an empty set.
std::optional<FrameGeometry> contourFrameGeometry(SharedImageSet const& set, int frame);
/// The intensities contours of a frame are refined on: the frame of the set as `contourFrameGeometry` picks it; none
/// for an empty set or a label map.
MemImage const* contourIntensities(SharedImageSet const& set, int frame);

/// One contour drawn on (or traced from) a frame of a label map: control points in world coordinates, the label
/// value it stands for, its shape type and how it was made.
///
/// Persistent form (`configure`/`configuration`, see docs/contour-file.md): "name", "label", "frame", "type" (the
/// type text), "creationMode", "points" (x y z of every point, world coordinates), optional "radius" and
/// "adaptiveness", and a sub-group "properties" (the views' configuration for contours on volumes).
class Contour
{
public:
    enum class Type : std::int32_t
    {
        ClosedPolyLine = 0,
        ClosedSpline = 1,
        ClosedLoop = 2,
        SmartSpline = 3,
        OpenSpline = 4,
        OpenPolyline = 5,
    };

    /// Creation-mode flags (32 bits): 64 drawn by hand; the bits of `Automatic` are the automatic kinds; 1 alone is
    /// a contour whose origin is unknown.
    using CreationMode = std::uint32_t;
    static constexpr CreationMode Unknown = 1;
    static constexpr CreationMode Automatic = 62;
    static constexpr CreationMode Manual = 64;
    static constexpr CreationMode AllModes = 255;

    /// What a readable contour may hold; entries beyond these are refused before anything is allocated for them.
    static constexpr std::size_t maxPoints = 100000;
    static constexpr double maxCoordinate = 1e7;

    static std::string typeToString(Type type);
    /// The type of a text of `typeToString`; none for any other text.
    static std::optional<Type> stringToType(std::string const& text);
    static bool isClosed(Type type) { return type != Type::OpenSpline && type != Type::OpenPolyline; }

    CreationMode creationMode = Manual;
    Type type = Type::ClosedSpline;
    std::vector<Eigen::Vector3d> points;
    int label = 1;
    int frame = 0;
    std::string name;
    std::optional<int> radius;
    std::optional<int> adaptiveness;
    Properties properties;

    bool isClosed() const { return isClosed(type); }

    void configuration(Properties* properties) const;
    /// Reads a contour written by `configuration`; fails naming the key for a missing or unreadable key, an unknown
    /// type, a label outside 0 to 255, a negative frame, a radius or adaptiveness that is not positive, too many
    /// points, or coordinates that are not finite or beyond `maxCoordinate`.
    static Utils::Expected<Contour> read(Properties const& properties);

    /// The line the contour draws, in world coordinates: the control points for polylines and loops, samples of the
    /// spline through them for the spline types (closed types without repeating the first point).
    std::vector<Eigen::Vector3d> outline() const;

    /// A mask with the size of the reference image set's frames (one channel): 1 inside the contour, 0 elsewhere.
    /// Closed contours fill their outline in the slice their points lie in; open contours mark the voxels within
    /// `radius` voxels (default 1) of their outline. Where the intensities of the frame are given (a reference that
    /// is no label map gives its own), a closed contour with a `radius` (its Auto-Refine margin) moves its edge to
    /// the image's edges within that margin, and an open contour with an `adaptiveness` keeps the part of its band
    /// that follows the image (see sdk/seg/ContourRefinement.h). Degenerate contours (too few points, points that
    /// are not finite or far outside the image) give an empty mask.
    std::unique_ptr<TypedImage<std::uint8_t>> labelMapFromContour(SharedImageSet const& reference) const;
    std::unique_ptr<TypedImage<std::uint8_t>> labelMapFromContour(FrameGeometry const& geometry, MemImage const* intensities = nullptr) const;
    /// The voxels `labelMapFromContour` marks, limited to the box around the contour (an empty box for a degenerate
    /// contour): what rasterising many contours of one frame works on.
    ContourFootprint footprint(FrameGeometry const& geometry, MemImage const* intensities = nullptr) const;

    bool operator==(Contour const& other) const;
    bool operator!=(Contour const& other) const { return !(*this == other); }
};

/// What the contours of one frame paint, per voxel of the reference image set's frames (one channel): the label
/// value of the contour that wins there, or -1 where no contour lies. A contour that lies inside another one paints
/// after it (so a traced hole, label 0, clears the inside of a ring, and a label inside a higher one survives);
/// among contours that do not nest the higher label value wins. With the frame's `intensities` the contours are
/// refined on them as `Contour::labelMapFromContour` says.
std::vector<std::int16_t> rasterizeContours(std::vector<Contour const*> const& contours, FrameGeometry const& geometry,
                                            MemImage const* intensities = nullptr);

}    // namespace Seg

}    // namespace Ombrelix
