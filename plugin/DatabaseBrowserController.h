#pragma once

#include "plugin/DatabaseBrowser.h"
#include "sdk/plugin/AlgorithmControllers.h"

#include <memory>

class QCheckBox;
class QGroupBox;
class QListWidget;
class QMainWindow;
class QPushButton;

namespace Ombrelix {

class ProjectSortFilter;
class ThumbnailLoader;

namespace Database {
class DatabaseView;
}

/// The panel of the database browser: "Open" shows the project's datasets in a window of their own, from which
/// datasets go into the host; import options, the recent projects and "Update Related Data in Project".
class DatabaseBrowserController : public DefaultAlgorithmController
{
    Q_OBJECT

public:
    explicit DatabaseBrowserController(DatabaseBrowserAlgorithm* algorithm);
    ~DatabaseBrowserController() override;

    void init() override;
    void onCompute() override;

    DatabaseBrowserSession* session() const { return m_session.get(); }
    QMainWindow* databaseWindow() const { return m_databaseWindow.get(); }
    Database::DatabaseView* databaseView() const { return m_databaseView; }
    QListWidget* recentProjects() const { return m_recentProjects; }
    QPushButton* updateRelatedButton() const { return m_updateRelatedButton; }
    QGroupBox* importOptionsBox() const { return m_importOptionsBox; }
    DatabaseBrowserSession::ImportOptions importOptions() const;

private:
    /// Browser window, loader and sort filter go while the project they point to is still open.
    void closeProject();
    void showDatabaseWindow();
    void loadNewDataSet(DataDescriptor& descriptor);

    DatabaseBrowserAlgorithm* m_algorithm;
    std::unique_ptr<DatabaseBrowserSession> m_session;
    QGroupBox* m_importOptionsBox = nullptr;
    QCheckBox* m_imageDataOnlyBox = nullptr;
    QCheckBox* m_replaceModeBox = nullptr;
    QCheckBox* m_relatedDataBox = nullptr;
    QPushButton* m_updateRelatedButton = nullptr;
    QListWidget* m_recentProjects = nullptr;
    std::unique_ptr<ProjectSortFilter> m_sortFilter;
    std::unique_ptr<ThumbnailLoader> m_thumbnailLoader;
    std::unique_ptr<QMainWindow> m_databaseWindow;
    Database::DatabaseView* m_databaseView = nullptr;
};

}    // namespace Ombrelix
