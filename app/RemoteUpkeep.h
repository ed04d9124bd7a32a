#pragma once

#include "model/DataSet.h"
#include "model/Project.h"
#include "network/ProjectEvents.h"
#include "network/QueuedRequests.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Signal.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace Ombrelix {
class DataDescriptor;
class DataSet;
class Project;
class ThumbnailLoader;
namespace Network {
class AuthorizationProvider;
class RemoteEventListener;
}    // namespace Network
}    // namespace Ombrelix

namespace Ombrelix::Dadoru {

/// Keeps an open remote project in step with its server while the project window shows it: renews the loaded
/// dataset's lock before it runs out, refreshes the access token before it expires (asking the user to log in again
/// when that fails, and closing the project when the login fails too), and applies other users' changes as the event
/// listener brings them, strictly in order, reading the events that never came from the server. What cannot be kept
/// in step is told to the user. While the server cannot be reached, nobody is asked to log in again: the token is renewed once it answers.
class RemoteUpkeep : public QObject, public SignalReceiver
{
public:
    /// `closeProject` is the window's close-project path (which saves first); `dialogParent` parents the boxes and,
    /// while the upkeep lives, the login dialogs of the project's provider; `thumbnails` loads the window's tiles.
    RemoteUpkeep(Project& project, std::function<void()> closeProject, QWidget* dialogParent, ThumbnailLoader& thumbnails);
    /// Gives the login dialogs of the project's provider their parent back when it was ours.
    ~RemoteUpkeep() override;

    /// Hands the provider to the listener and the thumbnail loader and restarts the token refresh with it.
    void setAuthProvider(std::shared_ptr<Network::AuthorizationProvider> provider);
    /// Stops the event listener and waits for its thread (before the project's settings change on the server).
    void stopListener();
    /// Starts the stopped event listener again (the project stayed open although its settings did not change).
    void resumeListener();

    /// What opens the project again with the provider's login; without it the project is closed instead.
    void setReopenProject(std::function<void()> reopenProject) { m_reopenProject = std::move(reopenProject); }

    /// Sends the renewal of the shown dataset's lock off the GUI thread and applies the answer when it comes. A
    /// renewal still waiting for its answer is given up and sent anew, and the next one is due before the lock runs
    /// out, so that an answer held on its way does not let the lock lapse; a lock that runs out meanwhile is told at
    /// once (`DataSet::lockChanged`).
    void refreshLock();
    /// Renews the access token off the GUI thread, without a dialog, and takes the answer when it comes; a renewal
    /// still waiting is not sent twice. When the server refuses, asks the user to log in again. A login as another
    /// account takes nothing of this one over: the window asks, offers to export the unsaved changes, and opens the
    /// project again as the new account (or the user logs in again). A cancelled login closes the project.
    void refreshToken();
    /// Whether a lock renewal waits for its answer.
    bool lockRenewalRunning() const { return m_lockRenewalRunning; }
    /// Whether a token renewal waits for its answer.
    bool tokenRenewalRunning() const { return m_tokenRenewalRunning; }

    QTimer const& lockTimer() const { return m_lockTimer; }
    QTimer const& tokenTimer() const { return m_tokenTimer; }

    /// The server stopped answering (false) or answers again (true), as the event listener finds it.
    Signal<bool> serverReachabilityChanged;
    /// The server refused this user the project's events (removed from the project): nothing arrives any more.
    Signal<> accessRefused;
    /// What the window should tell the user in passing (changes made on the server could not be read).
    Signal<std::string> noticeRaised;

private:
    void startLockRefresh(DataSet& dataSet);
    /// The renewal timer's interval from what remains of the shown dataset's lock, and the moment it runs out.
    void scheduleLockRenewal(DataSet const& dataSet);
    /// Gives the renewal that waits for its answer up: its answer, when it comes, is dropped.
    void giveUpLockRenewal();
    /// Releases the lock a renewal took again after its dataset had closed, off the GUI thread.
    void releaseLockOfAClosedDataset(DataSet::LockRequest const& request, std::string const& token);
    /// The right to annotate came back: the shown dataset's lock, run out or lost meanwhile, is taken again.
    void takeLockBackWithTheRight();
    /// Takes an event from the listener unless it was applied or waits already.
    void receive(int timestamp, QJsonObject const& event);
    /// Lets an event wait for its turn; another user's change of the configuration has its record read meanwhile, on
    /// a channel of its own, without a busy dialog over the window (showing one makes the whole window, views and
    /// all, be composed again).
    void queue(int timestamp, QJsonObject const& event);
    /// Reads the project's record for a change of the configuration into `record`; a read that fails is tried again
    /// as a catch-up is, so that one lost answer does not leave the window behind the server.
    void readConfiguration(std::shared_ptr<std::optional<Utils::Expected<QJsonObject>>> const& record);
    /// Applies the waiting events strictly in the stream's order, unless the shown dataset is being saved; an event
    /// after one that never came waits until the missing ones were read from the server.
    void applyPending();
    /// Reads the events after the last one applied from the server, off the GUI thread.
    void catchUp();
    void takeMissedEvents(int from, std::optional<std::vector<Network::RemoteEvent>> const& events);
    /// Loads the shown dataset again when another user saved labels of it that this user could only look at.
    void showNewLabels(DataDescriptor const* descriptor);
    void restartTokenTimer();
    /// Goes on after a token renewal: a new schedule, a retry while the server does not answer, or a login.
    void takeTokenRenewal(bool renewed);
    /// After a login: the account's name when it is not the one the window works as; nothing when it is.
    std::optional<std::string> otherAccountLoggedIn() const;
    /// Asks whether to open the project again as `account`, exporting the unsaved changes first if the user wants;
    /// true when the open dataset has been left (without saving) for that. False: log in again.
    bool askToOpenAsOtherAccount(std::string const& account);
    void leaveWorkOfFormerAccount();
    void warn(QString const& title, QString const& text) const;
    /// Asks what becomes of edits made on an older version of a label map than the server's newest.
    Project::NewerVersionChoice askAboutNewerVersion(QString const& message) const;

    Project& m_project;
    Filesystem::Url m_projectUrl;
    std::function<void()> m_closeProject;
    std::function<void()> m_reopenProject;
    /// The account of the login whose token the window renews.
    std::string m_account;
    QWidget* m_dialogParent;
    ThumbnailLoader& m_thumbnails;
    std::unique_ptr<Network::RemoteEventListener> m_listener;
    std::shared_ptr<Network::AuthorizationProvider> m_provider;
    QTimer m_lockTimer;
    /// Fires when the held lock runs out without a renewal answered, so that the window says so at once.
    QTimer m_lockExpiry;
    QTimer m_tokenTimer;
    /// An event waiting for its turn, with the project's record read for it when it changed the configuration.
    struct PendingEvent
    {
        QJsonObject event;
        std::shared_ptr<std::optional<Utils::Expected<QJsonObject>>> configuration;
    };
    /// Whether the event may be applied now: always between saves; while a save waits for the user's answer to a
    /// refusal (it sends nothing then), news that leaves the saved data set as it is, so that Retry checks the labels
    /// against what the server holds by then.
    bool mayApplyNow(PendingEvent const& pending) const;
    /// While the shown dataset is being saved, while a changed configuration is being read and while missing events
    /// are, the events wait here by their number.
    std::map<int, PendingEvent> m_pending;
    int m_savesRunning = 0;
    /// A running save asks the user what to do about a refusal.
    bool m_saveAwaitsAnswer = false;
    bool m_applying = false;
    bool m_catchingUp = false;
    /// Whether the user was told that missing events could not be read; once until they could be.
    bool m_missedEventsTold = false;
    QTimer m_catchUpRetry;
    bool m_lockRenewalRunning = false;
    bool m_tokenRenewalRunning = false;
    /// Last, so that they go first: a renewal still waiting is cancelled before the members its answer uses go.
    Network::QueuedRequests m_tokenRenewals;
    Network::QueuedRequests m_serverReads;
    /// The channel of the lock renewal that counts; one given up goes with its answer.
    std::unique_ptr<Network::QueuedRequests> m_lockRenewals = std::make_unique<Network::QueuedRequests>();
    std::vector<std::unique_ptr<Network::QueuedRequests>> m_givenUpLockRenewals;
};

}    // namespace Ombrelix::Dadoru
