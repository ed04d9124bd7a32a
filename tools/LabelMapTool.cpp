#include "tools/LabelMapTool.h"

#include "model/DataSet.h"
#include "model/LayerDefinitions.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/Brush.h"
#include "sdk/view/ImageView3D.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/ViewUtils.h"
#include "utils/DadoruSettings.h"
#include "widgets/BrushSettingsWidget.h"
#include "widgets/LabelSelector.h"

#include <QKeyEvent>
#include <QWheelEvent>

#include <fmt/format.h>

namespace Ombrelix {

namespace {

/// The first 3D view that can show the image set, or none.
GUI::View* firstVolumeView(DisplayWidgetMultiAdapter const& display, SharedImageSet const& image)
{
    for (InteractiveViewAdapter const& view : display.views())
        if (dynamic_cast<ImageView3D*>(view.view()))
            return ViewUtils::acceptsData(view, image) ? view.view() : nullptr;
    return nullptr;
}

}    // namespace

bool LabelMapTool::isProjectCompatible() const
{
    return project && !project->pixelwiseLayers.empty();
}

bool LabelMapTool::isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool) const
{
    return kinds.test(Project::Pixelwise);
}

bool LabelMapTool::areActiveLayersCompatible() const
{
    return project && project->pixelwise() != nullptr;
}

void LabelMapTool::forEachLabelLock(std::function<void(std::uint8_t, bool)> const& preserve) const
{
    LabelMapSettings const& settings = sharedState->labelMapSettings;
    if (!settings.layer)
        return;
    std::vector<PixelwiseLabelType> const& labels = settings.layer->types();
    // A label holding Background's value owns no voxels: Background's lock alone decides for the value 0.
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (!holdsBackgroundValue(labels, i))
            preserve(labels[i].value, i < settings.locked.size() && settings.locked[i]);
}

std::string LabelMapTool::levelName(char const* format, PixelwiseLabelType const* label)
{
    return fmt::format(format, label ? label->name.toStdString() : std::string("??"));
}

void LabelMapTool::hideLabelMapIn3D() const
{
    DataSet::PixelwiseData* const layer = dataSet ? dataSet->pixelwise() : nullptr;
    if (!layer || !layer->labelMap || DadoruSettings().m_live3DLabelUpdate)
        return;
    if (GUI::View* view = firstVolumeView(display, *dataSet->image))
        view->hideData(layer->labelMap.get());
}

void LabelMapTool::showLabelMapIn3D() const
{
    DataSet::PixelwiseData* const layer = dataSet ? dataSet->pixelwise() : nullptr;
    if (!layer || !layer->labelMap || DadoruSettings().m_live3DLabelUpdate)
        return;
    if (GUI::View* view = firstVolumeView(display, *dataSet->image))
        view->showData(layer->labelMap.get());
}

bool LabelMapTool::paintsOnVoxelGrid() const
{
    if (!active || !dataSet || !dataSet->image || !sharedState->brushSettings.only2D)
        return false;
    ImageDescriptor const& image = dataSet->image->get()->descriptor();
    bool const twoDimensional = image.slices() == 1 && image.height() > 1;
    return !twoDimensional && DadoruSettings().m_alignViewsToVoxelGrid == 1;
}

void LabelMapTool::alignViewsMaybe() const
{
    if (paintsOnVoxelGrid())
        ViewUtils::resetViews(display, *dataSet->image->get(),
                              Flags<ViewUtils::ResetFlag>(ViewUtils::ResetFlag::Orientation) | ViewUtils::ResetFlag::AlignToVoxelGrid, true);
}

void LabelMapTool::connectStrokes(Seg::Brush& brush, std::function<void()> finished)
{
    brush.strokeStarted.connect(this, [this] { hideLabelMapIn3D(); });
    brush.strokeFinished.connect(this, [this, finished] {
        showLabelMapIn3D();
        finished();
    });
}

bool LabelMapTool::forwardToWidgets(QEvent* event, BrushSettingsWidget* brushSettings, LabelSelector* labels)
{
    if (event->type() == QEvent::Wheel)
    {
        if (!brushSettings)
            return false;
        brushSettings->wheelEvent(static_cast<QWheelEvent*>(event));
        return event->isAccepted();
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* const key = static_cast<QKeyEvent*>(event);
    if (brushSettings)
    {
        brushSettings->keyPressEvent(key);
        if (key->isAccepted())
            return true;
    }
    if (labels)
    {
        labels->keyPressEvent(key);
        if (key->isAccepted())
            return true;
    }
    return false;
}

}    // namespace Ombrelix
