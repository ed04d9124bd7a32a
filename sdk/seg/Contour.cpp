/*
 * Turns contours, given as points in world space, into voxels, and stores them in and reads them
 * from properties. outline() makes a polyline of the control points, contourPixelOutline maps it
 * to a frame's pixels, and footprint() fills or draws it inside a small box, refined on the
 * image's intensities if asked. labelMapFromContour writes one footprint into a mask of the
 * frame's size. rasterizeContours paints the footprints of many contours into one label image, in
 * an order that keeps enclosed contours visible.
 */
#include "sdk/seg/Contour.h"

#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/image/Spline.h"
#include "sdk/seg/ContourRefinement.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace Ombrelix::Seg {

namespace {

// Entry i here belongs to entry i of the next table, so both must be changed together.
// configuration() writes these texts and read() looks them up, so a changed text makes contours
// stored with the old one unreadable.
constexpr std::array<char const*, 6> contourTypeTexts = {"Closed PolyLine", "Closed Spline", "Open Spline", "Open Polyline",
                                                         "Closed Loop", "Smart Spline"};
constexpr std::array<Contour::Type, 6> contourTypesOfTexts = {Contour::Type::ClosedPolyLine, Contour::Type::ClosedSpline,
                                                              Contour::Type::OpenSpline, Contour::Type::OpenPolyline,
                                                              Contour::Type::ClosedLoop, Contour::Type::SmartSpline};

// Points of a spline's outline between two control points.
constexpr int contourSamplesPerPiece = 16;
// Pixel coordinates beyond this many image sizes cannot belong to a drawing on the image.
constexpr double contourFarFactor = 64.0;
// How close to a pixel centre an outline counts as passing through it.
constexpr double contourOnLine = 1e-6;
// Pixels of contour boxes below which filling them on one thread is faster than starting the others.
constexpr double contourParallelArea = 1 << 20;

Utils::Unexpected<std::string> contourKeyError(std::string const& key, std::string const& why)
{
    return Utils::makeUnexpected("Contour entry '" + key + "': " + why);
}

bool contourSplineType(Contour::Type type)
{
    return type == Contour::Type::ClosedSpline || type == Contour::Type::OpenSpline || type == Contour::Type::SmartSpline;
}

// Marks the pixels of a row of `width` whose centres lie from `from` to `to`.
void markRowStretch(std::uint8_t* row, int width, double from, double to)
{
    // Rounding inwards keeps only centres within the stretch: 1.2 to 4.7 marks pixels 2, 3 and 4,
    // while 2.1 to 2.9 gives first = 3 and last = 2 and marks nothing. Stretches reaching beyond
    // the row are cut to it.
    int const first = std::max(0, int(std::ceil(from)));
    int const last = std::min(width - 1, int(std::floor(to)));
    if (first <= last)
        std::fill(row + first, row + last + 1, std::uint8_t(1));
}

// Marks the pixels whose centres lie inside the polygon or on its outline (within a millionth of a pixel): a
// polygon through the centres of a region's border pixels, as tracing gives, covers exactly the region, and a drawn
// polygon covers the pixels whose centres it encloses.
void fillPolygonCentres(std::vector<Eigen::Vector3d> const& polygon, int width, int height, std::uint8_t* plane)
{
    constexpr double onLine = contourOnLine;
    // Row and x of every crossing, in one list: a list per row costs an allocation per row and contour.
    std::vector<std::pair<int, double>> crossings;
    std::size_t const n = polygon.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        Eigen::Vector3d const& a = polygon[i];
        // The modulo joins the last point to the first, so the polygon need not repeat its start.
        Eigen::Vector3d const& b = polygon[(i + 1) % n];
        double const low = std::min(a.y(), b.y());
        double const high = std::max(a.y(), b.y());
        int const first = std::max(0, int(std::ceil(low - onLine)));
        int const last = std::min(height - 1, int(std::floor(high + onLine)));
        for (int y = first; y <= last; ++y)
        {
            // A practically horizontal edge has no single crossing and would divide by almost
            // zero, so it covers its whole x range instead. The clamp is needed because the rows
            // were widened by onLine, which can put y just past the end of an edge.
            double const t = high - low > onLine ? (y - a.y()) / (b.y() - a.y()) : 0.0;
            double const x0 = high - low > onLine ? a.x() + std::clamp(t, 0.0, 1.0) * (b.x() - a.x()) : std::min(a.x(), b.x());
            double const x1 = high - low > onLine ? x0 : std::max(a.x(), b.x());
            // The outline itself.
            markRowStretch(plane + std::size_t(y) * std::size_t(width), width, x0 - onLine, x1 + onLine);
            // Crossings for the inside, half-open in y so that a vertex is counted once.
            if (y >= low && y < high)
                crossings.emplace_back(y, x0);
        }
    }
    // Sorted by row and then by x, the crossings of a row can be taken in pairs, with the inside
    // between the first and second of each. Crossings at 2, 5, 8 and 11 mark 2 to 5 and 8 to 11
    // and leave 6 and 7 free. For the rectangle (1,1) to (4,3), row 3 has no crossings, because
    // edges are half-open there; its pixels come from marking the outline.
    std::sort(crossings.begin(), crossings.end());
    for (std::size_t k = 0; k < crossings.size();)
    {
        int const y = crossings[k].first;
        std::size_t end = k;
        while (end < crossings.size() && crossings[end].first == y)
            ++end;
        for (; k + 1 < end; k += 2)
            markRowStretch(plane + std::size_t(y) * std::size_t(width), width, crossings[k].second, crossings[k + 1].second);
        k = end;
    }
}

// Undoes the frame's matrix and divides by the spacing, so that whole numbers are pixel centres:
// with an identity matrix and a spacing of 0.5, world x = 10 becomes pixel 20. A frame without an
// invertible matrix or with a spacing that is not positive gives NaN points, which contourPlaneBox
// skips and footprint() rejects.
std::vector<Eigen::Vector3d> contourPixelOutline(Contour const& contour, FrameGeometry const& geometry)
{
    Eigen::Matrix4d inverse;
    bool invertible = false;
    geometry.matrix.computeInverseWithCheck(inverse, invertible);
    std::vector<Eigen::Vector3d> const outline = contour.outline();
    std::vector<Eigen::Vector3d> pixels;
    pixels.reserve(outline.size());
    for (Eigen::Vector3d const& world : outline)
        pixels.push_back(invertible && (geometry.spacing.array() > 0).all()
                             ? Eigen::Vector3d((inverse * world.homogeneous()).head<3>().cwiseQuotient(geometry.spacing))
                             : Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN()));
    return pixels;
}

// Whether most of the inner outline lies inside (or on) the outer closed outline, in the image plane.
bool contourEnclosedBy(std::vector<Eigen::Vector3d> const& inner, cv::Rect2f const& innerBox, std::vector<cv::Point2f> const& outer,
                       cv::Rect2f const& outerBox)
{
    // Open contours come with an empty polygon and therefore enclose nothing. The box test spares
    // the costly point tests for contours lying apart.
    if (outer.size() < 3 || inner.empty() || (innerBox & outerBox).empty())
        return false;
    std::size_t inside = 0;
    for (Eigen::Vector3d const& p : inner)
        inside += cv::pointPolygonTest(outer, cv::Point2f(float(p.x()), float(p.y())), false) >= 0 ? 1 : 0;
    // Nine tenths are enough, so an inner outline may cross the outer one slightly: 18 of 20
    // points count as enclosed, 17 do not. Points on the edge count as inside, so two identical
    // closed contours enclose each other.
    return inside * 10 >= inner.size() * 9;
}

// The outline's extent in the image plane, a little wider so that points on its edge count as inside.
cv::Rect2f contourPlaneBox(std::vector<Eigen::Vector3d> const& outline)
{
    // Starting from an inverted range means that an outline without finite points leaves low above
    // high and gets the empty box below.
    Eigen::Vector2d low = Eigen::Vector2d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector2d high = -low;
    for (Eigen::Vector3d const& p : outline)
        if (p.allFinite())
        {
            low = low.cwiseMin(p.head<2>());
            high = high.cwiseMax(p.head<2>());
        }
    if (!(low.array() <= high.array()).all())
        return {};
    // Half a pixel is added on each side, so a flat outline still has an area: x from 2 to 6 at y
    // = 3 gives a box 5 wide and 1 high.
    return {float(low.x() - 0.5), float(low.y() - 0.5), float(high.x() - low.x() + 1.0), float(high.y() - low.y() + 1.0)};
}

}    // namespace

std::optional<FrameGeometry> contourFrameGeometry(SharedImageSet const& set, int frame)
{
    if (set.empty())
        return std::nullopt;
    // An index past the end uses the last frame: frame 7 of a set of three becomes frame 2.
    return frameGeometry(*set.get(std::clamp(frame, 0, set.size() - 1)));
}

MemImage const* contourIntensities(SharedImageSet const& set, int frame)
{
    // A label map gives the grid only: its values are no image to refine on.
    if (set.empty() || set.modality() == Data::Modality::Label)
        return nullptr;
    // Clamped just as in contourFrameGeometry, so that grid and intensities belong to the same
    // frame.
    return set.mem(std::clamp(frame, 0, set.size() - 1));
}

std::vector<std::int16_t> rasterizeContours(std::vector<Contour const*> const& contours, FrameGeometry const& geometry, MemImage const* intensities)
{
    std::size_t const count = geometry.dimensions.cast<std::size_t>().prod();
    // -1 marks voxels no contour covers, which keeps them apart from those painted with label 0.
    std::vector<std::int16_t> painted(count, -1);
    std::size_t const n = contours.size();
    std::vector<std::vector<Eigen::Vector3d>> outlines(n);
    std::vector<std::vector<cv::Point2f>> polygons(n);
    std::vector<cv::Rect2f> boxes(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        outlines[i] = contourPixelOutline(*contours[i], geometry);
        boxes[i] = contourPlaneBox(outlines[i]);
        if (contours[i]->isClosed())
            for (Eigen::Vector3d const& p : outlines[i])
                if (p.allFinite())
                    polygons[i].emplace_back(float(p.x()), float(p.y()));
    }
    // A contour's depth is the number of closed contours around it. Deeper ones are painted later
    // and stay visible: a contour of label 0 inside one of label 5 has depth 1 and cuts a hole,
    // whereas sorting by label alone would let the 5 cover it.
    std::vector<int> depth(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (i != j && contourEnclosedBy(outlines[i], boxes[i], polygons[j], boxes[j]))
                ++depth[i];
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    // At equal depth the higher label is painted later and wins. If the labels are equal too, the
    // stable sort keeps the order of the input.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(depth[a], contours[a]->label) < std::pair(depth[b], contours[b]->label);
    });
    // Each contour covers only its box: the boxes are filled (in parallel when they are large enough to pay for the
    // threads), then painted in order, the last one winning.
    double boxArea = 0.0;
    for (cv::Rect2f const& box : boxes)
        boxArea += double(box.area());
    // Indexed by place in the painting order, not by contour. Every pass of the parallel loop
    // writes just its own entry, so no locking is needed.
    std::vector<ContourFootprint> footprints(n);
#pragma omp parallel for schedule(dynamic) if (boxArea > contourParallelArea)
    for (long long k = 0; k < (long long)n; ++k)
        footprints[std::size_t(k)] = contours[order[std::size_t(k)]]->footprint(geometry, intensities);
    // This loop must stay sequential, because where footprints overlap the result depends on the
    // order of writing.
    for (std::size_t k = 0; k < n; ++k)
    {
        auto const label = std::int16_t(contours[order[k]]->label);
        footprints[k].forEachCovered(geometry.dimensions, [&](std::size_t v) { painted[v] = label; });
    }
    return painted;
}

std::string Contour::typeToString(Type type)
{
    for (std::size_t i = 0; i < contourTypesOfTexts.size(); ++i)
        if (contourTypesOfTexts[i] == type)
            return contourTypeTexts[i];
    return {};
}

std::optional<Contour::Type> Contour::stringToType(std::string const& text)
{
    for (std::size_t i = 0; i < contourTypeTexts.size(); ++i)
        if (text == contourTypeTexts[i])
            return contourTypesOfTexts[i];
    return std::nullopt;
}

void Contour::configuration(Properties* target) const
{
    if (!target)
        return;
    target->setParam("name", name);
    target->setParam("label", label);
    target->setParam("frame", frame);
    target->setParam("type", typeToString(type));
    target->setParam("creationMode", creationMode);
    std::vector<double> coordinates;
    coordinates.reserve(points.size() * 3);
    for (Eigen::Vector3d const& p : points)
        coordinates.insert(coordinates.end(), {p.x(), p.y(), p.z()});
    target->setParam("points", coordinates);
    // The two optional values are written only when set, so that read() can tell an unset value
    // from 0.
    if (radius)
        target->setParam("radius", *radius);
    if (adaptiveness)
        target->setParam("adaptiveness", *adaptiveness);
    if (!properties.empty())
    {
        Properties* stored = target->subProperties("properties", true);
        stored->copyFrom(properties);
    }
}

// Stops at the first entry that is missing or out of range and names it in the error, so a caller
// never gets a partly filled contour.
Utils::Expected<Contour> Contour::read(Properties const& source)
{
    Contour contour;
    auto name = source.require<std::string>("name");
    if (!name)
        return contourKeyError("name", name.error());
    contour.name = *name;
    auto label = source.require<long long>("label");
    // The number is read as long long and checked before it is narrowed to int. The message
    // depends on whether reading failed or the value was out of range.
    if (!label || *label < 0 || *label > 255)
        return contourKeyError("label", label ? "the label value must lie between 0 and 255" : label.error());
    contour.label = int(*label);
    auto frame = source.require<long long>("frame");
    if (!frame || *frame < 0 || *frame > (1 << 24))
        return contourKeyError("frame", frame ? "the frame index is out of range" : frame.error());
    contour.frame = int(*frame);
    auto type = source.require<std::string>("type");
    if (!type)
        return contourKeyError("type", type.error());
    std::optional<Type> known = stringToType(*type);
    if (!known)
        return contourKeyError("type", "unknown contour type '" + *type + "'");
    contour.type = *known;
    auto mode = source.require<CreationMode>("creationMode");
    if (!mode)
        return contourKeyError("creationMode", mode.error());
    contour.creationMode = *mode;

    Properties::Param const* points = source.findParam("points");
    if (!points)
        return contourKeyError("points", "missing");
    // Count the numbers before any of them is parsed, so that an absurd list allocates nothing.
    std::size_t numbers = 0;
    // A number is counted where a blank, or the start of the text, is followed by something else,
    // so runs of blanks do not matter: "10 20  30" counts as three.
    bool inNumber = false;
    for (char c : points->value)
    {
        bool const blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        numbers += !blank && !inNumber ? 1 : 0;
        inNumber = !blank;
        if (numbers > maxPoints * 3)
            return contourKeyError("points", "more than " + std::to_string(maxPoints) + " points");
    }
    if (numbers % 3 != 0)
        return contourKeyError("points", "the coordinates are not triples");
    auto coordinates = source.require<std::vector<double>>("points");
    if (!coordinates)
        return contourKeyError("points", coordinates.error());
    contour.points.reserve(numbers / 3);
    // The bound follows the list actually parsed and takes only whole triples, so it cannot run
    // past the end even if the count above differs.
    for (std::size_t i = 0; i + 2 < coordinates->size(); i += 3)
    {
        Eigen::Vector3d const p((*coordinates)[i], (*coordinates)[i + 1], (*coordinates)[i + 2]);
        if (!p.allFinite() || p.cwiseAbs().maxCoeff() > maxCoordinate)
            return contourKeyError("points", "point " + std::to_string(i / 3) + " is not finite or too far away");
        contour.points.push_back(p);
    }
    for (auto [key, target] : {std::pair{"radius", &contour.radius}, std::pair{"adaptiveness", &contour.adaptiveness}})
    {
        // Contours without these entries are valid; the value then stays unset and the code using
        // it falls back to its own default.
        if (!source.hasParam(key))
            continue;
        auto value = source.require<int>(key);
        if (!value || *value < 0 || *value > 10000)
            return contourKeyError(key, value ? "the value is out of range" : value.error());
        *target = *value;
    }
    if (Properties const* stored = source.subProperties("properties"))
        contour.properties.copyFrom(*stored);
    return contour;
}

std::vector<Eigen::Vector3d> Contour::outline() const
{
    // Polylines are their own outline, and so is a spline with fewer than three points.
    if (!contourSplineType(type) || points.size() < 3)
        return points;
    Spline spline(points);
    spline.setClosed(isClosed());
    // A closed spline has one piece more than an open one, the piece leading back to the start.
    // Five points give 80 samples when closed, without repeating the first point, and 4 * 16 + 1 =
    // 65 when open, where the extra sample is the end point.
    int const pieces = int(points.size()) - (isClosed() ? 0 : 1);
    return spline.getParametricUniformSamples(pieces * contourSamplesPerPiece + (isClosed() ? 0 : 1));
}

std::unique_ptr<TypedImage<std::uint8_t>> Contour::labelMapFromContour(SharedImageSet const& reference) const
{
    std::optional<FrameGeometry> const geometry = contourFrameGeometry(reference, frame);
    if (!geometry)
        return nullptr;
    return labelMapFromContour(*geometry, contourIntensities(reference, frame));
}

std::unique_ptr<TypedImage<std::uint8_t>> Contour::labelMapFromContour(FrameGeometry const& geometry, MemImage const* intensities) const
{
    ImageDescriptor descriptor(PixelType::UByte, geometry.dimensions, 1);
    descriptor.setSpacing(geometry.spacing, geometry.isMetric);
    auto mask = TypedImage<std::uint8_t>::zeros(descriptor);
    std::uint8_t* const voxels = mask->pointer();
    // A contour without a usable footprint leaves the mask all zero; null is returned only by the
    // overload above, for an empty set.
    footprint(geometry, intensities).forEachCovered(geometry.dimensions, [voxels](std::size_t v) { voxels[v] = 1; });
    return mask;
}

// Works in a box around the contour instead of the whole frame, which keeps small contours cheap.
// The result stays empty when the contour cannot be drawn on this frame. Intensities, if given,
// must have the dimensions of the geometry.
ContourFootprint Contour::footprint(FrameGeometry const& geometry, MemImage const* intensities) const
{
    ContourFootprint result;
    Eigen::Vector3i const frameSize = geometry.dimensions;
    std::vector<Eigen::Vector3d> pixels = contourPixelOutline(*this, geometry);
    // For a frame of 512 x 512 x 100 the limit is 32768 pixels. Larger or non-finite coordinates
    // would make the conversions to int below meaningless.
    double const far = contourFarFactor * double(frameSize.maxCoeff());
    bool const usable = std::all_of(pixels.begin(), pixels.end(), [&](Eigen::Vector3d const& p) {
        return p.allFinite() && p.cwiseAbs().maxCoeff() <= far;
    });
    if (!usable || pixels.empty() || (isClosed() && pixels.size() < 3))
        return result;

    Eigen::Vector3d low = pixels.front(), high = pixels.front();
    for (Eigen::Vector3d const& p : pixels)
    {
        low = low.cwiseMin(p);
        high = high.cwiseMax(p);
    }
    // Closed contours reach as far as their refinement margin may move the edge, in their slice.
    int const margin = isClosed() && intensities ? std::max(radius.value_or(0), 0) : 0;
    // An open contour is drawn with a thickness, so its box grows by the radius in all three
    // directions, by 1 pixel if none is set.
    Eigen::Vector3d reach = Eigen::Vector3d::Constant(isClosed() ? double(margin) : double(radius.value_or(1)));
    if (isClosed())
    {
        // A closed contour fills the one slice its points lie in.
        long const slice = std::lround(pixels.front().z());
        // Points at z = 4.8 and 5.3 both round to slice 5 and are accepted; 5.4 and 5.6 round to
        // different slices, and the contour gets no footprint.
        bool const flat = std::all_of(pixels.begin(), pixels.end(), [&](Eigen::Vector3d const& p) { return std::lround(p.z()) == slice; });
        if (!flat || slice < 0 || slice >= frameSize.z())
            return result;
        low.z() = high.z() = double(slice);
        reach.z() = 0.0;
    }
    // With x from 10.3 to 20.6 and a reach of 2, the box runs from pixel 9 to 22. The small
    // tolerance keeps pixels whose centres lie on the outline despite rounding errors. After
    // clipping to the frame, a contour wholly outside has first above last.
    Eigen::Vector3i const first = ((low - reach).array() - contourOnLine).ceil().cast<int>().max(0);
    Eigen::Vector3i const last = ((high + reach).array() + contourOnLine).floor().cast<int>().min(frameSize.array() - 1);
    if ((first.array() > last.array()).any())
        return result;
    result.origin = first;
    result.size = last - first + Eigen::Vector3i::Ones();
    result.values.assign(result.size.cast<std::size_t>().prod(), 0);
    // From here on the points count from the box's origin: with first.x = 9, a point at x = 10.3
    // moves to 1.3. Filling and refinement both rely on this.
    for (Eigen::Vector3d& p : pixels)
        p -= first.cast<double>();
    if (isClosed())
        fillPolygonCentres(pixels, result.size.x(), result.size.y(), result.values.data());
    else
        markNearPolyline(result.values.data(), result.size, pixels, reach.x());

    // A margin above 0 already implies that intensities were given. For open contours both
    // conditions are tested here, which is what allows intensities and adaptiveness to be
    // dereferenced below.
    bool const refined = isClosed() ? margin > 0 : intensities && adaptiveness.value_or(0) > 0;
    if (!refined)
        return result;
    // Cut to the same box as the footprint, so that one index addresses both the mark and the
    // intensity of a voxel.
    std::vector<double> const values = boxIntensities(*intensities, frameSize, result.origin, result.size);
    if (isClosed())
        snapToEdges(result.values, result.size, values, pixels, margin);
    else
        followIntensities(result.values, result.size, values, pixels, *adaptiveness);
    return result;
}

bool Contour::operator==(Contour const& other) const
{
    // Points are compared exactly, without a tolerance, so even a rounding difference makes two
    // contours unequal.
    return creationMode == other.creationMode && type == other.type && points == other.points && label == other.label &&
           frame == other.frame && name == other.name && radius == other.radius && adaptiveness == other.adaptiveness &&
           properties == other.properties;
}

}    // namespace Ombrelix::Seg
