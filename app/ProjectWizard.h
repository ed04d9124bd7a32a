#pragma once

#include "app/ProjectWizardInfo.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

class QTableWidget;

namespace Ombrelix {
class DadoruAuthorizationProvider;
}

/// The start wizard: what to work on when no project is open, and the two dialogs on its way to a server project.
namespace Ombrelix::Dadoru::ProjectWizard {

/// Shows the start dialog (modal, without parent) and returns the user's choice; an empty `Info` when it was closed.
Info getProjectInfo();

/// Asks for the address of a labels server, offering the ones accepted before, and checks the server before it
/// accepts one. The accepted address, trimmed (and remembered first in the history); nothing when cancelled.
std::optional<std::string> getDadoruServerUrl(QWidget* parent);

/// Lets the user pick one of the server's projects or define a new one on the server. Nothing when cancelled.
std::optional<Info> getProjectFromServerProjectList(std::string const& serverUrl, std::shared_ptr<DadoruAuthorizationProvider> provider,
                                                    QWidget* parent);

/// The server-URL history, most recent first: "latestServerUrls" with the older single "latestServerUrl" appended
/// (that key is deleted from the store here).
QStringList takeServerUrlHistory();
/// Puts `url` at the front of the stored history, without other copies of it.
void rememberServerUrl(QString const& url);
/// Whether "Ok" may be clicked for the (trimmed) text: an http or https URL with a host.
bool isServerUrlText(QString const& text);
/// Whether the address is plain http to a host other than this computer: credentials go there only with the
/// user's consent for that server.
bool needsPlainHttpConsent(QString const& url);
/// Why credentials must not go to this server address (plain http to a host other than this computer, without the
/// user's consent), or nothing.
std::optional<QString> serverUrlRefusal(QString const& url, bool plainHttpAllowed);
/// Whether the user allowed plain http to the server of this address (remembered per host and port).
bool isPlainHttpServerAllowed(QString const& url);
/// Remembers (or forgets) the user's consent to plain http for the server of this address, and applies it.
void allowPlainHttpServer(QString const& url, bool allowed);
/// Applies the remembered consents (at start-up, before any project is opened).
void applyAllowedPlainHttpServers();

/// The start dialog. Every choice fills `info()` and accepts the dialog; the main loop acts on it.
class StartDialog : public QDialog
{
public:
    explicit StartDialog(QWidget* parent = nullptr);

    Info& info() { return m_info; }
    QTableWidget& recentTable() const { return *m_recent; }

private:
    void fillRecentTable();
    void openRow(int row, bool readOnly);
    void forgetRow(int row);
    void chooseFolder();
    void defineNewProject();
    void chooseRemoteProject();
    void showContextMenu(QPoint const& position);
    QString pathOfRow(int row) const;

    Info m_info;
    QTableWidget* m_recent = nullptr;
};

}    // namespace Ombrelix::Dadoru::ProjectWizard
