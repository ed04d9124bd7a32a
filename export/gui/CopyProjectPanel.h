#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Properties.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabBar;
class QToolButton;

namespace Ombrelix {

class Project;
class ProjectSortFilter;

namespace Export {

/// Why a project may not be copied to the server at `url`: empty when it may. Refused are texts that are no http(s)
/// URL with a host, and plain http to any host but this machine, which would carry the login in the clear.
QString remoteCopyRefusal(QString const& url);

/// The Export screen's panel that copies the open project: to a new local folder (optionally only the selected
/// datasets, optionally with every image copied into the copy) or to a labels server as a new remote project. The open
/// project stays open and unchanged.
class CopyProjectPanel : public QWidget
{
public:
    /// Fills `box` (the screen's "Copy project" group).
    CopyProjectPanel(Project const& project, ProjectSortFilter const& sortFilter, QWidget* box);

    /// Saves the open dataset and the project file, so that the copy holds the latest edits; an error cancels it.
    std::function<Utils::Expected<void>()> saveProject;
    /// The Export screen's options, which a copy to a server takes along; none set: the copy keeps the defaults.
    std::function<Properties()> exportOptions;

    /// Runs the copy of the current tab; nothing for an empty destination.
    void copyProject();
    /// Why a remote project offers no local copy (the tool tip of its disabled tab).
    static QString localCopyOfRemoteRefusal();

    QTabBar* tabBar() const { return m_tabs; }
    QLabel* destinationLabel() const { return m_label; }
    QLineEdit* destination() const { return m_destination; }
    QToolButton* browseButton() const { return m_browse; }
    QCheckBox* onlySelected() const { return m_onlySelected; }
    QCheckBox* copyImages() const { return m_copyImages; }
    QPushButton* copyButton() const { return m_copy; }

private:
    /// The identifiers of the selected datasets when only they are copied (possibly none); nothing for all.
    std::optional<std::set<QString>> datasetChoice() const;
    void copyLocal();
    void copyRemote();
    /// Copies every image into the copy and writes its project file again; an error names what failed.
    void makeCopyOwnItsData(QString const& folder);

    Project const& m_project;
    ProjectSortFilter const& m_sortFilter;
    QTabBar* m_tabs = nullptr;
    QLabel* m_label = nullptr;
    QLineEdit* m_destination = nullptr;
    QToolButton* m_browse = nullptr;
    QCheckBox* m_onlySelected = nullptr;
    QCheckBox* m_copyImages = nullptr;
    QPushButton* m_copy = nullptr;
};

}    // namespace Export
}    // namespace Ombrelix
