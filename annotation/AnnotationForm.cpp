#include "annotation/AnnotationForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QStyle>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

// Looks the text up in the "Annotation" translation context. Qt returns the source text when no
// translation is installed, so the English strings also serve as the fallback.
QString tr(char const* text)
{
    return QCoreApplication::translate("Annotation", text);
}

// Returns the widget or layout it was given, with its own type, so that creating, naming and
// assigning fit in one expression.
template <class W>
W* named(W* widget, char const* name)
{
    widget->setObjectName(name);
    return widget;
}

// The minimum stays at Qt's default of 0, so the value is a whole percentage. The screen divides
// it by 100 to get an opacity: 50 becomes 0.5.
QSlider* opacitySlider(QWidget* parent, char const* name)
{
    auto* slider = named(new QSlider(Qt::Horizontal, parent), name);
    slider->setMaximum(100);
    return slider;
}

}    // namespace

void Ui_Annotation::setupUi(QWidget* annotation)
{
    annotation->setObjectName("Annotation");
    annotation->setWindowTitle(tr("Form"));
    annotation->resize(1098, 673);
    annotation->setFocusPolicy(Qt::NoFocus);
    horizontalLayout_4 = named(new QHBoxLayout(annotation), "horizontalLayout_4");
    AnnotationPanelSplitter = named(new QSplitter(Qt::Horizontal, annotation), "AnnotationPanelSplitter");
    AnnotationPanelSplitter->setHandleWidth(6);
    horizontalLayout_4->addWidget(AnnotationPanelSplitter);

    DisplayScrollBarContainer = named(new QWidget(AnnotationPanelSplitter), "DisplayScrollBarContainer");
    auto* left = new QVBoxLayout(DisplayScrollBarContainer);
    left->setContentsMargins(4, 4, 4, 4);
    DisplayWidgetPlaceholder = named(new QWidget(DisplayScrollBarContainer), "DisplayWidgetPlaceholder");
    DisplayWidgetPlaceholder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The stretch of 1 gives the display the spare height; the frame row and the gallery below it
    // have none.
    left->addWidget(DisplayWidgetPlaceholder, 1);
    FocusContainer = named(new QWidget(DisplayScrollBarContainer), "FocusContainer");
    auto* focus = named(new QHBoxLayout(FocusContainer), "horizontalLayout");
    FocusScrollbarPlaceholder = named(new QWidget(FocusContainer), "FocusScrollbarPlaceholder");
    FocusLabel = named(new QLabel(tr("CurFrame"), FocusContainer), "FocusLabel");
    FocusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    focus->addWidget(FocusScrollbarPlaceholder, 1);
    focus->addWidget(FocusLabel);
    left->addWidget(FocusContainer);
    SmallGalleryPlaceholder = named(new QWidget(DisplayScrollBarContainer), "SmallGalleryPlaceholder");
    SmallGalleryPlaceholder->setMaximumHeight(130);
    left->addWidget(SmallGalleryPlaceholder);
    // The order of the two addWidget calls fixes the splitter's indices: this container is 0 and
    // the side panel 1. The screen sets collapsing and stretch by those indices.
    AnnotationPanelSplitter->addWidget(DisplayScrollBarContainer);

    SidePanelContainer = named(new QWidget(AnnotationPanelSplitter), "SidePanelContainer");
    auto* side = named(new QVBoxLayout(SidePanelContainer), "verticalLayout_2");
    AnnotationPanelPlaceholder = named(new QWidget(SidePanelContainer), "AnnotationPanelPlaceholder");
    AnnotationPanelPlaceholder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    side->addWidget(AnnotationPanelPlaceholder, 1);
    DataControllerPlaceholder = named(new QWidget(SidePanelContainer), "DataControllerPlaceholder");
    DataControllerPlaceholder->setEnabled(false);
    side->addWidget(DataControllerPlaceholder);

    DisplayOptionsBox = named(new QGroupBox(tr("Display Options"), SidePanelContainer), "DisplayOptionsBox");
    // A checkable group box starts checked, and the connection to toggled is made further down, so
    // the contents begin unfolded without the handler having run.
    DisplayOptionsBox->setCheckable(true);
    DisplayOptionsBox->setToolTip(tr("Untick to fold the display options away and give the tool's page their room"));
    auto* box = new QVBoxLayout(DisplayOptionsBox);
    box->setContentsMargins(0, 0, 0, 0);
    DisplayOptionsContents = named(new QWidget(DisplayOptionsBox), "DisplayOptionsContents");
    box->addWidget(DisplayOptionsContents);
    // The contents widget is the context object, so the connection ends with it. The two pointers
    // are copied into the lambda, which therefore does not depend on this form object staying
    // alive.
    QObject::connect(DisplayOptionsBox, &QGroupBox::toggled, DisplayOptionsContents, [box = DisplayOptionsBox, contents = DisplayOptionsContents](bool open) {
        contents->setVisible(open);
        // Folded, the box is its title line alone (the style sheet drops its frame).
        box->setProperty("folded", !open);
        // Style sheet rules that test a property are evaluated when a widget is polished. Without
        // this pair the box would keep the look of its former state after "folded" changes.
        box->style()->unpolish(box);
        box->style()->polish(box);
    });
    auto* options = new QGridLayout(DisplayOptionsContents);
    WindowLevel2D3D = named(new QComboBox(DisplayOptionsContents), "WindowLevel2D3D");
    WindowLevel2D3D->setStyleSheet("font-weight: bold");
    WindowLevelPlaceholder = named(new QWidget(DisplayOptionsContents), "WindowLevelPlaceholder");
    WindowLevelReset = named(new QToolButton(DisplayOptionsContents), "WindowLevelReset");
    WindowLevelReset->setText("...");
    options->addWidget(WindowLevel2D3D, 0, 0);
    options->addWidget(WindowLevelPlaceholder, 0, 1);
    options->addWidget(WindowLevelReset, 0, 2);
    label_3 = named(new QLabel(tr("Interpolation Mode"), DisplayOptionsContents), "label_3");
    InterpolationMode = named(new QComboBox(DisplayOptionsContents), "InterpolationMode");
    options->addWidget(label_3, 1, 0);
    // Row 1, column 1, spanning one row and two columns: the combo box runs under both the window
    // level widget and the reset button.
    options->addWidget(InterpolationMode, 1, 1, 1, 2);

    Opacity = named(new QWidget(DisplayOptionsContents), "Opacity");
    auto* opacity = new QVBoxLayout(Opacity);
    opacity->setContentsMargins(0, 0, 0, 0);
    // Builds one row of check box, slider and value label, and writes the new widgets into the
    // struct's pointers through the reference parameters. It reads Opacity and its layout by
    // reference, so both must exist before the first call. The 2D and the 3D row differ just in
    // names and texts.
    auto const visibilityRow = [&](char const* container, char const* layoutName, char const* labelName, char const* labelText,
                                   char const* boxName, char const* sliderWidget, char const* textName, char const* text,
                                   char const* sliderName, char const* valueName, QWidget*& outContainer, QLabel*& outLabel,
                                   QCheckBox*& outBox, QWidget*& outSliderWidget, QLabel*& outText, QSlider*& outSlider, QLabel*& outValue) {
        outContainer = named(new QWidget(Opacity), container);
        auto* row = named(new QHBoxLayout(outContainer), layoutName);
        row->setSpacing(6);
        row->setContentsMargins(0, 0, 0, 0);
        outLabel = named(new QLabel(tr(labelText), outContainer), labelName);
        outBox = named(new QCheckBox(outContainer), boxName);
        outBox->setChecked(true);
        outSliderWidget = named(new QWidget(outContainer), sliderWidget);
        auto* sliderRow = new QHBoxLayout(outSliderWidget);
        sliderRow->setContentsMargins(0, 0, 0, 0);
        outText = named(new QLabel(tr(text), outSliderWidget), textName);
        outText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        outSlider = opacitySlider(outSliderWidget, sliderName);
        // The text is a first filler; the screen measures the label with "100%" and then writes
        // the slider's real value.
        outValue = named(new QLabel("0%", outSliderWidget), valueName);
        sliderRow->addWidget(outText);
        sliderRow->addWidget(outSlider, 1);
        sliderRow->addWidget(outValue);
        row->addWidget(outLabel);
        row->addWidget(outBox);
        row->addWidget(outSliderWidget, 1);
        opacity->addWidget(outContainer);
    };
    // The check box's object name differs from the member it is stored in: a style sheet or
    // findChild needs "DadoruVisible2D", while code uses LabelsVisible2D. The 3D row below has the
    // same split.
    visibilityRow("VisibilityOpacity2DContainer", "horizontalLayout_9", "label", "Show 2D Annotations", "DadoruVisible2D", "Slider2DWidget",
                  "LabelOpacityText2D", "Opacity 2D", "LabelOpacitySlider2D", "LabelOpacityValue2D", VisibilityOpacity2DContainer, label,
                  LabelsVisible2D, Slider2DWidget, LabelOpacityText2D, LabelOpacitySlider2D, LabelOpacityValue2D);
    visibilityRow("VisibilityOpacity3DContainer", "horizontalLayout_10", "label3D", "Show 3D Annotations", "DadoruVisible3D", "Slider3DWidget",
                  "LabelOpacityText3D", "Opacity 3D", "LabelOpacitySlider3D", "LabelOpacityValue3D", VisibilityOpacity3DContainer, label3D,
                  LabelsVisible3D, Slider3DWidget, LabelOpacityText3D, LabelOpacitySlider3D, LabelOpacityValue3D);
    options->addWidget(Opacity, 2, 0, 1, 3);
    LayersPlaceholder = named(new QWidget(DisplayOptionsContents), "LayersPlaceholder");
    options->addWidget(LayersPlaceholder, 3, 0, 1, 3);

    RelatedDataGroupBox = named(new QGroupBox(tr("Related Data"), DisplayOptionsContents), "RelatedDataGroupBox");
    auto* related = new QVBoxLayout(RelatedDataGroupBox);
    // A margin of -1 leaves that side to the style's default; just the top and bottom are fixed
    // here.
    related->setContentsMargins(-1, 5, -1, 6);
    Related2DWidget = named(new QWidget(RelatedDataGroupBox), "Related2DWidget");
    auto* blend = new QHBoxLayout(Related2DWidget);
    blend->setContentsMargins(0, 0, 0, 0);
    label_2 = named(new QLabel(tr("Data Visibility 2D"), Related2DWidget), "label_2");
    frame = named(new QFrame(Related2DWidget), "frame");
    frame->setFrameShape(QFrame::NoFrame);
    label_5 = named(new QLabel(tr("Main"), Related2DWidget), "label_5");
    BlendingSlider = named(new QSlider(Qt::Horizontal, Related2DWidget), "BlendingSlider");
    label_4 = named(new QLabel(tr("Related"), Related2DWidget), "label_4");
    // The list order is the order from left to right. The slider alone gets a stretch, so it takes
    // the width the labels leave.
    for (QWidget* widget : std::initializer_list<QWidget*>{label_2, frame, label_5, BlendingSlider, label_4})
        blend->addWidget(widget, widget == BlendingSlider ? 1 : 0);
    related->addWidget(Related2DWidget);
    ShowRelatedLabelMapCheckBox = named(new QCheckBox(tr("Show Segmentations 2D"), RelatedDataGroupBox), "ShowRelatedLabelMapCheckBox");
    ShowRelated3DCheckBox = named(new QCheckBox(tr("Show Data 3D"), RelatedDataGroupBox), "ShowRelated3DCheckBox");
    ShowRelated3DCheckBox->setCheckable(true);
    ShowRelated3DCheckBox->setChecked(true);
    related->addWidget(ShowRelatedLabelMapCheckBox);
    related->addWidget(ShowRelated3DCheckBox);
    options->addWidget(RelatedDataGroupBox, 4, 0, 1, 3);
    side->addWidget(DisplayOptionsBox);
    AnnotationPanelSplitter->addWidget(SidePanelContainer);
}

}    // namespace Ombrelix
