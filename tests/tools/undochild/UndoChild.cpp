// Records undo levels on a label map and then waits to be killed: the stand-in for a program that ends without
// saving. Arguments: the folder below which the stacks are stored, the number of levels to record, the application
// name under which they are stored, and optionally "saved" (the dataset is saved after the levels) or "edited" (saved,
// then one more level).
#include "tests/tools/ToolFixtures.h"
#include "tools/UndoAction.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    using namespace Ombrelix;
    QApplication app(argc, argv);
    if (argc != 4 && argc != 5)
        return 2;
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[3]));
    TestSupport::ToolProject fixture;
    fixture.descriptor->id = "ScanDataset01";
    DataSet& dataSet = fixture.load();
    UndoAction undo;
    undo.project = fixture.project.get();
    std::unique_ptr<QWidget> page(undo.ui(nullptr));
    undo.setBaseFolder(QString::fromLocal8Bit(argv[1]));
    undo.dataSet = &dataSet;
    undo.dataSetChanged();
    int const levels = std::atoi(argv[2]);
    for (int i = 1; i <= levels; ++i)
    {
        fixture.labels(0, 0)[i] = std::uint8_t(i);
        undo.recordUndoLevel("Paint " + std::to_string(i), {0});
    }
    std::string const after = argc == 5 ? argv[4] : "";
    if (after == "saved" || after == "edited")
        dataSet.saved.emitSignal();
    if (after == "edited")
    {
        fixture.labels(0, 0)[levels + 1] = 9;
        undo.recordUndoLevel("Paint after saving", {0});
    }
    std::printf("recorded\n");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}
