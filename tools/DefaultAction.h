#pragma once

#include "sdk/core/Signal.h"
#include "tools/AnnotationAction.h"
#include "tools/LabelStatisticsWidget.h"
#include "tools/LabelStatisticsWorkers.h"

#include <QObject>

#include <memory>
#include <vector>

class QComboBox;
class QCheckBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace Ombrelix {

class InteractiveObject;
namespace Seg {
class LambdaManipulator;
}
class FrameSelector;
class SharedImageSet;
class TagSelector;

/// The tool "Pointer": looks at a dataset without painting it. Its page chooses the view kinds and layout of the
/// display, marks frames as annotated even when empty, edits the dataset's comment and tags, shows per-label
/// statistics of the image under the active layers (computed at once for small images, by background workers for
/// large ones) and the image's patient, study and series information.
class DefaultAction : public QObject, public AnnotationAction, public SignalReceiver
{
    Q_OBJECT

public:
    using StatisticsWidget = LabelStatisticsWidget;

    DefaultAction();
    ~DefaultAction() override;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    bool isProjectCompatible() const override { return true; }
    bool isProjectCompatible(Flags<Project::ProjectType> const&, bool) const override { return true; }
    bool areActiveLayersCompatible() const override { return true; }
    bool isDataSetCompatible(DataSet const&) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Pointer"; }
    QString description() const override { return "Visualize the current image"; }
    QString docPath() const override { return "annotation.html#pointer"; }
    bool isReadOnly() const override { return true; }
    QWidget* ui(QWidget* parent) override;
    void activate() override;
    void deactivate() override;

    /// Rebuilds the rows of "Image Information" from the image set's patient, study and series fields.
    void updateImageInfo(SharedImageSet const& image);

    /// Rebuilds the statistics widgets for the loaded dataset's active layers; nothing without a dataset.
    void setupStatisticsWidgets();
    /// Computes the statistics of the current frame: at once up to 1,000,000 image values, else by workers.
    void startStatsThreads();
    /// Stops the workers and waits for them; results not yet delivered are dropped.
    void stopStatsThreads();
    void fillTableWithStats(std::unordered_map<int, Utils::Statistics> const& stats, bool isSegmentation);
    StatisticsWidget* segmentationStatsWidget() const;
    StatisticsWidget* boundingBoxStatisticsWidget() const;

    /// The page's controls, for the screen and for tests.
    struct Page
    {
        QWidget* widget = nullptr;
        QToolButton* show2DViews = nullptr;
        QToolButton* showSliceViews = nullptr;
        QToolButton* show3DView = nullptr;
        QComboBox* viewLayout = nullptr;
        QGroupBox* annotatedGroupBox = nullptr;
        QPushButton* singleFrameAnnotated = nullptr;
        QGroupBox* rangeGroupBox = nullptr;
        QCheckBox* onlyOnNonAnnotated = nullptr;
        QPushButton* markRangeAnnotated = nullptr;
        QPushButton* markRangeNotAnnotated = nullptr;
        QLineEdit* commentEdit = nullptr;
        QGroupBox* tagsGroupBox = nullptr;
        QGroupBox* statisticsGroupBox = nullptr;
        QVBoxLayout* statisticsLayout = nullptr;
        QGroupBox* imageInfoGroupBox = nullptr;
        QFormLayout* imageInfoLayout = nullptr;
        TagSelector* tagSelector = nullptr;
        FrameSelector* frameSelector = nullptr;
        QLabel* scalingWarning = nullptr;
        QLabel* statisticsHint = nullptr;
    };
    Page const& page() const { return m_page; }
    /// The hover over a view: names the label under the pointer in a popup while no button is held.
    bool hover(bool leftHeld, bool rightHeld, Eigen::Vector3d const& world, GUI::View& view);
    /// The popup naming the label under the pointer, or null.
    QWidget* labelPopup() const { return m_labelPopup.get(); }
    /// Computations started so far (for tests: one edit starts one).
    int computationsStarted() const { return m_computationsStarted; }
    /// The worker handles kept now.
    std::size_t workerCount() const { return m_workers.handleCount(); }

private:
    void buildPage(QWidget* parent);
    void connectPage();
    void markRange(bool annotated);
    void applyViewKinds();
    /// Whether a view kind other than the button's can show the image and is switched on.
    bool otherViewKindShown(QToolButton const* button) const;
    void followDescriptor(DataDescriptor* descriptor);
    void refreshStatisticsForDataSet();
    void refreshTagsBox();
    int currentFrame() const;
    StatisticsWidget* addStatisticsWidget(QString const& title);
    LabelStatisticsWidget::ImageFacts imageFacts() const;
    std::vector<LabelStatisticsWidget::Entry> entries(bool isSegmentation) const;
    void centreOnRow(StatisticsWidget* widget, int row);

    std::vector<StatisticsWidget*> m_statisticsWidgets;
    LabelStatisticsWorkers m_workers{this};
    Page m_page;
    std::unique_ptr<Seg::LambdaManipulator> m_hoverManipulator;
    std::unique_ptr<InteractiveObject> m_hoverObject;
    std::unique_ptr<QWidget> m_labelPopup;
    std::vector<std::shared_ptr<SignalConnection>> m_dataConnections;
    std::shared_ptr<SignalConnection> m_frameConnection;
    int m_computationsStarted = 0;
};

}    // namespace Ombrelix
