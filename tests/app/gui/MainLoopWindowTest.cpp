/*
 * Runs the program's whole loop with given arguments and a chooser callback, and checks the exit
 * code, the boxes, the lock and what the window showed. runMainLoop blocks until the program would
 * end, so whenTheWindowShows has to be set up first, and its callback must close the window or
 * leave the project for the loop to return. Closing the window ends the program without asking the
 * chooser, while "CloseProject" leads back to it. A chooser that returns an empty Info ends the
 * loop with 0.
 */
#include "app/MainLoop.h"
#include "app/MainView.h"
#include "model/ProjectHelpers.h"
#include "tests/app/gui/WindowTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTimer>

namespace Ombrelix::AppTests {
namespace {

using namespace Dadoru;

class MainLoopWindowTest : public WindowTest
{
protected:
    // A path of nullopt is passed on as it is, which is how a test starts the program without
    // naming a project.
    Args::ParsedArgs openProject(std::optional<std::string> path, std::optional<std::string> dataset = {}, std::optional<int> tab = {})
    {
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{std::move(path), std::move(dataset), tab};
        return args;
    }
};

TEST_F(MainLoopWindowTest, OpenProjectShowsTheWindowOnTheAskedScreenAndClosingEndsTheProgram)
{
    // Starts with values the callback has to overwrite, so that a window that never shows fails
    // the checks below.
    int screen = -1;
    bool lockWhileOpen = false;
    whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        screen = view.currentScreen();
        lockWhileOpen = QFile::exists(demo() + "/lock");
        window.close();
    });
    int chooserCalls = 0;
    EXPECT_EQ(runMainLoop(openProject(demo().toStdString(), std::nullopt, 3), [&] { ++chooserCalls; return ProjectWizard::Info{}; }), 0);
    EXPECT_EQ(screen, 3);
    EXPECT_TRUE(lockWhileOpen);
    EXPECT_FALSE(QFile::exists(demo() + "/lock"));
    EXPECT_EQ(chooserCalls, 0);
    auto const recent = ProjectHelpers::recentProjects();
    ASSERT_FALSE(recent.empty());
    // Entries of the recent list are pairs of name and path, and the project opened last comes
    // first.
    EXPECT_EQ(recent.front().second, demo());
}

// The chooser then waits for the user: closing the window leaves nothing behind that ends its dialog at once.
TEST_F(MainLoopWindowTest, CloseAndSaveReturnsToTheChooserWithoutTheLock)
{
    whenTheWindowShows([](QMainWindow&, MainView& view) { view.findChild<QPushButton*>("CloseProject")->click(); });
    // Gets one entry per chooser call, so comparing it with {false} checks both that the chooser
    // was asked once and that the lock was gone by then.
    std::vector<bool> lockWhenAsked;
    std::vector<int> chooserAnswers;
    int const exitCode = runMainLoop(openProject(demo().toStdString()), [&] {
        lockWhenAsked.push_back(QFile::exists(demo() + "/lock"));
        // What the chooser does first (a busy dialog's wait, a repaint) handles the events that are waiting.
        QCoreApplication::processEvents();
        QDialog chooser;
        // Accepts the dialog after 100 ms. A quit request left over from the closed window would
        // end exec() before that with Rejected. With the dialog as its context, the timer does
        // nothing once the dialog is gone.
        QTimer::singleShot(100, &chooser, &QDialog::accept);
        chooserAnswers.push_back(chooser.exec());
        return ProjectWizard::Info{};
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(lockWhenAsked, std::vector<bool>{false});
    EXPECT_EQ(chooserAnswers, std::vector<int>{QDialog::Accepted}) << "the chooser's dialog ended before the user answered";
}

TEST_F(MainLoopWindowTest, AnUnknownDatasetIsReportedAndTheWindowStillOpens)
{
    bool shown = false;
    whenTheWindowShows([&](QMainWindow& window, MainView&) {
        shown = true;
        window.close();
    });
    EXPECT_EQ(runMainLoop(openProject(demo().toStdString(), "nope"), {}), 0);
    EXPECT_TRUE(shown);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text, "The dataset with id 'nope' cannot be loaded automatically, because it does not exist in this project.");
}

TEST_F(MainLoopWindowTest, APendingDatasetThatCannotBeLoadedOpensTheWindowWithoutABox)
{
    QString const images = demo() + "/data";
    // Sorted by name so that each run damages the same image. Without a match, value(0) gives an
    // empty string, which the next line catches.
    QString const file = QDir(images).entryList({"*.oxf"}, QDir::Files, QDir::Name).value(0);
    ASSERT_FALSE(file.isEmpty());
    QFile damaged(images + "/" + file);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not an image");
    damaged.close();
    bool shownWithoutDataset = false;
    whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        shownWithoutDataset = !view.project().currentDataSet;
        window.close();
    });
    // The dataset's id is the file name without its last suffix: "a.b.oxf" would give "a.b".
    // Unlike the unknown id in the test before, this one names a file that exists.
    EXPECT_EQ(runMainLoop(openProject(demo().toStdString(), QFileInfo(file).completeBaseName().toStdString()), {}), 0);
    EXPECT_TRUE(shownWithoutDataset);
    // The text after << is evaluated when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(boxes().empty()) << boxes().front().text.toStdString();
}

TEST_F(MainLoopWindowTest, WithoutPathOrRecentProjectTheProgramEndsWithOne)
{
    // Empties the recent list, since an entry there could give the command a project to open in
    // place of the missing path.
    for (auto const& [name, path] : ProjectHelpers::recentProjects())
        ProjectHelpers::removeFromRecent(path);
    EXPECT_EQ(runMainLoop(openProject(std::nullopt), [] {
                  // ADD_FAILURE rather than FAIL, because FAIL returns without a value and this
                  // lambda has to return an Info.
                  ADD_FAILURE() << "no chooser after a failed command that ends the program";
                  return ProjectWizard::Info{};
              }),
              1);
}

TEST_F(MainLoopWindowTest, TheChooserOpensReadOnlyWithoutTouchingALock)
{
    // An empty lock would bring up the lock box in a normal opening. Read-only must neither ask
    // about it nor remove it.
    QFile lock(demo() + "/lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    bool readOnlyShown = false;
    whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        // Read-only has to show in two ways: saving reports failure, and the label is visible in
        // the shown window.
        readOnlyShown = !view.saveProject() && window.findChild<QWidget*>("ReadOnlyLabel")->isVisible();
        window.close();
    });
    int calls = 0;
    EXPECT_EQ(runMainLoop({}, [&] {
                  ProjectWizard::Info info;
                  // With no command in the arguments the loop begins with the chooser. The first
                  // call names the project; a later one would return an empty Info and end the
                  // loop.
                  if (calls++ == 0)
                  {
                      info.projectPath = demo();
                      info.readOnly = true;
                  }
                  return info;
              }),
              0);
    EXPECT_TRUE(readOnlyShown);
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(QFile::exists(demo() + "/lock"));
}

TEST_F(MainLoopWindowTest, ShareLinksActOnlyAfterTheReview)
{
    struct Case
    {
        char const* name;
        std::string projectPath;
        QMessageBox::StandardButton answer;
        std::size_t boxes;
    };
    // The first row answers "Yes", so that the refusal of plain http cannot come from the user's
    // answer.
    for (Case const& c : {Case{"plain http is refused", "http://example.org/api/v1/projects/1", QMessageBox::Yes, 1},
                          Case{"a server the user declines", "https://example.org/api/v1/projects/1", QMessageBox::No, 1}})
    {
        SCOPED_TRACE(c.name);
        m_asked.clear();
        m_boxAnswer = [&c](QtHelpers::DialogRequest const&) { return answerCode(c.answer); };
        Args::ParsedArgs args = openProject(c.projectPath);
        // Derived from the finished command, so the link has to be in args before this line.
        args.shareLinkReview = ShareLinkReview::of(args.command);
        int chooserCalls = 0;
        EXPECT_EQ(runMainLoop(args, [&] { ++chooserCalls; return ProjectWizard::Info{}; }), 0);
        // Neither link opens a project. The loop goes on to the chooser, whose empty Info ends it
        // with 0, unlike the failed command without a path above, which ends with 1.
        EXPECT_EQ(chooserCalls, 1);
        EXPECT_EQ(boxes().size(), c.boxes);
        EXPECT_TRUE(boxes().front().text.contains("example.org"));
    }
}

}    // namespace
}    // namespace Ombrelix::AppTests
