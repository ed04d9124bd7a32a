/*
 * Leads the user from a server address to a project on that server. getDadoruServerUrl asks for
 * the address, settles whether plain http may be used, checks the server and remembers the
 * address. getProjectFromServerProjectList then offers the server's projects and returns an Info
 * that names either an existing project or the settings for a new one. The address history and the
 * consents for plain http live in one settings store, and the network layer has to be told of the
 * consents separately.
 */
#include "app/ProjectWizard.h"

#include "network/BackgroundRequests.h"

#include "model/Project.h"
#include "network/DadoruAuthorizationProvider.h"
#include "network/ProjectEndpoints.h"
#include "network/ServerCheck.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/String.h"
#include "sdk/net/TransferPolicy.h"
#include "settings/ProjectSettingsDialog.h"
#include "widgets/Documentation.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

#include <unordered_set>

namespace Ombrelix::Dadoru::ProjectWizard {

namespace {

constexpr char const* historyKey = "latestServerUrls";
// Holds a single address, where historyKey holds a list; takeServerUrlHistory moves it out of the
// store.
constexpr char const* olderHistoryKey = "latestServerUrl";
constexpr char const* plainHttpServersKey = "plainHttpServers";

// The store of the recent-project list.
constexpr char const* storeOrganisation = "Ombrelix";
constexpr char const* storeApplication = "Ombrelix Dadoru";

void warnAboutServer(QWidget* parent, QString const& text)
{
    QMessageBox box(QMessageBox::Warning, "Remote Project", text, QMessageBox::Ok, parent);
    box.setObjectName("remoteProjectWarning");
    UI::execMessageBox(box);
}

bool isUsable(Network::ServerStatus const& status)
{
    // A version warning does not keep the user from going on; every other status except Compatible
    // does.
    return status.status == Network::ServerStatus::Compatible || status.status == Network::ServerStatus::VersionWarning;
}

}    // namespace

QStringList takeServerUrlHistory()
{
    QSettings store(storeOrganisation, storeApplication);
    QStringList history = store.value(historyKey).toStringList();
    QString const older = store.value(olderHistoryKey).toString();
    // The single address goes to the end, behind the more recent ones, and its key is removed in
    // the same step. With a and b in the list and c under the older key, the result is a, b, c.
    if (!older.isEmpty())
    {
        history.append(older);
        store.remove(olderHistoryKey);
    }
    return history;
}

void rememberServerUrl(QString const& url)
{
    QSettings store(storeOrganisation, storeApplication);
    QStringList history = store.value(historyKey).toStringList();
    // Removed before it is put in front, so an address appears once and the latest comes first:
    // with a, b, c stored, remembering c gives c, a, b.
    history.removeAll(url);
    history.prepend(url);
    store.setValue(historyKey, history);
}

bool isServerUrlText(QString const& text)
{
    QString const trimmed = text.trimmed();
    if (!trimmed.startsWith("http://") && !trimmed.startsWith("https://"))
        return false;
    QUrl const url(trimmed, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

bool needsPlainHttpConsent(QString const& url)
{
    Filesystem::Url const parsed(url.trimmed().toStdString());
    // Loopback hosts are exempt because their traffic does not leave the computer. Text that is
    // not a valid address needs no consent here; isServerUrlText judges that.
    return parsed.isValid() && String::iEquals(parsed.scheme(), "http") && !Network::isLoopbackHost(parsed.host());
}

std::optional<QString> serverUrlRefusal(QString const& url, bool plainHttpAllowed)
{
    if (!needsPlainHttpConsent(url) || plainHttpAllowed)
        return std::nullopt;
    // The address is text typed by the user, and a message box may display its text as HTML, so it
    // is escaped.
    return QString("The address %1 uses plain http. Your login would travel unencrypted, so only a server on this computer "
                   "(localhost) may be reached over http, unless you allow this server for a network you trust. Please use the "
                   "server's https address.")
        .arg(url.trimmed().toHtmlEscaped());
}

/// The remembered servers are kept by address without path: "http://host:port".
QString plainHttpServerAddress(QString const& url)
{
    QUrl const parsed(url.trimmed());
    return QString("http://%1:%2").arg(parsed.host().toLower()).arg(parsed.port(80));
}

bool isPlainHttpServerAllowed(QString const& url)
{
    return QSettings(storeOrganisation, storeApplication).value(plainHttpServersKey).toStringList().contains(plainHttpServerAddress(url));
}

void allowPlainHttpServer(QString const& url, bool allowed)
{
    QString const address = plainHttpServerAddress(url);
    QSettings store(storeOrganisation, storeApplication);
    QStringList servers = store.value(plainHttpServersKey).toStringList();
    // Removing first serves both cases: withdrawing the consent ends here, and granting it again
    // adds no duplicate.
    servers.removeAll(address);
    if (allowed)
        servers.append(address);
    store.setValue(plainHttpServersKey, servers);
    // The store only matters for later runs; this call makes the choice count for the requests of
    // the running program.
    Network::setPlainHttpCredentialsAllowed(Filesystem::Url(address.toStdString()), allowed);
}

void applyAllowedPlainHttpServers()
{
    // The network layer does not read this store itself, so the consents of earlier runs are
    // handed over here. allowPlainHttpServer passes on only the one server it changes.
    for (QString const& address : QSettings(storeOrganisation, storeApplication).value(plainHttpServersKey).toStringList())
        Network::setPlainHttpCredentialsAllowed(Filesystem::Url(address.toStdString()), true);
}

std::optional<std::string> getDadoruServerUrl(QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setObjectName("ServerUrlDialog");
    dialog.setMinimumSize(50, 50);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Enter the server URL", &dialog));
    auto* urls = new QComboBox(&dialog);
    urls->setObjectName("ServerUrl");
    urls->setEditable(true);
    urls->setMinimumWidth(360);
    layout->addWidget(urls);
    auto* note = new QLabel(&dialog);
    note->setObjectName("ServerNote");
    note->setTextFormat(Qt::RichText);
    note->setOpenExternalLinks(true);
    note->setWordWrap(true);
    note->setStyleSheet("QLabel { font: italic }");
    note->setText("Remote projects are kept on a dedicated labels server. Ask your team's administrator for its address, or "
                  "write to <a href=\"mailto:support@ombrelix.example\">support@ombrelix.example</a> to obtain one.");
    layout->addWidget(note);
    auto* help = new QPushButton("How remote projects work", &dialog);
    help->setObjectName("RemoteProjectsHelp");
    help->setFlat(true);
    // Qt makes buttons in a dialog auto-default, so without this the Enter key could open the help
    // instead of confirming the address.
    help->setAutoDefault(false);
    QObject::connect(help, &QPushButton::clicked, &dialog, [&dialog] { UI::openDocumentation("remote-projects.html#connect", &dialog); });
    layout->addWidget(help, 0, Qt::AlignLeft);
    auto* allowPlainHttp = new QCheckBox("Allow unencrypted http for this server", &dialog);
    allowPlainHttp->setObjectName("AllowPlainHttp");
    layout->addWidget(allowPlainHttp);
    auto* plainHttpWarning = new QLabel(&dialog);
    plainHttpWarning->setObjectName("PlainHttpWarning");
    plainHttpWarning->setWordWrap(true);
    plainHttpWarning->setStyleSheet("QLabel { color: #e53935 }");
    plainHttpWarning->setText("This address uses plain http: your login, your access tokens and the images travel unencrypted, and anyone on the "
                              "network between you and the server can read or change them. Allow it only for a server inside a network you "
                              "trust. The choice is remembered for this server.");
    layout->addWidget(plainHttpWarning);
    // Both start hidden; showPlainHttpConsent brings them up when the address calls for them.
    allowPlainHttp->hide();
    plainHttpWarning->hide();
    QPushButton* const ok = UI::addOkCancelControls(&dialog).first;

    QStringList const history = takeServerUrlHistory();
    if (history.isEmpty())
        urls->setEditText("https://");
    else
    {
        urls->addItems(history);
        urls->setCurrentIndex(0);
    }
    QObject::connect(urls, &QComboBox::editTextChanged, ok, [ok](QString const& text) { ok->setEnabled(isServerUrlText(text)); });
    auto showPlainHttpConsent = [&dialog, allowPlainHttp, plainHttpWarning](QString const& text) {
        bool const plain = needsPlainHttpConsent(text);
        // The tick follows the store on every change of the text, so a consent given for one
        // server does not carry over to the next address typed.
        allowPlainHttp->setChecked(plain && isPlainHttpServerAllowed(text));
        // Equal values mean that the display must change. Hidden while plain http is used gives
        // true and true, so both widgets are shown; hidden with https gives true and false, so
        // nothing happens and the dialog is not resized at each key press. isHidden is used
        // because isVisible stays false until the dialog itself is shown.
        if (plainHttpWarning->isHidden() != plain)
            return;
        allowPlainHttp->setVisible(plain);
        plainHttpWarning->setVisible(plain);
        // The wrapped warning needs its height: the dialog grows and shrinks with it.
        dialog.adjustSize();
    };
    QObject::connect(urls, &QComboBox::editTextChanged, allowPlainHttp, showPlainHttpConsent);
    // The first text was set before the signal was connected, so it needs a call of its own.
    showPlainHttpConsent(urls->currentText());

    std::optional<std::string> result;
    // Each failure returns without accepting, which leaves the dialog open for another try. result
    // is captured by reference and filled only at the end, so it has a value only for a server
    // that passed every check.
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&dialog, &result, urls, allowPlainHttp, parent] {
        QString const url = urls->currentText().trimmed();
        if (url.isEmpty())
            return;
        // The user's choice for a plain http server is remembered (or withdrawn) whatever the check finds.
        if (needsPlainHttpConsent(url))
            allowPlainHttpServer(url, allowPlainHttp->isChecked());
        // Comes before the server check, so that a refused address is not contacted.
        if (std::optional<QString> const refusal = serverUrlRefusal(url, allowPlainHttp->isChecked()))
        {
            warnAboutServer(parent, *refusal);
            return;
        }
        std::optional<Network::ServerStatus> const status = Network::runCheckServerInBackground(url.toStdString());
        // No status means there is nothing to report, so the dialog stays open without a message.
        if (!status)
            return;
        if (!isUsable(*status))
        {
            warnAboutServer(parent, QString::fromStdString(status->message));
            return;
        }
        result = url.toStdString();
        dialog.accept();
    });

    UI::execDialog(dialog);
    if (!result)
        return std::nullopt;
    // Only an address that passed the check enters the history.
    rememberServerUrl(QString::fromStdString(*result));
    return result;
}

namespace {

/// Who created the project and its number, which tell apart projects of the same name.
QString projectToolTip(Network::ServerProject const& project)
{
    QString text;
    // Without a known owner the text is just "project 12"; with one it is "By owner, project 12".
    if (!project.owner.empty())
        text += QString("By %1, ").arg(QString::fromStdString(project.owner));
    return text + QString("project %1").arg(QString::fromStdString(project.id));
}

}    // namespace

std::optional<Info> getProjectFromServerProjectList(std::string const& serverUrl, std::shared_ptr<DadoruAuthorizationProvider> provider,
                                                    QWidget* parent)
{
    // When no result comes back, the list is simply empty. The dialog still opens, and a new
    // project can be created from it.
    std::vector<Network::ServerProject> const projects =
        Network::runRequestsOffGuiThread("Reading the server's projects...", nullptr, [&](Progress::Task*) {
            return Network::getProjectList(Filesystem::Url(serverUrl), *provider);
        }).value_or(std::vector<Network::ServerProject>());

    QDialog dialog(parent);
    dialog.setObjectName("ServerProjectList");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Select a project from the server to open:", &dialog));
    auto* list = new QListWidget(&dialog);
    list->setObjectName("Projects");
    // The rows must keep the order of the projects vector, because the OK handler uses the row
    // number as an index into it. Sorting the list would open the wrong project.
    list->setSortingEnabled(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (Network::ServerProject const& project : projects)
    {
        auto* row = new QListWidgetItem(QString::fromStdString(project.name), list);
        row->setToolTip(projectToolTip(project));
    }
    layout->addWidget(list);
    auto* create = new QPushButton("Create New Project", &dialog);
    create->setObjectName("CreateNewProject");
    layout->addWidget(create);
    QPushButton* const ok = UI::addOkCancelControls(&dialog).first;

    // A lone project is selected beforehand, so that OK alone opens it.
    if (projects.size() == 1)
        list->item(0)->setSelected(true);
    // Set once by hand, since the selection above happened before the signal was connected.
    ok->setEnabled(!list->selectedItems().isEmpty());
    QObject::connect(list, &QListWidget::itemSelectionChanged, ok, [ok, list] { ok->setEnabled(!list->selectedItems().isEmpty()); });

    Info info;
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
        QList<QListWidgetItem*> const selected = list->selectedItems();
        if (selected.size() != 1)
            return;
        std::string const& id = projects[std::size_t(list->row(selected.front()))].id;
        info.remoteInfo = RemoteInfo{serverUrl, Network::getProjectUrl(Filesystem::Url(serverUrl), id), provider};
        // The two fields of info exclude each other: each button fills its own and clears the
        // other, so the caller can tell from them which was chosen.
        info.newProjectSettings.reset();
        dialog.accept();
    });
    QObject::connect(create, &QPushButton::clicked, &dialog, [&] {
        // The settings dialog is given the names that the server already uses. They are a set
        // because several projects may share a name.
        std::unordered_set<std::string> names;
        for (Network::ServerProject const& project : projects)
            names.insert(project.name);
        // An empty version text means that the server's version could not be obtained; the
        // settings dialog opens all the same.
        std::string const version = Network::runRequestsOffGuiThread("Asking the server's version...", nullptr, [&](Progress::Task*) {
                                        return Network::getServerVersion(Filesystem::Url(serverUrl));
                                    }).value_or(std::string());
        std::optional<SettingsDialogResult> result = remoteProjectSettingsDialog(serverUrl, provider, names, version, parent);
        // Cancelling the settings dialog leads back to the project list, which is still open.
        if (!result)
            return;
        // For a project yet to be created, the path holds the server's address.
        // createRemoteProject needs the provider set on the next line and throws without it.
        result->settings.path = QString::fromStdString(serverUrl);
        result->authorizationProvider = provider;
        info.newProjectSettings = std::move(result);
        info.remoteInfo.reset();
        dialog.accept();
    });

    UI::execDialog(dialog);
    // Neither field is filled when the dialog was closed without a choice.
    if (!info.remoteInfo && !info.newProjectSettings)
        return std::nullopt;
    return info;
}

}    // namespace Ombrelix::Dadoru::ProjectWizard
