#pragma once

#include "sdk/core/Expected.h"
#include "tools/BrushAction.h"
#include "utils/Utils.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class QCheckBox;
class QProgressBar;
class QPushButton;

namespace Ombrelix {

class Progress;
class SharedImageSet;

namespace Seg {
class WatershedTool;
}

/// How the page shows the end of a watershed computation.
struct WatershedStopDisplay
{
    /// The progress bar's format; empty keeps it.
    QString format;
    /// The style variable of the bar's colour.
    char const* colour;
    bool completed;
};
WatershedStopDisplay watershedStopDisplay(int reason);

/// The tool "Interactive Segmentation": brush scribbles of labels and of background seeds (value 253, painted with
/// the selector's "Background" row) grow by a seeded watershed over the image into a preview, which "Accept Result"
/// writes into the label map as one undo level. With "Auto-Run Segmentation" a computation starts 200 ms after the
/// last stroke. Background seeds never reach a saved label map: every save strips them, leaving a frame or the tool
/// clears them.
class InteractiveSegAction : public QObject, public BrushAction
{
    Q_OBJECT

public:
    InteractiveSegAction();
    ~InteractiveSegAction() override;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    void init() override;
    QIcon icon() const override;
    QString text() const override { return "Interactive Segmentation"; }
    QString description() const override { return "Propagate scribbles to the whole label map"; }
    QString docPath() const override { return "annotation.html#interactive-segmentation"; }
    QWidget* ui(QWidget* parent) override;
    /// The "Interactive Segmentation" group: its run and accept buttons.
    std::vector<QWidget*> keptInSight() const override;
    void activate() override;
    void deactivate() override;

    /// Pushes the preview opacity and the locked labels into the watershed tool.
    void updateLabelSettings();
    /// Writes the watershed result into the label map and records the undo level; false without a result.
    bool acceptSegmentation();
    /// Reads a file into the active label (or the background seeds) of the focused frame: a file of one frame, as the
    /// export writes, or one of the dataset's frame count.
    void customImportAction();
    /// Writes the voxels of the active label (or the background seeds) of the focused frame to a file.
    void customExportAction();

    Q_INVOKABLE void started();
    Q_INVOKABLE void setProgress(int value, int maximum);
    Q_INVOKABLE void stopped(int reason);

    Seg::WatershedTool* watershedTool() const { return m_watershed.get(); }
    QCheckBox* autoRunBox() const { return m_autoRun; }
    QCheckBox* smoothingBox() const { return m_smoothing; }
    QPushButton* runButton() const { return m_run; }
    QPushButton* acceptButton() const { return m_accept; }
    QProgressBar* progressBar() const { return m_progress; }
    QTimer& autoRunTimer() { return m_autoRunTimer; }
    bool resultPending() const { return m_resultPending; }

private:
    void restartPreview();
    void frameChanged();
    /// Clears the background seeds of the given frames; records "Clear Background Seeds" over those that had any.
    void clearSeeds(std::vector<std::size_t> const& frames, bool recordUndo);
    void startComputation();
    /// A label-map file fitted to the dataset: a one-frame file to the frame `frame`, any other to all frames; the
    /// result's focus is the frame to take.
    Utils::Expected<std::unique_ptr<SharedImageSet>> loadOneFrameOrAll(QString const& path, std::size_t frame, Progress* progress) const;
    /// Re-posts a report of the watershed worker to the GUI thread, dropped when the tool went in between.
    template <class Report>
    void post(Report report);

    QCheckBox* m_autoRun = nullptr;
    QCheckBox* m_smoothing = nullptr;
    QPushButton* m_run = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_accept = nullptr;
    int m_seedFrame = 0;
    bool m_seedsEdited = false;
    /// While accepting writes the result into the label map.
    bool m_writingResult = false;
    /// From the start of a brush stroke to its end.
    bool m_painting = false;
    QTimer m_autoRunTimer;
    std::unique_ptr<Seg::WatershedTool> m_watershed;
    Utils::AutoDisconnectSignals m_connections;
    bool m_resultPending = false;
    /// Counts the watershed tools made; a report of an earlier one is dropped.
    int m_generation = 0;
};

}    // namespace Ombrelix
