// The data-list scan of the import dialog over a list of 10,000 lines (NIfTI files, 100 DICOM folders of 20 files,
// every 25th line a repeat, every 10th with a label map), against a Python script making the same existence,
// extension and repeat checks (bench/datalist_scan.py). Prints the ratio.
#include "bench/ComparisonTable.h"
#include "bench/RecordingReporter.h"
#include "bench/ReferenceScript.h"
#include "files/InputFormats.h"
#include "io/DataListScan.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <set>

using namespace Ombrelix;

namespace {

constexpr int lineCount = 10000;
constexpr int dicomFolders = 100;

void touch(QString const& path)
{
    // Opening for writing creates the file, and the destructor closes it with no content.
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

/// The list file in a folder of its own, with the files and folders it names.
QString writeList(QTemporaryDir const& dir)
{
    QDir root(dir.path());
    root.mkpath("images");
    root.mkpath("labels");
    for (int folder = 0; folder < dicomFolders; ++folder)
    {
        QString const name = QString("dicom/series%1").arg(folder);
        root.mkpath(name);
        for (int slice = 0; slice < 20; ++slice)
            touch(root.filePath(name + QString("/slice%1.dcm").arg(slice)));
    }
    QByteArray list;
    int files = 0;
    for (int line = 0; line < lineCount; ++line)
    {
        // Tested before the 25s, because every multiple of 100 is also one of 25. That leaves 100
        // folder lines, 300 repeats and 9,600 lines with a new image.
        if (line % 100 == 0)
            list += QString("dicom/series%1\n").arg(line / 100).toUtf8();
        else if (line % 25 == 0)
            list += QString("images/case%1.nii.gz\n").arg(files / 2).toUtf8();
        else
        {
            QString const image = QString("images/case%1.nii.gz").arg(files++);
            touch(root.filePath(image));
            QString label;
            if (line % 10 == 3)
            {
                label = QString("labels/case%1.nii.gz").arg(files);
                touch(root.filePath(label));
            }
            list += (label.isEmpty() ? image : image + ";" + label).toUtf8() + "\n";
        }
    }
    QFile file(root.filePath("list.txt"));
    file.open(QIODevice::WriteOnly);
    file.write(list);
    return file.fileName();
}

QString& listFile()
{
    // The folder is declared before the path because writeList fills it. Both are made on the
    // first call and last until the program ends, when the folder is deleted.
    static QTemporaryDir dir;
    static QString file = writeList(dir);
    return file;
}

void scanList(benchmark::State& state)
{
    std::size_t accepted = 0;
    for (auto _ : state)
    {
        // A new scan for each iteration, so no run finds the paths of the one before.
        Import::DataListScan scan;
        scan.scan(listFile(), nullptr);
        accepted = scan.dataPaths().size();
    }
    state.counters["accepted"] = double(accepted);
}

}    // namespace

int main(int argc, char** argv)
{
    IO::registerIoAlgorithms();
    // The set drops extensions shared by several formats; they are then joined with commas into
    // one script argument.
    std::set<std::string> extensions;
    for (IO::InputFormat const& format : IO::inputFormats())
        extensions.insert(format.extension.toStdString());
    std::string joined;
    for (std::string const& extension : extensions)
        joined += (joined.empty() ? "" : ",") + extension;
    // Creates the list and its files now, so the first timed iteration does not pay for it.
    listFile();

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("scan a data list of 10,000 lines", scanList)->Iterations(3)->Unit(benchmark::kMillisecond);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The library appends the fixed iteration count to the name, so the suffix has to match
    // Iterations(3) above.
    double const ours = reporter.seconds("scan a data list of 10,000 lines/iterations:3");
    std::vector<double> python;
    double pythonAccepted = 0;
    for (int run = 0; run < 3; ++run)
    {
        std::vector<double> const figures = BenchReference::pythonFigures({BenchReference::scriptBeside(__FILE__, "datalist_scan.py"),
                                                                           listFile().toStdString(), joined}, 2);
        // A failed run is skipped, so one to three times may remain for the median.
        if (!figures.empty())
        {
            python.push_back(figures.front());
            pythonAccepted = figures.back();
        }
    }
    if (python.empty())
    {
        std::printf("The Python reference could not run.\n");
        return 1;
    }
    std::sort(python.begin(), python.end());
    // With three times this is the middle one; with two it is the slower.
    double const reference = python[python.size() / 2];
    // One more scan, untimed, gives the count to print beside Python's; differing counts would
    // mean the two did not accept the same lines.
    Import::DataListScan scan;
    scan.scan(listFile(), nullptr);
    std::printf("%-36s %8.3f s   %zu datasets accepted\n", "data-list scan", ours, scan.dataPaths().size());
    std::printf("%-36s %8.3f s   %.0f datasets accepted\n", "Python reference (median of 3)", reference, pythonAccepted);
    // Our time over Python's, so below 1 means ours is faster: 0.5 s against 2 s prints 0.25.
    std::printf("ratio %.2f\n", ours / reference);
    BenchComparison::row("scan a data list of 10,000 lines", "the same checks in Python", ours, reference);
    return 0;
}
