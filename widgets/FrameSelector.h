#pragma once

#include "sdk/core/Flags.h"

#include <QWidget>

#include <utility>

class QComboBox;
class QSpinBox;

namespace Ombrelix {

/// The option with which a tool working on an image set of several frames lets the user say which frames one
/// operation covers. The tool offers a subset of the modes, tells the selector the frame count whenever the dataset
/// changes, hides it when it is not `useful`, keeps `mode` in its configuration and asks for `range` when it runs.
class FrameSelector : public QWidget
{
    Q_OBJECT

public:
    enum Options
    {
        OnlyThisFrame = 1,
        ThisAndPrevious = 2,
        ThisAndNext = 4,
        RangeOfFrames = 8,
        AllFrames = 16
    };

    explicit FrameSelector(Flags<Options> options, QWidget* parent = nullptr);

    /// The number of frames of the current image set; counts below 1 are ignored.
    void setSize(int frameCount);
    /// Whether there is more than one frame to choose from.
    bool useful() const;
    /// First and last frame (0-based, inclusive) that an operation at `currentFrame` covers; (0, 0) when no mode is
    /// chosen. Callers do nothing when first > last.
    std::pair<int, int> range(int currentFrame) const;

    /// The index of the chosen entry, -1 for none; meaningful only for the same options.
    int mode() const;
    void setMode(int index);

    QComboBox* modeBox() const { return m_modeBox; }
    QWidget* rangeRow() const { return m_rangeRow; }
    QSpinBox* fromBox() const { return m_fromBox; }
    QSpinBox* toBox() const { return m_toBox; }

private:
    QComboBox* m_modeBox = nullptr;
    QWidget* m_rangeRow = nullptr;
    QSpinBox* m_fromBox = nullptr;
    QSpinBox* m_toBox = nullptr;
    int m_lastFrame = 0;
};

}    // namespace Ombrelix
