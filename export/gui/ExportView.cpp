/*
 * Drives the Export form: it keeps the list of datasets to export, the formats on offer and the
 * counters in step with the form and the project, converts the form to and from ExportOptions, and
 * starts the export. A change usually runs through updateDataSplitting or updateExportedData,
 * which rebuilds m_exportedDatasets, then the formats, then the state of the export button. The
 * entries of the format combo box and m_supportedFormats are filled together, and an index into
 * one is used for the other. While the view is hidden the dataset list and the summary are not
 * recomputed; showEvent catches up. runExport reads the form afresh instead of relying on the
 * displayed counts.
 */
#include "export/gui/ExportView.h"

#include "export/DataSplits.h"
#include "export/ExportRun.h"
#include "export/gui/CopyProjectPanel.h"
#include "export/gui/ExportScreenRules.h"
#include "export/gui/MasterLabelEncodingWidget.h"
#include "export/gui/ProjectSummary.h"
#include "export/gui/TagsEncodingWidget.h"
#include "io/OutputFormats.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectSortFilter.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "utils/Utils.h"
#include "widgets/DatasetLicenseFilter.h"
#include "widgets/TagFilterDropDown.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryFile>
#include <QToolButton>

#include <array>
#include <exception>
#include <unordered_set>

namespace Ombrelix::Export {

namespace {

// "No" is the default button, so pressing Enter by habit does not agree to anything, and an answer
// other than "Yes" counts as a refusal.
bool askYesNo(QWidget* parent, QString const& title, QString const& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return UI::execMessageBox(box) == QMessageBox::Yes;
}

// Without a forced state the box keeps the check it has, even one that an earlier format forced.
// Setting a check emits `toggled`, so the handlers of the box run from here.
void applyRule(QCheckBox* box, ControlRule const& rule)
{
    box->setEnabled(rule.enabled);
    if (rule.forcedCheck)
        box->setChecked(*rule.forcedCheck);
}

}    // namespace

ExportView::ExportView(Project& project, ProjectSortFilter const& sortFilter, QWidget* parent)
    : QWidget(parent)
    , m_project(project)
    , m_sortFilter(sortFilter)
{
    setObjectName("Export");
    // Must come before the copy panel is built, because it creates the form and with it `copyBox`.
    initGUI();
    m_copyPanel = new CopyProjectPanel(project, sortFilter, m_form.copyBox);
    // The view's own `saveProject` is looked up when the panel calls, not now, so it can be
    // assigned after construction. While none is set, an empty result is returned.
    m_copyPanel->saveProject = [this]() -> Utils::Expected<void> {
        if (saveProject)
            return saveProject();
        return {};
    };
    // Reads the form at the moment of the call, so the panel gets the options as they stand then.
    m_copyPanel->exportOptions = [this] {
        Properties options;
        configuration(&options);
        return options;
    };
}

ExportView::~ExportView()
{
    // The handlers of these watches hold this view, while the datasets belong to the project and
    // can outlive it. Cutting them here keeps a dataset destroyed later from calling into a view
    // that is gone.
    for (auto const& [dataset, watch] : m_exportedWatches)
        watch->disconnect();
    disconnectAll();
}

// Qt does not support exceptions leaving a slot, so the button actions that can throw run through
// here and end in an error box under their own title. Exceptions not derived from std::exception
// still pass.
void ExportView::guarded(QString const& title, std::function<void()> const& action)
{
    try
    {
        action();
    }
    catch (std::exception const& e)
    {
        UI::showError(title, QString::fromStdString(e.what()), this);
    }
}

void ExportView::initGUI()
{
    m_form.setupUi(this);
    if (!m_project.allowsData2D())
        m_form.checkBoxkeepOrientationY->hide();
    // The casts give the list one element type, since labels and spin boxes differ. Hiding does
    // not take the Z values out of play: optionsFromGui still reads them, and a Z spacing of 0
    // still disables the export button.
    if (!m_project.allowsData3D())
        for (QWidget* widget : {static_cast<QWidget*>(m_form.labelResZ), static_cast<QWidget*>(m_form.doubleSpinBoxResZ),
                                static_cast<QWidget*>(m_form.labelSizeZ), static_cast<QWidget*>(m_form.spinBoxSizeZ)})
            widget->hide();

    // Comes before the rest because the lines below hide one of the drop-downs and connectProject
    // copies the pointers to all four.
    setupTagFilters();
    // Filled before `currentTextChanged` is connected further down, so adding the first entry does
    // not start a recount.
    for (QString const& text : selectionTexts(!m_project.tagSystem().tagTypes().empty()))
        m_form.comboBoxSelection->addItem(text);
    m_datasetFilterDropDown->hide();
    connectProject();
    m_form.licenseLine->setVisible(m_project.datasetLicenses.hasLicenses());

    m_form.projectSummaryWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // A key longer than its half of a narrow panel (a laptop's screen) goes on a second line instead of being cut.
    m_form.projectSummaryWidget->setWordWrap(true);
    m_form.projectSummaryWidget->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    connect(m_form.toolButtonBrowseOutputPath, &QToolButton::clicked, this, [this] { browseOutputFolder(); });

    m_labelEncodingWidget = new MasterLabelEncodingWidget(m_project);
    UI::replaceWidget(m_form.labelEncodingPlaceholder, m_labelEncodingWidget);
    // The encoding type and index are arguments of getDatasetsToBeExported, so another type can
    // change the list itself. A filter of the tags page, connected next, only changes how many of
    // the listed datasets match.
    connect(m_labelEncodingWidget, &MasterLabelEncodingWidget::encodingTypeChanged, this, [this] { updateExportedData(); });
    connect(m_labelEncodingWidget->tagsPage(), &TagsEncodingWidget::filtersChanged, this,
            [this] { m_labelEncodingWidget->tagsPage()->updateMatchingText(m_exportedDatasets); });

    // Followed as it is typed: a disabled button takes no click, so waiting for the field to lose focus would leave a
    // typed folder unusable until the user pressed Enter or Tab.
    connect(m_form.lineEditPath, &QLineEdit::textChanged, this, [this] { updateExportButtonStatus(); });
    m_form.labelKeepPatientInfoWarning->setPixmap(QtHelpers::generateMultiSizeIcon("Warning.png").pixmap(32, 32));
    m_form.labelKeepPatientInfoWarning->setText({});
    m_form.labelKeepPatientInfoWarning->setToolTip(
        tr("Exporting DICOM without patient information is not recommended.\nThis will also remove all UIDs and the exported DICOM "
           "files might be invalid.\nThe recommended approach is to export with patient information and anonymize the files afterwards "
           "with a dedicated tool."));
    m_form.labelKeepPatientInfoWarning->show();

    connectFormatControls();
    // The list of datasets is still empty here, so every format of the table is offered until the
    // view is first shown. The controls are connected beforehand, so that a check changed by the
    // first format's rules already reaches its handler.
    updateSupportedFormats();
    m_form.labelNbTrainingData->show();

    connectSplitControls();

    // optionsFromGui tests the interpreter as well, so a ticked but hidden group does not request
    // a script.
    if (!Utils::g_pythonInterpreter)
        m_form.groupBoxScript->hide();
    connect(m_form.toolButtonScriptPath, &QToolButton::clicked, this, [this] { browseScript(); });

    connectResamplingControls();

    // Calls updateDataSplitting rather than updateExportedData, because a new selection changes
    // the training and validation counts too, and the former starts with the latter.
    connect(m_form.comboBoxSelection, &QComboBox::currentTextChanged, this, [this](QString const& text) {
        m_datasetFilterDropDown->setVisible(selectionCode(text) == ExportOptions::FilteringOptions::MatchingTags);
        updateDataSplitting();
    });
    connect(m_form.onlyLabelledDatasets, &QCheckBox::toggled, this, [this](bool checked) { applyLabelledOnly(checked); });

    connect(m_form.pushButtonResetOptions, &QPushButton::clicked, this, [this] { guarded(tr("Reset Options"), [this] { resetOptions(); }); });
    connect(m_form.pushButtonLoadOptions, &QPushButton::clicked, this,
            [this] { guarded(tr("Load Export Options"), [this] { loadOptionsFromFile(); }); });
    connect(m_form.pushButtonRunExport, &QPushButton::clicked, this, [this] { guarded(tr("Export"), [this] { runExport(); }); });

    // The view is not visible yet, so the summary and the dataset count return at once here;
    // showEvent makes the first real ones. The button does not depend on visibility and gets its
    // proper state now.
    updateProjectSummary();
    updateDataSplitting();
    updateExportButtonStatus();
    m_form.scrollArea->horizontalScrollBar()->setEnabled(false);
    UI::keepWideEnoughForItsWidget(m_form.scrollArea);
}

void ExportView::setupTagFilters()
{
    std::vector<TagType> const& tagTypes = m_project.tagSystem().tagTypes();
    m_datasetFilterDropDown = new TagFilterDropDown(tagTypes, tr("Tags selection"), this);
    m_balancingFilterDropDown = new TagFilterDropDown(tagTypes, tr("Tags selection"), this);
    m_trainingFilterDropDown = new TagFilterDropDown(tagTypes, tr("Tags selection"), this);
    m_validationFilterDropDown = new TagFilterDropDown(tagTypes, tr("Tags selection"), this);
    QString const blue = "border-color: " + UI::resolveStyleSheetVariable("blue");
    QString const red = "border-color: " + UI::resolveStyleSheetVariable("red");
    for (TagFilterDropDown* dropDown : {m_datasetFilterDropDown, m_balancingFilterDropDown, m_trainingFilterDropDown, m_validationFilterDropDown})
    {
        // The border tells the state of a filter: red while the drop-down is enabled with nothing
        // chosen, blue once it filters, none while it is disabled. The lambda holds copies, since
        // it outlives this method.
        auto const updateBorder = [dropDown, blue, red] {
            if (!dropDown->isEnabled())
                dropDown->setStyleSheet({});
            else
                dropDown->setStyleSheet(dropDown->hasFilter() ? blue : red);
        };
        connect(dropDown, &TagFilterDropDown::filtersChanged, dropDown, updateBorder);
        // Qt has no signal for a widget being enabled or disabled, so that change is caught as an
        // event.
        new UI::LambdaFilter(dropDown, [updateBorder](QObject*, QEvent* event) {
            if (event->type() == QEvent::EnabledChange)
                updateBorder();
            return false;
        });
    }
    connect(m_datasetFilterDropDown, &TagFilterDropDown::filtersChanged, this, [this] {
        // With another selection this filter has no say in the list, so the recount is spared.
        if (selectionCode(m_form.comboBoxSelection->currentText()) == ExportOptions::FilteringOptions::MatchingTags)
            updateExportedData();
    });
    UI::replaceWidget(m_form.datasetFilterPlaceholder, m_datasetFilterDropDown);
    UI::replaceWidget(m_form.balancingTagsPlaceholder, m_balancingFilterDropDown);
    UI::replaceWidget(m_form.trainingSetPlaceholder, m_trainingFilterDropDown);
    UI::replaceWidget(m_form.validationSetPlaceholder, m_validationFilterDropDown);

    m_licenseFilterWidget = new DatasetLicenseFilter(m_project.datasetLicenses, this);
    UI::replaceWidget(m_form.licenseFilterPlaceholder, m_licenseFilterWidget);
    // Unlike the tag drop-downs, an empty licence filter gets no red border, just the normal
    // style.
    connect(m_licenseFilterWidget, &DatasetLicenseFilter::filterChanged, this, [this, blue] {
        m_licenseFilterWidget->setStyleSheet(m_licenseFilterWidget->hasFilter() ? blue : QString());
        updateExportedData();
    });
}

void ExportView::connectProject()
{
    // The lambdas below take this array by copy, so the four drop-downs must exist by now and must
    // not be replaced later.
    std::array<TagFilterDropDown*, 4> const dropDowns{m_datasetFilterDropDown, m_balancingFilterDropDown, m_trainingFilterDropDown,
                                                    m_validationFilterDropDown};
    // The choices refer to the old tags, so they are cleared before the change. Signals are
    // blocked, because a recount started here would run while the project is about to change; the
    // handler of `tagsChanged` does it afterwards.
    m_project.tagsAboutToChange.connect(this, [dropDowns] {
        for (TagFilterDropDown* dropDown : dropDowns)
        {
            QSignalBlocker const blocker(dropDown);
            dropDown->uncheckAll();
        }
    });
    m_project.tagsChanged.connect(this, [this, dropDowns] {
        bool const hasTags = !m_project.tagSystem().tagTypes().empty();
        QComboBox* const selection = m_form.comboBoxSelection;
        // Four entries mean that the tags entry is present, at index 3. If it was the current one,
        // removing it moves the combo box to another entry, whose text change starts a recount.
        // The test of the count keeps the entry from being added twice.
        if (selection->count() == 4 && !hasTags)
            selection->removeItem(3);
        else if (selection->count() == 3 && hasTags)
            selection->addItem(selectionTexts(true).back());
        for (TagFilterDropDown* dropDown : dropDowns)
        {
            QSignalBlocker const blocker(dropDown);
            dropDown->refresh();
        }
        // Ends in updateDataSplitting, so the silent refreshes above are made up for by a recount
        // of the datasets and the split.
        updateSplittingModes();
    });
    m_project.datasetLicenses.licensesChanged.connect(this, [this] { m_form.licenseLine->setVisible(m_project.datasetLicenses.hasLicenses()); });
    // What changes the datasets (labels another user saved, datasets added or removed, as the server's events tell)
    // reaches the counts as it reaches the gallery.
    m_recount.setSingleShot(true);
    m_recount.setInterval(0);
    connect(&m_recount, &QTimer::timeout, this, [this] {
        updateExportedData();
        updateProjectSummary();
    });
    // A QTimer may only be started in its own thread. invokeMethod calls `start` directly when the
    // signal comes from that thread and queues the call when it comes from another.
    auto const recount = [this] { QMetaObject::invokeMethod(&m_recount, qOverload<>(&QTimer::start)); };
    m_project.descriptorChanged.connect(this, [recount](DataDescriptor*) { recount(); });
    m_project.descriptorsAdded.connect(this, recount);
    m_project.descriptorsRemoved.connect(this, recount);
    // updateProjectSummary ends by recounting the datasets, which the entry for the currently
    // visible ones needs when the sorting or filtering changes.
    m_sortFilter.sortedFilteredChanged.connect(this, [this] { updateProjectSummary(); });
}

void ExportView::connectFormatControls()
{
    connect(m_form.comboBoxFormat, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) { formatChanged(index); });
    connect(m_form.checkBoxKeepPatientInfo, &QCheckBox::toggled, this, [this] { applyPatientInfoWarning(); });
    connect(m_form.radioButtonLabelmapOnly, &QRadioButton::toggled, this, [this](bool checked) { applyLabelsOnly(checked); });
    // Applying the mapping can turn the images into floats, which the format may refuse, so the
    // refusal and the button are worked out again.
    connect(m_form.checkBoxShiftScale, &QCheckBox::toggled, this, [this] { updateExportButtonStatus(); });
}

void ExportView::connectSplitControls()
{
    // Connected before the combo box is filled, so that the first entry arriving at index 0
    // already shows its page and hides the other two.
    connect(m_form.comboBoxSplittingMode, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) { splittingModeChanged(index); });
    updateSplittingModes();
    connect(m_form.groupBoxSplitting, &QGroupBox::toggled, this, [this] { updateDataSplitting(); });
    for (QSpinBox* box : {m_form.spinBoxTrainingProportion, m_form.spinBoxNbSplits, m_form.spinBoxRandomSeed, m_form.spinBoxRandomSeedCV,
                          m_form.spinBoxCVFolds})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, [this] { updateDataSplitting(); });
    for (TagFilterDropDown* dropDown : {m_balancingFilterDropDown, m_trainingFilterDropDown, m_validationFilterDropDown})
        connect(dropDown, &TagFilterDropDown::filtersChanged, this, [this] { updateDataSplitting(); });
}

void ExportView::connectResamplingControls()
{
    connect(m_form.groupBoxResampling, &QGroupBox::toggled, this, [this] { applyResampling(); });
    connect(m_form.radioButtonResamplingSpacing, &QRadioButton::toggled, this, [this] { applyResampling(); });
    connect(m_form.radioButtonResamplingSize, &QRadioButton::toggled, this, [this] { applyResampling(); });
    applyResampling();
    // A spacing of 0 disables the export button, so each of these values has to reach it.
    for (QDoubleSpinBox* box : {m_form.doubleSpinBoxResX, m_form.doubleSpinBoxResY, m_form.doubleSpinBoxResZ})
        connect(box, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { updateExportButtonStatus(); });
}

void ExportView::browseOutputFolder()
{
    QString const folder = QtHelpers::getExistingDirectory(this, tr("Export Database"), "exportPath");
    // An empty result, as from a cancelled dialog, leaves the folder already entered.
    if (!folder.isEmpty())
        m_form.lineEditPath->setText(folder);
    updateExportButtonStatus();
}

void ExportView::browseScript()
{
    QString const script = QtHelpers::getOpenFilename(this, tr("Select Pre-processing Script"), "exportScriptPath", "Python script (*.py)");
    if (script.isEmpty())
        return;
    m_form.lineEditScriptPath->setText(script);
    // Picking the file by hand counts as agreeing to run it, so scriptConfirmed does not ask
    // again. If the path is edited afterwards it no longer equals this one, and the question
    // returns.
    m_confirmedScript = script;
}

void ExportView::showEvent(QShowEvent* event)
{
    // Changes made while the view was hidden were not counted, so both the list and the summary
    // are brought up to date here.
    QWidget::showEvent(event);
    updateExportedData();
    updateProjectSummary();
}

void ExportView::watchExportedDatasets()
{
    // The list holds plain pointers, so each listed dataset needs a watch that takes it out when
    // it is destroyed. The watches are brought in line by difference: going from A, B to B, C cuts
    // the watch of A, keeps that of B and adds one for C.
    std::unordered_set<DataDescriptor*> const listed(m_exportedDatasets.begin(), m_exportedDatasets.end());
    // The loop has no step of its own, because erasing already yields the next position; advancing
    // as well would skip a watch.
    for (auto watch = m_exportedWatches.begin(); watch != m_exportedWatches.end();)
    {
        if (listed.count(watch->first))
        {
            ++watch;
            continue;
        }
        watch->second->disconnect();
        watch = m_exportedWatches.erase(watch);
    }
    // The handler takes the destroyed dataset out of the list before anything reads it again, such
    // as updateExportButtonStatus on the next change of the form.
    for (DataDescriptor* dataset : m_exportedDatasets)
        if (!m_exportedWatches.count(dataset))
            m_exportedWatches.emplace(dataset, dataset->destroyed.connect(this, [this](DataDescriptor* gone) {
                m_exportedDatasets.erase(std::remove(m_exportedDatasets.begin(), m_exportedDatasets.end(), gone), m_exportedDatasets.end());
                m_exportedWatches.erase(gone);
            }));
}

void ExportView::updateExportedData()
{
    // Counting for a hidden view would be wasted work on each change of the project.
    // m_exportedDatasets therefore keeps its last content while hidden, empty before the first
    // showing.
    if (!isVisible())
        return;
    ExportOptions::FilteringOptions filtering;
    filtering.selection = selectionCode(m_form.comboBoxSelection->currentText());
    filtering.customDataFilter = m_datasetFilterDropDown->state();
    filtering.exportOnlyLabeled = m_form.onlyLabelledDatasets->isChecked();
    // The frames box keeps its check when it is disabled, so it counts only together with the box
    // it depends on.
    filtering.exportOnlyLabeledFrames = filtering.exportOnlyLabeled && m_form.onlyLabelledFramesOfMultiFrame->isChecked();
    filtering.licenseFilter = m_licenseFilterWidget->state();
    auto const [type, index] = m_labelEncodingWidget->activeExportType();

    std::vector<DataDescriptor*> exported = getDatasetsToBeExported(m_project, &m_sortFilter, filtering, type, int(index));
    // Most changes of the form leave the list as it was: its watches stay then.
    if (exported != m_exportedDatasets)
    {
        // The list must be replaced first, since watchExportedDatasets compares the watches with
        // m_exportedDatasets.
        m_exportedDatasets = std::move(exported);
        watchExportedDatasets();
    }
    // Precedes the button status, whose refusal depends on the chosen format, and the formats in
    // turn depend on the new list.
    updateSupportedFormats();
    if (type == Project::Classification)
        m_labelEncodingWidget->tagsPage()->updateMatchingText(m_exportedDatasets);
    m_form.labelNbData->setText(datasetCounterText(m_exportedDatasets.size(), m_project.descriptors.size()));
    m_form.pushButtonRunExport->setText(exportButtonText(m_exportedDatasets.size()));
    updateExportButtonStatus();
}

void ExportView::updateSupportedFormats()
{
    QComboBox* const combo = m_form.comboBoxFormat;
    QString remembered;
    {
        // Without the blocker, clearing and refilling would run formatChanged for passing indexes,
        // and the rules of the first format could overwrite checks meant for the remembered one.
        // The blocker ends with this scope, so the restored choice below does emit.
        QSignalBlocker const blocker(combo);
        remembered = combo->currentText();
        combo->clear();
        m_supportedFormats = offeredFormats(IO::outputFormats(), m_exportedDatasets);
        for (IO::OutputFormat const* format : m_supportedFormats)
            combo->addItem(formatEntryText(*format));
    }
    QString const withheld = withheldFormatsText(IO::outputFormats(), m_exportedDatasets);
    m_form.labelWithheldFormats->setText(withheld);
    m_form.labelWithheldFormats->setVisible(!withheld.isEmpty());
    // Looked up by text because the position can shift: a format at index 2 moves to 1 when an
    // earlier one is withheld. After the refill the index is 0, so restoring a later entry emits
    // and applies its rules again.
    int const kept = combo->findText(remembered);
    if (kept >= 0)
        combo->setCurrentIndex(kept);
    else if (combo->count() > 0)
        // A format that is no longer offered gives way to the first one, with its rules.
        formatChanged(combo->currentIndex());
    int const current = combo->currentIndex();
    // The test of the index comes first, because it is -1 when no format is offered. Both boxes
    // are set here as well, since restoring index 0 emits nothing and formatChanged may not have
    // run.
    bool const nifti = current >= 0 && niftiOptionsShown(m_supportedFormats[std::size_t(current)]);
    m_form.checkBoxNiftiLeftHandedness->setVisible(nifti);
    m_form.checkBoxUseOriginalDataType->setVisible(nifti);
}

// Sets the format-dependent boxes by the rules of the chosen entry. It does not recount the
// datasets, and neither do the handlers of the boxes it changes, so updateSupportedFormats can
// call it without running in circles.
void ExportView::formatChanged(int index)
{
    // A cleared choice falls back on the first entry, and the signal of that change calls this
    // method again with 0. An empty combo box is left alone.
    if (index < 0)
    {
        if (m_form.comboBoxFormat->count() > 0)
            m_form.comboBoxFormat->setCurrentIndex(0);
        return;
    }
    // Holds only while the combo box and m_supportedFormats have the same entries in the same
    // order, so they must be refilled together.
    IO::OutputFormat const& format = *m_supportedFormats[std::size_t(index)];
    FormatControls const controls = formatControls(format, m_form.radioButtonLabelmapOnly->isChecked());
    applyRule(m_form.checkBoxSingleFile, controls.singleFile);
    applyRule(m_form.checkBoxSplitMultiImages, controls.splitMultiImages);
    applyRule(m_form.checkBoxShiftScale, controls.shiftScale);
    m_form.checkBoxNiftiLeftHandedness->setVisible(niftiOptionsShown(&format));
    m_form.checkBoxUseOriginalDataType->setVisible(niftiOptionsShown(&format));
    applyPatientInfoWarning();
    updateExportButtonStatus();
}

void ExportView::applyPatientInfoWarning()
{
    m_form.labelKeepPatientInfoWarning->setVisible(
        patientInfoWarningShown(m_form.comboBoxFormat->currentText(), m_form.checkBoxKeepPatientInfo->isChecked()));
}

void ExportView::applyLabelsOnly(bool labelsOnly)
{
    // Both boxes concern the images, which are not written in this mode. They are unticked as well
    // as disabled, because optionsFromGui reads the check of a disabled box like that of any
    // other.
    if (labelsOnly)
    {
        m_form.checkBoxSingleFile->setChecked(false);
        m_form.checkBoxShiftScale->setChecked(false);
    }
    m_form.checkBoxSingleFile->setEnabled(!labelsOnly);
    m_form.checkBoxShiftScale->setEnabled(!labelsOnly);
    updateExportButtonStatus();
}

void ExportView::applyLabelledOnly(bool labelledOnly)
{
    // The two dependent choices are disabled but keep their checks. The places that read them
    // therefore combine them with the labelled-only box, and the user's choice is back when that
    // box is ticked again.
    m_form.onlyLabelledFramesOfMultiFrame->setEnabled(labelledOnly);
    m_form.radioButtonLabelmapOnly->setEnabled(labelledOnly);
    updateDataSplitting();
}

void ExportView::applyResampling()
{
    // At most one of the two groups of boxes is enabled: spacing or size by the radio button, and
    // neither while resampling is off.
    bool const on = m_form.groupBoxResampling->isChecked();
    bool const spacing = m_form.radioButtonResamplingSpacing->isChecked();
    for (QWidget* box : {static_cast<QWidget*>(m_form.doubleSpinBoxResX), static_cast<QWidget*>(m_form.doubleSpinBoxResY),
                         static_cast<QWidget*>(m_form.doubleSpinBoxResZ)})
        box->setEnabled(on && spacing);
    for (QWidget* box : {m_form.spinBoxSizeX, m_form.spinBoxSizeY, m_form.spinBoxSizeZ})
        box->setEnabled(on && !spacing);
}

void ExportView::splittingModeChanged(int mode)
{
    // The index equals the code from splitModeCode. An index of -1, sent while the combo box is
    // cleared, hides all three pages until the next entry is chosen.
    m_form.widgetSplitRandom->setVisible(mode == 0);
    m_form.widgetSplitCrossValidation->setVisible(mode == 1);
    m_form.widgetSplitTags->setVisible(mode == 2);
    updateDataSplitting();
}

void ExportView::updateSplittingModes()
{
    QComboBox* const combo = m_form.comboBoxSplittingMode;
    // Kept by text, as the "Tags" entry comes and goes with the tag types. If the remembered entry
    // no longer exists, the combo box stays on the first one.
    QString const remembered = combo->currentText();
    bool const hasTags = !m_project.tagSystem().tagTypes().empty();
    combo->clear();
    combo->addItems(splitModeTexts(hasTags));
    m_form.labelBalancedTags->setVisible(hasTags);
    m_balancingFilterDropDown->setVisible(hasTags);
    m_form.balanceUsingTagsMatching->setVisible(hasTags);
    if (int const kept = combo->findText(remembered); kept >= 0)
        combo->setCurrentIndex(kept);
    updateDataSplitting();
}

void ExportView::updateDataSplitting()
{
    // Runs even when splitting is off, and before it is tested, so callers that need the list and
    // the split call only this method.
    updateExportedData();
    if (!m_form.groupBoxSplitting->isChecked())
        return;
    ExportOptions::SplittingOptions splitting;
    splitting.splitMode = splitModeCode(m_form.comboBoxSplittingMode->currentText());
    splitting.splitProportion = m_form.spinBoxTrainingProportion->value();
    splitting.splitRandomSeed = m_form.spinBoxRandomSeed->value();
    splitting.splitNumber = m_form.spinBoxNbSplits->value();
    splitting.balanceDataFilter = m_balancingFilterDropDown->state();
    splitting.splitRandomSeedCV = m_form.spinBoxRandomSeedCV->value();
    splitting.foldsNumber = m_form.spinBoxCVFolds->value();
    splitting.trainingSetFilter = m_trainingFilterDropDown->state();
    splitting.validationSetFilter = m_validationFilterDropDown->state();

    // Works on the listed datasets alone, so the counts follow the selection, labelled and licence
    // filters.
    DataSplits const splits = splitDataTrainingValidation(m_exportedDatasets, m_project.tagSystem().tagTypes(), splitting);
    // With several splits or folds the counter shows the sizes of the first one; no split at all
    // counts as 0.
    std::size_t const training = splits.training.empty() ? 0 : splits.training.front().size();
    std::size_t const validation = splits.validation.empty() ? 0 : splits.validation.front().size();
    m_form.labelNbTrainingData->setText(splitCounterText(training, validation));
    // Tags mode shows a count for each of the two filters and a warning when the sets overlap.
    // Random mode shows how many datasets the balancing filter matches. Cross validation has no
    // text of its own beyond the counter.
    if (splitting.splitMode == ExportOptions::SplittingOptions::Tags)
    {
        m_form.labelTrainingSetMatching->setText(matchingText(training));
        m_form.labelValidationSetMatching->setText(matchingText(validation));
        m_form.labelWarningSplitting->setVisible(splits.overlap);
    }
    else if (splitting.splitMode == ExportOptions::SplittingOptions::Random)
        m_form.balanceUsingTagsMatching->setText(matchingText(std::size_t(splits.balancedCount)));
}

void ExportView::updateExportButtonStatus()
{
    // Offered only when the run can write what it is asked to: the reason stands above the options until then.
    QString const refusal = imageRefusal();
    m_form.labelImageRefusal->setText(refusal);
    m_form.labelImageRefusal->setVisible(!refusal.isEmpty());
    int const formatIndex = m_form.comboBoxFormat->currentIndex();
    // Only the format is filled in for the grid check; the other fields keep their defaults.
    ExportOptions options;
    if (formatIndex >= 0 && std::size_t(formatIndex) < m_supportedFormats.size())
        options.imageFormat = m_supportedFormats[std::size_t(formatIndex)];
    // Shown for information: unlike the image refusal, this text does not disable the button.
    QString const leftOut = options.gridRefusal(m_exportedDatasets);
    m_form.labelGridRefusal->setText(leftOut);
    m_form.labelGridRefusal->setVisible(!leftOut.isEmpty());
    // The button needs an empty refusal, a named folder and three spacings other than 0. The
    // spacings count even when resampling is off.
    m_form.pushButtonRunExport->setEnabled(
        refusal.isEmpty()
        && exportButtonEnabled(m_form.lineEditPath->text(),
                               {m_form.doubleSpinBoxResX->value(), m_form.doubleSpinBoxResY->value(), m_form.doubleSpinBoxResZ->value()}));
}

QString ExportView::imageRefusal() const
{
    // The fields the refusal depends on only: the label-encoding editor may be half rebuilt when this runs.
    int const formatIndex = m_form.comboBoxFormat->currentIndex();
    // Without a chosen format there is nothing to refuse. The upper bound guards the lookup below
    // in case the combo box and the list differ in length.
    if (formatIndex < 0 || std::size_t(formatIndex) >= m_supportedFormats.size())
        return {};
    ExportOptions options;
    options.imageFormat = m_supportedFormats[std::size_t(formatIndex)];
    // Labels only counts just when labelled datasets are ticked too, because the radio button
    // keeps its check while disabled. optionsFromGui combines them the same way, so the refusal
    // shown matches the run.
    options.exportLabelmapOnly = m_form.onlyLabelledDatasets->isChecked() && m_form.radioButtonLabelmapOnly->isChecked();
    options.applyShiftScale = m_form.checkBoxShiftScale->isChecked();
    QString const cause = options.imageRefusalCause(m_exportedDatasets);
    if (cause.isEmpty())
        return {};
    // Unticking the mapping is suggested only if the images become floats and the box can be used;
    // a format that forces the mapping disables it.
    bool const mappingCanBeLeftOut = options.convertsToFloat(m_exportedDatasets) && m_form.checkBoxShiftScale->isEnabled();
    // For example, with no mapping to leave out, labelled datasets ticked and two formats in the
    // combo box, the remedy reads: Choose "Export labels only" or choose another format.
    return cause + " " + imageRefusalRemedy(mappingCanBeLeftOut, m_form.onlyLabelledDatasets->isChecked(), m_form.comboBoxFormat->count() > 1);
}

void ExportView::updateProjectSummary()
{
    if (!isVisible())
        return;
    // Plain pointers for the duration of this call; the project keeps the ownership.
    std::vector<DataDescriptor*> all;
    for (auto const& descriptor : m_project.descriptors)
        all.push_back(descriptor.get());
    std::vector<SummaryRow> const rows = projectSummaryRows(m_project, all, m_sortFilter.sortedFiltered());
    QTableWidget* const table = m_form.projectSummaryWidget;
    table->clearContents();
    table->setRowCount(int(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (int column = 0; column < 2; ++column)
        {
            // The table takes ownership of an item in `setItem` and deletes it when the contents
            // are cleared. The flags leave out editing, so the cells can be selected and copied
            // from but not changed.
            auto* item = new QTableWidgetItem(column == 0 ? rows[i].key : rows[i].value);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            table->setItem(int(i), column, item);
        }
    // Makes this the widest refresh: it also brings the dataset list, the formats, the button and
    // the split counts up to date.
    updateDataSplitting();
}

ExportOptions ExportView::optionsFromGui() const
{
    int const formatIndex = m_form.comboBoxFormat->currentIndex();
    // Without a valid format the result is a default ExportOptions that carries none of the form's
    // values, not even the folder.
    if (formatIndex < 0 || std::size_t(formatIndex) >= m_supportedFormats.size())
        return {};
    ExportOptions options;
    bool const labelledOnly = m_form.onlyLabelledDatasets->isChecked();
    options.outputFolder = m_form.lineEditPath->text();
    options.filtering.selection = selectionCode(m_form.comboBoxSelection->currentText());
    options.filtering.customDataFilter = m_datasetFilterDropDown->state();
    options.filtering.exportOnlyLabeled = labelledOnly;
    options.filtering.exportOnlyLabeledFrames = labelledOnly && m_form.onlyLabelledFramesOfMultiFrame->isChecked();
    options.filtering.licenseFilter = m_licenseFilterWidget->state();
    options.exportOnlyROI = m_form.checkBoxApplyMask->isChecked();
    options.exportSingleFile = m_form.checkBoxSingleFile->isChecked();
    options.exportLabelmapOnly = labelledOnly && m_form.radioButtonLabelmapOnly->isChecked();
    options.splitMultiImages = m_form.checkBoxSplitMultiImages->isChecked();
    options.applyShiftScale = m_form.checkBoxShiftScale->isChecked();
    options.preservePatientInformation = m_form.checkBoxKeepPatientInfo->isChecked();
    options.useDatasetNameAsFilename = m_form.checkBoxUseDatasetNameAsFilename->isChecked();
    options.keepOrientationY = m_form.checkBoxkeepOrientationY->isChecked();
    options.exportLeftHandedNifti = m_form.checkBoxNiftiLeftHandedness->isChecked();
    options.exportOriginalPixelValueNifti = m_form.checkBoxUseOriginalDataType->isChecked();
    options.imageFormat = m_supportedFormats[std::size_t(formatIndex)];
    options.labelEncoding = m_labelEncodingWidget->state();
    options.resampling = m_form.groupBoxResampling->isChecked();
    options.resamplingTarget = m_form.radioButtonResamplingSpacing->isChecked() ? ExportOptions::TargetSpacing : ExportOptions::TargetSize;
    options.resamplingResolution = {m_form.doubleSpinBoxResX->value(), m_form.doubleSpinBoxResY->value(), m_form.doubleSpinBoxResZ->value()};
    options.resamplingSize = {m_form.spinBoxSizeX->value(), m_form.spinBoxSizeY->value(), m_form.spinBoxSizeZ->value()};
    options.scriptPath = m_form.lineEditScriptPath->text();
    // The script runs only if its group is ticked, a path is given and there is an interpreter.
    // Options loaded on a computer without Python thus export without the script.
    options.runScript = m_form.groupBoxScript->isChecked() && !options.scriptPath.isEmpty() && Utils::g_pythonInterpreter;
    options.applyTransformation = m_form.checkBoxApplyTransformation->isChecked();
    options.resamplingImagePaddingMode = m_form.comboBoxImagePaddingMode->currentIndex();
    options.resamplingLabelPaddingMode = m_form.comboBoxLabelPaddingMode->currentIndex();
    options.splitDatasets = m_form.groupBoxSplitting->isChecked();
    options.splitting.splitMode = splitModeCode(m_form.comboBoxSplittingMode->currentText());
    options.splitting.splitProportion = m_form.spinBoxTrainingProportion->value();
    options.splitting.splitRandomSeed = m_form.spinBoxRandomSeed->value();
    options.splitting.splitNumber = m_form.spinBoxNbSplits->value();
    options.splitting.balanceDataFilter = m_balancingFilterDropDown->state();
    options.splitting.splitRandomSeedCV = m_form.spinBoxRandomSeedCV->value();
    options.splitting.foldsNumber = m_form.spinBoxCVFolds->value();
    options.splitting.trainingSetFilter = m_trainingFilterDropDown->state();
    options.splitting.validationSetFilter = m_validationFilterDropDown->state();
    return options;
}

// Writes options into the form in sequence. Each setter can emit and run the handlers while later
// fields still hold old values, so what they derive is provisional until the refreshes at the end.
void ExportView::optionsToGui(ExportOptions const& options)
{
    m_form.lineEditPath->setText(options.outputFolder);
    // The code is turned into a text with the full list and then searched in the combo box, which
    // may lack the tags entry. Code 3 in a project without tag types, or a code out of range,
    // leaves the present selection as it is.
    QStringList const selections = selectionTexts(true);
    if (options.filtering.selection >= 0 && options.filtering.selection < selections.size())
        if (int const entry = m_form.comboBoxSelection->findText(selections[options.filtering.selection]); entry >= 0)
            m_form.comboBoxSelection->setCurrentIndex(entry);
    m_datasetFilterDropDown->setState(options.filtering.customDataFilter);
    m_form.onlyLabelledDatasets->setChecked(options.filtering.exportOnlyLabeled);
    m_form.onlyLabelledFramesOfMultiFrame->setChecked(options.filtering.exportOnlyLabeledFrames);
    m_licenseFilterWidget->setState(options.filtering.licenseFilter);
    m_form.checkBoxApplyMask->setChecked(options.exportOnlyROI);
    m_form.checkBoxSingleFile->setChecked(options.exportSingleFile);
    // Checking one button of the pair unchecks the other.
    (options.exportLabelmapOnly ? m_form.radioButtonLabelmapOnly : m_form.radioButtonLabelmapAndImage)->setChecked(true);
    m_form.checkBoxSplitMultiImages->setChecked(options.splitMultiImages);
    m_form.checkBoxShiftScale->setChecked(options.applyShiftScale);
    m_form.checkBoxKeepPatientInfo->setChecked(options.preservePatientInformation);
    m_form.checkBoxUseDatasetNameAsFilename->setChecked(options.useDatasetNameAsFilename);
    m_form.checkBoxkeepOrientationY->setChecked(options.keepOrientationY);
    m_form.checkBoxNiftiLeftHandedness->setChecked(options.exportLeftHandedNifti);
    m_form.checkBoxUseOriginalDataType->setChecked(options.exportOriginalPixelValueNifti);
    // Matched by writer first, since several entries can share one, and then by exact text, with
    // the first match as the fallback. A null format or a writer that is not offered leaves the
    // choice unchanged. Changing the entry runs formatChanged, whose forced checks then override
    // those set above.
    if (options.imageFormat)
        for (std::size_t i = 0; i < m_supportedFormats.size(); ++i)
            if (m_supportedFormats[i]->ioAlgorithmId == options.imageFormat->ioAlgorithmId)
            {
                // The entry of that very name when it is offered ("NIFTI Compressed" rather than "NIFTI").
                int const exact = m_form.comboBoxFormat->findText(formatEntryText(*options.imageFormat));
                m_form.comboBoxFormat->setCurrentIndex(exact >= 0 ? exact : int(i));
                break;
            }
    m_labelEncodingWidget->setState(options.labelEncoding);
    m_form.groupBoxResampling->setChecked(options.resampling);
    if (options.resamplingTarget == ExportOptions::TargetSpacing)
        m_form.radioButtonResamplingSpacing->setChecked(true);
    else if (options.resamplingTarget == ExportOptions::TargetSize)
        m_form.radioButtonResamplingSize->setChecked(true);
    m_form.doubleSpinBoxResX->setValue(options.resamplingResolution.x());
    m_form.doubleSpinBoxResY->setValue(options.resamplingResolution.y());
    m_form.doubleSpinBoxResZ->setValue(options.resamplingResolution.z());
    m_form.spinBoxSizeX->setValue(options.resamplingSize.x());
    m_form.spinBoxSizeY->setValue(options.resamplingSize.y());
    m_form.spinBoxSizeZ->setValue(options.resamplingSize.z());
    // m_confirmedScript is not touched, so a script that comes in with loaded options is still
    // asked about before it runs.
    m_form.lineEditScriptPath->setText(options.scriptPath);
    m_form.groupBoxScript->setChecked(options.runScript);
    m_form.checkBoxApplyTransformation->setChecked(options.applyTransformation);
    m_form.comboBoxImagePaddingMode->setCurrentIndex(options.resamplingImagePaddingMode);
    m_form.comboBoxLabelPaddingMode->setCurrentIndex(options.resamplingLabelPaddingMode);
    m_form.groupBoxSplitting->setChecked(options.splitDatasets);
    // Here the mode code serves as the index. Code 2 without tag types is past the last entry and
    // clears the choice; updateSplittingModes below then brings back the first one.
    m_form.comboBoxSplittingMode->setCurrentIndex(options.splitting.splitMode);
    m_form.spinBoxTrainingProportion->setValue(options.splitting.splitProportion);
    m_form.spinBoxRandomSeed->setValue(options.splitting.splitRandomSeed);
    m_form.spinBoxNbSplits->setValue(options.splitting.splitNumber);
    m_balancingFilterDropDown->setState(options.splitting.balanceDataFilter);
    m_form.spinBoxRandomSeedCV->setValue(options.splitting.splitRandomSeedCV);
    m_form.spinBoxCVFolds->setValue(options.splitting.foldsNumber);
    m_trainingFilterDropDown->setState(options.splitting.trainingSetFilter);
    m_validationFilterDropDown->setState(options.splitting.validationSetFilter);

    // Repeated now that each field is set. In a hidden view the summary and the dataset list
    // return at once, while the button, the split modes and the formats are refreshed all the
    // same.
    updateProjectSummary();
    updateExportButtonStatus();
    updateExportedData();
    updateDataSplitting();
    updateSplittingModes();
    updateSupportedFormats();
}

void ExportView::configuration(Properties* properties) const
{
    optionsFromGui().configuration(properties);
}

void ExportView::configure(Properties const* properties)
{
    // The properties are read into default options, not over the form's present values, and
    // optionsToGui then writes the result to the form.
    ExportOptions options;
    options.configure(properties);
    optionsToGui(options);
}

void ExportView::resetOptions()
{
    ExportOptions options;
    // optionsToGui leaves the format alone when it is null, so the first offered format is named
    // here to have it reset as well.
    options.imageFormat = m_supportedFormats.empty() ? nullptr : m_supportedFormats.front();
    optionsToGui(options);
    // The type that is active after optionsToGui is kept across the reset of the encoding widgets.
    MasterLabelEncodingWidget::ExportType const kept = m_labelEncodingWidget->activeExportType();
    m_labelEncodingWidget->resetWidgets();
    m_labelEncodingWidget->setActiveExportType(kept);
}

void ExportView::loadOptionsFromFile()
{
    QString const file = QtHelpers::getOpenFilename(this, tr("Load Export Options"), "loadOptions", "XML Files (*.xml);;All Files (*)");
    if (file.isEmpty())
        return;
    std::unique_ptr<Properties> const tree = PropertiesIO::loadFromXML(file.toUtf8().toStdString());
    // A file that gives no tree is reported and the form stays as it was. Exceptions on the way
    // end in the error box of `guarded`.
    if (!tree)
    {
        UI::showError(tr("Load Export Options"), tr("This does not seem to be a valid export configuration file."), this);
        return;
    }
    configure(tree.get());
}

bool ExportView::scriptConfirmed(ExportOptions const& options)
{
    // A path is asked about once: only the last confirmed one is remembered, so going back to an
    // earlier script asks again.
    if (!options.runScript || options.scriptPath == m_confirmedScript)
        return true;
    // A script named by a loaded or saved options file runs code the user may never have looked at.
    if (!askYesNo(this, tr("Pre-Processing Script"),
                  tr("The export options run the Python script\n%1\nbefore writing the datasets. Do you want to run it?").arg(options.scriptPath)))
        return false;
    // Stored only after a "Yes", so a refusal is not remembered and the next run asks once more.
    m_confirmedScript = options.scriptPath;
    return true;
}

void ExportView::runExport()
{
    // One snapshot serves the whole run, so the checks, the questions and the export work with the
    // same values.
    ExportOptions const options = optionsFromGui();
    QDir const folder(options.outputFolder);
    if (!folder.exists())
    {
        if (!askYesNo(this, tr("Export"), tr("This folder does not exist. Do you want to create it ?")))
            return;
        // Creates missing parent folders too.
        if (!QDir().mkpath(options.outputFolder))
        {
            UI::showInfo(tr("Export"), tr("Could not create export folder."), this);
            return;
        }
    }
    {
        // Creating a real file is the test for write access. The inner scope matters: the
        // temporary file is deleted at its end, before the check for an empty folder below, which
        // would otherwise find it and ask about overwriting.
        QTemporaryFile probe(options.outputFolder + "/XXXXXXX");
        if (!probe.open())
        {
            UI::showInfo(tr("Export"), tr("The export folder is not writable."), this);
            return;
        }
    }
    // Hidden and system files count as content as well, while the "." and ".." entries do not, or
    // no folder would ever be empty.
    if (!folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        if (!askYesNo(this, tr("Export"), tr("Some files already exist in the output folder.\nDo you want to overwrite them?")))
            return;
    // The last question before work starts; a refusal here ends the run with nothing exported,
    // though a folder created above remains.
    if (!scriptConfirmed(options))
        return;

    ExportDataResult result;
    {
        ProgressDialog dialog(UI::getProgressParent(this));
        // The open dataset is unloaded first, so that its unsaved changes are part of the export.
        // If that fails nothing is exported, and the progress dialog is closed before the error is
        // shown.
        if (m_project.currentDataSet && !m_project.unloadCurrentDataSet(&dialog))
        {
            dialog.close();
            UI::showError(tr("Export"), tr("The open dataset could not be saved, so the export was not started."), this);
            return;
        }
        result = exportData(m_project, &m_sortFilter, options, &dialog, options.runScript);
        dialog.close();
    }
    // A script error is shown in place of the report, so the counts of that run are not displayed.
    if (!result.scriptError.isEmpty())
    {
        UI::showError("Python Script Execution", result.scriptError, this);
        return;
    }
    // reportText has already escaped the names and notes it includes, so its text can be shown as
    // markup.
    UI::showInfoMarkup(tr("Export"), reportText(result), this);
}

}    // namespace Ombrelix::Export
