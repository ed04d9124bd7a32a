// The tool pages and the import dialog say "labels" where they mean labels; the product name is the only place where
// the word "Dadoru" may appear on them.
#include "annotation/ImportAction.h"
#include "annotation/RelatedDataAction.h"
#include "io/ImportDialogForm.h"
#include "ml/TotalSegmentatorAction.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/view/RadiologyDisplay.h"
#include "segmentation/ConnectedComponentsAction.h"
#include "segmentation/InteractiveSegAction.h"
#include "segmentation/LabelMapPropagationAction.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/gui/SingleToolFixture.h"
#include "tools/BrushAction.h"
#include "tools/EraseAction.h"
#include "tools/ReplaceValuesAction.h"
#include "tools/ThresholdingAction.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>

#include <algorithm>
#include <map>
#include <memory>

using namespace Ombrelix;
using TestSupport::SingleToolFixture;

namespace {

/// What a widget shows as its own text: a button's text, a group box's title or a label's text.
QString wordingOwnText(QWidget const* widget)
{
    if (auto const* button = qobject_cast<QAbstractButton const*>(widget))
        return button->text();
    if (auto const* group = qobject_cast<QGroupBox const*>(widget))
        return group->title();
    if (auto const* label = qobject_cast<QLabel const*>(widget))
        return label->text();
    return {};
}

/// Every text a user can read on `page`: the texts of its buttons, group boxes and labels, every tool tip and the
/// texts and tool tips of the actions below it.
QStringList wordingReadableTexts(QWidget const& page)
{
    QStringList texts;
    QList<QWidget*> widgets = page.findChildren<QWidget*>();
    widgets.prepend(const_cast<QWidget*>(&page));
    for (QWidget const* widget : widgets)
        texts << wordingOwnText(widget) << widget->toolTip() << widget->windowTitle();
    for (QAction const* action : page.findChildren<QAction*>())
        texts << action->text() << action->toolTip();
    texts.removeAll(QString());
    return texts;
}

/// True when the widget named `objectName` below `page` (the page itself when the name is empty), or one of its
/// children, shows `text` (surrounding spaces aside).
bool wordingShows(QWidget const& page, QString const& objectName, QString const& text)
{
    QWidget const* root = objectName.isEmpty() ? &page : page.findChild<QWidget*>(objectName);
    if (!root)
        return false;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(const_cast<QWidget*>(root));
    return std::any_of(widgets.begin(), widgets.end(), [&](QWidget const* widget) { return wordingOwnText(widget).trimmed() == text; });
}

/// The pages of the tools that show label texts, each over the tool project, and the import dialog's form.
struct LabelWordingPages
{
    LabelWordingPages()
    {
        EXPECT_TRUE(GlobalSettings::init("Ombrelix", "Label Wording Test"));
        importForm.setupUi(&importDialog);
        pages = {{"Erase", erase.page.get()},
                 {"Replace Values", replace.page.get()},
                 {"Brush", brush.page.get()},
                 {"Thresholding", thresholding.page.get()},
                 {"Import", importTool.page.get()},
                 {"Related Data", related.page.get()},
                 {"Interactive Segmentation", interactive.page.get()},
                 {"Connected Components", components.page.get()},
                 {"Label Map Propagation", propagation.page.get()},
                 {"Total Segmentator", organs.page.get()},
                 {"Import Dialog", &importDialog}};
    }

    GUI::RadiologyDisplay display;
    SingleToolFixture<EraseAction> erase;
    SingleToolFixture<ReplaceValuesAction> replace;
    SingleToolFixture<BrushAction> brush;
    SingleToolFixture<ThresholdingAction> thresholding;
    SingleToolFixture<ImportAction> importTool;
    SingleToolFixture<RelatedDataAction> related;
    SingleToolFixture<InteractiveSegAction> interactive{{32, 32, 1}, 1};
    SingleToolFixture<ConnectedComponentsAction> components{{16, 12, 4}, 2, &display};
    SingleToolFixture<LabelMapPropagationAction> propagation;
    SingleToolFixture<TotalSegmentatorAction> organs{{8, 8, 8}, 1};
    QDialog importDialog;
    Ui_ImportDialog importForm;
    std::map<QString, QWidget*> pages;
};

}    // namespace

TEST(LabelWording, PagesSayLabelsAndNameOnlyTheProduct)
{
    LabelWordingPages panels;
    struct Row
    {
        char const* panel;
        char const* objectName;
        char const* text;
    };
    Row const rows[] = {
        {"Erase", "groupBoxDadoru", "Labels"},
        {"Erase", "ClearAllDadoru", "Clear &All Labels"},
        {"Replace Values", "ButtonReplaceValues", "Replace Labels"},
        {"Brush", "DadorUelectorGroup", "Active Label"},
        {"Thresholding", "groupBox1", "Active Label"},
        {"Import", "groupBoxDadoru", "Labels"},
        {"Import", "MappingsWidget", "Assign Labels"},
        {"Connected Components", "groupBox_3", "Labels"},
        {"Connected Components", "UseDadoruPushbutton", "Use Current Labels as Components"},
        {"Label Map Propagation", "ActiveLabelGroup", "Active Labels"},
        {"Total Segmentator", "", "Auto-fill Labels"},
        {"Import Dialog", "groupBoxDadoru", "Labels for Import"},
    };
    for (Row const& row : rows)
        EXPECT_TRUE(wordingShows(*panels.pages.at(row.panel), row.objectName, row.text))
            << row.panel << " / " << row.objectName << ": " << row.text;

    for (auto const& [panel, page] : panels.pages)
        for (QString const& text : wordingReadableTexts(*page))
            EXPECT_FALSE(QString(text).remove("Ombrelix Dadoru").contains("Dadoru", Qt::CaseInsensitive))
                << panel.toStdString() << ": " << text.toStdString();
}

TEST(LabelWording, SelectedLabelPickersSayLabel)
{
    SingleToolFixture<InteractiveSegAction> f({32, 32, 1}, 1);
    ASSERT_TRUE(TestSupport::eventually([&] { return f.tool.watershedTool() && f.tool.watershedTool()->isIdle(); }));
    TestSupport::RecordedDialogs dialogs;
    f.tool.customImportAction();
    f.tool.customExportAction();
    QStringList titles;
    for (QtHelpers::DialogRequest const& request : dialogs.requests())
        titles << request.title;
    EXPECT_EQ(titles, (QStringList{"Import selected label", "Export selected label"}));
}
