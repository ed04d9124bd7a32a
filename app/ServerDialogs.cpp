#include "app/ProjectWizard.h"

#include "model/Project.h"
#include "network/DadoruAuthorizationProvider.h"
#include "network/ProjectEndpoints.h"
#include "network/ServerCheck.h"
#include "sdk/core/Filesystem.h"
#include "sdk/net/TransferPolicy.h"
#include "settings/ProjectSettingsDialog.h"
#include "widgets/UiHelpers.h"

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
constexpr char const* olderHistoryKey = "latestServerUrl";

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
    return status.status == Network::ServerStatus::Compatible || status.status == Network::ServerStatus::VersionWarning;
}

}    // namespace

QStringList takeServerUrlHistory()
{
    QSettings store(storeOrganisation, storeApplication);
    QStringList history = store.value(historyKey).toStringList();
    QString const older = store.value(olderHistoryKey).toString();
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

std::optional<QString> serverUrlRefusal(QString const& url)
{
    Filesystem::Url const parsed(url.trimmed().toStdString());
    if (Network::mayCarryCredentials(parsed))
        return std::nullopt;
    return QString("The address %1 uses plain http. Your login would travel unencrypted, so only a server on this computer "
                   "(localhost) may be reached over http. Please use the server's https address.")
        .arg(url.trimmed().toHtmlEscaped());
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

    std::optional<std::string> result;
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&dialog, &result, urls, parent] {
        QString const url = urls->currentText().trimmed();
        if (url.isEmpty())
            return;
        if (std::optional<QString> const refusal = serverUrlRefusal(url))
        {
            warnAboutServer(parent, *refusal);
            return;
        }
        std::optional<Network::ServerStatus> const status = Network::runCheckServerInBackground(url.toStdString());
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
    rememberServerUrl(QString::fromStdString(*result));
    return result;
}

std::optional<Info> getProjectFromServerProjectList(std::string const& serverUrl, std::shared_ptr<DadoruAuthorizationProvider> provider,
                                                    QWidget* parent)
{
    std::vector<std::pair<std::string, std::string>> const projects = Network::getProjectList(Filesystem::Url(serverUrl), *provider);

    QDialog dialog(parent);
    dialog.setObjectName("ServerProjectList");
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Select a project from the server to open:", &dialog));
    auto* list = new QListWidget(&dialog);
    list->setObjectName("Projects");
    list->setSortingEnabled(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (auto const& project : projects)
        list->addItem(QString::fromStdString(project.first));
    layout->addWidget(list);
    auto* create = new QPushButton("Create New Project", &dialog);
    create->setObjectName("CreateNewProject");
    layout->addWidget(create);
    QPushButton* const ok = UI::addOkCancelControls(&dialog).first;

    if (projects.size() == 1)
        list->item(0)->setSelected(true);
    ok->setEnabled(!list->selectedItems().isEmpty());
    QObject::connect(list, &QListWidget::itemSelectionChanged, ok, [ok, list] { ok->setEnabled(!list->selectedItems().isEmpty()); });

    Info info;
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
        QList<QListWidgetItem*> const selected = list->selectedItems();
        if (selected.size() != 1)
            return;
        std::string const& id = projects[std::size_t(list->row(selected.front()))].second;
        info.remoteInfo = RemoteInfo{serverUrl, Network::getProjectUrl(Filesystem::Url(serverUrl), id), provider};
        info.newProjectSettings.reset();
        dialog.accept();
    });
    QObject::connect(create, &QPushButton::clicked, &dialog, [&] {
        std::unordered_set<std::string> names;
        for (auto const& project : projects)
            names.insert(project.first);
        std::string const version = Network::getServerVersion(Filesystem::Url(serverUrl));
        std::optional<SettingsDialogResult> result = remoteProjectSettingsDialog(serverUrl, provider, names, version, parent);
        if (!result)
            return;
        result->settings.path = QString::fromStdString(serverUrl);
        result->authorizationProvider = provider;
        info.newProjectSettings = std::move(result);
        info.remoteInfo.reset();
        dialog.accept();
    });

    UI::execDialog(dialog);
    if (!info.remoteInfo && !info.newProjectSettings)
        return std::nullopt;
    return info;
}

}    // namespace Ombrelix::Dadoru::ProjectWizard
