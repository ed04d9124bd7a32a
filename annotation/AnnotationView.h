#pragma once

#include "annotation/ScreenShortcuts.h"
#include "annotation/WindowingPresets.h"
#include "sdk/core/Configurable.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Signal.h"
#include "sdk/image/DisplayOptions.h"
#include "tools/AnnotationScreen.h"
#include "widgets/GalleryPainter.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

class QLabel;

namespace Ombrelix {

class AnnotationPanel;
class DataControllerHandler;
class DataDescriptor;
class DataSet;
class DisplayOptionsWidgetOverwrite;
class GlBoundingBoxes;
class GlGeometricAnnotationOverlay;
class GlIsolineRenderer;
class GlLandmarks;
class GlLineMeasurements;
class LayerSelector;
class NotchedScrollBar;
class Project;
class ProjectSortFilter;
class SharedImage;
class ThumbnailLoader;
class TransferFunctionDisplayWidget;
struct Ui_Annotation;
template <class T>
class GalleryWidget;

namespace GUI {
class QtDisplayWidget;
class RadiologyDisplay;
}    // namespace GUI

/// The screen on which one dataset of the project is annotated: the multi-view display with the screen's own view
/// handlers, the tool panel, the display options (window/level, interpolation, label-map visibility and opacity,
/// layers, related data), the frame bar, a small gallery of the datasets and the data controllers. It follows the
/// project's current dataset; its keyboard and mouse shortcuts are decided by `ScreenShortcuts`.
class AnnotationView : public QWidget, public SignalReceiver, public Configurable, public AnnotationScreen, private ScreenShortcuts::Screen
{
public:
    using WindowingPreset = Ombrelix::WindowingPreset;

    /// `annotationOnly`: the quick-annotation window's mode, without gallery and with a restricted tool panel.
    AnnotationView(Project& project, ProjectSortFilter& sortFilter, ThumbnailLoader& thumbnailLoader, bool annotationOnly, QWidget* parent = nullptr);
    ~AnnotationView() override;

    /// Keys under the group the main window passes ("annotation" of the project's uiSettings).
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    void dataLoaded(DataSet& set);
    void dataUnloaded(DataSet& set);
    void refreshDisplayOptions();
    void refreshDisplayOptionsFromSharedState();
    void updateDataVisualization();
    void thumbnailLoaded(QString const& path, QString const& key);
    void resetViews(bool animate);
    void setGeometricAnnotationsVisible(bool visible) override;
    bool geometricAnnotationsVisible() const { return m_geometricAnnotationsVisible; }

    void updateWindowingPresets();
    void addWindowingPreset(DisplayOptions2d::WindowLevelPreset preset, bool forModality);
    WindowingPresetStore& windowingPresets() { return m_windowingPresets; }
    /// Writes the modality presets added on a remote project that the server does not hold yet into its metadata;
    /// the error says why they were not stored (they stay pending). Nothing to do elsewhere.
    Utils::Expected<void> storePendingRemotePresets();
    /// What the user is to be told without being stopped (the presets a dataset switch could not store on the server),
    /// once for each reason.
    Signal<std::string> noticeRaised;

    /// The screen's shortcuts, then the tool panel; true when the event was used.
    bool inputEvent(QEvent* event);
    /// A key that rose unused from a widget of this screen, here or in a window that shows the screen's parts (quick
    /// annotation): `inputEvent`, unless it came from the display widget, whose filter gave it there already; true
    /// when it was used.
    bool takeUnusedKey(QKeyEvent* event);

    DataSet* currentDataSet() const { return m_currentDataSet; }
    GUI::RadiologyDisplay& display() const { return *m_display; }
    GUI::QtDisplayWidget* displayWidget() const { return m_displayWidget; }
    AnnotationPanel& panel() const { return *m_panel; }
    NotchedScrollBar* frameScrollBar() const { return m_frameScrollBar; }
    GalleryWidget<DataDescriptor>* gallery() const { return m_gallery; }
    TransferFunctionDisplayWidget* windowLevelWidget() const { return m_windowLevelWidget; }
    DataControllerHandler& dataControllers() const { return *m_dataControllerHandler; }
    Ui_Annotation const& form() const { return *m_form; }
    double relatedBlend() const override { return m_relatedBlend; }
    /// The frame bar's marks of the screen itself (tools may set their own).
    std::function<std::pair<bool, QColor>(int)> const& notchColorFunction() const { return m_notchColorFunction; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    /// Whether the key event is the one the display widget's filter just handled without using it; forgets it.
    bool cameFromDisplay(QEvent const* event);
    // What the shortcuts act on.
    bool hasDataSet() const override { return m_currentDataSet != nullptr; }
    void applyWindowLevelPreset(int index) override;
    void toggleMaximizedView(int index) override;
    int currentFrame() const override;
    int frameCount() const override;
    void setCurrentFrame(int frame) override;
    int pageStep() const override;
    void stepGallery(bool left) override;
    void resetViews() override { resetViews(true); }
    void centerSliceViews() override;
    void toggleLabelDisplay() override;
    void startWindowToSelection() override;
    void setRelatedBlend(double blend) override;
    bool forwardToPanel(QEvent* event) override;
    void redraw() override;

    void buildDisplay();
    void buildGallery();
    void foldDisplayOptionsWhereLow();
    /// The focused frame of the shown dataset's image, or null.
    SharedImage* shownImage() const;
    /// Lays the display out at the widget's size; false while the widget is hidden or has no size.
    bool layOutDisplay();
    /// Fits the image into the slice views at the sizes a changed layout gives them.
    void fitViewsToLayout();
    void connectProject();
    void connectWidgets();
    void applySettings();
    void refreshGallery();
    /// Opens the dataset of a gallery tile.
    void openFromGallery(DataDescriptor& descriptor);
    void refreshRelatedCheckBoxes();
    void onFocusedFrameChanged();
    /// The remote project's server metadata, read behind a busy dialog; empty when the user cancelled.
    std::optional<Utils::Expected<QJsonObject>> readRemoteMetaData() const;
    void loadRemotePresets();
    /// Stores the pending presets at unload and tells the user once why they were not stored.
    void writeBackRemotePresets();
    void dropDataSetConnections();
    /// The three overlays of geometric annotations, boxes first and landmarks on top.
    std::vector<GlGeometricAnnotationOverlay*> geometricOverlays() const;

    Project& m_project;
    ProjectSortFilter& m_sortFilter;
    DataSet* m_currentDataSet = nullptr;
    std::unique_ptr<GlIsolineRenderer> m_isolineRenderer;
    std::unique_ptr<GlLandmarks> m_landmarks;
    std::unique_ptr<GlLineMeasurements> m_lineMeasurements;
    std::unique_ptr<GlBoundingBoxes> m_boundingBoxes;
    bool m_geometricAnnotationsVisible = true;
    std::unique_ptr<Ui_Annotation> m_form;
    std::unique_ptr<GUI::RadiologyDisplay> m_display;
    GUI::QtDisplayWidget* m_displayWidget = nullptr;
    NotchedScrollBar* m_frameScrollBar = nullptr;
    std::unique_ptr<AnnotationPanel> m_panel;
    LayerSelector* m_layerSelector = nullptr;
    /// Over the empty views while no dataset is open: how to open one.
    QLabel* m_noDataSetHint = nullptr;
    /// What the hint says while no dataset is open or opening.
    QString m_noDataSetText;
    DefaultGalleryPainter m_galleryPainter;
    GalleryWidget<DataDescriptor>* m_gallery = nullptr;
    TransferFunctionDisplayWidget* m_windowLevelWidget = nullptr;
    std::unique_ptr<DataControllerHandler> m_dataControllerHandler;
    std::unique_ptr<DisplayOptionsWidgetOverwrite> m_displayOptionsOverwrite;
    WindowingPresetStore m_windowingPresets;
    /// Why the presets were not stored at the last unload, as the user was told; empty once they are stored.
    std::string m_presetsNotStoredTold;
    /// The group read last: written back with what this screen writes, so keys it does not know survive a save.
    Properties m_storedState;
    double m_relatedBlend = 0.5;
    std::unique_ptr<QTimer> m_galleryKeyTimer;
    bool m_galleryKeyLeft = false;
    ScreenShortcuts m_shortcuts;
    std::function<std::pair<bool, QColor>(int)> m_notchColorFunction;
    /// The shown dataset still has to be fitted into the views once they are laid out.
    bool m_resetPending = false;
    /// The key event the display widget's filter just handled without using it (compared, never dereferenced).
    QEvent const* m_keyFromDisplay = nullptr;
    /// Connections to the shown dataset, its image and its display options; dropped with the dataset.
    std::vector<std::shared_ptr<SignalConnection>> m_dataSetConnections;
    /// The related image's preset and redraw connections, renewed with the related image.
    std::vector<std::shared_ptr<SignalConnection>> m_relatedConnections;
    /// Whether the user folded or unfolded the display options; until then they follow the panel's height.
    bool m_displayOptionsChosen = false;
};

}    // namespace Ombrelix
