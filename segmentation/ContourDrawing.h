#pragma once

#include "sdk/seg/Contour.h"
#include "segmentation/ActiveContourUndos.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {

class GlIsolineRenderer;
class GlPolyLine;
class InteractiveObject;
class LabelDataComponent;
class PointBasedAnnotationManipulator;
class SharedImage;
class SharedImageSet;

namespace Seg {
class ContoursStorageComponent;
}

/// The contour the contour tool draws or edits: the stored contour it changes (the selection), the annotation that
/// shows it and the manipulator that moves its points, the preview of the voxels it will cover, and the states it
/// went through while it was drawn. It knows no views: the tool puts the annotation, the manipulator and the
/// preview into them.
class ContourDrawing
{
public:
    /// What the page says about the next contour.
    struct Settings
    {
        QString typeText;
        bool refine = false;
        int refineMargin = 10;
        int radius = 10;
        int adaptiveness = 50;
    };

    /// What one finished editing step asks of the tool.
    struct Step
    {
        /// A finished loop or smart spline, to be kept as a closed spline.
        bool acceptAsClosedSpline = false;
        /// The contour became hand-drawn again: the list shows another creation mode.
        bool becameManual = false;
        bool previewDue = false;
    };

    /// What an undo or redo step restored.
    enum class Restored
    {
        Nothing,
        /// A state in which points were still being placed: the tool places points again.
        Placing,
        Editing
    };

    ContourDrawing();
    ~ContourDrawing();
    ContourDrawing(ContourDrawing const&) = delete;
    ContourDrawing& operator=(ContourDrawing const&) = delete;

    /// The default name: the label's name and the count of the frame's contours of the label, this one included.
    static std::string generateContourName(Seg::Contour const& contour, Seg::ContoursStorageComponent const* store, int frame,
                                           std::string const& labelName);

    Seg::Contour* selected() const { return m_selected; }
    /// The selected contour's index within its frame's list; -1 without one.
    int selectedIndex() const { return m_selectedIndex; }
    void select(Seg::Contour* contour, int index);
    /// No contour selected, and none of its states kept.
    void clearSelection();
    void clearUndos() { m_undos.clear(); }
    /// The frame the contour is drawn in.
    int currentFrame() const { return m_currentFrame; }
    void setCurrentFrame(int frame) { m_currentFrame = frame; }

    /// Writes the annotation's points and the page's settings into a contour; false, changing only the points,
    /// without an active label.
    bool updateContour(Seg::Contour& contour, Settings const& settings, std::optional<int> activeLabel) const;

    bool isDrawing() const { return m_drawing; }
    bool isPreviewReady() const { return m_previewReady; }
    GlPolyLine* annotation() const { return m_annotation.get(); }
    std::shared_ptr<GlPolyLine> const& sharedAnnotation() const { return m_annotation; }
    void setAnnotation(std::shared_ptr<GlPolyLine> annotation) { m_annotation = std::move(annotation); }
    PointBasedAnnotationManipulator* manipulator() const { return m_manipulator; }
    InteractiveObject* manipulatorObject() const { return m_manipulatorObject.get(); }
    SharedImageSet* preview() const { return m_preview.get(); }
    GlIsolineRenderer* previewOutline() const { return m_previewOutline.get(); }
    ActiveContourUndos const& undos() const { return m_undos; }
    bool tooShort() const { return m_selected && m_selected->points.size() <= 2; }

    /// Lets the manipulator and the preview go (before the annotation the manipulator edits is replaced).
    void releaseManipulator();
    /// Starts drawing through the annotation's points with the manipulator its kind needs (a smart spline follows
    /// the edges of `image`): placing points when there are none, else adjusting them. False without annotation.
    bool start(std::vector<Eigen::Vector3d> const& points, std::shared_ptr<SharedImage> image);
    /// Keeps the selected contour's state as the first of the drawing (after `start` with points).
    void recordStart();
    /// The preview starts as a copy of the label map's frame, outlined with lines of the thickness; none without a
    /// label map.
    void makePreview(SharedImageSet const* labelMap, int frame, double outlineThickness);
    /// The label map's frame with the unlocked voxels under the selected contour set to 255 (on volumes only for
    /// open contours); false, computing nothing, without drawing.
    bool updatePreview(SharedImageSet const& reference, SharedImageSet const& labelMap, int frame, std::array<bool, 256> const& locked,
                       bool volume);
    /// The preview's 255 shows the label as the label map does; `layerColour` stands in for a label the label map
    /// does not configure.
    void colourPreview(LabelDataComponent const& labelConfigs, int label, std::optional<Eigen::Vector4d> const& layerColour);
    /// Ends the drawing: annotation, manipulator and preview go, the selection stays.
    void release();

    /// The selected contour follows the annotation's points.
    void followAnnotation();
    /// Records a finished editing step.
    Step finishStep();
    /// A loop or smart spline becomes the closed spline through its points (a smart spline's control points); false
    /// without a drawing.
    bool convertToClosedSpline();

    /// Steps back or forward through the states of the contour being drawn.
    Restored undoStep(bool redo);
    /// Whether a redo step has a state to go to.
    bool canRedo() const;

private:
    Seg::Contour* m_selected = nullptr;
    int m_selectedIndex = -1;
    int m_currentFrame = 0;
    bool m_drawing = false;
    bool m_previewReady = false;
    std::shared_ptr<GlPolyLine> m_annotation;
    PointBasedAnnotationManipulator* m_manipulator = nullptr;
    std::unique_ptr<InteractiveObject> m_manipulatorObject;
    std::unique_ptr<SharedImageSet> m_preview;
    std::unique_ptr<GlIsolineRenderer> m_previewOutline;
    ActiveContourUndos m_undos;
};

}    // namespace Ombrelix
