#include "files/Thumbnails.h"

#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"
#include "sdk/core/RegularFile.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::IO {

namespace {

/// `size` pixels on the longer side of the frame's physical extent, the other side in proportion (truncated).
QSize thumbnailSize(ImageDescriptor const& descriptor, int size)
{
    Eigen::Vector3d const extent = descriptor.extent();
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

/// Reads the middle slice of a frame at the centres of a grid of thumbnail pixels that covers the whole slice.
class SliceSampler
{
public:
    SliceSampler(MemImage const& image, QSize size)
        : m_image(image), m_size(size), m_slice(image.slices() / 2)
    {
    }

    double nearest(int column, int row, int channel) const
    {
        int const x = std::clamp(int(std::lround(sourceX(column))), 0, m_image.width() - 1);
        int const y = std::clamp(int(std::lround(sourceY(row))), 0, m_image.height() - 1);
        return value(x, y, channel);
    }

    double linear(int column, int row, int channel) const
    {
        double const sx = std::clamp(sourceX(column), 0.0, double(m_image.width() - 1));
        double const sy = std::clamp(sourceY(row), 0.0, double(m_image.height() - 1));
        int const x0 = int(sx);
        int const y0 = int(sy);
        int const x1 = std::min(x0 + 1, m_image.width() - 1);
        int const y1 = std::min(y0 + 1, m_image.height() - 1);
        double const fx = sx - x0;
        double const fy = sy - y0;
        double const top = value(x0, y0, channel) * (1.0 - fx) + value(x1, y0, channel) * fx;
        double const bottom = value(x0, y1, channel) * (1.0 - fx) + value(x1, y1, channel) * fx;
        return top * (1.0 - fy) + bottom * fy;
    }

private:
    double sourceX(int column) const { return (column + 0.5) * m_image.width() / m_size.width() - 0.5; }
    double sourceY(int row) const { return (row + 0.5) * m_image.height() / m_size.height() - 0.5; }

    double value(int x, int y, int channel) const
    {
        std::size_t const voxel = std::size_t(x) + std::size_t(m_image.width()) * (std::size_t(y) + std::size_t(m_image.height()) * std::size_t(m_slice));
        return m_image.descriptor().storageToOriginal(m_image.valueAsDouble(voxel * std::size_t(m_image.channels()) + std::size_t(channel)));
    }

    MemImage const& m_image;
    QSize m_size;
    int m_slice;
};

/// Each label value as its grey level.
QImage renderLabels(MemImage const& frame, QSize size)
{
    SliceSampler const sampler(frame, size);
    QImage result(size, QImage::Format_Grayscale8);
    for (int row = 0; row < size.height(); ++row)
    {
        uchar* line = result.scanLine(row);
        for (int column = 0; column < size.width(); ++column)
            line[column] = uchar(std::clamp(sampler.nearest(column, row, 0), 0.0, 255.0));
    }
    return result;
}

/// The value range that maps to black and white: the set's 2D window when one is set; the full byte range for
/// colour images of bytes; otherwise the values between the 0.1 % and 99.9 % quantiles of what is shown.
std::pair<double, double> displayRange(SharedImageSet const& images, MemImage const& frame, std::vector<double> values)
{
    if (auto const* options = images.components().get<DisplayOptions2d>(); options && options->window() > 0.0)
        return {options->level() - options->window() / 2.0, options->level() + options->window() / 2.0};
    if (frame.channels() > 1 && frame.type() == PixelType::UByte)
        return {0.0, 255.0};
    auto quantile = [&](double fraction) {
        auto const rank = values.begin() + std::ptrdiff_t(fraction * double(values.size() - 1));
        std::nth_element(values.begin(), rank, values.end());
        return *rank;
    };
    double const low = quantile(0.001);
    double const high = quantile(0.999);
    return {low, high > low ? high : low + 1.0};
}

QImage renderIntensities(SharedImageSet const& images, MemImage const& frame, QSize size)
{
    SliceSampler const sampler(frame, size);
    // Colour images show their first three channels; two channels show the first as grey.
    int const channels = frame.channels() >= 3 ? 3 : 1;
    std::vector<double> values;
    values.reserve(std::size_t(size.width()) * std::size_t(size.height()) * std::size_t(channels));
    for (int row = 0; row < size.height(); ++row)
        for (int column = 0; column < size.width(); ++column)
            for (int channel = 0; channel < channels; ++channel)
                values.push_back(sampler.linear(column, row, channel));

    auto const [low, high] = displayRange(images, frame, values);
    auto grey = [low = low, high = high](double value) { return int(std::lround(255.0 * std::clamp((value - low) / (high - low), 0.0, 1.0))); };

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
    MemImage const* frame = labelMap ? images.mem((images.size() - 1) / 2) : images.mem(-1);
    if (!frame || frame->elementCount() == 0 || size < 1)
        return nullptr;
    QSize const pixels = thumbnailSize(frame->descriptor(), size);
    return std::make_unique<QImage>(labelMap ? renderLabels(*frame, pixels) : renderIntensities(images, *frame, pixels));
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

}    // namespace Ombrelix::IO
