#include "app/MainLoop.h"

#include "app/AnnotationOnlyView.h"
#include "app/ExportCommand.h"
#include "app/LocalProjectOpening.h"
#include "app/RezudediDeruvu.h"
#include "app/StartupBoxes.h"
#include "app/TerminationSignals.h"
#include "app/Version.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "network/DadoruAuthorizationProvider.h"
#include "network/ServerCheck.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/String.h"
#include "sdk/gl/ContextManager.h"
#include "widgets/UiHelpers.h"

#include <QMessageBox>

#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Ombrelix::Dadoru {

namespace {

/// What one pass of the loop holds: the project opened in it (with its lock) and what to do once its window shows.
struct Pass
{
    LocalOpening opened;
    std::optional<QString> pendingDataset;
    std::optional<int> pendingTab;
    /// Set when the program ends after this pass.
    std::optional<int> exitCode;
};

bool isUsable(Network::ServerStatus const& status)
{
    return status.status == Network::ServerStatus::Compatible || status.status == Network::ServerStatus::VersionWarning;
}

/// Where a remote project is opened from: the command line names an unreachable server in one fixed text and shows no
/// box for a server of another version; the chooser shows the check's own message and warns before opening.
enum class RemoteOpener
{
    Command,
    Chooser
};

/// Opens the project at a server URL: checks the server (off the GUI thread), lets the user log in, loads the
/// project. Nothing when the user cancelled the check or the login.
std::unique_ptr<RezudediDeruvu> openRemote(std::string const& givenUrl, RemoteOpener opener)
{
    // The scheme is written in lower case from here on, so that the server's key, the token store and the checks for
    // a secure transfer see one spelling of the address.
    Filesystem::Url const given(givenUrl);
    Filesystem::Url const url(String::toLowerCopy(given.scheme()), given.authority(), given.path(), given.query(), given.fragment());
    std::string const projectUrl = url.string();
    std::string const serverUrl = url.scheme() + "://" + url.authority();
    std::optional<Network::ServerStatus> const status = Network::runCheckServerInBackground(serverUrl);
    if (!status)
        return nullptr;
    if (!isUsable(*status))
        throw std::runtime_error(opener == RemoteOpener::Command && !status->answerRefused
                                     ? "Could not reach an Ombrelix Zezove divera at the specified address"
                                     : status->message);
    if (opener == RemoteOpener::Chooser && !status->message.empty())
    {
        QMessageBox box(QMessageBox::Warning, "Warning", QString::fromStdString(status->message), QMessageBox::Ok);
        UI::execMessageBox(box);
    }
    std::shared_ptr<DadoruAuthorizationProvider> const provider =
        DadoruAuthorizationProvider::acquireProjectAuthorization(Filesystem::Url(projectUrl), nullptr);
    if (!provider)
        return nullptr;
    std::unique_ptr<RezudediDeruvu> controller = RezudediDeruvu::openRemoteProject({serverUrl, projectUrl, provider});
    if (!controller)
        throw std::runtime_error("Could not load remote project");
    return controller;
}

/// Ends the program unsuccessfully with the message on standard error too, whatever the log level, for whoever
/// started it from a shell or a script.
int fail(char const* message)
{
    Log::error(startupLogCategory, "{}", message);
    std::cerr << message << std::endl;
    return 1;
}

class CommandRunner
{
public:
    explicit CommandRunner(Pass& pass) : m_pass(pass) {}

    void operator()(Args::OpenProjectCommand const& command) const
    {
        QString path = command.projectPath ? QString::fromStdString(*command.projectPath) : QString();
        if (path.isEmpty())
            if (auto const recent = ProjectHelpers::recentProjects(); !recent.empty())
                path = recent.front().second;
        if (path.isEmpty())
        {
            m_pass.exitCode = fail("No project path specified or no recent projects available.");
            return;
        }
        if (Project::isRemoteProjectPath(path))
            m_pass.opened.controller = openRemote(path.toStdString(), RemoteOpener::Command);
        else
            m_pass.opened = openLocalProject(path, false);
        if (!m_pass.opened.controller)
            return;
        if (command.datasetId)
            m_pass.pendingDataset = QString::fromStdString(*command.datasetId);
        m_pass.pendingTab = command.defaultTab;
    }

    void operator()(Args::AnnotateCommand const& command) const
    {
        try
        {
            m_pass.opened.controller = RezudediDeruvu::quickAnnotation(command.projectConfiguration);
            AnnotationOnlyView& view = *m_pass.opened.controller->annotationOnlyView();
            bool const loaded = command.imageFile && view.loadFromPath(QString::fromStdString(*command.imageFile),
                                                                       QString::fromStdString(command.segmentationFile.value_or(std::string())));
            if (command.exportPath)
                view.setSaveUrl(Filesystem::Url(*command.exportPath));
            // An image that could not be loaded leaves the window empty: Load stays, or there is nothing to annotate.
            view.setLoadButtonVisible(!loaded);
            m_pass.opened.controller->runUntilClosed();
            m_pass.exitCode = 0;
        }
        catch (std::runtime_error const& e)
        {
            m_pass.exitCode = fail(e.what());
            QMessageBox box(QMessageBox::Critical, "Error", QString::fromUtf8(e.what()), QMessageBox::Ok);
            UI::execMessageBox(box);
        }
    }

    // A failed export must not look like success to the script that ran it: it ends with a non-zero exit code.
    void operator()(Args::ExportCommand const& command) const { m_pass.exitCode = runExportCommand(command, std::cout, std::cerr); }

    void operator()(Args::NoCommand const&) const {}

private:
    Pass& m_pass;
};

/// Creates the new local project and takes its lock; a project whose file could not be written opens nothing and
/// leaves no lock (the factory throws).
LocalOpening createLocalProject(SettingsDialogResult& definition)
{
    LocalOpening opened;
    opened.controller = RezudediDeruvu::createLocalProject(definition);
    QString const folder = opened.controller->project()->settings.path;
    ProjectLock::Outcome outcome = ProjectLock::Outcome::Taken;
    opened.lock = ProjectLock::acquire(folder, outcome);
    if (!opened.lock)
        Log::warn(startupLogCategory, "Could not create the lock file of the new project in {}", folder.toStdString());
    return opened;
}

/// Opens what the user chose; false when the chooser was closed.
bool openChosen(ProjectWizard::Chooser const& chooser, Pass& pass)
{
    if (!chooser)
    {
        std::cerr << "The start wizard is not available yet." << std::endl;
        return false;
    }
    ProjectWizard::Info info = chooser();
    if (info.quickAnnotation)
        pass.opened.controller = RezudediDeruvu::quickAnnotation(std::nullopt);
    else if (info.projectPath && Project::isRemoteProjectPath(*info.projectPath))
        pass.opened.controller = openRemote(info.projectPath->toStdString(), RemoteOpener::Chooser);
    else if (info.projectPath)
        pass.opened = openLocalProject(*info.projectPath, info.readOnly);
    else if (info.remoteInfo)
        pass.opened.controller = RezudediDeruvu::openRemoteProject(*info.remoteInfo);
    else if (info.newProjectSettings && Project::isRemoteProjectPath(info.newProjectSettings->settings.path))
        pass.opened.controller = RezudediDeruvu::createRemoteProject(*info.newProjectSettings);
    else if (info.newProjectSettings)
        pass.opened = createLocalProject(*info.newProjectSettings);
    else
        return false;
    return true;
}

void loadPendingDataset(Project& project, QString const& id)
{
    DataDescriptor* const descriptor = project.findDescriptorFromID(id);
    if (!descriptor)
    {
        UI::showError(applicationName, "The dataset with id '" + id + "' cannot be loaded automatically, because it does not exist in this project.");
        return;
    }
    // The window opens on the Database screen, where the dataset's own loading says what went wrong when the user
    // opens it; the command line's wish alone asks for no box.
    if (Utils::Expected<DataSet*> const loaded = project.loadDataSet(*descriptor, nullptr); !loaded)
        Log::warn(startupLogCategory, "The dataset '{}' could not be loaded: {}", descriptor->name.toStdString(), loaded.error());
}

/// Shows the window of the opened project until it closes; true when the user asked to return to the chooser.
bool showProject(Pass& pass)
{
    RezudediDeruvu& controller = *pass.opened.controller;
    Project& project = *controller.project();
    if (project.type != Project::InMemory)
        ProjectHelpers::pushToRecentFront(project.settings.name, project.settings.path);
    SignalReceiver followLock;
    project.pathChanged.connect(&followLock, [&pass](QString const&, QString const& newPath) {
        if (pass.opened.lock)
            pass.opened.lock->followFolder(newPath);
    });
    if (pass.pendingDataset)
        loadPendingDataset(project, *pass.pendingDataset);
    if (pass.pendingTab)
        controller.switchToTab(*pass.pendingTab);
    controller.runUntilClosed();
    return controller.returnToSelection();
}

/// Whether the command of a share link may be carried out: the user confirmed what it would contact or write.
bool shareLinkAccepted(Args::ParsedArgs const& args)
{
    if (!args.shareLinkReview)
        return true;
    switch (decideOnShareLink(*args.shareLinkReview, askToProceed))
    {
    case ShareLinkDecision::Proceed: return true;
    case ShareLinkDecision::Refused: UI::showError(applicationName, QString::fromStdString(args.shareLinkReview->text())); return false;
    case ShareLinkDecision::Declined: return false;
    }
    return false;
}

}    // namespace

int runMainLoop(Args::ParsedArgs const& args, ProjectWizard::Chooser const& chooser)
{
    Args::Command pending = shareLinkAccepted(args) ? args.command : Args::NoCommand{};
    // Ended from outside, the program saves nothing it was not asked to save, but leaves no lock behind.
    Pass* current = nullptr;
    TerminationSignals const ending([&current] {
        if (current)
            releaseHeldLocks(current->opened.controller ? current->opened.controller->project() : nullptr, current->opened.lock.get());
    });
    // A remote project whose settings were changed in its window opens again with the login it had.
    std::optional<ProjectWizard::RemoteInfo> reopen;
    for (;;)
    {
        GL::ContextManager::makeCurrent();
        Pass pass;
        current = &pass;
        bool returnToChooser = true;
        try
        {
            Args::Command const command = std::exchange(pending, Args::NoCommand{});
            std::visit(CommandRunner(pass), command);
            if (pass.exitCode)
                return *pass.exitCode;
            if (std::optional<ProjectWizard::RemoteInfo> const again = std::exchange(reopen, std::nullopt))
                pass.opened.controller = RezudediDeruvu::openRemoteProject(*again);
            if (!pass.opened.controller && !openChosen(chooser, pass))
                return 0;
            if (pass.opened.controller)
            {
                returnToChooser = showProject(pass);
                reopen = pass.opened.controller->reopenRequest();
            }
        }
        catch (std::exception const& e)
        {
            UI::showError(applicationName, QString::fromUtf8(e.what()));
        }
        // The window goes (saving the project) before the lock is given up.
        pass.opened.controller.reset();
        pass.opened.lock.reset();
        current = nullptr;
        if (!returnToChooser)
            return 0;
    }
}

}    // namespace Ombrelix::Dadoru
