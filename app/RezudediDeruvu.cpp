/*
 * Opens, creates, shows and closes one project. The static factories obtain a Project, hand it to
 * install and then call initUI, which builds the window around either the main view or the
 * annotation-only view, so one of those two pointers stays null. install has to come first,
 * because both views are built on the project. Closing goes through Main::closeEvent, which asks
 * saveBeforeClosing unless closeProject has already done so. m_returnToSelection carries that
 * fact, and the caller can read from it afterwards whether to return to the project chooser.
 */
#include "app/RezudediDeruvu.h"

#include "annotation/AnnotationView.h"
#include "app/AnnotationOnlyView.h"
#include "app/MainView.h"
#include "app/QuickAnnotationProject.h"
#include "app/Version.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "model/RemoteExportOptions.h"
#include "network/BackgroundRequests.h"
#include "network/EditRights.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/net/AuthorizationProvider.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Log.h"
#include "sdk/core/SettingsMigration.h"
#include "sdk/core/String.h"
#include "sdk/gl/ContextManager.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/RunInBackground.h"
#include "sdk/view/QtDisplayWidget.h"
#include "settings/SettingsDialogResult.h"
#include "widgets/KeyboardReturn.h"
#include "widgets/UiHelpers.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>

#include <cmath>
#include <stdexcept>

namespace Ombrelix::Dadoru {

/// The top-level window: remembers its geometry and saves the project before it closes.
class RezudediDeruvu::Main : public QMainWindow
{
public:
    // A nested class may read the controller's private flags. The controller owns this window and
    // destroys it in its own destructor, so the reference stays valid for the window's whole life.
    explicit Main(RezudediDeruvu& controller) : m_controller(controller) { setObjectName("MainWindow"); }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // closeProject saves first and sets m_returnToSelection only then, so a close that comes
        // from there must not save a second time. Quick annotation has the flag set from the
        // start, hence the separate test for its view: without it, unsaved edits would go without
        // a question.
        if ((m_controller.m_annotationOnlyView || !m_controller.m_returnToSelection) && !m_controller.saveBeforeClosing())
        {
            event->ignore();
            return;
        }
        // Reached only when the close is certain, so a refused close stores nothing. Base64 turns
        // Qt's raw bytes into text that fits a string value; storedBytes reverses it.
        GlobalSettings::storeValue<std::string>("mainWindowGeometry", saveGeometry().toBase64().toStdString());
        // The 0 is a version number that Qt writes into the state. restoreState in initUI must
        // pass the same number, or Qt rejects the stored state.
        GlobalSettings::storeValue<std::string>("mainWindowState", saveState(0).toBase64().toStdString());
        event->accept();
        // Set only while runUntilClosed is running, so a close at another time does not end an
        // event loop.
        if (m_controller.m_endLoopOnClose)
            QCoreApplication::exit(0);
    }

private:
    RezudediDeruvu& m_controller;
};

namespace {

/// Asks whether to read the user's rights again when the server could not tell them; true for retry.
bool askToRetryRights(std::string const& problem)
{
    QMessageBox box(QMessageBox::Warning, "Rights not available",
                    QString::fromStdString("Your rights in this project could not be read from the server: " + problem +
                                           ".\n\nThe project can only be opened read-only until they can be read."),
                    QMessageBox::Retry | QMessageBox::Ignore);
    box.setObjectName("rightsNotAvailableBox");
    box.button(QMessageBox::Ignore)->setText("Open Read-Only");
    box.setDefaultButton(QMessageBox::Retry);
    // Every answer other than Retry counts as the choice to open read-only.
    return UI::execMessageBox(box) == QMessageBox::Retry;
}

QByteArray storedBytes(char const* key)
{
    // A key that was never stored gives an empty array, so the callers need no test of their own.
    std::optional<std::string> const stored = GlobalSettings::loadValue<std::string>(key);
    return stored ? QByteArray::fromBase64(QByteArray::fromStdString(*stored)) : QByteArray();
}

/// Window geometry kept by versions that stored it in Qt's own settings moves into the global settings once.
void migrateWindowSettings()
{
    // Without this guard each new window would copy the old values again, over the geometry that
    // closeEvent has stored since.
    if (SettingsMigration::version("WindowStateGeometry") >= 1)
        return;
    QSettings qtSettings;
    for (char const* key : {"mainWindowGeometry", "mainWindowState"})
        if (qtSettings.contains(key))
            GlobalSettings::storeValue<std::string>(key, qtSettings.value(key).toByteArray().toBase64().toStdString());
    if (qtSettings.contains("maximized"))
        GlobalSettings::storeValue<bool>("maximized", qtSettings.value("maximized").toBool());
    // Set last, so that a move broken off halfway is done again the next time.
    SettingsMigration::setVersion("WindowStateGeometry", 1);
}

/// What the window of a remote project shows from the server as it opens.
struct RemoteOpening
{
    std::unique_ptr<Project> project;
    // Without a value, openRemoteProject hands no screen state to initUI and the main view is not
    // configured.
    std::optional<Properties> exportOptions;
    QString instructions;
};

/// Runs `load`, which opens or creates a remote project, and reads what its window shows besides, off the GUI thread
/// behind a progress dialog that shows only when the server takes a while. The loader's exceptions pass through.
RemoteOpening readFromServer(std::function<std::unique_ptr<Project>(Progress&)> const& load)
{
    // The reads share one background task, so the user sees at most one dialog for all of them. An
    // empty result means that the user cancelled; it becomes an exception, which gives the
    // factories a single way to fail.
    std::optional<RemoteOpening> opened = Network::runRequestsInBackgroundWithProgress(
        {"Loading remote project...", "Loading project", nullptr, true, Network::busyDialogDelay}, [&load](Progress& progress) {
            RemoteOpening opening;
            opening.project = load(progress);
            // Tested before the next two reads, because both dereference the project.
            if (!opening.project)
                throw std::runtime_error("Could not load remote project");
            opening.exportOptions = remoteExportOptions(*opening.project);
            opening.instructions = opening.project->loadInstructions();
            return opening;
        });
    if (!opened)
        throw std::runtime_error("Opening the project was cancelled.");
    return std::move(*opened);
}

}    // namespace

RezudediDeruvu::RezudediDeruvu() = default;

RezudediDeruvu::~RezudediDeruvu()
{
    // Deleting GL objects needs a current context, so one is made current before the views and the
    // project are destroyed.
    GL::ContextManager::makeCurrent();
    // The two view pointers own nothing: the window deletes its central widget. They are cleared
    // first so that they do not dangle, and the project goes last because the views were built on
    // it.
    m_mainView = nullptr;
    m_annotationOnlyView = nullptr;
    m_window.reset();
    m_project.reset();
}

void RezudediDeruvu::install(std::unique_ptr<Project> project)
{
    m_project = std::move(project);
}

std::unique_ptr<RezudediDeruvu> RezudediDeruvu::openProject(QString const& path, Properties const& root, bool readOnly)
{
    std::unique_ptr<RezudediDeruvu> controller(new RezudediDeruvu);
    std::unique_ptr<Project> project;
    std::optional<Properties> uiSettings;
    std::string message;
    // The task writes into locals captured by reference, which are read once the call has
    // returned. An exception is carried over as its message and thrown again on the calling
    // thread, where the factory's caller can catch it.
    QtHelpers::runInBackground({"Loading project...", "Loading project"}, [&](Progress::Task&) {
        try
        {
            ProjectHelpers::ProjectDB db = ProjectHelpers::readProjectDB(root);
            project = Project::loadLocalProject(path, db.project, readOnly);
            // The screen state travels apart from the project: Project::loadLocalProject gets only
            // the project part, and initUI later hands this part to the main view.
            uiSettings = std::move(db.uiSettings);
        }
        catch (std::exception const& e)
        {
            message = e.what();
        }
    });
    if (!message.empty())
        throw std::runtime_error(message);
    if (!project)
        throw std::runtime_error("Unknown error");
    // Collected before install, because the move leaves the local pointer null. The warning itself
    // waits until initUI has shown the window.
    std::vector<std::string> const labelWarnings = backgroundValueWarnings(project->pixelwiseLayers);
    controller->install(std::move(project));
    controller->initUI(uiSettings);
    if (!labelWarnings.empty())
        UI::showWarning("Labels without a value of their own", QString::fromStdString(String::join(labelWarnings, "\n\n")));
    return controller;
}

std::unique_ptr<RezudediDeruvu> RezudediDeruvu::openRemoteProject(ProjectWizard::RemoteInfo const& info)
{
    std::unique_ptr<RezudediDeruvu> controller(new RezudediDeruvu);
    RemoteOpening opened;
    // Each round loads the whole project again, since the rights come with it. The loop ends when
    // the rights could be read or when the user settles for read-only; a failed or cancelled load
    // leaves it by exception.
    for (;;)
    {
        opened = readFromServer([&info](Progress& progress) { return Project::loadRemoteProject(info.projectUrl, info.authorizationProvider, &progress); });
        if (!opened.project->permissionsProblem || !askToRetryRights(*opened.project->permissionsProblem))
            break;
    }
    controller->install(std::move(opened.project));
    // Told only when the rights are known and do not include label maps. When they could not be
    // read, askToRetryRights has already said that the project opens read-only.
    if (!Network::mayEdit(controller->m_project->permissions, Network::Edit::LabelMaps) && !controller->m_project->permissionsProblem)
        UI::showInfo("Insufficient Permissions", "You are missing permission to annotate data in this project. The project will be read-only.");
    // The Export screen starts with the options the project keeps on the server (a copied project's, for one).
    std::optional<Properties> screens;
    // The options are wrapped in an "export" group because that is where the main view's
    // configuration keeps them; exportScreenOptions looks under the same name.
    if (opened.exportOptions)
        screens.emplace().addSubProperties("export")->copyFrom(*opened.exportOptions);
    controller->initUI(screens);
    controller->m_mainView->showInstructions(opened.instructions);
    // Taken from the screen after it was configured, not from the server's own data. Differences
    // that come merely from reading and writing the options therefore do not count as a change by
    // the user later.
    controller->m_keptExportOptions = controller->exportScreenOptionsText();
    return controller;
}

std::unique_ptr<RezudediDeruvu> RezudediDeruvu::createLocalProject(SettingsDialogResult& definition)
{
    std::unique_ptr<RezudediDeruvu> controller(new RezudediDeruvu);
    std::unique_ptr<Project> project = Project::createNewLocalProject(definition.settings, std::move(definition.pixelwiseLayers),
                                                                      std::move(definition.geometricAnnotationLayers));
    if (!project)
        throw std::runtime_error("Unknown error");
    // Licences and tags are defined before configuration is called, so that the first project file
    // already contains them.
    project->datasetLicenses.defineNewLicenses(definition.datasetLicenses);
    project->tagSystem().defineNewTags(definition.tagTypes);
    // A project that cannot be stored must not open: every later edit would be lost.
    ProjectHelpers::ProjectDB db;
    project->configuration(&db.project);
    // On failure the exception destroys the project and the controller before a window was made.
    if (!ProjectHelpers::writeProjectDB(project->settings.path, std::move(db)))
        throw std::runtime_error("Could not write the project file in " + project->settings.path.toStdString() +
                                 ". Please choose a folder that you can write to.");
    controller->install(std::move(project));
    controller->initUI(std::nullopt);
    (void)controller->serializeToFile();
    return controller;
}

std::unique_ptr<RezudediDeruvu> RezudediDeruvu::createRemoteProject(SettingsDialogResult& definition)
{
    std::unique_ptr<RezudediDeruvu> controller(new RezudediDeruvu);
    // Checked before any request is made, since creating the project uses this provider.
    if (!definition.authorizationProvider)
        throw std::runtime_error("createRemoteProject requires an AccessToken to be already set");
    // Unlike the local case, the layer lists are passed without being moved, so definition still
    // has them afterwards.
    RemoteOpening created = readFromServer([&definition](Progress& progress) {
        return Project::createNewRemoteProject(definition.settings, definition.tagTypes, definition.pixelwiseLayers,
                                               definition.geometricAnnotationLayers, definition.authorizationProvider, &progress);
    });
    controller->install(std::move(created.project));
    controller->initUI(std::nullopt);
    controller->m_mainView->showInstructions(created.instructions);
    // The starting point for storeChangedExportOptions: with nothing touched on the Export screen,
    // later saves send nothing.
    controller->m_keptExportOptions = controller->exportScreenOptionsText();
    return controller;
}

std::unique_ptr<RezudediDeruvu> RezudediDeruvu::quickAnnotation(std::optional<std::string> const& configuration)
{
    std::unique_ptr<RezudediDeruvu> controller(new RezudediDeruvu);
    controller->install(QuickAnnotation::createProject(configuration));
    controller->initUI(std::nullopt, true);
    return controller;
}

void RezudediDeruvu::initUI(std::optional<Properties> const& uiSettings, bool quickAnnotation)
{
    m_mainView = nullptr;
    m_annotationOnlyView = nullptr;
    m_window = std::make_unique<Main>(*this);
    m_window->setWindowTitle("Ombrelix Dadoru - not for diagnostic use");
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        UI::KeyboardReturn::install(*application);
    {
        // Its own block destroys the dialog before the window gets its size and its view.
        ProgressDialog progress(UI::getProgressParent(m_window.get()), Qt::FramelessWindowHint);
        m_project->generateMissingThumbnails(&progress);
    }
    if (QScreen const* screen = m_window->screen())
    {
        // Only a starting size, which the stored geometry may replace further down. With 1920 by
        // 1040 available, a project window starts at 1344 by 728.
        QRect const available = screen->availableGeometry();
        // Quick annotation's top bar and tool panel need more than 70 % of a laptop's width, and its image is the
        // whole of its work: it opens as large as the screen allows.
        if (quickAnnotation)
            UI::fitToScreen(*m_window, available.size());
        else
            m_window->resize(int(std::lround(available.width() * 0.7)), int(std::lround(available.height() * 0.7)));
    }

    if (quickAnnotation)
    {
        m_annotationOnlyView = new AnnotationOnlyView(*m_project);
        // From here on the window owns the view; the member is only a pointer to it.
        m_window->setCentralWidget(m_annotationOnlyView);
        // The window opens with the keyboard at the image, where it returns to as well, not at the first button.
        m_annotationOnlyView->annotationView().displayWidget()->setFocus(Qt::OtherFocusReason);
        // Set already now, so that closing the window by any way but quit leads back to the
        // project chooser. closeEvent therefore also tests for this view before it skips the
        // question about unsaved edits.
        m_returnToSelection = true;
    }
    else
    {
        // The callbacks capture this controller, which outlives the view because its destructor
        // deletes the window first.
        m_mainView = new MainView(*m_project, [this] { closeProject(); }, [this] { return serializeToFile(); }, m_window.get());
        // Only a remote project has a server address and a login to reopen with.
        if (m_project->type == Project::Remote)
            m_mainView->setReopenProject([this] { reopenProject(); });
        // Configured before the window is shown, so that it appears with the saved screen state at
        // once.
        if (uiSettings)
            m_mainView->configure(&*uiSettings);
        m_window->setCentralWidget(m_mainView);
    }

    auto* fullscreen = new QAction("Full Screen", m_window.get());
    fullscreen->setObjectName("fullscreenAction");
    fullscreen->setCheckable(true);
    fullscreen->setShortcut(QKeySequence(Qt::Key_F11));
    QObject::connect(fullscreen, &QAction::toggled, m_window.get(), [this](bool on) { toggleFullscreen(on); });
    // The action is not put in a menu here; adding it to the window is what makes its shortcut
    // work.
    m_window->addAction(fullscreen);
    auto* reloadInstructions = new QAction("Reload Instructions", m_window.get());
    reloadInstructions->setObjectName("reloadInstructionsAction");
    reloadInstructions->setShortcut(QKeySequence(Qt::SHIFT + Qt::Key_F5));
    QObject::connect(reloadInstructions, &QAction::triggered, m_window.get(), [this] {
        // Quick annotation has no main view, so there the shortcut does nothing.
        if (m_mainView)
            m_mainView->loadInstructions();
    });
    m_window->addAction(reloadInstructions);
    auto* quitAction = new QAction("Quit", m_window.get());
    quitAction->setObjectName("quitAction");
    // The desktop's own quit keys, and Ctrl+Q where the platform names none (offscreen, bare X servers).
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    // Added only when missing, because the same key listed twice would be redundant.
    if (!quitKeys.contains(QKeySequence(Qt::CTRL + Qt::Key_Q)))
        quitKeys << QKeySequence(Qt::CTRL + Qt::Key_Q);
    quitAction->setShortcuts(quitKeys);
    // With application scope the keys also work while another window of the program has the focus.
    quitAction->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(quitAction, &QAction::triggered, m_window.get(), [this] { quit(); });
    m_window->addAction(quitAction);

    // Has to run before the stored values are read below, or the first start after the move would
    // miss the old geometry.
    migrateWindowSettings();
    // Stored values that are not a geometry or state leave the size set above.
    m_window->restoreGeometry(storedBytes("mainWindowGeometry"));
    m_window->restoreState(storedBytes("mainWindowState"), 0);
    // A stored "maximized" value decides. Without one, the state that restoreGeometry has just set
    // is kept.
    if (GlobalSettings::loadValue<bool>("maximized").value_or(m_window->isMaximized()))
        m_window->setWindowState(Qt::WindowMaximized);
    m_window->show();
    // The busy dialog of the window's first request then shows without making its window.
    ProgressDialog::makeWindowAhead();
}

Utils::Expected<void> RezudediDeruvu::serializeToFile()
{
    // In quick annotation the project is a throw-away one without a project file, so the call
    // returns an error instead of writing.
    if (!m_mainView)
        return Utils::makeUnexpected(std::string("The project has no window whose state could be written"));
    // A remote project has no local project file to write; only its export options are handled
    // here.
    if (m_project->type == Project::Remote)
        return storeChangedExportOptions();
    // The project and the state of the screens go into one structure and are written together,
    // matching the two parts that openProject reads back.
    ProjectHelpers::ProjectDB db;
    m_project->configuration(&db.project);
    m_mainView->configuration(&db.uiSettings);
    if (!ProjectHelpers::writeProjectDB(m_project->settings.path, std::move(db)))
        return Utils::makeUnexpected(std::string("Error when serializing project to file"));
    return {};
}

std::optional<Properties> RezudediDeruvu::exportScreenOptions() const
{
    // The whole screen state is gathered just to take one group from it. Needs a main view:
    // m_mainView is dereferenced without a test, and serializeToFile makes sure of it beforehand.
    Properties screens;
    m_mainView->configuration(&screens);
    if (Properties const* options = screens.subProperties("export"))
        return *options;
    return std::nullopt;
}

std::string RezudediDeruvu::exportScreenOptionsText() const
{
    std::optional<Properties> const options = exportScreenOptions();
    // Missing options and a failed conversion to text both end as an empty string, which
    // storeChangedExportOptions takes as nothing to send.
    Utils::Expected<std::string> const text = options ? PropertiesIO::write(*options) : Utils::makeUnexpected(std::string());
    return text ? *text : std::string();
}

Utils::Expected<void> RezudediDeruvu::storeChangedExportOptions()
{
    // The server keeps the options for everyone in the project: only what this user changed is sent, so that an
    // untouched screen never writes over another user's options.
    std::string const shown = exportScreenOptionsText();
    // All three cases count as success: no options, no change since the last known text, or a user
    // without the right to change them. A read-only user can thus close the project without an
    // error.
    if (shown.empty() || shown == m_keptExportOptions || !Network::mayEdit(m_project->permissions, Network::Edit::ExportOptions))
        return {};
    Filesystem::Url const url(m_project->settings.path.toStdString());
    std::shared_ptr<Network::AuthorizationProvider> const provider = m_project->authProviderShared();
    // The address, the login and the options are captured by value, so the task on the other
    // thread touches neither the widgets nor this object. The options are read from the screen
    // here, on the calling thread. Dereferencing them is valid because shown was not empty.
    auto const stored = Network::runRequestsOffGuiThread("Storing the export options on the server...", nullptr,
                                                         [url, provider, options = *exportScreenOptions()](Progress::Task* task) {
                                                             return storeRemoteExportOptions(url, *provider, options, task);
                                                         });
    // Two levels of failure: the outer result is empty when the user cancelled, the inner one
    // carries the error of the request.
    if (!stored || !*stored)
    {
        std::string const why = "The export options could not be stored on the server: " + (stored ? stored->error() : std::string("the user cancelled"));
        Log::warn("", "{}", why);
        return Utils::makeUnexpected(why);
    }
    // Updated only after success, so that options which could not be stored still count as changed
    // and the next save tries again.
    m_keptExportOptions = shown;
    return {};
}

void RezudediDeruvu::switchToTab(int tab)
{
    if (!m_mainView)
        return;
    switch (tab)
    {
    case 0: m_mainView->switchToGallery(); break;
    case 1: m_mainView->switchToEditor(); break;
    case 2: m_mainView->switchToExperiments(); break;
    case 3: m_mainView->switchToExport(); break;
    default: break;
    }
}

void RezudediDeruvu::toggleFullscreen(bool on)
{
    // Leaving full screen goes back to maximized or normal by the same rule that initUI uses for a
    // new window.
    if (on)
        m_window->setWindowState(Qt::WindowFullScreen);
    else if (GlobalSettings::loadValue<bool>("maximized").value_or(m_window->isMaximized()))
        m_window->setWindowState(Qt::WindowMaximized);
    else
        m_window->setWindowState(Qt::WindowActive);
}

bool RezudediDeruvu::saveBeforeClosing()
{
    // Quick annotation has nothing to save to, so its view alone decides whether the window may
    // close.
    if (m_annotationOnlyView)
        return m_annotationOnlyView->mayClose();
    // A read-only project closes without an attempt to save.
    if (!m_mainView || m_project->readOnly)
        return true;
    for (;;)
    {
        // Saving can put up a box of its own in which the user lets edits go. That can count as a
        // successful save, so the discarded edits are dropped before the result is looked at.
        Utils::Expected<void> const saved = m_mainView->saveProject();
        // Edits let go in the save's own box: nothing is written as the window goes, as after Close Project's Discard.
        if (m_mainView->editsDiscarded())
            m_mainView->dropUnsavedChanges();
        if (saved)
            return true;
        QMessageBox box(QMessageBox::Warning, "Close Project",
                        "The project could not be saved:\n" + QString::fromStdString(saved.error()) +
                            "\nRetry, close it without saving these changes, or keep it open?",
                        QMessageBox::Retry | QMessageBox::Discard | QMessageBox::Cancel, m_window.get());
        box.setObjectName("closeSaveFailedBox");
        box.setDefaultButton(QMessageBox::Retry);
        // Pressing Escape or closing the box keeps the project open, so that no changes are lost
        // by accident.
        box.setEscapeButton(QMessageBox::Cancel);
        switch (UI::execMessageBox(box))
        {
        // Inside the switch, continue goes on with the surrounding loop and saves again.
        case QMessageBox::Retry: continue;
        case QMessageBox::Discard: m_mainView->dropUnsavedChanges(); return true;
        default: return false;
        }
    }
}

void RezudediDeruvu::quit()
{
    // With the flag cleared, closeEvent saves and the caller does not return to the chooser. If
    // the user keeps the window open, close gives false and the old value comes back, which quick
    // annotation needs for its next ordinary close.
    bool const returnToSelection = m_returnToSelection;
    m_returnToSelection = false;
    if (!m_window->close())
        m_returnToSelection = returnToSelection;
}

void RezudediDeruvu::runUntilClosed()
{
    // closeEvent ends the loop only while this is set. Qt's own rule would wait until the last
    // window has closed.
    m_endLoopOnClose = true;
    QApplication::exec();
    m_endLoopOnClose = false;
    // Closing the last window also posted the application's Quit. Delivered after this loop, it would end the next
    // loop at once (the chooser's, a login's, the next window's) and with it, silently, what the user asked for.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
}

void RezudediDeruvu::closeProject()
{
    if (!saveBeforeClosing())
        return;
    // Set only after the save succeeded. It tells closeEvent not to save again, and a cancelled
    // save leaves it untouched, which reopenProject relies on.
    m_returnToSelection = true;
    m_window->close();
}

void RezudediDeruvu::reopenProject()
{
    std::string const projectUrl = m_project->settings.path.toStdString();
    // Built while the project is still there to give its address and login. The caller reads it
    // through reopenRequest after the window has closed.
    m_reopen = ProjectWizard::RemoteInfo{Network::AuthorizationProvider::extractServerUrl(Filesystem::Url(projectUrl)).string(), projectUrl,
                                         m_project->authProviderShared()};
    closeProject();
    // The flag is still false when the user cancelled in closeProject. The request is then
    // withdrawn, or a later ordinary close would open the project again.
    if (!m_returnToSelection)
        m_reopen.reset();
}

}    // namespace Ombrelix::Dadoru
