#include "tests/model/CapturedLog.h"
#include "tests/tools/StandInAction.h"
#include "tools/AnnotationActionHelpers.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::StandInAction;

namespace {

QStringList texts(std::vector<std::unique_ptr<AnnotationAction>> const& actions)
{
    QStringList result;
    for (auto const& action : actions)
        result << action->text();
    return result;
}

void registerStandIn(QString text, bool availableRestricted, int order)
{
    AnnotationActionHelpers::registerAction(
        [=](bool restricted) -> std::unique_ptr<AnnotationAction> {
            if (restricted && !availableRestricted)
                return nullptr;
            return std::make_unique<StandInAction>(text);
        },
        order);
}

}    // namespace

// The registry is process-wide: this test must run before any other of this file registers something (CTest runs
// every test in a process of its own; a run of the whole executable keeps file order).
TEST(ToolRegistry, EmptyRegistryWarnsAndGivesNothing)
{
    TestSupport::CapturedLog log;
    EXPECT_TRUE(AnnotationActionHelpers::instantiateActions(false).empty());
    EXPECT_TRUE(log.contains(Log::Level::Warning, "", "No actions have been registered"));
}

TEST(ToolRegistry, BuiltInTableGivesThePanelOrderAndLateKeysSlotIn)
{
    // The built-in registration calls, in their order, with stand-ins for the tool classes.
    struct Entry
    {
        char const* text;
        int order;
        bool restricted;
    };
    std::vector<Entry> const table = {
        {"Pointer", 5, true},         {"Define Region of Interest", 10, false}, {"Geometric Annotations", 20, true},
        {"Brush", 20, true},          {"Erase", 21, true},                      {"Interactive Segmentation", 22, true},
        {"Slice Interpolation", 30, true}, {"Refine", 35, true},                {"Connected Components", 40, true},
        {"Label Propagation", 45, true}, {"Draw Contour", 50, true},            {"Thresholding", 55, true},
        {"Interactive Deformation", 60, true}, {"Replace Values", 70, true},    {"Measurements", 71, true},
        {"Import", 80, true},         {"Related Data", 81, false},              {"Run Algorithm", 85, true},
        {"Automatic CT Segmentation", 81, true}, {"Undo/Redo", 90, true},
    };
    for (Entry const& entry : table)
        registerStandIn(entry.text, entry.restricted, entry.order);
    // A template registration behaves like the hand-written factories above.
    struct LateTool : StandInAction
    {
        LateTool() : StandInAction("Late Tool") {}
    };
    AnnotationActionHelpers::registerAction<LateTool>(false, 25);

    QStringList const full = {"Pointer", "Define Region of Interest", "Geometric Annotations", "Brush", "Erase",
                              "Interactive Segmentation", "Late Tool", "Slice Interpolation", "Refine",
                              "Connected Components", "Label Propagation", "Draw Contour", "Thresholding",
                              "Interactive Deformation", "Replace Values", "Measurements", "Import", "Related Data",
                              "Automatic CT Segmentation", "Run Algorithm", "Undo/Redo"};
    EXPECT_EQ(texts(AnnotationActionHelpers::instantiateActions(false)), full);

    QStringList restricted = full;
    restricted.removeAll("Define Region of Interest");
    restricted.removeAll("Related Data");
    restricted.removeAll("Late Tool");
    auto const restrictedTools = AnnotationActionHelpers::instantiateActions(true);
    EXPECT_EQ(texts(restrictedTools), restricted);
    EXPECT_EQ(restrictedTools.size(), 18u);

    // Registered after start-up under key 20: after every tool already under 20.
    registerStandIn("Late Twenty", true, 20);
    QStringList const withLate = texts(AnnotationActionHelpers::instantiateActions(true));
    EXPECT_EQ(withLate.indexOf("Late Twenty"), withLate.indexOf("Brush") + 1);

    // Two factories of one text: the first stays, the second goes with one warning.
    TestSupport::CapturedLog log;
    registerStandIn("Brush", true, 1);
    auto const deduplicated = AnnotationActionHelpers::instantiateActions(true);
    QStringList const names = texts(deduplicated);
    EXPECT_EQ(names.count("Brush"), 1);
    EXPECT_EQ(names.first(), "Brush");
    EXPECT_EQ(names.indexOf("Pointer"), 1);
    EXPECT_TRUE(log.contains(Log::Level::Warning, "", "Skipping double instantiation of Action Brush"));
}
