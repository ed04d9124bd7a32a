#pragma once

#include "model/DatasetSortFilter.h"
#include "sdk/core/Configurable.h"
#include "sdk/core/Signal.h"
#include "widgets/GalleryPainter.h"
#include "widgets/GroupingGalleryWidget.h"

#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QSplitter;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;

namespace Ombrelix {

class AutoStretchImage;
class DataDescriptor;
class DatasetLicenseFilter;
class LabelOverlay;
class LayerSelector;
class Project;
class ProjectSortFilter;
class TagFilterDropDown;
class TagSelector;
class ThumbnailLoader;

namespace Database {

/// The first screen of a project window: the window's sorted, filtered dataset list as a (grouped) thumbnail
/// gallery under a bar of sort, grouping and filter controls, with a preview panel beside it and a thumbnail-size
/// bar below. Activating a dataset hands it to `annotateCallback`.
class DatabaseView : public QWidget, public SignalReceiver, public Configurable
{
public:
    DatabaseView(Project& project, ProjectSortFilter& sortFilter, ThumbnailLoader& thumbnailLoader, QWidget* parent = nullptr);
    ~DatabaseView() override;

    /// Opens a dataset for annotation; by default loads it under a progress dialog.
    std::function<void(DataDescriptor&)> annotateCallback;
    /// The share link of the project with a dataset; "Copy share link" puts it on the clipboard. The application
    /// hands it in (the link format lives above this screen); without it the entry does nothing.
    std::function<QString(DataDescriptor const&)> shareLink;

    /// The edge of a gallery tile in pixels (100 to 600).
    int thumbnailSize() const;
    void updateNumberDataSets();
    void thumbnailLoaded(QString const& path, QString const& id);

    /// The filter bar's predicate rebuilt from saved settings, without widgets; empty when it cannot be built.
    static DatasetFilterFunction filterFunctionFromProperties(Project const& project, Properties const* settings);
    void updateFilter();
    void updateSort();

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    GroupingGalleryWidget<DataDescriptor>& gallery() const { return *m_gallery; }
    /// The loader whose thumbnails the tiles show.
    ThumbnailLoader& thumbnailLoader() const { return m_thumbnailLoader; }
    /// The context menu for the current selection, as it pops up (owned by the view).
    QMenu* buildContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setupUI();
    void setupSignals();
    void applyThumbnailSize();
    void regroup();
    void resetGalleries();
    void repaintTiles(DataDescriptor const* descriptor);
    void onSelectionChanged();
    /// No context menu opens without a selection.
    void refreshContextMenuPolicy();
    void updatePreviewPanel();
    /// After another user's change of the layers or tags: at once when the screen shows, else when it next shows.
    void updatePreviewPanelWhenShown();
    void addPreviewLicenseChooser(int row);
    void addPreviewTagEditor();
    void refreshPanelData();
    void onPreviewItemChanged(QTableWidgetItem* item);
    void appendTagSortItems();
    void maybeDeleteDescriptors();
    void addCommandsTo(QMenu& menu);

    Project& m_project;
    ProjectSortFilter& m_sortFilter;
    ThumbnailLoader& m_thumbnailLoader;
    DefaultGalleryPainter m_galleryPainter;
    GroupingGalleryWidget<DataDescriptor>* m_gallery = nullptr;
    LabelOverlay* m_overlayLabel = nullptr;
    DataDescriptor* m_previewedDescriptor = nullptr;
    AutoStretchImage* m_previewImage = nullptr;
    TagFilterDropDown* m_tagFilter = nullptr;
    DatasetLicenseFilter* m_licenseFilter = nullptr;
    LayerSelector* m_layerSelector = nullptr;
    QTableWidgetItem* m_previewNameItem = nullptr;
    QTableWidgetItem* m_previewCommentsItem = nullptr;
    /// Replaced on every rebuild of the preview panel.
    TagSelector* m_previewTagSelector = nullptr;
    QComboBox* m_previewLicenseBox = nullptr;

    QComboBox* m_sort = nullptr;
    QToolButton* m_reverse = nullptr;
    QLabel* m_groupLabel = nullptr;
    QComboBox* m_groupComboBox = nullptr;
    QLineEdit* m_textFilter = nullptr;
    QComboBox* m_annotationFilter = nullptr;
    QComboBox* m_commentFilter = nullptr;
    QLabel* m_countsLabel = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_previewPanel = nullptr;
    QLabel* m_previewEmptyLabel = nullptr;
    QWidget* m_previewScrollArea = nullptr;
    QLayout* m_previewScrollLayout = nullptr;
    QTableWidget* m_previewTable = nullptr;
    QCheckBox* m_showLabelMaps = nullptr;
    QSlider* m_thumbnailSlider = nullptr;
    bool m_fillingPreview = false;
    bool m_previewOutdated = false;
};

}    // namespace Database
}    // namespace Ombrelix
