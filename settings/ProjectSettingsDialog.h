#pragma once

#include "settings/SettingsDialogResult.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

class QPushButton;
class QStackedWidget;

namespace Ombrelix {

namespace Network {
class AuthorizationProvider;
}

class ApplicationWidget;
class Project;
class ProjectWidget;

/// Shows the settings dialog for `project`, or for a new local project when it is null; `readOnly` makes the project
/// page read-only. The accepted project definition (also when nothing was changed), or nothing when the dialog was
/// closed otherwise. The dialog never changes the project; the caller applies the result. Application options are
/// stored on accept. The result keeps the project's settings that the page does not edit (its server revision among
/// them).
std::optional<SettingsDialogResult> settingsDialog(Project const* project, bool readOnly, std::shared_ptr<Network::AuthorizationProvider> authorization,
                                                   QWidget* parent);

/// Shows the dialog for a new project on the server at `serverUrl`, whose projects have the names `existingNames`
/// (UTF-8); the provider (not empty) serves the name check on accept.
std::optional<SettingsDialogResult> remoteProjectSettingsDialog(std::string const& serverUrl, std::shared_ptr<Network::AuthorizationProvider> authorization,
                                                                std::unordered_set<std::string> const& existingNames, std::string const& serverVersion,
                                                                QWidget* parent);

/// The modal window behind both functions: the "Project" page and, for an existing project, the "Application"
/// page (the pages plug-ins register show in the platform's settings dialog, not here). Accept builds the result
/// (after a server name check and a confirmation of notable changes), lets the application page store its options and
/// closes; Escape asks before unsaved project edits are dropped.
class SettingsWindow : public QDialog
{
public:
    SettingsWindow(Project const* project, bool isRemote, std::unordered_set<std::string> const& existingNames, std::string const& serverVersion,
                   bool readOnly, std::shared_ptr<Network::AuthorizationProvider> authorization, std::string serverUrl, QWidget* parent);
    ~SettingsWindow() override;

    void reject() override;

    std::optional<SettingsDialogResult>& settingsResult() { return m_result; }
    ProjectWidget& projectPage() const { return *m_projectPage; }
    ApplicationWidget& applicationPage() const { return *m_applicationPage; }

private:
    void acceptSettings();
    /// False when the name of a new remote project is taken on the server (the user was told) or the check was
    /// cancelled; a list the server does not give lets the name pass.
    bool checkRemoteName(SettingsDialogResult const& state);
    /// True, after telling the user which, when the state drops values of enum tags that datasets hold.
    bool refuseDroppingHeldTagValues(SettingsDialogResult const& state);
    /// True when the user confirmed the changes (or nothing needed confirming).
    bool confirmChanges(SettingsDialogResult const& state);

    Project const* const m_project;
    bool const m_remote;
    std::string const m_serverUrl;
    ProjectWidget* m_projectPage = nullptr;
    ApplicationWidget* m_applicationPage = nullptr;
    std::shared_ptr<Network::AuthorizationProvider> m_authorization;
    std::optional<SettingsDialogResult> m_result;
    QStackedWidget* m_pages = nullptr;
    QPushButton* m_acceptButton = nullptr;
};

/// The informative text of the confirmation box: the changes as an HTML list (a change ending in ";" as a nested
/// list of its escaped parts), the remote note for a remote project, then the question.
QString confirmationText(std::vector<QString> const& changes, bool remote);

}    // namespace Ombrelix
