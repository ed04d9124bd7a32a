#pragma once

#include "sdk/core/Signal.h"
#include "sdk/seg/Contour.h"
#include "sdk/view/LambdaManipulator.h"
#include "segmentation/ActiveContourUndos.h"
#include "segmentation/ContourDrawing.h"
#include "segmentation/ContourStoreOperations.h"
#include "segmentation/DrawContourForm.h"
#include "segmentation/PropagationDirection.h"
#include "tools/LabelMapTool.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QTableWidgetItem;

namespace Ombrelix {

class FrameSelector;
class GlPolyLine;
class InteractiveObject;
class LabelMapEdit;
class PointBasedAnnotationManipulator;
class SharedImageSet;

namespace Contouring {
class InstanceImage;
}
namespace Seg {
class ContoursStorageComponent;
}

/// The tool "Draw Contour": closed and open contours of the active label drawn in the views, kept in the label
/// map's contour store (so they ride with the label map, its files and its undo levels), listed, picked again for
/// editing, traced from the label map, exchanged as files and propagated between hand-drawn key frames. On 2D
/// images an accepted contour is rasterised into its frame; on volumes contours stay vector annotations.
///
/// Every change of contours and label map goes through one `LabelMapEdit`, which records one undo level. The contour
/// being drawn is a `ContourDrawing`, the work on the store and the label map is `ContourStoreOperations`; the tool
/// wires them to its page, the views and the events.
class DrawContourAction : public LabelMapTool
{
public:
    using ActiveContourUndos = Ombrelix::ActiveContourUndos;

    DrawContourAction();
    ~DrawContourAction() override;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Draw Contour"; }
    QString description() const override { return "Draw structures using splines"; }
    QString docPath() const override { return "annotation.html#draw-contour"; }
    QWidget* ui(QWidget* parent) override;
    std::vector<QWidget*> keptInSight() const override;
    void activate() override;
    void deactivate() override;
    bool inputEvent(QEvent* event) override;

    // Drawing and editing.
    void draw();
    void accept();
    /// Keeps a finished closed loop or smart spline as the closed spline through its points (the smart spline's
    /// control points along the edges) and accepts it; the type list keeps showing the type drawn.
    void acceptAsClosedSpline();
    void discard();
    void startDrawContour(std::vector<Eigen::Vector3d> const& points);
    bool updateContour(Seg::Contour& contour);
    void finalizeDrawContour(bool accept);
    std::string generateContourName(Seg::Contour const& contour) const;
    void updatePreview();
    void showPreview();
    void hidePreview();
    void updatePreviewColor();
    void setSkipFactor(int value);
    void setPropagationDirection(PropagationDirection direction);

    // The list and picking.
    void updateContourTable();
    void retrieveContour(int row);
    void syncContour2GUIState();
    int comboBoxIndexFromType(Seg::Contour::Type type) const;
    bool onMouseMoved(bool click, bool secondFlag, Eigen::Vector3d const& world, GUI::View const& view);
    Seg::Contour* getContourFromTableItem(QTableWidgetItem const* item) const;
    void setCreationMode(QTableWidgetItem const* item, Seg::Contour::CreationMode mode);

    // Store, files, label maps, propagation.
    void removeContour();
    void removeAllContours(bool onlyActive);
    void exportContours(std::string const& path);
    void importContours(std::string const& path);
    void generateContours();
    void generateContours(std::vector<std::uint8_t> const& labels, std::pair<int, int> range);
    void writeContoursToFrame(int frame, LabelMapEdit& edit);
    void removeContourSegmentation(std::vector<Seg::Contour const*> contours, int frame, LabelMapEdit& edit);
    void propagateContours();
    std::pair<int, int> getBoundariesForPropagation(std::string const& name, int label) const;
    void waitForInstanceImage();

    // State for tests and the page.
    Ui_AnnotationActionDrawContour const& form() const { return m_form; }
    LabelSelector* labelSelector() const { return m_labels; }
    FrameSelector* generationFrames() const { return m_generationFrames; }
    FrameSelector* clearingFrames() const { return m_clearingFrames; }
    Seg::ContoursStorageComponent* contourStore() const { return m_store; }
    Seg::Contour* selectedContour() const { return m_drawing.selected(); }
    int selectedIndex() const { return m_drawing.selectedIndex(); }
    bool isDrawing() const { return m_drawing.isDrawing(); }
    bool isPreviewReady() const { return m_drawing.isPreviewReady(); }
    PointBasedAnnotationManipulator* drawingManipulator() const { return m_drawing.manipulator(); }
    GlPolyLine* currentAnnotation() const { return m_drawing.annotation(); }
    SharedImageSet* previewImage() const { return m_drawing.preview(); }
    ActiveContourUndos const& activeContourUndos() const { return m_drawing.undos(); }
    Contouring::InstanceImage& instanceImage() const { return *m_instanceImage; }
    std::unordered_map<Seg::Contour*, std::shared_ptr<GlPolyLine>> const& volumeAnnotations() const { return m_volumeAnnotations; }
    QWidget* hoverPopup() const { return m_hoverPopup.get(); }
    PropagationDirection propagationDirection() const { return m_direction; }

private:
    void updateWidgetsState();
    ContourDrawing::Settings drawingSettings() const;
    void showOperation(QString const& operation);
    void connectPage();
    void onManipulatorFinished();
    void onFocusChanged(int frame);
    void onLabelSettingsChanged();
    void onTypeChanged();
    void onSettingChanged();
    void activeContourUndoStep(bool redo);
    void showTableContextMenu(QPoint const& position);
    void afterUndoRestored();
    std::optional<ContourStoreOperations> storeOperations() const;
    void findStore(bool create);
    void addAnnotation(GlPolyLine* annotation) const;
    void removeAnnotation(GlPolyLine* annotation) const;
    /// The annotation of a type, by default the one chosen in the type list.
    std::shared_ptr<GlPolyLine> createAnnotation(std::vector<Eigen::Vector3d> const& points, QString const& typeText) const;
    void colourAnnotation(GlPolyLine& annotation, int labelValue) const;
    void makePreviewImage(double outlineThickness);
    void addDrawingManip();
    void removeDrawingManip();
    void addHoverManipulator();
    void removeHoverManipulator();
    /// Takes the drawing's objects out of the views and releases them; `annotationStays` keeps the annotation shown.
    void releaseDrawing(bool annotationStays);
    void requestInstanceUpdate(std::vector<int> const& frames);
    SharedImageSet* labelMap() const;
    int focusedFrame() const;
    std::optional<int> activeLabelValue() const;
    QString labelName(int value) const;

    Ui_AnnotationActionDrawContour m_form;
    QWidget* m_page = nullptr;
    LabelSelector* m_labels = nullptr;
    FrameSelector* m_generationFrames = nullptr;
    FrameSelector* m_clearingFrames = nullptr;
    ContourDrawing m_drawing;
    bool m_multiFrame = false;
    bool m_volume = false;
    Seg::LambdaManipulator m_hoverManipulator;
    std::unique_ptr<InteractiveObject> m_hoverWrapper;
    std::unique_ptr<QWidget> m_hoverPopup;
    std::unique_ptr<Contouring::InstanceImage> m_instanceImage;
    PropagationDirection m_direction = PropagationDirection::Forward;
    std::unordered_map<Seg::Contour*, std::shared_ptr<GlPolyLine>> m_volumeAnnotations;
    Seg::ContoursStorageComponent* m_store = nullptr;
    std::vector<std::shared_ptr<SignalConnection>> m_activeConnections;
    std::shared_ptr<SignalConnection> m_undoConnection;
};

}    // namespace Ombrelix
