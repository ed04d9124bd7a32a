/*
 * Hides the label map by zeroing both global opacities while the earlier pair is kept aside;
 * during a preview, 0 means still hidden and another value counts as a newer choice.
 */
#include "widgets/LabelMapSettings.h"

namespace Ombrelix {

void LabelMapSettings::hideBehindPreview()
{
    if (!m_opacitiesBehindPreview)
        m_opacitiesBehindPreview.emplace(globalOpacity2D, globalOpacity3D);
    globalOpacity2D = 0.0f;
    globalOpacity3D = 0.0f;
    changed.emitSignal();
}

void LabelMapSettings::endPreview()
{
    if (!m_opacitiesBehindPreview)
        return;
    bool const restored = globalOpacity2D == 0.0f || globalOpacity3D == 0.0f;
    globalOpacity2D = chosenOpacity2D();
    globalOpacity3D = chosenOpacity3D();
    // Cleared only now, because both calls above read the kept pair.
    m_opacitiesBehindPreview.reset();
    if (restored)
        changed.emitSignal();
}

float LabelMapSettings::chosenOpacity2D() const
{
    // With 0.7 kept, a current 0 yields 0.7, while a current 0.3 stays 0.3.
    return m_opacitiesBehindPreview && globalOpacity2D == 0.0f ? m_opacitiesBehindPreview->first : globalOpacity2D;
}

float LabelMapSettings::chosenOpacity3D() const
{
    return m_opacitiesBehindPreview && globalOpacity3D == 0.0f ? m_opacitiesBehindPreview->second : globalOpacity3D;
}

}    // namespace Ombrelix
