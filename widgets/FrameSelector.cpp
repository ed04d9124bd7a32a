/*
 * Lets the user pick frames through a combo box of modes and a pair of spin boxes, and turns the
 * choice into a first and last frame. The constructor wires the widgets: the combo box shows or
 * hides the spin box row, and each spin box corrects the other. `setSize` has to run before
 * `range` can reach past frame 0, because the modes that run to the end use the last frame stored
 * there.
 */
#include "widgets/FrameSelector.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

// The entry texts name the modes: `range` recognises the mode by the chosen text, never by its index.
QString const onlyThisFrameText = QStringLiteral("Only this frame");
QString const thisAndPreviousText = QStringLiteral("This frame and the previous ones");
QString const thisAndNextText = QStringLiteral("This frame and the next ones");
QString const rangeOfFramesText = QStringLiteral("A range of frames");
QString const allFramesText = QStringLiteral("All frames");

}    // namespace

FrameSelector::FrameSelector(Flags<Options> options, QWidget* parent) : QWidget(parent)
{
    m_modeBox = new QComboBox(this);
    // Offered in this order, which is not the order of the flag values.
    std::pair<Options, QString const*> const entries[] = {{OnlyThisFrame, &onlyThisFrameText},
                                                          {ThisAndNext, &thisAndNextText},
                                                          {ThisAndPrevious, &thisAndPreviousText},
                                                          {RangeOfFrames, &rangeOfFramesText},
                                                          {AllFrames, &allFramesText}};
    for (auto const& [flag, text] : entries)
        if (options.test(flag))
            m_modeBox->addItem(*text);

    m_rangeRow = new QWidget(this);
    m_fromBox = new QSpinBox(m_rangeRow);
    m_toBox = new QSpinBox(m_rangeRow);
    m_fromBox->setMinimum(1);
    m_toBox->setMinimum(1);
    auto* rangeLayout = new QHBoxLayout(m_rangeRow);
    rangeLayout->setContentsMargins(0, 0, 0, 0);
    rangeLayout->addWidget(new QLabel(QStringLiteral("from frame"), m_rangeRow));
    rangeLayout->addWidget(m_fromBox);
    rangeLayout->addWidget(new QLabel(QStringLiteral("to frame"), m_rangeRow));
    rangeLayout->addWidget(m_toBox);
    rangeLayout->addStretch();
    m_rangeRow->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_modeBox);
    layout->addWidget(m_rangeRow);

    connect(m_modeBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { m_rangeRow->setVisible(m_modeBox->currentText() == rangeOfFramesText); });
    // The box edited last wins: with "to" at 5, entering 8 in "from" moves "to" to 8 as well.
    // `editingFinished` waits for Enter or loss of focus, so a half-typed number moves nothing,
    // and `setValue` does not emit it, so the two handlers cannot call each other.
    connect(m_fromBox, &QSpinBox::editingFinished, this, [this] {
        if (m_toBox->value() < m_fromBox->value())
            m_toBox->setValue(m_fromBox->value());
    });
    connect(m_toBox, &QSpinBox::editingFinished, this, [this] {
        if (m_toBox->value() < m_fromBox->value())
            m_fromBox->setValue(m_toBox->value());
    });
}

void FrameSelector::setSize(int frameCount)
{
    if (frameCount < 1)
        return;
    // Stored 0-based while the boxes count from 1: 10 frames give a last frame of 9 and box maxima
    // of 10.
    m_lastFrame = frameCount - 1;
    m_fromBox->setMaximum(frameCount);
    m_toBox->setMaximum(frameCount);
}

bool FrameSelector::useful() const
{
    return m_lastFrame > 0;
}

std::pair<int, int> FrameSelector::range(int currentFrame) const
{
    QString const mode = m_modeBox->currentText();
    if (mode == onlyThisFrameText)
        return {currentFrame, currentFrame};
    if (mode == thisAndPreviousText)
        return {0, currentFrame};
    if (mode == thisAndNextText)
        return {currentFrame, m_lastFrame};
    // Back to 0-based: boxes showing 3 and 7 give frames 2 to 6.
    if (mode == rangeOfFramesText)
        return {m_fromBox->value() - 1, m_toBox->value() - 1};
    if (mode == allFramesText)
        return {0, m_lastFrame};
    // Reached with no entry chosen, when the current text is empty and matches no mode.
    return {0, 0};
}

int FrameSelector::mode() const
{
    return m_modeBox->currentIndex();
}

void FrameSelector::setMode(int index)
{
    // A changed index emits `currentIndexChanged`, so the range row follows a mode set by code
    // too; -1 clears the choice.
    m_modeBox->setCurrentIndex(index);
}

}    // namespace Ombrelix
