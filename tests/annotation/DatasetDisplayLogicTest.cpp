#include "annotation/DataControllerHandler.h"
#include "annotation/FrameNotches.h"
#include "sdk/algorithm/DataController.h"
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/PointsStorageComponent.h"
#include "tests/annotation/AnnotationFixtures.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using TestSupport::ScreenProject;

FrameNotchColors const colors{QColor(0, 200, 0, 100), QColor(0, 200, 0, 50), QColor(200, 0, 0, 100)};

TEST(FrameNotches, FirstRuleThatAppliesColoursTheFrame)
{
    ScreenProject fixture({8, 8, 2}, 5);
    DataSet& set = fixture.load();
    DataSet::PixelwiseData& labels = *set.pixelwise();
    labels.setHasData(0, true, true);     // propagated, with data
    labels.setHasData(1, true, false);    // drawn
    fixture.descriptor->considerFrameAnnotated(2, true);
    fixture.descriptor->considerFrameAnnotated(0, true);

    struct Case
    {
        int frame;
        bool shown;
        QColor colour;
    };
    for (Case const& c : {Case{0, true, colors.propagated}, Case{1, true, colors.hasData}, Case{2, true, colors.annotated},
                          Case{3, false, QColor()}, Case{-1, false, QColor()}})
    {
        auto const [shown, colour] = frameNotch(set, colors, c.frame);
        EXPECT_EQ(shown, c.shown) << c.frame;
        EXPECT_EQ(colour, c.colour) << c.frame;
    }
}

TEST(FrameNotches, FrameInformationLivesOnTheActiveLabelMap)
{
    ScreenProject fixture({8, 8, 2}, 4);
    DataSet& set = fixture.load();
    SharedImageSet& labelMap = *set.pixelwise()->labelMap;
    set.pixelwise()->setHasData(2, true, false);
    // A label map stored before frame information existed.
    labelMap.components().erase<FrameInfoDataComponent>();

    ensureFrameInformation(set);
    auto const* info = labelMap.components().get<FrameInfoDataComponent>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->frameType(2), FrameInfoDataComponent::Type::Manual);
    EXPECT_EQ(info->frames().size(), 1u);
    EXPECT_EQ(set.image->components().get<FrameInfoDataComponent>(), nullptr) << "not on the image, where nothing reads it";

    // A propagation writes type 1 where the rule reads it.
    set.pixelwise()->setHasData(3, true, true);
    EXPECT_EQ(frameNotch(set, colors, 3).second, colors.propagated);
    ensureFrameInformation(set);
    EXPECT_EQ(labelMap.components().get<FrameInfoDataComponent>()->frameType(3), FrameInfoDataComponent::Type::Propagated)
        << "existing information is kept";
}

TEST(FrameNotches, FrameLabelIsSizedForItsWidestText)
{
    EXPECT_EQ(frameLabelSizingText(123), "888/123");
    EXPECT_EQ(frameLabelSizingText(7), "8/7");
    EXPECT_EQ(frameLabelText(0, 123), "1/123");
}

GeometricAnnotation landmark(double x, double y, double z)
{
    return {0, Eigen::Vector3d(x, y, z)};
}

TEST(DataControllerHandler, LandmarksOfEveryFrameBecomeImagePointsOnce)
{
    ScreenProject fixture({8, 8, 2}, 3);
    DataSet& set = fixture.load();
    DataSet::GeometricAnnotationData& annotations = *set.geometricAnnotations();
    annotations.setFrameData(0, {landmark(1, 2, 3), landmark(4, 5, 6), {1, Geometry::AlignedBox{}}, landmark(7, 8, 9)});
    annotations.setFrameData(2, {landmark(-1, 0, 1), {1, Geometry::LineSegment{}}});

    QWidget placeholder;
    DataControllerHandler handler(nullptr, &placeholder);
    handler.dataLoaded(set);
    handler.dataLoaded(set);    // the dataset shown again

    auto* storage = set.image->components().get<PointsStorageComponent>();
    ASSERT_NE(storage, nullptr);
    auto* points = dynamic_cast<PointsOnImage*>(storage->get("Landmarks"));
    ASSERT_NE(points, nullptr);
    std::vector<PointsOnImage::Point> const expected = {
        {{1, 2, 3}, 0}, {{4, 5, 6}, 0}, {{7, 8, 9}, 0}, {{-1, 0, 1}, 2}};
    EXPECT_EQ(points->points(), expected);
}

/// A lightweight controller that is also a panel and records its data.
class StandInController : public QWidget, public LightweightController
{
public:
    explicit StandInController(std::string name) : m_name(std::move(name)) {}
    std::string factoryName() const override { return m_name; }
    void update(DataList const& data) override { m_data = data; }
    void init(GUI::RadiologyDisplay*) override { ++inits; }
    int inits = 0;

private:
    std::string m_name;
};

TEST(DataControllerHandler, CreatesAllowedControllersOncePerKind)
{
    DataControllerRegistry& registry = DataControllerRegistry::get();
    int created = 0;
    for (std::string name : {"Ultrasound;Ultrasound Raw Data", "Base;Not Allowed"})
        registry.registerController(name, nullptr, [&created, name](DataList const&) {
            ++created;
            return std::make_unique<StandInController>(AlgorithmUtils::parseAlgorithmName(name));
        });

    ScreenProject first({8, 8, 2}, 1);
    ScreenProject second({8, 8, 2}, 1);
    QWidget placeholder;
    placeholder.setEnabled(false);
    {
        DataControllerHandler handler(nullptr, &placeholder);
        handler.dataLoaded(first.load());
        handler.dataLoaded(second.load());
        ASSERT_EQ(handler.controllers().size(), 1u);
        auto* controller = dynamic_cast<StandInController*>(handler.controllers().front());
        EXPECT_EQ(created, 1) << "the second dataset reuses the panel; the unlisted name is never created";
        EXPECT_EQ(controller->inits, 1);
        EXPECT_EQ(controller->parentWidget(), &placeholder);
        EXPECT_TRUE(placeholder.isEnabled());
        EXPECT_EQ(controller->DataController::data().size(), 2u) << "image and active label map";
        handler.dataUnloaded();
        EXPECT_EQ(controller->DataController::data().size(), 0u);
    }
    registry.unregisterController("Ultrasound;Ultrasound Raw Data");
    registry.unregisterController("Base;Not Allowed");
}

}    // namespace
}    // namespace Ombrelix
