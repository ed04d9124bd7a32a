/*
 * Checks the component list that an image set carries, and the factory that makes components from
 * an id. The fixture's image starts with an empty list, and its counter goes up with each changed
 * signal, so a count of 1 after two calls means that the second call was silent. The list holds at
 * most one component per exact type: asking again, or adding the same type again, works on the one
 * already there. The factory reached through get() is shared, so registrations made here stay in
 * place for tests that run later in the same process.
 */
#include "sdk/image/DataComponent.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

/// A persistent component with one value, and a class derived from it.
class ValueComponent : public DataComponent<ValueComponent>
{
public:
    // The body runs after value has been constructed, so the address handed over is that of a
    // finished member.
    ValueComponent() { registerParameter(&value); }
    // Delegating first gets the parameter registered; a delegating constructor cannot initialise
    // members itself, hence the assignment in the body.
    explicit ValueComponent(int initial) : ValueComponent() { value = initial; }
    std::string id() const override { return "ValueComponent"; }
    Parameter<int> value{"value", 0};
};

class DerivedValueComponent : public ValueComponent
{
public:
    // Still built on DataComponent<ValueComponent>, so only the dynamic type and the id tell it
    // from its base.
    std::string id() const override { return "DerivedValueComponent"; }
};

/// Records the parent it was given and counts its destruction.
class ParentAwareComponent : public DataComponent<ParentAwareComponent>, public DataComponentWithParentInterface
{
public:
    explicit ParentAwareComponent(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~ParentAwareComponent() override
    {
        // Without a counter the destruction goes unrecorded.
        if (m_destroyed)
            ++*m_destroyed;
    }
    std::string id() const override { return "ParentAwareComponent"; }
    void setParent(Data const* parent) override { this->parent = parent; }
    Data const* parent = nullptr;

private:
    // Borrowed, and it must outlive the component: a counting component left in the fixture's
    // image would be destroyed after a counter local to the test body.
    int* m_destroyed;
};

struct ListFixture : ::testing::Test
{
    ListFixture()
    {
        // Connected before the test body runs, so the first change already counts.
        image.components().changed.connect([this] { ++changes; });
    }
    SharedImageSet image;
    int changes = 0;
};

TEST_F(ListFixture, GetOrCreateFindsByExactTypeAndCreatesOnce)
{
    ValueComponent& first = image.components().getOrCreate<ValueComponent>();
    ValueComponent& second = image.components().getOrCreate<ValueComponent>();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(image.components().size(), 1u);
}

TEST_F(ListFixture, DerivedComponentIsNotTheBaseType)
{
    image.components().add(std::make_unique<DerivedValueComponent>());
    EXPECT_EQ(image.components().get<ValueComponent>(), nullptr);
    ValueComponent& base = image.components().getOrCreate<ValueComponent>();
    // typeid of a reference to a polymorphic object gives its dynamic type, so a derived object
    // returned here would fail.
    EXPECT_EQ(typeid(base), typeid(ValueComponent));
    ASSERT_EQ(image.components().size(), 2u);
    EXPECT_EQ(image.components().components()[1], &base);
    EXPECT_NE(image.components().get<DerivedValueComponent>(), nullptr);
}

TEST_F(ListFixture, AddPoursIntoPresentComponentWithoutSignal)
{
    ValueComponent* present = image.components().add(std::make_unique<ValueComponent>(1));
    ASSERT_NE(present, nullptr);
    EXPECT_EQ(changes, 1);

    ValueComponent* result = image.components().add(std::make_unique<ValueComponent>(7));
    EXPECT_EQ(result, present);
    // The value went from 1 to 7 inside the old object, so pointers held by callers stay valid.
    EXPECT_EQ(present->value.value(), 7);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(image.components().size(), 1u);
}

TEST_F(ListFixture, AddDestroysTheCallersComponentWhenPouring)
{
    int destroyed = 0;
    // Made without a counter, so the count below can only come from the second component.
    image.components().add(std::make_unique<ParentAwareComponent>());
    image.components().add(std::make_unique<ParentAwareComponent>(&destroyed));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(image.components().size(), 1u);
}

TEST_F(ListFixture, AddAppendsLastGivesParentAndSignalsAfterwards)
{
    // With one component already present, the size seen by the slot tells the order: 2 if the
    // signal comes after the append, 1 if before.
    image.components().add(std::make_unique<ValueComponent>());
    std::size_t sizeAtSignal = 0;
    image.components().changed.connect([&] { sizeAtSignal = image.components().size(); });
    auto* added = image.components().add(std::make_unique<ParentAwareComponent>());
    EXPECT_EQ(image.components().components().back(), added);
    EXPECT_EQ(added->parent, &image);
    EXPECT_EQ(sizeAtSignal, 2u);
    EXPECT_EQ(changes, 2);
}

TEST_F(ListFixture, AddOfNullChangesNothing)
{
    // The typed empty pointer lets the component type be deduced, which a bare nullptr would not.
    EXPECT_EQ(image.components().add(std::unique_ptr<ValueComponent>()), nullptr);
    EXPECT_TRUE(image.components().empty());
    EXPECT_EQ(changes, 0);
}

TEST_F(ListFixture, LazyGetCreatesWithDataItemOnceOnConstData)
{
    SharedImageSet const& constImage = image;
    DisplayOptions2d* first = LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(constImage);
    DisplayOptions2d* second = LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(constImage);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->parent(), &image);
    EXPECT_EQ(changes, 1);
}

TEST_F(ListFixture, EraseRemovesExactTypeOnly)
{
    image.components().add(std::make_unique<DerivedValueComponent>());
    EXPECT_FALSE(image.components().erase<ValueComponent>());
    EXPECT_TRUE(image.components().erase<DerivedValueComponent>());
    EXPECT_TRUE(image.components().empty());
    // Erasing by pointer accepts null and reports that nothing was removed.
    EXPECT_FALSE(image.components().erase(nullptr));
}

TEST(DataComponentFactory, CreatesRegisteredComponentsAndReplacesOnSecondRegistration)
{
    auto& factory = DataComponentFactory::get();
    EXPECT_EQ(factory.create("NoSuchComponent"), nullptr);
    factory.registerComponent("ValueComponent", [] { return std::make_unique<ValueComponent>(1); });
    factory.registerComponent("ValueComponent", [] { return std::make_unique<ValueComponent>(2); });
    auto created = factory.create("ValueComponent");
    // The checked cast comes first because the static_cast below is valid only for this type.
    ASSERT_NE(dynamic_cast<ValueComponent*>(created.get()), nullptr);
    EXPECT_EQ(static_cast<ValueComponent&>(*created).value.value(), 2);
    factory.registerComponent("", [] { return std::make_unique<ValueComponent>(); });
    EXPECT_FALSE(factory.isRegistered(""));
    for (char const* id : {"DisplayOptions2d", "DisplayOptions3d", "LabelDataComponent", "DataSourceComponent", "ImageInfoDataComponent", "DatasetLicenseComponent"})
    {
        auto component = factory.create(id);
        ASSERT_NE(component, nullptr) << id;
        // id() returns a std::string, so this compares characters and not pointers.
        EXPECT_EQ(component->id(), id);
    }
}

}    // namespace
}    // namespace Ombrelix
