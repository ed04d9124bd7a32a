#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/seg/UndoRecorder.h"
#include "tests/tools/ToolFixtures.h"
#include "tests/tools/gui/UndoTestSupport.h"
#include "tools/UndoAction.h"
#include "tools/UndoStackFolders.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::RestoreAnswer;
using TestSupport::ToolProject;

namespace {

/// An undo tool over a loaded dataset of the tool project, storing below a temporary folder, with a settable clock.
class UndoActionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_fixture.descriptor->id = "ScanDataset01";
        m_dataSet = &m_fixture.load();
        undo = makeTool();
    }

    std::unique_ptr<UndoAction> makeTool()
    {
        auto tool = std::make_unique<UndoAction>();
        tool->project = m_fixture.project.get();
        m_page.reset(tool->ui(nullptr));
        tool->setDataComponentsID({"ContoursStorageComponent", "FrameInfoDataComponent"});
        tool->setBaseFolder(m_base.path());
        tool->setClock([this] { return now; });
        return tool;
    }

    void open(UndoAction& tool)
    {
        tool.dataSet = m_dataSet;
        tool.dataSetChanged();
    }
    void close(UndoAction& tool)
    {
        tool.dataSet = nullptr;
        tool.dataSetChanged();
    }

    QString datasetFolder() const { return *UndoStackFolders::datasetFolder(m_base.path(), *m_fixture.project, "ScanDataset01"); }
    std::uint8_t* labels(int frame = 0) { return m_fixture.labels(0, frame); }

    std::uint64_t now = 1'000'000;
    ToolProject m_fixture;
    DataSet* m_dataSet = nullptr;
    QTemporaryDir m_base;
    std::unique_ptr<QWidget> m_page;
    std::unique_ptr<UndoAction> undo;
};

/// Files are deleted on a worker: waits for what was queued so far.
void waitForDeletions()
{
    Seg::internal::UndoSerializer(std::string()).deleteFiles({}, true);
}

std::vector<std::string> names(std::initializer_list<char const*> list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

}    // namespace

TEST_F(UndoActionTest, NewDatasetHasLoadInEveryLayerAndUndoThereDoesNothing)
{
    open(*undo);
    EXPECT_EQ(undo->levelNames(0), names({"Load"}));
    EXPECT_EQ(undo->levelNames(1), names({"Load"}));
    undo->previous();
    EXPECT_EQ(undo->currentLevel(0), 0u);
    EXPECT_TRUE(QDir(datasetFolder()).entryList({"*.level"}, QDir::Files).isEmpty());
}

TEST_F(UndoActionTest, UndoRedoJumpsAndANewLevelDropsTheRedoLevels)
{
    DataComponentFactory::get().registerComponent("FrameInfoDataComponent", [] { return std::make_unique<FrameInfoDataComponent>(); });
    open(*undo);
    labels(1)[5] = 1;
    m_dataSet->pixelwise()->setHasData(1, true, false);
    undo->recordUndoLevel("Paint Liver", {1});
    labels(1)[6] = 2;
    undo->recordUndoLevel("Paint Spleen", {1});
    EXPECT_EQ(undo->levelNames(0), names({"Load", "Paint Liver", "Paint Spleen"}));

    m_dataSet->image->setFocus(0);
    undo->previous();
    EXPECT_EQ(labels(1)[6], 0);
    EXPECT_EQ(labels(1)[5], 1);
    EXPECT_EQ(m_dataSet->image->focus(), 1) << "the views go to the frame the level changed";
    undo->previous();
    EXPECT_EQ(labels(1)[5], 0);
    EXPECT_FALSE(m_dataSet->pixelwise()->hasData()[1]) << "flags follow the restored pixels";
    EXPECT_EQ(m_dataSet->pixelwise()->labelMap->components().get<FrameInfoDataComponent>(), nullptr)
        << "the frame information comes back with the pixels";
    undo->next();
    EXPECT_EQ(labels(1)[5], 1);
    ASSERT_NE(m_dataSet->pixelwise()->labelMap->components().get<FrameInfoDataComponent>(), nullptr);

    // The table lists the newest first; choosing a row jumps there; choosing the current row does nothing.
    undo->refreshTable();
    QTableWidget* table = undo->table();
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), "Paint Spleen");
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_EQ(table->item(2, 0)->foreground().color(), QColor("White")) << "older than the current level";
    EXPECT_EQ(table->item(1, 0)->foreground().color(), QColor("Gray"));
    table->setCurrentCell(0, 0);
    EXPECT_EQ(undo->currentLevel(0), 2u);
    EXPECT_EQ(labels(1)[6], 2);
    table->setCurrentCell(0, 1);
    EXPECT_EQ(undo->currentLevel(0), 2u);

    undo->previous();
    undo->previous();
    labels(0)[0] = 7;
    undo->recordUndoLevel("Paint Artery", {0});
    EXPECT_EQ(undo->levelNames(0), names({"Load", "Paint Artery"}));
    undo->next();
    EXPECT_EQ(undo->currentLevel(0), 1u) << "nothing left to redo";
}

TEST_F(UndoActionTest, AgesChangeUnitAtTheLimits)
{
    struct Case
    {
        std::uint64_t milliseconds;
        char const* text;
    };
    for (Case const& c : {Case{0, "0s ago"}, Case{60999, "60s ago"}, Case{61000, "1m ago"}, Case{3600999, "60m ago"}, Case{3601000, "1h ago"}})
        EXPECT_EQ(UndoAction::ageText(c.milliseconds), c.text) << c.milliseconds;

    open(*undo);
    now += 61000;
    undo->refreshTable();
    EXPECT_EQ(undo->table()->item(0, 1)->text(), "1m ago");
}

TEST_F(UndoActionTest, UncheckedRecordingRecordsNothingButLoadStill)
{
    undo->enabledBox()->setChecked(false);
    open(*undo);
    undo->recordUndoLevel("Paint Liver", {0});
    EXPECT_EQ(undo->levelNames(0), names({"Load"}));

    Properties settings;
    undo->configuration(&settings);
    auto other = makeTool();
    other->configure(&settings);
    EXPECT_FALSE(other->enabledBox()->isChecked());
}

TEST_F(UndoActionTest, UnsavedEditsAreOfferedWhenTheDatasetOpensAgain)
{
    open(*undo);
    labels(0)[3] = 1;
    undo->recordUndoLevel("Paint Liver", {0});
    labels(0)[4] = 2;
    undo->recordUndoLevel("Paint Spleen", {0});
    // The dataset goes without a save (the save failed and the user went on): the files stay.
    close(*undo);
    waitForDeletions();
    EXPECT_TRUE(UndoStackFolders::hasStoredFiles(datasetFolder()));
    undo.reset();
    labels(0)[3] = 0;
    labels(0)[4] = 0;

    // Another dataset's leftovers are neither offered nor removed.
    QString const otherFolder = *UndoStackFolders::datasetFolder(m_base.path(), *m_fixture.project, "OtherDataset2");
    QDir().mkpath(otherFolder + "/undos_layer_0");
    QFile(otherFolder + "/undos_layer_0/5.level").open(QIODevice::WriteOnly);

    RestoreAnswer answer("Restore");
    auto next = makeTool();
    open(*next);
    EXPECT_EQ(answer.asked, 1);
    EXPECT_EQ(next->levelNames(0), names({"Load", "Paint Liver", "Paint Spleen"}));
    EXPECT_EQ(next->currentLevel(0), 2u);
    EXPECT_EQ(labels(0)[3], 1);
    EXPECT_EQ(labels(0)[4], 2);
    EXPECT_EQ(next->levelNames(1), names({"Load"})) << "a layer without stored levels starts afresh";
    EXPECT_TRUE(QFile::exists(otherFolder + "/undos_layer_0/5.level"));

    // Undo keeps working on the restored stack, and a save lets the files go with the dataset.
    next->previous();
    EXPECT_EQ(labels(0)[4], 0);
    m_dataSet->saved.emitSignal();
    close(*next);
    waitForDeletions();
    EXPECT_FALSE(UndoStackFolders::hasStoredFiles(datasetFolder()));
}

TEST_F(UndoActionTest, DiscardRemovesTheDatasetsFilesAndOffersNothingAgain)
{
    open(*undo);
    labels(0)[3] = 1;
    undo->recordUndoLevel("Paint Liver", {0});
    undo.reset();
    QString const otherFolder = *UndoStackFolders::datasetFolder(m_base.path(), *m_fixture.project, "OtherDataset2");
    QDir().mkpath(otherFolder + "/undos_layer_0");
    QFile(otherFolder + "/undos_layer_0/5.level").open(QIODevice::WriteOnly);

    // The second opening finds nothing left to offer; another dataset's stored levels stay for when it opens.
    for (char const* button : {"Discard", "Restore"})
    {
        RestoreAnswer answer(button);
        auto next = makeTool();
        open(*next);
        EXPECT_EQ(answer.asked, QString(button) == "Discard" ? 1 : 0) << button;
        EXPECT_EQ(next->levelNames(0), names({"Load"}));
        EXPECT_FALSE(UndoStackFolders::hasStoredFiles(datasetFolder()));
        close(*next);
    }
    waitForDeletions();
    EXPECT_TRUE(QFile::exists(otherFolder + "/undos_layer_0/5.level"));
}

// While the user is asked, the dataset goes from the tool and comes back (a lock that runs out and is taken again):
// no second question opens, the answer restores the stacks for the dataset asked about, and their files stay.
TEST_F(UndoActionTest, ADatasetChangeWhileAskedOpensNoSecondQuestion)
{
    open(*undo);
    labels(0)[3] = 1;
    undo->recordUndoLevel("Paint Liver", {0});
    undo.reset();
    labels(0)[3] = 0;

    auto next = makeTool();
    int asked = 0;
    QtHelpers::DialogAnswerer const previous =
        QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::MessageBox, [&](QtHelpers::DialogRequest const& request) {
            if (++asked == 1)
            {
                close(*next);
                open(*next);
            }
            for (QAbstractButton* button : static_cast<QMessageBox*>(request.widget)->buttons())
                if (button->text() == "Restore")
                    button->click();
            return std::optional(QtHelpers::DialogAnswer{});
        });
    open(*next);
    QtHelpers::setDialogAnswerer(previous);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(next->levelNames(0), names({"Load", "Paint Liver"}));
    EXPECT_EQ(labels(0)[3], 1);
    close(*next);
    waitForDeletions();
    EXPECT_TRUE(UndoStackFolders::hasStoredFiles(datasetFolder())) << "the restored and unsaved stroke's files are gone";
}

TEST_F(UndoActionTest, DamagedStoredStackIsRefusedAndTheUserTold)
{
    open(*undo);
    labels(0)[3] = 1;
    undo->recordUndoLevel("Paint Liver", {0});
    undo.reset();
    QDirIterator levels(datasetFolder(), {"*.level"}, QDir::Files, QDirIterator::Subdirectories);
    while (levels.hasNext())
    {
        QFile file(levels.next());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not an undo level");
    }

    RestoreAnswer answer("Restore");
    auto next = makeTool();
    open(*next);
    EXPECT_EQ(answer.asked, 2) << "the question, then the error";
    EXPECT_TRUE(answer.texts.last().contains("could not be restored"));
    EXPECT_EQ(next->levelNames(0), names({"Load"}));
    EXPECT_EQ(next->currentLevel(0), 0u);
}

TEST_F(UndoActionTest, StacksOfARunningInstanceAreNoLeftoversAndUnsafeFoldersStayInMemory)
{
    open(*undo);
    labels(0)[3] = 1;
    undo->recordUndoLevel("Paint Liver", {0});

    // A second panel on the same dataset while the first still runs: no question, stacks in memory.
    {
        RestoreAnswer answer("Restore");
        auto second = makeTool();
        open(*second);
        EXPECT_EQ(answer.asked, 0);
        EXPECT_EQ(second->levelNames(0), names({"Load"}));
        close(*second);
    }
    EXPECT_TRUE(UndoStackFolders::hasStoredFiles(datasetFolder()));

    // Identifiers that would leave the folder, and projects without path, get no folder.
    struct Case
    {
        char const* what;
        QString path;
        QString id;
    };
    for (Case const& c : {Case{"parent", "/projects/lungs", ".."}, Case{"slash", "/projects/lungs", "a/b"}, Case{"empty id", "/projects/lungs", ""},
                          Case{"no path", "", "ScanDataset01"}})
    {
        m_fixture.project->settings.path = c.path;
        EXPECT_FALSE(UndoStackFolders::datasetFolder(m_base.path(), *m_fixture.project, c.id)) << c.what;
    }
}

// Only remote projects keep label-map versions: no history group and no request here.
TEST_F(UndoActionTest, ProjectWithoutServerHasNoLabelMapHistory)
{
    open(*undo);
    EXPECT_EQ(undo->historyTable(), nullptr);
    EXPECT_TRUE(undo->retrieveAllLabelMapVersions().empty());
    EXPECT_FALSE(undo->restorelabelMapVersion(1));
}
