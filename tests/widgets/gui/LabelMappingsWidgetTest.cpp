/*
 * Exercises a widget whose rows map imported label values to the labels of one project layer. Two
 * helpers build the project and the imported label set; each test then fills rows through
 * resetToLabelValueMapping or addMapping, drives the combo boxes and buttons, and reads the
 * outcome back through currentMappings. That list starts with 255 default pairs and carries the
 * rows after them in display order, so the tests look past the defaults. Rows that are replaced go
 * away only once the event loop has turned, which some tests wait for.
 */
#include "widgets/LabelMappingsWidget.h"

#include "model/Project.h"
#include "tests/widgets/gui/Rendering.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace Ombrelix;

namespace {

// The value is narrowed to a byte, so 256 would come out as 0; the callers here pass 1 to 3.
PixelwiseLabelType label(QString const& name, int value, Eigen::Vector4d const& color)
{
    PixelwiseLabelType type;
    type.name = name;
    type.value = static_cast<std::uint8_t>(value);
    type.color = color;
    return type;
}

/// One layer with Background and the labels 1, 2 and 3.
std::unique_ptr<Project> projectWithLayer()
{
    Project::PixelwiseLayers layers;
    // Three labels go in, yet the layer offers four: it adds Background with the value 0 itself.
    layers.push_back(std::make_unique<PixelwiseLayer>(
        "Organs", "", std::vector<PixelwiseLabelType>{label("Liver", 1, {1, 0, 0, 1}), label("Spleen", 2, {0, 1, 0, 1}), label("Kidney", 3, {0, 0, 1, 1})}));
    return Project::dummyProject(Flags<Project::ProjectType>(Project::Pixelwise), std::move(layers), {});
}

/// An imported label set with the given values.
std::unique_ptr<LabelDataComponent> importedLabels(std::vector<int> const& values)
{
    auto labels = std::make_unique<LabelDataComponent>();
    for (int value : values)
        labels->setLabelConfig(value, {"Imported label number " + std::to_string(value), {0.2, 0.4, 0.6, 1.0}});
    return labels;
}

// The pairs of the rows alone, in display order. The first 255 entries are the defaults, so a list
// shorter than that would put the start iterator past the end.
std::vector<std::pair<int, int>> rowPairs(LabelMappingsWidget const& widget)
{
    std::vector<std::pair<int, int>> const all = widget.currentMappings();
    return {all.begin() + 255, all.end()};
}

// Picks by value instead of position. findData gives -1 for a value the box lacks, and that index
// clears the choice.
void choose(QComboBox* box, int value)
{
    box->setCurrentIndex(box->findData(value));
}

struct MappingSignals
{
    explicit MappingSignals(LabelMappingsWidget& widget)
    {
        // The lambda holds this, so the counter has to stay where it was made for as long as the
        // widget can signal.
        QObject::connect(&widget, &LabelMappingsWidget::mappingsChanged, [this] { ++count; });
    }
    int count = 0;
};

}    // namespace

TEST(LabelMappingsWidget, ResetMapsTheValuesBothSidesHave)
{
    auto const project = projectWithLayer();
    // The imported set is a temporary that ends with this statement, so the rows made further down
    // can draw only on what the widget kept from it.
    LabelMappingsWidget widget(*project, *importedLabels({0, 1, 2, 5}), 0);
    EXPECT_EQ(widget.currentMappings().size(), 255u);
    EXPECT_EQ(widget.currentMappings().back(), std::make_pair(254, 0));
    MappingSignals changes(widget);

    widget.resetToLabelValueMapping();
    // The imported values are 0, 1, 2 and 5, the layer's 0 to 3: only 0, 1 and 2 are on both
    // sides, so 5 gets no row.
    EXPECT_EQ(rowPairs(widget), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(changes.count, 0);
    LabelMappingRowWidget const* row = widget.rows()[1];
    // Long names are shortened in the middle: of the 23 characters of "Imported label number 1"
    // the first eight and last eight stay around the dots.
    EXPECT_EQ(row->sourceBox()->currentText(), "Imported...number 1");
    EXPECT_EQ(row->destinationBox()->count(), 4);
    EXPECT_TRUE(row->destinationBox()->itemIcon(0).isNull()) << "Background is all zero: no icon";
    EXPECT_FALSE(row->destinationBox()->itemIcon(1).isNull());

    // A QPointer turns null when its object is destroyed, so it tells a row that is merely
    // replaced from one that is deleted.
    QPointer<LabelMappingRowWidget> old = widget.rows()[0];
    widget.resetToLabelValueMapping();
    EXPECT_EQ(widget.rows().size(), 3u);
    EXPECT_TRUE(old);
    TestSupport::settleEvents();
    EXPECT_FALSE(old) << "replaced rows are gone after the next turn of the event loop";
}

TEST(LabelMappingsWidget, LowerRowsWinAndUpperDuplicatesAreMarked)
{
    auto const project = projectWithLayer();
    LabelMappingsWidget widget(*project, *importedLabels({1, 3}), 0);
    MappingSignals changes(widget);
    widget.addMapping();
    widget.addMapping();
    EXPECT_EQ(changes.count, 2);
    // A new row starts at source 0. The box has no such entry and stays without a choice, and the
    // row still reports 0 as its source.
    EXPECT_EQ(widget.rows()[0]->sourceBox()->currentIndex(), -1) << "the label set has no value 0";
    EXPECT_EQ(rowPairs(widget), (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}}));

    LabelMappingRowWidget* top = widget.rows()[0];
    LabelMappingRowWidget* bottom = widget.rows()[1];
    choose(top->sourceBox(), 3);
    choose(top->destinationBox(), 1);
    choose(bottom->sourceBox(), 3);
    choose(bottom->destinationBox(), 2);
    // Two signals came from adding the rows and one from each of the four choices.
    EXPECT_EQ(changes.count, 6);
    EXPECT_EQ(rowPairs(widget), (std::vector<std::pair<int, int>>{{3, 1}, {3, 2}}));
    EXPECT_EQ(top->statusLabel()->toolTip(), "This mapping has no effect, because another mapping below uses the same source label.");
    EXPECT_TRUE(bottom->statusLabel()->toolTip().isEmpty());

    // The row leaves the mappings within the click, and the mark on the upper row is taken back at
    // once; the events are settled only at the end.
    bottom->removeButton()->click();
    EXPECT_EQ(changes.count, 7);
    EXPECT_TRUE(top->statusLabel()->toolTip().isEmpty()) << "valid again";
    EXPECT_EQ(rowPairs(widget), (std::vector<std::pair<int, int>>{{3, 1}}));
    TestSupport::settleEvents();
}

TEST(LabelMappingsWidget, AMissingLayerGivesAnErrorEntry)
{
    auto const project = projectWithLayer();
    // The project has a single layer, index 0, so index 4 names none.
    LabelMappingsWidget widget(*project, *importedLabels({0, 1}), 4);
    widget.resetToLabelValueMapping();
    EXPECT_TRUE(widget.rows().empty());
    widget.addMapping();
    QComboBox* destination = widget.rows()[0]->destinationBox();
    ASSERT_EQ(destination->count(), 1);
    EXPECT_EQ(destination->itemText(0), "INTERNAL ERROR: invalid layer index");
    EXPECT_EQ(rowPairs(widget), (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST(LabelMappingsWidget, ImportedLabelSetsOfAnyNameAndValueAreSafe)
{
    auto const project = projectWithLayer();
    LabelDataComponent labels;
    labels.setLabelConfig(-2, {"negative", {1, 1, 1, 1}});
    labels.setLabelConfig(1, {"<b>Liver</b> & more", {0, 0, 0, 0}});
    labels.setLabelConfig(255, {"", {0, 1, 0, 1}});
    labels.setLabelConfig(300, {"beyond a byte", {1, 0, 1, 1}});
    LabelMappingsWidget widget(*project, labels, 0);
    widget.addMapping();
    QComboBox const* source = widget.rows()[0]->sourceBox();
    ASSERT_EQ(source->count(), 2) << "only values an 8-bit label map can hold";
    EXPECT_EQ(source->itemText(0), "<b>Liver</b> & more");
    EXPECT_TRUE(source->itemIcon(0).isNull());
    EXPECT_EQ(source->itemData(1).toInt(), 255);
    choose(widget.rows()[0]->sourceBox(), 255);
    // 255 lies beyond the last default pair, which is for 254, so it reaches the mappings only
    // through a row.
    EXPECT_EQ(rowPairs(widget), (std::vector<std::pair<int, int>>{{255, 0}}));
}

TEST(LabelMappingsWidget, Renders)
{
    auto const project = projectWithLayer();
    LabelMappingsWidget widget(*project, *importedLabels({0, 1, 2, 3}), 0);
    widget.resetToLabelValueMapping();
    // Row 2 already has the source 2, so this choice makes the top row a duplicate without effect,
    // and the picture includes its mark.
    choose(widget.rows()[0]->sourceBox(), 2);
    widget.resize(420, widget.sizeHint().height());
    widget.show();
    QImage const image = TestSupport::rendering(widget, "label_mappings");
    EXPECT_EQ(image.size(), widget.size());
    EXPECT_EQ(TestSupport::unshownTexts(widget, image), QStringList());
    for (auto const* row : widget.rows())
        EXPECT_TRUE(TestSupport::showsSomething(image, TestSupport::areaIn(widget, *row->sourceBox()))) << "each row's choice shows";
}
