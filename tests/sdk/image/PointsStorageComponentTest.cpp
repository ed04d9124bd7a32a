/*
 * Checks how a point storage looks up its sets: by name, in the order they were added, and with
 * the type the caller asks for. One test builds sets directly through getOrCreate; the other loads
 * them from a Properties tree, so that a set can carry a stored type that getOrCreate must refuse,
 * and then clones the storage to see that this type and its points survive.
 */
#include "sdk/core/Log.h"
#include "sdk/image/PointsStorageComponent.h"

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using Point = PointConfiguration::Point;

TEST(PointsStorageComponent, GetOrCreateKeepsOneSetPerNameInOrder)
{
    PointsStorageComponent storage;
    PointsOnImage* landmarks = storage.getOrCreate<PointsOnImage>("Landmarks");
    ASSERT_NE(landmarks, nullptr);
    landmarks->addImagePoint({1, 2, 3}, 4);
    storage.getOrCreate<PointsOnImage>("Apex");
    EXPECT_EQ(storage.getOrCreate<PointsOnImage>("Landmarks"), landmarks);
    EXPECT_EQ(storage.names(), (std::vector<std::string>{"Landmarks", "Apex"}));
    EXPECT_EQ(landmarks->points(), (std::vector<Point>{{{1, 2, 3}, 4}}));
    EXPECT_TRUE(storage.remove("Landmarks"));
    EXPECT_FALSE(storage.remove("Landmarks"));
    EXPECT_EQ(storage.names(), (std::vector<std::string>{"Apex"}));
}

TEST(PointsStorageComponent, SetOfAnotherTypeIsKeptThroughConfigurationAndRefusedAsPointsOnImage)
{
    Properties stored;
    Properties* mesh = stored.addSubProperties("PointSet");
    mesh->setParam("Name", "Landmarks");
    mesh->setParam("Type", "PointsOnMesh");
    mesh->addSubProperties("Point")->setParam("Point", Eigen::Vector3d(1, 1, 1));
    Properties* image = stored.addSubProperties("PointSet");
    // No Type is stored for this set, yet it is found as PointsOnImage below: that is the type
    // taken when the parameter is absent.
    image->setParam("Name", "Tip");
    Properties* tip = image->addSubProperties("Point");
    tip->setParam("Point", Eigen::Vector3d(5, 6, 7));
    tip->setParam("Frame", 2);
    image->addSubProperties("Point");    // no position: skipped

    PointsStorageComponent storage;
    storage.configure(&stored);

    auto sink = std::make_shared<Log::CaptureSink>();
    // The sink is registered around the one refused call, so the single record expected is the
    // refusal's. It is removed before the ASSERT, which would leave the test early and keep it
    // registered.
    Log::addSink(sink);
    EXPECT_EQ(storage.getOrCreate<PointsOnImage>("Landmarks"), nullptr);
    Log::removeSink(sink);
    ASSERT_EQ(sink->records().size(), 1u);
    EXPECT_EQ(sink->records()[0].category, "PointsStorageComponent");
    EXPECT_EQ(sink->records()[0].message, "Point set with name 'Landmarks' already exists, but is not of type 'PointsOnImage'");

    PointsOnImage* tipSet = storage.getOrCreate<PointsOnImage>("Tip");
    ASSERT_NE(tipSet, nullptr);
    EXPECT_EQ(tipSet->points(), (std::vector<Point>{{{5, 6, 7}, 2}}));

    auto copy = storage.clone();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->equals(storage));
    auto& copied = static_cast<PointsStorageComponent&>(*copy);
    EXPECT_EQ(copied.get("Landmarks")->typeName(), "PointsOnMesh");
    EXPECT_EQ(copied.get("Landmarks")->points().size(), 1u);
}

}    // namespace
}    // namespace Ombrelix
