#pragma once

#include "tools/LabelMapTool.h"

class QGroupBox;
class QPushButton;
class QVBoxLayout;

namespace Ombrelix {

/// The page form of the slice-interpolation tool.
struct Ui_AnnotationActionSliceInterpolation
{
    QVBoxLayout* verticalLayout = nullptr;
    QGroupBox* LabelSelectorGroup = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QVBoxLayout* LabelSelector = nullptr;
    QPushButton* InterpolateButton = nullptr;

    void setupUi(QWidget* page);
};

/// The tool "Slice Interpolation": fills the active label into the slices between those it was drawn on, in the
/// frame shown, by shape-based interpolation; adds voxels only, spares locked labels and records one undo level.
class SliceInterpolationAction : public LabelMapTool
{
public:
    bool isDataSetCompatible(DataSet const& dataSet) const override;
    QIcon icon() const override;
    QString text() const override { return "Slice Interpolation"; }
    QString description() const override { return "Propagate segmentations of 2D slices to a 3D volume"; }
    QString docPath() const override { return "annotation.html#slice-interpolation"; }
    QWidget* ui(QWidget* parent) override;
    bool inputEvent(QEvent* event) override;

    void runInterpolation();

    Ui_AnnotationActionSliceInterpolation const& form() const { return m_form; }
    LabelSelector* labelSelector() const { return m_labels; }

private:
    Ui_AnnotationActionSliceInterpolation m_form;
    LabelSelector* m_labels = nullptr;
};

}    // namespace Ombrelix
