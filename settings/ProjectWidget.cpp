#include "settings/ProjectWidget.h"

#include "sdk/core/Log.h"
#include "sdk/core/Platform.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"
#include "utils/Utils.h"
#include "settings/EnabledActions.h"
#include "widgets/DatasetLicenseEditor.h"
#include "widgets/GenericWidgets.h"
#include "widgets/LayersEditor.h"
#include "widgets/TagsEditor.h"
#include "widgets/Documentation.h"
#include "widgets/UiHelpers.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Ombrelix {
namespace {

char const* const levelNames[] = {"Normal", "Advanced", "Expert"};
QString const segmentationName = "Segmentation";
QString const geometricName = "Geometric Annotations";

QLabel* boldLabel(QString const& text, QString const& objectName, QString const& toolTip = {})
{
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setToolTip(toolTip);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

void markError(QWidget* widget)
{
    widget->setStyleSheet("border-color: " + UI::resolveStyleSheetVariable("red"));
}

void clearMark(QWidget* widget, bool clearToolTip)
{
    widget->setStyleSheet(QString());
    if (clearToolTip)
        widget->setToolTip(QString());
}

/// True when the folder holds an entry other than "." and "..", hidden entries not counted.
bool holdsVisibleEntries(QString const& folder)
{
    return !QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

/// The value of REZUDEDIDERUVU_DEFAULT_PROJECT_FOLDER followed by a fresh sub-folder name, or empty.
QString defaultProjectFolder()
{
    QString const value = QString::fromStdString(Platform::getEnvironmentVariable("REZUDEDIDERUVU_DEFAULT_PROJECT_FOLDER"));
    if (value.isEmpty())
        return {};
    QFileInfo const folder(value);
    if (!folder.isDir())
    {
        Log::warn("", "REZUDEDIDERUVU_DEFAULT_PROJECT_FOLDER is set to an invalid value");
        return {};
    }
    return QString("%1/%2").arg(folder.absoluteFilePath(), Utils::randomString(8));
}

}    // namespace

/// The page's widgets, under the object names the rest of the program and the tests look them up by.
struct ProjectWidget::Form
{
    QComboBox* NormalAdvancedExpert = nullptr;
    QPushButton* ShowDocumentation = nullptr;
    QHBoxLayout* kindsRow = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLabel* DirectoryLabel = nullptr;
    QLineEdit* DirectoryEdit = nullptr;
    QToolButton* DirectoryBrowser = nullptr;
    QLabel* ServerVersionLabel = nullptr;
    QLineEdit* ServerVersion = nullptr;
    QLabel* LabelImageType = nullptr;
    QListWidget* CompatibleDataPicker = nullptr;
    QLabel* LabelDataTags = nullptr;
    QLabel* DataLicensesLabel = nullptr;
    QPushButton* DataLicensesDefiner = nullptr;
    QLabel* EnabledActionsLabel = nullptr;
    QGroupBox* EnabledActionsGroup = nullptr;
    QListWidget* listConfigureEnabledActions = nullptr;
    QPushButton* EnableAllActions = nullptr;
    QPushButton* DisableAllActions = nullptr;
    QGridLayout* grid = nullptr;
    QWidget* widget = nullptr;
    QComboBox* CurrentDataType = nullptr;
    QStackedWidget* DataTypeStack = nullptr;

    void setupUi(QWidget* page)
    {
        page->setObjectName("ProjectSettings");
        auto* layout = new QVBoxLayout(page);

        auto* levelRow = new QHBoxLayout;
        auto* levelLabel = boldLabel(QObject::tr("Feature level"), "label");
        levelLabel->setTextFormat(Qt::RichText);
        levelRow->addWidget(levelLabel);
        NormalAdvancedExpert = named(new QComboBox, "NormalAdvancedExpert");
        levelRow->addWidget(NormalAdvancedExpert);
        levelRow->addStretch();
        ShowDocumentation = named(new QPushButton(QObject::tr("Show Documentation")), "ShowDocumentation");
        ShowDocumentation->setIcon(QtHelpers::generateMultiSizeIcon("Help.png", nullptr, nullptr));
        levelRow->addWidget(ShowDocumentation);
        layout->addLayout(levelRow);

        kindsRow = new QHBoxLayout;
        layout->addLayout(kindsRow);

        auto* body = new QHBoxLayout;
        auto* left = new QVBoxLayout;
        grid = new QGridLayout;
        grid->setSpacing(12);
        left->addLayout(grid);
        left->addStretch();
        body->addLayout(left);

        NameEdit = named(new QLineEdit, "NameEdit");
        grid->addWidget(boldLabel(QObject::tr("Project Name"), "label_3", QObject::tr("The project name is only be used for display purposes.")), 0, 0);
        grid->addWidget(NameEdit, 0, 1, 1, 2);

        DirectoryLabel = boldLabel(QObject::tr("Project Path"), "DirectoryLabel", QObject::tr("Select an empty folder that will contain all the project info."));
        DirectoryEdit = named(new QLineEdit, "DirectoryEdit");
        DirectoryEdit->setPlaceholderText(QObject::tr("Select an empty folder"));
        DirectoryBrowser = named(new QToolButton, "DirectoryBrowser");
        DirectoryBrowser->setText("...");
        grid->addWidget(DirectoryLabel, 1, 0);
        grid->addWidget(DirectoryEdit, 1, 1);
        grid->addWidget(DirectoryBrowser, 1, 2);

        ServerVersionLabel = boldLabel(QObject::tr("Server Version"), "ServerVersionLabel");
        ServerVersion = named(new QLineEdit, "ServerVersion");
        ServerVersion->setEnabled(false);
        grid->addWidget(ServerVersionLabel, 2, 0);
        grid->addWidget(ServerVersion, 2, 1, 1, 2);

        LabelImageType = boldLabel(QObject::tr("Image Type"), "LabelImageType", QObject::tr("Select the kind of images that will be accepted for this project."));
        LabelImageType->setAlignment(Qt::AlignRight | Qt::AlignTop);
        CompatibleDataPicker = named(new QListWidget, "CompatibleDataPicker");
        CompatibleDataPicker->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        CompatibleDataPicker->setEditTriggers(QAbstractItemView::NoEditTriggers);
        CompatibleDataPicker->setSelectionMode(QAbstractItemView::NoSelection);
        CompatibleDataPicker->setDropIndicatorShown(false);
        CompatibleDataPicker->setResizeMode(QListView::Adjust);
        CompatibleDataPicker->setUniformItemSizes(true);
        grid->addWidget(LabelImageType, 3, 0);
        grid->addWidget(CompatibleDataPicker, 3, 1, 1, 2);

        LabelDataTags = boldLabel(QObject::tr("Data Tags"), "LabelDataTags", QObject::tr("Define the tags that can be applied to datasets."));
        LabelDataTags->setTextFormat(Qt::RichText);
        LabelDataTags->setAlignment(Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(LabelDataTags, 4, 0);

        DataLicensesLabel = boldLabel(QObject::tr("Data Licenses"), "DataLicensesLabel", QObject::tr("Define the licenses that can be applied to datasets"));
        DataLicensesLabel->setTextFormat(Qt::RichText);
        DataLicensesDefiner = named(new QPushButton, "DataLicensesDefiner");
        grid->addWidget(DataLicensesLabel, 5, 0);
        grid->addWidget(DataLicensesDefiner, 5, 1, 1, 2);

        EnabledActionsLabel = boldLabel(QObject::tr("Enabled Actions"), "EnabledActionsLabel", QObject::tr("Configure which actions are enabled"));
        EnabledActionsLabel->setTextFormat(Qt::RichText);
        EnabledActionsLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
        EnabledActionsGroup = named(new QGroupBox, "EnabledActionsGroup");
        EnabledActionsGroup->setFlat(true);
        auto* actionsLayout = new QVBoxLayout(EnabledActionsGroup);
        actionsLayout->setContentsMargins(5, 0, 5, 5);
        listConfigureEnabledActions = named(new QListWidget, "listConfigureEnabledActions");
        actionsLayout->addWidget(listConfigureEnabledActions);
        auto* actionButtons = new QHBoxLayout;
        EnableAllActions = named(new QPushButton(QObject::tr("Enable All")), "EnableAllActions");
        DisableAllActions = named(new QPushButton(QObject::tr("Disable All")), "DisableAllActions");
        actionButtons->addWidget(EnableAllActions);
        actionButtons->addWidget(DisableAllActions);
        actionButtons->addStretch();
        actionsLayout->addLayout(actionButtons);
        grid->addWidget(EnabledActionsLabel, 6, 0);
        grid->addWidget(EnabledActionsGroup, 6, 1, 1, 2);

        auto* right = new QVBoxLayout;
        widget = named(new QWidget, "widget");
        auto* chooserRow = new QHBoxLayout(widget);
        chooserRow->setContentsMargins(0, 0, 0, 0);
        chooserRow->addWidget(named(new QLabel(QObject::tr("Edit types of")), "label_2"));
        CurrentDataType = named(new QComboBox, "CurrentDataType");
        chooserRow->addWidget(CurrentDataType, 1);
        right->addWidget(widget);
        DataTypeStack = named(new QStackedWidget, "DataTypeStack");
        right->addWidget(DataTypeStack);
        right->addStretch();
        body->addLayout(right, 1);
        layout->addLayout(body, 1);
    }

    template <class W>
    static W* named(W* widget, char const* name)
    {
        widget->setObjectName(name);
        return widget;
    }
};

ProjectWidget::ProjectWidget(Project const* project, bool isRemote, std::unordered_set<std::string> const& existingNames, std::string const& serverVersion,
                             bool readOnly, QWidget* parent)
    : QWidget(parent),
      m_form(std::make_unique<Form>()),
      m_project(project),
      m_openedSettings(project ? std::optional(project->settings) : std::nullopt),
      m_remote(project ? project->type == Project::Remote : isRemote),
      m_existingNames(existingNames),
      m_readOnly(readOnly)
{
    m_form->setupUi(this);
    createEditors();
    m_enabledActions = std::make_unique<EnabledActions>(m_form->listConfigureEnabledActions);
    if (m_project)
        m_enabledActions->fill(m_project->settings.disabledActions, m_project->settings.projectType, isLocal());
    else
        m_enabledActions->fill(QString(), std::nullopt, isLocal());
    m_form->grid->addWidget(m_tagsEditor, 4, 1, 1, 2);
    createKindPictures();

    m_form->DataTypeStack->addWidget(new QWidget);
    m_form->DataTypeStack->addWidget(m_pixelwiseEditor);
    m_form->DataTypeStack->addWidget(m_geometricEditor);
    for (char const* level : levelNames)
        m_form->NormalAdvancedExpert->addItem(level);

    connect(m_form->NormalAdvancedExpert, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { applyFeatureLevel(); });
    for (CheckableImage* picture : {m_segmentation, m_geometricAnnotations, m_classification})
        connect(picture, &CheckableImage::stateChanged, this, [this, picture](bool checked) { onKindChanged(picture, checked); });
    connect(m_form->CurrentDataType, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { showDataTypePage(); });
    connect(m_form->DataLicensesDefiner, &QPushButton::clicked, this, [this] { editLicenses(); });
    connect(m_form->EnableAllActions, &QPushButton::clicked, this, [this] { m_enabledActions->setAll(true); });
    connect(m_form->DisableAllActions, &QPushButton::clicked, this, [this] { m_enabledActions->setAll(false); });

    QListWidget* picker = m_form->CompatibleDataPicker;
    for (Project::DataType type : Project::dataTypes)
    {
        auto* item = new QListWidgetItem(Project::dataTypeName(type), picker);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    int const rowHeight = picker->sizeHintForRow(0) + 1;
    picker->setMaximumHeight(picker->count() * rowHeight + (picker->count() < 3 ? 2 : 0));

    if (m_project)
        fillFromProject();
    else
        fillForNewProject();

    applyFeatureLevel();
    updateEnabledActions();
    // Every later change of the level or of a kind recomputes which tools fit, for new projects too.
    connect(m_form->NormalAdvancedExpert, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { updateEnabledActions(); });
    for (CheckableImage* picture : {m_segmentation, m_geometricAnnotations, m_classification})
        connect(picture, &CheckableImage::stateChanged, this, [this] { updateEnabledActions(); });

    connect(m_form->DirectoryBrowser, &QToolButton::clicked, this, [this] { chooseFolder(); });
    connect(m_form->DirectoryEdit, &QLineEdit::textChanged, this, [this] { checkAcceptable(); });
    connect(m_form->NameEdit, &QLineEdit::textChanged, this, [this] { checkAcceptable(); });
    connect(picker, &QListWidget::itemChanged, this, [this] { checkAcceptable(); });
    connect(m_form->ShowDocumentation, &QPushButton::clicked, this, [this] { UI::openDocumentation("project-wizard.html", this); });
    checkAcceptable();

    m_form->ServerVersionLabel->setVisible(m_remote);
    m_form->ServerVersion->setVisible(m_remote);
    m_form->ServerVersion->setText(QString::fromStdString(serverVersion));
    if (m_remote)
    {
        if (!m_project)
            for (QWidget* widget : std::initializer_list<QWidget*>{m_form->DirectoryLabel, m_form->DirectoryEdit, m_form->DirectoryBrowser})
                widget->hide();
        m_form->DirectoryBrowser->setEnabled(false);
        picker->setEnabled(false);
        picker->setToolTip(tr("Not supported yet."));
        m_form->DataLicensesDefiner->setEnabled(false);
        m_form->DataLicensesDefiner->setToolTip(tr("Not supported yet."));
    }
    if (m_readOnly)
    {
        m_form->NameEdit->setReadOnly(true);
        m_form->DirectoryEdit->setReadOnly(true);
        m_form->DirectoryBrowser->setEnabled(false);
        m_form->NormalAdvancedExpert->setEnabled(false);
        for (CheckableImage* picture : {m_segmentation, m_geometricAnnotations, m_classification})
            picture->setReadOnly(true);
    }
}

ProjectWidget::~ProjectWidget() = default;

void ProjectWidget::createEditors()
{
    if (m_project)
    {
        if (!m_project->pixelwiseLayers.empty())
            m_pixelwiseEditor = new LayersEditor(m_project->pixelwiseLayers, m_project->activePixelwise.value_or(0), m_readOnly, m_remote, this);
        if (!m_project->geometricAnnotationLayers.empty())
            m_geometricEditor = new LayersEditor(m_project->geometricAnnotationLayers, m_project->activeGeometricAnnotations.value_or(0), m_readOnly, m_remote, this);
        m_tagsEditor = new TagsEditor(m_project->tagSystem().tagTypes(), m_readOnly, this);
    }
    if (!m_pixelwiseEditor)
        m_pixelwiseEditor = new LayersEditor(LayersEditor::PixelwiseLayers, m_remote, this);
    if (!m_geometricEditor)
        m_geometricEditor = new LayersEditor(LayersEditor::GeometricAnnotationLayers, m_remote, this);
    if (!m_tagsEditor)
        m_tagsEditor = new TagsEditor(this);
    m_licensesEditor = new DatasetLicenseEditor(this);
    m_licensesEditor->hide();
    if (m_project)
        m_licensesEditor->setCurrentState(m_project->datasetLicenses.definedLicenses());
    updateLicensesButton();
}

void ProjectWidget::createKindPictures()
{
    struct Kind
    {
        CheckableImage*& picture;
        char const* resource;
        QString title;
        QString description;
    };
    Kind const kinds[] = {
        {m_segmentation, ":/as/seg.png", segmentationName, tr("Assign a class to every pixel of an image.")},
        {m_geometricAnnotations, ":/as/landmarks.png", geometricName, tr("Place a set of annotations on anatomical landmarks.")},
        {m_classification, ":/as/tags.png", tr("Classification"), tr("Assign labels to entire images.")},
    };
    int height = 0;
    for (Kind const& kind : kinds)
    {
        kind.picture = new CheckableImage(kind.resource, kind.title, this);
        kind.picture->setDescription(kind.description);
        height = std::max(height, kind.picture->sizeHint().height());
        m_form->kindsRow->addWidget(kind.picture);
    }
    for (Kind const& kind : kinds)
        kind.picture->setFixedHeight(height);
}

void ProjectWidget::fillFromProject()
{
    Project::Settings const& settings = m_project->settings;
    Flags<Project::ProjectType> const kinds = settings.projectType & Flags<Project::ProjectType>({Project::Pixelwise, Project::Classification, Project::GeometricAnnotations});
    bool const singleKind = kinds == Project::Pixelwise || kinds == Project::Classification || kinds == Project::GeometricAnnotations;
    if (m_project->hasMultipleLayers())
        m_form->NormalAdvancedExpert->setCurrentText("Expert");
    else if (!(singleKind && !m_project->datasetLicenses.hasLicenses() && (m_project->tagSystem().tagTypes().empty() || kinds.test(Project::Classification)) &&
               settings.dataType == 0xF))
        m_form->NormalAdvancedExpert->setCurrentText("Advanced");

    m_segmentation->setChecked(settings.projectType.test(Project::Pixelwise));
    m_geometricAnnotations->setChecked(settings.projectType.test(Project::GeometricAnnotations));
    m_classification->setChecked(settings.projectType.test(Project::Classification));

    QListWidget* picker = m_form->CompatibleDataPicker;
    for (int row = 0; row < picker->count(); ++row)
    {
        QListWidgetItem* item = picker->item(row);
        item->setFlags(m_readOnly ? item->flags() & ~Qt::ItemIsEnabled : item->flags() | Qt::ItemIsEnabled);
        item->setCheckState(settings.dataType.test(Project::dataTypes[row]) ? Qt::Checked : Qt::Unchecked);
    }
    m_form->NameEdit->setText(settings.name);
    m_form->DirectoryEdit->setText(settings.path);
    m_form->NameEdit->setEnabled(!m_remote);
    m_form->DirectoryEdit->setEnabled(!m_remote);
}

void ProjectWidget::fillForNewProject()
{
    m_form->NameEdit->setText(tr("New Project"));
    m_segmentation->setChecked(true);
    m_geometricAnnotations->setChecked(false);
    m_classification->setChecked(false);
    QListWidget* picker = m_form->CompatibleDataPicker;
    for (int row = 0; row < picker->count(); ++row)
    {
        QListWidgetItem* item = picker->item(row);
        item->setFlags(m_readOnly ? item->flags() & ~Qt::ItemIsEnabled : item->flags() | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Checked);
    }
    m_form->DirectoryEdit->setText(defaultProjectFolder());
    m_enabledActions->applyDefaultDisabled();
}

ProjectWidget::Level ProjectWidget::level() const
{
    QString const text = m_form->NormalAdvancedExpert->currentText();
    if (text == "Expert")
        return Level::Expert;
    return text == "Advanced" ? Level::Advanced : Level::Normal;
}

void ProjectWidget::applyFeatureLevel()
{
    Level const current = level();
    if (current == Level::Normal)
    {
        auto uncheckQuietly = [](CheckableImage* picture) {
            QSignalBlocker const blocker(picture);
            picture->setChecked(false);
        };
        if (m_segmentation->isChecked())
        {
            uncheckQuietly(m_geometricAnnotations);
            uncheckQuietly(m_classification);
        }
        else if (m_geometricAnnotations->isChecked())
            uncheckQuietly(m_classification);
        else if (!m_classification->isChecked())
            m_segmentation->setChecked(true);
        updateDataTypeChooser();
    }
    m_pixelwiseEditor->setAllowMultipleLayer(current == Level::Expert);
    m_geometricEditor->setAllowMultipleLayer(current == Level::Expert);
    for (QWidget* row : std::initializer_list<QWidget*>{m_form->LabelImageType, m_form->CompatibleDataPicker, m_form->DataLicensesLabel, m_form->DataLicensesDefiner})
        row->setVisible(current != Level::Normal);
    m_form->EnabledActionsLabel->setVisible(current == Level::Expert && !m_remote);
    m_form->EnabledActionsGroup->setVisible(current == Level::Expert && !m_remote);
    updateTagsVisibility();
}

void ProjectWidget::onKindChanged(CheckableImage* picture, bool checked)
{
    if (level() == Level::Normal)
    {
        if (checked)
        {
            for (CheckableImage* other : {m_segmentation, m_geometricAnnotations, m_classification})
                if (other != picture && other->isChecked())
                {
                    QSignalBlocker const blocker(other);
                    other->setChecked(false);
                }
        }
        else
        {
            QSignalBlocker const blocker(picture);
            picture->setChecked(true);
        }
    }
    updateDataTypeChooser();
    updateTagsVisibility();
}

void ProjectWidget::updateDataTypeChooser()
{
    QComboBox* chooser = m_form->CurrentDataType;
    {
        QSignalBlocker const blocker(chooser);
        QString const current = chooser->currentText();
        chooser->clear();
        if (m_segmentation->isChecked())
            chooser->addItem(segmentationName);
        if (m_geometricAnnotations->isChecked())
            chooser->addItem(geometricName);
        if (int const index = chooser->findText(current); index >= 0)
            chooser->setCurrentIndex(index);
    }
    m_form->widget->setVisible(chooser->count() > 1);
    showDataTypePage();
}

void ProjectWidget::showDataTypePage()
{
    QString const current = m_form->CurrentDataType->currentText();
    m_form->DataTypeStack->setCurrentIndex(current == segmentationName ? 1 : current == geometricName ? 2 : 0);
}

void ProjectWidget::updateTagsVisibility()
{
    bool const visible = m_classification->isChecked() || level() != Level::Normal;
    m_tagsEditor->setVisible(visible);
    m_form->LabelDataTags->setVisible(visible);
}

Flags<Project::ProjectType> ProjectWidget::checkedKinds() const
{
    Flags<Project::ProjectType> kinds;
    kinds.set(Project::Pixelwise, m_segmentation->isChecked());
    kinds.set(Project::GeometricAnnotations, m_geometricAnnotations->isChecked());
    kinds.set(Project::Classification, m_classification->isChecked());
    return kinds;
}

void ProjectWidget::chooseFolder()
{
    QString const folder = QtHelpers::getExistingDirectory(this, tr("Select an empty directory for the project"), "projectLocation");
    if (!folder.isEmpty())
        m_form->DirectoryEdit->setText(folder);
}

bool ProjectWidget::isLocal() const
{
    return m_project ? m_project->type == Project::Local : !m_remote;
}

void ProjectWidget::updateEnabledActions()
{
    m_enabledActions->update(checkedKinds(), isLocal());
}

void ProjectWidget::editLicenses()
{
    QDialog dialog;
    dialog.setObjectName("DatasetLicensesDialog");
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(tr("<b>Dataset licenses:</b>")));
    layout->addWidget(m_licensesEditor);
    m_licensesEditor->show();
    QPushButton* ok = UI::addOkCancelControls(&dialog).first;
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    std::vector<DatasetLicenseSystem::DatasetLicense> const before = m_licensesEditor->currentState();

    QtHelpers::DialogRequest request;
    request.kind = QtHelpers::DialogRequest::Kind::Dialog;
    request.key = dialog.objectName();
    request.widget = &dialog;
    std::optional<QtHelpers::DialogAnswer> const answer = QtHelpers::answerDialog(request);
    int const outcome = answer ? answer->code : dialog.exec();
    if (outcome == QDialog::Accepted)
        updateLicensesButton();
    else
        m_licensesEditor->setCurrentState(before);

    m_licensesEditor->hide();
    layout->removeWidget(m_licensesEditor);
    m_licensesEditor->setParent(this);
}

void ProjectWidget::updateLicensesButton()
{
    std::size_t const count = m_licensesEditor->currentState().size();
    m_form->DataLicensesDefiner->setText(count == 0 ? tr("no licenses defined") : count == 1 ? tr("1 license defined") : tr("%1 licenses defined").arg(count));
}

bool ProjectWidget::checkAcceptable() const
{
    if (m_readOnly)
        return true;
    bool acceptable = checkName();
    acceptable = checkFolder() && acceptable;
    acceptable = checkImageTypes() && acceptable;
    acceptableChanged.emitSignal(acceptable);
    return acceptable;
}

bool ProjectWidget::checkName() const
{
    QLineEdit* name = m_form->NameEdit;
    // Blanks alone are no name: the project would show nameless in the recent list and on the top bar.
    if (name->text().trimmed().isEmpty())
    {
        markError(name);
        return false;
    }
    if (m_existingNames.count(name->text().toStdString()))
    {
        name->setToolTip(tr("This project name is already used"));
        markError(name);
        return false;
    }
    clearMark(name, true);
    return true;
}

bool ProjectWidget::checkFolder() const
{
    if (m_remote)
        return true;
    QLineEdit* folder = m_form->DirectoryEdit;
    if (folder->text().isEmpty())
    {
        markError(folder);
        return false;
    }
    QString const problem = folderProblem();
    if (problem.isEmpty())
    {
        clearMark(folder, true);
        return true;
    }
    markError(folder);
    folder->setToolTip(problem);
    return false;
}

QString ProjectWidget::folderProblem() const
{
    QString const text = m_form->DirectoryEdit->text();
    // A local project is written into this folder: an address names no folder here (a server project is made from
    // the start window's remote page), and a relative path would land wherever the program happened to start.
    if (Project::isRemoteProjectPath(text) || QUrl(text).scheme().size() > 1)
        return tr("Directory must be a local folder, not a URL");
    if (QDir::isRelativePath(text))
        return tr("Directory must be an absolute path");
    QFileInfo const folder(text);
    if (!folder.exists())
        return {};
    bool const ownFolder = m_project && !folder.canonicalFilePath().isEmpty() && folder.canonicalFilePath() == QFileInfo(m_project->settings.path).canonicalFilePath();
    if (ownFolder || (folder.isDir() && !holdsVisibleEntries(text)))
        return {};
    return tr("Directory must be empty");
}

bool ProjectWidget::checkImageTypes() const
{
    QListWidget* picker = m_form->CompatibleDataPicker;
    if (level() != Level::Normal)
    {
        bool anyChecked = false;
        for (int row = 0; row < picker->count(); ++row)
            anyChecked = anyChecked || picker->item(row)->checkState() == Qt::Checked;
        if (!anyChecked)
        {
            markError(picker);
            return false;
        }
    }
    clearMark(picker, false);
    return true;
}

SettingsDialogResult ProjectWidget::currentState() const
{
    SettingsDialogResult result;
    // What the page does not edit (the server's revision, storages, grouping) stays the project's: an edit sent
    // without the revision the client holds is refused, and defaults would undo the others.
    if (m_openedSettings)
    {
        result.settings = *m_openedSettings;
        result.settings.dataType = Flags<Project::DataType>();
    }
    result.settings.name = m_form->NameEdit->text();
    if (m_remote)
        result.settings.path = m_project ? m_project->settings.path : QString();
    else
        result.settings.path = m_form->DirectoryEdit->text();
    result.settings.projectType = checkedKinds();

    Level const current = level();
    if (current == Level::Normal)
        result.settings.dataType = 0xF;
    else
        for (int row = 0; row < m_form->CompatibleDataPicker->count(); ++row)
            if (m_form->CompatibleDataPicker->item(row)->checkState() == Qt::Checked)
                result.settings.dataType.set(Project::dataTypes[row]);

    if (current != Level::Normal)
        result.datasetLicenses = m_licensesEditor->currentState();
    if (!m_remote)
        result.settings.disabledActions = m_enabledActions->disabledActions();

    if (result.settings.projectType.test(Project::Pixelwise))
    {
        result.pixelwiseLayers = m_pixelwiseEditor->pixelwiseTypes();
        result.pixelwiseLabelMappings = m_pixelwiseEditor->labelMappings();
    }
    if (result.settings.projectType.test(Project::GeometricAnnotations))
    {
        result.geometricAnnotationLayers = m_geometricEditor->geometricAnnotationTypes();
        result.geometricAnnotationLabelMappings = m_geometricEditor->labelMappings();
    }
    if (current != Level::Normal || result.settings.projectType.test(Project::Classification))
    {
        result.tagTypes = m_tagsEditor->tagTypes();
        for (TagType& tag : result.tagTypes)
            if (tag.id.isEmpty())
                tag.id = m_remote ? QString("-1") : Utils::generateUniqueID();
    }
    return result;
}

}    // namespace Ombrelix
