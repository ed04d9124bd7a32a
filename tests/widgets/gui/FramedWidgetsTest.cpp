/*
 * Checks the geometry, painting and mouse behaviour of two framed widgets: a label with an
 * optional colour swatch, and a frame whose header carries a title and tool buttons. Expected
 * sizes are computed from font metrics, the style and the header, so that they follow the
 * platform. The frame tests add actions through addAction, which returns the action with its
 * button, and then compare button geometry, clicks or size hints.
 */
#include "sdk/qt/QtHelpers.h"
#include "tests/widgets/gui/Rendering.h"
#include "widgets/FramedIconAndText.h"
#include "widgets/FramedWidgetWithButtons.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

// The size of the text in the font the label is expected to use. The overload with flags honours
// line breaks, which the one that takes just a string does not, so two-line texts come out higher.
QSize measured(QString const& text)
{
    QFont font;
    font.setPointSize(11);
    font.setWeight(63);
    return QFontMetrics(font).boundingRect(QRect(), Qt::AlignCenter, text).size();
}

}    // namespace

TEST(FramedIconAndText, SizeHintAddsFrameMarginsAndASwatchAsHighAsTheText)
{
    QSize const one = measured("W");
    QSize const two = measured("Liver\nSpleen");
    struct Case
    {
        char const* what;
        QString text;
        std::optional<QColor> colour;
        bool frame;
        QSize expected;
    };
    // The swatch is a square as high as the text, 5 pixels away from it. The margins add 12 in
    // each direction and the frame another 4: a text of 10 by 14 with a colour and a frame needs
    // 10 + 5 + 14 + 16 = 45 by 14 + 16 = 30.
    for (Case const& c : {Case{"framed with colour", "W", QColor(Qt::red), true, QSize(one.width() + 5 + one.height() + 16, one.height() + 16)},
                          Case{"framed without colour", "W", std::nullopt, true, one + QSize(16, 16)},
                          Case{"no frame", "W", QColor(Qt::red), false, QSize(one.width() + 5 + one.height() + 12, one.height() + 12)},
                          Case{"two lines", "Liver\nSpleen", std::nullopt, true, two + QSize(16, 16)},
                          Case{"empty", "", std::nullopt, true, QSize(16, 16)}})
    {
        FramedIconAndText label;
        label.setDrawFrame(c.frame);
        label.setColorAndText(c.text, c.colour);
        EXPECT_EQ(label.sizeHint(), c.expected) << c.what;
    }
    EXPECT_GT(two.height(), one.height());
}

TEST(FramedIconAndText, PaintsFrameAndSwatch)
{
    FramedIconAndText framed;
    framed.setColorAndText("Liver", QColor(Qt::red));
    // No layout sizes the label, so it takes its hint by hand, and again below, where dropping the
    // frame makes the hint 4 pixels smaller in both directions.
    framed.resize(framed.sizeHint());
    QImage const withFrame = framed.grab().toImage();
    EXPECT_EQ(withFrame.pixelColor(0, 0), QColor(180, 180, 180));
    EXPECT_EQ(withFrame.pixelColor(3, 3), QColor(40, 40, 40));
    EXPECT_EQ(withFrame.pixelColor(6 + 1, framed.height() / 2), QColor(Qt::red));
    TestSupport::saveRendering(framed, "framed-icon-and-text");

    framed.setDrawFrame(false);
    framed.resize(framed.sizeHint());
    QImage const plain = framed.grab().toImage();
    EXPECT_EQ(plain.pixelColor(6, framed.height() / 2), QColor(Qt::red)) << "the swatch starts at the margin";
    EXPECT_NE(plain.pixelColor(0, 0), QColor(180, 180, 180));

    // Too narrow for its text: painted cut, without trouble.
    framed.setDrawFrame(true);
    framed.setColorAndText("A rather long line that cannot fit\nshort", std::nullopt);
    framed.resize(90, framed.sizeHint().height());
    TestSupport::saveRendering(framed, "framed-icon-and-text-elided");
}

TEST(FramedWidgetWithButtons, ButtonsSitAtTheRightAndHiddenActionsLeaveNoGap)
{
    FramedWidgetWithButtons frame;
    frame.setTitle("Label names");
    EXPECT_EQ(frame.header()->text(), " Label names");
    std::vector<QAction*> actions;
    std::vector<QWidget*> buttons;
    // The first action added gets the rightmost button; later ones line up to its left.
    for (char const* icon : {"IconBin.png", "IconArrowDown.png", "IconArrowUp.png", "IconAdd.png"})
    {
        auto [action, button] = frame.addAction(icon, icon, nullptr);
        actions.push_back(action);
        buttons.push_back(button);
    }
    frame.resize(300, 100);
    frame.show();
    QApplication::processEvents();

    int const frameWidth = frame.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    int const headerWidth = frame.header()->width();
    // QRect::right() is left + width - 1, hence the extra 1 here and below. The gap to the
    // header's edge is 11 pixels, the gap between two buttons is the style's frame width.
    EXPECT_EQ(buttons[0]->geometry().right(), headerWidth - 11 - 1);
    EXPECT_EQ(buttons[0]->width(), 24);
    EXPECT_EQ(buttons[1]->geometry().right(), buttons[0]->geometry().left() - frameWidth - 1);

    int const thirdRight = buttons[2]->geometry().right();
    // No events are processed between this call and the checks, so the buttons have to move at
    // once.
    actions[1]->setVisible(false);
    EXPECT_TRUE(buttons[1]->geometry().isEmpty());
    EXPECT_EQ(buttons[2]->geometry().right(), buttons[0]->geometry().left() - frameWidth - 1) << "closes the gap";
    EXPECT_GT(buttons[2]->geometry().right(), thirdRight);
    TestSupport::saveRendering(frame, "framed-widget-with-buttons");
}

TEST(FramedWidgetWithButtons, ButtonsFollowTheUserInterfaceScale)
{
    // The scale is global and has to be set before the button is made: a width of 24 becomes 36 at
    // 1.5. Setting it back before the resize shows that the button keeps its scaled size, and
    // leaves the following tests unscaled.
    QtHelpers::setCustomUiScaling(1.5);
    FramedWidgetWithButtons frame;
    auto* button = static_cast<QToolButton*>(frame.addAction("Add", "IconAdd.png", nullptr).second);
    QtHelpers::setCustomUiScaling(1.0);
    frame.resize(300, 100);
    frame.header()->resize(300, 40);
    EXPECT_EQ(button->size(), QSize(36, 36));
    EXPECT_EQ(button->iconSize(), QSize(24, 24));
    EXPECT_TRUE(button->styleSheet().contains("border: 1.5px hidden"));
}

TEST(FramedWidgetWithButtons, TitleIsNoButtonButTheToolButtonsAre)
{
    FramedWidgetWithButtons frame;
    int triggered = 0;
    QWidget* button = frame.addAction("Add", "IconAdd.png", [&] { ++triggered; }).second;
    frame.resize(300, 100);
    frame.show();
    QApplication::processEvents();

    int clicked = 0;
    QObject::connect(frame.header(), &QPushButton::clicked, [&] { ++clicked; });
    // sendEvent returns true when the header takes the event; the counter shows that a press and
    // release still emit no click.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
    {
        QMouseEvent event(type, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        EXPECT_TRUE(QApplication::sendEvent(frame.header(), &event)) << "swallowed";
    }
    EXPECT_EQ(clicked, 0);

    static_cast<QToolButton*>(button)->click();
    EXPECT_EQ(triggered, 1);
}

TEST(FramedWidgetWithButtons, SizeHintFollowsTheContent)
{
    FramedWidgetWithButtons frame;
    EXPECT_EQ(frame.sizeHint(), QSize(120, 80));
    auto* content = new QLabel("content");
    content->setFixedSize(200, 50);
    frame.setWidget(content);
    frame.setWidget(nullptr);
    EXPECT_EQ(frame.widget(), content) << "null is ignored";
    EXPECT_EQ(frame.sizeHint(), QSize(200, 50 + frame.header()->sizeHint().height()));
    // The frame is not shown, so the content is not visible before this call either. The explicit
    // hide() is what takes it out of the size hint.
    content->hide();
    EXPECT_EQ(frame.sizeHint(), frame.header()->sizeHint());
}
