/*
 * Drives the database browser panel: it builds the option widgets, opens a project through the
 * session and shows its datasets in a separate window. Both ways into a load, a data name typed in
 * the panel and a dataset picked in the window, end in the session with the same segmentation flag
 * and import options. The window, sort filter and thumbnail loader depend on the open project, so
 * opening, reopening and destruction pass through `closeProject` first. Widgets exist only after
 * `init`, which is why code outside it checks the option boxes and the button for null.
 */
#include "plugin/DatabaseBrowserController.h"

#include "database/DatabaseView.h"
#include "model/ProjectHelpers.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "plugin/ProjectWrapper.h"
#include "sdk/plugin/MainWindowBase.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace Ombrelix {

namespace {

// Runs inside the constructor's initializer list, so without a main window the exception leaves
// the constructor and no controller comes into being.
ApplicationController& hostOf()
{
    MainWindowBase* window = MainWindowBase::find();
    if (!window)
        throw std::runtime_error("The database browser needs the host's main window");
    return *window;
}

}    // namespace

DatabaseBrowserController::DatabaseBrowserController(DatabaseBrowserAlgorithm* algorithm)
    : DefaultAlgorithmController(algorithm, QString(), true, false), m_algorithm(algorithm), m_session(std::make_unique<DatabaseBrowserSession>(hostOf()))
{
    // The session can report a move before `init` has created the button, hence the null check.
    // Capturing `this` is sound because the controller owns the session.
    m_session->relatedImageMoved = [this] {
        if (m_updateRelatedButton)
            m_updateRelatedButton->show();
    };
}

DatabaseBrowserController::~DatabaseBrowserController()
{
    closeProject();
}

// Also valid with nothing open, as `onCompute` calls it before the first project is opened.
void DatabaseBrowserController::closeProject()
{
    m_session->closeSegmentation();
    // The window owns the view through its central widget, so this pointer must not outlive the
    // reset on the next line.
    m_databaseView = nullptr;
    m_databaseWindow.reset();
    m_thumbnailLoader.reset();
    m_sortFilter.reset();
    m_session->closeProject();
}

void DatabaseBrowserController::init()
{
    DefaultAlgorithmController::init();
    computeButton()->setText(tr("Open"));
    // The cast relies on the base `init` having installed a vertical layout, so that call has to
    // stay first.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // The base panel ends with a stretch: the browser's rows go above it.
    int row = layout->count() - 1;

    m_updateRelatedButton = new QPushButton(tr("Update Related Data in Project"), this);
    m_updateRelatedButton->setObjectName("updateRelated");
    m_updateRelatedButton->hide();
    connect(m_updateRelatedButton, &QPushButton::clicked, this, [this] { m_session->updateRelated(); });
    layout->insertWidget(row++, m_updateRelatedButton);

    m_importOptionsBox = new QGroupBox(tr("Import Options"), this);
    auto* options = new QVBoxLayout(m_importOptionsBox);
    auto* firstRow = new QHBoxLayout();
    m_imageDataOnlyBox = new QCheckBox(tr("Image Data Only"), m_importOptionsBox);
    m_replaceModeBox = new QCheckBox(tr("Replace Mode"), m_importOptionsBox);
    firstRow->addWidget(m_imageDataOnlyBox);
    firstRow->addWidget(m_replaceModeBox);
    options->addLayout(firstRow);
    m_relatedDataBox = new QCheckBox(tr("Related Data"), m_importOptionsBox);
    // Matches the default of `ImportOptions::relatedData`, so options are the same with and
    // without the panel.
    m_relatedDataBox->setChecked(true);
    options->addWidget(m_relatedDataBox);
    layout->insertWidget(row++, m_importOptionsBox);

    layout->insertWidget(row++, new QLabel(tr("<b>Recent Ombrelix Dadoru projects</b>"), this));
    m_recentProjects = new QListWidget(this);
    m_recentProjects->setObjectName("recentProjects");
    for (auto const& [name, path] : ProjectHelpers::recentProjects())
    {
        auto* item = new QListWidgetItem(name, m_recentProjects);
        // The tooltip doubles as storage: the activation handler below reads the folder back from
        // this role.
        item->setData(Qt::ToolTipRole, path);
    }
    layout->insertWidget(row++, m_recentProjects);
    connect(m_recentProjects, &QAbstractItemView::activated, this, [this](QModelIndex const& index) {
        if (!index.isValid())
            return;
        m_algorithm->projectDirectory.setValue(index.data(Qt::ToolTipRole).toString().toStdString());
        // Puts the new folder into the panel before `onCompute`, whose first step takes the edited
        // values over from there.
        showAlgorithmValues();
        onCompute();
    });
}

DatabaseBrowserSession::ImportOptions DatabaseBrowserController::importOptions() const
{
    DatabaseBrowserSession::ImportOptions options;
    options.imageDataOnly = m_imageDataOnlyBox && m_imageDataOnlyBox->isChecked();
    options.replaceMode = m_replaceModeBox && m_replaceModeBox->isChecked();
    // The test is inverted compared with the two above because this option defaults to true: a
    // missing box must give true here and false there.
    options.relatedData = !m_relatedDataBox || m_relatedDataBox->isChecked();
    return options;
}

// An empty data name means browsing: the project is closed, opened again and shown in a new
// window. With a name, a project that is already open is kept and only the dataset is loaded.
void DatabaseBrowserController::onCompute()
{
    applyEditedValues();
    std::string const name = m_algorithm->dataName.value();
    if (!m_session->isOpen() || name.empty())
    {
        // `open` closes the session's old project by itself, but the window, filter and loader
        // pointing to it belong to this class and must go before that.
        closeProject();
        if (!m_session->open(m_algorithm->projectDirectory.value(), m_algorithm->progress()))
            return;
    }
    if (m_importOptionsBox)
        m_importOptionsBox->setVisible(!m_algorithm->segmentationMode.value());
    if (!name.empty())
        m_session->loadByName(name, m_algorithm->segmentationMode.value(), importOptions());
    else
        showDatabaseWindow();
}

// Needs an open project, since the wrapper and its project are dereferenced unchecked; `onCompute`
// gets here only after a successful `open`.
void DatabaseBrowserController::showDatabaseWindow()
{
    Project& project = *m_session->wrapper()->project();
    m_databaseWindow = std::make_unique<QMainWindow>(this, Qt::Window);
    m_databaseWindow->setObjectName("databaseBrowserWindow");
    // Takes 80 % of the host window, so 1920 x 1000 gives 1536 x 800; without a host window Qt's
    // own size stays.
    if (MainWindowBase* host = MainWindowBase::find())
        m_databaseWindow->resize(int(std::lround(0.8 * host->width())), int(std::lround(0.8 * host->height())));
    auto* central = new QWidget(m_databaseWindow.get());
    auto* layout = new QVBoxLayout(central);
    m_databaseWindow->setCentralWidget(central);
    m_sortFilter = std::make_unique<ProjectSortFilter>(project);
    m_thumbnailLoader = std::make_unique<ThumbnailLoader>(256, false);
    m_databaseView = new Database::DatabaseView(project, *m_sortFilter, *m_thumbnailLoader, central);
    // The segmentation flag and check boxes are read when a dataset is picked, not when the window
    // opens, so later changes still count.
    m_databaseView->annotateCallback = [this](DataDescriptor& descriptor) { loadNewDataSet(descriptor); };
    layout->addWidget(m_databaseView);
    m_databaseWindow->show();
}

void DatabaseBrowserController::loadNewDataSet(DataDescriptor& descriptor)
{
    m_session->loadNewDataSet(descriptor, m_algorithm->segmentationMode.value(), importOptions());
}

}    // namespace Ombrelix
