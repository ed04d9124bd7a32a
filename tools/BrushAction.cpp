#include "tools/BrushAction.h"

#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/seg/Brush.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/LabelMapEdit.h"
#include "utils/DadoruSettings.h"
#include "widgets/BrushSettingsWidget.h"
#include "widgets/LabelSelector.h"
#include "widgets/UiHelpers.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace Ombrelix {

void Ui_AnnotationActionBrush::setupUi(QWidget* page)
{
    page->setObjectName("AnnotationActionBrush");
    page->setWindowTitle("Form");
    auto* layout = new QVBoxLayout(page);
    LabelSelectorGroup = new QGroupBox("Active Label", page);
    LabelSelectorGroup->setObjectName("DadorUelectorGroup");
    auto* labelsLayout = new QVBoxLayout(LabelSelectorGroup);
    LabelSelectorPlaceholder = new QWidget(LabelSelectorGroup);
    LabelSelectorPlaceholder->setObjectName("DadorUelectorPlaceholder");
    labelsLayout->addWidget(LabelSelectorPlaceholder);
    BrushGroup = new QGroupBox("Brush Options", page);
    BrushGroup->setObjectName("BrushGroup");
    auto* brushLayout = new QVBoxLayout(BrushGroup);
    BrushSettingsPlaceholder = new QWidget(BrushGroup);
    BrushSettingsPlaceholder->setObjectName("BrushSettingsPlaceholder");
    brushLayout->addWidget(BrushSettingsPlaceholder);
    layout->addWidget(LabelSelectorGroup);
    layout->addWidget(BrushGroup);
    layout->addStretch();
}

BrushAction::BrushAction() = default;

BrushAction::~BrushAction() = default;

void BrushAction::init()
{
    m_brush = std::make_unique<Seg::Brush>(sharedState->painter, display);
    m_brush->setShowIsolinePreview(true);
    m_brush->setShowCirclePreview(false);
    m_brush->labelMapModified.connect(this, [this](bool labelWritten) { labelMapModified(labelWritten); });
    connectStrokes(*m_brush, [this] {
        if (!DadoruSettings().m_recordUndoPaintBrush)
            return;
        LabelMapEdit edit(*this);
        edit.addFrame(edit.focusedFrame());
        edit.recordUndoLevel(levelName("Paint {}", m_labels ? m_labels->activeLabel(true) : nullptr));
    });
}

void BrushAction::labelMapModified(bool labelWritten)
{
    LabelMapEdit edit(*this);
    if (!edit.valid())
        return;
    std::size_t const frame = edit.focusedFrame();
    auto const* frames = edit.labelMap()->components().get<FrameInfoDataComponent>();
    // A frame propagated from elsewhere counts as drawn by hand once the brush touched it. The painter has marked the
    // voxels of its dab changed: the views take up those alone, not the whole frame at every move of a stroke.
    if (labelWritten || (frames && frames->frameType(frame) == FrameInfoDataComponent::Type::Propagated))
        edit.addFrame(frame, true, LabelMapEdit::Changes::MarkedByWriter);
    edit.setFlags();
    edit.markEdited();
}

void BrushAction::dataSetChanged()
{
    if (dataSet && dataSet->image && m_brushSettings)
        m_brushSettings->adaptToImage(*dataSet->image->img());
}

QIcon BrushAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("BrushAction.png");
}

QWidget* BrushAction::ui(QWidget* parent)
{
    m_page = new QWidget(parent);
    m_form.setupUi(m_page);
    m_labels = new LabelSelector(sharedState->labelMapSettings, 7, m_page);
    m_brushSettings = new BrushSettingsWidget(sharedState->brushSettings, 63, m_page);
    UI::replaceWidget(m_form.LabelSelectorPlaceholder, m_labels);
    UI::replaceWidget(m_form.BrushSettingsPlaceholder, m_brushSettings);
    UI::adjustStyleOfTableWithinGroupBox(m_labels, false);
    sharedState->brushSettings.changed.connect(this, [this](bool alignViews) {
        if (!active)
            return;
        if (alignViews)
            alignViewsMaybe();
        updatePainter(true, false);
    });
    sharedState->labelMapSettings.changed.connect(this, [this] {
        if (active)
            updatePainter(false, true);
    });
    return m_page;
}

void BrushAction::activate()
{
    m_brush->enable();
    m_page->setEnabled(true);
    updatePainter(true, true);
    alignViewsMaybe();
}

void BrushAction::deactivate()
{
    m_brush->disable();
}

void BrushAction::updatePainter(bool settings, bool label)
{
    Seg::LabelPainter& painter = sharedState->painter;
    if (settings)
    {
        BrushSettings const& brush = sharedState->brushSettings;
        painter.setRadiusMM(brush.radius);
        painter.setAdaptiveness(m_plainBrush ? 0.0 : brush.adaptiveness);
        painter.setSampleOnPath(brush.sampleOnPath);
        painter.setFilter(brush.filter);
        painter.setFilterInput(brush.imageFilterLevel > 0);
        painter.setFilterInputIterations(brush.imageFilterLevel);
        m_brush->setLinkViews(brush.linkViews);
        m_brush->setPaintIn2D(brush.only2D);
    }
    if (label)
    {
        if (PixelwiseLabelType const* active = m_labels->activeLabel(true))
        {
            painter.setLabel(active->value);
            Eigen::Vector4d const colour = active->value == 0 ? Eigen::Vector4d(0.5, 0.5, 0.5, 1.0) : active->color;
            m_brush->setPreviewColor(colour[0], colour[1], colour[2], colour[3]);
        }
        PixelwiseLabelType const* blank = m_labels->blankOverride();
        LabelMapSettings const& settings = sharedState->labelMapSettings;
        bool const lockedBlank = !settings.locked.empty() && settings.locked[0];
        forEachLabelLock([&](std::uint8_t value, bool locked) {
            if (blank && value == 0)
                locked = lockedBlank;
            painter.setPreserveLabel(value, locked);
        });
        if (blank)
            painter.setPreserveLabel(blank->value, lockedBlank);
    }
    m_brush->updateIsolinePreview();
}

bool BrushAction::inputEvent(QEvent* event)
{
    bool const keyEvent = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    if (keyEvent)
    {
        auto* const key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space)
        {
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
            {
                if (m_brush->isEnabled())
                    m_brush->disable();
                else
                    m_brush->enable();
                m_page->setEnabled(m_brush->isEnabled());
                display.update();
            }
            return true;
        }
        if (key->key() == Qt::Key_X)
        {
            if (!key->isAutoRepeat())
            {
                m_plainBrush = event->type() == QEvent::KeyPress;
                updatePainter(true, false);
            }
            return true;
        }
    }
    return forwardToWidgets(event, m_brushSettings, m_labels);
}

}    // namespace Ombrelix
