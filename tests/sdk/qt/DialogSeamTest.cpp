/*
 * Tests how answerers for dialog requests are installed, stacked and removed. answerDialog()
 * passes a request to the installed answerer and returns an empty optional when nobody answers.
 * answerDialogsOfKind() puts a handler for one kind on top of what is there and returns the former
 * answerer, which setDialogAnswerer() can put back.
 */
#include "sdk/qt/DialogSeam.h"

#include <gtest/gtest.h>

namespace Ombrelix::QtHelpers {
namespace {

using Kind = DialogRequest::Kind;

DialogRequest requestOf(Kind kind)
{
    DialogRequest request;
    request.kind = kind;
    return request;
}

class DialogSeamTest : public ::testing::Test
{
protected:
    // The answerer outlives the test that set it, so it is cleared to keep later tests
    // independent.
    void TearDown() override { setDialogAnswerer({}); }
};

TEST_F(DialogSeamTest, NothingInstalledLeavesEveryRequestToTheUser)
{
    EXPECT_FALSE(answerDialog(requestOf(Kind::MessageBox)));
    EXPECT_FALSE(answerDialog(requestOf(Kind::OpenFile)));
}

TEST_F(DialogSeamTest, KindAnswerersStackAndComeOffAgain)
{
    // Returns what was installed before, which is empty here.
    DialogAnswerer const none = answerDialogsOfKind(Kind::Colour, [](DialogRequest const&) {
        DialogAnswer answer;
        answer.colour = Qt::red;
        return std::optional(answer);
    });
    EXPECT_FALSE(none);
    // The returned answerer knows the colour handler but not the file handler being added.
    DialogAnswerer const colourOnly = answerDialogsOfKind(Kind::OpenFile, [](DialogRequest const& request) {
        DialogAnswer answer;
        answer.paths = QStringList{request.key + "/a.nii"};
        return std::optional(answer);
    });

    DialogRequest picker = requestOf(Kind::OpenFile);
    picker.key = "/data";
    EXPECT_EQ(answerDialog(picker)->paths, QStringList{"/data/a.nii"});
    EXPECT_EQ(answerDialog(requestOf(Kind::Colour))->colour, QColor(Qt::red));
    // Neither handler is for menus, so the request falls through both.
    EXPECT_FALSE(answerDialog(requestOf(Kind::Menu)));

    // Going back to the saved answerer removes the file handler and leaves the colour handler
    // working.
    setDialogAnswerer(colourOnly);
    EXPECT_FALSE(answerDialog(picker));
    EXPECT_TRUE(answerDialog(requestOf(Kind::Colour)));
}

TEST_F(DialogSeamTest, AnAnswererMayReplaceItselfWhileAnswering)
{
    int calls = 0;
    // The lambda replaces itself while it is still running, then returns an answer. That answer
    // must still arrive, and the next request must find nothing installed, so calls stays at 1.
    setDialogAnswerer([&calls](DialogRequest const&) -> std::optional<DialogAnswer> {
        ++calls;
        setDialogAnswerer({});
        return DialogAnswer{};
    });
    EXPECT_TRUE(answerDialog(requestOf(Kind::Text)));
    EXPECT_FALSE(answerDialog(requestOf(Kind::Text)));
    EXPECT_EQ(calls, 1);
}

}    // namespace
}    // namespace Ombrelix::QtHelpers
