/*
 * Checks how model labels are mapped to project labels and how a prediction is written back into a
 * label map. A plain row-by-row rule serves as the reference for the per-layer tables that
 * CtLabelMapping builds, and CtWriteBack is then run with such a table on random voxels. Most
 * mappings start from the same small tool project through mappingOf, and some tests change that
 * project first to force a shared value or a synonym.
 */
#include "ml/CtLabelMapping.h"
#include "sdk/image/MemImage.h"
#include "tests/tools/ToolFixtures.h"
#include "utils/RegionOfInterest.h"

#include <gtest/gtest.h>

#include <random>

using namespace Ombrelix;

namespace {

// A mapped row in plain numbers: where the model gives `predicted`, the row writes `label` into
// its layer.
struct Mapped
{
    int layer;
    std::uint8_t label;
    std::uint8_t predicted;
};

/// The write-back as the tool's rows describe it: each mapped row in turn, over every voxel.
std::uint8_t rowByRow(std::vector<Mapped> const& rows, int layer, std::uint8_t predicted, std::uint8_t current)
{
    // The value is carried from row to row, so a later row acts on what an earlier one wrote, not
    // on the original voxel.
    std::uint8_t value = current;
    for (Mapped const& row : rows)
        if (row.layer == layer)
        {
            // A row also clears its label where the model did not predict it. With rows a -> 1 and
            // b -> 1 and prediction a, the first row writes 1 and the second resets it to 0.
            if (predicted == row.predicted)
                value = row.label;
            else if (value == row.label)
                value = 0;
        }
    return value;
}

/// Rows over Organs (Liver 1, Spleen 2) and Vessels (Artery 7) mapped to model labels a, b, c (values 1, 2, 3).
CtLabelMapping mappingOf(Project const& project, std::vector<std::optional<std::string>> const& choices)
{
    CtLabelMapping mapping;
    mapping.reset(project, {"a", "b", "c"});
    // Choices may be fewer than the rows; the remaining rows stay as reset leaves them, unmapped.
    for (std::size_t row = 0; row < choices.size(); ++row)
        mapping.choose(row, choices[row]);
    return mapping;
}

}    // namespace

TEST(CtLabelMapping, RowsCoverEveryLabelButBackgroundOfEveryLayer)
{
    TestSupport::ToolProject tools;
    CtLabelMapping mapping = mappingOf(*tools.project, {});
    // Two labels of Organs and one of Vessels; the backgrounds get no row.
    ASSERT_EQ(mapping.rows().size(), 3u);
    EXPECT_EQ(mapping.rows()[1].name, "Spleen");
    EXPECT_EQ(mapping.rows()[2].layerIndex, 1);
    EXPECT_EQ(mapping.rows()[2].labelValue, 7);
    EXPECT_FALSE(mapping.anyMapped());
    mapping.choose(0, std::string("unknown"));
    EXPECT_FALSE(mapping.anyMapped()) << "a name that is no model label means Ignore";
}

// The one-pass tables give what the rows give one after the other, for every predicted and current value.
TEST(CtLabelMapping, LayerTablesEqualTheRowByRowRule)
{
    TestSupport::ToolProject tools;
    using Choices = std::vector<std::optional<std::string>>;
    std::vector<Choices> const cases = {
        {"a", std::nullopt, "c"},
        {"b", "b", std::nullopt},    // two rows on one model label: the later row wins
        {"a", "a", "a"},
        {std::nullopt, "c", "b"},
    };
    for (Choices const& choices : cases)
    {
        CtLabelMapping const mapping = mappingOf(*tools.project, choices);
        // Rows on Ignore are left out: they neither write nor clear.
        std::vector<Mapped> rows;
        for (CtLabelMapping::Row const& row : mapping.rows())
            if (row.modelLabel)
                rows.push_back({row.layerIndex, row.labelValue, mapping.modelValue(*row.modelLabel)});
        // The counters are int because a std::uint8_t would wrap at 255 and never end the loop.
        for (auto const& [layer, table] : mapping.layerTables())
            for (int predicted = 0; predicted < 256; ++predicted)
                for (int current = 0; current < 256; ++current)
                {
                    // A negative entry means that no row writes for this prediction; a voxel
                    // holding a mapped label is then cleared and others stay. In Organs with only
                    // Liver on a, prediction 1 gives 1, while prediction 0 turns a current 1 into
                    // 0 and leaves a current 2 alone.
                    int const fromTable = table.byPrediction[predicted] >= 0 ? table.byPrediction[predicted] : table.mapped[current] ? 0 : current;
                    ASSERT_EQ(fromTable, rowByRow(rows, layer, std::uint8_t(predicted), std::uint8_t(current)))
                        << "layer " << layer << " predicted " << predicted << " current " << current;
                }
    }
}

// Same rows, but also a later row of the same label on another model label: it clears the earlier row's voxels.
TEST(CtLabelMapping, LaterRowOfTheSameLabelClearsTheEarlierRowsPrediction)
{
    TestSupport::ToolProject tools;
    tools.project->pixelwiseLayers[0]->types()[2].value = 1;    // Liver and "Spleen" now share value 1
    CtLabelMapping const mapping = mappingOf(*tools.project, {"a", "b"});
    auto const tables = mapping.layerTables();
    // Artery has no choice, so Vessels has no mapped row and gets no table.
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].second.byPrediction[1], 0) << "predicted a: Liver, then cleared by the second row";
    EXPECT_EQ(tables[0].second.byPrediction[2], 1);
}

TEST(CtLabelMapping, AutoFillPairsNamesThroughTheSynonymsAndLeavesTheRestOnIgnore)
{
    TestSupport::ToolProject tools;
    // Row 0 now bears a name that differs from the model's label in more than case, so only a
    // synonym can pair them.
    tools.project->pixelwiseLayers[0]->types()[1].name = "Lung ULL";
    CtLabelMapping mapping;
    mapping.reset(*tools.project, {"lung_upper_lobe_left", "spleen"});
    // Chosen beforehand to show that autoFill replaces an existing choice, even with Ignore.
    mapping.choose(2, std::string("spleen"));
    mapping.autoFill();
    EXPECT_EQ(mapping.rows()[0].modelLabel, std::optional<std::string>("lung_upper_lobe_left"));
    EXPECT_EQ(mapping.rows()[1].modelLabel, std::optional<std::string>("spleen"));
    EXPECT_FALSE(mapping.rows()[2].modelLabel) << "Artery matches nothing and goes back to Ignore";

    // From here on rows are filled singly, starting with all of them on Ignore.
    mapping.ignoreAll();
    mapping.autoFillRow(2);
    EXPECT_FALSE(mapping.rows()[2].modelLabel);
    mapping.autoFillRow(1);
    EXPECT_EQ(mapping.rows()[1].modelLabel, std::optional<std::string>("spleen"));
}

// Locked labels and voxels outside the region keep their values; the rest follows the table.
TEST(CtWriteBack, SparesLockedLabelsAndVoxelsOutsideTheRegion)
{
    TestSupport::ToolProject tools;
    CtLabelMapping const mapping = mappingOf(*tools.project, {"a", "b"});
    auto const tables = mapping.layerTables();
    ASSERT_EQ(tables.size(), 1u);
    Eigen::Vector3i const size{6, 5, 4};
    TypedImage<std::uint8_t> labels(size);
    TypedImage<std::uint8_t> prediction(size);
    // The fixed seed gives the same voxels in each run.
    std::mt19937 random(5);
    for (std::size_t i = 0; i < labels.elementCount(); ++i)
    {
        // Values 0 to 3 cover background, both mapped labels and a value that no row maps.
        labels[i] = std::uint8_t(random() % 4);
        prediction[i] = std::uint8_t(random() % 4);
    }
    // apply changes the label map in place, so the expectations need a copy of the old values.
    std::vector<std::uint8_t> const before(labels.pointer(), labels.pointer() + labels.elementCount());
    RegionOfInterest region;
    // Both corners are margins counted inwards from the edges of the image: with 5 voxels in y, an
    // upper margin of 1 leaves y up to 3.
    region.lower = {2, 0, 1};
    region.upper = {0, 1, 0};
    std::array<bool, 256> locked{};
    locked[2] = true;
    CtWriteBack::apply(labels, prediction, tables[0].second, region, locked);

    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
            {
                std::size_t const i = labels.index(x, y, z);
                bool const inside = x >= 2 && y <= 3 && z >= 1;
                std::uint8_t expected = before[i];
                // The lock protects voxels that already hold label 2. It does not stop the
                // write-back from putting 2 into other voxels where the model predicts b.
                if (inside && before[i] != 2)
                    expected = prediction[i] == 1 ? 1 : prediction[i] == 2 ? 2 : before[i] == 1 ? 0 : before[i];
                ASSERT_EQ(labels[i], expected) << x << " " << y << " " << z;
            }
}

TEST(CtWriteBack, RefusesPredictionsThatDoNotFitTheLabelMap)
{
    TypedImage<std::uint8_t> const labels(Eigen::Vector3i{4, 4, 2});
    struct Case
    {
        char const* what;
        std::unique_ptr<MemImage> prediction;
        char const* message;
    };
    // Each prediction differs from the label map in one respect only, so each message has a single
    // cause. A plain array is used because Case holds a unique_ptr and cannot be copied out of an
    // initializer list.
    Case cases[] = {
        {"two channels", std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i{4, 4, 2}, 2), "The prediction of the model has 2 channels, the label map 1."},
        {"other size", std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i{4, 4, 3}), "The prediction of the model has 4 x 4 x 3 voxels, the label map 4 x 4 x 2."},
        {"other type", std::make_unique<TypedImage<float>>(Eigen::Vector3i{4, 4, 2}), "The prediction of the model is not an 8-bit label map."},
    };
    // If a prediction were accepted, "(fits)" would stand in the failure text in place of a
    // message.
    for (Case const& c : cases)
        EXPECT_EQ(CtWriteBack::incompatibility(*c.prediction, labels).value_or("(fits)"), c.message) << c.what;
    EXPECT_FALSE(CtWriteBack::incompatibility(labels, labels));
}
