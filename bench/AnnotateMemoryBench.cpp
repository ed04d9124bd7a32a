// Peak resident memory of quick annotation (`annotate IMAGE`) against the size of the image: a 16-bit volume written
// as NIfTI is opened through the command's own main loop until its window has drawn it, and the growth of the
// process's peak resident set over what it held before is divided by the image's size. Ours is the peak, the
// reference the image itself, so the row's ratio is the peak in images (the image and a label map of its size is 2).
// Sizes in MiB as arguments (default 256 1024). Needs a display (Xvfb with QT_QPA_PLATFORM=xcb) and Linux's /proc.
#include "app/AnnotationOnlyView.h"
#include "app/Args.h"
#include "app/MainLoop.h"
#include "app/RezudediDeruvu.h"
#include "bench/ComparisonTable.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/ProcessStatus.h"
#include "sdk/gl/ContextManager.h"
#include "tests/support/ResidentMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

/// Writes a width x height x slices volume of int16 values (a ramp with a little noise, so that the automatic window
/// has something to choose) as an uncompressed NIfTI-1 file, one slice at a time.
bool writeVolume(QString const& path, int width, int height, int slices)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::vector<char> header(352, 0);
    auto put = [&](std::size_t offset, auto value) { std::memcpy(header.data() + offset, &value, sizeof(value)); };
    put(0, std::int32_t(348));
    put(40, std::int16_t(3));
    put(42, std::int16_t(width));
    put(44, std::int16_t(height));
    put(46, std::int16_t(slices));
    for (std::size_t d = 48; d < 56; d += 2)
        put(d, std::int16_t(1));
    put(70, std::int16_t(4));    // int16
    put(72, std::int16_t(16));
    put(76, 1.0f);               // qfac
    for (std::size_t d = 80; d < 92; d += 4)
        put(d, 1.0f);            // spacing
    put(108, 352.0f);            // vox_offset
    put(112, 1.0f);              // scl_slope
    put(254, std::int16_t(1));   // sform_code
    put(280, 1.0f);              // srow_x
    put(300, 1.0f);              // srow_y
    put(320, 1.0f);              // srow_z
    std::memcpy(header.data() + 344, "n+1", 4);
    if (file.write(header.data(), qint64(header.size())) != qint64(header.size()))
        return false;
    std::vector<std::int16_t> slice(std::size_t(width) * std::size_t(height));
    std::uint32_t noise = 12345;
    for (int z = 0; z < slices; ++z)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                noise = noise * 1664525u + 1013904223u;
                slice[std::size_t(y) * std::size_t(width) + std::size_t(x)] = std::int16_t((x + y + z) % 2000 - 1000 + int(noise >> 27));
            }
        auto const bytes = qint64(slice.size() * sizeof(std::int16_t));
        if (file.write(reinterpret_cast<char const*>(slice.data()), bytes) != bytes)
            return false;
    }
    return true;
}

/// Runs `annotate path` until its window has been shown and has drawn for a while, then closes it; the growth of the
/// peak resident set over the resident set before, in bytes.
std::size_t annotatePeakGrowth(QString const& path)
{
    std::string image = path.toStdString();
    std::vector<char*> argv{const_cast<char*>("ombrelix-dadoru"), const_cast<char*>("annotate"), image.data()};
    Utils::Expected<Dadoru::Args::ParsedArgs, int> const args = Dadoru::Args::parse(int(argv.size()), argv.data());
    if (!args)
        return 0;
    QApplication::processEvents();
    std::size_t const before = Platform::processStatusBytes("VmRSS");
    if (!TestSupport::resetResidentPeak())
        return 0;
    QElapsedTimer shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<QMainWindow*>(widget); window && window->isVisible() && window->findChild<Dadoru::AnnotationOnlyView*>())
            {
                if (!shown.isValid())
                    shown.start();
                // A few seconds of drawing: every view has uploaded what it shows.
                else if (shown.elapsed() > 3000)
                {
                    poll.stop();
                    window->close();
                }
                return;
            }
    });
    poll.start(50);
    Dadoru::runMainLoop(*args, {});
    return Platform::processStatusBytes("VmHWM") - std::min(before, Platform::processStatusBytes("VmHWM"));
}

}    // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    if (!GL::runWithOpenGL([] {}))
    {
        std::printf("bench_annotate_memory needs OpenGL 4.1: run it under Xvfb with QT_QPA_PLATFORM=xcb\n");
        return 0;
    }
    GlobalSettings::init("OmbrelixBench", "AnnotateMemory");
    Dadoru::RezudediDeruvu::registerGlobals();
    std::vector<int> sizesMiB;
    for (int i = 1; i < argc; ++i)
        sizesMiB.push_back(std::atoi(argv[i]));
    if (sizesMiB.empty())
        sizesMiB = {256, 1024};

    // A small image first, so that what the first window sets up once (GL contexts, programs, fonts) is not counted.
    QString const warmUp = home.path() + "/warm-up.nii";
    if (!writeVolume(warmUp, 64, 64, 64))
        return 1;
    (void)annotatePeakGrowth(warmUp);
    QFile::remove(warmUp);

    for (int mib : sizesMiB)
    {
        // 1024 x 1024 slices of two bytes: two slices a MiB.
        int const side = mib >= 64 ? 1024 : 256;
        int const slices = int(std::int64_t(mib) * 1024 * 1024 / (std::int64_t(side) * side * 2));
        QString const path = home.path() + QString("/volume-%1.nii").arg(mib);
        if (slices < 1 || !writeVolume(path, side, side, slices))
            return 1;
        double const imageBytes = double(side) * side * slices * 2;
        std::size_t const growth = annotatePeakGrowth(path);
        QFile::remove(path);
        std::printf("annotate %d MiB int16 volume (%d x %d x %d): peak grew by %.0f MiB, %.2f times the image\n", mib, side, side, slices,
                    double(growth) / (1 << 20), double(growth) / imageBytes);
        BenchComparison::row("annotate: peak resident memory with a " + std::to_string(mib) + " MiB image shown (GiB)", "the image's size",
                             double(growth) / (1 << 30), imageBytes / (1 << 30));
    }
    return 0;
}
