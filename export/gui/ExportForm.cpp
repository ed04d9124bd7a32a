/*
 * Builds the whole Export screen in code: the project summary and the copy group on the left, and
 * a scrolling column of option groups above the Export button on the right. setupUi() creates the
 * widgets from the outside in, gives them object names, ranges and start values, and keeps those
 * that other code works with in members of ExportForm. It connects no signals, and leaves several
 * choices, labels and placeholder widgets empty. Ownership follows Qt's parent chain, so the
 * members are plain pointers that stay valid while the screen exists.
 */
#include "export/gui/ExportView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ombrelix::Export {

namespace {

// Returns the pointer with its own type, so that a widget can be created, named and assigned to a
// typed member in one expression. The object name is what findChild() and style sheet selectors
// look for.
template <class W>
W* named(W* widget, QString const& name)
{
    widget->setObjectName(name);
    return widget;
}

QLabel* title(QString const& text, QString const& name, QWidget* parent)
{
    auto* label = named(new QLabel(text, parent), name);
    // font() gives read-only access, so a copy is changed and set back; the rest of the font stays
    // as inherited.
    QFont font = label->font();
    font.setPointSize(18);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// An empty widget that reserves a named spot in a layout. setupUi() puts nothing into it, and
// without content it takes up little or no room.
QWidget* placeholder(QString const& name, QWidget* parent)
{
    return named(new QWidget(parent), name);
}

QSpinBox* spinBox(QString const& name, int minimum, int maximum, int value, QString const& suffix, QWidget* parent)
{
    auto* box = named(new QSpinBox(parent), name);
    // The range has to come before the value. A new QSpinBox accepts 0 to 99, so a start value of
    // 128 set first would be cut to 99.
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

QCheckBox* checkBox(QString const& name, QString const& text, QWidget* parent, bool checked = false)
{
    auto* box = named(new QCheckBox(text, parent), name);
    box->setChecked(checked);
    return box;
}

/// A row of a label and widgets; returns the row's layout.
QHBoxLayout* row(QVBoxLayout* into, std::initializer_list<QWidget*> widgets, int indent = 0)
{
    // Created without a parent because addLayout() below hands it to `into`. The widgets are
    // expected to have their parent already, since the row is only a layout and owns none of them.
    auto* layout = new QHBoxLayout;
    if (indent > 0)
        layout->addSpacing(indent);
    // There is no null entry for a stretch here, unlike in addHorizontal(); a caller that wants
    // one calls addStretch() on the returned layout.
    for (QWidget* widget : widgets)
        layout->addWidget(widget);
    into->addLayout(layout);
    return layout;
}

}    // namespace

// Meant to run once for a screen that has no layout yet: the first line installs one on it, and Qt
// does not accept a second. Each group is created before the widgets inside it, because it serves
// as their parent.
void ExportForm::setupUi(QWidget* screen)
{
    auto* columns = named(new QHBoxLayout(screen), "horizontalLayout");

    auto* left = named(new QWidget(screen), "ProjectSummary_widget");
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->addWidget(title(QObject::tr("Project summary"), "label_2", left));
    // Starts with two columns and no rows. Both headers are hidden and selection is off, so it
    // reads as a plain list of names and values.
    projectSummaryWidget = named(new QTableWidget(0, 2, left), "projectSummaryWidget");
    projectSummaryWidget->setSelectionMode(QAbstractItemView::NoSelection);
    projectSummaryWidget->horizontalHeader()->hide();
    projectSummaryWidget->verticalHeader()->hide();
    leftLayout->addWidget(projectSummaryWidget);
    leftLayout->addWidget(title(QObject::tr("Copy project"), "label_10", left));
    // Stays an empty box here, without even a layout.
    copyBox = named(new QGroupBox(QObject::tr("Copy project"), left), "copyBox");
    leftLayout->addWidget(copyBox);
    // With the stretch of 2 for the right column, spare width is shared 1 to 2: of 1200 pixels
    // about 400 go to the left, as far as the minimum sizes allow.
    columns->addWidget(left, 1);

    auto* right = new QWidget(screen);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->addWidget(title(QObject::tr("Export options"), "label_4", right));
    scrollArea = named(new QScrollArea(right), "ScrollArea");
    // Makes the options follow the width of the viewport. This is what allows the horizontal
    // scroll bar to be switched off on the next line; with a fixed width, content could be cut off
    // out of reach.
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rightLayout->addWidget(scrollArea);
    pushButtonRunExport = named(new QPushButton(QObject::tr("Export"), right), "pushButtonRunExport");
    QFont buttonFont = pushButtonRunExport->font();
    buttonFont.setPointSize(12);
    pushButtonRunExport->setFont(buttonFont);
    // Added below the scroll area instead of inside it, so the button stays visible wherever the
    // options are scrolled to.
    rightLayout->addWidget(pushButtonRunExport);
    columns->addWidget(right, 2);

    // Has no parent at first because setWidget() below takes ownership. The layout is installed
    // before that call, as QScrollArea expects for its content to be sized and shown properly.
    auto* options = named(new QWidget, "ExportOptions_widget");
    auto* layout = new QVBoxLayout(options);
    layout->setSpacing(20);
    scrollArea->setWidget(options);

    // Output folder.
    lineEditPath = named(new QLineEdit(options), "lineEditPath");
    // Like the other controls of this line it belongs directly to the options widget and not to a
    // group box, so it stays above the groups.
    toolButtonBrowseOutputPath = named(new QToolButton(options), "toolButtonBrowseOutputPath");
    toolButtonBrowseOutputPath->setText("...");
    pushButtonResetOptions = named(new QPushButton(QObject::tr("Reset Options"), options), "pushButtonResetOptions");
    pushButtonLoadOptions = named(new QPushButton(QObject::tr("Load options"), options), "pushButtonLoadOptions");
    row(layout, {named(new QLabel(QObject::tr("Output folder"), options), "label_5"), lineEditPath, toolButtonBrowseOutputPath,
                 pushButtonResetOptions, pushButtonLoadOptions});

    // Selection.
    auto* selection = named(new QGroupBox(QObject::tr("Selection"), options), "groupBoxSelection");
    auto* selectionLayout = new QVBoxLayout(selection);
    // Gets no items here, so its current index is -1 until it is filled; the same holds for the
    // format and splitting mode choices.
    comboBoxSelection = named(new QComboBox(selection), "comboBoxSelection");
    datasetFilterPlaceholder = placeholder("DatasetFilterPlaceholder", selection);
    row(selectionLayout, {named(new QLabel(QObject::tr("Datasets to export"), selection), "dadorUelection"), comboBoxSelection,
                          datasetFilterPlaceholder})
        ->addStretch();
    // A widget of its own instead of a layout from row(), so that the whole line can be shown or
    // hidden with one call.
    licenseLine = named(new QWidget(selection), "LicenseLine");
    auto* licenseLayout = new QHBoxLayout(licenseLine);
    // Without this, the default margins of the nested layout would indent the line against the
    // rows around it.
    licenseLayout->setContentsMargins(0, 0, 0, 0);
    licenseLayout->addWidget(named(new QLabel(QObject::tr("Only datasets with license"), licenseLine), "label_20"));
    licenseFilterPlaceholder = placeholder("LicenseFilterPlaceholder", licenseLine);
    licenseLayout->addWidget(licenseFilterPlaceholder);
    licenseLayout->addStretch();
    selectionLayout->addWidget(licenseLine);
    // Starts checked, as does the box below it, so a fresh form limits the export to labelled
    // data.
    onlyLabelledDatasets = checkBox("OnlyLabelledDatasets", QObject::tr("Export only labelled datasets"), selection, true);
    selectionLayout->addWidget(onlyLabelledDatasets);
    onlyLabelledFramesOfMultiFrame = checkBox("OnlyLabelledFramesOfMultiFrame", QObject::tr("Export only labelled images of multi-image datasets"), selection, true);
    // The indent of 20 pixels sets this row and the two radio buttons below under the check box
    // above. It is purely visual: no enabling or disabling is tied to it here.
    row(selectionLayout, {onlyLabelledFramesOfMultiFrame}, 20);
    // Both radio buttons have the group box as parent, which makes Qt treat them as mutually
    // exclusive. Neither is checked here, so until one is set both read as off.
    radioButtonLabelmapAndImage = named(new QRadioButton(QObject::tr("Export labels and images"), selection), "radioButtonLabelmapAndImage");
    row(selectionLayout, {radioButtonLabelmapAndImage}, 20);
    radioButtonLabelmapOnly = named(new QRadioButton(QObject::tr("Export labels only"), selection), "radioButtonLabelmapOnly");
    row(selectionLayout, {radioButtonLabelmapOnly}, 20);
    // Created without text, so it shows nothing until a count is put into it.
    labelNbData = named(new QLabel(selection), "labelNbData");
    selectionLayout->addWidget(labelNbData);
    layout->addWidget(selection);

    // Format.
    auto* format = named(new QGroupBox(QObject::tr("Image Format and Data"), options), "groupBoxFormat");
    auto* formatLayout = new QVBoxLayout(format);
    comboBoxFormat = named(new QComboBox(format), "comboBoxFormat");
    row(formatLayout, {named(new QLabel(QObject::tr("Output file format"), format), "label_6"), comboBoxFormat})->addStretch();
    // The loop goes over the addresses of the members because it assigns them. The notes start
    // hidden, wrap to the width of the group, and use plain text so that a message containing
    // characters such as < is shown literally and not read as markup.
    for (QLabel** note : {&labelWithheldFormats, &labelImageRefusal, &labelGridRefusal})
    {
        *note = new QLabel(format);
        (*note)->setWordWrap(true);
        (*note)->setTextFormat(Qt::PlainText);
        (*note)->hide();
        formatLayout->addWidget(*note);
    }
    // The names can only be given after the loop, once the three pointers are set.
    named(labelWithheldFormats, "labelWithheldFormats");
    named(labelImageRefusal, "labelImageRefusal");
    named(labelGridRefusal, "labelGridRefusal");
    checkBoxShiftScale = checkBox("checkBoxShiftScale", QObject::tr("Apply intensity mapping (shift/scale)"), format);
    checkBoxNiftiLeftHandedness = checkBox("checkBoxNiftiLeftHandedness", QObject::tr("Use original coordinate system (left or right handed)"), format);
    checkBoxNiftiLeftHandedness->setToolTip(QObject::tr("Restores the original left-handedness of the image"));
    checkBoxUseOriginalDataType = checkBox("checkBoxUseOriginalDataType", QObject::tr("Use original NIFTI data type"), format);
    checkBoxSplitMultiImages = checkBox("checkBoxSplitMultiImages", QObject::tr("Split multi-image datasets in separate files"), format);
    checkBoxApplyMask = checkBox("checkBoxApplyMask", QObject::tr("Export only region of interest"), format);
    checkBoxSingleFile = checkBox("checkBoxSingleFile", QObject::tr("Export images and labels in a single file"), format);
    // The order in this list is the order on screen, independent of the order in which the boxes
    // were created.
    for (QCheckBox* box : {checkBoxShiftScale, checkBoxNiftiLeftHandedness, checkBoxUseOriginalDataType, checkBoxSplitMultiImages,
                           checkBoxApplyMask, checkBoxSingleFile})
        formatLayout->addWidget(box);
    checkBoxKeepPatientInfo = checkBox("checkBoxKeepPatientInfo", QObject::tr("Preserve patient information"), format);
    formatLayout->addWidget(checkBoxKeepPatientInfo);
    // Sits directly below the box it refers to. It has no text yet, and its style and visibility
    // are left at their defaults.
    labelKeepPatientInfoWarning = named(new QLabel(format), "labelKeepPatientInfoWarning");
    formatLayout->addWidget(labelKeepPatientInfoWarning);
    checkBoxUseDatasetNameAsFilename = checkBox("checkBoxUseDatasetNameAsFilename", QObject::tr("Use dataset name as filename"), format);
    formatLayout->addWidget(checkBoxUseDatasetNameAsFilename);
    // The only check box of this group that starts checked.
    checkBoxkeepOrientationY = checkBox("checkBoxkeepOrientationY", QObject::tr("Export with current Y axis orientation"), format, true);
    checkBoxkeepOrientationY->setToolTip(
        QObject::tr("For 2D images, determine the direction of the Y axis. This setting does not affect 3D images."));
    formatLayout->addWidget(checkBoxkeepOrientationY);
    layout->addWidget(format);

    // Label encoding.
    auto* encoding = named(new QGroupBox(QObject::tr("Label Encoding"), options), "groupBoxLabelEncoding");
    auto* encodingLayout = new QVBoxLayout(encoding);
    // The group holds just this placeholder; no encoding page is created here.
    labelEncodingPlaceholder = placeholder("LabelEncodingPlaceholder", encoding);
    encodingLayout->addWidget(labelEncodingPlaceholder);
    layout->addWidget(encoding);

    // Splitting.
    groupBoxSplitting = named(new QGroupBox(QObject::tr("Split Training/Validation"), options), "groupBoxSplitting");
    // A checkable group box disables its children while it is unchecked, so none of the controls
    // inside needs to be switched off separately. Their values survive and can still be read. The
    // script and resampling groups below work the same way.
    groupBoxSplitting->setCheckable(true);
    groupBoxSplitting->setChecked(false);
    auto* splitLayout = new QVBoxLayout(groupBoxSplitting);
    comboBoxSplittingMode = named(new QComboBox(groupBoxSplitting), "comboBoxSplittingMode");
    row(splitLayout, {named(new QLabel(QObject::tr("Splitting mode"), groupBoxSplitting), "label_13"), comboBoxSplittingMode})->addStretch();
    labelNbTrainingData = named(new QLabel(QObject::tr("Nb training datasets / nb validation datasets"), groupBoxSplitting), "LabelNbTrainingData");
    splitLayout->addWidget(labelNbTrainingData);

    // The first of three panels with the settings of one splitting method each. All three are
    // added below one another and none is hidden here; being separate widgets, each can be shown
    // or hidden as a whole.
    widgetSplitRandom = named(new QWidget(groupBoxSplitting), "WidgetSplitRandom");
    auto* randomLayout = new QGridLayout(widgetSplitRandom);
    // The limits of 1 and 99 keep both sides above zero: at 99% for training, 1% is still left for
    // validation.
    spinBoxTrainingProportion = spinBox("spinBoxTrainingProportion", 1, 99, 50, "%", widgetSplitRandom);
    spinBoxNbSplits = spinBox("spinBoxNbSplits", 1, 99, 1, {}, widgetSplitRandom);
    // A fixed start value instead of a random one, so a form left untouched begins with the same
    // seed each time.
    spinBoxRandomSeed = spinBox("spinBoxRandomSeed", 1, 9999, 42, {}, widgetSplitRandom);
    randomLayout->addWidget(named(new QLabel(QObject::tr("Training proportion"), widgetSplitRandom), "label_16"), 0, 0);
    randomLayout->addWidget(spinBoxTrainingProportion, 0, 1);
    randomLayout->addWidget(named(new QLabel(QObject::tr("Number of splits"), widgetSplitRandom), "label_17"), 1, 0);
    randomLayout->addWidget(spinBoxNbSplits, 1, 1);
    randomLayout->addWidget(named(new QLabel(QObject::tr("Random seed"), widgetSplitRandom), "label_18"), 2, 0);
    randomLayout->addWidget(spinBoxRandomSeed, 2, 1);
    labelBalancedTags = named(new QLabel(QObject::tr("Balance lists using tags"), widgetSplitRandom), "labelBalancedTags");
    labelBalancedTags->setToolTip(QObject::tr(
        "Datasets with tags that match the filter will be approximately balanced in proportion between training and validation"));
    balancingTagsPlaceholder = placeholder("BalancingTagsPlaceholder", widgetSplitRandom);
    balanceUsingTagsMatching = named(new QLabel(widgetSplitRandom), "BalanceUsingTagsMatching");
    randomLayout->addWidget(labelBalancedTags, 3, 0);
    randomLayout->addWidget(balancingTagsPlaceholder, 3, 1);
    randomLayout->addWidget(balanceUsingTagsMatching, 3, 2);
    // Columns 0 to 2 hold the controls; the empty column 3 takes the spare width and keeps them
    // together on the left.
    randomLayout->setColumnStretch(3, 1);
    splitLayout->addWidget(widgetSplitRandom);

    widgetSplitCrossValidation = named(new QWidget(groupBoxSplitting), "WidgetSplitCrossValidation");
    auto* crossLayout = new QGridLayout(widgetSplitCrossValidation);
    // Two is the least that makes sense for cross-validation, since a single fold would leave
    // nothing to train on. The initial 5 means that each fold holds one fifth of the data.
    spinBoxCVFolds = spinBox("spinBoxCVFolds", 2, 99, 5, {}, widgetSplitCrossValidation);
    // A separate box from the seed of the random split, with the same range and start value;
    // changing one does not change the other.
    spinBoxRandomSeedCV = spinBox("spinBoxRandomSeedCV", 1, 9999, 42, {}, widgetSplitCrossValidation);
    crossLayout->addWidget(named(new QLabel(QObject::tr("Number of splits"), widgetSplitCrossValidation), "WidgetSplitCrossValidationLabel_1"), 0, 0);
    crossLayout->addWidget(spinBoxCVFolds, 0, 1);
    crossLayout->addWidget(named(new QLabel(QObject::tr("Random seed"), widgetSplitCrossValidation), "CrossValidationlabel_2"), 1, 0);
    crossLayout->addWidget(spinBoxRandomSeedCV, 1, 1);
    crossLayout->setColumnStretch(2, 1);
    splitLayout->addWidget(widgetSplitCrossValidation);

    widgetSplitTags = named(new QWidget(groupBoxSplitting), "WidgetSplitTags");
    auto* tagsLayout = new QGridLayout(widgetSplitTags);
    // Each row of this panel consists of a caption, a placeholder and a label that starts empty,
    // once for training and once for validation.
    trainingSetPlaceholder = placeholder("TrainingSetFilterPlaceholder", widgetSplitTags);
    validationSetPlaceholder = placeholder("ValidationSetPlaceholder", widgetSplitTags);
    labelTrainingSetMatching = named(new QLabel(widgetSplitTags), "LabelTrainingSetMatching");
    labelValidationSetMatching = named(new QLabel(widgetSplitTags), "LabelValidationSetMatching");
    tagsLayout->addWidget(named(new QLabel(QObject::tr("Training set"), widgetSplitTags), "label_14"), 0, 0);
    tagsLayout->addWidget(trainingSetPlaceholder, 0, 1);
    tagsLayout->addWidget(labelTrainingSetMatching, 0, 2);
    tagsLayout->addWidget(named(new QLabel(QObject::tr("Validation set"), widgetSplitTags), "label_15"), 1, 0);
    tagsLayout->addWidget(validationSetPlaceholder, 1, 1);
    tagsLayout->addWidget(labelValidationSetMatching, 1, 2);
    labelWarningSplitting = named(new QLabel(QObject::tr("(Warning: some datasets are in both training and validation list)"), widgetSplitTags),
                                  "LabelWarningSplitting");
    QFont bold = labelWarningSplitting->font();
    bold.setBold(true);
    labelWarningSplitting->setFont(bold);
    // Spans the three columns of the rows above, so the long text does not widen the first one.
    // Like the rest of this panel it is visible unless it is hidden explicitly.
    tagsLayout->addWidget(labelWarningSplitting, 2, 0, 1, 3);
    tagsLayout->setColumnStretch(3, 1);
    splitLayout->addWidget(widgetSplitTags);
    layout->addWidget(groupBoxSplitting);

    // Pre-processing script.
    groupBoxScript = named(new QGroupBox(QObject::tr("Pre-Processing Script"), options), "groupBoxScript");
    groupBoxScript->setCheckable(true);
    groupBoxScript->setChecked(false);
    auto* scriptLayout = new QVBoxLayout(groupBoxScript);
    lineEditScriptPath = named(new QLineEdit(groupBoxScript), "lineEditScriptPath");
    toolButtonScriptPath = named(new QToolButton(groupBoxScript), "toolButtonScriptPath");
    toolButtonScriptPath->setText("...");
    // The row follows the pattern of the output folder: caption, path field and browse button.
    row(scriptLayout, {named(new QLabel(QObject::tr("Python script path"), groupBoxScript), "label_19"), lineEditScriptPath, toolButtonScriptPath});
    layout->addWidget(groupBoxScript);

    // Resampling.
    groupBoxResampling = named(new QGroupBox(QObject::tr("Image Resampling"), options), "groupBoxResampling");
    groupBoxResampling->setCheckable(true);
    groupBoxResampling->setChecked(false);
    auto* resamplingLayout = new QGridLayout(groupBoxResampling);
    radioButtonResamplingSpacing = named(new QRadioButton(QObject::tr("Target spacing"), groupBoxResampling), "radioButtonResamplingSpacing");
    // Chosen at the start so that exactly one of the two targets applies. The radio buttons
    // exclude each other because both are children of the resampling group.
    radioButtonResamplingSpacing->setChecked(true);
    radioButtonResamplingSize = named(new QRadioButton(QObject::tr("Target size"), groupBoxResampling), "radioButtonResamplingSize");
    // Captures `this` because the group box is a member; it must already be assigned when the
    // lambda is called. The returned box still has to be placed in the grid.
    auto spacingBox = [this](QString const& name) {
        auto* box = named(new QDoubleSpinBox(groupBoxResampling), name);
        // Covers every spacing an options file may hold (0.001 to 10000 mm), so that showing a record does not change
        // it; 0 stays possible and keeps the Export button disabled.
        box->setRange(0.0, ExportOptions::maxResamplingSpacing);
        // The smallest spacing named above, 0.001, needs three decimals; with the default of two
        // it would be rounded to 0.
        box->setDecimals(3);
        box->setSingleStep(0.1);
        box->setSuffix(" mm");
        box->setValue(1.0);
        return box;
    };
    doubleSpinBoxResX = spacingBox("doubleSpinBoxResX");
    doubleSpinBoxResY = spacingBox("doubleSpinBoxResY");
    doubleSpinBoxResZ = spacingBox("doubleSpinBoxResZ");
    // Sizes start at 1, so unlike the spacings they cannot be set to zero.
    spinBoxSizeX = spinBox("spinBoxSizeX", 1, ExportOptions::maxResamplingSize, 128, " pix", groupBoxResampling);
    spinBoxSizeY = spinBox("spinBoxSizeY", 1, ExportOptions::maxResamplingSize, 128, " pix", groupBoxResampling);
    spinBoxSizeZ = spinBox("spinBoxSizeZ", 1, ExportOptions::maxResamplingSize, 128, " pix", groupBoxResampling);
    // The Z captions are kept in members, unlike those for X and Y, so they can be reached
    // together with the Z boxes.
    labelResZ = named(new QLabel("Z", groupBoxResampling), "labelResZ");
    labelSizeZ = named(new QLabel("Z", groupBoxResampling), "dadorUizeZ");
    // Spacing fills row 0 and size row 1 of the same grid, with captions in the odd columns and
    // boxes in the even ones. This lines up X, Y and Z of both rows.
    resamplingLayout->addWidget(radioButtonResamplingSpacing, 0, 0);
    resamplingLayout->addWidget(new QLabel("X", groupBoxResampling), 0, 1);
    resamplingLayout->addWidget(doubleSpinBoxResX, 0, 2);
    resamplingLayout->addWidget(new QLabel("Y", groupBoxResampling), 0, 3);
    resamplingLayout->addWidget(doubleSpinBoxResY, 0, 4);
    resamplingLayout->addWidget(labelResZ, 0, 5);
    resamplingLayout->addWidget(doubleSpinBoxResZ, 0, 6);
    resamplingLayout->addWidget(radioButtonResamplingSize, 1, 0);
    resamplingLayout->addWidget(new QLabel("X", groupBoxResampling), 1, 1);
    resamplingLayout->addWidget(spinBoxSizeX, 1, 2);
    resamplingLayout->addWidget(new QLabel("Y", groupBoxResampling), 1, 3);
    resamplingLayout->addWidget(spinBoxSizeY, 1, 4);
    resamplingLayout->addWidget(labelSizeZ, 1, 5);
    resamplingLayout->addWidget(spinBoxSizeZ, 1, 6);
    // Column 7 is the first one after the Z boxes and takes the spare width.
    resamplingLayout->setColumnStretch(7, 1);
    layout->addWidget(groupBoxResampling);

    // Orientation.
    auto* orientation = named(new QGroupBox(QObject::tr("Image Orientation"), options), "groupBox_2");
    auto* orientationLayout = new QVBoxLayout(orientation);
    checkBoxApplyTransformation = checkBox("checkBoxApplyTransformation", QObject::tr("Apply patient orientation matrix"), orientation);
    auto* explanation = named(new QLabel(QObject::tr("If the data has a rotation, the image will be resampled with the correct orientation burnt in."),
                                         orientation),
                              "label_23");
    // Without wrapping, the long sentence would demand its full length as minimum width, and the
    // horizontal scroll bar is switched off.
    explanation->setWordWrap(true);
    auto* transformRow = row(orientationLayout, {checkBoxApplyTransformation, explanation});
    // The indexes count layout items and not widgets. They fit because the row was made without an
    // indent; a leading spacing item would move both up by one. The explanation gets four times
    // the share of the check box.
    transformRow->setStretch(0, 1);
    transformRow->setStretch(1, 4);
    // Both padding choices are filled from this one list, so an index means the same mode in
    // either: 0 zero, 1 mirror, 2 repeat.
    QStringList const paddings{QObject::tr("Zero Padding"), QObject::tr("Mirror Padding"), QObject::tr("Repeat Border Value")};
    comboBoxImagePaddingMode = named(new QComboBox(orientation), "comboBoxImagePaddingMode");
    comboBoxImagePaddingMode->addItems(paddings);
    comboBoxLabelPaddingMode = named(new QComboBox(orientation), "comboBoxDadoruPaddingMode");
    comboBoxLabelPaddingMode->addItems(paddings);
    auto* labelPadding = named(new QLabel(QObject::tr("Label Padding Mode"), orientation), "labelDadoruPaddingMode");
    row(orientationLayout, {named(new QLabel(QObject::tr("Image Padding Mode"), orientation), "labelImagePaddingMode"), comboBoxImagePaddingMode,
                            labelPadding, comboBoxLabelPaddingMode})
        ->addStretch();
    // Caption and choice are hidden together but remain in the row. The hidden choice still works
    // as a value: it stands at index 0, zero padding, until code sets another.
    labelPadding->hide();
    comboBoxLabelPaddingMode->hide();
    layout->addWidget(orientation);
    // Takes up the leftover height when the viewport is taller than the options, so the groups
    // stay at the top instead of being spread apart.
    layout->addStretch();
}

}    // namespace Ombrelix::Export
