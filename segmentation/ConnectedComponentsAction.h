#pragma once

#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/GlSpline.h"
#include "sdk/view/InteractiveObject.h"
#include "sdk/view/LambdaManipulator.h"
#include "segmentation/ComponentAnalysisWorker.h"
#include "segmentation/ConnectedComponents.h"
#include "segmentation/ConnectedComponentsForm.h"
#include "tools/LabelMapTool.h"
#include "utils/Utils.h"

#include <QObject>
#include <QPoint>

#include <memory>
#include <optional>

class QWidget;

namespace Ombrelix {

/// The tool "Connected Components": splits the shown frame of the active label map into connected components on
/// a worker thread (or takes its labels as components), shows them pale with outlines, lets the user cut them and
/// assign each to a label, and writes the assignment back as one undo level. Components of locked labels stay
/// bound to their label.
class ConnectedComponentsAction : public QObject, public LabelMapTool
{
    Q_OBJECT

public:
    enum class Stage
    {
        Idle = 0,
        Analysing = 1,
        Assigning = 2
    };

    ConnectedComponentsAction();
    ~ConnectedComponentsAction() override;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Connected Components"; }
    QString description() const override { return "Split and clean connected components"; }
    QString docPath() const override { return "annotation.html#connected-components"; }
    QWidget* ui(QWidget* parent) override;
    std::vector<QWidget*> keptInSight() const override;
    void activate() override;
    void deactivate() override;
    bool inputEvent(QEvent* event) override;

    /// Takes the analysis worker's result on the GUI thread (connected queued).
    void analysisFinished(unsigned timestamp);

    void setStage(Stage stage);
    void backToIdle();
    /// Whether an analysis started.
    bool startAnalysis();
    void cancelCurrentAnalysis();
    void finishCurrentAnalysis(std::unique_ptr<ComponentImage> image, int count, ComponentAssignments locked);
    void initFromCurrentLabels();
    void setAssignmentText();
    void refreshColorMap();
    void updateComponentsSizeSuffix();
    void updateResetWarningVisibility();

    /// Gives every unassigned component the label chosen in "Set Unassigned Components to", or its previous label.
    void setUnassignedTo();
    /// Writes the assigned labels into the shown frame of the label map as one undo level.
    void accept();
    /// Cuts the components along the drawn spline.
    void splitFromSpline(GUI::View const& view);
    /// Cuts the components along the plane of the view chosen beside "Split Along".
    void splitAlongSelectedView();
    /// The mouse callback of the tool's manipulator.
    bool mouseCallback(bool primaryHeld, bool secondaryHeld, Eigen::Vector3d const& world, GUI::View& view);

    Stage stage() const { return m_stage; }
    int componentCount() const { return m_componentCount; }
    ComponentAssignments const& assignments() const { return m_assignments; }
    ComponentAssignments const& lockedAssignments() const { return m_lockedAssignments; }
    SharedImageSet const& componentImage() const { return m_componentImage; }
    GlIsolineRenderer const& componentOutline() const { return m_componentOutline; }
    GlSpline const& cutSpline() const { return m_cutSpline; }
    QWidget* hoverPopup() const { return m_hoverPopup.get(); }
    int runningThreads() const { return m_worker.running(); }
    Ui_AnnotationActionConnectedComponents const& form() const { return m_form; }
    LabelSelector* labelSelector() const { return m_labels; }
    /// Where the hover popup and the assignment menu appear; the cursor position unless a test sets one.
    void setPointerPosition(std::optional<QPoint> position) { m_pointerPosition = position; }

private:
    void refillPossibleAssignments();
    void fillSplitViewSelection();
    void showComponentsInViews(bool show);
    void chooseLabelFor(std::uint8_t component);
    void updatePopup(std::optional<std::uint8_t> component);
    void closePopup();
    void showDroppedForRoom(int dropped);
    /// The active layer's labels; empty without one.
    std::vector<PixelwiseLabelType> const& labels() const;
    /// The values of the active layer's labels, by position.
    std::vector<std::uint8_t> labelValues() const;
    /// The label of an assignment, or null when its position lies beyond the active layer's list.
    PixelwiseLabelType const* assignedLabel(std::uint8_t position) const;
    QPoint pointerPosition() const;
    void onDataChanged();
    /// Starts an analysis when Auto-Start is ticked, with Start showing whether one runs.
    void startWhenAutomatic();

    Ui_AnnotationActionConnectedComponents m_form;
    QWidget* m_page = nullptr;
    LabelSelector* m_labels = nullptr;
    Stage m_stage = Stage::Idle;
    int m_analysisCounter = 0;
    int m_expectedTimestamp = 0;
    bool m_analysisPending = false;
    ComponentAnalysisWorker m_worker;
    SharedImageSet m_componentImage;
    int m_componentCount = 0;
    ComponentAssignments m_assignments;
    ComponentAssignments m_lockedAssignments;
    std::unique_ptr<QWidget> m_hoverPopup;
    GlIsolineRenderer m_componentOutline{4.0};
    GlSpline m_cutSpline;
    Seg::LambdaManipulator m_manipulator;
    InteractiveObject m_manipulatorObject{nullptr, &m_manipulator, false};
    bool m_ownChange = false;
    int m_lastNumberBiggest = -1;
    int m_lastMinimumSize = 1;
    Utils::AutoDisconnectSignals m_connections;
    /// The mouse callback's one flag: armed for manual assignment, drawing for a manual cut.
    bool m_pressed = false;
    std::optional<QPoint> m_pointerPosition;
};

}    // namespace Ombrelix
