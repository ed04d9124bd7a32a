#pragma once

#include "sdk/core/Signal.h"
#include "tools/AnnotationAction.h"

#include <Eigen/Core>

#include <array>
#include <memory>

class QGroupBox;
class QPushButton;
class QSlider;
class QSpinBox;

namespace Ombrelix {

class InteractiveCroppingBox;

/// The tool "Define Region of Interest": edits the loaded dataset's region of interest, the border of its cropping
/// mask, with six slider and spin-box pairs on the page and a crop box in the views, which stay in step. The region
/// belongs to the dataset: every write goes through the mask and `DataSet::setMaskChanged`, which stores it in the
/// descriptor. While the tool is active the views show the voxels outside the region in the masking colour.
class DefineROIAction : public AnnotationAction, public SignalReceiver
{
public:
    DefineROIAction();
    ~DefineROIAction() override;

    bool isProjectCompatible() const override { return true; }
    bool isProjectCompatible(Flags<Project::ProjectType> const&, bool) const override { return true; }
    bool areActiveLayersCompatible() const override { return true; }
    bool isDataSetCompatible(DataSet const&) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Define Region of Interest"; }
    QString description() const override { return "Crop the image around a region of interest"; }
    QString docPath() const override { return "annotation.html#define-roi"; }
    bool isReadOnly() const override { return false; }
    QWidget* ui(QWidget* parent) override;
    void activate() override;
    void deactivate() override;

    /// The border from the six sliders or the six spin boxes; the moved kind of border wins where the region would
    /// be empty, leaving one voxel layer.
    void updateMaskFromControls(bool fromSliders, bool upperChanged);
    void resetROI();
    void updateControlsFromMask();
    void updateCropBoxFromMask();
    /// The border from the crop box: whole voxel layers, never negative, and never an empty region.
    void updateMaskFromBox();
    void updateDisplay();
    void addCropBoxToViews();
    void removeCropBoxFromViews();

    /// Border controls in the order X lower slider, X lower spin box, X upper slider, X upper spin box, then Y, then Z.
    QSlider* slider(int axis, bool upper) const;
    QSpinBox* spinBox(int axis, bool upper) const;
    QGroupBox* axisGroup(int axis) const { return m_axisGroups[std::size_t(axis)]; }
    QPushButton* resetButton() const { return m_resetButton; }
    InteractiveCroppingBox* cropBox() const { return m_cropBox.get(); }

private:
    bool currentBorder(Eigen::Vector3i& lower, Eigen::Vector3i& upper) const;
    void writeBorder(Eigen::Vector3i const& lower, Eigen::Vector3i const& upper);
    void setMasking(int mode2d, int mode3d);

    std::array<QSlider*, 6> m_sliders{};
    std::array<QSpinBox*, 6> m_spinBoxes{};
    std::array<QGroupBox*, 3> m_axisGroups{};
    QPushButton* m_resetButton = nullptr;
    std::unique_ptr<InteractiveCroppingBox> m_cropBox;
    std::shared_ptr<SignalConnection> m_maskConnection;
};

}    // namespace Ombrelix
