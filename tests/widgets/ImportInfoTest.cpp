#include "widgets/ImportInfo.h"

#include "widgets/UiHelpers.h"

#include <QMessageBox>
#include <QPushButton>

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
    bool okIsDefault = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

std::optional<ShownBox> showImportInfo(Project::ImportResult const& result)
{
    std::optional<ShownBox> shown;
    UI::MessageBoxAnswer const previous = UI::setMessageBoxAnswer([&shown](QMessageBox& box) {
        shown = ShownBox{box.windowTitle(), box.text(), box.detailedText(), box.standardButtons(),
                         box.defaultButton() == box.button(QMessageBox::Ok), box.icon()};
        return int(QMessageBox::Ok);
    });
    UI::showImportInfo(result);
    UI::setMessageBoxAnswer(previous);
    return shown;
}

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
    };
    std::vector<Case> const cases = {
        {counts(1, 0, 0, 0, 3), "1 dataset has been imported.\n3 label maps have been imported."},
        {counts(2, 1, 4, 1, 1), "2 datasets have been imported.\n1 label map has been imported.\n"
                                "1 dataset was skipped for compatibility reasons.\n4 datasets are already in the database.\n"
                                "1 label map could not be imported."},
        {counts(0, 3, 1, 2, 0), "3 datasets were skipped for compatibility reasons.\n1 dataset is already in the database.\n"
                                "2 label maps could not be imported."},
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
        EXPECT_EQ(box->icon, QMessageBox::Information);
    }
}

TEST(ImportInfo, ErrorsAreDetailsOrTheTextItselfUnderTheErrorIcon)
{
    QString const errors = "The following errors were detected while importing:\n - a\n - b\n - c";

    Project::ImportResult withCounts = counts(1, 0, 0, 0, 0);
    withCounts.errors = {"a", "b", "c"};
    std::optional<ShownBox> box = showImportInfo(withCounts);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text, "1 dataset has been imported.");
    EXPECT_EQ(box->detailedText.toStdString(), errors.toStdString());
    EXPECT_EQ(box->icon, QMessageBox::Critical);

    Project::ImportResult onlyErrors;
    onlyErrors.errors = {"a", "b", "c"};
    box = showImportInfo(onlyErrors);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text.toStdString(), errors.toStdString());
    EXPECT_EQ(box->detailedText, "");
    EXPECT_EQ(box->icon, QMessageBox::Critical);

    EXPECT_FALSE(showImportInfo(Project::ImportResult()).has_value());
}
