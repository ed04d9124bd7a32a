/*
 * Builds the widgets of the import dialog in one pass of setupUi: the row of tab buttons, the page
 * stack and the Project and Data List pages. Small helpers create, translate and name widgets, and
 * setupUi stores those needed later in the form's pointer members, which are null until it has
 * run. Qt parents own the widgets, so the form deletes nothing. Signals are not connected here,
 * and no tab button is checked. The order in which pages enter the stack is a contract, because a
 * page's index must equal its Tab value.
 */
#include "io/ImportDialogForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

// The English text is itself the lookup key in the context "ImportDialog". A text without a
// translation comes back unchanged, and rewording one here drops its existing translation.
QString tr(char const* text)
{
    return QCoreApplication::translate("ImportDialog", text);
}

// Returns the pointer it was given with its own type, so a widget can be created, named and
// assigned to a member in one expression. Object names are what findChild and style sheet
// selectors such as #tabs match.
template <class Widget>
Widget* named(Widget* widget, char const* name)
{
    widget->setObjectName(name);
    return widget;
}

QPushButton* tabButton(QWidget* parent, char const* name, char const* text)
{
    auto* button = named(new QPushButton(tr(text), parent), name);
    button->setCheckable(true);
    // Not a declared property of QPushButton, so Qt stores it as a dynamic one, which a style
    // sheet can select on.
    button->setProperty("workflowButton", true);
    return button;
}

QFrame* tabLine(QWidget* parent, char const* name)
{
    auto* line = named(new QFrame(parent), name);
    line->setFrameShape(QFrame::VLine);
    line->setProperty("workflowLine", true);
    return line;
}

// Word wrap lets the long texts break within the width of their column or page instead of forcing
// the dialog wide.
QLabel* explanation(QWidget* parent, char const* text)
{
    auto* label = new QLabel(tr(text), parent);
    label->setWordWrap(true);
    return label;
}

}    // namespace

// Run once for a dialog: a widget takes a single top-level layout, and a second run would redirect
// the members to new widgets.
void Ui_ImportDialog::setupUi(QDialog* ImportDialog)
{
    ImportDialog->setObjectName("ImportDialog");
    auto* layout = new QVBoxLayout(ImportDialog);

    auto* tabRow = new QHBoxLayout;
    SwitchToDicom = tabButton(ImportDialog, "SwitchToDicom", "DICOM");
    SwitchToFiles = tabButton(ImportDialog, "SwitchToFiles", "Other Files");
    SwitchToProjectImport = tabButton(ImportDialog, "SwitchToProjectImport", "Project");
    SwitchToTextFile = tabButton(ImportDialog, "SwitchToTextFile", "Data List");
    // The buttons stand in another order than the pages: DICOM comes first in the row but is page
    // 2, Project comes third but is page 0. A button's position must not be used as a page index.
    tabRow->addWidget(SwitchToDicom);
    tabRow->addWidget(tabLine(ImportDialog, "Line3"));
    tabRow->addWidget(SwitchToFiles);
    tabRow->addWidget(tabLine(ImportDialog, "Line1"));
    tabRow->addWidget(SwitchToProjectImport);
    tabRow->addWidget(tabLine(ImportDialog, "Line2"));
    tabRow->addWidget(SwitchToTextFile);
    tabRow->addStretch();
    layout->addLayout(tabRow);
    buttonGroup = new QButtonGroup(ImportDialog);
    buttonGroup->setObjectName("buttonGroup");
    buttonGroup->setExclusive(true);
    // Buttons added without an id get negative ones, starting at -2, so the group's ids are no
    // page indexes either.
    for (QPushButton* button : {SwitchToDicom, SwitchToFiles, SwitchToProjectImport, SwitchToTextFile})
        buttonGroup->addButton(button);

    tabs = named(new QStackedWidget(ImportDialog), "tabs");
    // The stretch of 1 gives spare height to the pages, while the tab row keeps its own.
    layout->addWidget(tabs, 1);

    // Page 0: another project.
    ImportProject = named(new QWidget, "ImportProject");
    auto* projectLayout = new QVBoxLayout(ImportProject);
    auto* projectGroup = new QGroupBox(tr("Project to Import"), ImportProject);
    auto* projectRow = new QHBoxLayout(projectGroup);
    OtherProjectPath = named(new QLineEdit(projectGroup), "OtherProjectPath");
    OtherProjectSelect = named(new QToolButton(projectGroup), "OtherProjectSelect");
    OtherProjectSelect->setText("...");
    OtherProjectRecent = named(new QToolButton(projectGroup), "OtherProjectRecent");
    OtherProjectRecent->setText(tr("Recent Projects \u25BC"));
    projectRow->addWidget(OtherProjectPath);
    projectRow->addWidget(OtherProjectSelect);
    projectRow->addWidget(OtherProjectRecent);
    projectLayout->addWidget(projectGroup);

    auto* optionsGroup = new QGroupBox(tr("Import Options"), ImportProject);
    auto* grid = new QGridLayout(optionsGroup);
    // The stretches of 1 and 4 give the explanations about four fifths of the width and the check
    // boxes one fifth.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 4);
    struct Option
    {
        // A reference to the form's pointer member, not a copy of it, so the loop below can store
        // the new check box in the member itself.
        QCheckBox*& box;
        char const* name;
        char const* text;
        bool checked;
        bool indented;
        char const* explanation;
    };
    // One entry for each grid row, from top to bottom. The indented entries belong to "Add New
    // Datasets" above them, but only visually: no box enables or disables another here. All but
    // ForceCopy start checked.
    Option const options[] = {
        {AddNew, "AddNew", "Add New Datasets", true, false, "Import new datasets from this project into the current one."},
        {ForceCopy, "ForceCopy", "Force Copy", false, true,
         "When adding new datasets to the current project, copy the data into the project instead of keeping it as a link."},
        {CopyLabelData, "CopyLabelData", "Copy Label Data", true, true, "Copy over the label data of new datasets."},
        {UpdateExisting, "UpdateExisting", "Update Label Data", true, false, "Update the label data of already existing datasets."},
        {PreserveTags, "PreserveTags", "Copy Tags", true, false,
         "If the tag types of both projects match, the dataset tags form the project will be imported."},
    };
    int row = 0;
    for (Option const& option : options)
    {
        // Assigns through the reference, which sets AddNew, ForceCopy and the others. The second
        // entry, for example, makes ForceCopy an unchecked box in row 1 with a left margin of 20
        // pixels.
        option.box = named(new QCheckBox(tr(option.text), optionsGroup), option.name);
        option.box->setChecked(option.checked);
        if (option.indented)
            option.box->setStyleSheet("margin-left: 20px");
        grid->addWidget(option.box, row, 0);
        grid->addWidget(explanation(optionsGroup, option.explanation), row, 1);
        ++row;
    }
    projectLayout->addWidget(optionsGroup);
    projectLayout->addStretch();
    auto* projectButtons = new QHBoxLayout;
    projectButtons->addStretch();
    StartProjectImport = named(new QPushButton(tr("Import Project"), ImportProject), "StartProjectImport");
    projectButtons->addWidget(StartProjectImport);
    projectLayout->addLayout(projectButtons);
    // The stack takes ownership of the page, which was created without a parent. Being added first
    // gives it index 0, the value of ProjectTab.
    tabs->addWidget(ImportProject);

    // Page 1: a data list.
    ImportDataList = named(new QWidget, "ImportDataList");
    auto* listLayout = new QVBoxLayout(ImportDataList);
    listImportHelp = named(explanation(ImportDataList, "Use this tab to import a whole set of data in a single operation. The expected format for "
                                                      "the data list is a text file with the full path to a dataset on each line. "),
                           "listImportHelp");
    listImportHelpSegmentation = named(
        explanation(ImportDataList, "If a label is already available for a dataset, you can indicate its path on the same line, separated with a "
                                    "semi-colon (;). For segmentation projects, a valid label is an image encoded as unsigned bytes with the same "
                                    "dimension as the image."),
        "listImportHelpSegmentation");
    listLayout->addWidget(listImportHelp);
    listLayout->addWidget(listImportHelpSegmentation);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(tr("Data List"), ImportDataList));
    dataListLineEdit = named(new QLineEdit(ImportDataList), "dataListLineEdit");
    // The path can be set by code but not typed, so the field cannot name a file that was merely
    // half entered.
    dataListLineEdit->setReadOnly(true);
    dataListLineEdit->setPlaceholderText(tr("Select a file"));
    fileRow->addWidget(dataListLineEdit);
    SelectDataList = named(new QToolButton(ImportDataList), "SelectDataList");
    SelectDataList->setText("...");
    fileRow->addWidget(SelectDataList);
    listLayout->addLayout(fileRow);

    auto* listsRow = new QHBoxLayout;
    groupBoxData = named(new QGroupBox(tr("Data for Import"), ImportDataList), "groupBoxData");
    DatasList = named(new QListWidget(groupBoxData), "DatasList");
    DatasList->setSelectionMode(QAbstractItemView::NoSelection);
    (new QVBoxLayout(groupBoxData))->addWidget(DatasList);
    // The object names of this box and its list differ from the member names, so a findChild call
    // or style sheet must use the names given here.
    groupBoxLabels = named(new QGroupBox(tr("Labels for Import"), ImportDataList), "groupBoxDadoru");
    LabelList = named(new QListWidget(groupBoxLabels), "DadoruList");
    LabelList->setSelectionMode(QAbstractItemView::NoSelection);
    (new QVBoxLayout(groupBoxLabels))->addWidget(LabelList);
    listsRow->addWidget(groupBoxData);
    listsRow->addWidget(groupBoxLabels);
    listLayout->addLayout(listsRow, 1);
    dataListNote = named(explanation(ImportDataList, "The geometric annotations of the list (its column \"GeometricAnnotations\") are not imported."),
                         "dataListNote");
    // Hidden explicitly, so it stays hidden when the dialog is shown and takes no room in the
    // layout until something shows it.
    dataListNote->hide();
    listLayout->addWidget(dataListNote);

    auto* listButtons = new QHBoxLayout;
    listButtons->addStretch();
    listCopyOrLink = named(new QComboBox(ImportDataList), "listCopyOrLink");
    // The box has no entries yet; with this policy its width follows them when they are filled in
    // or changed.
    listCopyOrLink->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ListImport = named(new QPushButton(tr("Import"), ImportDataList), "ListImport");
    listButtons->addWidget(listCopyOrLink);
    listButtons->addWidget(ListImport);
    listLayout->addLayout(listButtons);
    // Must stay the second page added, since DataListTab is 1; pages appended later start at index
    // 2.
    tabs->addWidget(ImportDataList);
}

}    // namespace Ombrelix
