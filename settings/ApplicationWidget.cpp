/*
 * Shows the application settings on five sub-pages and writes them back when apply is called. The
 * constructor builds the widgets, fills them from the stored settings and then sets up the models
 * and Python pages; this order matters, because several signals are connected only after the
 * initial values are in. Edits stay in the widgets, in two colour members and in the set of models
 * to download until apply collects them, except that a typed models folder or server goes into the
 * settings at once. The models table is listed by a background worker when its page is shown, and
 * again when the folder or server changes. Python values are compared with those loaded at the
 * start and stored separately from the rest.
 */
#include "settings/ApplicationWidget.h"

#include "files/LocalCache.h"
#include "ml/ModelsManager.h"
#include "network/Request.h"
#include "python/ActiveEnvironmentControl.h"
#include "python/PythonSettings.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/ByteSize.h"
#include "sdk/core/Log.h"
#include "sdk/ml/Engine.h"
#include "sdk/qt/Animations.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/qt/RunInBackground.h"
#include "settings/PythonPackageCheck.h"
#include "utils/DadoruSettings.h"
#include "utils/Utils.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>

namespace Ombrelix {
namespace {

// Returns the widget with its own type, so that it can be created, named and assigned in a single
// member initializer.
template <class W>
W* named(W* widget, char const* name)
{
    widget->setObjectName(name);
    return widget;
}

/// The values of the Python page under the keys of `PythonSettings`.
Properties pythonPageValues(bool dontModifySysPath, std::vector<std::string> const& environments, std::string const& activeEnvironment)
{
    // The loaded and the edited values both pass through here, so applyPythonSettings compares
    // entries with the same names and value types.
    Properties values;
    values.setParam("dontModifySysPath", dontModifySysPath);
    values.setParam("environments", environments);
    values.setParamType("environments", PropertiesDetail::StringListParamType);
    values.setParam("activeEnvironment", activeEnvironment);
    return values;
}

// The range also limits what can be shown: QSpinBox::setValue moves a stored value outside it to
// the nearer end.
QSpinBox* spinBox(char const* name, int minimum, int maximum, QString const& suffix = {})
{
    auto* spin = named(new QSpinBox, name);
    spin->setRange(minimum, maximum);
    spin->setSuffix(suffix);
    return spin;
}

QComboBox* comboBox(char const* name, QStringList const& entries)
{
    auto* combo = named(new QComboBox, name);
    combo->addItems(entries);
    return combo;
}

/// Selects the stored index, the nearest entry for one out of range.
void selectIndex(QComboBox* combo, int index)
{
    // With the seven log levels, an index of -1 selects entry 0 and an index of 9 selects entry 6.
    // The combo box must already have entries, since std::clamp needs an upper bound that is not
    // below the lower one.
    combo->setCurrentIndex(std::clamp(index, 0, combo->count() - 1));
}

/// A spin box value as an unsigned option (the ranges start above 0).
unsigned int unsignedValue(QSpinBox const* spin)
{
    return static_cast<unsigned int>(std::max(spin->value(), 0));
}

/// The stored colour with its alpha; channels out of [0, 1] are clamped.
QColor storedColour(Eigen::Vector4d const& colour)
{
    // A channel of -0.2 becomes 0 and one of 1.5 becomes 1 before the conversion.
    return UI::vec4ToQColor(colour.cwiseMax(0.0).cwiseMin(1.0));
}

void showColour(QToolButton* button, QColor const& colour)
{
    QPixmap pixmap(20, 20);
    pixmap.fill(colour);
    button->setIcon(QIcon(pixmap));
}

/// Sets the parameter when the value differs; true when it did.
template <class T, class V>
bool setIfDifferent(Parameter<T>& parameter, V const& value)
{
    // Compares in the parameter's own type, so the value is converted first and an equal value
    // causes no assignment. The result feeds the change flag in copyInto.
    if (parameter.value() == T(value))
        return false;
    parameter = T(value);
    return true;
}

bool updateColour(Parameter<Eigen::Vector4d>& parameter, QColor const& colour)
{
    // The stored colour is sent through the same QColor conversion as the shown one, so rounding
    // in that conversion does not count as an edit. The second test catches stored channels out of
    // range: a stored 1.5 is shown as 1.0 and looks equal, yet it is replaced by the clamped
    // value.
    Eigen::Vector4d const shown = UI::qcolorToVec4(colour);
    if (UI::qcolorToVec4(storedColour(parameter.value())) == shown && parameter.value().cwiseMax(0.0).cwiseMin(1.0) == parameter.value())
        return false;
    parameter = shown;
    return true;
}

// The %1 is replaced by the cache folder in confirmCaching, as in the deletion text below.
QString const cachingText =
    "Enabling this option will store datasets on the local filesystem. Depending on the filesystem permissions, other users might have access to the data. "
    "Additionally, data deleted from the remote server might not get deleted from the local cache. Please ensure that enabling this feature is covered by "
    "our data privacy policy.\n\nThe cache location is: %1\n\nDo you want to enable this feature?";
QString const cacheDeletionText = "Disabling this option will clear all data from your local cache at '%1'.\n\nDo you want to proceed?";

}    // namespace

/// The page's widgets under the object names the program and the tests look them up by.
struct ApplicationWidget::Form
{
    // These three are created in setupUi. The widgets below are created without a parent together
    // with the Form; adding them to the page layouts gives them a Qt parent, which then deletes
    // them. The Form itself deletes none of them.
    QListWidget* SubSettingsList = nullptr;
    QGroupBox* SubSettingsBox = nullptr;
    QStackedWidget* SubSettingsStack = nullptr;

    QCheckBox* ShowPatientInformation = named(new QCheckBox, "ShowPatientInformation");
    QLineEdit* DodazezaRedidPathLine = named(new QLineEdit, "DodazezaRedidPathLine");
    QToolButton* DodazezaRedidPathButton = named(new QToolButton, "DodazezaRedidPathButton");
    // The entry texts matter here: fillFromSettings selects by text and copyInto compares with
    // "Ctrl+Y".
    QComboBox* RedoKey = comboBox("RedoKey", {"Ctrl+Y", "Ctrl+Shift+Z"});
    // The position is the stored animation mode: 0 switches animations off, and
    // applyAnimationSettings takes 1 from the others to get the speed.
    QComboBox* AnimationComboBox = comboBox("AnimationComboBox", {"Disabled", "Very Slow", "Slow", "Standard", "Fast", "Very Fast"});
    // Stored by position, like the other lists read through currentIndex, so reordering the
    // entries changes the meaning of settings already stored.
    QComboBox* LogLevel = comboBox("LogLevel", {"Trace", "Debug", "Info", "Warning", "Error", "Fatal", "None"});
    QLineEdit* DadoruLogFilePathLine = named(new QLineEdit, "DadoruLogFilePathLine");
    QSpinBox* ImageSetPageStep = spinBox("ImageSetPageStep", 1, 10000);
    QComboBox* AlignViewsToVoxelGrid = comboBox("AlignViewsToVoxelGrid", {"Always", "When 2D Brush is Enabled", "Never"});
    QCheckBox* EnableExperiments = named(new QCheckBox, "EnableExperiments");
    QCheckBox* Link2DAnd3DOpacity = named(new QCheckBox, "Link2DAnd3DOpacity");

    QSpinBox* ViewBorderSize = spinBox("ViewBorderSize", 1, 5);
    QToolButton* DataViewBackground = named(new QToolButton, "DataViewBackground");
    QToolButton* ROIColor = named(new QToolButton, "ROIColor");
    QCheckBox* ShowLabelMapContours = named(new QCheckBox, "ShowLabelMapContours");

    QCheckBox* Live3DLabelUpdate = named(new QCheckBox, "Live3DLabelUpdate");
    // Position 2 is the entry that makes the size limit visible in fillFromSettings.
    QComboBox* LODRendering = comboBox("LODRendering", {"Standard", "Subsample", "Subsample Only Large Datasets"});
    QLabel* LODRenderingSizeLabel = named(new QLabel("   Data Size Limit"), "LODRenderingSizeLabel");
    QSpinBox* LODRenderingSize = spinBox("LODRenderingSize", 1, 1024, " MB");
    // The upper limits of this and the next two boxes are repeated as 2048u in fillFromSettings
    // and have to be changed together with it.
    QSpinBox* DicomCacheSize = spinBox("DicomCacheSize", 32, 2048, " MB");
    QSpinBox* ThumbnailCacheSize = spinBox("ThumbnailCacheSize", 32, 2048, " MB");
    QSpinBox* UndoMemoryLimit = spinBox("UndoMemoryLimit", 32, 2048, " MB");
    QCheckBox* RecordUndoBrush = named(new QCheckBox, "RecordUndoBrush");
    QCheckBox* cacheCheck = named(new QCheckBox("Enabled"), "cacheCheck");
    QSpinBox* cacheSpin = spinBox("cacheSpin", 100, 10000, "MB");

    QLineEdit* mlDownloadDirLineEdit = named(new QLineEdit, "mlDownloadDirLineEdit");
    QToolButton* mlDownloadDirButton = named(new QToolButton, "mlDownloadDirButton");
    QLineEdit* mlModelServerLineEdit = named(new QLineEdit, "mlModelServerLineEdit");
    QLabel* mlModelServerNote = named(new QLabel, "mlModelServerNote");
    QCheckBox* showDownloadedOnly = named(new QCheckBox("Show Installed Only"), "showDownloadedOnly");
    QTableWidget* mlModelsTableWidget = named(new QTableWidget(0, 5), "mlModelsTableWidget");

    QCheckBox* DontModifySysPath = named(new QCheckBox, "DontModifySysPath");
    QWidget* ActiveEnvironmentPlaceholder = named(new QWidget, "ActiveEnvironmentPlaceholder");
    QLabel* PythonPackageVersionLabel = named(new QLabel("version-placeholder"), "PythonPackageVersionLabel");

    void setupUi(QWidget* page)
    {
        page->setObjectName("ApplicationSettings");
        auto* layout = new QHBoxLayout(page);
        SubSettingsList = named(new QListWidget, "SubSettingsList");
        SubSettingsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
        SubSettingsList->setDropIndicatorShown(false);
        SubSettingsList->setAlternatingRowColors(false);
        // Each entry, with its spaces removed, must equal the object name of a page: "AI Models"
        // finds the page "AIModels". The order may differ from that of the stack below, because
        // showSubPage searches by name.
        SubSettingsList->addItems({"General", "Appearance", "Performance", "AI Models", "Python"});
        layout->addWidget(SubSettingsList);
        SubSettingsBox = named(new QGroupBox("GroupBox"), "SubSettingsBox");
        SubSettingsStack = named(new QStackedWidget, "SubSettingsStack");
        (new QVBoxLayout(SubSettingsBox))->addWidget(SubSettingsStack);
        layout->addWidget(SubSettingsBox, 1);

        // The first page added becomes the current one, so the stack starts on the General page.
        SubSettingsStack->addWidget(generalPage());
        SubSettingsStack->addWidget(modelsPage());
        SubSettingsStack->addWidget(appearancePage());
        SubSettingsStack->addWidget(performancePage());
        SubSettingsStack->addWidget(pythonPage());
    }

    QWidget* generalPage()
    {
        auto* page = named(new QWidget, "General");
        auto* grid = new QGridLayout(page);
        DodazezaRedidPathButton->setText("...");
        auto* viewerRow = new QHBoxLayout;
        viewerRow->addWidget(DodazezaRedidPathLine, 1);
        viewerRow->addWidget(DodazezaRedidPathButton);
        auto* logLabel = new QLabel("Log File Path");
        logLabel->setToolTip("Path to log file");
        auto* pageStepLabel = new QLabel("Image Set Page Step");
        pageStepLabel->setToolTip("When pressing Page-Up or Page-Down, the number of images to step by");
        // Fields are held as layouts because one of them is a row of two widgets; item() wraps the
        // single widgets to match.
        std::pair<QLabel*, QLayout*> const rows[] = {
            {new QLabel("Show Patient Information"), item(ShowPatientInformation)},
            {new QLabel("DodazezaRedid Executable Path"), viewerRow},
            {new QLabel("Redo with"), item(RedoKey)},
            {new QLabel("Animations"), item(AnimationComboBox)},
            {new QLabel("Log Level"), item(LogLevel)},
            {logLabel, item(DadoruLogFilePathLine)},
            {pageStepLabel, item(ImageSetPageStep)},
            {new QLabel("Align Slice Views to Voxel Grid"), item(AlignViewsToVoxelGrid)},
            {new QLabel("Enable Experiments"), item(EnableExperiments)},
            {new QLabel("Link 2D and 3D Opacity Value"), item(Link2DAnd3DOpacity)},
        };
        int row = 0;
        // Label and field share a row, and the counter moves on only after the field is placed.
        // The ten entries take rows 0 to 9.
        for (auto const& [label, field] : rows)
        {
            grid->addWidget(label, row, 0);
            grid->addLayout(field, row++, 1);
        }
        // The empty row after the last entry, row 10, takes the spare height and keeps the others
        // together at the top.
        grid->setRowStretch(row, 1);
        return page;
    }

    QWidget* appearancePage()
    {
        auto* page = named(new QWidget, "Appearance");
        auto* form = new QFormLayout(page);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        form->addRow("View Border Size", ViewBorderSize);
        form->addRow("Data View Background Color", DataViewBackground);
        form->addRow("Masked Pixels Color (Define ROI Action)", ROIColor);
        form->addRow("Show Label Map Contours", ShowLabelMapContours);
        return page;
    }

    QWidget* performancePage()
    {
        auto* page = named(new QWidget, "Performance");
        auto* form = new QFormLayout(page);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        form->addRow("Enable Live 3D Label Update     ", Live3DLabelUpdate);
        // The label and the box of the size limit sit beside the combo box, so hiding them leaves
        // the form row in place.
        auto* lodRow = new QHBoxLayout;
        lodRow->addWidget(LODRendering, 1);
        lodRow->addWidget(LODRenderingSizeLabel);
        lodRow->addWidget(LODRenderingSize);
        form->addRow("Volume Rendering Interactions", lodRow);
        form->addRow("Dicom Cache -- Maximum Size in Memory", DicomCacheSize);
        form->addRow("Thumbnail Cache Size", ThumbnailCacheSize);
        form->addRow("Undo Memory Limit", UndoMemoryLimit);
        form->addRow("Record Undo/Redo for Paint Brush", RecordUndoBrush);
        cacheCheck->setLayoutDirection(Qt::RightToLeft);
        auto* cacheRow = new QHBoxLayout;
        cacheRow->addWidget(cacheCheck);
        cacheRow->addWidget(new QLabel("   Maximum Size on Disk"));
        cacheRow->addWidget(cacheSpin, 1);
        // Steps by 100 to suit the range of 100 to 10000; other values can still be typed.
        cacheSpin->setSingleStep(100);
        auto* cacheLabel = new QLabel("DataSet Cache (Remote Project)");
        cacheLabel->setToolTip("Changes will be applied the next time a project is opened.");
        form->addRow(cacheLabel, cacheRow);
        return page;
    }

    QWidget* modelsPage()
    {
        auto* page = named(new QWidget, "AIModels");
        auto* layout = new QVBoxLayout(page);
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel("Models Download Directory"));
        row->addWidget(mlDownloadDirLineEdit, 1);
        mlDownloadDirButton->setText("...");
        row->addWidget(mlDownloadDirButton);
        layout->addLayout(row);
        auto* serverRow = new QHBoxLayout;
        serverRow->addWidget(new QLabel("Model Server"));
        mlModelServerLineEdit->setPlaceholderText("https://models.example.org");
        mlModelServerLineEdit->setToolTip("The address of the server that offers models for download");
        serverRow->addWidget(mlModelServerLineEdit, 1);
        layout->addLayout(serverRow);
        mlModelServerNote->setWordWrap(true);
        mlModelServerNote->setText("No model server is configured, so only the installed models are listed. To download models, enter the "
                                   "address of your model server in the Model Server field above.");
        // Hidden until updateMLModelsTable knows whether a model server is configured.
        mlModelServerNote->hide();
        layout->addWidget(mlModelServerNote);

        auto* noteRow = new QHBoxLayout;
        auto* note = new QLabel("<b>The checked models will only be downloaded after clicking Accept. </b>");
        note->setTextFormat(Qt::RichText);
        note->setFrameShape(QFrame::NoFrame);
        noteRow->addWidget(note, 1);
        showDownloadedOnly->setLayoutDirection(Qt::RightToLeft);
        noteRow->addWidget(showDownloadedOnly);
        layout->addLayout(noteRow);

        QTableWidget* table = mlModelsTableWidget;
        // The column positions are used as plain numbers elsewhere: 3 is the download state that
        // filterDownloaded reads, and 4 holds the acknowledgments button.
        table->setHorizontalHeaderLabels({"Name", "Size", "Version", "Download", "Acknowledgments"});
        table->setFrameShape(QFrame::Box);
        table->setFrameShadow(QFrame::Plain);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->horizontalHeader()->setMinimumSectionSize(60);
        table->horizontalHeader()->setHighlightSections(false);
        table->verticalHeader()->setVisible(false);
        table->verticalHeader()->setDefaultSectionSize(50);
        // The last column is stretched to the remaining width in setUpModelsPage.
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        layout->addWidget(table, 1);
        return page;
    }

    QWidget* pythonPage()
    {
        auto* page = named(new QWidget, "Python");
        auto* form = named(new QFormLayout(page), "PythonLayout");
        form->addRow("Don't modify sys.path", DontModifySysPath);
        // Stands in the form only until setUpPythonPage replaces it with the widget of the
        // environment control.
        form->addRow("Active 64-bit Python environment", ActiveEnvironmentPlaceholder);
        PythonPackageVersionLabel->setWordWrap(true);
        PythonPackageVersionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
        form->addRow("ombrelix-sdk-dadoru version", PythonPackageVersionLabel);
        auto* note = new QLabel("Please restart the software after changing the active environment.");
        QFont italic = note->font();
        italic.setItalic(true);
        note->setFont(italic);
        form->addRow(note);
        return page;
    }

    // The row has no parent at first; when the grid takes the layout over, Qt gives the widget to
    // the page.
    static QLayout* item(QWidget* widget)
    {
        auto* row = new QHBoxLayout;
        row->addWidget(widget);
        return row;
    }
};

ApplicationWidget::ApplicationWidget(QWidget* parent) : QWidget(parent), m_form(std::make_unique<Form>())
{
    m_form->setupUi(this);
    {
        // Lives only while the page is being filled. What the user changes later goes into a new
        // settings object in apply.
        DadoruSettings const settings;
        QListWidget* list = m_form->SubSettingsList;
        // Connected before the first row is selected below, so that selection already sets the
        // title of the box and the page.
        connect(list, &QListWidget::currentTextChanged, this, [this](QString const& text) { showSubPage(text); });
        // Wide enough for the longest entry: the minimum size hint of a list does not look at its entries.
        list->setFixedWidth(std::max(list->minimumSizeHint().width(), list->sizeHintForColumn(0) + 2 * list->frameWidth() + 12));
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setCurrentRow(0);
        // Runs before setUpModelsPage connects the stack and the line edits, so filling the page
        // starts no model listing.
        fillFromSettings(settings);
    }
    setUpModelsPage();
    setUpPythonPage();
}

// Defined here because the std::unique_ptr to Form needs the complete type to delete it.
ApplicationWidget::~ApplicationWidget() = default;

// Called once, from the constructor. It also makes signal connections, so a second call would make
// each click act twice.
void ApplicationWidget::fillFromSettings(DadoruSettings const& settings)
{
    Form& form = *m_form;
    form.Link2DAnd3DOpacity->setChecked(settings.m_link2DAnd3DOpacity);
    form.ShowPatientInformation->setChecked(settings.m_showPatientInformation);
    form.EnableExperiments->setChecked(settings.m_enableExperiments);
    form.DodazezaRedidPathLine->setText(QString::fromStdString(settings.m_dodazezaRedidPath));
    connect(form.DodazezaRedidPathButton, &QToolButton::clicked, this, [this] { chooseViewer(); });
    selectIndex(form.LogLevel, settings.m_logLevel);
    // Shows where the log file is; this is no editable setting, and copyInto does not read it
    // back.
    form.DadoruLogFilePathLine->setText(QString::fromStdString(Utils::logFileLocation()));
    form.DadoruLogFilePathLine->setReadOnly(true);
    selectIndex(form.AnimationComboBox, settings.m_animationsMode);
    form.ViewBorderSize->setValue(settings.m_displayWidgetViewBorderSize);

    // The button shows only an icon, so the chosen colour is kept in a member. chooseColour
    // changes that member by reference and copyInto reads it.
    m_backgroundColor = storedColour(settings.m_displayWidgetBackground);
    showColour(form.DataViewBackground, m_backgroundColor);
    connect(form.DataViewBackground, &QToolButton::clicked, this,
            [this] { chooseColour(m_form->DataViewBackground, m_backgroundColor, tr("Data View background color")); });
    m_maskColor = storedColour(settings.m_maskRenderingColor);
    showColour(form.ROIColor, m_maskColor);
    connect(form.ROIColor, &QToolButton::clicked, this, [this] { chooseColour(m_form->ROIColor, m_maskColor, tr("Region of Interest color")); });

    form.ShowLabelMapContours->setChecked(settings.m_showLabelMapContours);
    form.RecordUndoBrush->setChecked(settings.m_recordUndoPaintBrush);
    form.Live3DLabelUpdate->setChecked(settings.m_live3DLabelUpdate);
    selectIndex(form.AlignViewsToVoxelGrid, settings.m_alignViewsToVoxelGrid);
    // Limited while still unsigned: a very large stored value could turn negative in the cast and
    // would then be shown as the minimum instead of 10000.
    form.ImageSetPageStep->setValue(static_cast<int>(std::min(settings.m_pageStep.value(), 10000u)));

    // The size limit applies only to the third entry, "Subsample Only Large Datasets".
    auto showSizeLimit = [this](int index) {
        m_form->LODRenderingSize->setVisible(index == 2);
        m_form->LODRenderingSizeLabel->setVisible(index == 2);
    };
    connect(form.LODRendering, qOverload<int>(&QComboBox::currentIndexChanged), this, showSizeLimit);
    selectIndex(form.LODRendering, settings.m_volumeRendererInteractionLod);
    // Called directly as well, because selecting an index that is already current emits no signal.
    // With a stored 0 the combo box does not change and the size limit would stay visible.
    showSizeLimit(form.LODRendering->currentIndex());
    form.LODRenderingSize->setValue(settings.m_volumeRendererInteractionLodSizeThreshold);

    // A stored 4096 is shown as 2048. Without the limit, 4294967295 would typically become -1 in
    // the cast and be shown as 32.
    form.UndoMemoryLimit->setValue(static_cast<int>(std::min(settings.m_undoCacheSize.value(), 2048u)));
    form.ThumbnailCacheSize->setValue(static_cast<int>(std::min(settings.m_thumbnailCacheSize.value(), 2048u)));
    form.DicomCacheSize->setValue(static_cast<int>(std::min(settings.m_dicomCacheSize.value(), 2048u)));

    // Set before the toggled signal is connected, or opening the settings with caching enabled
    // would ask for confirmation.
    form.cacheCheck->setChecked(settings.m_localCacheEnabled);
    form.cacheSpin->setEnabled(form.cacheCheck->isChecked());
    form.cacheSpin->setValue(settings.m_localCacheMaxSizeMB);
    connect(form.cacheCheck, &QCheckBox::toggled, this, [this](bool checked) { confirmCaching(checked); });

    form.RedoKey->setCurrentText(settings.m_redoWithCtrlY ? "Ctrl+Y" : "Ctrl+Shift+Z");

    // An empty stored folder is shown as the default folder, or as an empty line if the setting
    // has no default.
    std::string const modelsDir = settings.m_modelsLocalDir.value().empty() ? settings.m_modelsLocalDir.defaultValue().value_or(std::string())
                                                                           : settings.m_modelsLocalDir.value();
    form.mlDownloadDirLineEdit->setText(QString::fromStdString(modelsDir));
    form.mlModelServerLineEdit->setText(QString::fromStdString(settings.m_modelsDownloadUrl.value()));
}

void ApplicationWidget::setUpModelsPage()
{
    Form& form = *m_form;
    // This signal also comes when the field merely loses the focus, so the handlers check whether
    // the text was really edited.
    connect(form.mlDownloadDirLineEdit, &QLineEdit::editingFinished, this, [this] { editModelsFolder(); });
    connect(form.mlDownloadDirButton, &QToolButton::clicked, this, [this] { chooseModelsFolder(); });
    connect(form.mlModelServerLineEdit, &QLineEdit::editingFinished, this, [this] { editModelServer(); });
    QHeaderView* header = form.mlModelsTableWidget->horizontalHeader();
    // The first four columns follow their contents, and the acknowledgments column takes the rest.
    for (int column = 0; column < 4; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(4, QHeaderView::Stretch);
    // Built when the page is shown, and again each time it comes back.
    connect(form.SubSettingsStack, &QStackedWidget::currentChanged, this, [this](int index) {
        if (m_form->SubSettingsStack->widget(index)->objectName() != "AIModels")
            return;
        // Forgetting the listed folder gets past the early return in updateMLModelsTable, which
        // would otherwise keep the old rows for an unchanged folder.
        m_listedModelsDir.clear();
        updateMLModelsTable();
    });
    form.showDownloadedOnly->setChecked(false);
    // Uses clicked and not toggled, so only the user's action filters here; updateMLModelsTable
    // applies the filter itself after each listing.
    connect(form.showDownloadedOnly, &QCheckBox::clicked, this, [this](bool checked) { filterDownloaded(checked); });
}

void ApplicationWidget::setUpPythonPage()
{
    PythonSettings const settings;
    // Kept as the baseline that applyPythonSettings compares with.
    m_loadedPython = pythonPageValues(settings.dontModifySysPath, settings.environmentsList(), settings.activeEnvironment.value());
    m_form->DontModifySysPath->setChecked(settings.dontModifySysPath);
    m_environmentControl = std::make_unique<ActiveEnvironmentControl>("activeEnvironment");
    m_environmentControl->setEnvironments(settings.environmentsList());
    m_environmentControl->setActiveEnvironment(settings.activeEnvironment);
    // Connected after the environments and the active one are set, so filling the list does not
    // check the package for each change. The call at the end does it once.
    if (auto* combo = m_environmentControl->widget()->findChild<QComboBox*>())
        connect(combo, &QComboBox::currentTextChanged, this, [this] { updatePythonPackageVersion(); });
    UI::replaceWidget(m_form->ActiveEnvironmentPlaceholder, m_environmentControl->widget());
    // The placeholder has left the page, so the pointer is cleared to keep it from being used
    // again.
    m_form->ActiveEnvironmentPlaceholder = nullptr;
    updatePythonPackageVersion();
}

void ApplicationWidget::showSubPage(QString const& text)
{
    m_form->SubSettingsBox->setTitle(text);
    // "AI Models" becomes "AIModels", the object name of its page. If no page has the name, the
    // title changes but the shown page stays.
    QString name = text;
    name.remove(' ');
    for (int index = 0; index < m_form->SubSettingsStack->count(); ++index)
        if (m_form->SubSettingsStack->widget(index)->objectName() == name)
        {
            m_form->SubSettingsStack->setCurrentIndex(index);
            return;
        }
}

void ApplicationWidget::chooseColour(QToolButton* button, QColor& colour, QString const& title)
{
    QColor chosen = QtHelpers::getColour(colour, this, title);
    // An invalid colour means that none was chosen; the member and the icon stay as they are.
    if (!chosen.isValid())
        return;
    // The alpha of the earlier colour is kept, so choosing a new colour does not change the stored
    // transparency.
    chosen.setAlpha(colour.alpha());
    colour = chosen;
    showColour(button, colour);
}

void ApplicationWidget::chooseViewer()
{
    QString const path = QtHelpers::getOpenFilename(this, tr("DodazezaRedid executable"), "DodazezaRedidPath");
    // Only an existing file is taken over. The path goes into the line edit and is stored by
    // apply.
    if (!path.isEmpty() && QFileInfo(path).isFile())
        m_form->DodazezaRedidPathLine->setText(path);
}

void ApplicationWidget::chooseModelsFolder()
{
    QString const folder =
        QtHelpers::getExistingDirectory(this, tr("Select a directory where ML Models can be saved."), "ML Models", m_form->mlDownloadDirLineEdit->text());
    // An empty result means that no folder was chosen, which is no reason for a warning.
    if (folder.isEmpty())
        return;
    QFileInfo const chosen(folder);
    if (chosen.isDir() && chosen.isWritable())
    {
        // Not marked as modified: a chosen folder is stored only on accept.
        m_form->mlDownloadDirLineEdit->setText(folder);
        // Lists the newly chosen folder at once, because the table reads the line edit and not the
        // stored setting.
        updateMLModelsTable();
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("ML Models"), tr("The selected entry is not a directory or it is not writable."), QMessageBox::Ok, this);
    UI::execMessageBox(box);
}

void ApplicationWidget::editModelsFolder()
{
    QLineEdit* line = m_form->mlDownloadDirLineEdit;
    if (!line->isModified())
        return;
    // Cleared before the table is updated: when a progress dialog or message box takes the focus,
    // the field may report the end of editing again, and that call then returns above.
    line->setModified(false);
    {
        // The inner scope ends the life of the settings object before the listing starts.
        DadoruSettings settings;
        std::string const folder = line->text().toStdString();
        if (settings.m_modelsLocalDir.value() != folder)
            settings.m_modelsLocalDir = folder;
    }
    updateMLModelsTable();
}

void ApplicationWidget::editModelServer()
{
    QLineEdit* line = m_form->mlModelServerLineEdit;
    if (!line->isModified())
        return;
    line->setModified(false);
    // Stored at once, like the folder: the table is listed from the stored server.
    bool changed = false;
    {
        DadoruSettings settings;
        // Trimmed here and in copyInto alike, so a space added at either end is no change and
        // causes no new listing.
        changed = setIfDifferent(settings.m_modelsDownloadUrl, line->text().trimmed().toStdString());
    }
    if (!changed)
        return;
    // The folder is still the same, so without this the table would keep the rows of the previous
    // server.
    m_listedModelsDir.clear();
    updateMLModelsTable();
}

void ApplicationWidget::updateMLModelsTable()
{
    // Reads the folder shown in the page, which may differ from the stored one until apply.
    std::string const dir = m_form->mlDownloadDirLineEdit->text().toStdString();
    if (dir == m_listedModelsDir)
        return;
    QTableWidget* table = m_form->mlModelsTableWidget;
    table->clearContents();
    table->setRowCount(0);
    // Set before the listing runs, so another call for the same folder returns early. addModelRow
    // also uses it in the tool tip of installed models.
    m_listedModelsDir = dir;
    std::vector<ModelsManager::ModelInfoOrError> local;
    // Starts as an error, so a worker that ends before assigning it does not look like an empty
    // but successful catalogue.
    Utils::Expected<std::vector<ModelsManager::ModelInfo>, std::string> remote = Utils::makeUnexpected(std::string());
    // Both listings off the GUI thread (the catalogue comes from the network, the store may be migrated), read here
    // once the worker has ended.
    bool const cancelled = !QtHelpers::runInBackgroundWithProgress({tr("Updating available models..."), {}, nullptr, true}, [&](Progress& progress) {
        // Declared first, so on the worker's thread it outlives the listings that follow.
        Network::ThreadManagerScope const requests;
        local = ModelsManager::listLocalModels(Filesystem::Path(dir), &progress);
        remote = ModelsManager::listRemoteModels(&progress);
        return true;
    });
    // The models ticked so far go into the plan, so ticks can survive a new listing. The plan
    // returns the rows with their ticks and the set that replaces m_modelsToDownload after the
    // rows are added.
    ModelTablePlan plan = planModelTable(local, remote, ML::getCppEngineFactory(), m_modelsToDownload);
    for (ModelRow const& row : plan.rows)
        addModelRow(row);
    m_modelsToDownload = std::move(plan.stillChecked);
    // Without a server there is no catalogue to miss: the page says so in place of an error.
    bool const serverConfigured = ModelsManager::hasModelServer();
    m_form->mlModelServerNote->setVisible(!serverConfigured);
    // A cancelled listing shows what the store holds, without an error: the user asked for it.
    if (plan.catalogueError && serverConfigured && !cancelled)
    {
        QMessageBox box(QMessageBox::Warning, tr("Server connection error"),
                        tr("The list of available models could not be retrieved from the server or another error occurred.\nPlease check that you are connected "
                           "to the internet and try again by re-opening the settings, otherwise contact Ombrelix support.\n The request failed with: '%1'.")
                            .arg(QString::fromStdString(*plan.catalogueError)),
                        QMessageBox::Ok, this);
        UI::execMessageBox(box);
    }
    // The new rows start out visible, so the filter has to be applied to them again.
    filterDownloaded(m_form->showDownloadedOnly->isChecked());
}

void ApplicationWidget::addModelRow(ModelRow const& row)
{
    QTableWidget* table = m_form->mlModelsTableWidget;
    ModelsManager::ModelInfo const& model = row.model;
    // The new row goes at the end. It must exist before the items are set, since QTableWidget
    // ignores items for rows it does not have.
    int const index = table->rowCount();
    table->insertRow(index);

    auto* name = new QTableWidgetItem(QString::fromStdString(model.modelName));
    name->setToolTip(name->text());
    auto* size = new QTableWidgetItem(QString::fromStdString(ByteSize::fromKB(model.sizeKB).toString()));
    auto* version = new QTableWidgetItem(versionText(model));
    auto* download = new QTableWidgetItem;
    for (QTableWidgetItem* item : {size, version, download})
        item->setTextAlignment(Qt::AlignCenter);
    // Downloadable rows can be selected but not edited. The other two kinds lack the enabled flag,
    // so Qt shows them greyed out.
    Qt::ItemFlags const columnFlags = row.kind == ModelRowKind::Downloadable ? Qt::ItemIsSelectable | Qt::ItemIsEnabled
                                      : row.kind == ModelRowKind::Installed  ? Qt::NoItemFlags
                                                                             : Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
                                                                                   | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate | Qt::ItemNeverHasChildren
                                                                                   | Qt::ItemIsUserTristate;
    for (QTableWidgetItem* item : {name, size, version})
        item->setFlags(columnFlags);
    if (row.kind == ModelRowKind::Installed)
    {
        // filterDownloaded recognises installed rows by exactly this text, so both places must
        // change together.
        download->setText("Installed");
        download->setToolTip("To download the model again, delete it from the ML Models Directory: " + QString::fromStdString(m_listedModelsDir));
    }
    else if (row.kind == ModelRowKind::NoEngine)
    {
        download->setText("No ML Engine");
        download->setToolTip("Model is disabled because no compatible ML engine is available.");
    }
    // A downloadable row keeps the default flags in this column, where its cell is covered by the
    // check box container added below.
    if (row.kind != ModelRowKind::Downloadable)
        download->setFlags(Qt::NoItemFlags);
    table->setItem(index, 0, name);
    table->setItem(index, 1, size);
    table->setItem(index, 2, version);
    table->setItem(index, 3, download);

    if (row.kind == ModelRowKind::Downloadable)
    {
        // The container with its centred layout is needed because a bare check box set as the cell
        // widget would sit at the left edge.
        auto* container = new QWidget;
        auto* layout = new QHBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setAlignment(Qt::AlignCenter);
        auto* check = new QCheckBox;
        check->setStyleSheet("QCheckBox::indicator{border-color: #ffffff;}");
        // Ticked before the signal is connected, so restoring a tick does not touch
        // m_modelsToDownload while the table is being filled.
        check->setChecked(row.checked);
        layout->addWidget(check);
        // The model is captured by value: the row belongs to the caller's plan, which is gone by
        // the time the user clicks.
        connect(check, &QCheckBox::toggled, this, [this, model](bool checked) {
            if (checked)
                m_modelsToDownload.insert(model);
            else
                m_modelsToDownload.erase(model);
        });
        table->setCellWidget(index, 3, container);
    }

    auto* credits = new QPushButton(QtHelpers::generateMultiSizeIcon("InfoIcon.png"), QString());
    credits->setCheckable(false);
    credits->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);
    auto* creditsCell = new QWidget;
    auto* creditsLayout = new QHBoxLayout(creditsCell);
    creditsLayout->setContentsMargins(0, 0, 0, 0);
    creditsLayout->setAlignment(Qt::AlignCenter);
    creditsLayout->addWidget(credits);
    // The JSON value is tested for being absent, null and empty before it is used. The handler
    // captures a copy, so it does not depend on the row either.
    if (model.acknowledgments && !model.acknowledgments->is_null() && !model.acknowledgments->empty())
        connect(credits, &QPushButton::clicked, this, [this, acknowledgments = *model.acknowledgments] {
            UI::acknowledgmentsMessageBox(acknowledgments, m_form->mlModelsTableWidget, true)->show();
        });
    else
    {
        credits->setEnabled(false);
        credits->setToolTip("No Acknowledgments available");
    }
    table->setCellWidget(index, 4, creditsCell);
}

void ApplicationWidget::filterDownloaded(bool onlyInstalled)
{
    QTableWidget* table = m_form->mlModelsTableWidget;
    for (int row = 0; row < table->rowCount(); ++row)
    {
        // The item may be null, and such a row counts as not installed. Downloadable rows have an
        // item without text and are hidden by the filter too.
        QTableWidgetItem const* download = table->item(row, 3);
        table->setRowHidden(row, onlyInstalled && !(download && download->text() == "Installed"));
    }
}

void ApplicationWidget::downloadCheckedModels()
{
    QString const folder = m_form->mlDownloadDirLineEdit->text();
    // mkpath also creates missing parent folders, and it is tried only if the folder is not there
    // yet.
    QFileInfo const dir(folder);
    QString problem;
    if (!dir.isDir() && !QDir().mkpath(folder))
        problem = tr("Cannot create download directory for models.");
    else if (!QFileInfo(folder).isWritable())
        problem = tr("Download directory is not writable.");
    // Nothing is downloaded in this case, but apply still goes on to store the settings.
    if (!problem.isEmpty())
    {
        QMessageBox box(QMessageBox::Warning, tr("AI Models"), problem, QMessageBox::Ok, this);
        UI::execMessageBox(box);
        return;
    }

    // Copied before the worker starts, so it reads neither the widget's set nor the line edit from
    // another thread.
    std::vector<ModelsManager::ModelInfo> const models(m_modelsToDownload.begin(), m_modelsToDownload.end());
    Filesystem::Path const target(folder.toStdString());
    // Off the GUI thread; after a Cancel every model not yet downloaded reports the cancel.
    std::vector<std::pair<std::string, std::optional<std::string>>> results;
    QtHelpers::runInBackgroundWithProgress({tr("Downloading models..."), {}, nullptr, true}, [&](Progress& progress) {
        Network::ThreadManagerScope const requests;
        for (ModelsManager::ModelInfo const& model : models)
            results.emplace_back(model.modelName, ModelsManager::downloadModel(model, target, &progress));
        return true;
    });

    // Reads the results only after the background call has returned. They are in the order of the
    // models, one entry for each attempt.
    DownloadReport const report = downloadReport(results);
    QMessageBox box(QMessageBox::NoIcon, tr("AI Models Download Result"), report.text, QMessageBox::Ok);
    box.setTextFormat(Qt::RichText);
    box.setDefaultButton(QMessageBox::Ok);
    // Without details the box gets no button for showing them.
    if (!report.detailedText.isEmpty())
        box.setDetailedText(report.detailedText);
    UI::execMessageBox(box);
}

void ApplicationWidget::confirmCaching(bool enabled)
{
    QString const folder = QString::fromStdString(IO::standardLocalCacheDir().string());
    QMessageBox box(QMessageBox::Information, enabled ? tr("Confirm caching") : tr("Confirm cache deletion"),
                    (enabled ? cachingText : cacheDeletionText).arg(folder),
                    QMessageBox::Yes | QMessageBox::No, this);
    // Any answer but Yes puts the check box back. If enabling is refused, the box is unchecked
    // again and the size field ends up disabled. Nothing is stored or deleted here; that is left
    // to apply.
    if (UI::execMessageBox(box) != QMessageBox::Yes)
    {
        // Without the blocker, resetting the box would emit toggled and ask the opposite question
        // straight away.
        QSignalBlocker const blocker(m_form->cacheCheck);
        m_form->cacheCheck->setChecked(!enabled);
    }
    // Read from the check box and not from the parameter, because the answer may have reversed it.
    m_form->cacheSpin->setEnabled(m_form->cacheCheck->isChecked());
}

bool ApplicationWidget::copyInto(DadoruSettings& s) const
{
    Form const& form = *m_form;
    // Collected with |= and not with ||, which would stop evaluating after the first change and
    // leave the later settings uncopied.
    bool changed = false;
    changed |= setIfDifferent(s.m_enableExperiments, form.EnableExperiments->isChecked());
    changed |= setIfDifferent(s.m_link2DAnd3DOpacity, form.Link2DAnd3DOpacity->isChecked());
    changed |= setIfDifferent(s.m_thumbnailCacheSize, unsignedValue(form.ThumbnailCacheSize));
    changed |= setIfDifferent(s.m_dicomCacheSize, unsignedValue(form.DicomCacheSize));
    changed |= setIfDifferent(s.m_undoCacheSize, unsignedValue(form.UndoMemoryLimit));
    changed |= setIfDifferent(s.m_logLevel, form.LogLevel->currentIndex());
    // Takes effect at once and on every call, even if the level did not change.
    Log::setGlobalLevel(s.m_logLevel);
    changed |= setIfDifferent(s.m_redoWithCtrlY, form.RedoKey->currentText() == "Ctrl+Y");
    changed |= setIfDifferent(s.m_pageStep, unsignedValue(form.ImageSetPageStep));
    changed |= setIfDifferent(s.m_live3DLabelUpdate, form.Live3DLabelUpdate->isChecked());
    changed |= setIfDifferent(s.m_recordUndoPaintBrush, form.RecordUndoBrush->isChecked());
    changed |= setIfDifferent(s.m_alignViewsToVoxelGrid, form.AlignViewsToVoxelGrid->currentIndex());
    changed |= setIfDifferent(s.m_volumeRendererInteractionLod, form.LODRendering->currentIndex());
    changed |= setIfDifferent(s.m_volumeRendererInteractionLodSizeThreshold, form.LODRenderingSize->value());
    changed |= setIfDifferent(s.m_showPatientInformation, form.ShowPatientInformation->isChecked());
    changed |= setIfDifferent(s.m_animationsMode, form.AnimationComboBox->currentIndex());
    changed |= setIfDifferent(s.m_dodazezaRedidPath, form.DodazezaRedidPathLine->text().toStdString());
    changed |= setIfDifferent(s.m_displayWidgetViewBorderSize, form.ViewBorderSize->value());
    // The colours come from the members set by chooseColour, since the buttons hold only an icon.
    changed |= updateColour(s.m_displayWidgetBackground, m_backgroundColor);
    changed |= updateColour(s.m_maskRenderingColor, m_maskColor);
    changed |= setIfDifferent(s.m_showLabelMapContours, form.ShowLabelMapContours->isChecked());
    changed |= setIfDifferent(s.m_modelsLocalDir, form.mlDownloadDirLineEdit->text().toStdString());
    changed |= setIfDifferent(s.m_modelsDownloadUrl, form.mlModelServerLineEdit->text().trimmed().toStdString());
    changed |= setIfDifferent(s.m_localCacheEnabled, form.cacheCheck->isChecked());
    changed |= setIfDifferent(s.m_localCacheMaxSizeMB, form.cacheSpin->value());
    return changed;
}

void ApplicationWidget::apply()
{
    // Starts from the stored settings, so values this page does not show are kept when the object
    // is stored below.
    DadoruSettings s;
    bool const changed = copyInto(s);
    // With caching off nothing may stay cached, whenever it was switched off.
    if (!s.m_localCacheEnabled && !IO::clearLocalCache(IO::standardLocalCacheDir()))
        Log::warn("DataCache", "Could not clear local cache.");
    // Handled apart from the other settings: Python changes are stored even if the early return
    // below is taken.
    applyPythonSettings();
    // Says that a download was asked for, not that it succeeded. Settings are then stored and
    // announced even if no field changed.
    bool const downloaded = !m_modelsToDownload.empty();
    if (downloaded)
        downloadCheckedModels();
    if (!changed && !downloaded)
        return;
    GlobalSettings::store(GlobalSettings::settingsName<DadoruSettings>(), s);
    // Uses newly constructed settings, after the store above, and not the local object.
    applyAnimationSettings(DadoruSettings());
    // Emitted last, so receivers that read the settings find the new values already stored.
    DadoruSettings::settingsChanged.emitSignal();
}

void ApplicationWidget::applyPythonSettings() const
{
    // Built in the same way as m_loadedPython, so that a difference comes from an edit.
    Properties const edited = pythonPageValues(m_form->DontModifySysPath->isChecked(), m_environmentControl->environments(),
                                               m_environmentControl->activeEnvironment());
    Properties changed;
    // Only parameters that differ from the loaded ones, or were missing there, are passed on. If
    // just the active environment was changed, the environment list is not written, so a list
    // stored elsewhere in the meantime is not overwritten.
    for (Properties::Param const& param : edited.params())
        if (Properties::Param const* loaded = m_loadedPython.findParam(param.name); !loaded || loaded->value != param.value)
            (void)changed.setParamEntry(param);
    if (!changed.params().empty() && !GlobalSettings::storeParams(GlobalSettings::settingsName<PythonSettings>(), changed))
        Log::error("Settings", "The Python settings could not be stored");
}

void ApplicationWidget::updatePythonPackageVersion()
{
    // Checks the environment selected in the page, which need not be stored yet, so the label
    // follows the combo box.
    PythonPackageStatus const status = checkPythonPackage(m_environmentControl->activeEnvironment());
    m_form->PythonPackageVersionLabel->setText(status.text);
    m_form->PythonPackageVersionLabel->setStyleSheet(QString("QLabel { color: %1; }").arg(UI::resolveStyleSheetVariable(status.colour)));
}

void applyAnimationSettings(DadoruSettings const& settings)
{
    int const mode = settings.m_animationsMode;
    Settings platform;
    // The modes 1 to 5 become speeds 0 to 4; "Standard" is mode 3 and gives 2. Mode 0 leaves the
    // speed and the duration factor alone and only switches animations off below.
    if (mode >= 1)
    {
        auto const speed = static_cast<Settings::AnimationSpeed>(mode - 1);
        platform.animationSpeed = speed;
        Animations::setAnimationDurationFactor(Settings::animationDurationScale(speed));
    }
    // Set in the platform settings and in the running program, so the change needs no restart.
    platform.animationsEnabled = mode > 0;
    Animations::enableAnimations(mode > 0);
}

}    // namespace Ombrelix
