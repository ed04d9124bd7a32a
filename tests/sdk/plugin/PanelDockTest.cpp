/*
 * Checks the frame that surrounds a panel: which header parts it shows, how it shares out height,
 * and how a panel is attached to and taken out of a main window. A panel with a size hint of 80
 * makes the heights predictable, and widgets inside the frame are found by object name.
 */
#include "sdk/algorithm/Algorithm.h"
#include "sdk/plugin/AlgorithmControllers.h"
#include "sdk/plugin/MainWindowBase.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QToolButton>

namespace Ombrelix {
namespace {

/// A panel of a known height that notes the frame it found while it was built.
class TallPanel : public QWidget, public AlgorithmController
{
public:
    TallPanel() : AlgorithmController(nullptr) { setFixedWidth(100); }
    // Notes the frame at the moment of building, so a test can tell whether it was attached before
    // init ran.
    void init() override { decoratorAtInit = getDecorator(); }
    QSize sizeHint() const override { return {100, 80}; }
    ControllerDecorator* decoratorAtInit = nullptr;
};

QToolButton* closeButtonOf(QWidget& frame)
{
    return frame.findChild<QToolButton*>("closePanel");
}

TEST(PanelDecorator, HeaderPartsAndResizingDecideWhatTheFrameShows)
{
    auto* panel = new TallPanel();
    DefaultControllerDecorator frame("Tool", panel);
    frame.resize(200, 600);
    frame.show();
    QApplication::processEvents();
    QLabel* title = frame.findChild<QLabel*>("panelTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->isVisible());
    EXPECT_TRUE(closeButtonOf(frame)->isVisible());
    EXPECT_EQ(panel->height(), 80) << "a fixed frame leaves the panel its own height";

    struct Case
    {
        int parts;
        bool resizable;
    };
    for (Case const& shown : {Case{ControllerDecorator::CloseButton, true}, Case{ControllerDecorator::Title, false}})
    {
        frame.setHeaderParts(shown.parts);
        frame.setResizable(shown.resizable);
        // Applies the changed layout at once; otherwise the heights read below could still be
        // those of the previous case.
        frame.layout()->activate();
        EXPECT_EQ(title->isVisible(), bool(shown.parts & ControllerDecorator::Title));
        EXPECT_EQ(closeButtonOf(frame)->isVisible(), bool(shown.parts & ControllerDecorator::CloseButton));
        // The frame is 600 high, so a stretched panel exceeds 500 even after the header has taken
        // its share.
        if (shown.resizable)
            EXPECT_GT(panel->height(), 500) << "a resizable frame gives the panel the dock's height";
        else
            EXPECT_EQ(panel->height(), 80);
    }
}

TEST(PanelDecorator, CallerOwnedPanelClosesThroughItsFrameAfterTheClick)
{
    MainWindowBase window;
    TallPanel panel;
    int closed = 0;
    window.showPanel(panel, "Toolbox", [&] {
        ++closed;
        // Takes the panel out of the frame that holds the clicked button. Run inside the click,
        // this could destroy the button while it is still emitting, hence the delay until events
        // are processed.
        window.removePanel(panel);
    });
    panel.init();
    ASSERT_NE(panel.decoratorAtInit, nullptr) << "the frame exists before the panel is built";
    auto* frame = dynamic_cast<QWidget*>(panel.decoratorAtInit);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(panel.parentWidget(), frame);

    closeButtonOf(*frame)->click();
    EXPECT_EQ(closed, 0) << "the panel and its dock outlive the click";
    QApplication::processEvents();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(panel.getDecorator(), nullptr);
    EXPECT_EQ(panel.parentWidget(), nullptr) << "the caller's panel left the dock";
}

TEST(PanelDecorator, PanelWithoutCloseCallbackShowsNoCloseButton)
{
    MainWindowBase window;
    TallPanel panel;
    window.showPanel(panel, "Viewer");
    auto* frame = dynamic_cast<QWidget*>(panel.getDecorator());
    ASSERT_NE(frame, nullptr);
    // The window is not shown, so isVisible would be false for a present button too. isHidden
    // tells whether the button itself was hidden.
    EXPECT_TRUE(closeButtonOf(*frame)->isHidden());
    window.removePanel(panel);
    EXPECT_EQ(panel.getDecorator(), nullptr);
}

}    // namespace
}    // namespace Ombrelix
