#include "tests/support/TestSupport.h"
#include "tests/tools/ToolFixtures.h"
#include "tests/tools/gui/UndoTestSupport.h"
#include "tools/UndoAction.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(UndoCrashRecovery, LevelsOfAKilledProcessAreRestoredAtTheNextOpening)
{
    QTemporaryDir base;
    QProcess child;
    child.start(TestSupport::builtProgram("tools_undo_child"), {base.path(), "3", QCoreApplication::applicationName()});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    while (!output.contains("recorded") && child.waitForReadyRead(20000))
        output += child.readAllStandardOutput();
    ASSERT_TRUE(output.contains("recorded")) << child.readAllStandardError().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished());

    TestSupport::ToolProject fixture;
    fixture.descriptor->id = "ScanDataset01";
    DataSet& dataSet = fixture.load();
    UndoAction undo;
    undo.project = fixture.project.get();
    std::unique_ptr<QWidget> page(undo.ui(nullptr));
    undo.setBaseFolder(base.path());
    TestSupport::RestoreAnswer answer("Restore");
    undo.dataSet = &dataSet;
    undo.dataSetChanged();

    EXPECT_EQ(answer.asked, 1);
    EXPECT_EQ(undo.levelNames(0), (std::vector<std::string>{"Load", "Paint 1", "Paint 2", "Paint 3"}));
    EXPECT_EQ(undo.currentLevel(0), 3u);
    std::uint8_t const* labels = fixture.labels(0, 0);
    EXPECT_EQ(std::vector<int>(labels, labels + 5), (std::vector<int>{0, 1, 2, 3, 0}));
}
