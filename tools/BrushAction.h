#pragma once

#include "tools/LabelMapTool.h"

#include <memory>

class QGroupBox;
class QWidget;

namespace Ombrelix {

class BrushSettingsWidget;
class LabelSelector;

namespace Seg {
class Brush;
}

/// The page form of the brush tool.
struct Ui_AnnotationActionBrush
{
    QGroupBox* LabelSelectorGroup = nullptr;
    QWidget* LabelSelectorPlaceholder = nullptr;
    QGroupBox* BrushGroup = nullptr;
    QWidget* BrushSettingsPlaceholder = nullptr;

    void setupUi(QWidget* page);
};

/// The tool "Brush": paints the active label into the active layer's label map with the shared painter, sparing
/// locked labels; one undo level per stroke. X held paints without adaptiveness; Space switches the brush off and
/// on.
class BrushAction : public LabelMapTool
{
public:
    BrushAction();
    ~BrushAction() override;

    void init() override;
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Brush"; }
    QString description() const override { return "Paint structures with a smart brush "; }
    QString docPath() const override { return "annotation.html#brush"; }
    QWidget* ui(QWidget* parent) override;
    void activate() override;
    void deactivate() override;
    bool inputEvent(QEvent* event) override;
    bool keepsViewsOnVoxelGrid() const override { return paintsOnVoxelGrid(); }

    /// Pushes the shared brush settings (`settings`) and the active label with the lock flags (`label`) into the
    /// painter and the brush.
    void updatePainter(bool settings, bool label);

    Seg::Brush* brush() const { return m_brush.get(); }
    QWidget* page() const { return m_page; }
    LabelSelector* labelSelector() const { return m_labels; }
    BrushSettingsWidget* brushSettingsWidget() const { return m_brushSettings; }

private:
    void labelMapModified(bool labelWritten);

    Ui_AnnotationActionBrush m_form;
    QWidget* m_page = nullptr;
    LabelSelector* m_labels = nullptr;
    BrushSettingsWidget* m_brushSettings = nullptr;
    std::unique_ptr<Seg::Brush> m_brush;
    /// True while X is held: the brush paints without adaptiveness.
    bool m_plainBrush = false;
};

}    // namespace Ombrelix
