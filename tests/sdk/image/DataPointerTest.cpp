#include "sdk/image/DataPointer.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace Ombrelix {
namespace {

std::unique_ptr<SharedImageSet> smallSet()
{
    return std::make_unique<SharedImageSet>(std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(2, 2, 1)));
}

// A holder of a set it does not own finds it gone once the set is destroyed, also through copies, and one that was
// pointed elsewhere meanwhile is not cleared by the set it no longer watches.
TEST(DataPointer, TurnsNullWhenTheSetGoesAndFollowsReassignment)
{
    auto first = smallSet();
    auto second = smallSet();
    DataPointer<SharedImageSet> held(first.get());
    DataPointer<SharedImageSet const> copied;
    copied = DataPointer<SharedImageSet const>(first.get());
    DataPointer<SharedImageSet> moved(first.get());
    moved = second.get();
    EXPECT_EQ(held.get(), first.get());

    first.reset();
    EXPECT_EQ(held.get(), nullptr);
    EXPECT_EQ(copied.get(), nullptr);
    EXPECT_EQ(moved.get(), second.get());

    DataPointer<SharedImageSet> const later = held;
    EXPECT_EQ(later.get(), nullptr);
    second.reset();
    EXPECT_EQ(moved.get(), nullptr);
}

// A holder that goes first leaves the set's signal without its watch.
TEST(DataPointer, AHolderThatGoesFirstLeavesNothingBehind)
{
    auto set = smallSet();
    {
        DataPointer<SharedImageSet> const held(set.get());
    }
    set.reset();
    SUCCEED();
}

}    // namespace
}    // namespace Ombrelix
