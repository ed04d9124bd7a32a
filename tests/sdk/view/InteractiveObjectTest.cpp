/*
 * Checks that objects attached to a view through InteractiveViewAdapter get its mouse and key
 * events ahead of the view's own handlers, who destroys an object's parts, and when a GlBox
 * announces a change. The noting manipulator and handler append to one list owned by the test, so
 * its order shows the order of delivery and a missing entry shows where an event stopped.
 */
#include "sdk/view/Adapters.h"
#include "sdk/view/GlBox.h"
#include "sdk/view/InteractiveObject.h"
#include "sdk/view/Manipulator.h"
#include "sdk/view/RadiologyDisplay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ombrelix;

namespace {

/// Notes which part saw an event and consumes it when told to.
class NotingManipulator : public Manipulator
{
public:
    // Keeps a reference to the list, which must outlive the manipulator. The flag pointer may be
    // null when nobody asks about destruction.
    NotingManipulator(std::string name, std::vector<std::string>& seen, bool consume, bool* destroyed = nullptr)
        : m_name(std::move(name)), m_seen(seen), m_consume(consume), m_destroyed(destroyed)
    {
    }
    ~NotingManipulator() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view) override
    {
        m_seen.push_back(m_name);
        // A view without a slice yields no point, and world then keeps its earlier value.
        if (std::optional<Eigen::Vector3d> const point = worldPoint(view, event.position))
            world = *point;
        // A default result lets the event travel on to the next receiver.
        return m_consume ? GUI::EventResult::consumed() : GUI::EventResult();
    }
    GUI::EventResult handleKeyEvent(GUI::KeyEvent const&, GUI::View&) override
    {
        m_seen.push_back(m_name + " key");
        return m_consume ? GUI::EventResult::consumed() : GUI::EventResult();
    }

    Eigen::Vector3d world = Eigen::Vector3d::Constant(-1.0);

private:
    std::string m_name;
    std::vector<std::string>& m_seen;
    bool m_consume;
    bool* m_destroyed;
};

class NotingHandler : public GUI::EventHandler
{
public:
    explicit NotingHandler(std::vector<std::string>& seen) : m_seen(seen) {}
    GUI::EventResult handleMouseEvent(GUI::MouseEvent const&) override
    {
        m_seen.push_back("handler");
        return GUI::EventResult::consumed();
    }

private:
    std::vector<std::string>& m_seen;
};

}    // namespace

TEST(InteractiveObjects, TakeTheViewsInputBeforeItsHandlersTheLastAddedFirst)
{
    GUI::RadiologyDisplay display;
    ImageView2D& axial = display.sliceView(0);
    axial.glView().setViewport({0, 0, 100, 100}, 100);
    std::vector<std::string> seen;
    axial.addEventHandler(std::make_unique<NotingHandler>(seen), 100);

    NotingManipulator passing("passing", seen, false);
    NotingManipulator consuming("consuming", seen, true);
    InteractiveObject first(nullptr, &passing, false);
    InteractiveObject second(nullptr, &consuming, false);
    InteractiveViewAdapter view(&axial);
    // Added first, so asked last: the press reaches passing, which lets it through, then
    // consuming, which ends it before the handler.
    view.addObject(&second);
    view.addObject(&first);

    GUI::MouseEvent press;
    press.type = GUI::MouseEvent::Press;
    press.position = {50.0, 50.0};
    EXPECT_EQ(axial.dispatchMouseEvent(press).propagation, GUI::EventResult::Consumed);
    EXPECT_EQ(seen, (std::vector<std::string>{"passing", "consuming"}));
    // The manipulator sees the world point on the view's plane under the mouse.
    EXPECT_TRUE(passing.world.isApprox(axial.sliceView().worldAt({50.0, 50.0})));

    // Hidden objects and removed ones are not asked; the view's handlers come after the objects.
    seen.clear();
    second.setVisible(false);
    axial.dispatchMouseEvent(press);
    // NotingHandler overrides only the mouse method, so the key event adds a single entry, the
    // manipulator's.
    axial.dispatchKeyEvent(GUI::KeyEvent{});
    EXPECT_EQ(seen, (std::vector<std::string>{"passing", "handler", "passing key"}));
    seen.clear();
    view.removeObject(&first);
    view.removeObject(&second);
    axial.dispatchMouseEvent(press);
    EXPECT_EQ(seen, std::vector<std::string>{"handler"});
}

TEST(InteractiveObjects, AnOwningObjectDestroysItsPartsAndAViewOfNoSliceHasNoWorldPoint)
{
    std::vector<std::string> seen;
    bool destroyed = false;
    {
        InteractiveObject owner(new GlBox, new NotingManipulator("m", seen, false, &destroyed), true);
    }
    EXPECT_TRUE(destroyed);
    destroyed = false;
    // Lives longer than the borrower; its destructor sets the flag at the end of the test, after
    // the last check.
    NotingManipulator kept("kept", seen, false, &destroyed);
    {
        InteractiveObject borrower(nullptr, &kept, false);
    }
    EXPECT_FALSE(destroyed);

    GUI::RadiologyDisplay display;
    EXPECT_FALSE(Manipulator::worldPoint(display.volumeView(), {1.0, 1.0}));
}

TEST(GlBoxes, AnnounceOnlyRealChangesAndKeepSizesPositive)
{
    // The negative extent is kept as its absolute value, -4 as 4.
    GlBox box({1.0, 2.0, 3.0}, {2.0, -4.0, 6.0});
    EXPECT_EQ(box.size(), Eigen::Vector3d(2.0, 4.0, 6.0));
    int changes = 0;
    box.changed.connect([&] { ++changes; });
    box.setCenter({1.0, 2.0, 3.0});
    // Made positive this is (2, 4, 6), the size the box already has, so nothing is announced.
    box.setSize({-2.0, 4.0, 6.0});
    EXPECT_EQ(changes, 0);
    box.setSize({2.0, 4.0, 8.0});
    box.setCenter({0.0, 0.0, 0.0});
    EXPECT_EQ(changes, 2);
    // The centre minus half the size: 0 - (2, 4, 8) / 2 = (-1, -2, -4). Corner 7 lies diagonally
    // opposite, at the centre plus that half.
    EXPECT_EQ(box.corner(0), Eigen::Vector3d(-1.0, -2.0, -4.0));
    EXPECT_EQ(box.corner(7), Eigen::Vector3d(1.0, 2.0, 4.0));
}
