/*
 * Drives the import dialog through its project, data list, DICOM and other-files pages as a user
 * would, then checks what it hands back and what lands in the project. Most tests give runDialog a
 * function that works the widgets inside the dialog; it yields an import choice and the state to
 * remember, and applyToProject then carries the choice out. Message boxes, menus and file pickers
 * are answered by the fixture, which records their texts in `boxes`, `menuEntries`, `pickerKeys`
 * and `pickerStarts`. Because `boxes` keeps growing within a test, steps that check a later
 * message clear it first. Test images and DICOM series are written below the fixture's root
 * folder, so expected paths are built from it.
 */
#include "tests/io/gui/ImportGuiFixture.h"

#include "export/ExportRun.h"
#include "export/gui/ExportScreenRules.h"
#include "files/PathLoading.h"
#include "database/DatabaseView.h"
#include "io/ProjectImportFlow.h"
#include "model/DataDescriptor.h"
#include "model/ProjectHelpers.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "sdk/dicom/DicomBrowserModel.h"
#include "sdk/dicom/gui/DicomBrowser.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/export/RunFixtures.h"
#include "tests/io/ImportTestSupport.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/gui/Rendering.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

namespace Ombrelix::ImportGui {
namespace {

using namespace Import;

// Finds a widget by type and object name and records a test failure if there is none. A null name
// matches a child of that type whatever it is called, which is how the DICOM browser and the file
// browser are fetched. The check is an EXPECT because an ASSERT cannot be used in a function that
// returns a value.
template <class Widget = QWidget>
Widget* child(QObject const& parent, char const* name)
{
    auto* found = parent.findChild<Widget*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Writes each choice as "text=data". The data of the copy choices is a boolean, so "Copy datasets
// to project=true" shows in one string both the wording and the value behind it.
QStringList comboTexts(QComboBox const& box)
{
    QStringList texts;
    for (int i = 0; i < box.count(); ++i)
        texts << box.itemText(i) + "=" + box.itemData(i).toString();
    return texts;
}

/// "text|tooltip" per row, with "!" before a red one.
QStringList rows(QListWidget const& list)
{
    // A row with neither text nor tooltip becomes "|" and is not dropped, so a test can check that
    // two lists stay aligned row by row.
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts << QString(list.item(i)->foreground().color() == Qt::red ? "!" : "") + list.item(i)->text() + "|" + list.item(i)->toolTip();
    return texts;
}

/// Presses and releases the left button at the point of the widget, as the mouse would.
void clickAt(QWidget* widget, QPoint const& point)
{
    // sendEvent delivers each event before it returns, so the effect of the click can be checked
    // on the next line. On release the left button is still the one that caused the event, but it
    // no longer counts among the buttons held down.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    {
        QMouseEvent event(type, point, widget->mapToGlobal(point), Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

// The file types the other-files page leaves out even when no server limits the choice: for a
// local project, and for a remote one that uploads in the project's own format.
std::set<QString> const baseBlacklist{"csv", "oxw", "py", "json"};

// These keys are what the dialog state stores between runs, so changing one would make a stored
// state open on another page.
TEST(ImportDialogTabs, KeysOfThePages)
{
    EXPECT_EQ(tabToString(ProjectTab), "project");
    EXPECT_EQ(tabToString(DataListTab), "dataList");
    EXPECT_EQ(tabToString(DicomTab), "dicom");
    EXPECT_EQ(tabToString(FilesTab), "files");
    // Values just outside the four tabs, on both sides, give an empty key instead of the name of
    // some real page.
    EXPECT_EQ(tabToString(Tab(4)), "");
    EXPECT_EQ(tabToString(Tab(-1)), "");
}

// Opens the dialog once per stored key and cancels it at once. Cancelling discards the choice but
// still returns the page and the folder, so the next dialog can start from them.
TEST_F(ImportGuiTest, FirstPageFromTheStoredStateAndStateOfACancelledDialog)
{
    // One stored key with the page index and checked button it must lead to, and the key that is
    // stored again when the dialog closes untouched.
    struct Case
    {
        QString tab;
        int page;
        char const* checkedButton;
        std::string storedTab;
    };
    // The last two rows are the special ones: "files" and an empty key both open page 2, the DICOM
    // page. The state then says "dicom", because it records the page shown and not the key passed
    // in.
    Case const cases[] = {{"project", 0, "SwitchToProjectImport", "project"},
                          {"dataList", 1, "SwitchToTextFile", "dataList"},
                          {"dicom", 2, "SwitchToDicom", "dicom"},
                          {"files", 2, "SwitchToDicom", "dicom"},
                          {"", 2, "SwitchToDicom", "dicom"}};
    QString const folder = m_root.path() + "/files";
    QDir().mkpath(folder);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.tab.toStdString());
        // The folder goes in as the last argument and must come back unchanged in the state's
        // directory, although no page was used to browse it.
        auto const [choice, state] = runDialog(
            target(), c.tab,
            [&](QDialog& dialog) {
                EXPECT_EQ(child<QStackedWidget>(dialog, "tabs")->currentIndex(), c.page);
                EXPECT_TRUE(child<QPushButton>(dialog, c.checkedButton)->isChecked());
                EXPECT_EQ(dialog.windowTitle(), "Data Import");
                // The cast turns the enum into the int that the driving function has to return;
                // functions that also return dialog.result() need it so that both returns have one
                // type.
                return int(QDialog::Rejected);
            },
            folder);
        EXPECT_TRUE(std::holds_alternative<ImportCancelled>(choice));
        EXPECT_EQ(state.tab, c.storedTab);
        EXPECT_EQ(state.directory, folder.toStdString());
    }

    // The page current at the end is stored, whichever opened first.
    auto const [choice, state] = runDialog(target(), "project", [](QDialog& dialog) {
        // Only switching to the files page during the dialog stores "files"; opening with that key
        // does not, as the cases above show.
        child<QPushButton>(dialog, "SwitchToFiles")->click();
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(state.tab, "files");
}

TEST_F(ImportGuiTest, ALocalProjectCopiesFilesAndLinksDicomAndListsByDefault)
{
    // The empty key opens the DICOM page, yet the widgets of the other pages can be checked as
    // well, since all pages exist from the start. isHidden is used because it tells whether a
    // widget itself was hidden, whereas isVisible would also be false on a page that is not
    // current.
    runDialog(target(), "", [](QDialog& dialog) {
        auto* files = child<QComboBox>(dialog, "filesCopyChoice");
        EXPECT_EQ(comboTexts(*files), (QStringList{"Link to original location=false", "Copy datasets to project=true"}));
        // Index 1 is the entry with data true, so plain files are copied by default, while the
        // DICOM and list pages below start at index 0 and link.
        EXPECT_EQ(files->currentIndex(), 1);
        auto* dicom = child<QComboBox>(dialog, "dicomCopyChoice");
        EXPECT_EQ(comboTexts(*dicom), comboTexts(*files));
        EXPECT_EQ(dicom->currentIndex(), 0);
        EXPECT_FALSE(dicom->isHidden());
        auto* list = child<QComboBox>(dialog, "listCopyOrLink");
        EXPECT_EQ(comboTexts(*list), comboTexts(*files));
        EXPECT_EQ(list->currentIndex(), 0);
        EXPECT_FALSE(list->isHidden());
        // The copy choice of the list page is shown but disabled, and so is its import button,
        // until a list has been read.
        EXPECT_FALSE(list->isEnabled());
        EXPECT_FALSE(child<QPushButton>(dialog, "ListImport")->isEnabled());
        EXPECT_TRUE(child<QGroupBox>(dialog, "groupBoxDadoru")->isHidden());
        EXPECT_FALSE(child<QLabel>(dialog, "listImportHelpSegmentation")->isHidden());
        EXPECT_TRUE(child<QComboBox>(dialog, "segmentationChoice")->isHidden());
        EXPECT_EQ(child<ImportFilesWidget>(dialog, nullptr)->extensionBlacklist(), baseBlacklist);
        // The DICOM browser's own buttons give way to the row of the import dialog.
        EXPECT_TRUE(child<QWidget>(dialog, "buttonBox")->isHidden());
        EXPECT_EQ(child<QPushButton>(dialog, "dicomImport")->text(), "Import");
        return int(QDialog::Rejected);
    });

    // A project without segmentation hides the help on label maps.
    auto const landmarksOnly = Project::dummyProject(Project::GeometricAnnotations, {}, ProjectFolderFixture::pointLayer());
    // This project has only a layer of points, so there is nothing a label map in the list could
    // be imported into.
    runDialog(*landmarksOnly, "dataList", [](QDialog& dialog) {
        EXPECT_TRUE(child<QLabel>(dialog, "listImportHelpSegmentation")->isHidden());
        return int(QDialog::Rejected);
    });
}

TEST_F(ImportGuiTest, ARemoteProjectUploadsAndLeavesOutWhatItsServerCannotRead)
{
    Project remote(false, Project::Remote, nullptr);
    // The server names loaders, not file extensions. The dialog has to translate these two into
    // the extensions it may offer, here the NIfTI and DICOM ones.
    remote.serverInfo.supportedDataSourceLoaders = {"IO.NiftiIo", "DICOM.DicomIOAlgorithmFile"};
    QString const seriesFolder = m_root.path() + "/series";
    ASSERT_FALSE(IoTest::writeDicomSeries(seriesFolder, "1.2.826.0.1.3680043.8.498.201", "Jane", "", "", 2).isEmpty());

    auto const [choice, state] = runDialog(remote, "", [&](QDialog& dialog) {
        // With a remote project there is no choice between linking and copying for DICOM and
        // lists, so both boxes are hidden. The import at the end of this test still comes out with
        // `copy` set.
        EXPECT_TRUE(child<QComboBox>(dialog, "dicomCopyChoice")->isHidden());
        EXPECT_TRUE(child<QComboBox>(dialog, "listCopyOrLink")->isHidden());
        auto* files = child<QComboBox>(dialog, "filesCopyChoice");
        // The same combo box gets other wording, but its data keep their meaning: false takes the
        // file as it is, true converts it first.
        EXPECT_EQ(comboTexts(*files), (QStringList{"Upload original file=false", "Upload as OmbrelixFile=true"}));
        EXPECT_EQ(files->currentIndex(), 0);
        auto* browser = child<ImportFilesWidget>(dialog, nullptr);
        std::set<QString> const serverBlacklist = browser->extensionBlacklist();
        // "csv" and "json" are left out for every project; the other four are left out only
        // because none of the server's two loaders reads them.
        for (char const* unreadable : {"csv", "json", "mha", "nrrd", "png", "oxf"})
            EXPECT_TRUE(serverBlacklist.count(unreadable)) << unreadable;
        // "nii.gz" is checked beside "nii" because it is a double extension, which a lookup by the
        // last suffix alone would see as "gz".
        for (char const* readable : {"nii", "nii.gz", "dcm"})
            EXPECT_FALSE(serverBlacklist.count(readable)) << readable;
        // Once files are converted before the upload, it no longer matters which originals the
        // server can read, so the list shrinks to the base set. Switching back must restore the
        // server's list exactly, which shows that it is computed again and not merely added to.
        files->setCurrentIndex(1);
        EXPECT_EQ(browser->extensionBlacklist(), baseBlacklist);
        files->setCurrentIndex(0);
        EXPECT_EQ(browser->extensionBlacklist(), serverBlacklist);

        auto* dicom = child<DicomBrowser>(dialog, nullptr);
        EXPECT_TRUE(dicom->load(seriesFolder));
        dicom->browserModel().setSelected(0, true);
        child<QPushButton>(dialog, "dicomImport")->click();
        return dialog.result();
    });
    auto const* files = std::get_if<ImportFiles>(&choice);
    ASSERT_NE(files, nullptr);
    // The series consists of two files but yields a single entry: the page imports series, not
    // files.
    EXPECT_EQ(files->entries.size(), 1u);
    EXPECT_TRUE(files->copy);
}

TEST_F(ImportGuiTest, TheProjectPageYieldsThePathAndTheTickedOptions)
{
    // The list of recent projects outlives a single dialog, so it is emptied before the three
    // known entries go in. Each push goes to the front, which makes the order Old, Atlas, Target.
    ProjectHelpers::clearRecent();
    ProjectHelpers::pushToRecentFront("Target", target().settings.path);
    ProjectHelpers::pushToRecentFront("Atlas", "/data/atlas");
    ProjectHelpers::pushToRecentFront("Old", "/data/old");
    // Stands in for the user at the popup menu: it keeps the entries offered and picks index 1.
    // With the menu showing "Old" and "Atlas", that is "Atlas", whose path must then appear in the
    // line edit.
    m_answers.answer(Kind::Menu, [this](QtHelpers::DialogRequest const& request) {
        menuEntries = request.options;
        QtHelpers::DialogAnswer answer;
        answer.index = 1;
        return answer;
    });
    // The blanks around the path and the slash at its end are deliberate. They must reach the
    // request unchanged, since a folder name may begin or end with a blank.
    answerPickers(Kind::ExistingDirectory, " /data/other project/ ");

    auto const [choice, state] = runDialog(target(), "project", [&](QDialog& dialog) {
        auto* start = child<QPushButton>(dialog, "StartProjectImport");
        start->click();
        // The result starts out as Rejected, so this shows that the click on the start button did
        // not accept the dialog while the path was empty.
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << "an empty path does nothing";

        child<QToolButton>(dialog, "OtherProjectRecent")->click();
        EXPECT_EQ(child<QLineEdit>(dialog, "OtherProjectPath")->text(), "/data/atlas");
        // The folder chooser starts at the folder typed in.
        child<QLineEdit>(dialog, "OtherProjectPath")->setText(m_root.path());
        child<QToolButton>(dialog, "OtherProjectSelect")->click();

        auto* addNew = child<QCheckBox>(dialog, "AddNew");
        // A single click on "AddNew" disables the two options that depend on it, "ForceCopy" and
        // "CopyLabelData".
        addNew->click();
        EXPECT_FALSE(child<QCheckBox>(dialog, "ForceCopy")->isEnabled());
        EXPECT_FALSE(child<QCheckBox>(dialog, "CopyLabelData")->isEnabled());
        child<QCheckBox>(dialog, "PreserveTags")->click();
        dialog.resize(900, 560);
        TestSupport::saveRendering(dialog, "import-project");
        start->click();
        return dialog.result();
    });
    // The target itself was pushed as a recent project but is not offered, as importing a project
    // into itself makes no sense.
    EXPECT_EQ(menuEntries, (QStringList{"Old", "Atlas"}));
    EXPECT_EQ(pickerKeys, (std::vector<QString>{"ImportProjectPath: Ombrelix Dadoru Project"}));
    EXPECT_EQ(pickerStarts, std::vector<QString>{m_root.path()});
    auto const* request = std::get_if<ImportProject>(&choice);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->path, " /data/other project/ ");
    // The comparison is exact, so no bit may be set beyond these two. CopyLabelData is among them
    // although its check box was disabled above: a disabled box keeps its tick and still counts.
    EXPECT_EQ(request->options.toInt(), Project::CopyLabelData | Project::UpdateExisting);
    EXPECT_EQ(state.tab, "project");
}

/// Images "a.nii" and "b.nii" and the label "dadoru/a.nii" (8 x 6 pixels, unsigned bytes) in "files".
class ImportFilesTest : public ImportGuiTest
{
protected:
    void SetUp() override
    {
        ImportGuiTest::SetUp();
        m_files = m_root.path() + "/files";
        // The label sits in a subfolder and shares the name "a.nii" with an image, so tests must
        // tell the two apart by their whole path. mkpath runs for every name because the subfolder
        // does not exist before the third.
        for (QString const name : {"a.nii", "b.nii", "dadoru/a.nii"})
        {
            // 48 values fill the 8 x 6 x 1 pixels. Labels hold 1 and images 7, so the two kinds
            // differ in content as well as in place.
            std::vector<unsigned char> values(48, name.startsWith("dadoru") ? 1 : 7);
            QDir().mkpath(QFileInfo(m_files + "/" + name).absolutePath());
            ASSERT_TRUE(IoTest::writeImage(*IoTest::set(IoTest::frame<unsigned char>({8, 6, 1}, values)), m_files + "/" + name));
        }
    }

    QString m_files;
};

TEST_F(ImportFilesTest, TheDataListPageShowsEachLineAndImportsTheAcceptedOnes)
{
    QFile list(m_files + "/list.txt");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // Four lines cover the cases: an image alone, an image with its label, a file that does not
    // exist, and a repeated image. The third line ends in "\r\n" to show that the carriage return
    // does not become part of the file name.
    list.write("b.nii\na.nii;dadoru/a.nii\nmissing.nii\r\nb.nii\n");
    list.close();
    answerPickers(Kind::OpenFile, list.fileName());

    auto const [choice, state] = runDialog(target(), "dataList", [&](QDialog& dialog) {
        child<QToolButton>(dialog, "SelectDataList")->click();
        EXPECT_EQ(child<QLineEdit>(dialog, "dataListLineEdit")->text(), list.fileName());
        // Relative names are resolved against the folder of the list and shown as full paths. Of
        // the two lines naming "b.nii", the first stays acceptable and the second is marked as the
        // duplicate.
        EXPECT_EQ(rows(*child<QListWidget>(dialog, "DatasList")),
                  (QStringList{m_files + "/b.nii|This file might be imported.", m_files + "/a.nii|This file might be imported.",
                               "!" + m_files + "/missing.nii|This file does not exist.", "!" + m_files + "/b.nii|This file is a duplicate."}));
        // The label list gets a row for every line, empty where the line names no label, so that
        // row n in both lists belongs to the same line. Only the second line has a label here.
        EXPECT_EQ(rows(*child<QListWidget>(dialog, "DadoruList")),
                  (QStringList{"|", m_files + "/dadoru/a.nii|This file might be imported.", "|", "|"}));
        EXPECT_FALSE(child<QGroupBox>(dialog, "groupBoxDadoru")->isHidden());
        EXPECT_TRUE(child<QPushButton>(dialog, "ListImport")->isEnabled());
        dialog.resize(900, 560);
        TestSupport::saveRendering(dialog, "import-data-list");
        // Lists are linked by default; index 1 switches to copying, which is what the check of
        // `copy` after the dialog relies on.
        child<QComboBox>(dialog, "listCopyOrLink")->setCurrentIndex(1);
        child<QPushButton>(dialog, "ListImport")->click();
        return dialog.result();
    });
    EXPECT_EQ(pickerKeys, (std::vector<QString>{"importDataList: Import Data List"}));
    auto const* files = std::get_if<ImportFiles>(&choice);
    ASSERT_NE(files, nullptr);
    // Four lines shrink to two entries: the file that does not exist is dropped and both lines for
    // "b.nii" merge into one. The entries keep the order in which the datasets first appear.
    ASSERT_EQ(files->entries.size(), 2u);
    EXPECT_EQ(files->entries[0].path, m_files + "/b.nii");
    EXPECT_EQ(files->entries[0].labelMapPath, "");
    EXPECT_EQ(files->entries[1].path, m_files + "/a.nii");
    EXPECT_EQ(files->entries[1].labelMapPath, m_files + "/dadoru/a.nii");
    // What a refusal names: the line (the last naming the dataset, whose label map it takes) and the label map as listed.
    EXPECT_EQ(files->entries[0].listLine, 4);
    EXPECT_EQ(files->entries[1].listLine, 2);
    EXPECT_EQ(files->entries[1].listedLabelMapPath, "dadoru/a.nii");
    EXPECT_EQ(files->entries[1].loaderId, "");
    EXPECT_TRUE(files->copy);
    // The list page offers no choice of layers, so its import goes to all pixelwise layers.
    EXPECT_EQ(files->layersToModify, Project::AllPixelwiseLayers);

    applyToProject(target(), choice, nullptr);
    EXPECT_EQ(boxes, (std::vector<QString>{"Data Import: 2 datasets have been imported.\n1 label map has been imported."}));
    EXPECT_EQ(target().descriptors.size(), 2u);
}

// The list that the Database screen's "Create Data List" writes: a header, quoted fields and a column of geometric
// annotations, which the page names as left out.
TEST_F(ImportFilesTest, AListWrittenByCreateDataListImportsItsImagesAndLabels)
{
    QFile list(m_files + "/created.txt");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The header tells the columns apart, which is why three fields per line are fine here, while
    // a list without header is refused for the same count. The last line has no line break at its
    // end and must still be read.
    list.write("Data;Segmentation;GeometricAnnotations\n\"a.nii\";dadoru/a.nii;geometricAnnotations/a.txt");
    list.close();
    answerPickers(Kind::OpenFile, list.fileName());

    auto const [choice, state] = runDialog(target(), "dataList", [&](QDialog& dialog) {
        // The note about left-out columns is hidden before a list is read and shown afterwards, so
        // it depends on the content of the list.
        EXPECT_TRUE(child<QLabel>(dialog, "dataListNote")->isHidden());
        child<QToolButton>(dialog, "SelectDataList")->click();
        EXPECT_EQ(rows(*child<QListWidget>(dialog, "DatasList")), (QStringList{m_files + "/a.nii|This file might be imported."}));
        EXPECT_EQ(rows(*child<QListWidget>(dialog, "DadoruList")), (QStringList{m_files + "/dadoru/a.nii|This file might be imported."}));
        EXPECT_FALSE(child<QLabel>(dialog, "dataListNote")->isHidden());
        dialog.resize(900, 560);
        TestSupport::saveRendering(dialog, "import-created-data-list");
        child<QPushButton>(dialog, "ListImport")->click();
        return dialog.result();
    });
    // Leaving out the annotation column is told by the note on the page alone; no message box may
    // interrupt the import.
    EXPECT_TRUE(boxes.empty());
    auto const* files = std::get_if<ImportFiles>(&choice);
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->entries.size(), 1u);
    EXPECT_EQ(files->entries[0].path, m_files + "/a.nii");
    EXPECT_EQ(files->entries[0].labelMapPath, m_files + "/dadoru/a.nii");
}

TEST_F(ImportFilesTest, ADataListWithThreeFieldsLeavesNothingToImport)
{
    QFile list(m_files + "/list.txt");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The first two lines are valid and the third has one field too many. The scan stops there
    // with an error box, so two rows are already in the list when it ends.
    list.write("a.nii\nb.nii\na.nii;b.nii;dadoru/a.nii\n");
    list.close();

    auto const [choice, state] = runDialog(target(), "dataList", [&](QDialog& dialog) {
        child<QLineEdit>(dialog, "dataListLineEdit")->setText(list.fileName());
        EXPECT_EQ(child<QListWidget>(dialog, "DatasList")->count(), 2);
        EXPECT_FALSE(child<QPushButton>(dialog, "ListImport")->isEnabled()) << "keeps its state from before the scan";
        // The list of only red rows can be imported, and yields nothing.
        list.open(QIODevice::WriteOnly);
        list.write("gone.nii\nmissing.nii\n");
        list.close();
        child<QLineEdit>(dialog, "dataListLineEdit")->setText(list.fileName());
        EXPECT_EQ(child<QListWidget>(dialog, "DatasList")->count(), 2) << "the same text starts no new scan";
        // Setting a line edit to the text it already has signals no change. The rewritten list is
        // therefore copied to a new name, which gives a text that differs and makes the page scan
        // again.
        QFile::copy(list.fileName(), m_files + "/again.txt");
        child<QLineEdit>(dialog, "dataListLineEdit")->setText(m_files + "/again.txt");
        EXPECT_EQ(rows(*child<QListWidget>(dialog, "DatasList")),
                  (QStringList{"!" + m_files + "/gone.nii|This file does not exist.", "!" + m_files + "/missing.nii|This file does not exist."}));
        // A scan that reaches the end enables the button even if every row is red, in contrast to
        // the scan above that broke off. The click then gives an ImportFiles choice without
        // entries, not a cancelled one.
        EXPECT_TRUE(child<QPushButton>(dialog, "ListImport")->isEnabled());
        child<QPushButton>(dialog, "ListImport")->click();
        return dialog.result();
    });
    // Still just the one box from the first scan: files that do not exist are reported by their
    // red rows and not by a message.
    EXPECT_EQ(boxes, (std::vector<QString>{"Error in Data List Import: Each line should only contain one or two paths."}));
    auto const* files = std::get_if<ImportFiles>(&choice);
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(files->entries.empty());
    applyToProject(target(), choice, nullptr);
    EXPECT_EQ(boxes.size(), 1u) << "an empty list imports nothing and sums nothing up";
}

TEST_F(ImportFilesTest, TheOtherFilesPageImportsTheSelectedFilesSorted)
{
    // The temporary object creates an empty file and closes it at the end of the statement. Its
    // extension is on the blacklist, so the page must not list it.
    QFile(m_files + "/notes.json").open(QIODevice::WriteOnly);
    auto const [choice, state] = runDialog(
        target(), "",
        [&](QDialog& dialog) {
            child<QPushButton>(dialog, "SwitchToFiles")->click();
            auto* browser = child<ImportFilesWidget>(dialog, nullptr);
            // The listing can still be running when the page has just been opened, so it must be
            // finished before the entries are read or selected.
            EXPECT_TRUE(waitForListing(*browser));
            auto* entries = child<QListWidget>(*browser, "entries");
            QStringList names;
            for (int i = 0; i < entries->count(); ++i)
                names << entries->item(i)->text();
            EXPECT_EQ(names, (QStringList{"dadoru", "a.nii", "b.nii"})) << "folders first, blacklisted files left out";
            // Row 0 is the folder, so rows 2 and 1 are "b.nii" and "a.nii". They are selected in
            // reverse order to show that the entries come out sorted by path and not in the order
            // of the clicks.
            entries->item(2)->setSelected(true);
            entries->item(1)->setSelected(true);
            dialog.resize(900, 560);
            TestSupport::saveRendering(dialog, "import-other-files");

            child<QToolButton>(*browser, "copyOrLinkInfo")->click();
            EXPECT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(boxes.back().startsWith("Copy or Link: The selected files can either be referenced from the project or copied"));
            EXPECT_TRUE(boxes.back().endsWith("If your are unsure which one to pick, choose 'Copy datasets to project'."));
            // Removes the help text, so that the check after the import finds the summary as the
            // only box.
            boxes.clear();
            child<QPushButton>(*browser, "importButton")->click();
            EXPECT_FALSE(browser->isListing());
            return dialog.result();
        },
        m_files);
    EXPECT_EQ(state.tab, "files");
    auto const* files = std::get_if<ImportFiles>(&choice);
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->entries.size(), 2u);
    EXPECT_EQ(files->entries[0].path, m_files + "/a.nii");
    EXPECT_EQ(files->entries[1].path, m_files + "/b.nii");
    EXPECT_TRUE(files->copy);

    applyToProject(target(), choice, nullptr);
    EXPECT_EQ(boxes, (std::vector<QString>{"Data Import: 2 datasets have been imported."}));
    ASSERT_EQ(target().descriptors.size(), 2u);
    // The files page copies by default, so the dataset must point to the project's own copy and
    // not to the file that was selected.
    EXPECT_TRUE(target().descriptors[0]->dataSource.isOwnedByProject(target()));
}

// Skips the dialog and hands applyToProject a choice built by hand. Twenty files give the import
// enough steps for the cancellation to arrive before the last one.
TEST_F(ImportFilesTest, ACancelledImportEndsWithoutSummary)
{
    ImportFiles files;
    files.copy = true;
    for (int i = 0; i < 20; ++i)
    {
        QString const path = m_files + QString("/many/%1.nii").arg(i);
        QDir().mkpath(m_files + "/many");
        ASSERT_TRUE(IoTest::writeImage(*IoTest::set(IoTest::frame<unsigned char>({8, 6, 1}, std::vector<unsigned char>(48, 7))), path));
        Entry entry;
        entry.path = path;
        files.entries.push_back(entry);
    }
    // Cancels the progress dialog as soon as it shows.
    QTimer canceller;
    // applyToProject blocks until it is done, so the cancelling has to come from within its event
    // processing. A timer with interval 0 fires whenever events are handled and looks through the
    // top-level windows for a visible progress dialog.
    QObject::connect(&canceller, &QTimer::timeout, [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<QProgressDialog*>(window); progress && progress->isVisible())
                progress->cancel();
    });
    canceller.start(0);
    applyToProject(target(), files, nullptr);
    // How many files get in before the cancellation depends on timing, so only an upper bound is
    // checked. Neither a summary nor an error box may follow.
    EXPECT_LT(target().descriptors.size(), 20u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ImportGuiTest, TheDicomPageImportsTheCheckedSeriesAsTheyLoadDirectly)
{
    QString const folder = m_root.path() + "/study";
    QString const ctUid = "1.2.826.0.1.3680043.8.498.301";
    QString const segUid = "1.2.826.0.1.3680043.8.498.302";
    ASSERT_FALSE(IoTest::writeDicomSeries(folder + "/ct", ctUid, "Jane", "", "", 3).isEmpty());
    // The second series is a single image of modality "Seg", which is what makes the page offer
    // the choice of segmentation layers.
    ASSERT_FALSE(IoTest::writeDicomSeries(folder + "/seg", segUid, "Jane", "", "", 1, "Seg").isEmpty());

    auto const [choice, state] = runDialog(target(), "dicom", [&](QDialog& dialog) {
        auto* browser = child<DicomBrowser>(dialog, nullptr);
        EXPECT_TRUE(browser->load(folder)) << browser->errorText().toStdString();
        DicomBrowserModel& model = browser->browserModel();
        EXPECT_EQ(model.rowCount(), 2);
        // The rows are accessed by index below, so a wrong count ends the dialog here, after the
        // failure has been recorded, instead of reading past the end.
        if (model.rowCount() != 2)
            return int(QDialog::Rejected);
        // The order of the two series in the table is not fixed, so the row is looked up by
        // modality. With two rows, `1 - segRow` is the other one: 0 gives 1 and 1 gives 0.
        int const segRow = model.series()[0]->modality == "Seg" ? 0 : 1;
        auto* segmentation = child<QComboBox>(dialog, "segmentationChoice");
        model.setSelected(segRow, true);
        EXPECT_FALSE(segmentation->isHidden()) << "two pixelwise layers and a segmentation";
        segmentation->setCurrentIndex(1);
        model.setSelected(1 - segRow, true);
        dialog.resize(900, 560);
        TestSupport::saveRendering(dialog, "import-dicom");
        // Unticking the segmentation leaves only the CT series ticked. The layer choice then hides
        // and returns to index 0, so an earlier selection does not quietly apply to images.
        model.setSelected(segRow, false);
        EXPECT_TRUE(segmentation->isHidden());
        EXPECT_EQ(segmentation->currentIndex(), 0) << "back at all layers when hidden";
        // Sets the choice again while it is hidden. The import below must take it over as
        // ActivePixelwiseLayer, which shows that the page reads the value and does not ask whether
        // the box is visible.
        segmentation->setCurrentIndex(1);
        child<QComboBox>(dialog, "dicomCopyChoice")->setCurrentIndex(1);
        child<QPushButton>(dialog, "dicomImport")->click();
        return dialog.result();
    });
    auto const* files = std::get_if<ImportFiles>(&choice);
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->entries.size(), 1u);
    Entry const& entry = files->entries[0];
    EXPECT_EQ(entry.loaderId, "DICOM.DicomIOAlgorithmFolder");
    // The path is a URL and not a plain folder name: it carries the series UID as a subquery, so
    // that the right series is loaded even if the folder holds others.
    Filesystem::Url const url(entry.path.toStdString());
    EXPECT_EQ(url.scheme(), "file");
    EXPECT_EQ(QString::fromStdString(url.toLocalFile()), folder + "/ct");
    EXPECT_EQ(url.findSubquery("series")->value(), ctUid.toStdString());
    EXPECT_TRUE(files->copy);
    EXPECT_EQ(files->layersToModify, Project::ActivePixelwiseLayer) << "hidden choices still count as set";

    applyToProject(target(), choice, nullptr);
    EXPECT_EQ(boxes, (std::vector<QString>{"Data Import: 1 dataset has been imported."}));
    ASSERT_EQ(target().descriptors.size(), 1u);
    auto const imported = target().descriptors[0]->loadImage(nullptr);
    // Loads the same series without the import, from the folder and the UID. Equal voxels then
    // show that neither the URL nor the copying into the project changed the data.
    auto const direct = IO::loadSharedImageSetFromPath(folder + "/ct", "DICOM_SERIES_UID=" + ctUid, nullptr, nullptr);
    ASSERT_NE(imported, nullptr);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(imported->img(0)->slices(), 3);
    EXPECT_EQ(IoTest::values<short>(*imported->mem(0)), IoTest::values<short>(*direct->mem(0)));
}

// On a laptop screen the DICOM table shows each series' patient whole, and the count of images takes no more room than
// its figures need.
TEST_F(ImportGuiTest, TheDicomTableShowsThePatientWholeAndKeepsTheCountNarrow)
{
    QString const folder = m_root.path() + "/study";
    // A long double name in DICOM notation, with "^" between family and given name, needs a wide
    // column and so puts the others under pressure.
    ASSERT_FALSE(IoTest::writeDicomSeries(folder + "/ct", "1.2.826.0.1.3680043.8.498.311", "Fernandez-Oyarzabal^Maria-Guadalupe", "", "", 2).isEmpty());
    (void)runDialog(target(), "dicom", [&](QDialog& dialog) {
        dialog.resize(1300, 650);
        auto* browser = child<DicomBrowser>(dialog, nullptr);
        EXPECT_TRUE(browser->load(folder)) << browser->errorText().toStdString();
        dialog.show();
        // Column widths are settled only when the shown dialog handles its events; measured before
        // that, the sections could still have their initial sizes.
        QCoreApplication::processEvents();
        auto* table = child<QTableView>(*browser, "seriesTable");
        TestSupport::saveRendering(dialog, "import-dicom-1300");
        QHeaderView const* header = table->horizontalHeader();
        QAbstractItemModel const& model = *table->model();
        QFontMetrics const metrics = table->fontMetrics();
        // The patient's cell holds a check box before the name.
        int const patient = metrics.horizontalAdvance(model.index(0, DicomBrowserModel::PatientColumn).data().toString()) + 20;
        EXPECT_GE(header->sectionSize(DicomBrowserModel::PatientColumn), patient) << "the patient's name is cut";
        // The column must fit the wider of the figure and the header text, measured in the font of
        // each. The 40 pixels added in the check below leave room for margins.
        int const count = std::max(metrics.horizontalAdvance(model.index(0, DicomBrowserModel::CountColumn).data().toString()),
                                   header->fontMetrics().horizontalAdvance(model.headerData(DicomBrowserModel::CountColumn, Qt::Horizontal).toString()));
        EXPECT_LE(header->sectionSize(DicomBrowserModel::CountColumn), count + 40) << "the image count takes the room of the names";
        return int(QDialog::Rejected);
    });
}

/// What a dataset of a DICOM import reads: the series UID it names, else the name of the file it names.
QString readsFrom(DataDescriptor const& dataset)
{
    std::string series;
    // An option that is present but empty counts as absent, so a loose file is identified by its
    // file name.
    if (dataset.dataSource.loaderOptions.param("seriesInstanceUID", series) && !series.empty())
        return QString::fromStdString(series);
    return QFileInfo(QString::fromStdString(dataset.dataSource.path)).fileName();
}

/// A folder of two series in subfolders and two objects without series UID in two further subfolders, as the
/// browser lists it: rows "a", "b" and one row of loose files.
struct ScannedFolder
{
    explicit ScannedFolder(QString const& root) : path(root + "/scans")
    {
        // The checks are EXPECTs because an ASSERT returns from the function, which a constructor
        // does not allow. Moving the second loose object into a folder of its own makes the
        // browser gather loose files across folders into one row.
        EXPECT_FALSE(IoTest::writeDicomSeries(path + "/a", a, "Ann", "", "", 2).isEmpty());
        EXPECT_FALSE(IoTest::writeDicomSeries(path + "/b", b, "Ann", "", "", 3).isEmpty());
        EXPECT_FALSE(IoTest::writeDicomSeries(path + "/x", "", "", "", "", 2).isEmpty());
        EXPECT_TRUE(QDir().mkpath(path + "/y"));
        EXPECT_TRUE(QFile::rename(path + "/x/_001.dcm", path + "/y/_001.dcm"));
    }

    QString const path;
    QString const a = "1.2.826.0.1.3680043.8.498.401";
    QString const b = "1.2.826.0.1.3680043.8.498.402";
};

/// Imports the rows of `uids` ("" names the row of loose files) through the DICOM page into `project`, linked.
void importTicked(Project& project, QString const& folder, QStringList const& uids,
                  std::function<std::tuple<Import::ImportChoice, Import::ImportDialogState>(Project const&, QString const&, std::function<int(QDialog&)>)> const& run)
{
    // The dialog is opened through `run` because runDialog belongs to the test fixture, which this
    // free function cannot reach by itself.
    auto const [choice, state] = run(project, "dicom", [&](QDialog& dialog) {
        auto* browser = dialog.findChild<DicomBrowser*>();
        EXPECT_TRUE(browser->load(folder)) << browser->errorText().toStdString();
        DicomBrowserModel& model = browser->browserModel();
        // Rows are matched by their series UID and not by position, as the order in the table is
        // not assumed. The row of loose files has an empty UID, so "" in `uids` selects it.
        for (int row = 0; row < model.rowCount(); ++row)
        {
            QString const uid = QString::fromStdString(model.series()[std::size_t(row)]->seriesInstanceUid);
            if (uid.isEmpty())
            {
                EXPECT_EQ(model.data(model.index(row, DicomBrowserModel::SeriesColumn)).toString(), "Loose files (no series UID)");
            }
            if (uids.contains(uid))
                model.setSelected(row, true);
        }
        // Catches a UID that the browser did not list: it would tick nothing, and the counts would
        // differ.
        EXPECT_EQ(int(model.selectedSeries().size()), uids.size());
        dialog.findChild<QPushButton*>("dicomImport")->click();
        return dialog.result();
    });
    (void)state;
    // The copy choice is left alone, so the datasets link to the scanned files.
    applyToProject(project, choice, nullptr);
}

TEST_F(ImportGuiTest, TheDicomPageImportsExactlyTheTickedRowsEachNamingItsOwnData)
{
    ScannedFolder const scans(m_root.path());
    // The UIDs to tick and what the resulting datasets must read. One ticked row can give several
    // datasets, so the two lists may differ in length.
    struct Case
    {
        QStringList ticked;
        QStringList datasets;    // sorted
    };
    // The last case ticks two rows and expects three datasets: one for series b and one for each
    // loose file. UIDs start with a digit, which sorts before the underscore of the file names.
    std::vector<Case> const cases = {
        {{scans.a}, {scans.a}},
        {{scans.a, scans.b}, {scans.a, scans.b}},
        // Objects without series UID cannot be named by a folder: each file is a dataset of its own.
        {{""}, {"_000.dcm", "_001.dcm"}},
        {{scans.b, ""}, {scans.b, "_000.dcm", "_001.dcm"}},
    };
    auto run = [this](Project const& project, QString const& tab, std::function<int(QDialog&)> drive) { return runDialog(project, tab, drive); };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].ticked.join(",").toStdString());
        // Each case gets a project of its own; in a shared one the datasets of earlier cases would
        // be counted again.
        ProjectFolderFixture::ProjectFolder folder(m_root.path() + "/project" + QString::number(i), "Target");
        importTicked(folder.project(), scans.path, cases[i].ticked, run);
        QStringList datasets;
        for (auto const& dataset : folder.project().descriptors)
            datasets << readsFrom(*dataset);
        // The expected names are sorted, so the order in which the datasets were added does not
        // matter.
        datasets.sort();
        EXPECT_EQ(datasets.join(", ").toStdString(), cases[i].datasets.join(", ").toStdString());
    }

    // A patient whose series ANGIO holds seven projections of different orientation and SmartScore one volume (files
    // nobody here wrote): ticking the two brings in their eight images and nothing of the patient's other series.
    QString const dicomdir = "/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests";
    // These files come with an installed pydicom package. Where they are absent, the test ends
    // here, with the cases above already checked.
    if (!QFileInfo::exists(dicomdir + "/98892003/MR700"))
        return;
    QString const patients = m_root.path() + "/patients";
    ASSERT_TRUE(QDir().mkpath(patients));
    // Three patients are copied into one folder, so that the browser lists many series beside the
    // two that are ticked.
    for (QString const patient : {"77654033", "98892001", "98892003"})
        ASSERT_EQ(TestSupport::runProcess("cp", {"-r", dicomdir + "/" + patient, patients + "/" + patient}).exitCode, 0);
    QString const smartScore = "1.3.6.1.4.1.5962.1.1.0.0.0.1194734704.16302.0.6";
    QString const angio = "1.3.6.1.4.1.5962.1.1.0.0.0.1196533885.18148.0.118";
    ProjectFolderFixture::ProjectFolder outside(m_root.path() + "/outside", "Outside");
    importTicked(outside.project(), patients, {smartScore, angio}, run);
    // Counts the datasets per series. Comparing the whole map also fails if a series that was not
    // ticked appears, which checking the two counts alone would not notice.
    std::map<std::string, int> perSeries;
    for (auto const& dataset : outside.project().descriptors)
        ++perSeries[dataset->imageMetadata.seriesInstanceUID];
    EXPECT_EQ(perSeries, (std::map<std::string, int>{{smartScore.toStdString(), 1}, {angio.toStdString(), 7}}));
}

// Linked datasets read the scanned folder again at every export. Each must therefore name its own
// series or file; one that named the whole folder would change as soon as new files arrive there.
TEST_F(ImportGuiTest, DatasetsOfTickedRowsExportTheSameImagesAfterASeriesIsAddedBeside)
{
    ScannedFolder const scans(m_root.path());
    auto run = [this](Project const& project, QString const& tab, std::function<int(QDialog&)> drive) { return runDialog(project, tab, drive); };
    importTicked(target(), scans.path, {scans.a, ""}, run);
    // One dataset for series a and one for each of the two loose files.
    ASSERT_EQ(target().descriptors.size(), 3u);

    // The voxels of every exported image, in file order.
    auto exportValues = [this](QString const& name) {
        QString const output = m_root.path() + "/" + name;
        EXPECT_TRUE(QDir().mkpath(output));
        ProjectSortFilter sortFilter(target());
        Export::ExportDataResult const result = Export::exportData(target(), &sortFilter, ExportTest::exportOptions(target(), output, "nii"), nullptr);
        EXPECT_EQ(result.exportedCount, 3);
        EXPECT_EQ(result.failedCount, 0);
        std::vector<std::vector<short>> values;
        // The pattern takes files with a single character before the extension, sorted by name, so
        // both exports are compared in the same order. An image that cannot be loaded adds
        // nothing, and the check of the count or the comparison then fails.
        for (QString const& file : QDir(output).entryList({"?.nii"}, QDir::Files, QDir::Name))
            if (auto const image = IO::loadSharedImageSetFromPath(output + "/" + file, "", nullptr, nullptr))
                values.push_back(IoTest::values<short>(*image->mem(0)));
        return values;
    };
    std::vector<std::vector<short>> const before = exportValues("before");
    ASSERT_EQ(before.size(), 3u);

    // A series put beside the scanned ones later, and one more loose object.
    ASSERT_FALSE(IoTest::writeDicomSeries(scans.path + "/c", "1.2.826.0.1.3680043.8.498.403", "Ann", "", "", 4).isEmpty());
    ASSERT_FALSE(IoTest::writeDicomSeries(scans.path + "/z", "", "", "", "", 1).isEmpty());
    // The export runs again over the same three datasets, with the new series and the new loose
    // object now lying beside them. Voxels and number of images must both stay the same.
    EXPECT_EQ(exportValues("after"), before);
}

TEST_F(ImportGuiTest, TheDicomPageNamesUnreadableFilesAndImportsASeriesThatLacksSlicesOnlyWithConsent)
{
    // Five slices 1 mm apart whose middle one is cut inside the element after its Series Instance UID.
    QString const folder = m_root.path() + "/cut";
    QString const uid = "1.2.826.0.1.3680043.8.498.311";
    ASSERT_FALSE(IoTest::writeDicomSeries(folder, uid, "Jane", "", "", 5).isEmpty());
    QString const middle = folder + "/" + uid + "_002.dcm";
    QFile file(middle);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The cut lies five bytes behind the end of the UID's first occurrence. If the UID is not
    // found, indexOf gives -1 and the sum is the UID's length plus 4, which the next check
    // rejects.
    int const end = int(file.readAll().indexOf(uid.toLatin1())) + uid.size() + 5;
    ASSERT_GT(end, uid.size() + 5);
    ASSERT_TRUE(file.resize(end));
    file.close();

    // Runs the whole DICOM page with keyboard and mouse and answers the question about the
    // incomplete series. The answer is set beforehand, because the question comes up while the
    // import button is being clicked. Old boxes are cleared so that the caller sees only this
    // run's.
    auto choose = [&](int answer) {
        boxAnswer = answer;
        boxes.clear();
        return std::get<0>(runDialog(target(), "dicom", [&](QDialog& dialog) {
            auto* browser = child<DicomBrowser>(dialog, nullptr);
            auto* location = child<QLineEdit>(*browser, "location");
            TestSupport::typeQuickly(location, folder);
            TestSupport::pressKeyOn(location, Qt::Key_Return);
            auto* unreadable = child<QListWidget>(*browser, "unreadableFiles");
            EXPECT_FALSE(unreadable->isHidden());
            // The message is the text of the row itself and the row has no tooltip, hence the "|"
            // at the end.
            EXPECT_EQ(rows(*unreadable), QStringList{"'" + middle + "' is cut short|"});
            DicomBrowserModel& model = browser->browserModel();
            EXPECT_EQ(model.rowCount(), 1);
            if (model.rowCount() != 1)
                return int(QDialog::Rejected);
            // Five files were written and one cannot be read, so the count is 4 and the table
            // already marks the series before it is imported.
            EXPECT_EQ(model.index(0, DicomBrowserModel::CountColumn).data().toString(), "4 (incomplete)");
            auto* table = child<QTableView>(*browser, "seriesTable");
            // A table receives its mouse events on the viewport, so the cell's rectangle is in the
            // viewport's coordinates. The click makes the row current, and the space key then
            // ticks it.
            clickAt(table->viewport(), table->visualRect(model.index(0, DicomBrowserModel::PatientColumn)).center());
            TestSupport::pressKeyOn(table, Qt::Key_Space, Qt::NoModifier, " ");
            EXPECT_EQ(model.selectedSeries().size(), 1u);
            auto* import = child<QPushButton>(dialog, "dicomImport");
            clickAt(import, import->rect().center());
            return dialog.result();
        }));
    };

    // Declining skips the series but does not cancel the dialog: the choice is an ImportFiles
    // without entries.
    Import::ImportChoice const refused = choose(QMessageBox::No);
    ASSERT_EQ(boxes.size(), 1u);
    // Named by its patient and what it is, not by its UID.
    EXPECT_TRUE(boxes[0].startsWith("Incomplete Series: The series 'Jane, CT series 1' lacks slices:\n")) << boxes[0].toStdString();
    // The slices lie at 0 to 4 mm and the one at 2 mm is the cut one, so the gap is between 1.00
    // and 3.00 mm.
    EXPECT_TRUE(boxes[0].contains(" - '" + middle + "' is cut short\n - 1 slice is missing between the slices at 1.00 mm and 3.00 mm"))
        << boxes[0].toStdString();
    auto const* nothing = std::get_if<ImportFiles>(&refused);
    ASSERT_NE(nothing, nullptr);
    EXPECT_TRUE(nothing->entries.empty());

    Import::ImportChoice const agreed = choose(QMessageBox::Yes);
    auto const* files = std::get_if<ImportFiles>(&agreed);
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->entries.size(), 1u);
    // The consent travels with the entry as a loader option, so that loading the dataset later
    // accepts the gap without asking again. Both the presence of the option and its value are
    // checked.
    bool allowed = false;
    EXPECT_TRUE(files->entries[0].loaderConfiguration.param("allowIncompleteSeries", allowed));
    EXPECT_TRUE(allowed);
    boxes.clear();
    applyToProject(target(), agreed, nullptr);
    // The file the series was imported without is named beside it, as a note.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].startsWith("Data Import: 2 datasets have been imported.\n\nNotes on the imported files:\n")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains("'" + middle + "' is cut short")) << boxes[0].toStdString();
    // One entry becomes two datasets because the volume is split at the gap: the slices at 0 and 1
    // mm and those at 3 and 4 mm. Each has two slices and keeps the true spacing of 1 mm.
    ASSERT_EQ(target().descriptors.size(), 2u);
    for (auto const& descriptor : target().descriptors)
    {
        auto const image = descriptor->loadImage(nullptr);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->img(0)->slices(), 2);
        EXPECT_NEAR(image->img(0)->descriptor().spacing()[2], 1.0, 1e-6);
    }
}

TEST_F(ImportGuiTest, ASeriesWithUnevenGapsIsKeptWithItsNoteOrResampledAndTheNoteReachesTheSummaryAndTheDetails)
{
    // Eight slices 2 mm apart but for one gap of 3.1 mm and one of 2.5 mm.
    QString const folder = m_root.path() + "/uneven";
    ASSERT_FALSE(IoTest::writeDicomSeries(folder, "1.2.826.0.1.3680043.8.498.321", "Jane", "", "", 8, "CT", "0,2,4,7.1,9.1,11.6,13.6,15.6").isEmpty());

    // Imports one folder and answers the question about uneven gaps: Yes resamples, No keeps the
    // slices as they are, Cancel skips the series. The parameter hides the outer `folder`, so the
    // same steps also serve the copy used further down.
    auto importAnswering = [&](int answer, QString const& folder) {
        boxAnswer = answer;
        boxes.clear();
        Import::ImportChoice const choice = std::get<0>(runDialog(target(), "dicom", [&](QDialog& dialog) {
            auto* browser = child<DicomBrowser>(dialog, nullptr);
            auto* location = child<QLineEdit>(*browser, "location");
            TestSupport::typeQuickly(location, folder);
            TestSupport::pressKeyOn(location, Qt::Key_Return);
            DicomBrowserModel& model = browser->browserModel();
            EXPECT_EQ(model.rowCount(), 1);
            if (model.rowCount() != 1)
                return int(QDialog::Rejected);
            // The series is complete, with all 8 slices, so the remark beside the count is about
            // the spacing; the tooltip of the series cell gives the range.
            EXPECT_EQ(model.index(0, DicomBrowserModel::CountColumn).data().toString(), "8 (uneven gaps)");
            EXPECT_EQ(model.index(0, DicomBrowserModel::SeriesColumn).data(Qt::ToolTipRole).toString(),
                      "The slices are not evenly spaced: their gaps range from 2 mm to 3.1 mm");
            auto* table = child<QTableView>(*browser, "seriesTable");
            clickAt(table->viewport(), table->visualRect(model.index(0, DicomBrowserModel::PatientColumn)).center());
            TestSupport::pressKeyOn(table, Qt::Key_Space, Qt::NoModifier, " ");
            auto* import = child<QPushButton>(dialog, "dicomImport");
            clickAt(import, import->rect().center());
            return dialog.result();
        }));
        EXPECT_EQ(boxes.size(), 1u);
        if (!boxes.empty())
        {
            EXPECT_TRUE(boxes[0].startsWith("Uneven Slice Gaps: The slices of the series 'Jane, CT series 1' are not evenly spaced: their gaps "
                                            "range from 2 mm to 3.1 mm."))
                << boxes[0].toStdString();
            // Eight steps of 1.95 mm cover the 15.6 mm from the first slice to the last.
            EXPECT_TRUE(boxes[0].endsWith("Resampled, the volume has a slice every 1.95 mm from the first slice to the last, each where it truly lies."))
                << boxes[0].toStdString();
            EXPECT_TRUE(boxButtons.contains("Resample to 1.95 mm")) << boxButtons.join(", ").toStdString();
        }
        return choice;
    };

    // Cancel at this question leaves out the series only, so the dialog still returns an
    // ImportFiles, with no entries in it.
    EXPECT_TRUE(std::get<ImportFiles>(importAnswering(QMessageBox::Cancel, folder)).entries.empty()) << "skipped";

    // Kept as it is: the summary and the dataset's details say that some slices lie off their place.
    Import::ImportChoice const kept = importAnswering(QMessageBox::No, folder);
    boxes.clear();
    applyToProject(target(), kept, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    // The seven gaps cover 15.6 mm, so their mean is 15.6 / 7 = 2.229 mm. The largest gap of 3.1
    // mm is 0.871 mm away from it.
    QString const offTheirPlace = "the slices are not evenly spaced (gaps up to 0.871 mm off the mean); they are shown 2.229 mm apart, so some lie off their "
                                  "true place (gaps from 2.000 to 3.100 mm)";
    EXPECT_TRUE(boxes[0].startsWith("Data Import: 1 dataset has been imported.\n\nNotes on the imported files:\n - 'CT 1': " + offTheirPlace))
        << boxes[0].toStdString();
    ASSERT_EQ(target().descriptors.size(), 1u);

    // Resampled (a copy of the files, which the project does not hold yet): a slice every 1.95 mm, the last where the
    // last slice lies, said in the details too.
    QString const copy = m_root.path() + "/uneven-copy";
    ASSERT_TRUE(QDir().mkpath(copy));
    for (QString const& name : QDir(folder).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(folder + "/" + name, copy + "/" + name));
    Import::ImportChoice const resampled = importAnswering(QMessageBox::Yes, copy);
    // As with incomplete series, the answer is stored as an option of the entry, so the dataset is
    // resampled whenever it is loaded.
    bool resamples = false;
    ASSERT_EQ(std::get<ImportFiles>(resampled).entries.size(), 1u);
    EXPECT_TRUE(std::get<ImportFiles>(resampled).entries[0].loaderConfiguration.param("resampleUnevenGaps", resamples));
    EXPECT_TRUE(resamples);
    applyToProject(target(), resampled, nullptr);
    ASSERT_EQ(target().descriptors.size(), 2u);
    // The kept dataset was imported first and stays at index 0; the resampled one is appended
    // behind it. The notes expected below rely on this order.
    DataDescriptor* const second = target().descriptors[1].get();
    auto const image = second->loadImage(nullptr);
    ASSERT_NE(image, nullptr);
    // Eight steps need nine slices, one more than the series has, because both ends are included:
    // 8 x 1.95 = 15.6 mm.
    EXPECT_EQ(image->img(0)->slices(), 9);
    EXPECT_NEAR(image->img(0)->descriptor().spacing()[2], 1.95, 1e-9);

    // The details on the Database screen, for each dataset, as they are shown.
    ProjectSortFilter sortFilter(target());
    ThumbnailLoader thumbnails(10, false);
    Database::DatabaseView database(target(), sortFilter, thumbnails);
    database.resize(1000, 700);
    database.show();
    QString const notes[] = {"'CT 1': " + offTheirPlace, "'CT 1': the slices are not evenly spaced (gaps from 2.000 to 3.100 mm); they were resampled to 1.950 mm apart"};
    for (std::size_t index = 0; index < 2; ++index)
    {
        database.gallery().setSelectedElements({target().descriptors[index].get()});
        // The signal is emitted by hand after the selection is set, so that the details table is
        // filled for this dataset before it is read.
        database.gallery().elementSelectionChanged.emitSignal();
        auto* preview = child<QTableWidget>(database, "PreviewTable");
        QStringList shown;
        // Cells without an item return null, so both columns are checked before their texts are
        // read. The comparison then asks for exactly one row of notes per dataset.
        for (int row = 0; row < preview->rowCount(); ++row)
            if (preview->item(row, 0) && preview->item(row, 1) && preview->item(row, 0)->text() == "Notes")
                shown << preview->item(row, 1)->text();
        EXPECT_EQ(shown, QStringList{notes[index]});
    }

    // The export's summary names them too.
    QString const output = m_root.path() + "/export";
    ASSERT_TRUE(QDir().mkpath(output));
    Export::ExportDataResult const exported = Export::exportData(target(), &sortFilter, ExportTest::exportOptions(target(), output, "nii"), nullptr);
    EXPECT_EQ(exported.exportedCount, 2);
    QString const report = Export::reportText(exported);
    // In the report each note follows the name of its dataset, so two datasets made from the same
    // series can be told apart.
    for (std::size_t index = 0; index < 2; ++index)
        EXPECT_TRUE(report.contains("Note on " + target().descriptors[index]->name + ": " + notes[index])) << report.toStdString();
}

// A failed load has to leave the page usable: it returns false, shows a text that explains the
// failure and lists no rows.
TEST_F(ImportGuiTest, AnAddressThatDoesNotAnswerIsExplainedInTheBrowser)
{
    runDialog(target(), "dicom", [&](QDialog& dialog) {
        auto* browser = child<DicomBrowser>(dialog, nullptr);
        EXPECT_FALSE(browser->load("pacs://ME@127.0.0.1:9/NOBODY"));
        EXPECT_FALSE(browser->errorText().isEmpty());
        EXPECT_FALSE(child<QLabel>(*browser, "errorText")->isHidden());
        EXPECT_EQ(browser->browserModel().rowCount(), 0);
        // A folder that does not exist fails in the same way as a server that does not answer.
        EXPECT_FALSE(browser->load(m_root.path() + "/nothing here"));
        return int(QDialog::Rejected);
    });
}

}    // namespace
}    // namespace Ombrelix::ImportGui
