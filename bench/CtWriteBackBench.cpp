// The automatic CT segmentation's write-back of a 512 x 512 x 300 prediction with 20 mapped labels (one of them
// locked) and the run-algorithm tool's merge of a result with locked labels, against numpy look-up tables
// (np.take) on the same arrays (numpy_ct_writeback.py).
#include "bench/ComparisonTable.h"
#include "bench/ReferenceScript.h"
#include "ml/CtLabelMapping.h"
#include "ml/RunAlgorithmRules.h"
#include "model/LayerDefinitions.h"
#include "sdk/image/MemImage.h"
#include "utils/RegionOfInterest.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

using namespace Ombrelix;

namespace {

// Returns the smallest of three results, the one least disturbed by other load. Each run reports
// its own seconds, so it can prepare its data before starting its clock.
double best(std::function<double()> const& run)
{
    double fastest = 1e30;
    for (int i = 0; i < 3; ++i)
        fastest = std::min(fastest, run());
    return fastest;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool save(QString const& path, std::uint8_t const* data, std::size_t size)
{
    // A short write counts as failure too, because write returns the number of bytes it took, or
    // -1 on error.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(reinterpret_cast<char const*>(data), qint64(size)) == qint64(size);
}

}    // namespace

int main()
{
    Eigen::Vector3i const size(512, 512, 300);
    std::size_t const count = std::size_t(size.prod());
    TypedImage<std::uint8_t> labels(size);
    TypedImage<std::uint8_t> prediction(size);
    // The fixed seed gives the same arrays on every start, so figures from different starts
    // compare.
    std::mt19937 random(17);
    for (std::size_t i = 0; i < count; ++i)
    {
        // Labels run from 0 to 23 and predictions from 0 to 25, so both also hold values above the
        // 20 mapped ones.
        labels[i] = std::uint8_t(random() % 24);
        prediction[i] = std::uint8_t(random() % 26);
    }

    // Project labels 1..20 take model labels 1..20 in reverse; label 5 is locked.
    CtLabelMapping::LayerTable table;
    // -1 marks a prediction without a project label; here 0 and everything from 21 up keep it.
    table.byPrediction.fill(-1);
    for (int label = 1; label <= 20; ++label)
    {
        // Prediction 20 becomes label 1, prediction 16 the locked label 5 and prediction 1 label
        // 20.
        table.byPrediction[std::size_t(21 - label)] = label;
        table.mapped[std::size_t(label)] = true;
    }
    std::array<bool, 256> locked{};
    locked[5] = true;
    // Both timed steps write into labels, so this copy is what they start from and what numpy is
    // given.
    std::vector<std::uint8_t> const original(labels.pointer(), labels.pointer() + count);
    double const ctOurs = best([&] {
        // Restored before the clock starts: every run meets the same labels, and the copy is not
        // timed.
        std::copy(original.begin(), original.end(), labels.pointer());
        auto const start = std::chrono::steady_clock::now();
        CtWriteBack::apply(labels, prediction, table, RegionOfInterest{}, locked);
        return secondsSince(start);
    });

    std::vector<PixelwiseLabelType> layer(21);
    // Each entry's value equals its index, so the flag at index 5 below belongs to label value 5.
    for (std::uint8_t value = 0; value <= 20; ++value)
        layer[value].value = value;
    std::vector<bool> lockFlags(21, false);
    lockFlags[5] = true;
    RunAlgorithmRules::LockTable const lockTable = RunAlgorithmRules::lockTable(layer, lockFlags);
    double const mergeOurs = best([&] {
        // Without this the merge would start from the labels the write-back left behind.
        std::copy(original.begin(), original.end(), labels.pointer());
        auto const start = std::chrono::steady_clock::now();
        RunAlgorithmRules::merge(labels.pointer(), prediction.pointer(), count, lockTable);
        return secondsSince(start);
    });

    QTemporaryDir folder;
    std::vector<double> numpy;
    // The script starts only if both files were saved; otherwise numpy stays empty, which the
    // output below checks for.
    if (save(folder.filePath("labels.u8"), original.data(), count) && save(folder.filePath("prediction.u8"), prediction.pointer(), count))
        numpy = BenchReference::pythonFigures({BenchReference::scriptBeside(__FILE__, "numpy_ct_writeback.py"), folder.path().toStdString(),
                                               std::to_string(size.x()), std::to_string(size.y()), std::to_string(size.z())},
                                              2);
    std::printf("512 x 512 x 300, best of 3:\n");
    // Times are held in seconds and printed in milliseconds; -1 stands for a missing numpy time
    // before scaling.
    std::printf("  CT write-back, 20 labels, 1 locked: ours %8.1f ms  numpy %8.1f ms\n", 1000 * ctOurs, numpy.empty() ? -1.0 : 1000 * numpy[0]);
    std::printf("  run-algorithm lock merge:           ours %8.1f ms  numpy %8.1f ms\n", 1000 * mergeOurs, numpy.empty() ? -1.0 : 1000 * numpy[1]);
    // An empty numpy has no elements to divide. With 0.4 s for numpy and 0.1 s for ours this
    // prints 4.00x.
    if (!numpy.empty())
        std::printf("ratios (numpy time / ours; above 1 means ours is faster): write-back %.2fx, merge %.2fx\n", numpy[0] / ctOurs,
                    numpy[1] / mergeOurs);
    BenchComparison::row("CT write-back, 20 labels, 1 locked, 512 x 512 x 300", "numpy look-up tables", ctOurs, numpy.empty() ? -1.0 : numpy[0]);
    BenchComparison::row("run-algorithm lock merge, 512 x 512 x 300", "numpy", mergeOurs, numpy.empty() ? -1.0 : numpy[1]);
    return 0;
}
