/*
 * Builds the main window of an open project around two parts: a top bar of buttons and labels, and
 * a stack of screens beside an optional instructions panel. A click on a workflow button runs
 * showScreen, which settles the annotation tool and saves the current dataset before the stack
 * changes page; the switchTo methods go the same way by clicking those buttons. Signals of the
 * project and of the remote upkeep refresh labels, thumbnails, the server mark and the notice.
 * Saving goes through saveProject, while the project's failure callback asks the user what to do
 * about a failed save and records a discard. The sort filter and the thumbnail loader are shared
 * by reference with the screens, so they are made before them and outlive them, which the
 * destructor ensures by deleting the stack first.
 */
#include "app/MainView.h"

#include "annotation/AnnotationView.h"
#include "app/AboutDialog.h"
#include "app/InstructionsDocument.h"
#include "app/ProjectWindowRules.h"
#include "app/RemoteUpkeep.h"
#include "app/TopBarLabel.h"
#include "app/UrlHandler.h"
#include "app/Version.h"
#include "database/DatabaseView.h"
#include "database/ExperimentsView.h"
#include "export/gui/ExportView.h"
#include "io/ImportDialog.h"
#include "io/ProjectImportFlow.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "sdk/net/AuthorizationProvider.h"
#include "network/BackgroundRequests.h"
#include "network/EditRights.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Log.h"
#include "sdk/gl/ContextManager.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "tools/AnnotationPanel.h"
#include "utils/DadoruSettings.h"
#include "utils/Utils.h"
#include "widgets/Documentation.h"
#include "widgets/ElidedLabel.h"
#include "widgets/GenericWidgets.h"
#include "widgets/KeyboardReturn.h"
#include "widgets/SmallDisplayWidgets.h"
#include "widgets/UiHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>

namespace Ombrelix::Dadoru {

namespace {

/// The keys of the screens' saved states, in the order they are written.
constexpr char const* screenKeys[] = {"export", "annotation", "database", "experiments"};
// Runs parallel to screenKeys: entry i is the screen whose state is stored under key i. The saved
// order is independent of the stack's order, and configure and configuration loop over exactly
// four entries, so a new screen needs an entry in both arrays and a higher bound in both loops.
constexpr int screenOfKey[] = {ProjectWindow::ExportScreen, ProjectWindow::Annotation, ProjectWindow::Database, ProjectWindow::Experiments};

// Leaves a line in the log and shows no box; without a primary screen there is nothing to measure
// and it returns quietly.
void warnAboutLowResolution()
{
    QScreen const* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The virtual geometry spans all the screens of the desktop together, so two small displays
    // side by side count with their joint width.
    QRect const desktop = screen->virtualGeometry();
    // Qt reports the geometry in logical pixels, so the limits are divided by the scale. At a
    // ratio of 2 a desktop of 960 by 540 passes, since the limits drop to 768 by 432. The fraction
    // of the ratio is dropped, and the lower bound of 1 keeps the division from a zero.
    int const ratio = std::max(1, int(screen->devicePixelRatio()));
    if (desktop.width() < 1536 / ratio || desktop.height() < 864 / ratio)
        Log::warn("", "Your display resolution is too low (HD or higher is recommended).");
}

}    // namespace

// The project is held by reference and must outlive the view, whose destructor still saves it. The
// filter and the loader come first in the initializers because each screen built below takes a
// reference to one or both.
MainView::MainView(Project& project, std::function<void()> closeProject, std::function<Utils::Expected<void>()> serialize, QWidget* parent)
    : QWidget(parent)
    , m_project(project)
    , m_sortFilter(std::make_unique<ProjectSortFilter>(project))
    , m_closeProject(std::move(closeProject))
    , m_serialize(std::move(serialize))
    , m_thumbnailLoader(std::make_unique<ThumbnailLoader>(DadoruSettings().m_thumbnailCacheSize.value(), project.type == Project::Remote))
{
    setObjectName("Main");
    warnAboutLowResolution();
    // Construction runs on the GUI thread and cannot be broken off, hence no cancel button. The
    // three steps are counted after the layout, after the screens and after the top bar.
    ProgressDialog progress(this);
    progress.setCancellable(false);
    std::unique_ptr<Progress::Task> loading = progress.addTask(3, "Loading project...");
    // Lets the progress dialog paint before the long construction keeps the event loop waiting.
    QCoreApplication::processEvents();
    // The project calls this when a save fails and acts on the returned action and export path. A
    // discard is remembered in m_editsDiscarded, so that saveProject does not report as an error
    // what the user has just chosen to give up; once set, it stays set until the next saveProject.
    project.setFailureCallback([this](std::string message) {
        auto const [action, path] = askAboutFailedSave(message);
        m_editsDiscarded = m_editsDiscarded || action == Project::Discard;
        return std::tuple<Project::FailureAction, std::string>(Project::FailureAction(action), path);
    });
    // Stays null for any other project type, so its users test the pointer first. The close
    // callback is wrapped in a lambda that reads m_closeProject when it is called.
    if (project.type == Project::Remote)
        m_remoteUpkeep = std::make_unique<RemoteUpkeep>(project, [this] { m_closeProject(); }, this, *m_thumbnailLoader);

    auto* grid = new QGridLayout(this);
    grid->setObjectName("gridLayout");
    m_topBar = new QWidget(this);
    m_topBar->setObjectName("TopBar");
    m_topBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    grid->addWidget(m_topBar, 0, 0);
    grid->setRowStretch(1, 1);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName("splitter");
    grid->addWidget(splitter, 1, 0);
    // What the user is to know without being stopped (another user's change of the project configuration, what the
    // server did not store), over the top of the screens under the top bar, as wide as they are, so that the whole
    // text reads on a laptop's screen. It lies over them rather than in the layout: a row that came and went would
    // resize the views each time, and their pictures are made again at every new size. A click puts it away.
    m_notice = new QLabel(this);
    m_notice->setObjectName("ConfigurationNotice");
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setMargin(6);
    m_notice->setFrameShape(QFrame::StyledPanel);
    m_notice->setAutoFillBackground(true);
    m_notice->hide();
    // The filter returns false so that the label still receives the event; it merely watches for
    // the press.
    new UI::LambdaFilter(m_notice, [this](QObject*, QEvent* event) {
        if (event->type() == QEvent::MouseButtonPress)
            m_notice->hide();
        return false;
    });
    // The notice is outside the layout, so nobody moves it along with the screens; this filter
    // does it whenever the splitter changes its place or size.
    new UI::LambdaFilter(splitter, [this](QObject*, QEvent* event) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
            placeNotice();
        return false;
    });

    m_instructionsArea = new QScrollArea(splitter);
    m_instructionsArea->setObjectName("InstructionsScrollArea");
    m_instructionsArea->setWidgetResizable(true);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    m_instructionsPanel = new QTextEdit;
    m_instructionsPanel->setObjectName("InstructionsPanel");
    m_instructionsPanel->setReadOnly(true);
    m_instructionsPanel->setUndoRedoEnabled(false);
    m_instructionsArea->setWidget(m_instructionsPanel);
    // Never squeezed below a readable width by the screens beside them (on a laptop's screen they would leave a
    // few pixels); the splitter's handle narrows them down to that width and widens them up to 300 pixels.
    m_instructionsArea->setMinimumWidth(ProjectWindow::instructionsMinimumWidth);
    m_instructionsArea->setMaximumWidth(300);
    m_stack = new LaidOutStackedWidget(splitter);
    m_stack->setObjectName("FrameStack");
    splitter->addWidget(m_instructionsArea);
    splitter->addWidget(m_stack);
    // Without this the user could drag the instructions shut despite their minimum width, since a
    // splitter lets its children collapse by default.
    splitter->setCollapsible(0, false);
    splitter->setStretchFactor(0, 0);
    // With factors 0 and 1, width gained by enlarging the window goes to the screens and the
    // instructions keep theirs.
    splitter->setStretchFactor(1, 1);
    // The huge second size merely asks for all that is left: the splitter scales the sizes to the
    // room it has and respects the panel's limits.
    splitter->setSizes({300, QWIDGETSIZE_MAX});
    loading->incrementStep();
    // A remote project's instructions come from the server with the project, read off the GUI thread by its opener.
    if (project.type != Project::Remote)
        loadInstructions();

    DadoruSettings::settingsChanged.connect(this, [this] { m_thumbnailLoader->setCacheMinSize(DadoruSettings().m_thumbnailCacheSize.value()); });

    GL::ContextManager::makeCurrent();
    // Each screen is inserted at the index of its own constant, and showScreen later hands that
    // constant to setCurrentIndex. The order of the insertions must therefore leave every screen
    // at that index, because a stack appends a widget whose index lies beyond its end. The same
    // constants index m_screens for the saved states.
    m_databaseView = new Database::DatabaseView(project, *m_sortFilter, *m_thumbnailLoader, m_stack);
    m_databaseView->shareLink = [this](DataDescriptor const& dataset) {
        return QString::fromStdString(
            UrlHandler::generateShareLink(m_project.settings.path.toStdString(), dataset.id.toStdString()).string());
    };
    m_screens[ProjectWindow::Database] = m_databaseView;
    m_stack->insertWidget(ProjectWindow::Database, m_databaseView);
    m_annotationView = new AnnotationView(project, *m_sortFilter, *m_thumbnailLoader, false, m_stack);
    m_screens[ProjectWindow::Annotation] = m_annotationView;
    m_stack->insertWidget(ProjectWindow::Annotation, m_annotationView);
    m_experimentsView = new Database::ExperimentsView(project, *m_sortFilter, *m_thumbnailLoader, m_stack);
    m_screens[ProjectWindow::Experiments] = m_experimentsView;
    m_stack->insertWidget(ProjectWindow::Experiments, m_experimentsView);
    auto* exportView = new Export::ExportView(project, *m_sortFilter, m_stack);
    // The export screen saves through the window, so it gets the same dataset, project file and
    // preset handling as the save button.
    exportView->saveProject = [this] { return saveProject(); };
    m_screens[ProjectWindow::ExportScreen] = exportView;
    m_stack->insertWidget(ProjectWindow::ExportScreen, exportView);
    loading->incrementStep();
    // Comes after the screens because the bar connects to the stack, and before the import button,
    // which needs the database screen but not the bar.
    buildTopBar();
    addImportButton();
    m_stack->setCurrentIndex(ProjectWindow::Database);
    // The first widget put into an empty stack is current already, so choosing it again emits no
    // currentChanged, and the handler that gives a screen the focus does not run.
    m_databaseView->setFocus();
    loading->incrementStep();

    // The project file follows the dataset list at once, so that a crash neither forgets imported datasets (whose
    // copies are already in the project folder) nor brings deleted ones back. A remote project's list is the server's.
    if (project.type != Project::Remote)
        for (Signal<>* listChanged : {&project.descriptorsAdded, &project.descriptorsRemoved, &project.dataOwnershipChanged})
            listChanged->connect(this, [this] { (void)m_serialize(); });
    // Drops the cached picture under its path and dataset id, so that an outdated one is not
    // served from the cache.
    project.thumbnailChanged.connect(this, [this](DataDescriptor const* descriptor) {
        m_thumbnailLoader->removeThumbnail(descriptor->thumbnailPath(), descriptor->id);
    });
    // One dataset can hold several pixelwise records; just those belonging to the changed layer
    // lose their thumbnail, the others stay cached.
    project.labelMapChanged.connect(this, [this](DataDescriptor const* descriptor, QString const& layerId) {
        for (auto const& record : descriptor->pixelwiseRecords)
            if (record->projectId() == layerId)
                m_thumbnailLoader->removeThumbnail(record->thumbnailPath(), descriptor->id);
    });
    project.dataSetLoaded.connect(this, [this](DataSet& dataSet) { onDataSetLoaded(dataSet); });
    project.dataSetAboutToBeUnloaded.connect(this, [this](DataSet& dataSet) {
        // Without a stack the screen counts as -1, which matches neither test. A dataset that is
        // unloaded while Export or Experiments shows is remembered by its id, and showScreen opens
        // it again when the user goes back to Annotation. An unload on the Database or Annotation
        // screen is not remembered.
        int const screen = m_stack ? m_stack->currentIndex() : -1;
        if (screen == ProjectWindow::ExportScreen || screen == ProjectWindow::Experiments)
            m_reopenOnAnnotation = dataSet.descriptor.id;
        setWindowTitle(applicationName);
        // Emptied rather than cleared: QLabel measures a cleared label a pixel shorter, which would move the views.
        m_imageName->setText(QString());
        m_imageName->hide();
    });
    // The list of recent projects is corrected along with the label, as it holds name and path of
    // its own.
    project.nameChanged.connect(this, [this] {
        ProjectHelpers::projectRenamed(m_project.settings.path, m_project.settings.name);
        m_projectName->setText(ProjectWindow::projectNameText(m_project.settings.name));
    });
    project.pathChanged.connect(this, [this](QString const& oldPath, QString const& newPath) {
        ProjectHelpers::projectMoved(oldPath, newPath);
        m_projectName->setToolTip(newPath);
    });
    project.configurationAdopted.connect(this, [this](std::string const& notice) { showNotice(QString::fromStdString(notice)); });
    m_annotationView->noticeRaised.connect(this, [this](std::string const& notice) { showNotice(QString::fromStdString(notice)); });
    // The upkeep object exists just for remote projects, and its signals arrive in the same labels
    // and notice as those of the project. The login is passed on last, once its signals have
    // listeners.
    if (m_remoteUpkeep)
    {
        m_remoteUpkeep->serverReachabilityChanged.connect(this, [this](bool reachable) { showServerReachability(reachable); });
        m_remoteUpkeep->accessRefused.connect(this, [this] { showAccessRefused(); });
        m_remoteUpkeep->noticeRaised.connect(this, [this](std::string const& notice) { showNotice(QString::fromStdString(notice)); });
        setAuthProvider(project.authProviderShared());
    }
    // The task ends before the dialog that displays it is closed.
    loading.reset();
    progress.close();
}

// Either drops the unsaved work or saves all of it, then takes the window apart in an order that
// leaves no callback pointing at a destroyed part. Errors are ignored here, but the failure
// callback is still set during the saves, so a failed dataset save can still ask the user.
MainView::~MainView()
{
    if (m_unsavedDropped)
    {
        // The presets are cleared and the dataset is taken out of the project, so that neither is
        // left to be stored.
        m_annotationView->windowingPresets().clear();
        m_project.takeCurrentDataSet();
    }
    else
    {
        if (m_project.currentDataSet)
        {
            (void)m_project.currentDataSet->save(nullptr);
            // Unloaded after its save and before saveProject, which then finds no current dataset
            // and has the project file and the pending presets left to write.
            m_project.unloadCurrentDataSet(nullptr);
        }
        (void)saveProject();
    }
    // Nothing of the project may call back into the window once it starts going.
    m_project.setFailureCallback({});
    m_project.setDeletedDataSetCallback({});
    disconnectAll();
    // The keyboard handler asks m_stack for its current widget, so it has to go before the stack
    // does.
    QObject::disconnect(m_keyboardHome);
    // It holds references to the project and the thumbnail loader and a callback into this view,
    // so it ends while all of them still exist.
    m_remoteUpkeep.reset();
    // The screens use the sort filter and the thumbnail loader, which go before the child widgets would.
    m_stack->disconnect(this);
    // Deletes the screens as the stack's children. The stack was disconnected from the view just
    // before, because removing pages can change the current one, and the handler would then reach
    // into a stack that is half gone.
    delete m_stack;
    m_stack = nullptr;
}

// Widgets stand in the bar in the order of the calls, as the add helpers append to the bar's
// layout. That layout must therefore exist before the first of them runs, and the stack must exist
// for the handlers connected at the end.
void MainView::buildTopBar()
{
    auto* bar = new QHBoxLayout(m_topBar);
    bar->setObjectName("hbox");
    QPixmap pixmap(":/LogoFullWhite.png");
    // Makes the longer side of the logo 250 logical pixels whatever the image's size: one 1000
    // pixels wide gets a ratio of 4. A missing image is left alone, since its size of zero would
    // give a ratio of 0.
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(std::max(pixmap.width(), pixmap.height()) / 250.0);
    // On a laptop's screen the logo gives way to its umbrella before any name or button would.
    auto* logo = new BarLogo(pixmap, 10, m_topBar);
    logo->setObjectName("AppLogo");
    bar->addWidget(logo);

    // On a laptop's screen the project's name gives way (elided) before the buttons or the user's name would.
    auto* projectName = new ElidedLabel(m_topBar);
    projectName->setLegibleCharacters(ProjectWindow::projectNameLegibleCharacters);
    m_projectName = styleTopBarLabel("ProjectName", "projectNameLabel", projectName);
    m_projectName->setText(ProjectWindow::projectNameText(m_project.settings.name));
    m_projectName->setToolTip(m_project.settings.path);
    bar->addWidget(m_projectName);
    // A long reason gives way to its first word, the whole in the tooltip.
    auto* readOnly = new ElidedLabel(m_topBar);
    readOnly->setLegibleCharacters(ProjectWindow::readOnlyLegibleCharacters);
    m_readOnlyLabel = styleTopBarLabel("ReadOnlyLabel", "readOnlyLabel", readOnly);
    m_readOnlyLabel->setText("[Read-Only]");
    // The plain text covers a project that is known to be read-only; this one covers rights that
    // could not be fetched, where opening again may help. Whether the label shows at all is
    // decided in applyVisibility.
    if (m_project.permissionsProblem)
    {
        m_readOnlyLabel->setText("[Read-Only: your rights could not be read]");
        m_readOnlyLabel->setToolTip(QString::fromStdString("The server could not tell your rights in this project (" + *m_project.permissionsProblem +
                                                           "). Close the project and open it again to retry."));
    }
    bar->addWidget(m_readOnlyLabel);
    auto* imageName = new ElidedLabel(m_topBar);
    // The dataset's name takes the room the buttons leave, on a second line where one is not enough (a laptop's).
    imageName->setMaximumLines(2);
    m_imageName = styleTopBarLabel("ImageName", "imageNameLabel", imageName);
    // Its two lines stay in the bar while it is hidden: a bar that grew and shrank with the dataset's name would
    // resize the views at every switch of dataset or screen, and their pictures are made again at every new size.
    QSizePolicy keptRoom = m_imageName->sizePolicy();
    keptRoom.setRetainSizeWhenHidden(true);
    m_imageName->setSizePolicy(keptRoom);
    m_imageName->hide();
    bar->addWidget(m_imageName, 1);
    // Empty and hidden until showServerReachability or showAccessRefused gives it a text.
    m_serverMark = styleTopBarLabel("ServerReachability", "readOnlyLabel", new QLabel(m_topBar));
    m_serverMark->hide();
    bar->addWidget(m_serverMark);
    if (!m_project.loggedInAs.empty())
    {
        // Who this window works as: a login approved by someone else is theirs, and shows it. A long name gives way
        // (elided, whole in the tooltip) before the buttons would leave a laptop screen.
        auto* user = new ElidedLabel(m_topBar);
        user->setObjectName("LoggedInUser");
        user->setTextFormat(Qt::PlainText);
        user->setText(QString::fromStdString(m_project.loggedInAs));
        // Both values go into one arg call, which fills the markers in a single pass, so a server
        // address or name containing something like %2 is not itself replaced.
        user->setToolTip(QString("Logged in to %1 as %2")
                             .arg(QString::fromStdString(Network::AuthorizationProvider::extractServerUrl(Filesystem::Url(m_project.settings.path.toStdString())).string()),
                                  QString::fromStdString(m_project.loggedInAs)));
        user->setLegibleCharacters(ProjectWindow::userNameLegibleCharacters);
        bar->addWidget(user);
    }
    bar->addStretch();

    m_workflowButtons = new QButtonGroup(this);
    m_workflowButtons->setObjectName("buttonGroup");
    // Checking one button unchecks the others, so showScreen has to check just the one it wants.
    m_workflowButtons->setExclusive(true);
    // Checking a button in code emits no clicked signal, so this marks the start screen without
    // running showScreen; the constructor selects the page.
    addWorkflowButton("SwitchToLibrary", "Database", ProjectWindow::Database)->setChecked(true);
    addSeparator("line");
    addWorkflowButton("SwitchToDetail", "Annotation", ProjectWindow::Annotation);
    addSeparator("line_2");
    addWorkflowButton("SwitchToExperiments", "Experiments", ProjectWindow::Experiments);
    // The name is looked up again in applyVisibility, which hides this line together with the
    // Experiments button before it. Renaming it here alone would make that lookup return null.
    addSeparator("line_3");
    addWorkflowButton("SwitchToExport", "Export", ProjectWindow::ExportScreen);
    addSeparator("line_4");

    bool const remote = m_project.type == Project::Remote;
    QPushButton* about = addIconButton("About", "Help.png", "About", "?");
    connect(about, &QPushButton::clicked, this, [this] { UI::showAboutDialog(window()); });
    QPushButton* settings = addIconButton("Settings", "Settings.png", "Settings", "Settings");
    connect(settings, &QPushButton::clicked, this, [this] { showSettings(); });
    if (remote)
    {
        QPushButton* remoteHelp = addIconButton("RemoteProjectsHelp", "RemoteProject.png",
                                                "How remote projects work: locks, read-only mode, live updates, the server", "Remote help");
        connect(remoteHelp, &QPushButton::clicked, this, [this] { UI::openDocumentation("remote-projects.html", this); });
    }
    QPushButton* shareButton = addIconButton("Share", "Share.png", " Share Project", "Share");
    // Overrides the NoFocus that addIconButton sets, so this button can be reached with the
    // keyboard.
    shareButton->setFocusPolicy(Qt::StrongFocus);
    connect(shareButton, &QPushButton::clicked, this, [this] { share(); });
    m_saveButton = addIconButton("SaveProject", remote ? "RemoteProjectSave.png" : "SaveFloppy.png",
                                 remote ? "Save current annotations (Shortcut: CTRL + S)" : "Save project and current annotations (Shortcut: CTRL + S)",
                                 "Save");
    // A button's shortcut does not work while the button is hidden, so Ctrl+S is available exactly
    // on the screens where saveButtonVisible shows the button.
    m_saveButton->setShortcut(QKeySequence("Ctrl+S"));
    // Holding Ctrl+S down saves once instead of over and over.
    m_saveButton->setAutoRepeat(false);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { onSaveClicked(); });
    QPushButton* close = addIconButton("CloseProject", "CloseData.png", "Close and Save Project", "Close");
    close->setShortcut(QKeySequence("Ctrl+W"));
    connect(close, &QPushButton::clicked, this, [this] { m_closeProject(); });

    bool const hasPixelwise = m_project.settings.projectType.test(Project::Pixelwise);
    // Runs once now and again after every change of the settings, which can switch the experiments
    // on or off while the window is open. What it captures by value is fixed for the life of the
    // window; the rights and the read-only state are read anew each time.
    auto applyVisibility = [this, remote, hasPixelwise, shareButton] {
        ProjectWindow::Visibility const visibility =
            ProjectWindow::visibilityOf(remote, m_project.type == Project::Local, hasPixelwise, m_project.readOnly,
                                        Network::mayEdit(m_project.permissions, Network::Edit::AddData), DadoruSettings().m_enableExperiments.value());
        shareButton->setVisible(visibility.share);
        m_readOnlyLabel->setVisible(visibility.readOnlyLabel);
        // If the screen about to lose its button is the one showing, the user is moved to the
        // database first. A real click is used because it runs showScreen, whereas checking the
        // button would leave the page as it is.
        if (!visibility.experiments && m_screenButtons[ProjectWindow::Experiments]->isChecked())
            m_screenButtons[ProjectWindow::Database]->click();
        m_screenButtons[ProjectWindow::Experiments]->setVisible(visibility.experiments);
        findChild<QFrame*>("line_3")->setVisible(visibility.experiments);
    };
    applyVisibility();
    DadoruSettings::settingsChanged.connect(this, applyVisibility);
    // The current screen is asked for at the moment it is needed, so the keyboard returns to
    // whichever page shows then. The connection is kept for the destructor to cut.
    m_keyboardHome = UI::KeyboardReturn::keepWithin(*this, [this] { return m_stack->currentWidget(); });
    // An empty stack reports -1, for which there is no widget, hence the test.
    connect(m_stack, &QStackedWidget::currentChanged, this, [this, remote](int screen) {
        if (QWidget* current = m_stack->widget(screen))
            current->setFocus();
        m_saveButton->setVisible(ProjectWindow::saveButtonVisible(remote, screen));
    });
    // The start page was current before the handler above was connected, so its state is set here
    // by hand.
    m_saveButton->setVisible(ProjectWindow::saveButtonVisible(remote, ProjectWindow::Database));
}

// The screen's constant serves as the button's id in the group, as its index in m_screenButtons
// and as the argument of showScreen. The handler listens to clicked, which setChecked does not
// emit, so showScreen can check the button without calling itself.
QPushButton* MainView::addWorkflowButton(QString const& objectName, QString const& text, int screen)
{
    auto* button = new QPushButton(text, m_topBar);
    button->setObjectName(objectName);
    button->setCheckable(true);
    // A click leaves the keyboard focus in the screens instead of moving it to the bar.
    button->setFocusPolicy(Qt::NoFocus);
    button->setProperty("workflowButton", true);
    m_workflowButtons->addButton(button, screen);
    m_screenButtons[std::size_t(screen)] = button;
    connect(button, &QPushButton::clicked, this, [this, screen] { showScreen(screen); });
    m_topBar->layout()->addWidget(button);
    return button;
}

void MainView::addSeparator(QString const& objectName)
{
    auto* line = new QFrame(m_topBar);
    line->setObjectName(objectName);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Raised);
    line->setFixedWidth(2);
    line->setProperty("workflowLine", true);
    m_topBar->layout()->addWidget(line);
}

// Unlike a workflow button, this one is not checkable and joins no group, so pressing it leaves
// the marked screen as it is; the caller connects the returned button.
QPushButton* MainView::addIconButton(QString const& objectName, char const* icon, QString const& tooltip, QString const& fallbackText)
{
    auto* button = new QPushButton(m_topBar);
    button->setObjectName(objectName);
    button->setToolTip(tooltip);
    QIcon const image = QtHelpers::generateMultiSizeIcon(icon);
    // Without its image a button still says what it does.
    if (image.isNull())
        button->setText(fallbackText);
    else
        button->setIcon(image);
    button->setIconSize(QSize(40, 40));
    button->setStyleSheet("padding:0px;");
    button->setFocusPolicy(Qt::NoFocus);
    button->setProperty("workflowButton", true);
    button->setProperty("workflowIconButton", true);
    m_topBar->layout()->addWidget(button);
    return button;
}

// Decided once, when the window is built. A project that takes no additions gets no button; one
// where the user merely lacks the right gets a disabled button whose tooltip says why. The two
// false arguments stand for the pixelwise and experiments values, whose results are not read here.
void MainView::addImportButton()
{
    ProjectWindow::Visibility const visibility =
        ProjectWindow::visibilityOf(m_project.type == Project::Remote, m_project.type == Project::Local, false, m_project.readOnly,
                                    Network::mayEdit(m_project.permissions, Network::Edit::AddData), false);
    if (!visibility.addButton)
        return;
    // A child of the gallery rather than of the window, so it shows and hides with the database
    // screen.
    auto* button = new FloatingActionButton(QtHelpers::generateMultiSizeIcon("IconAdd"), &m_databaseView->gallery());
    button->setObjectName("AddDataButton");
    button->setCornerOffset(100, 90);
    button->setEnabled(visibility.addButtonEnabled);
    if (!visibility.addButtonEnabled)
        button->setToolTip("You don't have permission to add datasets to this project.");
    connect(button, &QPushButton::clicked, this, [this] { importData(); });
}

// Starts in the directory of the last import, or in the home folder when none is stored. The
// directory goes to the global settings and so serves other projects too, while the tab is kept
// with this window's saved state. Both are stored whatever the user chose in the dialog.
void MainView::importData()
{
    QString directory = QString::fromStdString(GlobalSettings::loadValue<std::string>("ImportDirectory").value_or(""));
    if (directory.isEmpty())
        directory = QDir::homePath();
    auto const [choice, state] = Import::importDialog(m_project, directory, m_lastImportTab, this);
    Import::applyToProject(m_project, choice, this);
    m_lastImportTab = QString::fromStdString(state.tab);
    GlobalSettings::storeValue("ImportDirectory", state.directory);
}

// The end point of every screen change, also run when the current screen's button is clicked
// again. The tool and the dataset are dealt with while the old page still shows; the page changes
// after that.
void MainView::showScreen(int screen)
{
    m_screenButtons[std::size_t(screen)]->setChecked(true);
    if (m_project.currentDataSet)
    {
        if (screen == ProjectWindow::Annotation)
            m_annotationView->panel().activateCurrentAction();
        else
        {
            // The tool lets go of its edit first, so that the save takes it along.
            m_annotationView->panel().deactivateCurrentAction();
            (void)m_project.currentDataSet->save(nullptr);    // a failure has already gone through the failure callback
        }
    }
    m_stack->setCurrentIndex(screen);
    // Shown on the Annotation screen alone, and not for an empty text, which means that no dataset
    // is loaded.
    m_imageName->setVisible(screen == ProjectWindow::Annotation && !m_imageName->text().isEmpty());
    if (screen == ProjectWindow::Annotation && !m_reopenOnAnnotation.isEmpty())
    {
        // Null when another dataset has been loaded meanwhile or when the remembered one is no
        // longer in the project; in both cases nothing is reopened.
        DataDescriptor* const closed = m_project.currentDataSet ? nullptr : m_project.findDescriptorFromID(m_reopenOnAnnotation);
        // Cleared before the switch because loading a dataset leads through onDataSetLoaded and
        // switchToEditor back into this method. That inner call finds the id empty and does not
        // start a second switch.
        m_reopenOnAnnotation.clear();
        if (closed)
            m_project.switchDataSetWithProgress(*closed, this);
    }
}

// Clicking the button, as the user would, runs showScreen with the checks and the save it
// contains; setting the stack's index directly would skip them.
void MainView::switchToGallery()
{
    m_screenButtons[ProjectWindow::Database]->click();
}

void MainView::switchToEditor()
{
    m_screenButtons[ProjectWindow::Annotation]->click();
}

// Does nothing in a project without pixelwise labels, for which this screen is not meant.
void MainView::switchToExperiments()
{
    if (m_project.settings.projectType.test(Project::Pixelwise))
        m_screenButtons[ProjectWindow::Experiments]->click();
}

void MainView::switchToExport()
{
    m_screenButtons[ProjectWindow::ExportScreen]->click();
}

int MainView::currentScreen() const
{
    return m_stack->currentIndex();
}

void MainView::toggleImageNameVisibility(bool visible)
{
    m_imageName->setVisible(visible);
}

void MainView::onDataSetLoaded(DataSet& dataSet)
{
    // The reason is copied into the queued call, since the reference it came by may no longer be
    // valid when the event loop gets to it.
    dataSet.savedLayersUnreadable.connect(this, [this](std::string const& reason) {
        // After the save that discarded: the data set is still in use until it returns.
        QMetaObject::invokeMethod(this, [this, reason] { closeDatasetShowingDiscardedChanges(QString::fromStdString(reason)); }, Qt::QueuedConnection);
    });
    QString const name = dataSet.descriptor.name;
    setWindowTitle(QString("%1 - %2").arg(applicationName, name));
    m_imageName->setText(name);
    m_imageName->setToolTip(
        ProjectWindow::imageNameTooltip(name, m_project.datasetGroupingHierarchy(), dataSet.descriptor.imageMetadata.grouping));
    // Comes last because showScreen shows the name label just when its text is already set, and
    // activates the tool for the dataset that is now current.
    switchToEditor();
}

// Collects the errors of every part instead of stopping at the first: the project file and the
// presets are still written after the dataset's save has failed. Succeeds when the joined text is
// empty. A read-only project is refused before anything is touched.
Utils::Expected<void> MainView::saveProject()
{
    if (m_project.readOnly)
        return Utils::makeUnexpected("Project is read-only.");
    std::optional<std::pair<QString, std::string>> datasetError;
    // Reset for each save, so that a discard chosen earlier cannot hide a new error. If the user
    // answers Discard during the save below, the callback sets it again and the failed save goes
    // unreported.
    m_editsDiscarded = false;
    if (DataSet* dataSet = m_project.currentDataSet.get())
        if (Utils::Expected<void> const saved = dataSet->save(nullptr); !saved && !m_editsDiscarded)
            datasetError.emplace(dataSet->descriptor.name, saved.error());
    // Windowing presets added on a remote project go to the server at the latest here, so that closing does not lose
    // those a dataset switch could not store.
    QString const errors = ProjectWindow::saveErrorText(datasetError, {m_serialize(), m_annotationView->storePendingRemotePresets()});
    if (errors.isEmpty())
        return {};
    return Utils::makeUnexpected(errors.toStdString());
}

// Success is a tooltip over the button that goes away after two seconds; a failure needs a click
// and carries the joined errors in the box's details.
void MainView::onSaveClicked()
{
    Utils::Expected<void> const saved = saveProject();
    if (saved)
    {
        // Tooltips are placed in screen coordinates, hence the mapping from the button's own.
        QPoint const centre = m_saveButton->mapToGlobal(m_saveButton->rect().center());
        QToolTip::showText(centre, "Saved!", m_saveButton, m_saveButton->rect(), 2000);
        return;
    }
    QMessageBox box(QMessageBox::Warning, "Save Project", "Errors when saving the project.", QMessageBox::Ok, this);
    box.setDetailedText(QString::fromStdString(saved.error()));
    UI::execMessageBox(box);
}

void MainView::share()
{
    QApplication::clipboard()->setText(QString::fromStdString(UrlHandler::generateShareLink(m_project.settings.path.toStdString()).string()));
    auto* notice = new QMessageBox(QMessageBox::NoIcon, QString(), "Link copied to clipboard!", QMessageBox::NoButton, this,
                                   Qt::FramelessWindowHint | Qt::Dialog);
    notice->setObjectName("shareNotice");
    // The box is on the heap and not modal, so the user can work on while it shows; closing it, by
    // hand or by the timer, deletes it.
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setModal(false);
    notice->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    // The notice is the text alone: no icon cell beside it, and no button (a box without buttons gets an OK button
    // when it is shown, so the button row is hidden after that).
    if (QLayoutItem* iconCell = notice->layout()->takeAt(0))
    {
        // Taking the layout item out makes it ours to delete, but its widget still belongs to the
        // box. The icon is therefore hidden and left for the box to destroy.
        if (QWidget* icon = iconCell->widget())
            icon->hide();
        delete iconCell;
    }
    notice->show();
    if (auto* buttons = notice->findChild<QDialogButtonBox*>())
        buttons->hide();
    // The notice is the timer's context object, so a notice that is already gone cancels the call.
    QTimer::singleShot(1500, notice, &QMessageBox::accept);
}

// Returns the project's action as a number together with a path, which is empty except for Export.
// It runs inside the failed save, which waits for the answer. The loop repeats the question when
// the user cancels the file dialog, so a changed mind about exporting loses nothing.
std::tuple<int, std::string> MainView::askAboutFailedSave(std::string const& message)
{
    for (;;)
    {
        QMessageBox box(QMessageBox::Warning, "Could not save", QString::fromStdString(message), QMessageBox::NoButton, this);
        box.setObjectName("saveFailureBox");
        // The question is markup (a link to the server); what the server said in it is escaped where it is built.
        box.setTextFormat(Qt::RichText);
        QPushButton* const discard = box.addButton(QMessageBox::Discard);
        QPushButton* const exportButton = box.addButton("Export", QMessageBox::ActionRole);
        QPushButton* const retry = box.addButton(QMessageBox::Retry);
        box.setDefaultButton(retry);
        // Dismissing the box counts as Retry, so the changes are not discarded without the button
        // for it.
        box.setEscapeButton(retry);
        int const answer = UI::execMessageBox(box);
        // An answer of the seam names a standard button without clicking it.
        QAbstractButton const* const clicked = box.clickedButton() ? box.clickedButton() : box.button(QMessageBox::StandardButton(answer));
        if (clicked == discard)
            return {Project::Discard, {}};
        // Whatever is neither Discard nor Export is taken as Retry, including an answer that
        // matches no button.
        if (clicked != exportButton)
            return {Project::Retry, {}};
        QString const path = QtHelpers::getSaveFilename(this, "Select export file", {}, "*.oxf");
        if (!path.isEmpty())
            return {Project::Export, path.toStdString()};
    }
}

// A local project is read directly. A remote one is read in the background behind a progress
// message, where the task captures the project rather than the view, so no widget is used off the
// GUI thread. If no result comes back, the instructions already shown stay.
void MainView::loadInstructions()
{
    if (m_project.type != Project::Remote)
        return showInstructions(m_project.loadInstructions());
    std::optional<QString> const html =
        Network::runRequestsInBackground("Loading the instructions...", [&project = m_project](Progress::Task*) { return project.loadInstructions(); });
    if (html)
        showInstructions(*html);
}

void MainView::showInstructions(QString const& html)
{
    // The panel does not own the document it shows; m_instructions does. It has to let go of the
    // old one before that is destroyed in the next step.
    m_instructionsPanel->setDocument(nullptr);
    m_instructions.reset();
    if (!html.isEmpty())
    {
        m_instructions = std::make_unique<InstructionsTextDocument>(m_project);
        m_instructions->setHtml(html);
        m_instructionsPanel->setDocument(m_instructions.get());
    }
    // Without instructions the whole area is hidden and its width goes to the screens.
    m_instructionsArea->setVisible(m_instructions != nullptr);
}

// The unreachable mark stays until the next change, while the mark for a server that is back hides
// itself after a while. Once access has been refused, changes are ignored, as that mark matters
// more.
void MainView::showServerReachability(bool reachable)
{
    if (m_accessRefused)
        return;
    ProjectWindow::ServerMark const mark = ProjectWindow::serverMarkOf(reachable);
    m_serverMark->setText(mark.text);
    m_serverMark->setToolTip(mark.tooltip);
    m_serverMark->show();
    ++m_serverMarkGeneration;
    if (!reachable)
        return;
    // The counter tells the timer whether its mark is still the latest. If the server goes (1),
    // returns (2) and goes again (3), the timer started at 2 finds 3 and leaves the unreachable
    // mark standing.
    QTimer::singleShot(ProjectWindow::serverBackMarkDuration, this, [this, generation = m_serverMarkGeneration] {
        if (generation == m_serverMarkGeneration)
            m_serverMark->hide();
    });
}

// Called through the event queue from onDataSetLoaded, so the dataset may have been closed in
// between; then there is nothing left to do.
void MainView::closeDatasetShowingDiscardedChanges(QString const& reason)
{
    if (!m_project.currentDataSet)
        return;
    // Copied before the unload, after which the dataset can no longer be asked for it.
    QString const name = m_project.currentDataSet->descriptor.name;
    m_project.unloadCurrentDataSet(nullptr);
    QMessageBox box(QMessageBox::Warning, "Changes discarded",
                    QString("Your changes to \"%1\" were discarded, but the saved labels could not be read to show them instead: %2 The dataset was "
                            "closed, so that the discarded changes are neither shown nor saved. Open it again to see the saved labels.")
                        .arg(name, reason),
                    QMessageBox::Ok, this);
    // The name and the reason come from outside the program's own text; as plain text, characters
    // such as < in them are shown and not read as markup.
    box.setTextFormat(Qt::PlainText);
    UI::execMessageBox(box);
}

void MainView::showAccessRefused()
{
    ProjectWindow::ServerMark const mark = ProjectWindow::accessRefusedMark();
    m_serverMark->setText(mark.text);
    m_serverMark->setToolTip(mark.tooltip);
    m_serverMark->show();
    // A reachability change that comes later does not take it away.
    ++m_serverMarkGeneration;
    // Nothing here clears this again, so the mark lasts until the window closes. The raised
    // counter takes care of a hide timer that is already running, and the flag stops the changes
    // reported later.
    m_accessRefused = true;
}

// The splitter and the notice are both children of this view, so the geometry of one can be used
// for the other without mapping. The height follows from the width because the text wraps.
void MainView::placeNotice()
{
    QRect const screens = findChild<QSplitter*>("splitter")->geometry();
    m_notice->setGeometry(screens.x(), screens.y(), screens.width(), m_notice->heightForWidth(screens.width()));
}

void MainView::showNotice(QString const& notice)
{
    // Set before the placing, which computes the height from the text.
    m_notice->setText(notice);
    placeNotice();
    m_notice->show();
    m_notice->raise();
    // A new notice replaces the old text and gets its full time: the older timer carries a smaller
    // number, no longer matches the counter and hides nothing.
    QTimer::singleShot(ProjectWindow::configurationNoticeDuration, this, [this, generation = ++m_noticeGeneration] {
        if (generation == m_noticeGeneration)
            m_notice->hide();
    });
}

// Has no effect for a project without remote upkeep, which has no use for the callback.
void MainView::setReopenProject(std::function<void()> reopenProject)
{
    if (m_remoteUpkeep)
        m_remoteUpkeep->setReopenProject(std::move(reopenProject));
}

void MainView::setAuthProvider(std::shared_ptr<Network::AuthorizationProvider> provider)
{
    if (m_remoteUpkeep)
        m_remoteUpkeep->setAuthProvider(std::move(provider));
}

// Restores what configuration wrote. Null means that no state was saved, and a screen without an
// entry, such as one added since the state was written, keeps its defaults.
void MainView::configure(Properties const* properties)
{
    if (!properties)
        return;
    Utils::paramToQString(*properties, "lastImportTab", m_lastImportTab);
    for (int i = 0; i < 4; ++i)
        if (Properties const* state = properties->subProperties(screenKeys[i]))
            m_screens[std::size_t(screenOfKey[i])]->configure(state);
}

// The counterpart of configure: the same keys and the same mapping to screens, with an entry
// written for each screen.
void MainView::configuration(Properties* properties) const
{
    for (int i = 0; i < 4; ++i)
        m_screens[std::size_t(screenOfKey[i])]->configuration(properties->addSubProperties(screenKeys[i]));
    properties->setParam("lastImportTab", m_lastImportTab.toStdString());
}

}    // namespace Ombrelix::Dadoru
