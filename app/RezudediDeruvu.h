#pragma once

#include "app/ProjectWizardInfo.h"
#include "export/ExportRun.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Signal.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>

class QMainWindow;

namespace Ombrelix {
class Project;
class Properties;
struct SettingsDialogResult;
}    // namespace Ombrelix

namespace Ombrelix::Dadoru {

class AnnotationOnlyView;
class MainView;

/// The controller of one opened project: owns the `Project` and the top-level window that shows it. Made by one of
/// the static factories, each of which returns a controller whose window is shown, or throws.
class RezudediDeruvu : public SignalReceiver
{
public:
    ~RezudediDeruvu() override;

    /// Opens the local project in `path` whose project file root (read, version-checked and upgraded) is `root`.
    /// Loads off the GUI thread under a progress dialog; throws std::runtime_error with the loader's message.
    static std::unique_ptr<RezudediDeruvu> openProject(QString const& path, Properties const& root, bool readOnly);
    /// Opens a project of a labels server with the chosen authorisation. The loader's exceptions pass through.
    static std::unique_ptr<RezudediDeruvu> openRemoteProject(ProjectWizard::RemoteInfo const& info);

    /// Creates the local project that the settings dialog defined (its layer lists are moved out of `definition`),
    /// writes its project file before the window opens, and opens the window. Throws std::runtime_error, also when
    /// the project file cannot be written (nothing is opened then).
    static std::unique_ptr<RezudediDeruvu> createLocalProject(SettingsDialogResult& definition);
    /// Creates the project that the settings dialog defined on the server of its path with its authorisation
    /// provider, and opens it. Throws std::runtime_error.
    static std::unique_ptr<RezudediDeruvu> createRemoteProject(SettingsDialogResult& definition);

    /// The quick-annotation window on a throw-away in-memory project whose layers come from `configuration` (see
    /// `QuickAnnotation::createProject`). After its window closes the program returns to the project chooser.
    /// Throws std::runtime_error with the configuration's error.
    static std::unique_ptr<RezudediDeruvu> quickAnnotation(std::optional<std::string> const& configuration);

    /// Makes the program's image readers and writers and its own image components known to the SDK. Every entry of
    /// the program (start-up for the window and the commands, the host plug-in) calls it before any file is read.
    static void registerGlobals();

    /// Exports the training data of the local project at `projectPath` (its folder or project file) without a
    /// window, holding the project's lock meanwhile (a lock whose owner process has gone is replaced, with a warning
    /// naming that owner). The options come from `optionsFile` (an export-options XML file) or else from the Export
    /// screen's settings saved in the project; `outputFolder` replaces their output folder and is created when
    /// missing. With the selection of the datasets visible in the Database screen, its saved filter is applied (in
    /// project order). A pre-processing script named by the options runs only with `allowScripts`.
    /// Throws std::runtime_error ("The project is currently locked", "Could not read properties from <file>",
    /// "Could not create output directory", "Could not restore database filter", and the errors of reading the
    /// project).
    static Export::ExportDataResult exportData(std::string const& projectPath, std::optional<std::string> const& optionsFile,
                                               std::optional<std::string> const& outputFolder, bool allowScripts);

    /// Writes the project file with the window's screen state; for a remote project, stores the Export screen's
    /// options in the server's project metadata when the user changed them. The error says what was not written and
    /// why (also without a project window).
    Utils::Expected<void> serializeToFile();
    /// 0 Database, 1 Annotation, 2 Experiments, 3 Export; anything else does nothing.
    void switchToTab(int tab);
    void toggleFullscreen(bool on);

    /// Saves and closes the project; after the event loop the program returns to the project chooser. Does nothing
    /// when the user cancels because the project could not be saved.
    void closeProject();
    /// Saves and closes a remote project to open it again at once with the same login (after its settings changed on
    /// the server); `reopenRequest` then names it. Does nothing when the user cancels as closeProject does.
    void reopenProject();
    /// The remote project to open after this window closed, with the login it had; none to go to the chooser.
    std::optional<ProjectWizard::RemoteInfo> const& reopenRequest() const { return m_reopen; }
    /// Closes the window and ends the program (Ctrl+Q), asking first as closing does; when the user keeps the window
    /// open, nothing changes.
    void quit();
    /// Runs the event loop until the window closes, whatever other windows are still open then (a help window, a
    /// notice): closing the window ends the project.
    void runUntilClosed();

    Project* project() const { return m_project.get(); }
    QMainWindow* window() const { return m_window.get(); }
    MainView* mainView() const { return m_mainView; }
    AnnotationOnlyView* annotationOnlyView() const { return m_annotationOnlyView; }
    bool returnToSelection() const { return m_returnToSelection; }

private:
    RezudediDeruvu();
    void install(std::unique_ptr<Project> project);
    void initUI(std::optional<Properties> const& uiSettings, bool quickAnnotation = false);
    /// Saves before the window closes (quick annotation: asks before unsaved edits are lost); false when the user
    /// chose to keep the window open.
    bool saveBeforeClosing();
    std::optional<Properties> exportScreenOptions() const;
    /// The Export screen's options as the XML text a remote project keeps; empty when there are none to write.
    std::string exportScreenOptionsText() const;
    /// Stores the Export screen's options of a remote project on the server, off the GUI thread, unless they are
    /// what the server keeps; the error says why they were not stored.
    Utils::Expected<void> storeChangedExportOptions();

    class Main;

    std::unique_ptr<Project> m_project;
    std::unique_ptr<QMainWindow> m_window;
    bool m_returnToSelection = false;
    std::optional<ProjectWizard::RemoteInfo> m_reopen;
    bool m_endLoopOnClose = false;
    MainView* m_mainView = nullptr;
    AnnotationOnlyView* m_annotationOnlyView = nullptr;
    /// A remote project's export options as the server keeps them (or as the screen started, when it keeps none).
    std::string m_keptExportOptions;
};

}    // namespace Ombrelix::Dadoru
