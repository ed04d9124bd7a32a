#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Signal.h"
#include "sdk/seg/LabelPainter.h"
#include "widgets/BrushSettings.h"
#include "widgets/LabelMapSettings.h"

#include <QColor>
#include <QString>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Ombrelix {

class UndoAction;

/// What the tools of one annotation panel share: the label painter, the brush and label-map settings, the display
/// settings of landmarks and line measurements, the frame-marker colours, the preferred algorithm file type and the
/// undo forwarders. The panel owns one; the brush, label-map and algorithm-type values persist as one flat block.
class AnnotationActionSharedState : public Configurable
{
public:
    /// Forwards to the panel's undo tool; does nothing before the panel found one.
    class Undo
    {
    public:
        void setTool(UndoAction* tool) { m_tool = tool; }
        UndoAction* tool() const { return m_tool; }
        /// Records a level with this name for these frames of the active label map.
        void recordUndoLevel(std::string const& name, std::vector<std::size_t> const& frames) const;
        void previous() const;
        void next() const;

    private:
        UndoAction* m_tool = nullptr;
    };

    struct LandmarkSettings
    {
        double pointSize = 10.0;
        bool showNames = true;
    };

    struct LineSettings
    {
        /// Point size of line measurements; the line is drawn max(size - 8, 1) wide.
        double size = 10.0;
        bool showNames = true;
        bool showLength = true;
    };

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    Undo undo;
    Seg::LabelPainter painter;
    /// Set by a tool while it is active to mark frames on the screen's frame slider instead of the screen's marks.
    std::function<std::pair<bool, QColor>(int)> frameColorFunction;
    QColor frameColorHasData{0, 200, 0, 100};
    QColor frameColorMarked{0, 200, 0, 50};
    QColor frameColorContours{200, 200, 0, 100};
    QColor frameColorAnnotated{200, 0, 0, 100};
    BrushSettings brushSettings;
    LabelMapSettings labelMapSettings;
    LandmarkSettings landmarkSettings;
    LineSettings lineSettings;
    /// The file-type filter last chosen in the "Run Algorithm" tool's file dialog.
    QString preferredAlgorithmType;
    /// The screen's switch for the outline of the related label map.
    Signal<bool> relatedOutlineToggled;
};

}    // namespace Ombrelix
