/*
 * Copies the open project to a local folder or to a server, as chosen by the tab. Both ways read
 * the widgets and save the project first, through a callback that may be unset, and then do the
 * long work in the background while results and errors come back in local variables. A local copy
 * can be followed by a second pass that makes the copy own its images. Exceptions that get through
 * end in the handler of the copy button, which shows them.
 */
#include "export/gui/CopyProjectPanel.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "model/ProjectSortFilter.h"
#include "network/BackgroundRequests.h"
#include "network/DadoruAuthorizationProvider.h"
#include "network/ServerCheck.h"
#include "sdk/core/Filesystem.h"
#include "sdk/net/TransferPolicy.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/qt/RunInBackground.h"
#include "utils/Utils.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

namespace Ombrelix::Export {

namespace {

QString const copyTitle = "Copy Project";

void showBox(QWidget* parent, QMessageBox::Icon icon, QString const& text)
{
    QMessageBox box(icon, copyTitle, text, QMessageBox::Ok, parent);
    UI::execMessageBox(box);
}

}    // namespace

QString remoteCopyRefusal(QString const& url)
{
    Filesystem::Url const parsed(url.trimmed().toStdString());
    if (!parsed.isValid() || (parsed.scheme() != "http" && parsed.scheme() != "https") || parsed.host().empty())
        return QObject::tr("\"%1\" is not the address of a server (https://host[:port]).").arg(url);
    if (!Network::mayCarryCredentials(parsed))
        return QObject::tr("The server %1 is reached over plain http, which would send your login unencrypted. Use https.").arg(url);
    return {};
}

CopyProjectPanel::CopyProjectPanel(Project const& project, ProjectSortFilter const& sortFilter, QWidget* box)
    : QWidget(box)
    , m_project(project)
    , m_sortFilter(sortFilter)
{
    // The panel installs itself into `box`, which therefore must not have a layout yet: Qt does
    // not replace an existing one.
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(this);

    auto* layout = new QVBoxLayout(this);
    // The order of the tabs is relied on elsewhere: index 0 means local and any other index
    // remote.
    m_tabs = new QTabBar(this);
    m_tabs->addTab(tr("Local Copy"));
    m_tabs->addTab(tr("Remote Copy"));
    layout->addWidget(m_tabs);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_label = new QLabel(tr("Destination Folder"), this);
    m_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_destination = new QLineEdit(this);
    m_destination->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_browse = new QToolButton(this);
    m_browse->setText("...");
    row->addWidget(m_label, 2, Qt::AlignVCenter);
    row->addWidget(m_destination, 5, Qt::AlignVCenter);
    row->addWidget(m_browse, 1);
    layout->addLayout(row);

    m_onlySelected = new QCheckBox(tr("Copy only selected datasets"), this);
    m_copyImages = new QCheckBox(tr("Create local copy of datasets"), this);
    m_copy = new QPushButton(tr("Copy"), this);
    // The destination starts empty; from here on the text handler below switches the button.
    m_copy->setEnabled(false);
    layout->addWidget(m_onlySelected);
    layout->addWidget(m_copyImages);
    layout->addWidget(m_copy);

    // Both tabs share one destination field, so its text survives a switch; browsing and copying
    // images apply to the local tab only.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        bool const local = index == 0;
        m_browse->setEnabled(local);
        m_copyImages->setEnabled(local);
        m_label->setText(local ? tr("Destination Folder") : tr("Remote URL"));
    });
    connect(m_browse, &QToolButton::clicked, this, [this] {
        QString const folder = QtHelpers::getExistingDirectory(parentWidget(), tr("Copy Project to"), "copy project");
        if (!folder.isEmpty())
            m_destination->setText(folder);
    });
    connect(m_destination, &QLineEdit::textChanged, this, [this](QString const& text) { m_copy->setEnabled(!text.isEmpty()); });
    // Exceptions must not leave a Qt slot, so they are shown here. This is also where the error
    // rethrown by `makeCopyOwnItsData` arrives.
    connect(m_copy, &QPushButton::clicked, this, [this] {
        try
        {
            copyProject();
        }
        catch (std::exception const& e)
        {
            UI::showError("Project copy", QString::fromStdString(e.what()), this);
        }
    });
    // Has to follow the connections: leaving tab 0 triggers the tab handler, which disables
    // browsing and image copying and changes the label.
    if (m_project.type == Project::Remote)
    {
        m_tabs->setTabEnabled(0, false);
        m_tabs->setTabToolTip(0, localCopyOfRemoteRefusal());
        m_tabs->setCurrentIndex(1);
        auto* note = new QLabel(localCopyOfRemoteRefusal(), this);
        note->setObjectName("localCopyNote");
        note->setWordWrap(true);
        // Position 1 puts the note between the tab bar and the destination row.
        layout->insertWidget(1, note);
    }
}

QString CopyProjectPanel::localCopyOfRemoteRefusal()
{
    return tr("A local copy is made of local projects only: the images and label maps of a remote project stay on its server. "
              "Use Remote Copy to copy it to a server.");
}

// No value means all datasets. An empty set is different: the box is ticked but nothing is
// selected.
std::optional<std::set<QString>> CopyProjectPanel::datasetChoice() const
{
    if (!m_onlySelected->isChecked())
        return std::nullopt;
    std::set<QString> ids;
    for (DataDescriptor const* dataset : m_sortFilter.selection())
        ids.insert(dataset->id);
    return ids;
}

void CopyProjectPanel::copyProject()
{
    // Repeats the condition that enables the button, so that a call with no destination does
    // nothing.
    if (m_destination->text().isEmpty())
        return;
    if (m_tabs->currentIndex() == 0)
        copyLocal();
    else
        copyRemote();
}

// The steps go from cheap to costly: address, saving, server check, login, copy. Each failure
// shows its own message and returns, so nothing is sent for an address that was refused or a
// project that could not be saved.
void CopyProjectPanel::copyRemote()
{
    QString const url = m_destination->text().trimmed();
    // Checked before the login, so that no credentials are asked for an address that may not carry
    // them.
    if (QString const refusal = remoteCopyRefusal(url); !refusal.isEmpty())
    {
        showBox(this, QMessageBox::Critical, refusal);
        return;
    }
    std::optional<std::set<QString>> const datasets = datasetChoice();
    if (saveProject)
        if (auto const saved = saveProject(); !saved)
        {
            showBox(this, QMessageBox::Critical, tr("The project could not be saved, so it was not copied:\n%1").arg(QString::fromStdString(saved.error())));
            return;
        }
    // Kept in a local because the copy gets a pointer to it; without a callback that pointer is
    // null.
    std::optional<Properties> const options = exportOptions ? std::optional(exportOptions()) : std::nullopt;
    // The server is looked at and the user logs in here; everything the copy sends goes off this thread.
    Filesystem::Url const server(url.toStdString());
    std::optional<Network::ServerStatus> const status = Network::runCheckServerInBackground(server.string());
    // A version warning does not stop the copy; a missing status is treated like an unusable
    // server.
    if (!status || (status->status != Network::ServerStatus::Compatible && status->status != Network::ServerStatus::VersionWarning))
    {
        showBox(this, QMessageBox::Critical, tr("Remote URL invalid or server unresponsive"));
        return;
    }
    std::shared_ptr<Network::AuthorizationProvider> const provider = DadoruAuthorizationProvider::acquireProjectAuthorization(server, nullptr);
    if (!provider)
    {
        showBox(this, QMessageBox::Critical, tr("Project was not copied because no valid authentication was provided."));
        return;
    }
    // Kept also when the user cancelled: the copy then says what became of what it had sent.
    std::optional<Utils::Expected<std::pair<std::unique_ptr<Project>, std::string>>> copied;
    (void)Network::runRequestsInBackgroundWithProgress({tr("Copying to remote server..."), copyTitle, UI::getProgressParent(this), true},
                                                       [&](Progress& progress) {
                                                           // Fills `copied` by reference from the background
                                                           // task, so the outcome outlives the task and can be
                                                           // shown on this thread.
                                                           copied.emplace(m_project.copyToRemote(server, datasets, provider, &progress,
                                                                                                 options ? &*options : nullptr));
                                                           return true;
                                                       });
    // There are three outcomes: no value when the task delivered no result, reported as cancelled;
    // an error with its message; or a pair whose string is read below.
    if (!copied || !*copied)
    {
        showBox(this, QMessageBox::Critical, copied ? QString::fromStdString(copied->error()) : tr("The copy was cancelled."));
        return;
    }
    // The copy succeeded either way. An empty string means without reservations; otherwise it is
    // shown as a warning with a button to open the log.
    QString const warning = QString::fromStdString((*copied)->second);
    if (warning.isEmpty())
    {
        showBox(this, QMessageBox::Information, tr("Copy successful!"));
        return;
    }
    QMessageBox box(QMessageBox::Warning, copyTitle, warning, QMessageBox::Ok, this, Qt::Dialog);
    QPushButton* const openLog = box.addButton(tr("Open Log File"), QMessageBox::HelpRole);
    UI::execMessageBox(box);
    // The button belongs to `box`, so the comparison has to be made while the box still exists.
    if (box.clickedButton() == openLog)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(Utils::logFileLocation())));
}

void CopyProjectPanel::copyLocal()
{
    // The constructor already disables the local tab for remote projects; this keeps the rule for
    // any other way in.
    if (m_project.type == Project::Remote)
    {
        showBox(this, QMessageBox::Critical, localCopyOfRemoteRefusal());
        return;
    }
    // Widgets may be used on the GUI thread only, so their values are read before the background
    // task starts.
    QString const folder = m_destination->text();
    bool const copyImages = m_copyImages->isChecked();
    std::optional<std::set<QString>> const datasets = datasetChoice();
    // The copy reads the project file and the stored labels: unsaved edits would be left behind.
    if (saveProject)
        if (auto const saved = saveProject(); !saved)
        {
            UI::showError("Project copy", tr("The project could not be saved, so it was not copied:\n%1").arg(QString::fromStdString(saved.error())), this);
            return;
        }

    QString const source = m_project.settings.path;
    QString name;
    // Carries a failure out of the task, where no message box may be opened; it stays empty on
    // success.
    QString error;
    QtHelpers::runInBackground({tr("Copying project..."), copyTitle, nullptr, false}, [&](Progress::Task&) {
        try
        {
            // Only the name of the new project is kept, for the list of recent projects.
            name = ProjectHelpers::copyLocalProject(source, folder, datasets)->settings.name;
        }
        catch (std::runtime_error const& e)
        {
            error = QString::fromStdString(e.what());
        }
    });
    if (!error.isEmpty())
    {
        UI::showError("Project copy", error, this);
        return;
    }
    // Done before the images are copied, so the project is listed even if that step throws.
    ProjectHelpers::pushToRecentFront(name, folder);
    if (copyImages)
        makeCopyOwnItsData(folder);
}

// Opens the finished copy from its folder, brings its images into it and writes its project file
// again. An error while copying images is held back until the file is written and the dialog
// closed.
void CopyProjectPanel::makeCopyOwnItsData(QString const& folder)
{
    ProgressDialog dialog(this, Qt::FramelessWindowHint);
    ProjectHelpers::ProjectDB db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
    std::unique_ptr<Project> copy = Project::loadLocalProject(folder, db.project, false);
    std::exception_ptr failure;
    try
    {
        ProjectHelpers::makeDataOwned(*copy, &dialog, [this](QString const& title, QString const& text) {
            QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
            UI::execMessageBox(box);
        });
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    // The images copied so far are recorded whether or not all of them could be.
    db.project = Properties("project");
    // Written into fresh properties, so that no entries from before the image copy linger; the
    // rest of `db` goes back as it was read.
    copy->configuration(&db.project);
    bool const written = ProjectHelpers::writeProjectDB(folder, std::move(db));
    // The loaded copy and the progress dialog are let go before an error box can open.
    copy.reset();
    dialog.close();
    if (!written)
        UI::showError("Project copy",
                      tr("The project file of the copy in %1 could not be written again: the images copied into it are not recorded.").arg(folder),
                      this);
    // Comes last, so the user may see two messages: one for the project file and one for the
    // images.
    if (failure)
        std::rethrow_exception(failure);
}

}    // namespace Ombrelix::Export
