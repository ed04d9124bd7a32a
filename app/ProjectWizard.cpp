/*
 * Runs the modal start dialog in which the user picks quick segmentation, a new project, a local
 * folder, a server project or a recent one. Each of these handlers writes its choice into the one
 * `m_info` and accepts the dialog straight after, and `getProjectInfo` moves that value out once
 * the dialog has ended. A step that is cancelled or fails returns before `m_info` is touched, so
 * the start dialog stays open for another choice. The table of recent projects is also the store
 * of their paths: opening and forgetting a row both read the path back from its first cell.
 */
#include "app/ProjectWizard.h"

#include "app/Version.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "network/DadoruAuthorizationProvider.h"
#include "sdk/core/Filesystem.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"
#include "settings/ProjectSettingsDialog.h"
#include "widgets/Documentation.h"
#include "widgets/UiHelpers.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QSpacerItem>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Ombrelix::Dadoru::ProjectWizard {

namespace {

// `icon` may be null, which leaves the button without one. Large buttons carry the text under a 64
// pixel icon and keep their preferred height; small ones carry it beside the icon and may grow in
// both directions.
QToolButton* wizardButton(QWidget* parent, QString const& objectName, QString const& text, char const* icon, bool large)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(text);
    QFont font = button->font();
    font.setPointSize(12);
    button->setFont(font);
    if (icon)
        button->setIcon(QtHelpers::generateMultiSizeIcon(icon));
    if (large)
    {
        // The icon size and the style have to be set before `sizeHint()` is read for the minimum
        // height, because the hint depends on them as well as on the font and text set above.
        button->setIconSize(QSize(64, 64));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        // The fixed-size dialog must not squeeze the text under the icon away.
        button->setMinimumHeight(button->sizeHint().height());
    }
    else
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::Expanding, large ? QSizePolicy::Preferred : QSizePolicy::Expanding);
    return button;
}

QLabel* centredLabel(QWidget* parent, QString const& objectName, int pointSize)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setFont(font);
    return label;
}

}    // namespace

StartDialog::StartDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("OpenProjectWizard");
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle("Ombrelix Dadoru - not for diagnostic use");

    auto* layout = new QHBoxLayout(this);
    layout->setObjectName("horizontalLayout");
    layout->setSpacing(26);
    layout->setContentsMargins(26, 18, 26, 18);

    auto* panel = new QWidget(this);
    panel->setObjectName("widget");
    auto* column = new QVBoxLayout(panel);
    column->setObjectName("verticalLayout");
    column->setContentsMargins(0, 0, 0, 0);
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    QLabel* logo = centredLabel(panel, "AppLogo", 36);
    QPixmap pixmap(":/AppLogo.png");
    // Scales the logo so that its longer side takes 375 logical pixels: an image of 1500 x 1000
    // gets the ratio 4 and shows as 375 x 250. A pixmap that did not load has size 0 and would
    // give a ratio of 0, so it is left alone.
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(std::max(pixmap.width(), pixmap.height()) / 375.0);
    logo->setPixmap(pixmap);
    column->addWidget(logo);
    QLabel* version = centredLabel(panel, "VersionLabel", 12);
    version->setText(QString("Ombrelix Dadoru Version %1").arg(applicationVersion));
    column->addWidget(version);
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Created without a parent; `addLayout` below hands it to the column, which then owns it.
    auto* buttons = new QVBoxLayout;
    buttons->setObjectName("verticalLayout_3");
    buttons->setSpacing(9);
    QToolButton* quick = wizardButton(panel, "QuickAnnotation", "Quick Segmentation", "AlgorithmBrush.png", true);
    buttons->addWidget(quick);
    auto* row = new QHBoxLayout;
    row->setObjectName("NewOpenRemote");
    QToolButton* newProject = wizardButton(panel, "NewProject", "New Project", "NewProject.png", true);
    QToolButton* openProject = wizardButton(panel, "OpenProject", "Open Project", "LocalProject.png", true);
    QToolButton* remoteProject = wizardButton(panel, "RemoteProject", "Remote Project", "RemoteProject.png", true);
    row->addWidget(newProject);
    row->addWidget(openProject);
    row->addWidget(remoteProject);
    buttons->addLayout(row);
    QToolButton* documentation = wizardButton(panel, "ShowDocumentation", "Show Documentation", "Help.png", false);
    buttons->addWidget(documentation);
    column->addLayout(buttons);
    // The stretch factors 7 here and 4 for the recent projects share out the width of the
    // fixed-size dialog.
    layout->addWidget(panel, 7);

    auto* group = new QGroupBox("Recent Projects", this);
    group->setObjectName("RecentGroupBox");
    group->setAlignment(Qt::AlignHCenter);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setObjectName("verticalLayout_2");
    m_recent = new QTableWidget(group);
    m_recent->setObjectName("RecentProjects");
    m_recent->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_recent->setDropIndicatorShown(false);
    m_recent->setAlternatingRowColors(false);
    m_recent->setTextElideMode(Qt::ElideMiddle);
    groupLayout->addWidget(m_recent);
    layout->addWidget(group, 4);

    setTabOrder(quick, documentation);
    setTabOrder(documentation, m_recent);
    setFixedSize(730, 460);

    fillRecentTable();
    connect(quick, &QToolButton::clicked, this, [this] {
        m_info.quickAnnotation = true;
        accept();
    });
    connect(newProject, &QToolButton::clicked, this, [this] { defineNewProject(); });
    connect(openProject, &QToolButton::clicked, this, [this] { chooseFolder(); });
    connect(remoteProject, &QToolButton::clicked, this, [this] { chooseRemoteProject(); });
    connect(documentation, &QToolButton::clicked, this, [this] { UI::openDocumentation("index.html", this); });
    // A row opens on activation (the Enter key, or the click or double click the platform uses for
    // it), but only from the name column. Without the column test, activating the cell with the
    // cross would open the project that the user wants to forget.
    connect(m_recent, &QTableWidget::cellActivated, this, [this](int row, int column) {
        if (column == 0)
            openRow(row, false);
    });
    // Forgetting takes a plain click on the cross, so it is bound to `cellClicked` and not to
    // activation.
    connect(m_recent, &QTableWidget::cellClicked, this, [this](int row, int column) {
        if (column == 1)
            forgetRow(row);
    });
    // The table emits `customContextMenuRequested` only under this policy.
    m_recent->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_recent, &QTableWidget::customContextMenuRequested, this, [this](QPoint const& position) { showContextMenu(position); });
}

// Sets up the table's look and fills it with one row per recent project, in the order
// `recentProjects` returns them: icon and name in column 0, the cross that forgets the project in
// column 1.
void StartDialog::fillRecentTable()
{
    m_recent->horizontalHeader()->hide();
    m_recent->verticalHeader()->hide();
    m_recent->setColumnCount(2);
    m_recent->setSelectionMode(QAbstractItemView::SingleSelection);
    m_recent->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_recent->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The style's own minimum section size may be wider than the 28 pixels wanted for the cross
    // column, so the minimum is lifted first.
    m_recent->horizontalHeader()->setMinimumSectionSize(0);
    m_recent->horizontalHeader()->setDefaultSectionSize(28);
    m_recent->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_recent->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    m_recent->setColumnWidth(1, 28);
    m_recent->setShowGrid(false);
    UI::adjustStyleOfTableWithinGroupBox(m_recent, false);

    QIcon const local = QtHelpers::generateMultiSizeIcon("LocalProject.png");
    QIcon const remote = QtHelpers::generateMultiSizeIcon("RemoteProject.png");
    QIcon const forget = QtHelpers::generateMultiSizeIcon("IconClose.png");
    auto const recent = ProjectHelpers::recentProjects();
    // The rows must exist before `setItem` is called, since the table does not take an item for a
    // cell outside its range.
    m_recent->setRowCount(int(recent.size()));
    for (int row = 0; row < int(recent.size()); ++row)
    {
        auto const& [name, path] = recent[std::size_t(row)];
        auto* nameItem = new QTableWidgetItem(Project::isRemoteProjectPath(path) ? remote : local, name);
        // More than a hint for the user: `pathOfRow` reads the project's path back from this
        // tooltip. Changing or shortening the text here would change what gets opened or removed
        // from the recent list.
        nameItem->setToolTip(path);
        // Leaves out the editable flag. The table owns the items once they are set.
        nameItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        m_recent->setItem(row, 0, nameItem);
        auto* forgetItem = new QTableWidgetItem(forget, QString());
        forgetItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        m_recent->setItem(row, 1, forgetItem);
    }
}

// Gives an empty string when the row has no item in column 0.
QString StartDialog::pathOfRow(int row) const
{
    QTableWidgetItem const* item = m_recent->item(row, 0);
    return item ? item->toolTip() : QString();
}

// Expects an existing row. For a missing one `projectPath` would be set but empty, which is not
// the same as no choice.
void StartDialog::openRow(int row, bool readOnly)
{
    m_info.projectPath = pathOfRow(row);
    m_info.readOnly = readOnly;
    accept();
}

void StartDialog::forgetRow(int row)
{
    if (row < 0 || row >= m_recent->rowCount())
        return;
    // The path has to be read before the row goes: `removeRow` moves the later rows up, so
    // afterwards the same index would name the next project.
    ProjectHelpers::removeFromRecent(pathOfRow(row));
    m_recent->removeRow(row);
}

// An empty result of the folder dialog, or a folder that `hasValidProject` turns down, leaves the
// start dialog open with nothing chosen.
void StartDialog::chooseFolder()
{
    QString const folder = QtHelpers::getExistingDirectory(this, tr("Load Project"), "loadProject");
    if (folder.isEmpty() || !ProjectHelpers::hasValidProject(folder))
        return;
    m_info.projectPath = folder;
    accept();
}

// Only collects the settings; the project itself is not created here but by whoever receives the
// `Info`.
void StartDialog::defineNewProject()
{
    std::optional<SettingsDialogResult> result = settingsDialog(nullptr, false, nullptr, this);
    if (!result)
        return;
    m_info.newProjectSettings = std::move(result);
    accept();
}

// Three steps that each need the result of the one before: the server's address, an authorization
// for that address, then a choice from its project list. The first step without a result ends the
// chain and leaves `m_info` as it was.
void StartDialog::chooseRemoteProject()
{
    std::optional<std::string> const serverUrl = getDadoruServerUrl(this);
    if (!serverUrl)
        return;
    std::shared_ptr<DadoruAuthorizationProvider> provider = DadoruAuthorizationProvider::acquireProjectAuthorization(Filesystem::Url(*serverUrl), nullptr);
    if (!provider)
        return;
    std::optional<Info> chosen = getProjectFromServerProjectList(*serverUrl, std::move(provider), this);
    if (!chosen)
        return;
    // Takes over the server project or the settings of a new one from the list's answer, and
    // clears the local path so that it cannot stand beside them.
    m_info.projectPath.reset();
    m_info.remoteInfo = chosen->remoteInfo;
    m_info.newProjectSettings = std::move(chosen->newProjectSettings);
    accept();
}

void StartDialog::showContextMenu(QPoint const& position)
{
    QMenu menu(this);
    QAction* open = menu.addAction("Open");
    QAction* openReadOnly = menu.addAction("Open Read-Only");
    QAction* forget = menu.addAction("Forget");
    // The position comes in the coordinates of the table's viewport, not of the table with its
    // frame, so the viewport has to map it to the screen.
    QAction const* chosen = QtHelpers::execMenu(menu, m_recent->viewport()->mapToGlobal(position));
    int const row = m_recent->currentRow();
    // No action means the menu was dismissed; `currentRow()` is -1 when no cell is current.
    if (!chosen || row < 0)
        return;
    if (chosen == open)
        openRow(row, false);
    else if (chosen == openReadOnly)
        openRow(row, true);
    else if (chosen == forget)
        forgetRow(row);
}

// The result of `execDialog` is not needed: handlers write `m_info` only directly before
// `accept()`, so a closed dialog still holds the empty default. The value is moved out because
// `Info` cannot be copied and the dialog is destroyed on return.
Info getProjectInfo()
{
    StartDialog dialog;
    UI::execDialog(dialog);
    return std::move(dialog.info());
}

}    // namespace Ombrelix::Dadoru::ProjectWizard
