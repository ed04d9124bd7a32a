// The workspace database window's text-filter keystroke over 10,000 saved states: filter by name and comment, sort
// by name with digit runs as numbers, refresh the gallery; against the same filter and natural sort in Python
// (bench/workspace_gallery.py). Prints the ratio; the keystroke should stay under 100 ms.
#include "bench/ComparisonTable.h"
#include "bench/RecordingReporter.h"
#include "bench/ReferenceScript.h"
#include "plugin/WorkspaceDatabase.h"
#include "sdk/plugin/MainWindowBase.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace Ombrelix;

namespace {

constexpr int entryCount = 10000;
char const* const words[] = {"liver", "Lung", "brain", "Heart", "kidney", "spine", "knee", "hip"};

/// An index of `entryCount` entries named and commented as the Python reference makes them.
void writeIndex(QString const& folder)
{
    QDir().mkpath(folder + "/workspaces");
    QDir().mkpath(folder + "/thumbnails");
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<propertyfile version=\"1\">\n<property name=\"tags\"/>\n<property name=\"items\">\n";
    for (int i = 0; i < entryCount; ++i)
    {
        QString const name = QString("ws%1 %2").arg((i * 7919) % entryCount).arg(words[i % 8]);
        QString const comment = QString("comment %1 %2").arg(i).arg(words[(i * 3) % 8]);
        QString const id = QString("%1").arg(i, 16, 10, QChar('0'));
        xml += QString("<property name=\"%1\"><param name=\"name\">%2</param><param name=\"id\">%3</param><param name=\"comment\">%4</param>"
                       "<property name=\"tags\"/><param name=\"dateAdded\" kind=\"uint\">%5</param></property>\n")
                   .arg(i)
                   .arg(name, id, comment)
                   .arg(i)
                   .toUtf8();
    }
    xml += "</property>\n</propertyfile>\n";
    QFile file(folder + "/db.xml");
    file.open(QIODevice::WriteOnly);
    file.write(xml);
}

WorkspaceDatabase* g_window = nullptr;

void keystroke(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state)
    {
        // Each keystroke a new text: "w", "ws", "ws1", ... as typed, the last kept for the count.
        g_window->textFilter()->setText(round++ % 2 ? "ws1" : "Lung");
    }
    state.counters["shown"] = double(g_window->shownItems().size());
}

}    // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    QTemporaryDir dir;
    writeIndex(dir.path() + "/db");
    MainWindowBase host;
    WorkspaceDatabase window(dir.path() + "/db", QSize(1200, 800), &host, &host.display());
    g_window = &window;

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("filter keystroke and name sort over 10,000", keystroke)->Iterations(20)->Unit(benchmark::kMillisecond);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    double const ours = reporter.seconds("filter keystroke and name sort over 10,000/iterations:20");
    window.textFilter()->setText("ws1");
    std::size_t const shown = window.shownItems().size();
    std::vector<double> const python =
        BenchReference::pythonFigures({BenchReference::scriptBeside(__FILE__, "workspace_gallery.py"), std::to_string(entryCount), "ws1"}, 2);
    if (python.size() < 2)
    {
        std::printf("The Python reference could not run.\n");
        return 1;
    }
    std::printf("%-40s %8.2f ms   %zu shown for \"ws1\"\n", "keystroke (filter, sort, gallery)", ours * 1000, shown);
    std::printf("%-40s %8.2f ms   %.0f shown\n", "Python filter and natural sort", python[0] * 1000, python[1]);
    std::printf("ratio %.2f\n", ours / python[0]);
    BenchComparison::row("workspace gallery keystroke", "Python filter and natural sort", ours, python[0]);
    return ours < 0.1 ? 0 : 2;
}
