/*
 * Checks how the slice and volume interactions of a display answer input: which action a button is
 * bound to, what a double-click and the context menu's Reset ask for through signals, and what
 * setMatrix leaves of an earlier drag. Each test builds its own InteractiveDisplay on a 16 x 16 x
 * 8 image and calls the handlers directly, so no event loop is involved.
 */
#include "tests/tools/ViewTestFixtures.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using TestSupport::imageOf;
using TestSupport::InteractiveDisplay;

TEST(Interaction, ButtonBindingsOfTheScreen)
{
    InteractiveDisplay shown(imageOf({16, 16, 8}));
    using GUI::MouseEvent;
    // One row per binding; the mapper is held by reference, so the lookup goes to the display's
    // own. Bindings may differ between slice views: the plain right button gives 5 on slices[0]
    // but 1 on slices[1].
    struct Case
    {
        char const* what;
        GUI::InputEventMapperBase& mapper;
        int button;
        int modifiers;
        int action;
    };
    Case const cases[] = {
        {"2D middle", shown.slices[0]->inputEventMapper(), MouseEvent::MiddleButton, 0, 0},
        {"2D left", shown.slices[0]->inputEventMapper(), MouseEvent::LeftButton, 0, 2},
        {"plain 2D right zooms", shown.slices[0]->inputEventMapper(), MouseEvent::RightButton, 0, 5},
        {"volume slice right scrolls", shown.slices[1]->inputEventMapper(), MouseEvent::RightButton, 0, 1},
        {"2D shift left", shown.slices[1]->inputEventMapper(), MouseEvent::LeftButton, 1, 6},
        {"2D control left places the cursor", shown.slices[1]->inputEventMapper(), MouseEvent::LeftButton, GUI::ControlModifier, 3},
        {"3D middle", shown.volume->inputEventMapper(), MouseEvent::MiddleButton, 0, 0},
        {"3D left", shown.volume->inputEventMapper(), MouseEvent::LeftButton, 0, 2},
        {"3D right", shown.volume->inputEventMapper(), MouseEvent::RightButton, 0, 1},
        {"3D shift left", shown.volume->inputEventMapper(), MouseEvent::LeftButton, 1, 3},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.mapper.action(c.button, c.modifiers), c.action) << c.what;
}

TEST(Interaction, DoubleClickAsksForCentringAndIsConsumed)
{
    InteractiveDisplay shown(imageOf({16, 16, 8}));
    Interaction2D& axial = *shown.slices[1];
    std::vector<Eigen::Vector3d> requested;
    // Collects every request, so that a second one for the same double-click would fail the size
    // check.
    axial.centerRequested.connect([&](Eigen::Vector3d const& point) { requested.push_back(point); });
    GUI::MouseEvent click;
    click.type = GUI::MouseEvent::DoubleClick;
    click.button = GUI::MouseEvent::LeftButton;
    click.position = {100.5, 80.5};
    EXPECT_EQ(axial.handleMouseEvent(click).propagation, GUI::EventResult::Consumed);
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_LT(std::abs(axial.slice().distance(requested[0])), 1e-6) << "a point of the clicked plane";
    // The plane check alone would accept a wrong point within the slice; this one ties it to the
    // mouse position. The indices differ: slices[1] is compared with sliceView(0).
    EXPECT_TRUE(requested[0].isApprox(shown.display.sliceView(0).sliceView().worldAt(click.position), 1e-6));

    // Empty space in the volume view: consumed, nothing asked.
    int volumeRequests = 0;
    // The same event is reused with only its position changed, so it is still a left double-click.
    shown.volume->centerRequested.connect([&](Eigen::Vector3d const&) { ++volumeRequests; });
    click.position = {799.0, 599.0};
    EXPECT_EQ(shown.volume->handleMouseEvent(click).propagation, GUI::EventResult::Consumed);
    EXPECT_EQ(volumeRequests, 0);
}

TEST(Interaction, ResetOfTheContextMenuGoesToTheScreen)
{
    InteractiveDisplay shown(imageOf({16, 16, 8}));
    for (auto* handler : std::vector<GUI::EventHandler*>{shown.slices[1], shown.volume})
    {
        int resets = 0;
        // The signal is a member of each concrete class, so the cast that succeeds picks it.
        // Binding by reference connects to the handler's own signal.
        auto& signal = dynamic_cast<Interaction2D*>(handler) ? dynamic_cast<Interaction2D*>(handler)->resetRequested
                                                             : dynamic_cast<Interaction3D*>(handler)->resetRequested;
        signal.connect([&] { ++resets; });
        GUI::EventResult const result = handler->handleContextMenuEvent({});
        // The menu is dereferenced next, so a missing one has to end the test here.
        ASSERT_TRUE(result.menu);
        auto reset = std::find_if(result.menu->entries.begin(), result.menu->entries.end(), [](auto const& entry) { return entry.text == "Reset"; });
        ASSERT_NE(reset, result.menu->entries.end());
        // Runs the entry's action directly, without showing a menu; the count is read right after,
        // so the signal must arrive within this call.
        reset->action();
        EXPECT_EQ(resets, 1);
    }
}

TEST(Interaction, SetMatrixGivesExactlyThatCamera)
{
    InteractiveDisplay shown(imageOf({16, 16, 8}));
    // A press followed by a move of (50, 20) turns the camera. No release is sent, so setMatrix is
    // called with the drag still open.
    GUI::MouseEvent drag;
    drag.type = GUI::MouseEvent::Press;
    drag.button = GUI::MouseEvent::LeftButton;
    drag.position = {600, 450};
    shown.volume->handleMouseEvent(drag);
    drag.type = GUI::MouseEvent::Move;
    drag.buttons = GUI::MouseEvent::LeftButton;
    drag.position = {650, 470};
    shown.volume->handleMouseEvent(drag);
    // Without a rotation to clear, the zero checks at the end would prove nothing.
    ASSERT_FALSE(shown.volume->cameraNavigation().rotation().isZero());

    Eigen::Matrix4d camera = Eigen::Matrix4d::Identity();
    camera.block<3, 1>(0, 3) = Eigen::Vector3d(1.0, 2.0, 50.0);
    shown.volume->setMatrix(camera);
    // Compared exactly, not within a tolerance: a matrix rebuilt from rotation and pan with
    // rounding errors would fail.
    EXPECT_EQ(shown.volume->matrix(), camera);
    EXPECT_TRUE(shown.volume->cameraNavigation().rotation().isZero());
    EXPECT_TRUE(shown.volume->cameraNavigation().pan().isZero());
}
