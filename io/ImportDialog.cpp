/*
 * Runs the modal import dialog and turns what the user picked into a plain request for the caller;
 * it imports nothing itself. A short-lived object puts four pages (project, data list, DICOM,
 * files) in one stack, wires them so that accepting on any page ends the same dialog, and then
 * reads out just the page that is open. Copy-or-link boxes carry their answer as item data, and
 * the one on the files page also decides which extensions are barred. Page order in the stack must
 * match the Tab values. DICOM series may raise further questions after the dialog has closed.
 */
#include "io/ImportDialog.h"

#include "io/DataListScan.h"
#include "io/ImportDialogForm.h"
#include "model/ProjectHelpers.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/core/String.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/DicomBrowserModel.h"
#include "sdk/dicom/gui/DicomBrowser.h"
#include "sdk/image/DataList.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/ImportFilesWidget.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "widgets/UiHelpers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <cmath>
#include <memory>
#include <optional>
#include <set>

namespace Ombrelix::Import {

namespace {

using ExtensionSet = std::set<QString>;

// Barred on the files page whatever the copy choice; serverBlacklist starts from a copy of this
// set and only adds to it.
ExtensionSet const baseBlacklist{"csv", "oxw", "py", "json"};

/// The base blacklist and the extensions of every reader the project's server cannot take.
ExtensionSet serverBlacklist(Project const& project)
{
    ExtensionSet blacklist = baseBlacklist;
    FactoryRegistry const& registry = FactoryRegistry::get();
    for (AlgorithmFactory::Descriptor const& descriptor : registry.compatibleIoDescriptors(DataList()))
    {
        if (project.isSupportRemoteIoAlgorithm(descriptor.id))
            continue;
        // A reader has to be created before it can be asked for its extensions. A null result adds
        // nothing.
        if (std::unique_ptr<IoAlgorithm> const reader = registry.instantiateIoAlgorithm(descriptor.id, DataList()))
            for (std::string const& extension : reader->supportedFileExtensions())
                blacklist.insert(QString::fromStdString(extension));
    }
    return blacklist;
}

/// The two copy-or-link entries (item data false, then true) in the wording for the project's kind.
void fillCopyChoice(QComboBox& box, bool remote)
{
    // The order counts as much as the data: index 0 must stay the link or original-file entry and
    // index 1 the copying one, because the constructor and applyBlacklistRule go by index while
    // the choice methods read the item data.
    box.addItem(remote ? QObject::tr("Upload original file") : QObject::tr("Link to original location"), false);
    box.addItem(remote ? QObject::tr("Upload as OmbrelixFile") : QObject::tr("Copy datasets to project"), true);
}

// The closing advice names an entry by the same source text that fillCopyChoice uses, so change
// both together. It recommends the entry the constructor preselects on the files page: index 0 for
// a remote project, index 1 for a local one.
QString copyOrLinkExplanation(bool remote)
{
    if (remote)
        return QObject::tr(
                   "The selected files can either be uploaded directly or converted and uploaded as OmbrelixFile.\n\nUploading the original "
                   "file will preserve all meta-data that are present in the file. An OmbrelixFile might only contain a subset of the "
                   "original meta-data. On the other hand, an OmbrelixFile might have a smaller size than an uncompressed original "
                   "file.\n\nWhen uploading a file directly, other applications (for example a Python script) can open the file directly "
                   "with the server API. OmbrelixFiles require the Ombrelix SDK for opening.\n\nIf you are unsure which one to pick, choose "
                   "'%1'.")
            .arg(QObject::tr("Upload original file"));
    return QObject::tr(
               "The selected files can either be referenced from the project or copied into the project.\n\nA referenced file will not be "
               "copied to the project, but opened from its current location whenever it is loaded in the application. If the file is moved "
               "or deleted, the project won't be able to open the file anymore. If the file is changed (for example resized), the labelmap "
               "stored in the project might not fit the image anymore. Since no data is copied to the project, the project folder stays "
               "very lightweight. However, moving the project or the files might break the project.\n\nThe other option is to copy the "
               "file into the project folder. This will require additional space, but makes the project independent of the original "
               "files, e.g. the project can be transfer to another computer without issues. The original files are not copied directly, "
               "but converted to OmbrelixFile. This might not preserve all meta-data in some cases.\n\nIf your are unsure which one to "
               "pick, choose '%1'.")
        .arg(QObject::tr("Copy datasets to project"));
}

// Matches names exactly, including case. Any other string, "files" and an empty one included,
// gives the DICOM page.
Tab tabFromString(QString const& tab)
{
    if (tab == "project")
        return ProjectTab;
    if (tab == "dataList")
        return DataListTab;
    return DicomTab;
}

/// The import dialog of one `importDialog` call: builds the pages, wires them and reads the choice out.
class Dialog
{
public:
    Dialog(Project const& project, QString const& directory, Tab tab, QWidget* parent);

    std::tuple<ImportChoice, ImportDialogState> run();

private:
    void buildDicomRow();
    void buildFilesPage(QString const& directory);
    void buildProjectPage();
    void buildDataListPage();
    void updateSegmentationChoice();
    void applyBlacklistRule();
    void updateDataFromList();

    ImportChoice choice(bool accepted) const;
    ImportFiles dicomChoice() const;
    ImportFiles dataListChoice() const;
    ImportFiles filesChoice() const;
    ImportProject projectChoice() const;

    // Held by reference, so the project must outlive this object.
    Project const& project;
    bool const remote;
    std::unique_ptr<QDialog> dialog;
    Ui_ImportDialog ui;
    // updateDataFromList replaces these three together and dataListChoice joins them: the vector
    // gives the order of the entries, and both maps are looked up by the data paths in it.
    std::vector<QString> dataPaths;
    std::unordered_map<QString, QString> labelPaths;
    std::unordered_map<QString, DataListScan::ListedLine> listedLines;
    // These pointers own nothing: the widgets end up as Qt children somewhere below `dialog`,
    // which deletes them.
    DicomBrowser* dicomBrowser = nullptr;
    ImportFilesWidget* filesWidget = nullptr;
    QComboBox* dicomCopyChoice = nullptr;
    QComboBox* segmentationChoice = nullptr;
    QComboBox* filesCopyChoice = nullptr;
    QMenu* recentProjectsMenu = nullptr;
    // Computed once, as building it creates readers; it must be filled before the first
    // applyBlacklistRule.
    ExtensionSet serverExtensions;
};

// The order of the steps matters: setupUi makes the stack before a page can join it, the browser
// is added before the files page so that their indices fit the Tab values, and filesWidget and
// serverExtensions are ready before the blacklist is applied.
Dialog::Dialog(Project const& project, QString const& directory, Tab tab, QWidget* parent)
    : project(project), remote(project.type == Project::Remote), dialog(std::make_unique<QDialog>(parent))
{
    dicomBrowser = new DicomBrowser({}, dialog.get());
    // A QDialog is a window of its own by default; clearing the flags makes it an ordinary child
    // widget that can sit in the stack.
    dicomBrowser->setWindowFlags({});
    dicomBrowser->browserModel().datasetCache()->setAuthorizationProvider(project.dicomSourceAuthorization());
    buildDicomRow();

    ui.setupUi(dialog.get());
    dialog->setWindowTitle(QObject::tr("Data Import"));
    dialog->setModal(true);
    if (parent)
    {
        // Nine tenths of the parent's top-level window: 1920 x 1080 gives 1728 x 972. Without a
        // parent the form's own size stays.
        QWidget const* window = parent->window();
        dialog->resize(int(std::lround(window->width() * 0.9)), int(std::lround(window->height() * 0.9)));
    }
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    ui.tabs->addWidget(dicomBrowser);
    buildFilesPage(directory);

    ui.listCopyOrLink->setVisible(!remote);
    serverExtensions = serverBlacklist(project);

    QObject::connect(filesWidget, &ImportFilesWidget::importClicked, dialog.get(), [this] {
        filesWidget->stopBackgroundWork();
        dialog->accept();
    });

    std::pair<QAbstractButton*, int> const pages[] = {
        {ui.SwitchToProjectImport, ProjectTab}, {ui.SwitchToTextFile, DataListTab}, {ui.SwitchToDicom, DicomTab}, {ui.SwitchToFiles, FilesTab}};
    // `page = page` copies the value into the lambda, since a structured binding cannot be
    // captured by its plain name before C++20. The loop must come before the click below, which
    // opens the first page through these connections.
    for (auto [button, page] : pages)
        QObject::connect(button, &QAbstractButton::clicked, ui.tabs, [this, page = page] { ui.tabs->setCurrentIndex(page); });
    (tab == ProjectTab ? ui.SwitchToProjectImport : tab == DataListTab ? ui.SwitchToTextFile : ui.SwitchToDicom)->click();

    // Filled before the signal is connected: adding the first item moves the index from -1 to 0
    // and would already call the handler.
    fillCopyChoice(*filesCopyChoice, remote);
    QObject::connect(filesCopyChoice, qOverload<int>(&QComboBox::currentIndexChanged), dialog.get(), [this] { applyBlacklistRule(); });
    filesCopyChoice->setCurrentIndex(remote ? 0 : 1);
    // Needed for a remote project: its index is 0 already, so setCurrentIndex(0) emits nothing and
    // no blacklist would be set. For a local project the change from 0 to 1 has applied the rule
    // once before.
    applyBlacklistRule();

    buildDataListPage();
    buildProjectPage();
}

// Puts a row of its own in the place of the browser's button box. The import button accepts the
// browser, whose finished signal closes the outer dialog with the same result; rejecting the
// browser, for example with Escape, therefore cancels the whole import.
void Dialog::buildDicomRow()
{
    auto* row = new QWidget(dicomBrowser);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();

    segmentationChoice = new QComboBox(row);
    segmentationChoice->setObjectName("segmentationChoice");
    segmentationChoice->addItem(QObject::tr("Import segmentations to all layers"));
    segmentationChoice->addItem(QObject::tr("Import segmentations to current layer"));
    segmentationChoice->setToolTip(QObject::tr("DicomSeg objects will be imported as labelmaps of the corresponding dataset (if part of the "
                                               "project). This option specifies whether only the currently active layer is modified or all."));
    // Stays hidden until updateSegmentationChoice finds a selection for which the choice matters.
    segmentationChoice->hide();
    layout->addWidget(segmentationChoice);

    dicomCopyChoice = new QComboBox(row);
    dicomCopyChoice->setObjectName("dicomCopyChoice");
    fillCopyChoice(*dicomCopyChoice, remote);
    dicomCopyChoice->setCurrentIndex(0);
    // For a remote project dicomChoice copies whatever this box holds, so there is nothing to
    // choose.
    dicomCopyChoice->setVisible(!remote);
    layout->addWidget(dicomCopyChoice);

    auto* importButton = new QPushButton(row);
    importButton->setObjectName("dicomImport");
    importButton->setStyleSheet("padding-top: 10px; padding-bottom: 10px; padding-left: 20px; padding-right: 20px");
    // The long text is set only to be measured: the minimum width leaves room for a count of five
    // digits, then the plain label replaces it.
    importButton->setText(QObject::tr("Import (99999)"));
    importButton->setMinimumWidth(importButton->sizeHint().width());
    importButton->setText(QObject::tr("Import"));
    layout->addWidget(importButton);
    QObject::connect(importButton, &QPushButton::clicked, dicomBrowser, &QDialog::accept);

    auto* buttonBox = dicomBrowser->findChild<QDialogButtonBox*>("buttonBox");
    // release() gives up the replaced widget without deleting it; the next line still uses the
    // box.
    UI::replaceWidget(buttonBox, row).release();
    buttonBox->hide();
    QObject::connect(dicomBrowser, &QDialog::finished, dialog.get(), [this](int result) { dialog->done(result); });
    // A changed check mark in the list arrives as dataChanged, so the segmentation box follows the
    // selection.
    QObject::connect(&dicomBrowser->browserModel(), &QAbstractItemModel::dataChanged, dialog.get(), [this] { updateSegmentationChoice(); });
    // A new listing checks nothing.
    QObject::connect(&dicomBrowser->browserModel(), &QAbstractItemModel::modelReset, dialog.get(), [this] { updateSegmentationChoice(); });
}

void Dialog::buildFilesPage(QString const& directory)
{
    filesWidget = new ImportFilesWidget(ImportFilesWidget::SeveralEntries);
    filesWidget->setCurrentDirectory(directory);
    ui.tabs->addWidget(filesWidget);

    // The row is found by its object name, and its layout must be a QHBoxLayout because
    // insertWidget needs a position. The box and its info button go in right after the row's first
    // item.
    auto* bottomRow = filesWidget->findChild<QWidget*>("widget");
    auto* rowLayout = qobject_cast<QHBoxLayout*>(bottomRow->layout());
    filesCopyChoice = new QComboBox(bottomRow);
    filesCopyChoice->setObjectName("filesCopyChoice");
    rowLayout->insertWidget(1, filesCopyChoice);
    auto* infoButton = new QToolButton(bottomRow);
    infoButton->setObjectName("copyOrLinkInfo");
    infoButton->setToolTip(QObject::tr("What does this do?"));
    infoButton->setIcon(QtHelpers::generateMultiSizeIcon("InfoIcon.png"));
    rowLayout->insertWidget(2, infoButton);
    QObject::connect(infoButton, &QToolButton::clicked, bottomRow, [this, bottomRow] {
        QMessageBox box(QMessageBox::Information, QObject::tr("Copy or Link"), copyOrLinkExplanation(remote), QMessageBox::Ok, bottomRow);
        UI::execMessageBox(box);
    });
}

void Dialog::buildDataListPage()
{
    // The local wording is enough for every project, because the constructor hides this box for a
    // remote one.
    fillCopyChoice(*ui.listCopyOrLink, false);
    ui.listCopyOrLink->setEnabled(false);
    ui.ListImport->setEnabled(false);
    ui.listImportHelpSegmentation->setVisible(project.settings.projectType.test(Project::Pixelwise));
    ui.groupBoxLabels->hide();

    // Fires for typed text and for the path set by the file button alike, so a list is read
    // without a further step.
    QObject::connect(ui.dataListLineEdit, &QLineEdit::textChanged, dialog.get(), [this] { updateDataFromList(); });
    QObject::connect(ui.SelectDataList, &QToolButton::clicked, dialog.get(), [this] {
        QString const file = QtHelpers::getOpenFilename(dialog.get(), QObject::tr("Import Data List"), "importDataList",
                                                        QObject::tr("Text Files (*.txt);;CSV (*.csv)"));
        if (!file.isEmpty())
            ui.dataListLineEdit->setText(file);
    });
    QObject::connect(ui.ListImport, &QPushButton::clicked, dialog.get(), &QDialog::accept);
}

void Dialog::buildProjectPage()
{
    QObject::connect(ui.OtherProjectSelect, &QToolButton::clicked, dialog.get(), [this] {
        QString const folder =
            QtHelpers::getExistingDirectory(dialog.get(), QObject::tr("Ombrelix Dadoru Project"), "ImportProjectPath", ui.OtherProjectPath->text());
        if (!folder.isEmpty())
            ui.OtherProjectPath->setText(folder);
    });
    QObject::connect(ui.AddNew, &QCheckBox::toggled, dialog.get(), [this](bool on) {
        ui.ForceCopy->setEnabled(on);
        ui.CopyLabelData->setEnabled(on);
    });
    // An empty path keeps the dialog open. Whether the folder holds a project is not checked here.
    QObject::connect(ui.StartProjectImport, &QPushButton::clicked, dialog.get(), [this] {
        if (!ui.OtherProjectPath->text().isEmpty())
            dialog->accept();
    });

    recentProjectsMenu = new QMenu(ui.OtherProjectRecent);
    recentProjectsMenu->setObjectName("recentProjectsMenu");
    for (auto const& [name, path] : ProjectHelpers::recentProjects())
    {
        // Leaves the open project out of the menu. Both paths are cleaned first, so "/data/p1/"
        // and "/data/./p1" count as the same folder.
        if (QDir::cleanPath(path) == QDir::cleanPath(project.settings.path))
            continue;
        QAction* action = recentProjectsMenu->addAction(name);
        action->setToolTip(path);
        QObject::connect(action, &QAction::triggered, ui.OtherProjectPath, [this, path = path] { ui.OtherProjectPath->setText(path); });
    }
    QObject::connect(ui.OtherProjectRecent, &QToolButton::clicked, dialog.get(), [this] {
        QtHelpers::execMenu(*recentProjectsMenu, ui.OtherProjectRecent->mapToGlobal(ui.OtherProjectRecent->rect().bottomLeft()));
    });
}

// Offers the layer choice only where it makes a difference: a selected series has the modality
// "SEG", in upper or lower case, and the project has at least two pixelwise layers.
void Dialog::updateSegmentationChoice()
{
    bool hasSegmentation = false;
    for (Dicom::Series const* series : dicomBrowser->browserModel().selectedSeries())
        hasSegmentation = hasSegmentation || QString::fromStdString(series->modality).compare("seg", Qt::CaseInsensitive) == 0;
    segmentationChoice->setVisible(hasSegmentation && project.pixelwiseLayers.size() > 1);
    // isHidden tells only whether this box itself was hidden; isVisible would also be false while
    // its page is not on screen. The reset keeps a choice from outliving its box, since
    // dicomChoice reads the index even when the box is hidden.
    if (segmentationChoice->isHidden())
        segmentationChoice->setCurrentIndex(0);
}

void Dialog::applyBlacklistRule()
{
    // Only here does the server get a converted file, so it needs no reader for the original
    // format and the base list is enough. All other cases, local projects included, use
    // serverExtensions.
    bool const convertsBeforeUpload = remote && filesCopyChoice->currentIndex() == 1;
    filesWidget->setExtensionBlacklist(convertsBeforeUpload ? baseBlacklist : serverExtensions);
}

void Dialog::updateDataFromList()
{
    QString const listFile = ui.dataListLineEdit->text();
    if (listFile.isEmpty())
        return;
    // Old results go before the scan, so a path that cannot be read, such as one half typed,
    // leaves both lists empty without a message from this method.
    ui.DatasList->clear();
    ui.LabelList->clear();
    ui.dataListNote->hide();
    dataPaths.clear();
    labelPaths.clear();
    listedLines.clear();

    DataListScan scan;
    DataListScan::Outcome outcome;
    {
        // The enclosing block destroys the progress dialog before the lists are filled or the
        // error box opens.
        ProgressDialog progress(UI::getProgressParent(dialog.get()));
        outcome = scan.scan(listFile, &progress);
    }
    if (outcome == DataListScan::Outcome::Unreadable)
        return;

    auto fill = [](QListWidget& list, std::vector<DataListScan::Row> const& rows) {
        for (DataListScan::Row const& row : rows)
        {
            // Naming the list as parent appends the item and hands over ownership; clear() deletes
            // it on the next scan.
            auto* item = new QListWidgetItem(row.text, &list);
            item->setToolTip(row.toolTip);
            if (!row.ok)
                item->setForeground(Qt::red);
        }
    };
    fill(*ui.DatasList, scan.dataRows());
    fill(*ui.LabelList, scan.labelRows());
    dataPaths = scan.dataPaths();
    labelPaths = scan.labelPaths();
    listedLines = scan.listedLines();

    if (outcome == DataListScan::Outcome::TooManyFields)
    {
        UI::showError(QObject::tr("Data List Import"), QObject::tr("Each line should only contain one or two paths."));
        return;
    }
    ui.groupBoxLabels->setVisible(scan.foundLabels());
    ui.dataListNote->setVisible(scan.leftOutAnnotations());
    bool const listed = ui.DatasList->count() > 0;
    ui.listCopyOrLink->setEnabled(listed);
    ui.ListImport->setEnabled(listed);
}

std::tuple<ImportChoice, ImportDialogState> Dialog::run()
{
    QtHelpers::DialogRequest request;
    request.kind = QtHelpers::DialogRequest::Kind::Dialog;
    request.key = dialog->objectName();
    request.title = dialog->windowTitle();
    request.widget = dialog.get();
    std::optional<QtHelpers::DialogAnswer> const answer = QtHelpers::answerDialog(request);
    // If answerDialog supplies an answer, its code stands as the result and the dialog is not
    // executed; otherwise exec blocks until the dialog closes.
    int const result = answer ? answer->code : dialog->exec();

    // The importClicked handler has already done this, but cancelling or accepting on another page
    // has not.
    filesWidget->stopBackgroundWork();
    // Filled whatever the result, so the caller learns the last folder and page even after a
    // cancel.
    ImportDialogState state;
    state.directory = filesWidget->currentDirectory().toStdString();
    state.tab = tabToString(Tab(ui.tabs->currentIndex()));
    return {choice(result == QDialog::Accepted), state};
}

ImportChoice Dialog::choice(bool accepted) const
{
    if (!accepted)
        return ImportCancelled{};
    switch (ui.tabs->currentIndex())
    {
    case ProjectTab: return projectChoice();
    case DataListTab: return dataListChoice();
    case DicomTab: return dicomChoice();
    case FilesTab: return filesChoice();
    default: return ImportCancelled{};
    }
}

ImportProject Dialog::projectChoice() const
{
    ImportProject request;
    request.path = ui.OtherProjectPath->text().toStdString();
    // Pairs each check box with its option. The loop writes unchecked boxes too, so none of these
    // options keeps a default from the request.
    std::pair<QCheckBox const*, Project::ImportProjectOption> const boxes[] = {{ui.AddNew, Project::AddNew},
                                                                               {ui.ForceCopy, Project::ForceCopy},
                                                                               {ui.UpdateExisting, Project::UpdateExisting},
                                                                               {ui.CopyLabelData, Project::CopyLabelData},
                                                                               {ui.PreserveTags, Project::PreserveTags}};
    for (auto const& [box, option] : boxes)
        request.options.set(option, box->isChecked());
    return request;
}

// Makes one entry per path, in list order. A path found in neither map leaves the label and line
// fields at their defaults; a path that occurs twice gives two entries with the same label, as a
// map holds one value per path.
ImportFiles Dialog::dataListChoice() const
{
    ImportFiles files;
    for (QString const& path : dataPaths)
    {
        Entry entry;
        entry.path = path;
        if (auto const label = labelPaths.find(path); label != labelPaths.end())
            entry.labelMapPath = label->second;
        if (auto const listed = listedLines.find(path); listed != listedLines.end())
        {
            entry.listLine = listed->second.line;
            entry.listedLabelMapPath = listed->second.labelField;
        }
        files.entries.push_back(std::move(entry));
    }
    files.copy = ui.listCopyOrLink->currentData().toBool();
    return files;
}

/// Asks whether to import a series that lacks slices (damaged files, gaps in its stack) as far as it is whole.
bool agreesToIncompleteSeries(Dicom::Series const& series, QWidget* parent)
{
    QStringList problems;
    for (std::string const& line : series.damagedFiles)
        problems << " - " + QString::fromStdString(line);
    for (std::string const& line : series.gaps)
        problems << " - " + QString::fromStdString(line);
    QString const name = QString::fromStdString(series.title());
    // Both texts go into a single arg call, which fills all places in one pass: a series title
    // that contains "%2" stays as it is, while chained calls would put the problem list into it.
    QMessageBox box(QMessageBox::Warning, QObject::tr("Incomplete Series"),
                    QObject::tr("The series '%1' lacks slices:\n%2\n\nImport its readable slices? The slices on either side of a gap become "
                                "datasets of their own; no volume is built over a missing slice.")
                        .arg(name, problems.join("\n")),
                    QMessageBox::Yes | QMessageBox::No, parent);
    // Pressing Enter thus declines. Any result but Yes counts as a refusal, and dicomChoice then
    // drops the series.
    box.setDefaultButton(QMessageBox::No);
    return UI::execMessageBox(box) == QMessageBox::Yes;
}

/// How to import a series whose slices lie unevenly apart: as they are (with a warning in the dataset's details),
/// resampled to the smallest gap, or not at all (nothing).
std::optional<bool> resamplesUnevenSeries(Dicom::Series const& series, QWidget* parent)
{
    // The caller must have checked that unevenStack is set, as dicomChoice does.
    Dicom::UnevenStack const& stack = *series.unevenStack;
    auto const millimetres = [](double value) { return QString::fromStdString(String::readableNumber(value)); };
    // Used in both the message and the button, so the two show the same figure.
    QString const resampled = millimetres(stack.resampledGap);
    QMessageBox box(QMessageBox::Warning, QObject::tr("Uneven Slice Gaps"),
                    QObject::tr("The slices of the series '%1' are not evenly spaced: their gaps range from %2 mm to %3 mm.\n\n"
                                "Kept as they are, they are shown on an even grid and some lie off their true place (the dataset's "
                                "details say so). Resampled, the volume has a slice every %4 mm from the first slice to the last, "
                                "each where it truly lies.")
                        .arg(QString::fromStdString(series.title()), millimetres(stack.smallestGap), millimetres(stack.largestGap), resampled),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
    box.setObjectName("UnevenSliceGaps");
    // The standard buttons keep their roles and only get new labels. Closing the box with Escape
    // counts as Cancel and skips the series.
    box.button(QMessageBox::Yes)->setText(QObject::tr("Resample to %1 mm").arg(resampled));
    box.button(QMessageBox::No)->setText(QObject::tr("Keep as Is"));
    box.button(QMessageBox::Cancel)->setText(QObject::tr("Skip Series"));
    box.setDefaultButton(QMessageBox::No);
    switch (UI::execMessageBox(box))
    {
    case QMessageBox::Yes: return true;
    case QMessageBox::No: return false;
    // Nothing means "skip", while false means "keep as is", so a caller must test the optional
    // itself before its value.
    default: return std::nullopt;
    }
}

// Turns each selected series into one entry, except for loose files. Questions come series by
// series, and a refusal leaves out only the series it concerns.
ImportFiles Dialog::dicomChoice() const
{
    ImportFiles files;
    DicomBrowserModel& model = dicomBrowser->browserModel();
    for (Dicom::Series* series : model.selectedSeries())
    {
        if (series->files.empty())
            continue;
        Filesystem::Url const& first = series->files.front().url;
        // Three such files give three entries, and the questions about missing slices and uneven
        // gaps are not asked for them.
        if (series->seriesInstanceUid.empty() && first.scheme() == "file")
        {
            // Loose files: nothing but their paths names them, so each is a dataset of its own.
            for (Dicom::Series::File const& file : series->files)
            {
                Entry entry;
                entry.loaderId = "DICOM.DicomIOAlgorithmFile";
                entry.path = QString::fromStdString(file.url.toLocalFile());
                files.entries.push_back(std::move(entry));
            }
            continue;
        }
        Entry entry;
        entry.loaderId = "DICOM.DicomIOAlgorithmFile";
        Filesystem::Url location = first;
        // For the "pacs" scheme the first file's URL stands for the whole series; otherwise the
        // model is asked for the location.
        if (first.scheme() != "pacs")
        {
            location = Filesystem::Url(model.retrieveLocationString({series}, true));
            // rfind with position 0 tests for a prefix, so it covers both http and https. Those
            // skip the disk test and keep the file loader; a location that is a local folder
            // switches to the folder loader.
            if (first.scheme().rfind("http", 0) != 0 && QFileInfo(QString::fromStdString(location.toLocalFile())).isDir())
                entry.loaderId = "DICOM.DicomIOAlgorithmFolder";
        }
        // This is the URL as a string, whereas the loose files above get a plain local path; code
        // that uses entry.path meets both forms.
        entry.path = QString::fromStdString(location.string());
        // A series that lacks slices is imported only as far as the user agrees to; refused, it is left out.
        if (series->isIncomplete())
        {
            // The dialog itself has already closed by now, so its parent serves as the parent of
            // the question.
            if (!agreesToIncompleteSeries(*series, dialog->parentWidget()))
                continue;
            entry.loaderConfiguration.setParam("allowIncompleteSeries", true);
        }
        if (series->unevenStack)
        {
            // A series that both lacks slices and is uneven raises two questions; cancelling this
            // one drops it even if the first was agreed to.
            std::optional<bool> const resamples = resamplesUnevenSeries(*series, dialog->parentWidget());
            if (!resamples)
                continue;
            // Written for both answers: true asks for resampling, false keeps the slices as they
            // are.
            entry.loaderConfiguration.setParam("resampleUnevenGaps", *resamples);
        }
        files.entries.push_back(std::move(entry));
    }
    files.copy = remote || dicomCopyChoice->currentData().toBool();
    // Index 1 can only come from a box that was on offer, because updateSegmentationChoice resets
    // a hidden one to 0.
    files.layersToModify = segmentationChoice->currentIndex() == 1 ? Project::ActivePixelwiseLayer : Project::AllPixelwiseLayers;
    return files;
}

ImportFiles Dialog::filesChoice() const
{
    ImportFiles files;
    for (QString const& path : filesWidget->selectedEntries())
    {
        // No loader is named here, unlike for a DICOM series, so loaderId keeps its default.
        Entry entry;
        entry.path = path;
        files.entries.push_back(std::move(entry));
    }
    // Unless the user changes the preselected entry, this is false for a remote project and true
    // for a local one.
    files.copy = filesCopyChoice->currentData().toBool();
    return files;
}

}    // namespace

std::string tabToString(Tab tab)
{
    // Without a default case a compiler can warn when a new Tab value is left out. The return
    // after the switch covers numbers outside the enum, since run casts the stack's index to Tab.
    switch (tab)
    {
    case ProjectTab: return "project";
    case DataListTab: return "dataList";
    case DicomTab: return "dicom";
    case FilesTab: return "files";
    }
    return "";
}

std::tuple<ImportChoice, ImportDialogState> importDialog(Project const& project, QString const& directory, QString tab, QWidget* parent)
{
    // The dialog object lives only for this statement; run hands back plain values, so nothing
    // returned refers to its widgets.
    return Dialog(project, directory, tabFromString(tab), parent).run();
}

}    // namespace Ombrelix::Import
