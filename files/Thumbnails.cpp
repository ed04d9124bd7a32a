#include "files/Thumbnails.h"

#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"
#include "sdk/core/RegularFile.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/GreyScale.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/RasterFileJob.h"

#include <fmt/core.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::IO {

namespace {

/// A picture decoded by a reader process as a QImage of its own: 8-bit grey, RGB or RGBA; null for anything else.
QImage pictureOf(DecodedRasterFile const& decoded)
{
    RasterHeader const& header = decoded.header;
    if (header.pixelType != PixelType::UByte || header.frames != 1 || header.size[2] != 1 || header.size[0] > 65535 || header.size[1] > 65535)
        return QImage();
    int const width = int(header.size[0]);
    int const height = int(header.size[1]);
    RawBuffer const pixels = decoded.voxels.map(decoded.offset, header.frameBytes());
    auto const* bits = reinterpret_cast<uchar const*>(pixels.data());
    switch (header.channels)
    {
    case 1: return QImage(bits, width, height, width, QImage::Format_Grayscale8).copy();
    case 3: return QImage(bits, width, height, 3 * width, QImage::Format_RGB888).convertToFormat(QImage::Format_RGB32);
    case 4: return QImage(bits, width, height, 4 * width, QImage::Format_RGBA8888).convertToFormat(QImage::Format_ARGB32);
    default: return QImage();
    }
}

/// PNG or JPEG, by the first bytes of a picture.
std::optional<RasterFileFormat> pictureFormat(std::string_view start)
{
    if (start.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return RasterFileFormat::Png;
    if (start.substr(0, 3) == "\xff\xd8\xff")
        return RasterFileFormat::Jpeg;
    return std::nullopt;
}

/// `size` pixels on the longer side of a physical extent, the other side in proportion (truncated).
QSize thumbnailSize(Eigen::Vector2d const& extent, int size)
{
    double const x = extent.x();
    double const y = extent.y();
    int width = size;
    int height = size;
    if (double(float(x)) / y >= 1.0)
        height = int(size * y / x);
    else
        width = int(size * x / y);
    return QSize(std::max(width, 1), std::max(height, 1));
}

/// A point of a frame's voxel grid, in voxels along x, y and z.
using GridPoint = std::array<double, 3>;

/// Where the centres of a grid of thumbnail pixels fall in a frame. A 2D image is covered pixel by pixel as it is
/// stored; a volume is cut along the axial plane through its middle slice and seen as the axial view shows it: the
/// patient's front at the top and the patient's right on the left (the world's x axis to the right, its y axis
/// down), whatever the order of the voxels.
class SliceSampler
{
public:
    SliceSampler(SharedImage const& frame, int size)
    {
        MemImage const& image = *frame.mem();
        Eigen::Vector3d const dimensions = image.descriptor().dimensions().cast<double>();
        if (image.slices() < 2)
        {
            m_size = thumbnailSize(image.descriptor().extent().head<2>(), size);
            m_first = Eigen::Vector3d(-0.5, -0.5, 0.0);
            m_column = Eigen::Vector3d(dimensions.x() / m_size.width(), 0.0, 0.0);
            m_row = Eigen::Vector3d(0.0, dimensions.y() / m_size.height(), 0.0);
            return;
        }
        Eigen::Vector3d const middle = frame.pixelToWorld({(dimensions.x() - 1.0) / 2.0, (dimensions.y() - 1.0) / 2.0, double(image.slices() / 2)});
        Eigen::Vector2d low = Eigen::Vector2d::Constant(std::numeric_limits<double>::max());
        Eigen::Vector2d high = Eigen::Vector2d::Constant(std::numeric_limits<double>::lowest());
        for (int corner = 0; corner < 8; ++corner)
        {
            Eigen::Vector3d const edge(corner & 1 ? dimensions.x() - 0.5 : -0.5, corner & 2 ? dimensions.y() - 0.5 : -0.5,
                                       corner & 4 ? dimensions.z() - 0.5 : -0.5);
            Eigen::Vector2d const world = frame.pixelToWorld(edge).head<2>();
            low = low.cwiseMin(world);
            high = high.cwiseMax(world);
        }
        Eigen::Vector2d const extent = high - low;
        m_size = thumbnailSize(extent, size);
        Eigen::Vector3d const topLeft(low.x(), low.y(), middle.z());
        m_first = frame.worldToPixel(topLeft);
        m_column = frame.worldToPixel(topLeft + Eigen::Vector3d(extent.x() / m_size.width(), 0.0, 0.0)) - m_first;
        m_row = frame.worldToPixel(topLeft + Eigen::Vector3d(0.0, extent.y() / m_size.height(), 0.0)) - m_first;
    }

    QSize size() const { return m_size; }

    /// Calls `visit(point)` with the centre of each pixel, row by row. Each point is summed as
    /// (first + (column + 0.5) * column step) + (row + 0.5) * row step, always in that order: a point on the edge
    /// between two voxels must round to the same side in every thumbnail of the image.
    template <class Visit>
    void forEachPixel(Visit&& visit) const
    {
        std::vector<GridPoint> alongRow(std::size_t(m_size.width()));
        for (int column = 0; column < m_size.width(); ++column)
            for (int axis = 0; axis < 3; ++axis)
                alongRow[std::size_t(column)][std::size_t(axis)] = m_first[axis] + (column + 0.5) * m_column[axis];
        for (int row = 0; row < m_size.height(); ++row)
        {
            GridPoint const down{(row + 0.5) * m_row[0], (row + 0.5) * m_row[1], (row + 0.5) * m_row[2]};
            for (GridPoint const& across : alongRow)
                visit(GridPoint{across[0] + down[0], across[1] + down[1], across[2] + down[2]});
        }
    }

private:
    QSize m_size;
    Eigen::Vector3d m_first;
    Eigen::Vector3d m_column;
    Eigen::Vector3d m_row;
};

/// The eight voxels around a point of the grid with their trilinear weights; a weight of zero leaves its voxel out.
struct Neighbourhood
{
    std::array<std::size_t, 8> elements;
    std::array<double, 8> weights;
};

/// Reads the voxels of a frame of element type T as the values they stand for (`ImageDescriptor::storageToOriginal`). Points
/// further than half a voxel (and a little more, for rounding) from the voxel centres read as nothing.
template <class T>
class FrameVoxels
{
public:
    explicit FrameVoxels(TypedImage<T> const& image)
        : m_voxels(image.pointer()), m_dimensions(image.dimensions()), m_descriptor(image.descriptor()),
          m_stored(m_descriptor.scale() == 1.0 && m_descriptor.shift() == 0.0)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            m_edge[std::size_t(axis)] = (double(m_dimensions[axis]) - 0.5) + 1e-6;
            m_last[std::size_t(axis)] = double(m_dimensions[axis] - 1);
        }
        std::size_t const channels = std::size_t(image.channels());
        m_strides = {channels, channels * std::size_t(m_dimensions[0]), channels * std::size_t(m_dimensions[0]) * std::size_t(m_dimensions[1])};
    }

    bool inside(GridPoint const& at) const
    {
        for (std::size_t axis = 0; axis < 3; ++axis)
            if (!(at[axis] >= -0.5 - 1e-6) || !(at[axis] <= m_edge[axis]))
                return false;
        return true;
    }

    /// The value of the voxel nearest to a point inside.
    double nearest(GridPoint const& at, int channel) const
    {
        Eigen::Vector3i const voxel = clamped(Eigen::Vector3d(at[0], at[1], at[2]).array().round().matrix().cast<int>());
        return value(std::size_t(voxel[0]) * m_strides[0] + std::size_t(voxel[1]) * m_strides[1] + std::size_t(voxel[2]) * m_strides[2] + std::size_t(channel));
    }

    /// The voxels to interpolate a point inside from.
    Neighbourhood around(GridPoint const& at) const
    {
        // Per axis the weights and element offsets of the voxel below the point and of the one above it.
        std::array<std::array<double, 2>, 3> weight;
        std::array<std::array<std::size_t, 2>, 3> offset;
        for (std::size_t axis = 0; axis < 3; ++axis)
        {
            double const kept = std::min(std::max(at[axis], 0.0), m_last[axis]);
            int const low = int(kept);
            int const high = std::min(low + 1, m_dimensions[int(axis)] - 1);
            double const fraction = kept - double(low);
            weight[axis] = {1.0 - fraction, fraction};
            offset[axis] = {std::size_t(low) * m_strides[axis], std::size_t(high) * m_strides[axis]};
        }
        Neighbourhood around;
        for (std::size_t corner = 0; corner < 8; ++corner)
        {
            std::size_t const x = corner & 1;
            std::size_t const y = (corner >> 1) & 1;
            std::size_t const z = corner >> 2;
            // Multiplied x by y first, then by z, as the weights always were.
            around.weights[corner] = weight[0][x] * weight[1][y] * weight[2][z];
            around.elements[corner] = offset[0][x] + offset[1][y] + offset[2][z];
        }
        return around;
    }

    /// The trilinear value of one channel, its terms summed in the order of the corners.
    double linear(Neighbourhood const& around, int channel) const
    {
        double sum = 0.0;
        for (std::size_t corner = 0; corner < 8; ++corner)
            if (around.weights[corner] > 0.0)
                sum += around.weights[corner] * value(around.elements[corner] + std::size_t(channel));
        return sum;
    }

private:
    Eigen::Vector3i clamped(Eigen::Vector3i const& voxel) const { return voxel.cwiseMax(Eigen::Vector3i::Zero()).cwiseMin(m_dimensions - Eigen::Vector3i::Ones()); }

    double value(std::size_t element) const
    {
        double const stored = double(m_voxels[element]);
        // Dividing by 1 and taking 0 away change no value: the division is left out of the pixel loop.
        return m_stored ? stored : m_descriptor.storageToOriginal(stored);
    }

    T const* m_voxels;
    Eigen::Vector3i m_dimensions;
    ImageDescriptor const& m_descriptor;
    bool m_stored;
    std::array<double, 3> m_edge;
    std::array<double, 3> m_last;
    /// Elements from one voxel to the next along x, y and z.
    std::array<std::size_t, 3> m_strides;
};

/// Each label value as its grey level.
QImage renderLabels(MemImage const& frame, SliceSampler const& sampler)
{
    QSize const size = sampler.size();
    QImage result(size, QImage::Format_Grayscale8);
    visitTyped(frame, [&](auto const& typed) {
        FrameVoxels const voxels(typed);
        uchar* pixel = nullptr;
        int column = size.width();
        int row = -1;
        sampler.forEachPixel([&](GridPoint const& at) {
            if (column == size.width())
            {
                pixel = result.scanLine(++row);
                column = 0;
            }
            pixel[column++] = uchar(std::clamp(voxels.inside(at) ? voxels.nearest(at, 0) : 0.0, 0.0, 255.0));
        });
    });
    return result;
}

/// The values that two ranks (0-based) hold among the finite `values` in ascending order: what sorting them would put
/// there, found without sorting or copying them all. Each value falls in one of a few thousand bins by its place
/// between the smallest and the largest, in their order, so that a rank is looked for among the values of its bin
/// alone. Null when no value is finite.
std::optional<std::pair<double, double>> valuesAtRanks(std::vector<double> const& values, double lowFraction, double highFraction)
{
    std::size_t count = 0;
    double smallest = std::numeric_limits<double>::infinity();
    double largest = -std::numeric_limits<double>::infinity();
    for (double value : values)
        if (std::isfinite(value))
        {
            ++count;
            smallest = std::min(smallest, value);
            largest = std::max(largest, value);
        }
    if (count == 0)
        return std::nullopt;

    constexpr std::size_t bins = 4096;
    double const perBin = largest > smallest ? double(bins - 1) / (largest - smallest) : 0.0;
    // Never lower for a larger value (each step rounds monotonically).
    auto bin = [&](double value) -> std::size_t {
        if (!(value > smallest))
            return 0;
        double const place = (value - smallest) * perBin;
        return place < double(bins - 1) ? std::size_t(place) : bins - 1;
    };
    std::vector<std::size_t> counts(bins);
    for (double value : values)
        if (std::isfinite(value))
            ++counts[bin(value)];

    struct Rank
    {
        std::size_t rank;
        std::size_t bin;
        std::vector<double> binned;
    };
    std::array<Rank, 2> ranks{Rank{std::size_t(lowFraction * double(count - 1)), 0, {}}, Rank{std::size_t(highFraction * double(count - 1)), 0, {}}};
    for (Rank& rank : ranks)
    {
        while (rank.rank >= counts[rank.bin])
            rank.rank -= counts[rank.bin++];
        rank.binned.reserve(counts[rank.bin]);
    }
    for (double value : values)
        if (std::isfinite(value))
            for (Rank& rank : ranks)
                if (bin(value) == rank.bin)
                    rank.binned.push_back(value);
    for (Rank& rank : ranks)
        std::nth_element(rank.binned.begin(), rank.binned.begin() + std::ptrdiff_t(rank.rank), rank.binned.end());
    return std::pair(ranks[0].binned[ranks[0].rank], ranks[1].binned[ranks[1].rank]);
}

/// The value range that maps to black and white: the set's 2D window when one is set; the full byte range for
/// colour images of bytes; otherwise the values between the 0.1 % and 99.9 % quantiles of the finite values shown
/// (NaN stands for a point outside the image; infinite voxels, a float image's overflow, show black or white).
std::pair<double, double> displayRange(SharedImageSet const& images, MemImage const& frame, std::vector<double> const& values)
{
    if (auto const* options = images.components().get<DisplayOptions2d>(); options && options->window() > 0.0)
        return {options->level() - options->window() / 2.0, options->level() + options->window() / 2.0};
    if (frame.channels() > 1 && frame.type() == PixelType::UByte)
        return {0.0, 255.0};
    auto const quantiles = valuesAtRanks(values, 0.001, 0.999);
    if (!quantiles)
        return {0.0, 1.0};
    auto const [low, high] = *quantiles;
    return {low, high > low ? high : low + 1.0};
}

QImage renderIntensities(SharedImageSet const& images, MemImage const& frame, SliceSampler const& sampler)
{
    QSize const size = sampler.size();
    // Colour images show their first three channels; two channels show the first as grey.
    int const channels = frame.channels() >= 3 ? 3 : 1;
    std::vector<double> values(std::size_t(size.width()) * std::size_t(size.height()) * std::size_t(channels));
    double* next = values.data();
    visitTyped(frame, [&](auto const& typed) {
        FrameVoxels const voxels(typed);
        sampler.forEachPixel([&](GridPoint const& at) {
            if (!voxels.inside(at))
            {
                next = std::fill_n(next, channels, std::numeric_limits<double>::quiet_NaN());
                return;
            }
            Neighbourhood const around = voxels.around(at);
            for (int channel = 0; channel < channels; ++channel)
                *next++ = voxels.linear(around, channel);
        });
    });

    auto [low, high] = displayRange(images, frame, values);
    if (showsHighValuesDark(images))
        std::swap(low, high);
    auto grey = [low = low, high = high](double value) {
        return std::isnan(value) ? 0 : int(std::lround(255.0 * std::clamp((value - low) / (high - low), 0.0, 1.0)));
    };

    bool const greyscale = frame.channels() == 1;
    QImage result(size, greyscale ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    auto sample = values.cbegin();
    for (int row = 0; row < size.height(); ++row)
    {
        uchar* line = result.scanLine(row);
        for (int column = 0; column < size.width(); ++column, sample += channels)
        {
            int const red = grey(sample[0]);
            if (greyscale)
                line[column] = uchar(red);
            else if (channels == 3)
                reinterpret_cast<QRgb*>(line)[column] = qRgb(red, grey(sample[1]), grey(sample[2]));
            else
                reinterpret_cast<QRgb*>(line)[column] = qRgb(red, red, red);
        }
    }
    return result;
}

}    // namespace

std::unique_ptr<QImage> generateThumbnail(SharedImageSet const& images, int size)
{
    Log::trace("", "Generating thumbnail");
    bool const labelMap = images.modality() == Data::Modality::Label;
    SharedImage const* frame = labelMap ? images.get((images.size() - 1) / 2) : images.get(-1);
    if (!frame || frame->mem()->elementCount() == 0 || size < 1)
        return nullptr;
    SliceSampler const sampler(*frame, size);
    return std::make_unique<QImage>(labelMap ? renderLabels(*frame->mem(), sampler) : renderIntensities(images, *frame->mem(), sampler));
}

Utils::Expected<void> saveThumbnail(QImage const& thumbnail, QString const& path)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !thumbnail.save(&buffer, "png"))
        return Utils::makeUnexpected("Cannot encode the thumbnail " + path.toStdString());
    return Filesystem::writeFileAtomically(QFile::encodeName(path).toStdString(), std::string_view(png.constData(), std::size_t(png.size())));
}

bool isCompletePng(QString const& path)
{
    static unsigned char const signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static unsigned char const end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    auto file = Filesystem::RegularFile::open(QFile::encodeName(path).toStdString());
    struct stat status{};
    if (!file || ::fstat(file->descriptor(), &status) != 0 || status.st_size < off_t(sizeof signature + sizeof end))
        return false;
    unsigned char head[sizeof signature];
    unsigned char tail[sizeof end];
    return ::pread(file->descriptor(), head, sizeof head, 0) == ssize_t(sizeof head)
           && ::pread(file->descriptor(), tail, sizeof tail, status.st_size - off_t(sizeof tail)) == ssize_t(sizeof tail)
           && std::memcmp(head, signature, sizeof head) == 0 && std::memcmp(tail, end, sizeof tail) == 0;
}

Utils::Expected<QImage> decodePicture(std::string const& path, ReaderProcess* reader, std::vector<std::string> const& alsoReads)
{
    // Opened without blocking: a FIFO where a picture should be must not stop the thread that reads it.
    auto file = Filesystem::RegularFile::open(path);
    if (!file)
        return Utils::makeUnexpected(file.error());
    char start[8] = {};
    ssize_t const read = ::read(file->descriptor(), start, sizeof start);
    auto const format = pictureFormat(std::string_view(start, read > 0 ? std::size_t(read) : 0));
    if (!format)
        return Utils::makeUnexpected(fmt::format("'{}' is neither a PNG nor a JPEG picture", path));
    auto decoded = decodeRasterFile(*format, path, reader, largestPictureBytes, {}, alsoReads);
    if (!decoded)
        return Utils::makeUnexpected(decoded.error());
    QImage picture = pictureOf(*decoded);
    if (picture.isNull())
        return Utils::makeUnexpected(fmt::format("'{}' holds a picture of other than 8-bit grey, RGB or RGBA pixels", path));
    return picture;
}

Utils::Expected<QImage> decodePictureBytes(std::string_view bytes, ReaderProcess* reader)
{
    auto const format = pictureFormat(bytes);
    if (!format)
        return Utils::makeUnexpected(std::string("the picture received is neither PNG nor JPEG"));
    // The readers know their files by the extension too.
    QTemporaryFile file(QDir::tempPath() + (*format == RasterFileFormat::Png ? "/picture-XXXXXX.png" : "/picture-XXXXXX.jpg"));
    if (!file.open() || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !file.flush())
        return Utils::makeUnexpected(fmt::format("the picture received could not be kept for its reader: {}", file.errorString().toStdString()));
    return decodePicture(QFile::encodeName(file.fileName()).toStdString(), reader);
}

}    // namespace Ombrelix::IO
