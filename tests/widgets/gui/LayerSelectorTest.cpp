/*
 * Checks that a layer button mirrors a project in its menu and hands choices back to it. The tests
 * build a dummy project, put a LayerSelector on it and read its submenus as short strings. A
 * triggered entry changes the project's active layer, and the check marks follow the project, so a
 * change made elsewhere shows up the same way. The project is declared before its selector because
 * the selector is built on a reference to it.
 */
#include "model/Project.h"
#include "tests/model/ProjectFixtures.h"
#include "widgets/LayerSelector.h"

#include <QMenu>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

std::unique_ptr<Project> project(Project::PixelwiseLayers pixelwise, Project::GeometricAnnotationLayers geometric)
{
    return Project::dummyProject(Flags<Project::ProjectType>{Project::Pixelwise, Project::GeometricAnnotations}, std::move(pixelwise), std::move(geometric));
}

/// The entries of a submenu as "name" or "[name]" when checked; "-" for no submenu.
std::string entries(QMenu const* menu)
{
    // A missing submenu must read differently from one without entries, which gives an empty
    // string.
    if (!menu)
        return "-";
    std::string result;
    for (QAction const* action : menu->actions())
        result += (action->isChecked() ? "[" + action->text().toStdString() + "]" : action->text().toStdString()) + " ";
    return result;
}

}    // namespace

TEST(LayerSelector, OffersTheLayersOfEachKindWithTheActiveOnesChecked)
{
    auto const both = project(TestSupport::organAndVesselLayers(), TestSupport::pointLayer());
    LayerSelector selector(*both);
    EXPECT_EQ(selector.text(), "Layers");
    EXPECT_FALSE(selector.trivial());
    EXPECT_EQ(entries(selector.segmentationsMenu()), "[Organs] Vessels ");
    EXPECT_EQ(entries(selector.annotationsMenu()), "[Points] ");

    // One layer of each kind leaves nothing to choose between, so the selector counts as trivial
    // although both kinds are present.
    auto onePixelwise = TestSupport::organAndVesselLayers();
    onePixelwise.pop_back();
    auto const single = project(std::move(onePixelwise), TestSupport::pointLayer());
    EXPECT_TRUE(LayerSelector(*single).trivial());

    auto const pixelwiseOnly = project(TestSupport::organAndVesselLayers(), {});
    LayerSelector segmentations(*pixelwiseOnly);
    EXPECT_EQ(entries(segmentations.annotationsMenu()), "-");
    EXPECT_EQ(segmentations.menu()->actions().size(), 1);

    auto const none = project({}, {});
    LayerSelector empty(*none);
    EXPECT_TRUE(empty.menu()->actions().isEmpty());
    EXPECT_TRUE(empty.trivial());
}

TEST(LayerSelector, ChoosingGoesThroughTheProjectAndFollowsIt)
{
    auto const both = project(TestSupport::organAndVesselLayers(), TestSupport::pointLayer());
    LayerSelector selector(*both);
    int changes = 0;
    both->activeLayerChanged.connect([&] { ++changes; });

    selector.segmentationsMenu()->actions()[1]->trigger();
    EXPECT_EQ(both->activePixelwise, std::optional<std::size_t>(1));
    EXPECT_EQ(entries(selector.segmentationsMenu()), "Organs [Vessels] ") << "the check mark moved after the project's signal";
    EXPECT_EQ(changes, 1);

    // Triggering the entry that is already active clears the choice, so the active layer goes from
    // 1 to none.
    selector.segmentationsMenu()->actions()[1]->trigger();
    EXPECT_EQ(both->activePixelwise, std::nullopt);
    EXPECT_EQ(entries(selector.segmentationsMenu()), "Organs Vessels ");

    selector.annotationsMenu()->actions()[0]->trigger();
    EXPECT_EQ(both->activeGeometricAnnotations, std::nullopt);

    // Someone else changes the active layer.
    both->setActivePixelwise(0);
    EXPECT_EQ(entries(selector.segmentationsMenu()), "[Organs] Vessels ");

    // New layers: the menu is built again.
    both->pixelwiseLayers.push_back(std::make_unique<PixelwiseLayer>("R&D", "ResearchLayer", std::vector<PixelwiseLabelType>{}));
    // Adding to the vector sends no signal, so the test emits the one that makes the selector
    // rebuild its menu.
    both->layersChanged.emitSignal();
    // Qt draws a doubled ampersand as a single one, so the action's text differs from the layer's
    // name.
    EXPECT_EQ(entries(selector.segmentationsMenu()), "[Organs] Vessels R&&D ") << "an ampersand is no shortcut marker";
    selector.segmentationsMenu()->actions()[2]->trigger();
    EXPECT_EQ(both->activePixelwise, std::optional<std::size_t>(2));
}

TEST(LayerSelector, ClickOpensTheMenuBelowTheButton)
{
    auto const both = project(TestSupport::organAndVesselLayers(), TestSupport::pointLayer());
    LayerSelector selector(*both);
    selector.resize(100, 30);
    selector.show();
    // The click has to return while the menu is still open, or the checks below would have to wait
    // for it to close. The expected position is the button's lower left corner, 30 pixels down at
    // the height set above.
    selector.click();
    EXPECT_TRUE(selector.menu()->isVisible());
    EXPECT_EQ(selector.menu()->pos(), selector.mapToGlobal(QPoint(0, 30)));
    selector.menu()->hide();
}
