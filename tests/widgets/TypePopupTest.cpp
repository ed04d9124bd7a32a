#include "widgets/FramedIconAndText.h"
#include "widgets/UiHelpers.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

FramedIconAndText* framed(std::unique_ptr<QWidget> const& popup)
{
    return dynamic_cast<FramedIconAndText*>(popup.get());
}

}    // namespace

TEST(TypePopup, NewPopupFloatsOnTopAtTheCursor)
{
    std::unique_ptr<QWidget> popup = UI::getTypePopup(nullptr, QPoint(300, 200), "Liver", QColor(Qt::red));
    ASSERT_NE(framed(popup), nullptr);
    EXPECT_EQ(framed(popup)->text(), "Liver");
    EXPECT_EQ(framed(popup)->color(), QColor(Qt::red));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_TRUE(popup->isWindow());
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(popup->windowType(), Qt::ToolTip);
    EXPECT_EQ(popup->pos(), QCursor::pos() + QPoint(15, 15));

    // The mouse reaching the popup hides it, and the event goes no further.
    QEvent enter(QEvent::Enter);
    EXPECT_TRUE(QCoreApplication::sendEvent(popup.get(), &enter));
    EXPECT_FALSE(popup->isVisible());
}

TEST(TypePopup, SamePopupFollowsTheCursorAndTakesChanges)
{
    std::unique_ptr<QWidget> popup = UI::getTypePopup(nullptr, QPoint(), "Liver", std::nullopt);
    QWidget* const first = popup.get();
    QSize const size = popup->size();
    popup->hide();

    popup = UI::getTypePopup(std::move(popup), QPoint(100, 50), "Liver", std::nullopt);
    EXPECT_EQ(popup.get(), first);
    EXPECT_EQ(popup->pos(), QPoint(115, 65));
    EXPECT_EQ(popup->size(), size);
    EXPECT_TRUE(popup->isVisible());

    struct Change
    {
        char const* what;
        QString text;
        std::optional<QColor> colour;
    };
    for (Change const& change : {Change{"longer text", "Loading information...", std::nullopt},
                                 Change{"colour added", "Loading information...", QColor(Qt::blue)},
                                 Change{"colour changed", "Loading information...", QColor(Qt::green)},
                                 Change{"colour removed", "Kidney", std::nullopt}})
    {
        SCOPED_TRACE(change.what);
        popup = UI::getTypePopup(std::move(popup), QPoint(10, 20), change.text, change.colour);
        EXPECT_EQ(popup.get(), first);
        EXPECT_EQ(framed(popup)->text(), change.text);
        EXPECT_EQ(framed(popup)->color(), change.colour);
        EXPECT_EQ(popup->size(), popup->sizeHint());
        EXPECT_EQ(popup->pos(), QPoint(25, 35));
    }
}

TEST(TypePopup, SwatchWidensTheLabel)
{
    FramedIconAndText label;
    label.setColorAndText("Tumour\nsecond line", std::nullopt);
    QSize const plain = label.sizeHint();
    label.setColorAndText("Tumour\nsecond line", QColor(Qt::red));
    EXPECT_GT(label.sizeHint().width(), plain.width());
    EXPECT_EQ(label.sizeHint().height(), plain.height());
    label.setColorAndText("Tumour", std::nullopt);
    EXPECT_LT(label.sizeHint().height(), plain.height());
}
