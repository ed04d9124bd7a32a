#pragma once

#include "tools/LabelMapTool.h"

#include <memory>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QWidget;

namespace Ombrelix {

class BrushSettingsWidget;
class LabelSelector;
class FrameSelector;

namespace Seg {
class Brush;
class FreeformSelector;
}    // namespace Seg

/// The page form of the erase tool.
struct Ui_AnnotationActionErase
{
    QGroupBox* groupBoxLabels = nullptr;
    QWidget* LabelSelectorPlaceholder = nullptr;
    QGroupBox* groupBox_2 = nullptr;
    QPushButton* EraserEnabled = nullptr;
    QWidget* EraserOptionsPlaceholder = nullptr;
    QGroupBox* groupBox = nullptr;
    QPushButton* CuttingEnabled = nullptr;
    QGroupBox* groupBoxClear = nullptr;
    QCheckBox* ClearROI = nullptr;
    QWidget* FrameSelectorPlaceholder = nullptr;
    QPushButton* ClearActiveLabel = nullptr;
    QPushButton* ClearAllLabels = nullptr;

    void setupUi(QWidget* page);
};

/// The tool "Erase": removes labels from the active layer's label map with an eraser brush, with the 3D scissors
/// (everything outside a lasso drawn in a slice view, extruded through the volume) or by clearing the active label
/// or all unlocked labels on chosen frames, optionally only inside the region of interest. Locked labels survive
/// everything but "Clear Active Label"; every change is one undo level.
class EraseAction : public LabelMapTool
{
public:
    EraseAction();
    ~EraseAction() override;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    void init() override;
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Erase"; }
    QString description() const override { return "Clear the label map with various options"; }
    QString docPath() const override { return "annotation.html#erase"; }
    QWidget* ui(QWidget* parent) override;
    void activate() override;
    void deactivate() override;
    bool inputEvent(QEvent* event) override;
    bool keepsViewsOnVoxelGrid() const override { return paintsOnVoxelGrid(); }

    /// Clears the active label (`activeOnly`) or every unlocked label on the chosen frames.
    void clearLabels(bool activeOnly);
    /// Clears what lies outside the free-form selection on the focused frame, sparing locked labels.
    void lassoCut();
    void updateUI();
    void updatePainter(bool settings, bool label);

    Ui_AnnotationActionErase const& form() const { return m_form; }
    FrameSelector* frameSelector() const { return m_frames; }
    LabelSelector* labelSelector() const { return m_labels; }
    Seg::Brush* eraser() const { return m_eraser.get(); }
    Seg::FreeformSelector* freeformSelector() const { return m_selector.get(); }

private:
    void setEraser(bool on);
    void setCutting(bool on);
    /// The pen cursor as the application's override cursor, or none; changed in place, never stacked.
    void showPenCursor(bool show);

    Ui_AnnotationActionErase m_form;
    QWidget* m_page = nullptr;
    LabelSelector* m_labels = nullptr;
    BrushSettingsWidget* m_brushSettings = nullptr;
    FrameSelector* m_frames = nullptr;
    std::unique_ptr<Seg::Brush> m_eraser;
    std::unique_ptr<Seg::FreeformSelector> m_selector;
    bool m_penCursorShown = false;
};

}    // namespace Ombrelix
