/*
 * Declares the struct of widget pointers through which the annotation screen reaches its form. The
 * pointers start null and are filled by setupUi; the Qt parents own the widgets, so the struct
 * deletes nothing and its pointers are valid no longer than the screen's widgets.
 */
#pragma once

// Forward declarations suffice for pointers; code that uses a widget's methods includes that
// widget's Qt header itself.
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QSlider;
class QSplitter;
class QToolButton;
class QWidget;

namespace Ombrelix {

/// The widgets of the annotation screen by object name; `setupUi` builds them into the screen. The placeholders are
/// replaced by the screen.
struct Ui_Annotation
{
    void setupUi(QWidget* annotation);

    QHBoxLayout* horizontalLayout_4 = nullptr;
    QSplitter* AnnotationPanelSplitter = nullptr;
    QWidget* DisplayScrollBarContainer = nullptr;
    QWidget* DisplayWidgetPlaceholder = nullptr;
    QWidget* FocusContainer = nullptr;
    QWidget* FocusScrollbarPlaceholder = nullptr;
    QLabel* FocusLabel = nullptr;
    QWidget* SmallGalleryPlaceholder = nullptr;
    QWidget* SidePanelContainer = nullptr;
    QWidget* AnnotationPanelPlaceholder = nullptr;
    QWidget* DataControllerPlaceholder = nullptr;
    QGroupBox* DisplayOptionsBox = nullptr;
    // The screen fills in the entries "2D" and "3D" and tells them apart by their text.
    QComboBox* WindowLevel2D3D = nullptr;
    QWidget* WindowLevelPlaceholder = nullptr;
    QToolButton* WindowLevelReset = nullptr;
    QLabel* label_3 = nullptr;
    QComboBox* InterpolationMode = nullptr;
    QWidget* Opacity = nullptr;
    QWidget* VisibilityOpacity2DContainer = nullptr;
    QLabel* label = nullptr;
    QCheckBox* LabelsVisible2D = nullptr;
    QWidget* Slider2DWidget = nullptr;
    QLabel* LabelOpacityText2D = nullptr;
    QSlider* LabelOpacitySlider2D = nullptr;
    QLabel* LabelOpacityValue2D = nullptr;
    QWidget* VisibilityOpacity3DContainer = nullptr;
    QLabel* label3D = nullptr;
    QCheckBox* LabelsVisible3D = nullptr;
    QWidget* Slider3DWidget = nullptr;
    QLabel* LabelOpacityText3D = nullptr;
    QSlider* LabelOpacitySlider3D = nullptr;
    QLabel* LabelOpacityValue3D = nullptr;
    QWidget* LayersPlaceholder = nullptr;
    QGroupBox* RelatedDataGroupBox = nullptr;
    QWidget* Related2DWidget = nullptr;
    QLabel* label_2 = nullptr;
    QFrame* frame = nullptr;
    QLabel* label_5 = nullptr;
    QSlider* BlendingSlider = nullptr;
    QLabel* label_4 = nullptr;
    QCheckBox* ShowRelatedLabelMapCheckBox = nullptr;
    // Decides whether a related image stays in the volume view when the visible data is set anew.
    QCheckBox* ShowRelated3DCheckBox = nullptr;
    /// Everything of the display options under the box's title; folded away with the title's check box.
    QWidget* DisplayOptionsContents = nullptr;
};

}    // namespace Ombrelix
