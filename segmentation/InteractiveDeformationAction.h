#pragma once

#include "sdk/image/ImageDescriptor.h"
#include "sdk/view/GlCircle.h"
#include "sdk/view/InteractiveObject.h"
#include "sdk/view/LambdaManipulator.h"
#include "tools/LabelMapTool.h"
#include "utils/Utils.h"

#include <Eigen/Core>

#include <memory>
#include <string>

class QGroupBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace Ombrelix {

class BrushSettingsWidget;
class GlDenseDeformation;

namespace GL {
class ImageProgram;
}

/// The page form of the interactive deformation tool.
struct Ui_AnnotationActionInteractiveDeformation
{
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* NoResources = nullptr;
    QGroupBox* groupBox = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* SizePlaceholder = nullptr;

    void setupUi(QWidget* page);
};

/// The grid of the displacement field for an image: `factor` times coarser on every axis (at least one voxel),
/// 3 float channels.
ImageDescriptor displacementFieldDescriptor(ImageDescriptor const& image, int factor);

/// The tool "Interactive Deformation": a circle of the brush radius follows the pointer in the 2D and slice views;
/// dragging pulls the label map of the focused frame along, shown live through a displacement field on the GPU, and
/// releasing writes the deformed labels as one undo level "Deformation". Locked labels neither move nor get
/// overwritten. Space switches the circle off (discarding a drag) and on again.
class InteractiveDeformationAction : public LabelMapTool
{
public:
    InteractiveDeformationAction();
    ~InteractiveDeformationAction() override;

    void configure(Properties const*) override {}
    void configuration(Properties*) const override {}
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Interactive Deformation"; }
    QString description() const override { return "Deform the label map manually"; }
    QString docPath() const override { return "annotation.html#deform"; }
    QWidget* ui(QWidget* parent) override;
    void activate() override;
    void deactivate() override;
    bool inputEvent(QEvent* event) override;

    /// Builds the displacement field, the two programs and the frame-change connection for the loaded dataset;
    /// false when that failed (the tool is then unusable until the dataset changes).
    bool initDeformation();
    /// Recomputes the whole field for a drag between two world points.
    void deform(Eigen::Vector3d const& from, Eigen::Vector3d const& to);
    /// Writes the label map seen through the field into the focused frame (one undo level when anything changed)
    /// and zeroes the field.
    void applyDeformation();
    void resetDisplacementField();
    void addManip();
    void removeManip();
    /// The manipulator's callback: the circle follows the pointer; the held button drags, its release applies.
    bool dragHandler(bool buttonDown, bool, Eigen::Vector3d const& world, GUI::View& view);

    bool failed() const { return m_failed; }
    bool dragging() const { return m_dragging; }
    bool manipulatorEnabled() const { return m_manipulatorEnabled; }
    std::shared_ptr<GlDenseDeformation> const& denseDeformation() const { return m_deformation; }
    int attachedFrame() const { return m_attachedFrame; }
    GlCircle const& circle() const { return m_circle; }
    QWidget* page() const { return m_page; }
    Ui_AnnotationActionInteractiveDeformation const& form() const { return m_form; }
    BrushSettingsWidget* sizeWidget() const { return m_sizeWidget; }

private:
    /// Disables the tool for this dataset, saying why on the page.
    void fail(QString const& reason);
    bool buildPrograms(bool image2D);
    void attachTo(int frame);
    void detach();
    void frameChanged(int frame);
    /// Whether the dataset image is a plain 2D image (one slice, at least two rows).
    bool isImage2D() const;

    Ui_AnnotationActionInteractiveDeformation m_form;
    QWidget* m_page = nullptr;
    BrushSettingsWidget* m_sizeWidget = nullptr;
    bool m_failed = false;
    bool m_manipulatorEnabled = true;
    std::shared_ptr<GlDenseDeformation> m_deformation;
    int m_attachedFrame = -1;
    Seg::LambdaManipulator m_manipulator;
    GlCircle m_circle;
    InteractiveObject m_interactiveObject{&m_circle, &m_manipulator, false};
    int m_downsampleFactor = 2;
    std::unique_ptr<GL::ImageProgram> m_deformProgram;
    std::unique_ptr<GL::ImageProgram> m_applyProgram;
    Eigen::Vector3d m_dragStart = Eigen::Vector3d::Zero();
    bool m_dragging = false;
    Utils::AutoDisconnectSignals m_frameConnection;
};

}    // namespace Ombrelix
