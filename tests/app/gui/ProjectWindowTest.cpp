/*
 * Exercises a Qt project window with GoogleTest, first its pure rules and then whole windows. The
 * rule tests pass plain values to free functions, while most fixture tests open a demo folder with
 * openLocalProject and reach the window, main view and project through the controller it returns.
 * They act by clicks, shortcuts, signals or direct calls, and read the outcome from widgets found
 * by object name, from the files on disk, or from the message boxes a test answerer replies to.
 * Layout, thumbnails and instruction images arrive through the event loop or from other threads,
 * so tests that depend on them process events or poll before looking. The tests that build a
 * MainView on a remote project need the network manager started first and released last.
 */
#include "app/AboutDialog.h"
#include "app/InstructionsDocument.h"
#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "app/ProjectWindowRules.h"
#include "annotation/AnnotationView.h"
#include "app/UrlHandler.h"
#include "database/DatabaseView.h"
#include "export/ExportOptions.h"
#include "files/ImportEntry.h"
#include "files/Saving.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "network/Request.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/QtDisplayWidget.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/gui/Rendering.h"
#include "tools/AnnotationAction.h"
#include "tools/AnnotationPanel.h"
#include "widgets/GalleryWidget.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdlib>

namespace Ombrelix::AppTests {
namespace {

using namespace std::chrono;
using Dadoru::openLocalProject;
namespace Window = Dadoru::ProjectWindow;

TEST(ProjectWindowRules, WhatTheWindowShowsPerKindOfProject)
{
    // In each row the first six flags are the inputs of visibilityOf, in its argument order, and
    // the last five are the expected results. A flag put in the wrong group still compiles, so
    // keep both orders in step with the calls below.
    struct Case
    {
        char const* name;
        bool remote, local, pixelwise, readOnly, canAddData, enableExperiments;
        bool share, experiments, readOnlyLabel, addButton, addEnabled;
    };
    // Read-only wins over the right to add: the "read-only local" row has canAddData true and
    // still expects no add button. Without that right a remote project keeps the button but
    // disabled. Experiments need a local project, label maps and the setting together, as the rows
    // that lack one of them show.
    for (Case const& c : {
             Case{"local with label maps", false, true, true, false, true, true, false, true, false, true, true},
             Case{"local, experiments off", false, true, true, false, true, false, false, false, false, true, true},
             Case{"local without label maps", false, true, false, false, true, true, false, false, false, true, true},
             Case{"read-only local", false, true, true, true, true, true, false, true, true, false, false},
             Case{"remote", true, false, true, false, true, true, true, false, false, true, true},
             Case{"remote without the right to add", true, false, true, false, false, true, true, false, false, true, false},
             Case{"in memory", false, false, true, false, true, true, false, false, false, true, true},
         })
    {
        SCOPED_TRACE(c.name);
        Window::Visibility const v = Window::visibilityOf(c.remote, c.local, c.pixelwise, c.readOnly, c.canAddData, c.enableExperiments);
        EXPECT_EQ(v.share, c.share);
        EXPECT_EQ(v.experiments, c.experiments);
        EXPECT_EQ(v.readOnlyLabel, c.readOnlyLabel);
        EXPECT_EQ(v.addButton, c.addButton);
        EXPECT_EQ(v.addButtonEnabled, c.addEnabled);
    }
    // The database screen offers Save when the first argument is false and hides it when it is
    // true; the annotation screen keeps it even then. The remote project test further down sees
    // the same on a real view.
    EXPECT_TRUE(Window::saveButtonVisible(false, Window::Database));
    EXPECT_FALSE(Window::saveButtonVisible(true, Window::Database));
    EXPECT_TRUE(Window::saveButtonVisible(true, Window::Annotation));
}

TEST(ProjectWindowRules, TextsOfTheTopBarAndOfSaving)
{
    std::vector<std::string> const levels = {"Patient", "Study"};
    // Each level's entry is split at "|||" into an ID, a name and parts that are ignored:
    // "S1|||Head|||extra" gives "Study: Head(ID: S1)", without "extra".
    EXPECT_EQ(Window::imageNameTooltip("CT 1", levels, {"P01|||Smith", "S1|||Head|||extra"}), "CT 1\n\nPatient: Smith(ID: P01)\nStudy: Head(ID: S1)");
    // An empty ID drops the whole "(ID: ...)" part, while a missing name leaves the level with its
    // ID alone.
    EXPECT_EQ(Window::imageNameTooltip("CT 1", levels, {"|||Smith", "S1"}), "CT 1\n\nPatient: Smith\nStudy: (ID: S1)");
    // One entry for two levels cannot be matched up, so no level line is written at all, not even
    // the one for Patient; the image name and its line break remain.
    EXPECT_EQ(Window::imageNameTooltip("CT 1", levels, {"P01|||Smith"}), "CT 1\n");
    EXPECT_EQ(Window::imageNameTooltip("CT 1", {}, {}), "CT 1\n");

    EXPECT_EQ(Window::projectNameText("Short"), "Short");
    // The 80 characters must come down to 30 at most, the mark included. As " [...] " takes 7 of
    // them, no more than 23 are left for the name itself.
    EXPECT_LE(Window::projectNameText(QString(80, 'x')).size(), 30);
    EXPECT_TRUE(Window::projectNameText(QString(80, 'x')).contains(" [...] "));

    // The first argument is the dataset that failed with its error, the second a pair of results
    // from the other saving steps. Each failure ends its own line, and a successful result, such
    // as the {} here, adds nothing.
    EXPECT_EQ(Window::saveErrorText(std::pair<QString, std::string>{"CT 1", "disk full"},
                                    {Utils::makeUnexpected(std::string("Error when serializing project to file")), {}}),
              "Error when saving data: CT 1. Error: disk full.\nError when serializing project to file\n");
    // No dataset error and two successful results give an empty text, so emptiness can stand for
    // "nothing failed".
    EXPECT_EQ(Window::saveErrorText(std::nullopt, {{}, {}}), "");
    // A message that ends its own sentence (the layers exported elsewhere) gets no second full stop.
    EXPECT_EQ(Window::saveErrorText(std::pair<QString, std::string>{"CT 1", "Your changes were exported to /tmp/a.oxf. They stay on screen but are "
                                                                             "not saved in the project."},
                                    {{}, {}}),
              "Error when saving data: CT 1. Error: Your changes were exported to /tmp/a.oxf. They stay on screen but are not saved in the project.\n");
}

TEST(ProjectWindowRules, TheTokenIsRefreshedBeforeItExpires)
{
    auto const now = system_clock::now();
    struct Case
    {
        // Time left until the token expires, which may be negative for a token that has already
        // expired.
        system_clock::duration left;
        milliseconds interval;
    };
    // The interval is 80 % of the time left, in whole seconds, held between 1 second and 12 hours.
    // One hour gives 0.8 * 3600 s = 2880000 ms; 90.9 s gives 72 s, the fraction being dropped; 0.9
    // s and -5 s are raised to 1 s; 400 days are cut to 12 h.
    for (Case const& c : {Case{hours(1), milliseconds(2880000)}, Case{milliseconds(90900), milliseconds(72000)},
                          Case{milliseconds(900), seconds(1)}, Case{-seconds(5), seconds(1)}, Case{hours(24 * 400), hours(12)}})
        EXPECT_EQ(Window::tokenRefreshInterval(now + c.left, now), c.interval) << duration_cast<milliseconds>(c.left).count();
    // The largest time point stands for an expiry that is out of reach. It must end at the upper
    // limit like the 400 days, without the arithmetic wrapping round to a short or negative
    // interval.
    EXPECT_EQ(Window::tokenRefreshInterval(system_clock::time_point::max(), now), hours(12));
}

// Adds a look at the saved settings to the shared window fixture, for tests that compare what is
// on disk before and after a window was used.
class ProjectWindowTest : public WindowTest
{
protected:
    // Reads the project file anew at each call, so it sees what was written and not what an open
    // window holds in memory. The subtree is returned by value because the root it belongs to ends
    // with this function. The project must have a "uiSettings" node, as the result is dereferenced
    // at once.
    Properties uiSettingsOf(QString const& folder) const
    {
        Properties root = ProjectHelpers::readRootProperties(folder);
        return *root.subProperties("uiSettings");
    }
};

TEST_F(ProjectWindowTest, SavingKeepsTheStateOfTheScreens)
{
    Properties const before = uiSettingsOf(demo());
    ASSERT_TRUE(before.subProperties("database") && before.subProperties("export"));
    {
        // The inner block ends the opening before the settings are read again, so the comparison
        // is with a project that is no longer open.
        Dadoru::LocalOpening opened = openLocalProject(demo(), false);
        ASSERT_TRUE(opened.controller);
        Dadoru::MainView* view = opened.controller->mainView();
        EXPECT_EQ(view->currentScreen(), Window::Database);
        // Tabs are addressed by position here, and position 3 is the Export screen, as the next
        // check confirms. Showing that screen is what makes its form take part in the save.
        opened.controller->switchToTab(3);
        EXPECT_EQ(view->currentScreen(), Window::ExportScreen);
        EXPECT_TRUE(view->saveProject());
    }
    Properties const after = uiSettingsOf(demo());
    ASSERT_TRUE(after.subProperties("database"));
    // The Export screen writes back what it showed: the stored export, with the form's one tags page added.
    Export::ExportOptions stored;
    // Both trees pass through ExportOptions before they are compared. Reading and writing them the
    // same way evens out differences of form, such as a value left out in one tree and written
    // with its default in the other.
    stored.configure(before.subProperties("export"));
    Export::ExportOptions saved;
    saved.configure(after.subProperties("export"));
    ASSERT_EQ(saved.labelEncoding.tagsEncoding.size(), 1u);
    // Exactly one tags page is expected and then removed, so that the rest must match the stored
    // export without exception.
    saved.labelEncoding.tagsEncoding.clear();
    Properties storedTree;
    stored.configuration(&storedTree);
    Properties savedTree;
    saved.configuration(&savedTree);
    // The trees are compared as serialized text, which covers every value they write without
    // naming the options one by one.
    EXPECT_EQ(*PropertiesIO::write(savedTree), *PropertiesIO::write(storedTree));
}

TEST_F(ProjectWindowTest, TheAnnotationScreenShowsTheDatasetAnExportClosedOrSaysHowToOpenOne)
{
    Dadoru::LocalOpening opened = openLocalProject(demo(), false);
    ASSERT_TRUE(opened.controller);
    QMainWindow* window = opened.controller->window();
    Project& project = *opened.controller->project();
    auto* hint = window->findChild<QLabel*>("NoDataSetHint");
    ASSERT_TRUE(hint);
    // Goes through the buttons and not through MainView's methods, so that their connections are
    // tested too. A wrong object name gives a null pointer here and crashes the test instead of
    // failing it.
    auto const screenButton = [window](char const* name) { window->findChild<QPushButton*>(name)->click(); };

    // The last dataset is taken rather than the first: in a project with several, a screen that
    // simply reopened the first one would fail the address comparison below.
    DataDescriptor& chosen = *project.descriptors.back();
    project.switchDataSetWithProgress(chosen, window);
    ASSERT_TRUE(project.currentDataSet);
    EXPECT_TRUE(hint->isHidden());

    // An export closes the open dataset before it writes (so its edits are on disk); back on Annotation it is open again.
    screenButton("SwitchToExport");
    // The test closes the dataset itself, as an export would, without running one. What counts is
    // that the Export screen is the current one at this moment.
    ASSERT_TRUE(project.unloadCurrentDataSet(nullptr));
    EXPECT_FALSE(hint->isHidden());
    screenButton("SwitchToDetail");
    ASSERT_TRUE(project.currentDataSet);
    // Compares addresses, so it has to be the same descriptor object of the project and not
    // another with equal content.
    EXPECT_EQ(&project.currentDataSet->descriptor, &chosen);
    EXPECT_TRUE(hint->isHidden());

    // A dataset closed on purpose elsewhere stays closed; the screen then says how to open one.
    screenButton("SwitchToLibrary");
    // The same call as before, but made on the library screen. Only the screen differs between the
    // two cases, and it decides whether the return to Annotation reopens the dataset.
    ASSERT_TRUE(project.unloadCurrentDataSet(nullptr));
    screenButton("SwitchToDetail");
    EXPECT_FALSE(project.currentDataSet);
    EXPECT_FALSE(hint->isHidden());
    EXPECT_TRUE(hint->text().contains("Choose one in the gallery below"));
    // Positions are meaningful only once the layout has run, hence a fixed size and a round of
    // events before anything is measured.
    window->resize(1200, 800);
    QCoreApplication::processEvents();
    QWidget const* gallery = opened.controller->mainView()->annotationView().gallery();
    ASSERT_TRUE(gallery);
    // Both points are mapped into window coordinates, since the two widgets may have different
    // parents: the gallery's top edge must not lie above the hint's bottom edge.
    EXPECT_GE(gallery->mapTo(window, QPoint(0, 0)).y(), hint->mapTo(window, QPoint(0, hint->height())).y()) << "the gallery lies below";
    // Leaves a picture for a person to look at, in the folder named by the environment variable or
    // else in the temporary folder. Its result is not checked, so a failed write does not fail the
    // test.
    window->grab().toImage().save(qEnvironmentVariable("OMBRELIX_RENDER_DIR", QDir::tempPath()) + "/annotation-without-dataset.png");
}

TEST_F(ProjectWindowTest, RenamesAndMovesReachTheTopBarAndTheRecentList)
{
    Dadoru::LocalOpening opened = openLocalProject(demo(), true);
    ASSERT_TRUE(opened.controller);
    Project& project = *opened.controller->project();
    // Puts the project at the front of the recent list first, so that the rename and the move have
    // an entry to change.
    ProjectHelpers::pushToRecentFront(project.settings.name, project.settings.path);
    // The signal carries no name, so the setting has to be changed before it is emitted; the other
    // way round, listeners would read the old name.
    project.settings.name = "Renamed demo";
    project.nameChanged.emitSignal();
    QString const moved = m_dir.path() + "/moved";
    // Carries the old and the new path. No folder is moved on disk: the test covers only how the
    // window and the recent list react to the announcement.
    project.pathChanged.emitSignal(demo(), moved);
    auto const recent = ProjectHelpers::recentProjects();
    ASSERT_FALSE(recent.empty());
    // The front entry must have both the new name and the new path, so the two changes have to
    // reach the same entry and not add separate ones.
    EXPECT_EQ(recent.front(), std::make_pair(QString("Renamed demo"), moved));
    auto* name = opened.controller->window()->findChild<QLabel*>("ProjectName");
    EXPECT_EQ(name->text(), "Renamed demo");
    EXPECT_EQ(name->toolTip(), moved);
}

TEST_F(ProjectWindowTest, ClosingWithAFailedSaveAsksWhetherToRetryDiscardOrStay)
{
    QString const folder = demo();
    Dadoru::LocalOpening opened = openLocalProject(folder, false);
    ASSERT_TRUE(opened.controller);
    // A folder in place of the project file: the file cannot be replaced.
    ASSERT_TRUE(QFile::remove(folder + "/project.xml"));
    // The subfolder matters: a folder with something in it can be neither overwritten nor replaced
    // by a rename, so each save in this test fails in the same way.
    ASSERT_TRUE(QDir().mkpath(folder + "/project.xml/blocked"));

    // This answer stays in force for each box until it is replaced, so the close, closeProject and
    // the Ctrl+Q below are all cancelled.
    m_boxAnswer = [](QtHelpers::DialogRequest const&) { return answerCode(QMessageBox::Cancel); };
    // QWidget::close returns false when the close event is ignored, which is how Cancel keeps the
    // window open.
    EXPECT_FALSE(opened.controller->window()->close());
    EXPECT_TRUE(opened.controller->window()->isVisible());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(boxes()[0].text.contains("Error when serializing project to file"));

    opened.controller->closeProject();
    // A cancelled closeProject must not leave its request behind, or a later close would lead to
    // the chooser although the user had stayed.
    EXPECT_FALSE(opened.controller->returnToSelection());
    EXPECT_TRUE(opened.controller->window()->isVisible());

    // Ctrl+Q asks the same and stays on Cancel.
    m_asked.clear();
    // The records were cleared just before because closeProject asked a box too; the count of one
    // below therefore belongs to Ctrl+Q alone.
    TestSupport::pressShortcut(opened.controller->window(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_TRUE(boxes()[0].text.contains("Error when serializing project to file"));
    EXPECT_TRUE(opened.controller->window()->isVisible());

    // Discard gives up the failed save and lets the window go. Only now does returnToSelection
    // turn true, since the project really was closed on the way to the chooser.
    m_boxAnswer = [](QtHelpers::DialogRequest const&) { return answerCode(QMessageBox::Discard); };
    opened.controller->closeProject();
    EXPECT_TRUE(opened.controller->returnToSelection());
    EXPECT_FALSE(opened.controller->window()->isVisible());
}

TEST_F(ProjectWindowTest, CtrlQSavesAndQuitsInsteadOfReturningToTheChooser)
{
    QString const folder = demo();
    Dadoru::LocalOpening opened = openLocalProject(folder, false);
    ASSERT_TRUE(opened.controller);
    QFileInfo const before(folder + "/project.xml");
    // Taken out as a value before the save. A QFileInfo caches what it has read, so the check
    // below builds a new one instead of asking this one again.
    QDateTime const written = before.lastModified();
    // Keeps the two write times apart: without the pause the file could be saved within the same
    // clock tick as before, and the strict comparison would fail.
    QThread::msleep(20);
    TestSupport::pressShortcut(opened.controller->window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(opened.controller->window()->isVisible());
    // This is what sets quitting apart from closeProject: both hide the window, but only the
    // latter asks for the chooser.
    EXPECT_FALSE(opened.controller->returnToSelection());
    EXPECT_GT(QFileInfo(folder + "/project.xml").lastModified(), written) << "saved as closing saves";
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ProjectWindowTest, ReadOnlyProjectsAreNotSavedAndSaveSaysWhy)
{
    Dadoru::LocalOpening opened = openLocalProject(demo(), true);
    ASSERT_TRUE(opened.controller);
    // A project opened read-only takes no lock, so another process can open it for writing
    // meanwhile. The test with the killed process relies on this.
    EXPECT_FALSE(opened.lock);
    Utils::Expected<void> const saved = opened.controller->mainView()->saveProject();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Project is read-only.");

    // Save stays offered and answers both a click and Ctrl+S with the reason.
    QStringList details;
    // The detailed text is not part of the title and text checked below, so it is fetched from the
    // widget here, while the box still exists. A dialog that is no QMessageBox adds an empty
    // string, which keeps one entry per request and makes the final comparison fail.
    m_boxAnswer = [&details](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
        auto const* box = qobject_cast<QMessageBox const*>(request.widget);
        details << (box ? box->detailedText() : QString());
        QtHelpers::DialogAnswer answer;
        answer.code = QMessageBox::Ok;
        return answer;
    };
    auto* const save = opened.controller->window()->findChild<QPushButton*>("SaveProject");
    ASSERT_TRUE(save->isEnabled());
    // The click helper needs a window on screen, as a hidden button receives no mouse input.
    opened.controller->window()->show();
    TestSupport::clickOn(save);
    EXPECT_EQ(boxes().size(), 1u) << "after a click";
    // The shortcut clicks the button as a press does, once its animation is over.
    TestSupport::pressShortcut(opened.controller->window(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(TestSupport::waitUntil([this] { return boxes().size() == 2; })) << "after Ctrl+S";
    for (QtHelpers::DialogRequest const& box : boxes())
    {
        EXPECT_EQ(box.title, "Save Project");
        EXPECT_EQ(box.text, "Errors when saving the project.");
    }
    EXPECT_EQ(details, QStringList({"Project is read-only.", "Project is read-only."}));
    // Closing must go through although the project cannot be saved: being read-only is no failed
    // save to ask about.
    EXPECT_TRUE(opened.controller->window()->close());
}

TEST_F(ProjectWindowTest, GeometrySurvivesARestartAndGarbageIsIgnored)
{
    QRect const available = QGuiApplication::primaryScreen()->availableGeometry();
    QSize const seventyPercent(int(std::lround(available.width() * 0.7)), int(std::lround(available.height() * 0.7)));
    // The offscreen screen is small: the window's minimum (its layout's, which may exceed the size hint by a few
    // pixels) may exceed 70 % of it.
    auto expectedFirstSize = [&](QMainWindow const& window) {
        // Each dimension is raised separately. With 1000 x 800 available, 70 % is 700 x 560; a
        // minimum of 900 x 500 then makes the expected size 900 x 560.
        return seventyPercent.expandedTo(window.minimumSizeHint()).expandedTo(window.minimumSize());
    };
    QSize chosen;
    {
        Dadoru::LocalOpening opened = openLocalProject(demo(), false);
        EXPECT_EQ(opened.controller->window()->size(), expectedFirstSize(*opened.controller->window()));
        // Built on the minimum size hint, so that the window can take this size however small the
        // screen is, and not be pushed back to its minimum.
        chosen = opened.controller->window()->minimumSizeHint() + QSize(30, 40);
        opened.controller->window()->resize(chosen);
        opened.controller->window()->close();
    }
    {
        // A second opening stands in for a restart: the size can only come from the stored
        // settings, since the first window has gone with its block.
        Dadoru::LocalOpening opened = openLocalProject(demo(), false);
        EXPECT_EQ(opened.controller->window()->size(), chosen);
        opened.controller->window()->close();
    }
    // Written after the last close, because closing a window stores its own geometry and would
    // overwrite the text.
    GlobalSettings::storeValue<std::string>("mainWindowGeometry", "not a geometry at all");
    Dadoru::LocalOpening opened = openLocalProject(demo(), false);
    // An unreadable value must lead to the same size as a first start, not to the size chosen
    // earlier.
    EXPECT_EQ(opened.controller->window()->size(), expectedFirstSize(*opened.controller->window()));

    QAction* fullscreen = opened.controller->window()->findChild<QAction*>("fullscreenAction");
    ASSERT_TRUE(fullscreen);
    EXPECT_EQ(fullscreen->shortcut(), QKeySequence(Qt::Key_F11));
    fullscreen->toggle();
    // The state is a set of flags, so the full-screen bit is tested alone; the window may be
    // maximized at the same time.
    EXPECT_TRUE(opened.controller->window()->windowState() & Qt::WindowFullScreen);
    fullscreen->toggle();
    EXPECT_FALSE(opened.controller->window()->windowState() & Qt::WindowFullScreen);
}

TEST_F(ProjectWindowTest, InstructionsShowImagesOfTheProjectFolderOnly)
{
    {
        Dadoru::LocalOpening opened = openLocalProject(demo(), false);
        // Without an instructions file the area stays hidden. isVisibleTo asks whether it would
        // show once the window does, so the answer does not depend on the window being on screen.
        EXPECT_FALSE(opened.controller->window()->findChild<QScrollArea*>("InstructionsScrollArea")->isVisibleTo(opened.controller->window()));
    }
    ASSERT_TRUE(QDir().mkpath(demo() + "/img"));
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(demo() + "/img/a.png"));
    // A proper image outside the project folder: if it comes back empty, the reason is its place
    // and not its content. The broken file covers the other case, a right place with unreadable
    // content.
    ASSERT_TRUE(image.save(m_dir.path() + "/outside.png"));
    QFile html(demo() + "/instructions.html");
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write("<p>Paint the liver.</p><img src=\"img/a.png\"><img src=\"img/a.png\"><img src=\"../outside.png\"><img src=\"img/broken.png\">");
    html.close();
    QFile broken(demo() + "/img/broken.png");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a png");
    broken.close();

    Dadoru::LocalOpening opened = openLocalProject(demo(), false);
    QMainWindow* window = opened.controller->window();
    EXPECT_TRUE(window->findChild<QScrollArea*>("InstructionsScrollArea")->isVisibleTo(window));
    Dadoru::InstructionsTextDocument const* document = opened.controller->mainView()->instructions();
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->toPlainText().contains("Paint the liver."));
    // The first request only starts the reading, so its return value is dropped. The images are
    // looked at after the wait below.
    for (char const* image : {"img/a.png", "../outside.png", "img/broken.png"})
        document->resource(QTextDocument::ImageResource, QUrl(image));
    // Events are processed inside the condition because the finished reads are handed over through
    // the event loop; waiting alone would not end.
    ASSERT_TRUE(TestSupport::eventually([&] {
        QApplication::processEvents();
        return !document->readingImages();
    }));
    EXPECT_EQ(document->resource(QTextDocument::ImageResource, QUrl("img/a.png")).value<QImage>().size(), QSize(8, 4));
    EXPECT_TRUE(document->resource(QTextDocument::ImageResource, QUrl("../outside.png")).value<QImage>().isNull());
    EXPECT_TRUE(document->resource(QTextDocument::ImageResource, QUrl("img/broken.png")).value<QImage>().isNull());
    // Asking again for a picture that has been read must be served from memory, so the counter has
    // to stay where it is.
    int const reads = document->imagesRead();
    document->resource(QTextDocument::ImageResource, QUrl("img/a.png"));
    EXPECT_EQ(document->imagesRead(), reads);
    // The picture is read off the GUI thread: a document asked for the first time has none yet.
    Dadoru::InstructionsTextDocument fresh(opened.controller->mainView()->project());
    EXPECT_TRUE(fresh.resource(QTextDocument::ImageResource, QUrl("img/a.png")).value<QImage>().isNull());
    ASSERT_TRUE(TestSupport::eventually([&] {
        QApplication::processEvents();
        return !fresh.readingImages();
    }));
    EXPECT_EQ(fresh.resource(QTextDocument::ImageResource, QUrl("img/a.png")).value<QImage>().size(), QSize(8, 4));

    // The document goes away with its file: after the reload instructions() is null, and the
    // pointer held above must not be used any more.
    QFile::remove(demo() + "/instructions.html");
    QAction* reload = window->findChild<QAction*>("reloadInstructionsAction");
    EXPECT_EQ(reload->shortcut(), QKeySequence(Qt::SHIFT + Qt::Key_F5));
    reload->trigger();
    EXPECT_FALSE(window->findChild<QScrollArea*>("InstructionsScrollArea")->isVisibleTo(window));
    EXPECT_FALSE(opened.controller->mainView()->instructions());
}

// On a 1366 x 768 screen the instructions read beside the Annotation screen, and dragging the splitter's handle
// narrows and widens them again. Renders "instructions-on-a-laptop.png".
TEST_F(ProjectWindowTest, TheInstructionsAreReadableAndResizableOnALaptop)
{
    QFile html(demo() + "/instructions.html");
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write("<h2>Instructions</h2><p>Paint the liver on every slice where it shows.</p>");
    html.close();
    Dadoru::LocalOpening opened = openLocalProject(demo(), false);
    QMainWindow& window = *opened.controller->window();
    showAnnotationScreenOnALaptop(opened);
    QCoreApplication::processEvents();
    auto* area = window.findChild<QScrollArea*>("InstructionsScrollArea");
    ASSERT_TRUE(area && area->isVisible());
    TestSupport::saveRendering(window, "instructions-on-a-laptop");
    EXPECT_LE(window.width(), 1366) << "the window no longer fits the screen";
    // The least width that counts as readable: the word "Instructions" in the area's own font, the
    // frame on both sides and 20 pixels to spare. Measuring the font keeps the limit right on
    // machines with other fonts.
    int const readable = QFontMetrics(area->font()).horizontalAdvance("Instructions") + 2 * area->frameWidth() + 20;
    EXPECT_GE(area->width(), readable) << "the instructions are too narrow to read";

    auto* splitter = window.findChild<QSplitter*>("splitter");
    // QSplitter's handle 0 is hidden by design; handle 1 is the one between the first and the
    // second widget.
    QSplitterHandle* handle = splitter->handle(1);
    QWindow* const system = window.windowHandle();
    // Plays a whole drag at the level of the system window. The start is worked out at each call,
    // because the handle has moved since the last one. The way is cut into four moves, so -60 goes
    // through -15, -30, -45 and -60.
    auto const dragHandleBy = [&](int dx) {
        QPoint const start = handle->mapTo(&window, handle->rect().center());
        TestSupport::systemMouse(system, QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
        TestSupport::systemMouse(system, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step)
            TestSupport::systemMouse(system, QEvent::MouseMove, start + QPoint(dx * step / 4, 0), Qt::NoButton, Qt::LeftButton);
        // On a release the button that changed is the left one, while the buttons still held are
        // none; the press above has the left button in both places.
        TestSupport::systemMouse(system, QEvent::MouseButtonRelease, start + QPoint(dx, 0), Qt::LeftButton, Qt::NoButton);
    };
    int const shown = area->width();
    dragHandleBy(-60);
    int const narrowed = area->width();
    EXPECT_LT(narrowed, shown);
    // Dragging the handle inwards must not squeeze the text below the readable width.
    EXPECT_GE(narrowed, readable);
    // Goes 20 pixels further than the drag before, so the area has to grow again even if the first
    // drag was stopped early by the minimum width.
    dragHandleBy(+80);
    EXPECT_GT(area->width(), narrowed) << "the instructions cannot be widened";
}

// Another user's change of the project configuration shows whole under the top bar of a 1366 x 768 window, not cut to
// its first words, over the screens: the views keep their size (each new size makes their pictures again), and a
// click puts the notice away. Renders "configuration-notice-on-a-laptop.png".
TEST_F(ProjectWindowTest, TheNoticeOfAnotherUsersChangeReadsWholeOnALaptop)
{
    Dadoru::LocalOpening opened = openLocalProject(demo(), false);
    QMainWindow& window = *opened.controller->window();
    Dadoru::MainView& view = *opened.controller->mainView();
    showAnnotationScreenOnALaptop(opened);
    QCoreApplication::processEvents();
    // Its size is noted before the notice appears. A notice placed in the layout, instead of over
    // the screens, would take height from it and show in the later comparison.
    QWidget const* const views = view.annotationView().displayWidget();
    QSize const viewsBefore = views->size();
    QString const text = "alice changed the project configuration: \"Liver\" of \"Segmentation\" is now \"Hepar\"; \"Vessel\" was added to "
                         "\"Segmentation\"; \"Tumour\" of \"Segmentation\" is now \"Lesion\".";
    // Emits the project's signal by hand, so no server and no second user are needed. The text is
    // shown as it comes, as the comparison below requires.
    view.project().configurationAdopted.emitSignal(text.toStdString());
    QCoreApplication::processEvents();
    auto* notice = window.findChild<QLabel*>("ConfigurationNotice");
    ASSERT_TRUE(notice && notice->isVisible());
    TestSupport::saveRendering(window, "configuration-notice-on-a-laptop");
    EXPECT_EQ(notice->text(), text);
    QRect const room = notice->contentsRect();
    // Asks how much space the text takes when wrapped to the width the label has. A height above
    // the label's means lines are cut off, and a width above it means a word does not fit.
    QRect const needed = notice->fontMetrics().boundingRect(room, Qt::TextWordWrap, text);
    EXPECT_LE(needed.height(), room.height()) << "the notice is cut: it needs " << needed.height() << " pixels of " << room.height();
    EXPECT_LE(needed.width(), room.width());
    // The two checks before concern the text within the label; this one makes sure that the label
    // itself does not reach past the window's edge.
    EXPECT_TRUE(window.rect().contains(QRect(notice->mapTo(&window, QPoint(0, 0)), notice->size())));
    EXPECT_EQ(views->size(), viewsBefore) << "the notice resized the views";
    QPoint const inside = notice->mapTo(&window, notice->rect().center());
    TestSupport::systemMouse(window.windowHandle(), QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    TestSupport::systemMouse(window.windowHandle(), QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(notice->isVisible()) << "a click did not put the notice away";
}

TEST_F(ProjectWindowTest, AboutShowsTheVersionAndTheShippedAcknowledgments)
{
    QString const folder = m_dir.path() + "/doc";
    ASSERT_TRUE(QDir().mkpath(folder));
    // The two files are joined in this order, with nothing added between them.
    for (auto const& [name, text] : {std::pair{"/Acknowledgments.txt", "Qt\n"}, std::pair{"/AcknowledgmentsModels.txt", "Models\n"}})
    {
        QFile file(folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    EXPECT_EQ(UI::aboutAcknowledgments(folder), "Qt\nModels\n");
    // A folder that does not exist gives an empty text and no error.
    EXPECT_EQ(UI::aboutAcknowledgments(m_dir.path() + "/none"), "");

    QString version;
    // The version is read while the dialog is open, because the widget is not available
    // afterwards. The default answer then ends the dialog, so showAboutDialog returns without a
    // user.
    QtHelpers::setDialogAnswerer([&](QtHelpers::DialogRequest const& request) -> std::optional<QtHelpers::DialogAnswer> {
        EXPECT_EQ(request.key, "AboutDialog");
        version = request.widget->findChild<QLabel*>("VersionLabel")->text();
        EXPECT_EQ(request.widget->size(), QSize(812, 596));
        return QtHelpers::DialogAnswer{};
    });
    UI::showAboutDialog(nullptr);
    EXPECT_EQ(version, "Ombrelix Dadoru Version 1.2.0");
}

TEST_F(ProjectWindowTest, ARemoteProjectSharesItsLinkAndSavesOnlyOnTheAnnotationScreen)
{
    Network::initManager();
    // Declared before the project and the view, which makes it run after their destructors: what
    // they do with the network while closing still finds the manager there.
    Utils::ScopeGuard const release([] { Network::deinitManager(); });
    Project project(false, Project::Remote, nullptr);
    // No server answers there: instructions and events fail quietly, which is all this test needs.
    project.settings.path = "https://127.0.0.1:9/api/v1/projects/7";
    project.settings.name = "Remote liver study";
    Dadoru::MainView view(project, [] {}, [] { return Utils::Expected<void>(); });
    view.show();
    auto* share = view.findChild<QPushButton*>("Share");
    auto* save = view.findChild<QPushButton*>("SaveProject");
    EXPECT_TRUE(share->isVisible());
    EXPECT_FALSE(save->isVisible());
    EXPECT_FALSE(view.findChild<QPushButton*>("SwitchToExperiments")->isVisible());
    // The same Save button appears and disappears as the screen changes, which shows that its
    // visibility is worked out again at each switch and not just once when the view is built.
    view.switchToEditor();
    EXPECT_TRUE(save->isVisible());
    view.switchToExport();
    EXPECT_FALSE(save->isVisible());

    // The icon buttons of the top bar: About first, then Settings.
    QLayout const* bar = view.findChild<QWidget*>("TopBar")->layout();
    // Compares places in the layout rather than pixels, so the order is checked whatever the width
    // of the bar.
    EXPECT_LT(bar->indexOf(view.findChild<QPushButton*>("About")), bar->indexOf(view.findChild<QPushButton*>("Settings")));
    EXPECT_LT(bar->indexOf(view.findChild<QPushButton*>("Settings")), bar->indexOf(share));

    share->click();
    // Parses the copied text with the application's own link reader. The link is thereby tested
    // for being openable, without fixing its exact spelling here.
    std::optional<Dadoru::Args::Command> const link = Dadoru::UrlHandler::parseShareLink(QApplication::clipboard()->text().toStdString());
    ASSERT_TRUE(link);
    auto const* open = std::get_if<Dadoru::Args::OpenProjectCommand>(&*link);
    ASSERT_TRUE(open && open->projectPath);
    EXPECT_EQ(*open->projectPath, "https://127.0.0.1:9/api/v1/projects/7");
    // The notice is its text alone: no button to press, no empty icon cell before the text.
    auto* notice = view.findChild<QMessageBox*>("shareNotice");
    ASSERT_TRUE(notice && notice->isVisible());
    // QMessageBox may create buttons of its own accord, so they are looked for and required to be
    // hidden instead of absent.
    for (QAbstractButton const* button : notice->findChildren<QAbstractButton*>())
        EXPECT_FALSE(button->isVisible()) << button->text().toStdString();
    // The first layout item has to be the text's label. An icon cell left in the layout would come
    // first and show up as a gap before the text.
    QLayoutItem* first = notice->layout()->itemAt(0);
    ASSERT_TRUE(first && first->widget());
    EXPECT_EQ(qobject_cast<QLabel*>(first->widget())->text(), "Link copied to clipboard!");
}

TEST_F(ProjectWindowTest, BuildingTheWindowShowsItsThreeLoadingSteps)
{
    Network::initManager();
    Utils::ScopeGuard const release([] { Network::deinitManager(); });
    Project project(false, Project::Remote, nullptr);
    project.settings.path = "https://127.0.0.1:9/api/v1/projects/7";
    QString shownText;
    // Stays at -1 if the timer never finds the dialog, which tells that case apart from a dialog
    // with a wrong number of steps.
    int shownSteps = -1;
    // The window lets the event loop run once the dialog is up, before it builds anything.
    QTimer::singleShot(0, [&] {
        // The dialog belongs to the constructor and is not reachable through the view, which does
        // not exist yet, so it is searched for among the application's top-level widgets.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
            {
                shownText = dialog->labelText();
                shownSteps = dialog->maximum();
            }
    });
    // The timer fires inside this constructor, so both values are filled in by the time it
    // returns.
    Dadoru::MainView view(project, [] {}, [] { return Utils::Expected<void>(); });
    EXPECT_EQ(shownText, "Loading project...");
    EXPECT_EQ(shownSteps, 3);
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QProgressDialog*>(widget) && widget->isVisible());
}

/// Opens the project, imports a copied image and deletes the first dataset, then dies by SIGKILL: nothing that
/// closing or saving would write.
void importDeleteAndGetKilled(QString const& folder)
{
    Dadoru::LocalOpening opened = openLocalProject(folder, false);
    // Ends with a plain exit code on failure. The parent expects death by a signal, so a failed
    // step cannot pass for the intended kill.
    if (!opened.controller)
        std::exit(1);
    Project& project = *opened.controller->project();
    Import::Entry entry;
    // Lies beside the project folder and not in it, so the dataset survives only if the import
    // made its own copy.
    entry.path = folder + "/../crash scan.oxf";
    // 8 x 6 x 1 pixels are 48 values, all 9; the parent compares the imported image with the same
    // 48 values.
    if (!IO::saveSharedImageSetToOxf(SharedImageSet(TestSupport::frame<std::uint16_t>({8, 6, 1}, std::vector<std::uint16_t>(48, 9))), entry.path,
                                     true, nullptr) ||
        project.import({entry}, true, Project::AllPixelwiseLayers, nullptr).importedDatasets != 1 ||
        !project.deleteDescriptors({project.descriptors.front().get()}))
        std::exit(1);
    // SIGKILL cannot be caught, so no destructor, exit handler or flush runs after this line.
    std::raise(SIGKILL);
}

// The project file follows the dataset list at once: after a crash the imported dataset is there (its image copy is
// already in the project folder) and the deleted one does not come back.
TEST_F(ProjectWindowTest, ImportsAndDeletionsSurviveAKill)
{
    // In this style the test program is started again for the child, instead of the child going on
    // from a fork of a process that has Qt threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The killed process runs this test again from its start: it takes this process's project, not a new one.
    char const* const shared = "OMBRELIX_TEST_KILLED_PROJECT";
    if (!qEnvironmentVariableIsSet(shared))
        qputenv(shared, demo().toUtf8());
    // Clears the variable when the parent leaves the test, so that a repeated run gets a project
    // of its own. The killed child never gets here.
    Utils::ScopeGuard const unset([shared] { qunsetenv(shared); });
    QString const folder = qEnvironmentVariable(shared);
    QString deleted;
    {
        // Read-only and within its own block: the project must be free again when the child opens
        // it for writing. The name is copied out, as the descriptors end with the opening.
        Dadoru::LocalOpening const before = openLocalProject(folder, true);
        ASSERT_TRUE(before.controller);
        deleted = before.controller->project()->descriptors.front()->name;
    }

    // The child runs through the lines above as well and then calls the function; the parent waits
    // here and goes on only if the child was killed by that signal.
    ASSERT_EXIT(importDeleteAndGetKilled(folder), ::testing::KilledBySignal(SIGKILL), "");

    Dadoru::LocalOpening const after = openLocalProject(folder, true);
    ASSERT_TRUE(after.controller);
    std::vector<QString> names;
    DataDescriptor const* imported = nullptr;
    for (auto const& dataset : after.controller->project()->descriptors)
    {
        names.push_back(dataset->name);
        // The import names the dataset after its file, "crash scan.oxf", so a part of the name is
        // enough to find it.
        if (dataset->name.contains("crash scan"))
            imported = dataset.get();
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), deleted), 0) << "the deleted dataset came back";
    ASSERT_TRUE(imported) << "the imported dataset was lost";
    // The list entry alone is not enough: the copy must lie in the data folder under the dataset's
    // ID, and its pixels are read back below.
    EXPECT_TRUE(QFileInfo::exists(folder + "/data/" + imported->id + ".oxf"));
    std::unique_ptr<SharedImageSet> const image = imported->loadImage(nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(TestSupport::values<std::uint16_t>(*image->mem(0)), std::vector<std::uint16_t>(48, 9));
}

// Saving a label map drops the tile's cached overlay: the gallery shows the new one.
TEST_F(ProjectWindowTest, ASavedLabelMapChangesTheTile)
{
    Dadoru::LocalOpening opened = openLocalProject(demo(), false);
    ASSERT_TRUE(opened.controller);
    Dadoru::MainView& view = *opened.controller->mainView();
    opened.controller->window()->resize(1400, 900);
    opened.controller->window()->show();
    GalleryWidget<DataDescriptor>& gallery = *view.databaseView().gallery().galleries.front();
    DataDescriptor* const dataset = gallery.elements().front();
    ASSERT_TRUE(dataset->pixelwise());
    // Row 0 of the model and the front of elements() are the same dataset, so this is the tile of
    // the one whose label map is saved.
    QRect const tile = gallery.visualRect(gallery.model()->index(0, 0));
    // Thumbnails arrive from the loader's thread (decoded in a reader process, which may take seconds to start on a
    // busy machine): a tile is settled once it shows something other than `from` and several grabs in a row agree.
    auto settledTile = [&](QImage const& from) {
        // Five repeats in a row are needed, that is six equal grabs, and they must differ from
        // `from`. With grabs P P A A A A A A and `from` = P it returns A at the eighth. After 1500
        // rounds of at least 20 ms, about 30 seconds, it gives up and returns the last grab.
        QImage last;
        for (int same = 0, round = 0; (same < 5 || last == from) && round < 1500; ++round)
        {
            QThread::msleep(20);
            QApplication::processEvents();
            QImage const now = gallery.viewport()->grab(tile).toImage();
            same = now == last ? same + 1 : 0;
            last = now;
        }
        return last;
    };
    QApplication::processEvents();
    // Grabbed before the thumbnail has had time to arrive. It serves as the picture to get away
    // from, so that an unloaded tile is not taken for a settled one.
    QImage const placeholder = gallery.viewport()->grab(tile).toImage();
    QImage const before = settledTile(placeholder);
    TestSupport::saveRendering(*gallery.viewport(), "gallery-before-label-map-save");

    ImageMetadata const& size = dataset->imageMetadata;
    // Each factor is widened before the multiplication, so that a large volume does not overflow
    // int.
    std::size_t const voxels = std::size_t(size.width) * std::size_t(size.height) * std::size_t(size.slices);
    SharedImageSet labels(TestSupport::frame<std::uint8_t>({size.width, size.height, size.slices}, std::vector<std::uint8_t>(voxels, 1)));
    // saveLabelMap is to receive a label map, so the set is marked as one; the frame itself is
    // just numbers, here label 1 in each voxel.
    labels.setModality(Data::Modality::Label);
    ASSERT_TRUE(dataset->pixelwise()->saveLabelMap(labels, true, "", nullptr));
    // Waits for a tile that differs from `before`. If the overlay stayed cached, the wait runs out
    // and returns the old picture, and the comparison below fails.
    QImage const after = settledTile(before);
    TestSupport::saveRendering(*gallery.viewport(), "gallery-after-label-map-save");
    EXPECT_NE(after, before) << "the tile still shows the old label map";
}

// A 1366 x 768 laptop screen leaves about 720 pixels for a window: with any tool the Annotation screen fits, and
// a tool's page taller than the room it gets scrolls.
TEST_F(ProjectWindowTest, TheAnnotationScreenFitsALaptopScreenWithEveryTool)
{
    Dadoru::LocalOpening opened = openLocalProject(demo(), false);
    ASSERT_TRUE(opened.controller);
    Dadoru::MainView& view = *opened.controller->mainView();
    // Opens the dataset and changes to the Annotation screen, as the gallery does when asked to
    // annotate.
    view.databaseView().annotateCallback(*view.project().descriptors.front());
    QMainWindow& window = *opened.controller->window();
    auto* tools = view.annotationView().panel().findChild<QComboBox*>();
    ASSERT_TRUE(tools);
    int const laptopRoom = 720;
    for (int row = 0; row < tools->count(); ++row)
    {
        tools->setCurrentIndex(row);
        QCoreApplication::processEvents();
        // The minimum height is checked rather than the present one: a tool whose page forces the
        // window above 720 pixels could not be fitted by any resize.
        EXPECT_LE(window.minimumSizeHint().height(), laptopRoom) << tools->itemText(row).toStdString();
    }
    tools->setCurrentIndex(0);
    // The height is set to the limit itself, the tightest case that still has to work.
    window.resize(1300, laptopRoom);
    QCoreApplication::processEvents();
    auto* page = qobject_cast<QScrollArea*>(view.annotationView().panel().stack()->currentWidget());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->verticalScrollBar()->isVisible()) << "the pointer's page is taller than the room it has";
    // The page must end within its parent. A scroll bar is of no use if the page itself reaches
    // out of the visible part.
    EXPECT_LE(page->geometry().bottom(), page->parentWidget()->height());
    TestSupport::saveRendering(window, "annotation-screen-on-a-laptop");
}

// Leaving the Annotation screen lets the tool go before the dataset is saved; coming back takes it up again.
TEST_F(ProjectWindowTest, SwitchingScreensDeactivatesAndActivatesTheTool)
{
    Dadoru::LocalOpening opened = openLocalProject(demo(), false);
    ASSERT_TRUE(opened.controller);
    Dadoru::MainView& view = *opened.controller->mainView();
    view.databaseView().annotateCallback(*view.project().descriptors.front());
    ASSERT_TRUE(view.project().currentDataSet);
    AnnotationPanel const& panel = view.annotationView().panel();
    // Looks up the current action at each call and does not keep a pointer to it, so it also holds
    // if the switch back picks the tool anew.
    auto toolActive = [&panel] { return panel.actions()[std::size_t(panel.currentAction())].action->active; };
    ASSERT_EQ(view.currentScreen(), Window::Annotation);
    ASSERT_TRUE(toolActive());
    // Both ways out are tried in one loop. The return to the editor at the end of a round restores
    // the state the next round starts from.
    for (auto leave : {&Dadoru::MainView::switchToGallery, &Dadoru::MainView::switchToExport})
    {
        (view.*leave)();
        EXPECT_FALSE(toolActive());
        view.switchToEditor();
        EXPECT_TRUE(toolActive());
    }
}

}    // namespace
}    // namespace Ombrelix::AppTests
