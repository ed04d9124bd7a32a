/*
 * Builds the widget tree of the connected-components page in one pass. setupUi creates four titled
 * groups from top to bottom, then the accept and reset buttons, and stores the widgets that other
 * code needs in the struct's members. Two local helpers create buttons and labels with their
 * object names set. No signals are connected here, so widgets that depend on each other get only
 * their starting state, and the user of the form has to keep them in step.
 */
#include "segmentation/ConnectedComponentsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

// The parent owns the returned button and deletes it, so callers keep a plain pointer. A checkable
// button stays pressed after a click and can show that a mode is running; the default is an
// ordinary push button.
QPushButton* pushButton(QString const& name, QString const& text, QWidget* parent, bool checkable = false)
{
    auto* const button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCheckable(checkable);
    return button;
}

// Ownership is as for pushButton: the parent deletes the label. An empty text is fine for labels
// that are filled later.
QLabel* textLabel(QString const& name, QString const& text, QWidget* parent)
{
    auto* const label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

}    // namespace

// Must run before any member is used, with a page that is not null and has no layout yet, because
// Qt refuses a second layout on the same widget. Every widget becomes a direct or indirect child
// of the page, so the members are valid only as long as the page lives.
void Ui_AnnotationActionConnectedComponents::setupUi(QWidget* page)
{
    page->setObjectName("AnnotationActionConnectedComponents");
    page->setWindowTitle("Form");
    auto* const layout = new QVBoxLayout(page);

    groupBox_3 = new QGroupBox("Labels", page);
    groupBox_3->setObjectName("groupBox_3");
    auto* const labelsLayout = new QVBoxLayout(groupBox_3);
    // The label only holds the place in the group's layout. The member is a plain QWidget pointer,
    // so a widget of another class can be stored there as well.
    LabelSelectorPlaceholder = textLabel("DadorUelectorPlaceholder", "<< Label Selector Placeholder >>", groupBox_3);
    labelsLayout->addWidget(LabelSelectorPlaceholder);

    groupBox = new QGroupBox("Connected Components Analysis", page);
    groupBox->setObjectName("groupBox");
    auto* const analysisLayout = new QVBoxLayout(groupBox);
    // This inner group has no title; it only frames the size limits within the analysis group.
    groupBox_2 = new QGroupBox(groupBox);
    groupBox_2->setObjectName("groupBox_2");
    auto* const limits = new QGridLayout(groupBox_2);
    // setContentsMargins takes all four sides at once, so the other three are read back and passed
    // unchanged while the top margin becomes 6.
    limits->setContentsMargins(limits->contentsMargins().left(), 6, limits->contentsMargins().right(), limits->contentsMargins().bottom());
    label = textLabel("label", "Minimum component size:", groupBox_2);
    MinimumComponentSize = new QSpinBox(groupBox_2);
    MinimumComponentSize->setObjectName("MinimumComponentSize");
    // The lower bound also sets the starting value: a new spin box holds 0, which the range lifts
    // to 1.
    MinimumComponentSize->setRange(1, 99999);
    MinimumComponentSize->setSuffix(" voxels");
    MinCompVolumeLabel = textLabel("MinCompVolumeLabel", "0", groupBox_2);
    OnlyNBiggest = new QCheckBox("Keep only the", groupBox_2);
    OnlyNBiggest->setObjectName("OnlyNBiggest");
    NumberBiggest = new QSpinBox(groupBox_2);
    NumberBiggest->setObjectName("NumberBiggest");
    NumberBiggest->setRange(1, 250);
    // Matches the unchecked OnlyNBiggest box. Nothing here links the two, so code that reacts to
    // the box has to enable this field.
    NumberBiggest->setEnabled(false);
    label_3 = textLabel("label_3", "largest components", groupBox_2);
    // Columns line up over both rows: caption or check box, number, then trailing text. Row 1
    // reads as one sentence, "Keep only the 1 largest components".
    limits->addWidget(label, 0, 0);
    limits->addWidget(MinimumComponentSize, 0, 1);
    limits->addWidget(MinCompVolumeLabel, 0, 2);
    limits->addWidget(OnlyNBiggest, 1, 0);
    limits->addWidget(NumberBiggest, 1, 1);
    limits->addWidget(label_3, 1, 2);
    analysisLayout->addWidget(groupBox_2);
    LabelWarningReset = textLabel("LabelWarningReset", "Components may have been removed, click on Reset before starting the analysis again.", groupBox);
    LabelDroppedForRoom = textLabel("LabelDroppedForRoom", QString(), groupBox);
    // Both warnings get the same look and start hidden. The explicit hide() matters: without it
    // they would appear together with the page, whereas now each stays hidden until it is shown by
    // its own call. A hidden widget takes no room in the layout, so the group closes up around it.
    for (QLabel* warning : {LabelWarningReset, LabelDroppedForRoom})
    {
        QFont italic = warning->font();
        italic.setItalic(true);
        warning->setFont(italic);
        warning->setWordWrap(true);
        warning->hide();
        analysisLayout->addWidget(warning);
    }
    auto* const startRow = new QHBoxLayout();
    // The ampersand makes T the mnemonic, used with Alt. The tooltip is only text and installs no
    // key, so a plain T has to be handled elsewhere.
    StartAnalysis = pushButton("StartAnalysis", "S&tart", groupBox, true);
    StartAnalysis->setToolTip("Press T");
    AutoStartAnalysis = new QCheckBox("Auto-Start", groupBox);
    AutoStartAnalysis->setObjectName("AutoStartAnalysis");
    AutoStartAnalysis->setChecked(true);
    startRow->addWidget(StartAnalysis);
    startRow->addWidget(AutoStartAnalysis);
    analysisLayout->addLayout(startRow);
    AnalysisProgress = new QProgressBar(groupBox);
    AnalysisProgress->setObjectName("AnalysisProgress");
    AnalysisProgress->setValue(0);
    // An empty format removes the percentage text that the bar would otherwise draw.
    AnalysisProgress->setFormat(QString());
    analysisLayout->addWidget(AnalysisProgress);
    auto* const orRow = new QHBoxLayout();
    // Lays out a separator of the form line, "or", line. The two frames are not kept in members,
    // so they can be reached only through their object names; the label goes to label_2.
    for (char const* name : {"line", "label_2", "line_2"})
    {
        // Converting to QString compares the characters; comparing the two char pointers directly
        // would compare addresses.
        if (QString(name) == "label_2")
        {
            label_2 = textLabel(name, "or", groupBox);
            label_2->setAlignment(Qt::AlignCenter);
            orRow->addWidget(label_2);
            continue;
        }
        auto* const line = new QFrame(groupBox);
        line->setObjectName(name);
        line->setFrameShape(QFrame::HLine);
        orRow->addWidget(line);
    }
    analysisLayout->addLayout(orRow);
    UseLabelsPushbutton = pushButton("UseDadoruPushbutton", "Use Current Labels as Components", groupBox);
    analysisLayout->addWidget(UseLabelsPushbutton);

    BoxSplit = new QGroupBox("Split Components", page);
    BoxSplit->setObjectName("BoxSplit");
    auto* const splitLayout = new QGridLayout(BoxSplit);
    SplitManually = pushButton("SplitManually", "&Split Manually", BoxSplit, true);
    SplitManually->setToolTip("Press S");
    SplitView = pushButton("SplitView", "Split Along", BoxSplit);
    SplitViewSelection = new QComboBox(BoxSplit);
    SplitViewSelection->setObjectName("SplitViewSelection");
    // The last two arguments are row and column span: the button fills both columns of row 0,
    // above the pair in row 1.
    splitLayout->addWidget(SplitManually, 0, 0, 1, 2);
    splitLayout->addWidget(SplitView, 1, 0);
    splitLayout->addWidget(SplitViewSelection, 1, 1);

    BoxAssign = new QGroupBox("Label Assignment", page);
    BoxAssign->setObjectName("BoxAssign");
    auto* const assignLayout = new QGridLayout(BoxAssign);
    UnassignedComponents = textLabel("UnassignedComponents", QString(), BoxAssign);
    AssignManually = pushButton("AssignManually", "&Assign Manually", BoxAssign, true);
    AssignManually->setToolTip("Press A");
    SetUnassignedTo = pushButton("SetUnassignedTo", "Set Unassigned Components to", BoxAssign);
    PossibleAssignments = new QComboBox(BoxAssign);
    PossibleAssignments->setObjectName("PossibleAssignments");
    ResetAssignments = pushButton("ResetAssignments", "Reset All Assignments", BoxAssign);
    // Rows 0, 1 and 3 span both columns; only row 2 is divided, so that the button text and the
    // combo box next to it read as one phrase.
    assignLayout->addWidget(UnassignedComponents, 0, 0, 1, 2);
    assignLayout->addWidget(AssignManually, 1, 0, 1, 2);
    assignLayout->addWidget(SetUnassignedTo, 2, 0);
    assignLayout->addWidget(PossibleAssignments, 2, 1);
    assignLayout->addWidget(ResetAssignments, 3, 0, 1, 2);

    AcceptAssignment = pushButton("AcceptAssignment", "Acc&ept", page);
    Reset = pushButton("Reset", "Reset", page);
    // The list order is the order on the page. The element type is spelled out because group boxes
    // and buttons are different pointer types, from which no common type would be deduced.
    for (QWidget* widget : std::initializer_list<QWidget*>{groupBox_3, groupBox, BoxSplit, BoxAssign, AcceptAssignment, Reset})
        layout->addWidget(widget);
    // The stretch comes last and takes up spare height, which keeps the groups together at the
    // top.
    layout->addStretch();
}

}    // namespace Ombrelix
