#pragma once

#include "model/ThumbnailLoader.h"
#include "sdk/algorithm/AlgorithmController.h"
#include "sdk/core/Signal.h"
#include "sdk/image/DataList.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QSlider;

namespace Ombrelix {

class AnnotationPanel;
class Data;
class ApplicationController;
class DataDescriptor;
class DataSet;
class DisplayWidgetMulti;
class GlIsolineRenderer;
class Project;
class SegmentationPanelAlgorithm;
class SegmentProjectDataAlgorithm;
class SharedImageSet;

/// The host's segmentation toolbox: the annotation panel over the host's image and label map (lent to an
/// in-memory project), or over the current data set of a local project, with an opacity control and label
/// outlines in the host's views. Closing hands the result to the host or saves it to the project.
class SegmentationPanelController : public QWidget, public AlgorithmController, public SignalReceiver
{
    Q_OBJECT

public:
    explicit SegmentationPanelController(SegmentationPanelAlgorithm* algorithm);
    ~SegmentationPanelController() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void init() override;
    void onSelectedDataChanged(DataList const& selection);

    AnnotationPanel* panel() const { return m_panel.get(); }
    DataSet* dataSet() const { return m_dataSet; }
    Project* project() const;
    GlIsolineRenderer* outlines() const { return m_outlines.get(); }
    QSlider* opacitySlider() const { return m_opacitySlider; }
    QLabel* percentLabel() const { return m_percentLabel; }

signals:
    void labelContentChanged();

public slots:
    void onAddImage(SharedImageSet* image);
    void onLoadImage(QString name);

private:
    struct ProjectRelease
    {
        void operator()(Project* project) const;
    };

    bool initPlainMode();
    bool initProjectMode();
    void finishInit();
    void showOutlines();
    void onOpacityChanged(int value);
    void toggleOutlines();
    void dataSetUnloading(DataSet& dataSet);
    void followDataSet(DataSet& dataSet);
    void hostDataRemoved(Data* data);
    std::unique_ptr<SharedImageSet> closePlainMode();
    void closeProjectMode();
    DataList dataOf(DataSet const& dataSet) const;

    SegmentationPanelAlgorithm* m_algorithm;
    SegmentProjectDataAlgorithm* m_projectData;
    ApplicationController& m_host;
    DisplayWidgetMulti& m_display;
    ThumbnailLoader m_thumbnailLoader{256, false};
    std::unique_ptr<Project, ProjectRelease> m_project;
    DataDescriptor* m_descriptor = nullptr;
    DataSet* m_dataSet = nullptr;
    std::unique_ptr<AnnotationPanel> m_panel;
    std::unique_ptr<GlIsolineRenderer> m_outlines;
    QLabel* m_percentLabel = nullptr;
    QSlider* m_opacitySlider = nullptr;
    bool m_imageDeleted = false;
    bool m_labelMapDeleted = false;
    bool m_busy = false;
    std::shared_ptr<SignalConnection> m_focusConnection;
    std::shared_ptr<SignalConnection> m_timestampConnection;
};

}    // namespace Ombrelix
