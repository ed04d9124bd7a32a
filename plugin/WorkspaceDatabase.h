#pragma once

#include "model/ThumbnailLoader.h"
#include "plugin/WorkspaceStore.h"
#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/core/Signal.h"

#include <QMainWindow>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;

namespace Ombrelix {

class ApplicationController;
class AutoStretchImage;
class DisplayWidgetMulti;
class ListManipulator;
class TagFilterDropDown;
template <class T>
class GalleryWidget;

/// Saves the host's state into a workspace database and restores it: what the window's buttons and its
/// double-click do, without the window.
class WorkspaceSaving
{
public:
    WorkspaceSaving(WorkspaceStore& store, ApplicationController& controller, DisplayWidgetMulti* display);

    /// A new entry named after the host's data: its workspace file (state or replay) and a thumbnail of the
    /// display. No entry when the store is read-only or the workspace cannot be written.
    WorkspaceItem* save(bool replay);
    /// Runs the entry's workspace in the host, asking before code runs; a writable store gets a missing thumbnail
    /// again. False (logged) when the workspace cannot be read or run.
    bool restore(WorkspaceItem const& item);
    /// Writes a thumbnail of the host's display; nothing when read-only.
    void saveScreenshot(QString const& file) const;

private:
    WorkspaceStore& m_store;
    ApplicationController& m_controller;
    DisplayWidgetMulti* m_display;
};

/// The window of a workspace database: a gallery of the saved states with filter and sort, the details and tags of
/// the chosen one, the tag types, and the buttons that save the host's state.
class WorkspaceDatabase : public QMainWindow, public SignalReceiver
{
public:
    /// Opens the database (see `WorkspaceStore`; throws its errors) and shows the window.
    WorkspaceDatabase(QString const& path, QSize size, ApplicationController* controller, DisplayWidgetMulti* display);
    ~WorkspaceDatabase() override;

    WorkspaceStore& store() { return *m_store; }
    WorkspaceSaving& saving() { return *m_saving; }
    /// Writes the index and gives the lock up now (the window may be deleted later or never).
    void closeStore();

    /// "Save state" (false) and "Save replay" (true): a new entry, shown at once.
    WorkspaceItem* saveWorkspace(bool replay);
    /// Restores the entry into the host.
    bool loadWorkspace(WorkspaceItem const& item);

    void refreshSortFilter();
    void refreshPanel();
    void refreshRightClickAction();
    void thumbnailLoaded(QString const& path);

    std::vector<WorkspaceItem*> const& shownItems() const { return m_shownItems; }
    WorkspaceItem* currentItem() const { return m_currentItem; }
    GalleryWidget<WorkspaceItem>* gallery() const { return m_gallery; }
    QLineEdit* textFilter() const { return m_textFilter; }
    QComboBox* sortBox() const { return m_sort; }
    QToolButton* reverseButton() const { return m_reverse; }
    QLabel* countLabel() const { return m_count; }
    QTableWidget* previewTable() const { return m_table; }
    ListManipulator* tagEditor() const { return m_tagEditor; }
    QPushButton* saveStateButton() const { return m_saveState; }
    QPushButton* saveReplayButton() const { return m_saveReplay; }
    QSlider* thumbnailSize() const { return m_thumbnailSize; }

private:
    void buildWindow(QSize size);
    void paintTile(QPainter& painter, WorkspaceItem const& item, QRect const& rect, bool selected, bool hovered, bool highlighted);
    void selectionChanged();
    void textEdited(QTableWidgetItem* item);
    void tagTypesEdited();
    void fillTagEditor();
    void setTag(std::size_t type, int mode);
    void deleteSelected();

    std::unique_ptr<WorkspaceStore> m_store;
    std::unique_ptr<WorkspaceSaving> m_saving;
    std::vector<WorkspaceItem*> m_shownItems;
    ThumbnailLoader m_thumbnailLoader{512, false};
    WorkspaceItem* m_currentItem = nullptr;
    GalleryWidget<WorkspaceItem>* m_gallery = nullptr;
    TagFilterDropDown* m_tagFilter = nullptr;
    AutoStretchImage* m_preview = nullptr;
    QComboBox* m_sort = nullptr;
    QToolButton* m_reverse = nullptr;
    QLineEdit* m_textFilter = nullptr;
    QLabel* m_count = nullptr;
    QTableWidget* m_table = nullptr;
    ListManipulator* m_tagEditor = nullptr;
    QPushButton* m_saveState = nullptr;
    QPushButton* m_saveReplay = nullptr;
    QSlider* m_thumbnailSize = nullptr;
};

/// "IO;Workspace database": opens the window of the database at its location beside the host's main window; the
/// window ends when either window closes.
class WorkspaceDatabaseIOAlgorithm : public IoAlgorithm
{
public:
    WorkspaceDatabaseIOAlgorithm();
    ~WorkspaceDatabaseIOAlgorithm() override;

    static bool createCompatible(DataList const& data, Algorithm** out);
    void compute() override;
    int supportedLocations() const override { return 2; }
};

}    // namespace Ombrelix
