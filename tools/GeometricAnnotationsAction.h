#pragma once

#include "model/DataSet.h"
#include "sdk/core/Signal.h"
#include "sdk/view/GlObject.h"
#include "tools/AnnotationAction.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/GeometricAnnotationEditing.h"
#include "utils/Utils.h"

#include <QObject>
#include <QPointer>

#include <Eigen/Core>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QGroupBox;
class QItemSelection;
class QMenu;
class QModelIndex;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace Ombrelix {

class BoxAnnotationManipulator;
class GlBox;
class GlPoint;
class GlVolumeView;
class IntAdjusterWidget;
class InteractiveObject;
class OverrideCursor;
namespace Seg {
class LambdaManipulator;
}
namespace Internal {
class CustomVolumeViewHandler;
}
namespace GUI {
class View;
class ViewOverlay;
}

/// The page of the geometric annotations tool.
struct Ui_GeometricAnnotationsAction
{
    QGroupBox* groupBox = nullptr;
    QTreeView* AnnotationsView = nullptr;
    QPushButton* Clear = nullptr;
    QCheckBox* AutoFocusAnnotation = nullptr;
    QGroupBox* GroupBoxLandmarks = nullptr;
    QPushButton* AddLandmark = nullptr;
    QPushButton* AddAtIntersection = nullptr;
    IntAdjusterWidget* PointSizeSlider = nullptr;
    QCheckBox* ShowNamesCheckBox = nullptr;
    QGroupBox* GroupBoxBoundingBoxes = nullptr;
    QPushButton* AddBoundingBox = nullptr;
    QGroupBox* GroupBoxLines = nullptr;
    QPushButton* AddLineMeasurement = nullptr;
    IntAdjusterWidget* LinePointSizeSlider = nullptr;
    QCheckBox* ShowLineNamesCheckBox = nullptr;
    QCheckBox* ShowLineLengthCeckBox = nullptr;

    void setupUi(QWidget* form);
};

/// The line measurement being added: a dot at its start until the start is fixed, then the measured line to its end.
class GlLineMeasurementToBeAdded : public GlObject
{
public:
    void draw(GlView const& view) override;
    std::string typeName() const override { return "lineMeasurementsToBeAdded"; }

    Eigen::Vector3d colour{1.0, 1.0, 1.0};
    AnnotationActionSharedState::LineSettings settings;
    std::optional<Eigen::Vector3d> start;
    std::optional<Eigen::Vector3d> end;
};

/// The tool "Geometric Annotations": places, selects, moves, retypes and deletes the landmarks, bounding boxes and
/// line measurements of the current frame in the active geometric layer. Everything it shows is rebuilt from the
/// layer's data and its signals. Works with a pointer callback in the 2D and slice views, with face handles on the
/// focused box, and with a handler of the volume view that places landmarks on the rendered surface.
class GeometricAnnotationsAction : public AnnotationAction, public QObject, public SignalReceiver
{
public:
    GeometricAnnotationsAction();
    ~GeometricAnnotationsAction() override;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    bool isProjectCompatible() const override;
    bool isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(DataSet const&) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Geometric Annotations"; }
    QString description() const override { return "Define geometric annotations in the image"; }
    QString docPath() const override { return "annotation.html#geometric"; }
    bool isReadOnly() const override { return false; }
    QWidget* ui(QWidget* parent) override;
    void activate() override;
    void deactivate() override;
    bool inputEvent(QEvent* event) override;

    /// The active type becomes `index`, or 0 when the layer has no such type; gives its colour to the cursors and
    /// previews and shows only the page's group of its kind.
    void setActiveType(unsigned index);
    unsigned activeType() const { return m_activeType; }
    GeometricAnnotationKind activeTypeKind() const;
    /// Adds a box of the active type snapped to the pixel grid's extremes of the two corners, when the active type
    /// is a box type.
    void addBB(Eigen::Vector3d const& a, Eigen::Vector3d const& b);
    /// Deletes the selected annotations of the current frame and clears the focus.
    void removeSelected();
    /// Gives the selected annotations of the current frame type `type` (they move to the end of the frame's list).
    void changeTypeOfSelected(unsigned long type);
    /// Frame indices of the selected annotation rows, in the selection's order.
    std::vector<unsigned> getSelectedAnnotationsIds() const;
    /// Rebuilds the annotation rows of the current frame.
    void resetModel();
    /// The context menu of the table for the current selection: "Delete" and, when the selection shares a kind,
    /// "Change Type".
    std::unique_ptr<QMenu> contextMenu();
    void showContextMenu(QPoint const& pos);
    /// Adds a landmark at the crossing of the slice views, if they have one.
    void addLandmarkAtIntersection();
    /// Asks, then removes every annotation of the current frame.
    void clearFrame();

    /// The pointer callback of the 2D and slice views: whether the left button is held, the world point, the view.
    bool pointerEvent(bool held, Eigen::Vector3d const& point, GUI::View& view);

    Ui_GeometricAnnotationsAction const& page() const { return m_ui; }
    QStandardItemModel& model() const { return *m_model; }
    GlPoint& landmarkCursor() const { return *m_landmarkCursor; }
    GlLineMeasurementToBeAdded& linePreview() const { return *m_linePreview; }
    GlBox* previewBox() const { return m_previewBox.get(); }
    GlBox& handleBox() const { return *m_handleBox; }
    BoxAnnotationManipulator& boxManipulator() const { return *m_boxManipulator; }
    /// Whether Space put the tool aside.
    bool suspended() const;

    /// Shown on the slice views while a box drawn in one slice waits for the click that gives it its depth; in two
    /// lines, which the slice views of a laptop's screen hold.
    static constexpr char const* depthHintText = "Click in another view to give the box its depth,\nor press ESC to cancel.";

private:
    friend class Internal::CustomVolumeViewHandler;

    /// What a drawing is made on: the dataset, the geometric layer and the frame. Points clicked on one never make an
    /// annotation of another.
    struct DrawingSite
    {
        DataDescriptor const* dataset = nullptr;
        void const* layer = nullptr;
        unsigned long frame = 0;

        bool operator==(DrawingSite const& other) const { return dataset == other.dataset && layer == other.layer && frame == other.frame; }
        bool operator!=(DrawingSite const& other) const { return !(*this == other); }
    };
    DrawingSite currentSite() const;
    /// Called whenever the dataset, the layer or the frame may have changed: when they did, ends what was being drawn
    /// on the old ones; either way the handles go to the focused box of what is shown now, or away.
    void followSite();
    /// Forgets the box corners, the line's fixed start, a face of the handles being dragged and any drag, with the
    /// previews and the depth hint they show. The add modes stay as they are.
    void endDrawing();
    /// The handles take the focused box of the current frame, or hide when no box of it has the focus.
    void showFocusedBoxHandles();

    DataSet::GeometricAnnotationData* layer() const;
    std::vector<GeometricAnnotationType> const* types() const;
    std::vector<GeometricAnnotation> const* currentAnnotations() const;
    unsigned long currentFrame() const;
    void addAnnotation(GeometricAnnotation annotation);

    bool landmarkEvent(bool held, Eigen::Vector3d const& point, GUI::View& view);
    bool boxEvent(bool held, Eigen::Vector3d const& point, GUI::View& view);
    bool lineEvent(bool held, Eigen::Vector3d const& point, GUI::View& view);
    bool grabLine(Eigen::Vector3d const& point, GUI::View& view);
    void updateCursor(bool held, bool hovered, bool dragging);
    void updatePreviewBox(Eigen::Vector3d const& a, Eigen::Vector3d const& b);
    void takeOverBox(Geometry::AlignedBox const& box);
    void handleBoxEdited();
    void placeLandmarkIn3D(Eigen::Vector3d const& point);

    void addToViews(GlObject* object, bool slicesOnly);
    void removeFromViews(GlObject* object);
    void setSuspended(bool suspended);
    void forgetBoxCorners();
    /// Shows the box or line being drawn (with its cursor and hint) while its add mode is on, or takes it away.
    void showUnfinished(bool show);
    /// Puts the depth hint on the slice views, or takes it away.
    void showDepthHint(bool show);
    void refreshLineSettings();
    void reduceSelection();
    QStandardItem* typeRow(unsigned long type) const;
    QStandardItem* appendRow(QStandardItem* typeItem, unsigned long type, int number);
    void renumber(QStandardItem* typeItem, unsigned long type);
    void selectRow(QStandardItem* row);
    void onFocusChanged();
    void onAnnotationAdded(GeometricAnnotation const& annotation, unsigned long frame, unsigned long index);
    void onAnnotationRemoved(GeometricAnnotation const& annotation, unsigned long frame, unsigned long index);
    void onSelectionChanged(QItemSelection const& selected);
    void centerViewsOn(GeometricAnnotation const& annotation);
    void replaceFrame(std::vector<GeometricAnnotation> frame);

    Ui_GeometricAnnotationsAction m_ui;
    QPointer<QWidget> m_page;
    std::unique_ptr<QStandardItemModel> m_model;

    unsigned m_activeType = 0;
    std::optional<std::size_t> m_draggedLandmark;
    std::optional<GeometricEditing::LineGrab> m_draggedLine;
    std::array<std::optional<Eigen::Vector3d>, 3> m_corners;
    /// Where the box corners, the line's start and the handles were taken.
    DrawingSite m_site;
    std::vector<std::pair<GUI::View*, GUI::ViewOverlay*>> m_depthHints;
    bool m_pressed = false;
    Eigen::Vector3d m_planeNormal{0.0, 0.0, 1.0};
    /// Where the second corner goes with the depth click: per unit along the normal (see `depthDirection`).
    Eigen::Vector3d m_depthDirection{0.0, 0.0, 1.0};

    std::unique_ptr<GlPoint> m_landmarkCursor;
    std::unique_ptr<GlLineMeasurementToBeAdded> m_linePreview;
    std::unique_ptr<GlPoint> m_cornerCursor;
    std::unique_ptr<GlBox> m_previewBox;
    std::unique_ptr<GlBox> m_handleBox;
    std::unique_ptr<BoxAnnotationManipulator> m_boxManipulator;
    std::unique_ptr<Seg::LambdaManipulator> m_pointer;
    std::unique_ptr<InteractiveObject> m_pointerObject;
    std::unique_ptr<InteractiveObject> m_boxObject;
    Internal::CustomVolumeViewHandler* m_volumeHandler = nullptr;
    std::unique_ptr<OverrideCursor> m_cursor;
    Utils::AutoDisconnectSignals m_dataConnections;
};

}    // namespace Ombrelix
