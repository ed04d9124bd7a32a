#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/Adapters.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QGroupBox;
class QPushButton;
class QSpinBox;

namespace Ombrelix {

class MatrixParameterDialog;

/// The panel that aligns a moving image (with an optional companion, its label map, that moves along) with the fixed
/// dataset's image: global rigid or affine registration, manual alignment by right-dragging in the slice views, a
/// non-modal matrix editor, and deformable registration with a reset. Results live in the moving set.
///
/// The panel keeps the fixed image, the moving set and its companion only as long as they live: a dataset switch or a
/// reloaded related image that destroys one of them leaves the panel disabled, never reading the freed set.
///
/// Settings ("globalModel", "defNumLevels", "defMinLevel", "defHalfKernelSize", "defMaxIterations") are integers,
/// each applied only when present.
class ImageRegistrationWidget : public QWidget, public Configurable
{
public:
    ImageRegistrationWidget(QWidget* parent, DisplayWidgetMultiAdapter display, SharedImageSet* fixed);
    ~ImageRegistrationWidget() override;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    /// The fixed dataset's image (null for none); callers follow it with `setMoving`.
    void setFixed(SharedImageSet* fixed) { m_fixed = fixed; }
    /// The alignment controls are enabled exactly when both sets hold one image each, of the same channels and
    /// dimension; the views move the new sets when manual alignment is on.
    void setMoving(SharedImageSet* moving, SharedImageSet* companion);
    void updateButtonState(bool enabled);
    void setDeformationBoxVisible(bool visible);
    void setRunRegistrationInit(bool run) { m_runInit = run; }
    void setAffineRegistrationEnabled(bool enabled);
    /// The parent of the progress dialogs and of the matrix editor.
    QWidget* progressButton() const;

    void toggleMove(bool checked);
    void showMatrixEditor();
    void runLinear();
    void runDeformation();
    void resetDeformation();

    QComboBox* modelBox() const { return m_models; }
    QPushButton* moveButton() const { return m_move; }
    QPushButton* matrixButton() const { return m_matrixButton; }
    QPushButton* runGlobalButton() const { return m_runGlobal; }
    QPushButton* runDeformationButton() const { return m_runDeformation; }
    QSpinBox* iterationsBox() const { return m_iterations; }
    MatrixParameterDialog* matrixEditor() const { return m_editor.get(); }
    /// The settings of the last registration started by the panel (for callers that look at what was asked).
    Properties const& lastRegistrationSettings() const { return *m_lastSettings; }

private:
    void updateMoveImages();
    bool compatible() const;
    /// Runs the registration these settings describe; a companion takes the moving set's warp as it grows.
    void runRegistration(Properties const& settings, int transformationModel, SharedImageSet* companion);

    DataPointer<SharedImageSet> m_fixed;
    DataPointer<SharedImageSet> m_moving;
    DataPointer<SharedImageSet> m_companion;
    DisplayWidgetMultiAdapter m_display;
    std::unique_ptr<MatrixParameterDialog> m_editor;
    bool m_runInit = false;
    std::unique_ptr<Properties> m_lastSettings;

    QGroupBox* m_globalBox = nullptr;
    QGroupBox* m_deformationBox = nullptr;
    QPushButton* m_move = nullptr;
    QPushButton* m_matrixButton = nullptr;
    QPushButton* m_runGlobal = nullptr;
    QComboBox* m_models = nullptr;
    QSpinBox* m_minLevel = nullptr;
    QSpinBox* m_levels = nullptr;
    QSpinBox* m_iterations = nullptr;
    QSpinBox* m_smoothing = nullptr;
    QPushButton* m_runDeformation = nullptr;
    QPushButton* m_resetDeformation = nullptr;
};

}    // namespace Ombrelix
