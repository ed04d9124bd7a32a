#include "app/RemoteUpkeep.h"

#include "app/ProjectWindowRules.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ThumbnailLoader.h"
#include "network/BackgroundRequests.h"
#include "network/DadoruAuthorizationProvider.h"
#include "network/DatasetEndpoints.h"
#include "network/EditRights.h"
#include "network/ProjectEvents.h"
#include "network/ProjectEndpoints.h"
#include "network/RemoteEventListener.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/net/AuthorizationProvider.h"
#include "sdk/net/QtAuthorizationProvider.h"
#include "sdk/qt/QtHelpers.h"
#include "widgets/UiHelpers.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <limits>

namespace Ombrelix::Dadoru {

namespace {

constexpr char const* logCategory = "";
constexpr std::chrono::seconds retryAfterUnansweredRenewal{10};
constexpr std::chrono::seconds retryAfterMissedEvents{10};

/// The project's own provider when it logs in through dialogs.
Network::QtAuthorizationProvider* projectLogins(Project const& project)
{
    return dynamic_cast<Network::QtAuthorizationProvider*>(project.authProviderShared().get());
}

/// Renews the provider's token on the calling thread, which is not the GUI thread, without a dialog.
bool renewQuietly(Network::AuthorizationProvider& provider, Filesystem::Url const& url, Progress::Task* task)
{
    if (auto* server = dynamic_cast<DadoruAuthorizationProvider*>(&provider))
        return server->renewAuthorization(url, task);
    return provider.refreshAuthorization(url, 0);
}

}    // namespace

RemoteUpkeep::RemoteUpkeep(Project& project, std::function<void()> closeProject, QWidget* dialogParent, ThumbnailLoader& thumbnails)
    : m_project(project)
    , m_projectUrl(project.settings.path.toStdString())
    , m_closeProject(std::move(closeProject))
    , m_dialogParent(dialogParent)
    , m_thumbnails(thumbnails)
{
    m_lockTimer.setInterval(180000);
    connect(&m_lockTimer, &QTimer::timeout, this, [this] { refreshLock(); });
    m_lockExpiry.setSingleShot(true);
    // A coarse timer may fire a little early, while the lock still counts as held.
    m_lockExpiry.setTimerType(Qt::PreciseTimer);
    connect(&m_lockExpiry, &QTimer::timeout, this, [this] { refreshLock(); });
    connect(&m_tokenTimer, &QTimer::timeout, this, [this] { refreshToken(); });

    m_listener = std::make_unique<Network::RemoteEventListener>(project.settings.path.toStdString(), project.latestEventTimestamp);
    connect(m_listener.get(), &Network::RemoteEventListener::eventReceived, this,
            [this](int timestamp, QJsonObject const& event) { receive(timestamp, event); }, Qt::QueuedConnection);
    // The listener saw events go missing: reading them starts before the event after them is even handed over.
    connect(m_listener.get(), &Network::RemoteEventListener::resyncNeeded, this, [this](int, int) { catchUp(); }, Qt::QueuedConnection);
    m_catchUpRetry.setSingleShot(true);
    connect(&m_catchUpRetry, &QTimer::timeout, this, [this] { applyPending(); });

    project.dataSetLoaded.connect(this, [this](DataSet& dataSet) {
        startLockRefresh(dataSet);
        // An upload runs off the GUI thread while the window goes on: the data set it saves must stay as it is.
        dataSet.aboutToSave.connect(this, [this] { ++m_savesRunning; });
        dataSet.saveAwaitsAnswer.connect(this, [this](bool waiting) {
            m_saveAwaitsAnswer = waiting;
            if (waiting)
                applyPending();
        });
        dataSet.saved.connect(this, [this] {
            QMetaObject::invokeMethod(this, [this] {
                if (m_savesRunning > 0 && --m_savesRunning == 0)
                    applyPending();
            }, Qt::QueuedConnection);
        });
        dataSet.lockLost.connect(this, [this](std::string const& reason) { warn("Lock lost", QString::fromStdString(reason)); });
        dataSet.lockChanged.connect(this, [this, &dataSet] {
            if (dataSet.hasLock())
                startLockRefresh(dataSet);
        });
    });
    project.labelMapChanged.connect(this, [this](DataDescriptor const* descriptor, QString const&) {
        // After the event has been applied: reloading replaces the data set that the event's receivers may still use.
        QMetaObject::invokeMethod(this, [this, descriptor] { showNewLabels(descriptor); }, Qt::QueuedConnection);
    });
    project.dataSetAboutToBeUnloaded.connect(this, [this](DataSet&) {
        m_lockTimer.stop();
        m_lockExpiry.stop();
        QMetaObject::invokeMethod(this, [this] {
            m_savesRunning = 0;
            m_saveAwaitsAnswer = false;
            applyPending();
        }, Qt::QueuedConnection);
    });
    project.setNewerVersionCallback([this](std::string const& message) { return askAboutNewerVersion(QString::fromStdString(message)); });
    project.permissionsChanged.connect(this, [this] { takeLockBackWithTheRight(); });
    project.rightsChanged.connect(this, [this](std::string const& message) { warn("Your rights changed", QString::fromStdString(message)); });
    project.datasetChangeFailed.connect(this, [this](std::string const& message) { warn("Change not saved", QString::fromStdString(message)); });
    project.synchronizationLost.connect(this, [this](std::string const& message) {
        warn("Unhandled event", QString::fromStdString(message) +
                                    "\nPlease close the current project, and open it again to ensure that the data shown is synchronized.");
    });
    connect(m_listener.get(), &Network::RemoteEventListener::serverReachabilityChanged, this,
            [this](bool reachable) { serverReachabilityChanged.emitSignal(reachable); }, Qt::QueuedConnection);
    connect(m_listener.get(), &Network::RemoteEventListener::accessRefused, this,
            [this] {
                // No tool edits on for the time a rights event would take to arrive, if one ever does.
                m_project.loseAccess();
                accessRefused.emitSignal();
            },
            Qt::QueuedConnection);
    // The first poll already carries the project's authorisation.
    m_listener->setAuthProvider(project.authProviderShared());
    m_listener->start();
}

RemoteUpkeep::~RemoteUpkeep()
{
    disconnectAll();
    m_project.setNewerVersionCallback({});
    // The project and its provider outlive the window that parented the login dialogs.
    if (auto* logins = projectLogins(m_project); logins && logins->dialogParent() == m_dialogParent)
        logins->setDialogParent(nullptr);
}

void RemoteUpkeep::receive(int timestamp, QJsonObject const& event)
{
    if (timestamp <= m_project.latestEventTimestamp || m_pending.count(timestamp))
        return Log::debug(logCategory, "Event {} was applied or is waiting already", timestamp);
    queue(timestamp, event);
    applyPending();
}

void RemoteUpkeep::queue(int timestamp, QJsonObject const& event)
{
    PendingEvent& pending = m_pending[timestamp];
    pending.event = event;
    if (event.value("type").toString() != "1")
        return;
    pending.configuration = std::make_shared<std::optional<Utils::Expected<QJsonObject>>>();
    readConfiguration(pending.configuration);
}

void RemoteUpkeep::readConfiguration(std::shared_ptr<std::optional<Utils::Expected<QJsonObject>>> const& record)
{
    m_serverReads.send(
        [url = m_projectUrl, provider = m_project.authProviderShared()](Progress::Task* task) { return Network::readProjectRecord(url, *provider, task); },
        [this, record](Utils::Expected<QJsonObject> const& read) {
            if (!read)
            {
                // As missed events are: read again a while later (the event and those after it wait), told once.
                Log::warn(logCategory, "The changed project configuration could not be read ({}); trying again in {} s", read.error(),
                          retryAfterMissedEvents.count());
                if (!m_missedEventsTold)
                    noticeRaised.emitSignal("Changes made on the server could not be read, so this window may show an outdated state of the "
                                            "project. It keeps trying to read them.");
                m_missedEventsTold = true;
                QTimer::singleShot(std::chrono::milliseconds(retryAfterMissedEvents), this, [this, record] { readConfiguration(record); });
                return;
            }
            m_missedEventsTold = false;
            *record = read;
            applyPending();
        });
}

void RemoteUpkeep::applyPending()
{
    // An event's receivers may show a box, whose loop hands over the next events: they wait here for their turn.
    if (m_applying || (m_savesRunning > 0 && !m_saveAwaitsAnswer))
        return;
    m_applying = true;
    Utils::ScopeGuard const done([this] { m_applying = false; });
    while (!m_pending.empty())
    {
        auto const first = m_pending.begin();
        int const next = m_project.latestEventTimestamp + 1;
        if (first->first < next)
        {
            m_pending.erase(first);
            continue;
        }
        if (first->first > next)
            return catchUp();
        if (first->second.configuration && !first->second.configuration->has_value())
            return;
        if (!mayApplyNow(first->second))
            return;
        PendingEvent const taken = std::move(first->second);
        m_pending.erase(first);
        if (taken.configuration)
            m_project.applyRemoteEvent(next, taken.event, *taken.configuration);
        else
            m_project.applyRemoteEvent(next, taken.event);
    }
}

bool RemoteUpkeep::mayApplyNow(PendingEvent const& pending) const
{
    if (m_savesRunning == 0)
        return true;
    // News that leaves the data set under the save as it is: the configuration (its labels), datasets added or
    // changed, thumbnails, locks and rights. A deleted dataset or another user's labels wait until the save has ended.
    static QStringList const harmless{"1", "2", "3", "5", "7", "8", "12"};
    return m_saveAwaitsAnswer && harmless.contains(pending.event.value("type").toString());
}

void RemoteUpkeep::catchUp()
{
    if (m_catchingUp)
        return;
    m_catchingUp = true;
    m_catchUpRetry.stop();
    int const from = m_project.latestEventTimestamp;
    m_serverReads.send(
        [url = m_projectUrl, provider = m_project.authProviderShared(), from](Progress::Task* task) {
            return Network::queryProjectEvents(url, from, false, *provider, task);
        },
        [this, from](std::optional<std::vector<Network::RemoteEvent>> const& events) { takeMissedEvents(from, events); });
}

void RemoteUpkeep::takeMissedEvents(int from, std::optional<std::vector<Network::RemoteEvent>> const& events)
{
    m_catchingUp = false;
    if (!events)
    {
        Log::warn(logCategory, "The changes made on the server after event {} could not be read; trying again in {} s", from,
                  retryAfterMissedEvents.count());
        if (!m_missedEventsTold)
            noticeRaised.emitSignal("Changes made on the server could not be read, so this window may show an outdated state of the project. "
                                    "It keeps trying to read them.");
        m_missedEventsTold = true;
        m_catchUpRetry.start(int(std::chrono::milliseconds(retryAfterMissedEvents).count()));
        return;
    }
    m_missedEventsTold = false;
    bool filled = false;
    for (Network::RemoteEvent const& event : *events)
        if (event.timestamp > m_project.latestEventTimestamp && !m_pending.count(event.timestamp))
        {
            filled = filled || event.timestamp == from + 1;
            queue(event.timestamp, event.event);
        }
    Log::info(logCategory, "Read {} events after event {} from the server", events->size(), from);
    if (!filled && !m_pending.empty() && m_pending.begin()->first > from + 1 && from == m_project.latestEventTimestamp)
    {
        // The server no longer has them: what they changed stays unknown, but what comes after is followed.
        int const last = m_pending.begin()->first - 1;
        Log::error(logCategory, "The server has no events {} to {}; going on from event {}", from + 1, last, last + 1);
        noticeRaised.emitSignal("Some changes made on the server could not be read, so this window may show an outdated state of the project. "
                                "Open the project again to see them.");
        m_project.latestEventTimestamp = last;
    }
    applyPending();
}

void RemoteUpkeep::stopListener()
{
    m_listener->stop();
}

void RemoteUpkeep::resumeListener()
{
    m_listener->start();
}

Project::NewerVersionChoice RemoteUpkeep::askAboutNewerVersion(QString const& message) const
{
    QMessageBox box(QMessageBox::Warning, "Newer labels on the server", message + "\n\nKeep both, or let yours go?",
                    QMessageBox::Yes | QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, m_dialogParent);
    box.setObjectName("newerLabelMapVersionBox");
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText("Restore Into Newer Version");
    box.button(QMessageBox::Yes)->setToolTip("Your changed voxels are applied on the newer labels, which are then saved.");
    box.button(QMessageBox::Save)->setText("Save Mine Separately");
    box.button(QMessageBox::Save)->setToolTip("Your labels are saved as they are, as a version of their own; the newer labels stay in the history, from where they can be restored.");
    box.button(QMessageBox::Discard)->setText("Discard Mine");
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (UI::execMessageBox(box))
    {
        case QMessageBox::Yes: return Project::NewerVersionChoice::RestoreIntoNewer;
        case QMessageBox::Save: return Project::NewerVersionChoice::SaveSeparately;
        case QMessageBox::Discard: return Project::NewerVersionChoice::DiscardMine;
        default: return Project::NewerVersionChoice::Cancel;
    }
}

void RemoteUpkeep::warn(QString const& title, QString const& text) const
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, m_dialogParent);
    box.setTextFormat(Qt::PlainText);
    UI::execMessageBox(box);
}

void RemoteUpkeep::showNewLabels(DataDescriptor const* descriptor)
{
    DataSet* const shown = m_project.currentDataSet.get();
    if (!shown || &shown->descriptor != descriptor || shown->hasLock())
        return;
    // Only a dataset this user cannot edit is reloaded: it holds no edits of theirs.
    if (!m_project.readOnly && !shown->descriptor.readOnly && !shown->descriptor.lockedByOtherUser)
        return;
    Log::info(logCategory, "Showing the labels that were saved by another user");
    m_project.switchDataSetWithProgress(shown->descriptor, m_dialogParent);
}

void RemoteUpkeep::startLockRefresh(DataSet& dataSet)
{
    std::optional<std::chrono::milliseconds> const interval = dataSet.lockRenewalInterval();
    if (!interval)
        return;
    Log::debug(logCategory, "Starting lock refresh every {}ms", interval->count());
    m_lockTimer.setInterval(int(interval->count()));
    m_lockTimer.start();
    scheduleLockRenewal(dataSet);
}

void RemoteUpkeep::scheduleLockRenewal(DataSet const& dataSet)
{
    if (std::optional<std::chrono::milliseconds> const interval = dataSet.lockRenewalInterval())
        m_lockTimer.setInterval(int(interval->count()));
    std::optional<DatasetLock> const lock = dataSet.lockToken();
    if (!lock || !dataSet.hasLock())
        return m_lockExpiry.stop();
    auto const remaining = std::chrono::ceil<std::chrono::milliseconds>(lock->expiresAt - std::chrono::system_clock::now());
    m_lockExpiry.start(int(std::clamp<std::chrono::milliseconds::rep>(remaining.count(), 0, std::numeric_limits<int>::max())));
}

void RemoteUpkeep::giveUpLockRenewal()
{
    Log::warn(logCategory, "The answer to the lock renewal did not come in time; it is sent again");
    m_lockRenewals->cancel();
    m_givenUpLockRenewals.push_back(std::exchange(m_lockRenewals, std::make_unique<Network::QueuedRequests>()));
    m_lockRenewalRunning = false;
}

void RemoteUpkeep::refreshLock()
{
    DataSet* const dataSet = m_project.currentDataSet.get();
    if (!dataSet)
        return;
    // Without the right to annotate the server refuses the renewal; the lock runs out instead, and is taken back
    // with the same token if the right comes back (takeLockBackWithTheRight).
    if (!Network::mayEdit(m_project.permissions, Network::Edit::LabelMaps))
    {
        Log::debug(logCategory, "The lock is not renewed while the right to annotate is gone");
        return;
    }
    // An answer held on its way must not keep the next renewal back until the lock has run out.
    if (m_lockRenewalRunning)
        giveUpLockRenewal();
    std::optional<DataSet::LockRequest> const request = dataSet->lockRenewal();
    if (!request)
        return;
    m_lockRenewalRunning = true;
    // Until its answer comes, the next renewal is due before the lock as it stands runs out.
    scheduleLockRenewal(*dataSet);
    Network::QueuedRequests* const channel = m_lockRenewals.get();
    channel->send([request = *request](Progress::Task* task) { return request.send(task); },
                  [this, channel, request = *request](Utils::Expected<DatasetLock, Network::HttpStatus> const& answer) {
                      if (channel != m_lockRenewals.get())
                      {
                          auto const given = std::find_if(m_givenUpLockRenewals.begin(), m_givenUpLockRenewals.end(),
                                                          [channel](auto const& kept) { return kept.get() == channel; });
                          // Its thread has ended the request: it goes once this answer has been handed over.
                          if (given != m_givenUpLockRenewals.end())
                          {
                              given->release()->deleteLater();
                              m_givenUpLockRenewals.erase(given);
                          }
                          return;
                      }
                      m_lockRenewalRunning = false;
                      DataSet* const shown = m_project.currentDataSet.get();
                      if (!shown || shown->descriptor.id.toStdString() != request.datasetId)
                      {
                          // Closed while the renewal was on its way: the server may have taken the renewal after the
                          // lock's release and locked the dataset again, for a token nobody holds any more.
                          if (answer)
                              releaseLockOfAClosedDataset(request, answer->token);
                          return;
                      }
                      shown->takeLockAnswer(request, answer);
                      if (std::optional<std::chrono::milliseconds> const interval = shown->lockRenewalInterval())
                          Log::debug(logCategory, "Updating lock refresh interval to {}ms", interval->count());
                      scheduleLockRenewal(*shown);
                  });
}

void RemoteUpkeep::releaseLockOfAClosedDataset(DataSet::LockRequest const& request, std::string const& token)
{
    m_lockRenewals->send(
        [request, token](Progress::Task*) { return Network::unlockDataset(request.projectUrl, request.datasetId, token, *request.provider); },
        [datasetId = request.datasetId](bool released) {
            if (!released)
                Log::warn(logCategory, "The lock on dataset {} that a late renewal took again could not be released; it runs out on its own",
                          datasetId);
        });
}

void RemoteUpkeep::takeLockBackWithTheRight()
{
    DataSet* const dataSet = m_project.currentDataSet.get();
    if (!dataSet || dataSet->hasLock() || m_project.readOnly || dataSet->descriptor.readOnly ||
        !Network::mayEdit(m_project.permissions, Network::Edit::LabelMaps))
        return;
    if (dataSet->lockToken())
        refreshLock();
    else
        dataSet->tryToLock();
}

void RemoteUpkeep::setAuthProvider(std::shared_ptr<Network::AuthorizationProvider> provider)
{
    if (auto* logins = projectLogins(m_project))
        logins->setDialogParent(m_dialogParent);
    m_provider = std::move(provider);
    m_listener->setAuthProvider(m_provider);
    m_thumbnails.setAuthProvider(m_provider);
    restartTokenTimer();
}

void RemoteUpkeep::restartTokenTimer()
{
    m_tokenTimer.stop();
    std::optional<Network::AccessToken> const token = m_provider ? m_provider->accessToken(m_projectUrl) : std::nullopt;
    if (!token)
    {
        Log::warn(logCategory, "Project AuthorizationProvider does not use an access token, so it cannot be refreshed automatically.");
        return;
    }
    m_account = token->account();
    m_tokenTimer.start(int(ProjectWindow::tokenRefreshInterval(token->expiry).count()));
}

void RemoteUpkeep::refreshToken()
{
    if (!m_provider || m_tokenRenewalRunning)
        return;
    Log::debug(logCategory, "Refreshing access token");
    m_tokenTimer.stop();
    m_tokenRenewalRunning = true;
    m_tokenRenewals.send([provider = m_provider, url = m_projectUrl](Progress::Task* task) { return renewQuietly(*provider, url, task); },
                         [this, provider = m_provider](bool renewed) {
                             m_tokenRenewalRunning = false;
                             // A provider set meanwhile has a timer of its own.
                             if (provider == m_provider)
                                 takeTokenRenewal(renewed);
                         });
}

void RemoteUpkeep::takeTokenRenewal(bool renewed)
{
    if (renewed)
        return restartTokenTimer();
    // The provider drops a token only when the server refused to renew it; one it kept could not be renewed because
    // the server did not answer, and a login would fail the same way.
    if (m_provider->accessToken(m_projectUrl))
    {
        Log::warn(logCategory, "Could not refresh the access token; trying again in {} s", retryAfterUnansweredRenewal.count());
        m_tokenTimer.start(int(std::chrono::milliseconds(retryAfterUnansweredRenewal).count()));
        return;
    }
    Log::info(logCategory, "Could not refresh token automatically, user needs to login again manually");
    // No second renewal starts while the user is asked.
    m_tokenTimer.stop();
    bool anotherAccount = false;
    while (m_provider->acquireAuthorization(m_projectUrl, "The session expired. Please login again."))
    {
        std::optional<std::string> const other = otherAccountLoggedIn();
        if (!other)
        {
            if (anotherAccount && m_project.currentDataSet)
                startLockRefresh(*m_project.currentDataSet);
            return restartTokenTimer();
        }
        // The lock is the former account's: no renewal goes out under the new one's name while the user is asked.
        anotherAccount = true;
        m_lockTimer.stop();
        if (askToOpenAsOtherAccount(*other))
        {
            // Reopening closes the window, and this with it.
            std::function<void()> const reopen = m_reopenProject ? m_reopenProject : m_closeProject;
            return reopen();
        }
    }
    // What the window holds is never saved under the name of an account that logged in and was then not taken.
    if (anotherAccount)
        m_provider->removeAuthorization(m_projectUrl);
    std::function<void()> const close = m_closeProject;
    close();
}

std::optional<std::string> RemoteUpkeep::otherAccountLoggedIn() const
{
    std::optional<Network::AccessToken> token = m_provider->accessToken(m_projectUrl);
    std::string const account = token ? token->account() : std::string();
    if (token)
        token->wipeSecrets();
    std::int32_t const before = m_project.permissions.userId;
    auto const rights = Network::runRequestsInBackground(
        "Checking the login...", [url = m_projectUrl, provider = m_provider](Progress::Task* task) { return Network::getProjectPermissions(url, *provider, task); });
    if (rights && *rights && before >= 0)
        return (*rights)->userId == before ? std::nullopt : std::optional(account);
    // Someone who may not see the project is not whoever opened it.
    if (rights && !*rights && ((*rights).error().status() == Network::HttpStatus(403) || (*rights).error().status() == Network::HttpStatus(404)))
        return account;
    // The server could not tell: the names of the logins decide.
    Log::warn(logCategory, "Could not ask the server who logged in; comparing the names of the logins");
    return account == m_account ? std::nullopt : std::optional(account);
}

bool RemoteUpkeep::askToOpenAsOtherAccount(std::string const& account)
{
    DataSet* const shown = m_project.currentDataSet.get();
    bool const edits = shown && shown->hasUnsavedLayerEdits();
    QString const former = QString::fromStdString(m_project.loggedInAs.empty() ? m_account : m_project.loggedInAs);
    QString const now = QString::fromStdString(account.empty() ? std::string("another account") : account);
    for (;;)
    {
        QString text = QString("You logged in as %1, but this window works as %2.").arg(now, former);
        if (shown)
            text += edits ? QString(" The unsaved changes of %1 to \"%2\" and the lock on it are not taken over by %3: they are left here, and "
                                    "can be exported to a file first.")
                                .arg(former, shown->descriptor.name, now)
                          : QString(" The lock of %1 on \"%2\" is not taken over by %3.").arg(former, shown->descriptor.name, now);
        text += QString(" The project opens again as %1.").arg(now);
        QMessageBox box(QMessageBox::Warning, "Logged in as another user", text, QMessageBox::NoButton, m_dialogParent);
        box.setObjectName("otherAccountBox");
        box.setTextFormat(Qt::PlainText);
        QPushButton* const exportButton = edits ? box.addButton("Export Changes and Open as " + now, QMessageBox::AcceptRole) : nullptr;
        QPushButton* const open = box.addButton(edits ? "Discard Changes and Open as " + now : "Open as " + now, QMessageBox::DestructiveRole);
        QPushButton* const again = box.addButton("Log In Again", QMessageBox::RejectRole);
        box.setDefaultButton(again);
        box.setEscapeButton(again);
        int const answer = UI::execMessageBox(box);
        QAbstractButton const* const clicked = box.clickedButton() ? box.clickedButton() : box.button(QMessageBox::StandardButton(answer));
        if (clicked != open && (clicked != exportButton || !exportButton))
            return false;
        if (clicked == exportButton)
        {
            QString const path = QtHelpers::getSaveFilename(m_dialogParent, "Select export file", {}, "*.oxf");
            if (path.isEmpty())
                continue;
            if (!shown->saveLayersToOmbrelixFile(path.toStdString()))
            {
                warn("Export failed", QString("The changes could not be written to %1. Choose another file, or let them go.").arg(path));
                continue;
            }
        }
        leaveWorkOfFormerAccount();
        return true;
    }
}

void RemoteUpkeep::leaveWorkOfFormerAccount()
{
    DataSet* const shown = m_project.currentDataSet.get();
    if (!shown)
        return;
    Log::info(logCategory, "Another account logged in: the open dataset is closed without saving");
    // As after a discarded save: nothing of the edits is offered again, to this account or any other.
    shown->saved.emitSignal();
    std::unique_ptr<DataSet> const left = m_project.takeCurrentDataSet();
}

}    // namespace Ombrelix::Dadoru
