/*
 * Builds the contour tool's page in code as a vertical stack of group boxes, filled in one pass
 * over the widget passed in. Small helpers create, name and parent the widgets, and the struct's
 * members receive the pointers that other code needs later. Qt's parent-child tree owns what is
 * created, so those pointers stay valid only while the page lives. No signals are connected here
 * and the combo boxes get no entries, so the page does nothing for the tool until its user fills
 * and wires it.
 */
#include "segmentation/DrawContourForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

// Names a freshly created widget and hands the same pointer back with its concrete type, so that
// creation, naming and assignment to a typed member fit in one expression. The real parent is the
// one given to the widget's constructor; the `parent` argument here has no effect, which is why
// some calls pass `page` for a widget that sits inside a group box.
template <class W>
W* namedWidget(QWidget* parent, char const* name, W* widget)
{
    widget->setObjectName(name);
    (void)parent;
    return widget;
}

}    // namespace

// Meant to run once per page, with a non-null page: it installs a top-level layout, of which a
// QWidget holds just one, and overwrites the member pointers. The order of the `group` calls is
// the order of the boxes on screen.
void Ui_AnnotationActionDrawContour::setupUi(QWidget* page)
{
    page->setObjectName("AnnotationActionDrawContour");
    page->setWindowTitle("Form");
    auto* layout = new QVBoxLayout(page);
    // Appends the box to the page layout as soon as it is created, so a group needs no further
    // placement. Capturing by reference suffices because the lambda does not outlive this
    // function.
    auto group = [&](char const* name, char const* title) {
        auto* box = namedWidget(page, name, new QGroupBox(title, page));
        layout->addWidget(box);
        return box;
    };
    // This helper and the three after it parent a widget but put it in no layout; the result still
    // needs an `addWidget` call to get its position.
    auto button = [](QWidget* parent, char const* name, char const* text) { return namedWidget(parent, name, new QPushButton(text, parent)); };
    auto check = [](QWidget* parent, char const* name, char const* text) { return namedWidget(parent, name, new QCheckBox(text, parent)); };
    auto radio = [](QWidget* parent, char const* name, char const* text) { return namedWidget(parent, name, new QRadioButton(text, parent)); };
    auto label = [](QWidget* parent, char const* name, char const* text) { return namedWidget(parent, name, new QLabel(text, parent)); };

    LabelSelectorGroup = group("DadorUelectorGroup", "Active Label");
    // Passing the group box to the constructor installs the layout on it. The layout stays empty
    // here, and widgets added to it later appear inside the box. Within this struct the name means
    // this member, although the tool's header uses the same name for a type.
    LabelSelector = new QVBoxLayout(LabelSelectorGroup);
    LabelSelector->setObjectName("DadorUelector");

    CreationModeGroupBox = group("CreationModeGroupBox", "Operations");
    OperationsModeComboBox = namedWidget(page, "OperationsModeComboBox", new QComboBox(CreationModeGroupBox));
    (new QVBoxLayout(CreationModeGroupBox))->addWidget(OperationsModeComboBox);

    DrawContourGroupBox = group("DrawContourGroupBox", "Draw Manually");
    auto* draw = new QGridLayout(DrawContourGroupBox);
    DrawContourButton = button(DrawContourGroupBox, "DrawContourButton", "Draw");
    ContourTypeComboBox = namedWidget(page, "ContourTypeComboBox", new QComboBox(DrawContourGroupBox));
    // The settings for closed and for open contours each get a container widget, so that hiding
    // one takes its whole row out of the grid. Both are left visible here. Zero margins keep the
    // nested layouts from adding an indent of their own.
    ClosedContoursParams = namedWidget(page, "ClosedContoursParams", new QWidget(DrawContourGroupBox));
    auto* closed = new QHBoxLayout(ClosedContoursParams);
    closed->setContentsMargins(0, 0, 0, 0);
    RefineCheckBox = check(ClosedContoursParams, "RefineCheckBox", "Auto-Refine");
    // This caption has no member, so later code can reach it only through the widget tree or its
    // object name.
    auto* margin = label(ClosedContoursParams, "label_2", "Refinement Margin");
    margin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    RefineSpinBox = namedWidget(page, "RefineSpinBox", new QSpinBox(ClosedContoursParams));
    // Only the lower bound is changed; the upper one stays at the QSpinBox default of 99, so the
    // margin runs from 1 to 99 and starts at 10.
    RefineSpinBox->setMinimum(1);
    RefineSpinBox->setValue(10);
    closed->addWidget(RefineCheckBox);
    closed->addWidget(margin);
    closed->addWidget(RefineSpinBox);
    OpenContoursParams = namedWidget(page, "OpenContoursParams", new QWidget(DrawContourGroupBox));
    auto* open = new QGridLayout(OpenContoursParams);
    open->setContentsMargins(0, 0, 0, 0);
    RadiusSpinBox = namedWidget(page, "RadiusSpinBox", new QSpinBox(OpenContoursParams));
    RadiusSpinBox->setMinimum(1);
    RadiusSpinBox->setValue(10);
    AdaptivenessSlider = namedWidget(page, "AdaptivenessSlider", new QSlider(Qt::Horizontal, OpenContoursParams));
    // A QSlider ends at 99 by default, so the range must be widened for 100 to be reachable. The
    // label beside it starts with the matching text "50", but nothing here updates it when the
    // slider moves.
    AdaptivenessSlider->setRange(0, 100);
    AdaptivenessSlider->setValue(50);
    LabelAdaptiveness = label(OpenContoursParams, "LabelAdaptiveness", "50");
    open->addWidget(label(OpenContoursParams, "label_3", "Radius"), 0, 0);
    open->addWidget(RadiusSpinBox, 0, 1, 1, 2);
    open->addWidget(label(OpenContoursParams, "label_5", "Adaptiveness"), 1, 0);
    open->addWidget(AdaptivenessSlider, 1, 1);
    open->addWidget(LabelAdaptiveness, 1, 2);
    ContourDecisionButtons = namedWidget(page, "ContourDecisionButtons", new QWidget(DrawContourGroupBox));
    auto* decision = new QHBoxLayout(ContourDecisionButtons);
    decision->setContentsMargins(0, 0, 0, 0);
    AcceptContourButton = button(ContourDecisionButtons, "AcceptContourButton", "Accept");
    // A dynamic property that Qt itself ignores: it tags the button so that a style sheet selector
    // or other code can tell it apart, as "cancel" does for the other button.
    AcceptContourButton->setProperty("accept", true);
    DiscardContourButton = button(ContourDecisionButtons, "DiscardContourButton", "Discard");
    DiscardContourButton->setProperty("cancel", true);
    decision->addWidget(AcceptContourButton);
    decision->addWidget(DiscardContourButton);
    // The numbers are row, column, row span and column span. The grid has two columns: the button
    // and the containers span both, while the type caption and its combo box share row 1.
    draw->addWidget(DrawContourButton, 0, 0, 1, 2);
    draw->addWidget(label(DrawContourGroupBox, "label", "Type"), 1, 0);
    draw->addWidget(ContourTypeComboBox, 1, 1);
    draw->addWidget(ClosedContoursParams, 2, 0, 1, 2);
    draw->addWidget(OpenContoursParams, 3, 0, 1, 2);
    draw->addWidget(ContourDecisionButtons, 4, 0, 1, 2);

    HelpBox = group("HelpBox", "Help");
    HelpText = label(HelpBox, "HelpText", "");
    // Without wrapping, a long help line would raise the minimum width of the whole page.
    HelpText->setWordWrap(true);
    (new QVBoxLayout(HelpBox))->addWidget(HelpText);

    GenerateContourGroupBox = group("GenerateContourGroupBox", "Automatic Generation");
    auto* generate = new QGridLayout(GenerateContourGroupBox);
    FromSegmentationsButton = button(GenerateContourGroupBox, "FromSegmentationsButton", "From existing segmentations");
    // Created as a push button but kept through a plain QWidget pointer, so its button functions
    // need a cast when used through the member.
    FrameSelectorGenerationPlaceholder = button(GenerateContourGroupBox, "FrameSelectorGenerationPlaceholder", "PushButton");
    divisionFactorSlider = namedWidget(page, "divisionFactorSlider", new QSlider(Qt::Horizontal, GenerateContourGroupBox));
    divisionFactorSlider->setRange(0, 99);
    divisionFactorSlider->setValue(29);
    // This text stands until other code replaces it; it is not derived from the slider's value of
    // 29.
    labelDivisionFactor = label(GenerateContourGroupBox, "labelDivisionFactor", "Error");
    checkBoxGenerateActiveLabel = check(GenerateContourGroupBox, "checkBoxGenerateActiveLabel", "Only Active Label");
    generate->addWidget(FromSegmentationsButton, 1, 0, 1, 4);
    generate->addWidget(FrameSelectorGenerationPlaceholder, 2, 0, 1, 4);
    generate->addWidget(label(GenerateContourGroupBox, "label_6", "Division factor"), 3, 0);
    // Spans columns 1 and 2, between the caption in column 0 and the value label in column 3.
    generate->addWidget(divisionFactorSlider, 3, 1, 1, 2);
    generate->addWidget(labelDivisionFactor, 3, 3);
    generate->addWidget(checkBoxGenerateActiveLabel, 4, 0, 1, 4);

    ModifyGroupBox = group("ModifyGroupBox", "Clear");
    auto* modify = new QVBoxLayout(ModifyGroupBox);
    ClearAllLabelButton = button(ModifyGroupBox, "ClearAllLabelButton", "Clear");
    FrameSelectorClearPlaceholder = namedWidget(page, "FrameSelectorClearPlaceholder", new QWidget(ModifyGroupBox));
    checkBoxOnlyActiveLabel = check(ModifyGroupBox, "checkBoxOnlyActiveLabel", "Clear Only Active Label");
    PreserveSegmentationCheckBox = check(ModifyGroupBox, "PreserveSegmentationCheckBox", "Preserve Segmentation");
    // The list order is the order from top to bottom. A braced list in a range-based for needs a
    // single element type, so the buttons are cast to the QWidget pointer type that the
    // placeholder already has.
    for (QWidget* widget : {static_cast<QWidget*>(ClearAllLabelButton), FrameSelectorClearPlaceholder,
                            static_cast<QWidget*>(checkBoxOnlyActiveLabel), static_cast<QWidget*>(PreserveSegmentationCheckBox)})
        modify->addWidget(widget);

    ImportExportGroupBox = group("ImportExportGroupBox", "Import-Export");
    auto* files = new QHBoxLayout(ImportExportGroupBox);
    ImportButton = button(ImportExportGroupBox, "ImportButton", "Import");
    ImportButton->setToolTip("Import contours from json/xml");
    ExportButton = button(ImportExportGroupBox, "ExportButton", "Export");
    ExportButton->setToolTip("Export contours as json/xml");
    files->addWidget(ImportButton);
    files->addWidget(ExportButton);

    PropagateGroupBox = group("PropagateGroupBox", "Propagate");
    auto* propagate = new QVBoxLayout(PropagateGroupBox);
    PropagateButton = button(PropagateGroupBox, "PropagateButton", "Propagate");
    auto* direction = namedWidget(page, "groupBox", new QGroupBox("Direction", PropagateGroupBox));
    DirectionComboBox = namedWidget(page, "DirectionComboBox", new QComboBox(direction));
    auto* directionLayout = new QVBoxLayout(direction);
    directionLayout->addWidget(DirectionComboBox);
    // Radio buttons with the same parent exclude each other. These three share `direction`, which
    // keeps their choice independent of the frame choice in the contour list.
    radioButtonPropagateSelected = radio(direction, "radioButtonPropagateSelected", "Selected");
    radioButtonPropagateActiveLabel = radio(direction, "radioButtonPropagateActiveLabel", "Active Label");
    radioButtonPropagateAll = radio(direction, "radioButtonPropagateAll", "All");
    radioButtonPropagateAll->setChecked(true);
    for (QRadioButton* scope : {radioButtonPropagateSelected, radioButtonPropagateActiveLabel, radioButtonPropagateAll})
        directionLayout->addWidget(scope);
    propagate->addWidget(PropagateButton);
    propagate->addWidget(direction);

    ContoursListGroupBox = group("ContoursListGroupBox", "Contour List");
    auto* list = new QGridLayout(ContoursListGroupBox);
    // The two frame choices share the list's group box as parent, so checking one clears the
    // other. The list starts on the focus frame, with manual and automatic contours both ticked
    // and no restriction to the active label.
    radioButtonViewAllFrames = radio(ContoursListGroupBox, "radioButtonViewAllFrames", "All Frames");
    radioButtonViewFocusFrame = radio(ContoursListGroupBox, "radioButtonViewFocusFrame", "Focus Frame");
    radioButtonViewFocusFrame->setChecked(true);
    checkBoxViewManual = check(ContoursListGroupBox, "checkBoxViewManual", "Manual");
    checkBoxViewManual->setChecked(true);
    checkBoxViewPropagated = check(ContoursListGroupBox, "checkBoxViewPropagated", "Automatic");
    checkBoxViewPropagated->setChecked(true);
    checkBoxViewOnlyActiveLabel = check(ContoursListGroupBox, "checkBoxViewOnlyActiveLabel", "Only active label");
    // Starts with no rows and three columns, whose header texts are not set here. The last column
    // takes the remaining width.
    ContoursTable = namedWidget(page, "ContoursTable", new QTableWidget(0, 3, ContoursListGroupBox));
    ContoursTable->horizontalHeader()->setMinimumSectionSize(60);
    ContoursTable->horizontalHeader()->setStretchLastSection(true);
    // Replaces the default triggers, so key presses on a selected cell no longer open an editor; a
    // double click still does if the item is editable.
    ContoursTable->setEditTriggers(QAbstractItemView::DoubleClicked);
    list->addWidget(radioButtonViewAllFrames, 0, 0);
    list->addWidget(radioButtonViewFocusFrame, 0, 1);
    list->addWidget(checkBoxViewManual, 1, 0);
    list->addWidget(checkBoxViewPropagated, 1, 1);
    list->addWidget(checkBoxViewOnlyActiveLabel, 2, 0, 1, 2);
    list->addWidget(ContoursTable, 3, 0, 1, 2);
    layout->addStretch();
}

}    // namespace Ombrelix
