/*
 * Builds the modal settings window, runs it and hands the accepted project state back to the
 * caller. The two entry functions create a `SettingsWindow` on the stack and pass it to `run`,
 * which shows it and moves the result out before the window goes. On accept, one snapshot of the
 * project page passes the checks that suit the case (new remote project or existing project),
 * becomes the result, and only then does the application page store its options. The result stays
 * empty on every other way out, which is how the caller recognises a cancelled dialog.
 */
#include "settings/ProjectSettingsDialog.h"

#include "network/BackgroundRequests.h"

#include "model/Project.h"
#include "network/EditRights.h"
#include "network/ProjectEndpoints.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/qt/DialogSeam.h"
#include "settings/ApplicationWidget.h"
#include "settings/ProjectWidget.h"
#include "widgets/UiHelpers.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace Ombrelix {
namespace {

QString const remoteNote = "<b>The project will be closed and must be reloaded from the server.</b>";

QFrame* line(QFrame::Shape shape, char const* name)
{
    auto* frame = new QFrame;
    frame->setObjectName(name);
    frame->setFrameShape(shape);
    frame->setFrameShadow(QFrame::Plain);
    return frame;
}

// The button group is exclusive by default, so checking one page button unchecks the other. The
// button passed as `checked` has to match the page the window opens with.
QPushButton* pageButton(QString const& text, char const* name, bool checked, QButtonGroup* group)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setCheckable(true);
    button->setChecked(checked);
    button->setProperty("workflowButton", true);
    group->addButton(button);
    return button;
}

/// A page that scrolls up and down: the area is kept as wide as the page with its frame and a vertical scroll bar.
QScrollArea* scrollable(QWidget* page)
{
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidget(page);
    UI::keepWideEnoughForItsWidget(area);
    return area;
}

/// Why the settings of an existing project are only shown; empty where they may be changed.
QString readOnlyReason(Project const* project, bool readOnly)
{
    if (!readOnly || !project)
        return {};
    // The project's own read-only state is tested before the permissions, so a project opened
    // read-only gets that reason even when the user also lacks the right to edit. The last text
    // covers a caller that asked for read-only for another reason.
    if (project->readOnly)
        return QObject::tr("The project is open read-only: its settings are shown, but cannot be changed.");
    if (!Network::mayEdit(project->permissions, Network::Edit::Settings))
        return QObject::tr("You may not change the settings of this project: that needs the right to edit its configuration, which a project "
                           "administrator can give you. The settings are shown as they are.");
    return QObject::tr("The settings of this project are shown, but cannot be changed here.");
}

std::optional<SettingsDialogResult> run(SettingsWindow& window)
{
    QtHelpers::DialogRequest request;
    request.kind = QtHelpers::DialogRequest::Kind::Dialog;
    request.key = window.objectName();
    request.title = window.windowTitle();
    request.widget = &window;
    // The window is executed only when `answerDialog` did not deal with the request. Either way
    // the result is read from the window afterwards, and it is filled only if `acceptSettings` ran
    // to its end.
    if (!QtHelpers::answerDialog(request))
        window.exec();
    return std::move(window.settingsResult());
}

}    // namespace

QString confirmationText(std::vector<QString> const& changes, bool remote)
{
    QString text;
    if (!changes.empty())
    {
        text += "<ul>";
        for (QString const& change : changes)
        {
            // The final ";" is what marks a compound change: "a;b;" becomes one entry with a
            // nested list of a and b. Only such parts are escaped here; a change without the final
            // ";" is taken as ready rich text.
            if (!change.endsWith(';'))
            {
                text += "<li>" + change + "</li>";
                continue;
            }
            text += "<li><ul>";
            for (QString const& part : change.split(';', Qt::SkipEmptyParts))
                text += "<li>" + part.toHtmlEscaped() + "</li>";
            text += "</ul></li>";
        }
        text += "</ul>";
        if (remote)
            text += remoteNote + "<br>";
    }
    // With no changes the text is the question alone, even for a remote project, because
    // `confirmChanges` then shows the remote note as the main text of the box.
    return text + "Do you want to proceed?";
}

SettingsWindow::SettingsWindow(Project const* project, bool isRemote, std::unordered_set<std::string> const& existingNames, std::string const& serverVersion,
                               bool readOnly, std::shared_ptr<Network::AuthorizationProvider> authorization, std::string serverUrl, QWidget* parent)
    : QDialog(parent), m_project(project), m_remote(isRemote), m_serverUrl(std::move(serverUrl)), m_authorization(std::move(authorization))
{
    m_projectPage = new ProjectWidget(project, isRemote, existingNames, serverVersion, readOnly, this);
    m_applicationPage = new ApplicationWidget(this);

    setObjectName("SettingsDialog");
    resize(1050, 762);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout_3");
    auto* buttonGroup = new QButtonGroup(this);
    buttonGroup->setObjectName("buttonGroup");
    auto* top = new QHBoxLayout;
    QPushButton* projectButton = pageButton(tr("Project"), "ProjectButton", true, buttonGroup);
    QPushButton* applicationButton = pageButton(tr("Application"), "ApplicationButton", false, buttonGroup);
    top->addWidget(projectButton);
    top->addWidget(line(QFrame::VLine, "line"));
    top->addWidget(applicationButton);
    top->addStretch();
    layout->addLayout(top);
    layout->addWidget(line(QFrame::HLine, "line_2"));
    if (QString const reason = readOnlyReason(project, readOnly); !reason.isEmpty())
    {
        auto* note = new QLabel(reason);
        note->setObjectName("ReadOnlyNote");
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    m_pages = new QStackedWidget;
    m_pages->setObjectName("ProjectOrApplication");
    layout->addWidget(m_pages, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    m_acceptButton = new QPushButton(tr("Accept"));
    m_acceptButton->setObjectName("Accept");
    bottom->addWidget(m_acceptButton);
    layout->addLayout(bottom);

    m_projectPage->adjustSize();
    m_applicationPage->adjustSize();
    // The preferred widths are taken while the pages are still free-standing, before the scroll
    // areas take them over and resize them.
    int const width = std::max(m_projectPage->sizeHint().width(), m_applicationPage->sizeHint().width());
    // The order fixes the page indices: 0 is the project page and 1 the application page, as the
    // button handlers below expect.
    m_pages->addWidget(scrollable(m_projectPage));
    m_pages->addWidget(scrollable(m_applicationPage));

    setWindowTitle(tr("Settings"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The pages scroll up and down, never sideways: the dialog is never narrower than the wider page's preferred
    // width with the scroll area's frame and vertical scroll bar and the dialog's margins around it. On a screen
    // lower than the form (a laptop's), it is only as high as the screen and may be made lower still, so that its
    // Accept button stays in sight.
    int const pagesChrome = minimumSizeHint().width() - std::max(m_projectPage->minimumSizeHint().width(), m_applicationPage->minimumSizeHint().width());
    // The chrome is what the dialog's minimum width has beyond the wider page's minimum. For
    // example, page minimums of 700 and 600 in a dialog that needs 740 give 40, so a preferred
    // page width of 900 leads to a minimum width of 940.
    setMinimumSize(std::max(width + pagesChrome, minimumSizeHint().width()), minimumSizeHint().height());
    // The title bar lies outside the widget's own size, so its height is taken off the screen
    // first: with 728 pixels available and a title bar of 30, a height of 762 is cut to 698.
    // Without a known screen the size stays as it is.
    if (QScreen const* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        resize(size().boundedTo(screen->availableGeometry().size() - QSize(0, style()->pixelMetric(QStyle::PM_TitleBarHeight))));

    connect(projectButton, &QPushButton::clicked, this, [this] { m_pages->setCurrentIndex(0); });
    connect(applicationButton, &QPushButton::clicked, this, [this] { m_pages->setCurrentIndex(1); });
    connect(m_acceptButton, &QPushButton::clicked, this, [this] { acceptSettings(); });
    // Connected before `checkAcceptable` runs, so that a state announced by that first check
    // already reaches the Accept button.
    m_projectPage->acceptableChanged.connect([this](bool acceptable) { m_acceptButton->setEnabled(acceptable); });
    m_projectPage->checkAcceptable();
    // A new project gets no way to the application page, but the page still exists, and
    // `acceptSettings` calls its `apply` in this case too.
    if (!m_project)
        applicationButton->hide();
    m_pages->setCurrentIndex(0);
}

SettingsWindow::~SettingsWindow()
{
    // The connected lambda uses this window and its Accept button. The project page is a child
    // widget and is destroyed later, by the base class, when this part of the object is already
    // gone; a signal sent then must find no listener.
    m_projectPage->acceptableChanged.disconnectAll();
}

void SettingsWindow::reject()
{
    // A new project is closed without a question, and so is an existing one whose page still
    // equals it. Options changed on the application page are not compared, so they are dropped
    // without asking.
    if (!m_project || isSame(*m_project, m_projectPage->currentState()))
    {
        QDialog::reject();
        return;
    }
    QMessageBox box(QMessageBox::Question, windowTitle(), tr("There are unsaved project changes, do you want to close the settings anyway?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    // Escape counts as Yes here, so pressing it again in the question closes the settings and
    // drops the edits, while Enter takes the default No and returns to the dialog.
    box.setEscapeButton(QMessageBox::Yes);
    if (UI::execMessageBox(box) == QMessageBox::No)
        return;
    QDialog::reject();
}

void SettingsWindow::acceptSettings()
{
    // The state is read once, so what is checked and confirmed is exactly what becomes the result.
    // A new local project passes straight through, because neither of the following conditions
    // applies to it.
    SettingsDialogResult state = m_projectPage->currentState();
    if (!m_project && m_remote && !checkRemoteName(state))
        return;
    // The refusal comes first and ends the attempt, so the user is not asked to confirm changes
    // that cannot be accepted. Returning here leaves the dialog open with no result and no
    // application option stored.
    if (m_project && (refuseDroppingHeldTagValues(state) || !confirmChanges(state)))
        return;
    // Kept also when nothing changed: an accepted dialog always has a result, and the caller applies only what differs.
    m_result = std::move(state);
    m_applicationPage->apply();
    QDialog::accept();
}

bool SettingsWindow::checkRemoteName(SettingsDialogResult const& state)
{
    // Without a provider the server cannot be asked, so the name does not pass and the dialog
    // stays open.
    if (!m_authorization)
        return false;
    // The answer has two layers: the outer one is empty when the user cancelled, the inner one
    // holds either the project list or an error. They are tested in that order below, and only
    // then is the list unwrapped.
    auto const listed = Network::runRequestsOffGuiThread("Reading the server's projects...", nullptr, [&](Progress::Task*) {
        return Network::requestProjectList(Filesystem::Url(m_serverUrl), *m_authorization);
    });
    // Cancelled by the user: the dialog stays open, as it was.
    if (!listed)
        return false;
    // A list that cannot be read has no conflicting name: the server itself refuses a name it already has when the
    // project is created.
    if (!*listed)
    {
        Log::warn("Settings", "The new project's name was not checked against the server's projects: {}", listed->error());
        return true;
    }
    std::vector<Network::ServerProject> const& projects = **listed;
    std::string const name = state.settings.name.toStdString();
    // The names are compared byte for byte as UTF-8, so "Roads" does not clash with "roads".
    bool const taken = std::any_of(projects.begin(), projects.end(), [&](Network::ServerProject const& project) { return project.name == name; });
    if (!taken)
        return true;
    QMessageBox box(QMessageBox::Warning, tr("Invalid project name"), tr("A project with the name <b>%1</b> already exists on the server").arg(state.settings.name.toHtmlEscaped()),
                    QMessageBox::Ok, this);
    UI::execMessageBox(box);
    return false;
}

// Needs an existing project, which `acceptSettings` makes sure of. The box offers only Ok, so the
// user cannot override the refusal and has to change the settings or the datasets first.
bool SettingsWindow::refuseDroppingHeldTagValues(SettingsDialogResult const& state)
{
    std::vector<QString> const held = listHeldTagChoices(*m_project, state);
    if (held.empty())
        return false;
    QString text = "<ul>";
    for (QString const& line : held)
        text += "<li>" + line + "</li>";
    text += "</ul>Give these datasets another value first, then remove the value: a removed value is never replaced by another.";
    if (m_project->type == Project::Remote)
        text += "<br>The server keeps the values by their names, so renaming a value removes its old name.";
    QMessageBox box(QMessageBox::Warning, tr("Tag values in use"), "<b>Datasets still hold values that these settings remove:</b>", QMessageBox::Ok, this);
    box.setObjectName("heldTagValuesBox");
    box.setTextFormat(Qt::RichText);
    box.setInformativeText(text);
    UI::execMessageBox(box);
    return true;
}

bool SettingsWindow::confirmChanges(SettingsDialogResult const& state)
{
    bool const remote = m_project->type == Project::Remote;
    std::vector<QString> const changes = listNotableChanges(*m_project, state);
    // A remote project is asked about even when nothing notable changed, since accepting closes it
    // and it must be loaded again. The note appears once in either case: as the main text without
    // changes, otherwise below the list.
    if (changes.empty() && !remote)
        return true;
    QMessageBox box(this);
    box.setTextFormat(Qt::RichText);
    box.setText(changes.empty() ? remoteNote : QString("<b>The following changes will be applied:</b>"));
    box.setInformativeText(confirmationText(changes, remote));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // A message box sizes itself from its layout, so an empty spacer in an extra row across all
    // columns widens it to 70 percent of this window, about 735 pixels for a width of 1050. If the
    // layout is not a grid, the box keeps its own width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(static_cast<int>(0.7 * width()), 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return UI::execMessageBox(box) == QMessageBox::Yes;
}

std::optional<SettingsDialogResult> settingsDialog(Project const* project, bool readOnly, std::shared_ptr<Network::AuthorizationProvider> authorization,
                                                   QWidget* parent)
{
    bool const remote = project && project->type == Project::Remote;
    std::string const serverVersion = project ? project->serverInfo.version : std::string();
    // The existing names and the server address stay empty: the address serves only the name check
    // of a new remote project, which this function never opens.
    SettingsWindow window(project, remote, {}, serverVersion, readOnly, std::move(authorization), {}, parent);
    return run(window);
}

std::optional<SettingsDialogResult> remoteProjectSettingsDialog(std::string const& serverUrl, std::shared_ptr<Network::AuthorizationProvider> authorization,
                                                                std::unordered_set<std::string> const& existingNames, std::string const& serverVersion,
                                                                QWidget* parent)
{
    // No project together with the remote flag is the combination that makes `acceptSettings`
    // check the name on the server, so the address and the provider are both needed here.
    SettingsWindow window(nullptr, true, existingNames, serverVersion, false, std::move(authorization), serverUrl, parent);
    return run(window);
}

}    // namespace Ombrelix
