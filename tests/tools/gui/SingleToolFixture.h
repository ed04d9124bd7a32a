#pragma once

#include "sdk/view/RadiologyDisplay.h"
#include "tests/tools/ToolFixtures.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/UndoAction.h"

#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ombrelix::TestSupport {

/// One tool wired the way the panel wires it, over the loaded dataset of the tool project, with a real undo tool
/// behind the shared state's forwarder (its stacks below a temporary folder). The tool is active on the dataset;
/// given a display, the tool works in its views, which show the dataset's image and active label map. `prepare` may
/// change the project and the tool before the dataset is loaded.
template <class Tool>
struct SingleToolFixture
{
    explicit SingleToolFixture(Eigen::Vector3i const& size = {16, 12, 4}, int frames = 2, GUI::RadiologyDisplay* display = nullptr,
                               std::function<void(ToolProject&, Tool&)> const& prepare = {})
        : tools(size, frames)
    {
        tools.descriptor->id = "ScanDataset01";
        if (prepare)
            prepare(tools, tool);
        dataSet = &tools.load();
        if (display)
        {
            tool.display = DisplayWidgetMultiAdapter(*display);
            for (GUI::View* view : display->views())
                view->setVisibleData(DataList{dataSet->image.get(), dataSet->pixelwise()->labelMap.get()});
        }
        undo.project = tools.project.get();
        undoPage.reset(undo.ui(nullptr));
        undo.setBaseFolder(folder.path());
        undo.dataSet = dataSet;
        undo.dataSetChanged();
        state.undo.setTool(&undo);
        setUpLabelSettings();

        tool.project = tools.project.get();
        tool.sharedState = &state;
        page.reset(tool.ui(nullptr));
        tool.init();
        tool.dataSet = dataSet;
        tool.dataSetChanged();
        tool.active = true;
        tool.activate();
    }

    ~SingleToolFixture()
    {
        tool.active = false;
        tool.deactivate();
    }

    /// The active layer's labels: none active but Liver, none locked, all but Background visible.
    void setUpLabelSettings()
    {
        LabelMapSettings& settings = state.labelMapSettings;
        settings.layers.clear();
        for (auto const& layer : tools.project->pixelwiseLayers)
            settings.layers.push_back(layer.get());
        settings.layer = tools.project->pixelwise();
        settings.layerIndex = tools.project->activePixelwise;
        std::size_t const count = settings.layer->types().size();
        settings.locked.assign(count, false);
        settings.visible.assign(count, true);
        settings.visible[0] = false;
        settings.active = {1};
        settings.changed.emitSignal();
    }

    std::uint8_t* labels(int frame, int layer = 0) const { return tools.labels(layer, frame); }
    std::size_t voxelCount() const { return std::size_t(dataSet->image->mem(0)->elementCount()); }

    ToolProject tools;
    DataSet* dataSet = nullptr;
    QTemporaryDir folder;
    UndoAction undo;
    std::unique_ptr<QWidget> undoPage;
    AnnotationActionSharedState state;
    Tool tool;
    std::unique_ptr<QWidget> page;
};

}    // namespace Ombrelix::TestSupport
