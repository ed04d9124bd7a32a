/*
 * Checks the message box that sums up a data import: its text, icon, details and size. Each test
 * fills an ImportResult, hands it to UI::showImportInfo and inspects the box through an answer
 * function installed with UI::setMessageBoxAnswer, which stands in for the user. That answer is
 * shared by the whole program, so the previous one is put back after the call. Most tests go
 * through showImportInfo, which copies the box's contents, while the size test shows the box for
 * real.
 */
#include "widgets/ImportInfo.h"

#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include <optional>

using namespace Ombrelix;

namespace {

/// What the import box showed, if it was shown.
struct ShownBox
{
    QString title;
    QString text;
    QString detailedText;
    QMessageBox::StandardButtons buttons;
    // True when the box's default button is its OK button.
    bool okIsDefault = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool detailsOpen = false;
};

// Shows the result's box, answers it with OK and returns a copy of what it held. The copy is
// needed because the box is only looked at while the answer function runs. The return value stays
// empty if no box came up.
std::optional<ShownBox> showImportInfo(Project::ImportResult const& result)
{
    std::optional<ShownBox> shown;
    UI::MessageBoxAnswer const previous = UI::setMessageBoxAnswer([&shown](QMessageBox& box) {
        // The details pane is the text edit inside the box. The box itself is not on screen at
        // this point, so isVisibleTo asks whether the pane would be visible once the box is, where
        // isVisible would be false.
        auto const* details = box.findChild<QTextEdit*>();
        shown = ShownBox{box.windowTitle(), box.text(), box.detailedText(), box.standardButtons(),
                         box.defaultButton() == box.button(QMessageBox::Ok), box.icon(), details && details->isVisibleTo(&box)};
        return int(QMessageBox::Ok);
    });
    UI::showImportInfo(result);
    // Must happen before returning, as the installed function refers to the local variable above.
    UI::setMessageBoxAnswer(previous);
    return shown;
}

// Mind the order of the last two arguments: failed label maps come before imported ones, although
// the box lists them the other way round. In the cases below, counts(1, 0, 0, 0, 3) means three
// imported label maps.
Project::ImportResult counts(int imported, int incompatible, int existing, int failedLabelMaps, int importedLabelMaps)
{
    Project::ImportResult result;
    result.importedDatasets = imported;
    result.incompatibleDatasets = incompatible;
    result.existingDatasets = existing;
    result.failedLabelMaps = failedLabelMaps;
    result.importedLabelMaps = importedLabelMaps;
    return result;
}

}    // namespace

TEST(ImportInfo, SummaryHasOneLinePerCountInFixedOrder)
{
    struct Case
    {
        Project::ImportResult result;
        QString text;
        QMessageBox::Icon icon;
    };
    // Lines with a count of zero are left out, and each line has its own singular form. The second
    // case is a warning because a label map failed: skipped datasets alone keep the information
    // icon, as the test of skipped images shows. In the third no dataset was imported, which makes
    // it an error.
    std::vector<Case> const cases = {
        {counts(1, 0, 0, 0, 3), "1 dataset has been imported.\n3 label maps have been imported.", QMessageBox::Information},
        {counts(2, 1, 4, 1, 1),
         "2 datasets have been imported.\n1 label map has been imported.\n"
         "1 dataset was skipped for compatibility reasons.\n4 datasets are already in the database.\n"
         "1 label map could not be imported.",
         QMessageBox::Warning},
        {counts(0, 3, 1, 2, 0),
         "3 datasets were skipped for compatibility reasons.\n1 dataset is already in the database.\n"
         "2 label maps could not be imported.",
         QMessageBox::Critical},
    };
    for (Case const& c : cases)
    {
        std::optional<ShownBox> const box = showImportInfo(c.result);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->title, "Data Import");
        EXPECT_EQ(box->text.toStdString(), c.text.toStdString());
        EXPECT_EQ(box->detailedText, "");
        EXPECT_EQ(box->buttons, QMessageBox::Ok);
        EXPECT_TRUE(box->okIsDefault);
        EXPECT_EQ(box->icon, c.icon);
    }
}

/// What failed is counted in the first line, beside what was imported, under a warning (some imported) or an error
/// icon (nothing imported); the reasons are the details, open.
TEST(ImportInfo, FailuresAreCountedFirstAndTheirReasonsShownUnderAWarningOrErrorIcon)
{
    QString const errors = "The following errors were detected while importing:\n - a\n - b\n - c";
    struct Case
    {
        Project::ImportResult result;
        QString text;
        QMessageBox::Icon icon;
    };
    Project::ImportResult partly = counts(7, 0, 0, 0, 0);
    partly.errors = {"a", "b", "c"};
    Project::ImportResult nothing;
    nothing.errors = {"a", "b", "c"};
    Project::ImportResult withLabelMap = counts(1, 0, 0, 1, 0);
    withLabelMap.errors = {"a", "b", "c"};
    Project::ImportResult onlyLabelMaps = counts(2, 0, 0, 3, 0);
    onlyLabelMaps.errors = {"a", "b", "c"};
    // The first line counts errors minus failed label maps, since those have their own line. With
    // three errors and one failed label map it reports 3 - 1 = 2, and with three failed label maps
    // nothing is left, so that part is dropped.
    std::vector<Case> const cases = {
        {partly, "7 datasets have been imported, 3 could not be imported.", QMessageBox::Warning},
        {nothing, "3 datasets could not be imported.", QMessageBox::Critical},
        {withLabelMap, "1 dataset has been imported, 2 could not be imported.\n1 label map could not be imported.", QMessageBox::Warning},
        {onlyLabelMaps, "2 datasets have been imported.\n3 label maps could not be imported.", QMessageBox::Warning},
    };
    for (Case const& c : cases)
    {
        std::optional<ShownBox> const box = showImportInfo(c.result);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->text.toStdString(), c.text.toStdString());
        EXPECT_EQ(box->detailedText.toStdString(), errors.toStdString());
        EXPECT_TRUE(box->detailsOpen);
        EXPECT_EQ(box->icon, c.icon);
    }
    // A result without counts, errors, notes or skipped images brings up no box at all.
    EXPECT_FALSE(showImportInfo(Project::ImportResult()).has_value());
}

/// Skipped images are named with their reasons below the errors; a long list names the first fifty and counts the rest.
TEST(ImportInfo, SkippedImagesAreNamedWithTheirKind)
{
    Project::ImportResult result = counts(2, 60, 0, 0, 0);
    for (int index = 0; index < 60; ++index)
        result.skipped.push_back("/data/scan" + std::to_string(index) + ".nii: Grayscale 3D Images");
    std::optional<ShownBox> box = showImportInfo(result);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text, "2 datasets have been imported.\n60 datasets were skipped for compatibility reasons.");
    QStringList const lines = box->detailedText.split('\n');
    // One heading, fifty names and the closing line make 52. The closing line counts the remaining
    // 60 - 50 = 10.
    ASSERT_EQ(lines.size(), 52);
    EXPECT_EQ(lines[0], "Skipped for compatibility reasons (the image types of the project are chosen in its settings):");
    EXPECT_EQ(lines[1], " - /data/scan0.nii: Grayscale 3D Images");
    EXPECT_EQ(lines[50], " - /data/scan49.nii: Grayscale 3D Images");
    EXPECT_EQ(lines[51], " - and 10 more");
    EXPECT_TRUE(box->detailsOpen);
    EXPECT_EQ(box->icon, QMessageBox::Information);

    result.errors = {"a"};
    // Shortens the list of names but leaves the count of skipped datasets at 60, so only the
    // details are compared below. They put the errors first, then a blank line, then the skipped
    // images.
    result.skipped.resize(1);
    box = showImportInfo(result);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->detailedText.toStdString(), "The following errors were detected while importing:\n - a\n\nSkipped for compatibility reasons (the image types "
                                               "of the project are chosen in its settings):\n - /data/scan0.nii: Grayscale 3D Images");
}

/// The reasons get room to be read, and the box stays within the screen.
TEST(ImportInfo, TheDetailsAreReadableAndTheBoxFitsTheScreen)
{
    Project::ImportResult result = counts(7, 0, 0, 0, 0);
    for (int index = 0; index < 40; ++index)
        result.errors.push_back("Cannot add data to project: Failed to load dataset from /home/someone/scans/series-" + std::to_string(index)
                                + "/image_dfl.dcm: the file is compressed in a way that cannot be read");
    QSize detailsSize;
    QRect frame;
    QRect screen;
    UI::MessageBoxAnswer const previous = UI::setMessageBoxAnswer([&](QMessageBox& box) {
        // Sizes are final only after the box has been shown and its pending events, layout
        // included, have been handled, so both steps come before the measuring.
        box.show();
        QApplication::processEvents();
        // If the pane is not visible, detailsSize keeps its invalid default of -1 by -1 and the
        // minimum checks below fail.
        if (auto const* details = box.findChild<QTextEdit*>(); details && details->isVisible())
            detailsSize = details->size();
        frame = box.frameGeometry();
        screen = box.screen()->availableGeometry();
        return int(QMessageBox::Ok);
    });
    UI::showImportInfo(result);
    UI::setMessageBoxAnswer(previous);
    // The demand shrinks with the screen so that it can be met on a small one: at a width of 800
    // the details need 400 instead of 500, and at a height of 600 they need 150 instead of 180.
    EXPECT_GE(detailsSize.width(), std::min(500, screen.width() / 2)) << "details " << detailsSize.width() << " wide";
    EXPECT_GE(detailsSize.height(), std::min(180, screen.height() / 4)) << "details " << detailsSize.height() << " high";
    EXPECT_LE(frame.width(), screen.width());
    EXPECT_LE(frame.height(), screen.height());
}

// Many notes (segments left out, overlaps of a long list of segmentations) go into the details with the errors, so
// that the box fits the screen and every note can be scrolled to. Before, they stood in the box's text, which grew
// beyond a laptop's screen and hid the last ones.
TEST(ImportInfo, ManyNotesAreListedInTheDetailsWhereEachCanBeReached)
{
    // The single failed label map matches the one error added below, so no dataset is reported as
    // failed.
    Project::ImportResult result = counts(25, 0, 0, 1, 24);
    for (int index = 0; index < 25; ++index)
        result.notes.push_back("The label map /scans/" + std::to_string(index) + "/segmentation.dcm: No label of the layer \"Organs\" is named \"Heart\": "
                               "the segment is left out (50 voxels)");
    result.errors.push_back("Line 26 of the data list: The label map 26/seg.dcm is not imported.");
    std::optional<ShownBox> const shown = showImportInfo(result);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->detailsOpen);
    EXPECT_TRUE(shown->text.endsWith("25 notes on the imported files are listed in the details.")) << shown->text.toStdString();
    // Looks for each note by its own folder number, so a list cut short anywhere would be noticed.
    for (int index = 0; index < 25; ++index)
        EXPECT_TRUE(shown->detailedText.contains(QString("/scans/%1/segmentation.dcm").arg(index))) << index;
    EXPECT_TRUE(shown->detailedText.contains("Line 26 of the data list"));

    // Three notes are few enough to stay in the box's text, where 25 were moved to the details.
    // The note with index 2 is the last of the three, so finding it shows that the text reaches
    // the end of the list.
    result.notes.resize(3);
    std::optional<ShownBox> const few = showImportInfo(result);
    ASSERT_TRUE(few);
    EXPECT_TRUE(few->text.contains("/scans/2/segmentation.dcm")) << "a few notes stay in sight";
}
