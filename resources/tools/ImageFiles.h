#pragma once

#include <QByteArray>
#include <QImage>
#include <QRgb>

#include <cstdint>
#include <vector>

/// Writers for the image containers that Qt can read but not write.
namespace Ombrelix::ResourcePainter::ImageFiles {

QByteArray png(QImage const& image);

/// A Windows icon holding each image as a PNG entry (sizes up to 256 pixels).
QByteArray ico(std::vector<QImage> const& images);

/// A macOS icon family holding each image as a PNG entry; sizes 16, 32, 64, 128, 256, 512 and 1024.
QByteArray icns(std::vector<QImage> const& images);

/// A looping animated GIF of palette frames of one size: each frame lists one palette index per pixel, rows top to
/// bottom. The palette has at most 256 colours; `delay` is in hundredths of a second.
QByteArray gif(int width, int height, std::vector<QRgb> const& palette, std::vector<std::vector<std::uint8_t>> const& frames, int delay);

}    // namespace Ombrelix::ResourcePainter::ImageFiles
