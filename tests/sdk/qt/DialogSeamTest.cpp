#include "sdk/qt/DialogSeam.h"

#include <QGuiApplication>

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

/// Nobody answered for the user: the dialog is shown, or counts as cancelled where nobody could see it.
bool leftToTheUser(std::optional<DialogAnswer> const& answer)
{
    if (windowsCanBeSeen())
        return !answer;
    return answer && answer->code == 0 && answer->paths.isEmpty() && !answer->colour.isValid() && answer->index == -1 && answer->text.isEmpty();
}

class DialogSeamTest : public ::testing::Test
{
protected:
    void TearDown() override { setDialogAnswerer({}); }
};

TEST_F(DialogSeamTest, NothingInstalledLeavesEveryRequestToTheUser)
{
    EXPECT_TRUE(leftToTheUser(answerDialog(requestOf(Kind::MessageBox))));
    EXPECT_TRUE(leftToTheUser(answerDialog(requestOf(Kind::OpenFile))));
}

TEST_F(DialogSeamTest, WhereNobodyCanSeeAWindowEveryUnansweredRequestIsCancelled)
{
    // The tests run on the offscreen platform, and on a display under Xvfb.
    if (QGuiApplication::platformName() != "offscreen")
        GTEST_SKIP() << "runs on the offscreen platform";
    for (Kind kind : {Kind::MessageBox, Kind::OpenFile, Kind::Colour, Kind::Menu, Kind::Dialog})
    {
        std::optional<DialogAnswer> const answer = answerDialog(requestOf(kind));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->code, 0);
        EXPECT_TRUE(answer->paths.isEmpty());
        EXPECT_FALSE(answer->colour.isValid());
        EXPECT_EQ(answer->index, -1);
    }
    // An answerer that leaves a request to the user does not keep it from being cancelled.
    setDialogAnswerer([](DialogRequest const&) { return std::optional<DialogAnswer>(); });
    EXPECT_TRUE(answerDialog(requestOf(Kind::MessageBox)));
}

TEST_F(DialogSeamTest, KindAnswerersStackAndComeOffAgain)
{
    DialogAnswerer const none = answerDialogsOfKind(Kind::Colour, [](DialogRequest const&) {
        DialogAnswer answer;
        answer.colour = Qt::red;
        return std::optional(answer);
    });
    EXPECT_FALSE(none);
    DialogAnswerer const colourOnly = answerDialogsOfKind(Kind::OpenFile, [](DialogRequest const& request) {
        DialogAnswer answer;
        answer.paths = QStringList{request.key + "/a.nii"};
        return std::optional(answer);
    });

    DialogRequest picker = requestOf(Kind::OpenFile);
    picker.key = "/data";
    EXPECT_EQ(answerDialog(picker)->paths, QStringList{"/data/a.nii"});
    EXPECT_EQ(answerDialog(requestOf(Kind::Colour))->colour, QColor(Qt::red));
    EXPECT_TRUE(leftToTheUser(answerDialog(requestOf(Kind::Menu))));

    setDialogAnswerer(colourOnly);
    EXPECT_TRUE(leftToTheUser(answerDialog(picker)));
    EXPECT_TRUE(answerDialog(requestOf(Kind::Colour)));
}

TEST_F(DialogSeamTest, AnAnswererMayReplaceItselfWhileAnswering)
{
    int calls = 0;
    setDialogAnswerer([&calls](DialogRequest const&) -> std::optional<DialogAnswer> {
        ++calls;
        setDialogAnswerer({});
        return DialogAnswer{};
    });
    EXPECT_TRUE(answerDialog(requestOf(Kind::Text)));
    EXPECT_TRUE(leftToTheUser(answerDialog(requestOf(Kind::Text))));
    EXPECT_EQ(calls, 1);
}

}    // namespace
}    // namespace Ombrelix::QtHelpers
