/*
 * Drives the layer and label editor through its models and tool tip actions, then checks what it
 * exports. Tests set the current row, trigger an action and compare the exported layers together
 * with the label mappings, which tell where each exported label stood before editing. Table rows
 * leave out Background, while pixelwise exports and their mappings put it first, so table row 0 is
 * exported position 1. Where a menu or colour dialog may open, a DialogAnswers object is set up
 * beforehand to reply in place of a user.
 */
#include "tests/model/ProjectFixtures.h"
#include "tests/widgets/gui/DialogAnswers.h"
#include "tests/widgets/gui/Rendering.h"
#include "utils/Utils.h"
#include "widgets/FramedWidgetWithButtons.h"
#include "widgets/LayersEditor.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QListView>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::actionWithToolTip;
using TestSupport::DialogAnswers;

namespace {

using Mapping = std::vector<std::optional<std::uint64_t>>;
// Marks a label in an expected mapping that has no old position because it was added in the
// editor.
constexpr std::nullopt_t none = std::nullopt;

QColor paletteEntry(std::size_t entry)
{
    auto const& colour = Utils::colors()[entry];
    return QColor::fromRgbF(colour[0], colour[1], colour[2], colour[3]);
}

Project::PixelwiseLayers organs(std::vector<PixelwiseLabelType> labels)
{
    Project::PixelwiseLayers layers;
    layers.push_back(std::make_unique<PixelwiseLayer>("Organs", "OrgansLayer01", std::move(labels)));
    return layers;
}

// The label actions work on the table's current row, so this has to come before a removal or a
// move.
void selectLabel(LayersEditor& editor, int row)
{
    editor.labelTable()->setCurrentIndex(editor.currentLabelModel()->index(row, 0));
}

void selectLayer(LayersEditor& editor, int row)
{
    editor.layerList()->setCurrentIndex(editor.layersModel()->index(row, 0));
}

// Finds the action by its tool tip, so the texts passed in must match the editor's wording
// exactly.
void run(LayersEditor& editor, QString const& toolTip)
{
    actionWithToolTip(&editor, toolTip)->trigger();
}

/// The labels of the only exported pixelwise layer as "name=value".
std::vector<std::string> labelsOf(Project::PixelwiseLayers const& layers)
{
    // Reads layer 0 and ignores later ones; at() throws if nothing was exported, which fails the
    // test instead of reading past the end.
    std::vector<std::string> result;
    for (PixelwiseLabelType const& label : layers.at(0)->types())
        result.push_back(label.name.toStdString() + "=" + std::to_string(label.value));
    return result;
}

}    // namespace

TEST(LayersEditor, MovedAndAddedLabelsKeepValuesAndMapToTheirOldPositions)
{
    LayersEditor editor(organs({TestSupport::label(11, "Liver", 1, {1, 0, 0, 1}), TestSupport::label(12, "Spleen", 2, {0, 1, 0, 1})}), 0, false, false);
    ASSERT_EQ(editor.currentLabelModel()->rowCount(), 2) << "Background is not shown";
    EXPECT_EQ(editor.currentLabelModel()->item(0, 2)->toolTip(), "Pixel value: 1");
    // Column 1 shows the kind of a geometric annotation, which pixelwise labels do not have.
    EXPECT_TRUE(editor.labelTable()->isColumnHidden(1));

    selectLabel(editor, 1);
    run(editor, "Move selected label up");
    run(editor, "Add new label");
    Project::PixelwiseLayers const layers = editor.pixelwiseTypes();
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(labelsOf(layers), (std::vector<std::string>{"Background=0", "Spleen=2", "Liver=1", "Label 3=3"}));
    EXPECT_EQ(layers[0]->id(), "OrgansLayer01");
    EXPECT_EQ(layers[0]->types()[1].id, 12);
    EXPECT_EQ(layers[0]->types()[3].color, UI::qcolorToVec4(paletteEntry(3)));
    // The place in the list is the new position and the number is the old one. Spleen, once at 2,
    // is now at 1 and Liver went from 1 to 2, which gives 0, 2, 1, and the added label has no old
    // position.
    EXPECT_EQ(editor.labelMappings(), (LayersEditor::LabelMappings{{0, 2, 1, none}}));
}

TEST(LayersEditor, AddedLabelsTakeTheLowestFreeValues)
{
    LayersEditor editor(organs({TestSupport::label(1, "A", 1, {1, 0, 0, 1}), TestSupport::label(2, "B", 2, {0, 1, 0, 1}),
                                TestSupport::label(3, "C", 3, {0, 0, 1, 1})}),
                        0, false, false);
    // Removing B frees value 2. The first new label takes 2 and the second takes 4, as 1 to 3 are
    // then in use. Names count rows instead, so the third row is called Label 3 although its value
    // is 2.
    selectLabel(editor, 1);
    run(editor, "Remove selected label");
    run(editor, "Add new label");
    run(editor, "Add new label");
    EXPECT_EQ(labelsOf(editor.pixelwiseTypes()), (std::vector<std::string>{"Background=0", "A=1", "C=3", "Label 3=2", "Label 4=4"}));
    // C keeps its old position 3 although it now stands at 2; the gap left by B is not closed up.
    EXPECT_EQ(editor.labelMappings(), (LayersEditor::LabelMappings{{0, 1, 3, none, none}}));
}

TEST(LayersEditor, FreshEditorHoldsOneLayerOfThreeLabels)
{
    struct Case
    {
        LayersEditor::Mode mode;
        std::vector<QString> names;
    };
    // Both modes run through the same checks; only the label names, the header and the export that
    // is filled differ.
    for (Case const& c : {Case{LayersEditor::PixelwiseLayers, {"Label 1", "Label 2", "Label 3"}},
                          Case{LayersEditor::GeometricAnnotationLayers, {"Landmark 1", "Landmark 2", "Landmark 3"}}})
    {
        LayersEditor editor(c.mode, false);
        ASSERT_EQ(editor.layersModel()->rowCount(), 1);
        EXPECT_EQ(editor.layersModel()->item(0)->text(), "Layer 1");
        EXPECT_EQ(editor.selectedLayer(), 0);
        for (int row = 0; row < 3; ++row)
        {
            EXPECT_EQ(editor.currentLabelModel()->item(row, 2)->text(), c.names[std::size_t(row)]);
            // The first row takes palette entry 1, not 0, so row and entry are one apart.
            EXPECT_EQ(editor.currentLabelModel()->item(row, 0)->data(LayersEditor::ColourRole).value<QColor>(), paletteEntry(std::size_t(row + 1)));
        }
        EXPECT_EQ(editor.labelsFrame()->header()->text(), c.mode == LayersEditor::PixelwiseLayers ? " Label names" : " Geometric Annotation names");
        if (c.mode == LayersEditor::PixelwiseLayers)
        {
            EXPECT_EQ(labelsOf(editor.pixelwiseTypes()), (std::vector<std::string>{"Background=0", "Label 1=1", "Label 2=2", "Label 3=3"}));
            EXPECT_TRUE(editor.geometricAnnotationTypes().empty());
        }
        else
        {
            Project::GeometricAnnotationLayers const layers = editor.geometricAnnotationTypes();
            ASSERT_EQ(layers.size(), 1u);
            EXPECT_EQ(layers[0]->types()[2].kind, GeometricAnnotationKind::Landmark);
            EXPECT_TRUE(editor.pixelwiseTypes().empty());
        }
    }
}

TEST(LayersEditor, RefusesToLeaveALayerOrALabelMissingAndCapsAt255)
{
    LayersEditor editor(LayersEditor::PixelwiseLayers, false);
    run(editor, "Remove selected layer");
    EXPECT_EQ(editor.layersModel()->rowCount(), 1);
    run(editor, "Add new layer");
    EXPECT_EQ(editor.layersModel()->rowCount(), 1) << "one layer only until several are allowed";
    // Three labels come with a fresh editor. Two removals leave one, and the third attempt below
    // must change nothing.
    for (int i = 0; i < 2; ++i)
    {
        selectLabel(editor, 0);
        run(editor, "Remove selected label");
    }
    selectLabel(editor, 0);
    run(editor, "Remove selected label");
    EXPECT_EQ(editor.currentLabelModel()->rowCount(), 1);

    // Label 3 with value 3 is left, so the new rows take 1, 2, 4 and so on until row 255 gets
    // value 255. That makes 254 successful additions, and the remaining 46 of the 300 are ignored.
    for (int i = 0; i < 300; ++i)
        run(editor, "Add new label");
    EXPECT_EQ(editor.currentLabelModel()->rowCount(), 255);
    Project::PixelwiseLayers const layers = editor.pixelwiseTypes();
    EXPECT_EQ(layers[0]->types().size(), 256u) << "values 1 to 255 besides Background";
    EXPECT_EQ(layers[0]->types().back().value, 255);
    EXPECT_EQ(layers[0]->types().back().name, "Label 255");
}

TEST(LayersEditor, SeveralLayersRemoveSelectAndExport)
{
    auto layers = TestSupport::organAndVesselLayers();
    layers.push_back(std::make_unique<PixelwiseLayer>("Bones", "BonesLayer03", std::vector{TestSupport::label(5, "Rib", 4, {1, 1, 1, 1})}));
    LayersEditor editor(layers, 1, false, false);
    EXPECT_TRUE(editor.layersFrame()->isHidden());
    // The range is half open: 1 is the first layer to export and 2 is one past the last, so just
    // Vessels is exported.
    EXPECT_EQ(editor.layersToExport(), std::make_pair(1, 2));
    EXPECT_EQ(editor.pixelwiseTypes().at(0)->name(), "Vessels") << "only the selected layer without several layers";
    EXPECT_EQ(editor.labelMappings().size(), 1u);

    // From here on the export covers the whole list, no longer just the selected layer.
    editor.setAllowMultipleLayer(true);
    EXPECT_FALSE(editor.layersFrame()->isHidden());
    EXPECT_EQ(editor.labelsFrame()->header()->text(), " Vessels label names");
    EXPECT_EQ(editor.pixelwiseTypes().size(), 3u);

    run(editor, "Remove selected layer");
    EXPECT_EQ(editor.selectedLayer(), 1) << "the one below took its place";
    EXPECT_EQ(editor.layersModel()->item(1)->text(), "Bones");
    EXPECT_EQ(editor.currentLabelModel()->item(0, 2)->text(), "Rib");
    run(editor, "Remove selected layer");
    EXPECT_EQ(editor.selectedLayer(), 0) << "the last one: the one above";
    EXPECT_EQ(editor.currentLabelModel()->item(1, 2)->text(), "Spleen");

    // Adding does not move the selection. Organs stays selected in row 0, so it is Organs that
    // moves down and the new layer that ends up on top.
    run(editor, "Add new layer");
    run(editor, "Move selected layer down");
    EXPECT_EQ(editor.layersModel()->item(1)->text(), "Organs");
    EXPECT_EQ(editor.selectedLayer(), 1);
    EXPECT_EQ(editor.currentLabelModel()->item(0, 2)->text(), "Liver") << "the labels move with their layer";
    // Organs is already at the bottom, so the move has no effect.
    run(editor, "Move selected layer down");
    EXPECT_EQ(editor.selectedLayer(), 1);

    Project::PixelwiseLayers const result = editor.pixelwiseTypes();
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0]->name(), "Layer 2");
    EXPECT_EQ(result[0]->id().size(), 12) << "a new identifier";
    // There is one mapping for each exported layer, in the new order. Even in the added layer
    // Background maps to 0, while its three labels have no old position.
    EXPECT_EQ(editor.labelMappings(), (LayersEditor::LabelMappings{{0, none, none, none}, {0, 1, 2}}));

    LayersEditor remote(LayersEditor::PixelwiseLayers, true);
    // With true as the second argument a new layer gets this fixed identifier instead of a
    // generated one of 12 characters.
    EXPECT_EQ(remote.pixelwiseTypes().at(0)->id(), "-1");
    editor.resize(320, 420);
    editor.show();
    QApplication::processEvents();
    TestSupport::saveRendering(editor, "layers-editor");
}

TEST(LayersEditor, GeometricTypesByKind)
{
    DialogAnswers answers;
    LayersEditor editor(TestSupport::pointLayer(), 0, false, false);
    ASSERT_EQ(editor.currentLabelModel()->rowCount(), 2);
    EXPECT_FALSE(editor.labelTable()->isColumnHidden(1));
    EXPECT_EQ(editor.currentLabelModel()->item(1, 1)->toolTip(), "Bounding Box");

    // The menu asks for the kind of the new label. Entry 2 is the line measurement, and the name
    // is made from that kind and the row number, here 3.
    answers.chooseMenuEntry(2);
    run(editor, "Add new label");
    // With -1 no entry is chosen, so the second attempt adds nothing and the count stays at 3.
    answers.chooseMenuEntry(-1);
    run(editor, "Add new label");
    ASSERT_EQ(editor.currentLabelModel()->rowCount(), 3);
    EXPECT_EQ(editor.currentLabelModel()->item(2, 2)->text(), "Line Measurement 3");

    Project::GeometricAnnotationLayers const layers = editor.geometricAnnotationTypes();
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0]->types()[2].kind, GeometricAnnotationKind::LineMeasurement);
    EXPECT_EQ(layers[0]->types()[1].kind, GeometricAnnotationKind::BoundingBox);
    EXPECT_EQ(editor.labelMappings(), (LayersEditor::LabelMappings{{0, 1, none}}));

    answers.chooseColour(Qt::magenta);
    // Emitting the signal directly stands in for a mouse click on the colour cell, so no shown
    // window is needed.
    emit editor.labelTable()->clicked(editor.currentLabelModel()->index(0, 0));
    EXPECT_EQ(editor.geometricAnnotationTypes()[0]->types()[0].color, UI::qcolorToVec4(Qt::magenta));
    // An invalid colour is what Qt's colour dialog returns when cancelled, so magenta has to stay.
    answers.chooseColour(QColor());
    emit editor.labelTable()->clicked(editor.currentLabelModel()->index(0, 0));
    EXPECT_EQ(editor.geometricAnnotationTypes()[0]->types()[0].color, UI::qcolorToVec4(Qt::magenta));
}

TEST(LayersEditor, ReadOnlyStillSwitchesLayers)
{
    DialogAnswers answers;
    // The answer is ready in case a dialog opens. If the read-only editor reacted to the click,
    // the first label would turn magenta instead of staying red.
    answers.chooseColour(Qt::magenta);
    LayersEditor editor(TestSupport::organAndVesselLayers(), 0, true, false);
    EXPECT_TRUE(editor.findChildren<QToolButton*>().isEmpty());
    EXPECT_FALSE(editor.layersModel()->item(0)->isEditable());
    EXPECT_FALSE(editor.currentLabelModel()->item(0, 2)->isEditable());
    emit editor.labelTable()->clicked(editor.currentLabelModel()->index(0, 0));
    EXPECT_EQ(editor.currentLabelModel()->item(0, 0)->data(LayersEditor::ColourRole).value<QColor>(), QColor(Qt::red));

    // Choosing another layer only changes what is displayed, so it must still fill the label table
    // with that layer's labels.
    selectLayer(editor, 1);
    EXPECT_EQ(editor.currentLabelModel()->item(0, 2)->text(), "Artery");
}
