#include "tools/LabelMapEdit.h"

#include "tools/AnnotationAction.h"
#include "tools/AnnotationActionSharedState.h"

#include <algorithm>

namespace Ombrelix {

LabelMapEdit::LabelMapEdit(AnnotationAction const& tool) : m_sharedState(tool.sharedState), m_display(tool.display)
{
    if (tool.dataSet)
    {
        setLayer(tool.dataSet->pixelwise());
        m_image = tool.dataSet->image.get();
    }
    if (m_sharedState)
        m_locked = m_sharedState->labelMapSettings.lockedLabels();
}

LabelMapEdit::LabelMapEdit(AnnotationAction const& tool, std::size_t layerIndex) : LabelMapEdit(tool)
{
    if (!tool.dataSet)
        return;
    DataSet::PixelwiseData* const layer = tool.dataSet->pixelwise(layerIndex);
    m_activeLayer = layer && layer == m_layer;
    setLayer(layer);
    if (!m_activeLayer)
        m_locked.fill(false);
}

void LabelMapEdit::setLayer(DataSet::PixelwiseData* layer)
{
    m_layer = layer;
    m_labelMap = layer ? layer->labelMap.get() : nullptr;
}

std::size_t LabelMapEdit::focusedFrame() const
{
    return m_image ? std::size_t(std::max(0, m_image->focus())) : 0;
}

void LabelMapEdit::addFrame(std::size_t frame, std::optional<bool> hasData, Changes changes)
{
    if (!labelMap() || frame >= std::size_t(labelMap()->size()))
        return;
    auto const known = std::find(m_frames.begin(), m_frames.end(), frame);
    if (known != m_frames.end())
    {
        std::size_t const index = std::size_t(known - m_frames.begin());
        m_hasData[index] = hasData;
        // Marked whole once by any of its writers, the frame stays so.
        if (changes == Changes::WholeFrame)
            m_changes[index] = changes;
        return;
    }
    m_frames.push_back(frame);
    m_hasData.push_back(hasData);
    m_changes.push_back(changes);
}

void LabelMapEdit::setFlags()
{
    SharedImageSet* const labels = labelMap();
    if (!labels)
        return;
    for (std::size_t i = 0; i < m_frames.size(); ++i)
    {
        if (m_changes[i] == Changes::WholeFrame)
            labels->get(int(m_frames[i]))->setDirtyMem();
        if (m_hasData[i])
            m_layer->setHasData(m_frames[i], *m_hasData[i], false);
        else
            m_layer->refreshFlagsByHistogram(int(m_frames[i]));
    }
}

void LabelMapEdit::markEdited()
{
    if (valid())
        m_layer->incrementDataTimestamp();
}

void LabelMapEdit::recordUndoLevel(std::string const& undoName) const
{
    if (valid() && m_activeLayer && m_sharedState && !undoName.empty())
        m_sharedState->undo.recordUndoLevel(undoName, m_frames);
}

void LabelMapEdit::repaint() const
{
    m_display.update();
}

void LabelMapEdit::commit(std::string const& undoName)
{
    if (!valid())
        return;
    setFlags();
    markEdited();
    recordUndoLevel(undoName);
    repaint();
    m_frames.clear();
    m_hasData.clear();
    m_changes.clear();
}

}    // namespace Ombrelix
