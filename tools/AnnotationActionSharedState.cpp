#include "tools/AnnotationActionSharedState.h"

#include "sdk/core/Properties.h"
#include "tools/UndoAction.h"

namespace Ombrelix {

void AnnotationActionSharedState::Undo::recordUndoLevel(std::string const& name, std::vector<std::size_t> const& frames) const
{
    if (m_tool)
        m_tool->recordUndoLevel(name, frames);
}

void AnnotationActionSharedState::Undo::previous() const
{
    if (m_tool)
        m_tool->previous();
}

void AnnotationActionSharedState::Undo::next() const
{
    if (m_tool)
        m_tool->next();
}

void AnnotationActionSharedState::configure(Properties const* properties)
{
    Properties const empty;
    Properties const& p = properties ? *properties : empty;
    p.param("radius", brushSettings.radius);
    p.param("adaptiveness", brushSettings.adaptiveness);
    p.param("linkViews", brushSettings.linkViews);
    p.param("only2D", brushSettings.only2D);
    p.param("sampleOnPath", brushSettings.sampleOnPath);
    p.param("filter", brushSettings.filter);
    p.param("imageFilterLevel", brushSettings.imageFilterLevel);
    brushSettings.changed.emitSignal(true);

    LabelMapSettings& labels = labelMapSettings;
    p.param("active", labels.active);
    // Flags stored for another label set would land on the wrong labels: only a list of the current length counts.
    for (auto [key, flags] : {std::pair{"locked", &labels.locked}, std::pair{"visible", &labels.visible}})
    {
        std::vector<bool> stored;
        if (p.param(key, stored) && stored.size() == flags->size())
            *flags = stored;
    }
    if (!labels.visible.empty())
        labels.visible[0] = false;
    p.param("globalVisibility2D", labels.globalVisibility2D);
    p.param("globalOpacity2D", labels.globalOpacity2D);
    p.param("globalVisibility3D", labels.globalVisibility3D);
    p.param("globalOpacity3D", labels.globalOpacity3D);
    labels.changed.emitSignal();

    std::string algorithmType;
    if (p.param("preferredAlgorithmType", algorithmType))
        preferredAlgorithmType = QString::fromStdString(algorithmType);
}

void AnnotationActionSharedState::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("radius", brushSettings.radius);
    properties->setParam("adaptiveness", brushSettings.adaptiveness);
    properties->setParam("linkViews", brushSettings.linkViews);
    properties->setParam("only2D", brushSettings.only2D);
    properties->setParam("sampleOnPath", brushSettings.sampleOnPath);
    properties->setParam("filter", brushSettings.filter);
    properties->setParam("imageFilterLevel", brushSettings.imageFilterLevel);
    properties->setParam("active", labelMapSettings.active);
    properties->setParam("locked", labelMapSettings.locked);
    properties->setParam("visible", labelMapSettings.visible);
    properties->setParam("globalVisibility2D", labelMapSettings.globalVisibility2D);
    properties->setParam("globalOpacity2D", labelMapSettings.chosenOpacity2D());
    properties->setParam("globalVisibility3D", labelMapSettings.globalVisibility3D);
    properties->setParam("globalOpacity3D", labelMapSettings.chosenOpacity3D());
    properties->setParam("preferredAlgorithmType", preferredAlgorithmType.toStdString());
}

}    // namespace Ombrelix
