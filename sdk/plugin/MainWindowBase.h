#pragma once

#include "sdk/plugin/ApplicationController.h"

#include <QMainWindow>

#include <map>
#include <memory>

class QDockWidget;
class QListWidget;
class QMenu;

namespace Ombrelix {

class DisplayWidgetMulti;
class GlObject;

/// The host's main window over its application logic: the data list (its selection is the host's), the display of
/// the selected image with the point annotations attached to it, a menu per descriptor path (disabled while the
/// algorithm does not accept the selection) and the algorithm panels in docks.
class MainWindowBase : public QMainWindow, public ApplicationController
{
    Q_OBJECT

public:
    explicit MainWindowBase(QWidget* parent = nullptr);
    ~MainWindowBase() override;

    /// The first top-level widget that is a main window of the host, or null.
    static MainWindowBase* find();

    DisplayWidgetMulti& display() { return *m_display; }
    /// Rebuilds the menus: "File" with "Settings…" (the registered settings pages), then the algorithm menus from
    /// the registry.
    void buildMenus();
    /// The "File" menu, for the host's own entries.
    QMenu* fileMenu() const { return m_fileMenu; }
    /// Shows the settings dialog of the registered pages; "OK" stores what was changed.
    void showSettings();

    void showPanel(AlgorithmController& panel, std::string const& title, std::function<void()> closed = {}) override;
    void removePanel(AlgorithmController& panel) override;

protected:
    void showController(Run& run) override;
    void runClosing(Run const& run) override;

private:
    /// A dock holding the panel in a decorator that becomes the panel's; `close` answers its close button.
    QDockWidget* dockPanel(AlgorithmController& panel, QString const& title, Qt::DockWidgetArea area, std::function<void()> close);
    void refreshDataList();
    void refreshDisplay();
    void updateMenuStates();

    QListWidget* m_dataList;
    QMenu* m_fileMenu = nullptr;
    DisplayWidgetMulti* m_display;
    std::vector<std::pair<QAction*, std::function<bool(DataList const&)>>> m_algorithmActions;
    std::map<Run const*, QDockWidget*> m_docks;
    std::map<AlgorithmController const*, QDockWidget*> m_panelDocks;
    std::vector<GlObject*> m_shownObjects;
    std::vector<std::shared_ptr<SignalConnection>> m_connections;
};

}    // namespace Ombrelix
