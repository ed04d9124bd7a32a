/*
 * Checks that the colour dialog and the menu helper put their question to an installed answerer
 * and act on its reply. Each test installs a lambda for one request kind, calls the helper and
 * compares both the request the lambda saw and the helper's result. The answerer is shared state
 * outside the tests, so the fixture clears it before and restores it after each one.
 */
#include "sdk/qt/DialogSeam.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

using namespace Ombrelix;
using QtHelpers::DialogAnswer;
using QtHelpers::DialogRequest;

namespace {

/// Puts the answerer installed before the test back.
class SeamTest : public ::testing::Test
{
protected:
    void TearDown() override { QtHelpers::setDialogAnswerer(m_previous); }

    // The initializer runs when the fixture is built: it installs an empty answerer and keeps the
    // one it replaced.
    QtHelpers::DialogAnswerer m_previous = QtHelpers::setDialogAnswerer({});
};

}    // namespace

TEST_F(SeamTest, ColourDialogAsksTheAnswerer)
{
    DialogRequest seen;
    QtHelpers::answerDialogsOfKind(DialogRequest::Kind::Colour, [&](DialogRequest const& request) {
        seen = request;
        DialogAnswer answer;
        answer.colour = Qt::green;
        return std::optional(answer);
    });
    EXPECT_EQ(QtHelpers::getColour(Qt::red, nullptr, "Liver color"), QColor(Qt::green));
    EXPECT_EQ(seen.title, "Liver color");
    // The current colour travels as text in the order alpha, red, green, blue: opaque red is ff,
    // ff, 00, 00.
    EXPECT_EQ(seen.text, "#ffff0000");

    // A default answer holds an invalid colour, which the caller gets back as a cancelled dialog.
    QtHelpers::answerDialogsOfKind(DialogRequest::Kind::Colour, [](DialogRequest const&) { return std::optional(DialogAnswer{}); });
    EXPECT_FALSE(QtHelpers::getColour(Qt::red, nullptr, "Liver color").isValid()) << "cancelled";
}

TEST_F(SeamTest, MenuEntriesAreChosenByTheirPlaceAmongTheEntries)
{
    QMenu menu;
    QAction* first = menu.addAction("true/false");
    menu.addSeparator();
    QAction* second = menu.addAction("choice");
    int triggered = 0;
    QObject::connect(second, &QAction::triggered, [&] { ++triggered; });
    QStringList offered;
    // Captured by reference, so changing it later steers the answerer that is already installed.
    int index = 1;
    QtHelpers::answerDialogsOfKind(DialogRequest::Kind::Menu, [&](DialogRequest const& request) {
        offered = request.options;
        EXPECT_EQ(request.widget, &menu);
        DialogAnswer answer;
        answer.index = index;
        return std::optional(answer);
    });
    EXPECT_EQ(QtHelpers::execMenu(menu, QPoint()), second);
    // The separator is left out, so index 1 means "choice" although it is the third action in the
    // menu.
    EXPECT_EQ(offered, (QStringList{"true/false", "choice"}));
    EXPECT_EQ(triggered, 1) << "the choice triggers the entry";

    index = 0;
    EXPECT_EQ(QtHelpers::execMenu(menu, QPoint()), first);
    // The menu offers indices 0 and 1, so -1 and 2 are the nearest values outside on either side.
    for (int dismissed : {-1, 2})
    {
        index = dismissed;
        EXPECT_EQ(QtHelpers::execMenu(menu, QPoint()), nullptr) << dismissed;
    }
    EXPECT_EQ(triggered, 1);
}
