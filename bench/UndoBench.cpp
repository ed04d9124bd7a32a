// Undo levels of a 512 x 512 x 300 label map after a brush-sized change (a ball of radius 10 voxels): recording a
// level and stepping back and forth, against what an undo stack that keeps whole frames does (copy the frame per
// level), with the bytes each holds per level; and the serializer's writing of the stack's first frames against
// the zstd command compressing the same bytes at the same level.
#include "bench/ComparisonTable.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/UndoRecorder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Ombrelix;

namespace {

Eigen::Vector3i const size(512, 512, 300);
constexpr int brushRadius = 10;

/// A label map with a few blocks of labels in a background of zeros, as an annotated CT volume holds.
std::unique_ptr<SharedImageSet> labelMap()
{
    auto image = MemImage::create(ImageDescriptor(PixelType::UByte, size));
    auto* voxels = static_cast<std::uint8_t*>(image->data());
    for (int z = 50; z < 250; ++z)
        for (int y = 100; y < 400; ++y)
            for (int x = 150; x < 350; ++x)
                voxels[(std::size_t(z) * size.y() + y) * size.x() + x] = std::uint8_t(1 + (x / 50 + y / 60 + z / 40) % 5);
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::move(image));
    return set;
}

/// Paints a ball of the brush radius with `value` around a centre that moves with `step`.
void paintBall(SharedImageSet& set, int step, std::uint8_t value)
{
    auto* voxels = static_cast<std::uint8_t*>(set.mem(0)->data());
    Eigen::Vector3i const centre(60 + (step * 37) % 390, 60 + (step * 53) % 390, 20 + (step * 29) % 260);
    for (int z = -brushRadius; z <= brushRadius; ++z)
        for (int y = -brushRadius; y <= brushRadius; ++y)
            for (int x = -brushRadius; x <= brushRadius; ++x)
                if (x * x + y * y + z * z <= brushRadius * brushRadius)
                    voxels[(std::size_t(centre.z() + z) * size.y() + std::size_t(centre.y() + y)) * size.x() + std::size_t(centre.x() + x)] = value;
}

void recordBrushLevel(benchmark::State& state)
{
    auto set = labelMap();
    Seg::UndoRecorder recorder(*set, std::size_t(256) << 20, {"FrameInfoDataComponent"});
    recorder.recordUndoLevel("Load", 0);
    int step = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ++step;
        paintBall(*set, step, std::uint8_t(1 + step % 5));
        state.ResumeTiming();
        recorder.recordUndoLevel("Paint", std::uint64_t(step), {0});
    }
    std::size_t const levels = recorder.levels().size() - 1;
    state.counters["bytes_per_level"] = levels ? double(recorder.levelsSize()) / double(levels) : 0.0;
    state.counters["copy_bytes"] = double(recorder.currentSize() - recorder.levelsSize());
}

void restoreBrushLevel(benchmark::State& state)
{
    auto set = labelMap();
    Seg::UndoRecorder recorder(*set, std::size_t(256) << 20, {});
    recorder.recordUndoLevel("Load", 0);
    paintBall(*set, 1, 3);
    recorder.recordUndoLevel("Paint", 1, {0});
    std::size_t level = 1;
    for (auto _ : state)
    {
        level = 1 - level;
        benchmark::DoNotOptimize(recorder.restoreUndoLevel(level));
    }
}

/// The reference: an undo stack that keeps a copy of the whole frame per level.
void copyFrame(benchmark::State& state)
{
    auto set = labelMap();
    std::vector<std::unique_ptr<MemImage>> levels;
    int step = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ++step;
        paintBall(*set, step, std::uint8_t(1 + step % 5));
        if (levels.size() >= 3)
            levels.erase(levels.begin());
        state.ResumeTiming();
        levels.push_back(set->mem(0)->clone());
    }
    state.counters["bytes_per_level"] = double(set->mem(0)->byteSize());
}

std::string frameFile(QTemporaryDir const& folder)
{
    auto set = labelMap();
    std::string const path = folder.filePath("frame.raw").toStdString();
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::WriteOnly);
    file.write(static_cast<char const*>(set->mem(0)->data()), qint64(set->mem(0)->byteSize()));
    return path;
}

void serializerFirstFrames(benchmark::State& state)
{
    QTemporaryDir folder(QDir::currentPath() + "/undo-bench-XXXXXX");
    auto set = labelMap();
    std::vector<Seg::UndoFrameCopy> base;
    base.emplace_back(static_cast<char const*>(set->mem(0)->data()), set->mem(0)->byteSize());
    Seg::internal::UndoSerializer serializer(folder.path().toStdString());
    Seg::UndoLevel level;
    level.name = "Load";
    level.id = "1";
    for (auto _ : state)
        serializer.writeLevel(level, &base, size, 1);
    state.counters["file_bytes"] = double(QFile(folder.filePath("1.base")).size());
}

void zstdCommand(benchmark::State& state)
{
    QTemporaryDir folder(QDir::currentPath() + "/undo-bench-XXXXXX");
    QString const input = QString::fromStdString(frameFile(folder));
    QString const output = folder.filePath("frame.raw.zst");
    for (auto _ : state)
    {
        QProcess zstd;
        zstd.start("zstd", {"-1", "-T1", "-q", "-f", input, "-o", output});
        if (!zstd.waitForFinished(-1) || zstd.exitCode() != 0)
            state.SkipWithError("the zstd command failed");
    }
    state.counters["file_bytes"] = double(QFile(output).size());
}

}    // namespace

BENCHMARK(recordBrushLevel)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(restoreBrushLevel)->Unit(benchmark::kMillisecond);
BENCHMARK(copyFrame)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(serializerFirstFrames)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(zstdCommand)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
    return BenchComparison::runAndCompare(argc, argv,
        {{"record an undo level after a brush stroke, 512 x 512 x 300", "recordBrushLevel", "a copy of the frame", "copyFrame"},
         {"write an undo stack's first frames", "serializerFirstFrames", "zstd -1 -T1", "zstdCommand"}});
}
