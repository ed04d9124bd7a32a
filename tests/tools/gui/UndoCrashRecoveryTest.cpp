#include "tests/support/TestSupport.h"
#include "tests/tools/ToolFixtures.h"
#include "tests/tools/gui/UndoTestSupport.h"
#include "tools/UndoAction.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

/// Runs the child that records three levels, then does what `after` says ("", "saved", "edited"), and kills it.
void recordAndGetKilled(QString const& base, QString const& after)
{
    QProcess child;
    QStringList arguments{base, "3", QCoreApplication::applicationName()};
    if (!after.isEmpty())
        arguments << after;
    child.start(TestSupport::builtProgram("tools_undo_child"), arguments);
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    while (!output.contains("recorded") && child.waitForReadyRead(20000))
        output += child.readAllStandardOutput();
    ASSERT_TRUE(output.contains("recorded")) << child.readAllStandardError().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished());
}

}    // namespace

TEST(UndoCrashRecovery, LevelsOfAKilledProcessAreRestoredAtTheNextOpeningUnlessTheyWereSaved)
{
    for (QString const after : {"", "saved", "edited"})
    {
        SCOPED_TRACE(after.toStdString());
        QTemporaryDir base;
        recordAndGetKilled(base.path(), after);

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

        if (after == "saved")
        {
            EXPECT_EQ(answer.asked, 0) << "saved edits are no lost work";
            EXPECT_EQ(undo.levelNames(0), (std::vector<std::string>{"Load"}));
            continue;
        }
        EXPECT_EQ(answer.asked, 1);
        std::vector<std::string> levels{"Load", "Paint 1", "Paint 2", "Paint 3"};
        std::vector<int> restored{0, 1, 2, 3, 0};
        if (after == "edited")
        {
            levels.push_back("Paint after saving");
            restored.back() = 9;
        }
        EXPECT_EQ(undo.levelNames(0), levels);
        EXPECT_EQ(undo.currentLevel(0), levels.size() - 1);
        std::uint8_t const* labels = fixture.labels(0, 0);
        EXPECT_EQ(std::vector<int>(labels, labels + 5), restored);
    }
}
