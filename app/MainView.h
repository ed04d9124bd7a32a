#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Progress.h"
#include "sdk/core/Signal.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <tuple>

class QAbstractButton;
class QJsonObject;
class QButtonGroup;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTextEdit;

namespace Ombrelix {
struct SettingsDialogResult;
class AnnotationView;
class DataSet;
class Project;
class ProjectSortFilter;
class ThumbnailLoader;
namespace Database {
class DatabaseView;
class ExperimentsView;
}    // namespace Database
namespace Network {
class AuthorizationProvider;
}
}    // namespace Ombrelix

namespace Ombrelix::Dadoru {

class InstructionsTextDocument;
class RemoteUpkeep;

/// The widget that fills the main window while a project is open: the top bar with the project's name and the
/// workflow buttons, the four screens, the instructions panel, and the window-level commands (switch screen, save,
/// share, About, close). A remote project is kept in step with its server meanwhile (`RemoteUpkeep`).
class MainView : public QWidget, public SignalReceiver, public Configurable
{
public:
    /// `closeProject` saves and closes the project (back to the project chooser); `serialize` writes the project
    /// file and says what it could not write and why.
    MainView(Project& project, std::function<void()> closeProject, std::function<Utils::Expected<void>()> serialize, QWidget* parent = nullptr);
    /// What opens a remote project again with its provider's login once another account logged in.
    void setReopenProject(std::function<void()> reopenProject);
    /// Saves the loaded dataset and the project, and detaches from the project before the widgets go.
    ~MainView() override;

    void switchToGallery();
    void switchToEditor();
    /// Only for projects with label maps.
    void switchToExperiments();
    void switchToExport();
    int currentScreen() const;

    /// Saves the loaded dataset and writes the project file; the error lists what failed.
    Utils::Expected<void> saveProject();
    /// The user chose Discard in the box of a layer that the last `saveProject` could not save.
    bool editsDiscarded() const { return m_editsDiscarded; }
    /// The user chose to close without saving what could not be saved: the window then goes without writing the
    /// dataset, the project or what waits for the server (windowing presets, export options).
    void dropUnsavedChanges() { m_unsavedDropped = true; }
    /// Shows the project settings dialog and applies what the user confirmed: a remote project's new settings go to
    /// the server and the project is opened again (closed, without a reopen callback); a local or in-memory project changes in place and its file is written.
    /// Without the right to change the configuration the dialog is read-only and nothing is applied.
    void showSettings();
    /// Reads the project's instructions again (a remote project's off the GUI thread) and shows them.
    void loadInstructions();
    /// Shows instructions read already; the panel shows only when there are some.
    void showInstructions(QString const& html);
    /// Remote projects: the provider the event listener and the token refresh use.
    void setAuthProvider(std::shared_ptr<Network::AuthorizationProvider> provider);
    void toggleImageNameVisibility(bool visible);

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    Project& project() const { return m_project; }
    InstructionsTextDocument const* instructions() const { return m_instructions.get(); }
    Database::DatabaseView& databaseView() const { return *m_databaseView; }
    AnnotationView& annotationView() const { return *m_annotationView; }
    Database::ExperimentsView& experimentsView() const { return *m_experimentsView; }
    RemoteUpkeep* remoteUpkeep() const { return m_remoteUpkeep.get(); }

private:
    void buildTopBar();
    /// The floating add button on the gallery (not in a read-only project); a click runs the import dialog.
    void addImportButton();
    void importData();
    QPushButton* addWorkflowButton(QString const& objectName, QString const& text, int screen);
    QPushButton* addIconButton(QString const& objectName, char const* icon, QString const& tooltip, QString const& fallbackText);
    void addSeparator(QString const& objectName);
    void showScreen(int screen);
    void onDataSetLoaded(DataSet& dataSet);
    void onSaveClicked();
    /// The top bar's mark of a server that stopped answering; once it answers again, the mark says so for a while.
    void showServerReachability(bool reachable);
    /// After discarded changes could not be replaced by the saved labels: closes the dataset and says why.
    void closeDatasetShowingDiscardedChanges(QString const& reason);
    /// Marks the top bar for good once the server refuses this user the project.
    void showAccessRefused();
    /// Tells for a while, over the top of the screens, what the user is to know without being stopped: what another user changed
    /// in the project's configuration, what the server did not store.
    void showNotice(QString const& notice);
    /// Lays the notice over the top of the screens, at the height its text needs there.
    void placeNotice();
    void share();
    /// `opened` is the project's server record as the dialog opened.
    void applyRemoteSettings(SettingsDialogResult& result, QJsonObject const& opened);
    /// After the server refused the edit that turned `base` into `mine` because the project changed there meanwhile:
    /// makes the change again on the server's record and sends it when the user agrees. True when the server took it.
    bool reapplyOnServersRecord(QJsonObject const& base, QJsonObject const& mine);
    void applyLocalSettings(SettingsDialogResult& result);
    /// The project's answer when the layers of a dataset cannot be saved: discard, retry or save them elsewhere.
    std::tuple<int, std::string> askAboutFailedSave(std::string const& message);

    Project& m_project;
    std::unique_ptr<ProjectSortFilter> m_sortFilter;
    std::function<void()> m_closeProject;
    std::function<Utils::Expected<void>()> m_serialize;
    /// The user chose Discard in a failed save's box: that save's failure is their choice, not news to them.
    bool m_editsDiscarded = false;
    bool m_unsavedDropped = false;
    std::unique_ptr<ThumbnailLoader> m_thumbnailLoader;
    std::unique_ptr<RemoteUpkeep> m_remoteUpkeep;
    std::unique_ptr<InstructionsTextDocument> m_instructions;
    QString m_lastImportTab;
    /// The dataset an export or experiment closed while its screen was shown: open again on the Annotation screen.
    QString m_reopenOnAnnotation;

    QWidget* m_topBar = nullptr;
    QLabel* m_projectName = nullptr;
    QLabel* m_readOnlyLabel = nullptr;
    QLabel* m_imageName = nullptr;
    QLabel* m_serverMark = nullptr;
    /// Counts the mark's changes, so that hiding the "back" text never hides a newer one.
    int m_serverMarkGeneration = 0;
    /// The server refuses this user the project: the top bar keeps saying so.
    bool m_accessRefused = false;
    QLabel* m_notice = nullptr;
    int m_noticeGeneration = 0;
    QButtonGroup* m_workflowButtons = nullptr;
    std::array<QPushButton*, 4> m_screenButtons{};
    QPushButton* m_saveButton = nullptr;
    QScrollArea* m_instructionsArea = nullptr;
    QTextEdit* m_instructionsPanel = nullptr;
    QStackedWidget* m_stack = nullptr;
    /// The current screen takes the keyboard that a control of the window lets go of.
    QMetaObject::Connection m_keyboardHome;
    /// The screens in stack order.
    std::array<Configurable*, 4> m_screens{};
    Database::DatabaseView* m_databaseView = nullptr;
    AnnotationView* m_annotationView = nullptr;
    Database::ExperimentsView* m_experimentsView = nullptr;
};

}    // namespace Ombrelix::Dadoru
