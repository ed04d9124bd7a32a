/*
 * Changes projects through the settings dialog and creates new ones, each time through the whole
 * of runMainLoop, and checks the result in the window, in project.xml and in the boxes shown. The
 * settings tests nest two callbacks: when the window shows, one of them clicks "Settings", and the
 * dialog's handler runs inside that click and supplies the answer. Once the click returns, the
 * program has dealt with the answer, so the checks can follow directly before the window is
 * closed. New projects come from a chooser that hands over settings once and then ends the loop.
 */
#include "app/MainLoop.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "settings/ProjectSettingsDialog.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/settings/SettingsFixtures.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/SystemInput.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

namespace Ombrelix::AppTests {
namespace {

using namespace Dadoru;
using Kind = QtHelpers::DialogRequest::Kind;
using TestSupport::clickOn;
using TestSupport::folderSnapshot;

class ProjectSettingsApplicationTest : public WindowTest
{
protected:
    /// Opens the demo project, answers its settings dialog with what `edit` makes of the project's current
    /// definition, clicks "Settings" and hands the window to `check` before closing it.
    void applySettings(std::function<void(SettingsDialogResult&, Project&)> const& edit, std::function<void(MainView&)> const& check,
                       bool readOnly = false)
    {
        // Answers dialogs of this kind alone; message boxes still go to clickInBoxes or
        // m_boxAnswer. The cast below is unchecked, so the settings window must be the one dialog
        // of this kind that the run brings up.
        QtHelpers::answerDialogsOfKind(Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
            auto& window = *static_cast<SettingsWindow*>(request.widget);
            m_dialogWasReadOnly = window.findChild<QLineEdit*>("NameEdit")->isReadOnly();
            Project& project = *m_project;
            // Starts from a result that mirrors the project as it is, so an edit changes just what
            // it touches, and an edit that does nothing amounts to an unchanged accept.
            SettingsDialogResult result = TestSupport::resultOf(project);
            edit(result, project);
            // Puts the edited result into the window, where the caller reads it after Accepted,
            // without operating the window's controls.
            window.settingsResult() = std::move(result);
            return std::optional(answerCode(QDialog::Accepted));
        });
        whenTheWindowShows([&](QMainWindow& window, MainView& view) {
            // Must be set before the click, because the dialog's handler dereferences it while
            // click() is still running.
            m_project = &view.project();
            view.findChild<QPushButton*>("Settings")->click();
            // A failed ASSERT in a check leaves that check alone, so the window is still closed
            // and the loop still ends.
            check(view);
            window.close();
        });
        Args::ParsedArgs args;
        args.command = Args::OpenProjectCommand{demo().toStdString(), std::nullopt, std::nullopt};
        // An empty lock planted before the start brings up the lock box, and the answer chosen
        // there is what makes the project read-only. The temporary QFile closes the file at the
        // end of the statement.
        if (readOnly)
            QFile(demo() + "/lock").open(QIODevice::WriteOnly);
        if (readOnly)
            clickInBoxes("Open in read-only mode");
        EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);
    }

    /// The project file's root as the program reads it.
    static Properties projectFile(QString const& folder) { return ProjectHelpers::readRootProperties(folder); }

    // Borrowed from the MainView, not owned; the dialog's handler uses it during the click on
    // "Settings".
    Project* m_project = nullptr;
    // Read from the name field before the edit runs, so it tells how the program set the dialog
    // up.
    bool m_dialogWasReadOnly = false;
};

TEST_F(ProjectSettingsApplicationTest, RenameAndMoveFollowInTheWindowTheRecentListAndTheLock)
{
    QString const moved = m_dir.path() + "/moved";
    QString const original = demo();
    applySettings(
        [&](SettingsDialogResult& result, Project&) {
            result.settings.name = "Renamed";
            result.settings.path = moved;
        },
        [&](MainView& view) {
            EXPECT_NE(view.findChild<QLabel*>("ProjectName")->text().indexOf("Renamed"), -1);
            EXPECT_EQ(view.project().settings.path, moved);
            auto const recent = ProjectHelpers::recentProjects();
            ASSERT_FALSE(recent.empty());
            // Name and path must both have followed, and the entry must still be the first one.
            EXPECT_EQ(recent.front(), std::make_pair(QString("Renamed"), moved));
            EXPECT_TRUE(QFile::exists(moved + "/lock"));
            // The folder has to be moved, not copied: nothing may stay behind at the old path.
            EXPECT_FALSE(QDir(original).exists());
            std::string name;
            // Reads the name back from disk, as the label above could show a rename that was never
            // written.
            projectFile(moved).subProperties("project")->param("name", name);
            EXPECT_EQ(name, "Renamed");
        });
    EXPECT_TRUE(boxes().empty());
    EXPECT_FALSE(QFile::exists(moved + "/lock")) << "the lock goes with the project and is removed at the end";
}

// Accepting the settings unchanged still writes the project file, with the screens' view state: the project file
// is gone while the dialog is up, and is back afterwards.
TEST_F(ProjectSettingsApplicationTest, AnUnchangedAcceptWritesTheProjectFileWithTheScreensState)
{
    // Filled in by the edit, which runs first, and read by the check after the click.
    QString file;
    applySettings(
        [&](SettingsDialogResult&, Project& project) {
            file = project.settings.path + "/project.xml";
            EXPECT_TRUE(QFile::remove(file));
        },
        [&](MainView& view) {
            ASSERT_TRUE(QFile::exists(file));
            Properties root = projectFile(view.project().settings.path);
            // The screens' state lies beside the "project" section under the same root, so one
            // write has to bring back both.
            Properties const* screens = root.subProperties("uiSettings");
            ASSERT_NE(screens, nullptr);
            EXPECT_NE(screens->subProperties("database"), nullptr);
            EXPECT_NE(root.subProperties("project"), nullptr);
        });
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ProjectSettingsApplicationTest, TagsLicencesAndLayersAreAppliedAndWritten)
{
    std::size_t licences = 0;
    applySettings(
        [&](SettingsDialogResult& result, Project&) {
            TagType reviewed;
            reviewed.name = "Reviewed";
            reviewed.kind = TagType::Bool;
            result.tagTypes.push_back(reviewed);
            // Counted from what the project already has, so the check does not depend on how many
            // licences the demo project defines.
            licences = result.datasetLicenses.size() + 1;
            result.datasetLicenses.emplace_back();
            auto& labels = result.pixelwiseLayers.front()->types();
            PixelwiseLabelType added = TestSupport::label("Kidney", 9);
            labels.push_back(added);
            // A layer's mapping needs an entry for each of its labels, so adding a label means
            // adding one here. It is nullopt because Kidney has no earlier label to be mapped
            // from. A mapping that does not fit is refused, as a later test shows.
            result.pixelwiseLabelMappings.front().push_back(std::nullopt);
        },
        [&](MainView& view) {
            Project const& project = view.project();
            EXPECT_EQ(project.tagSystem().tagTypes().back().name, "Reviewed");
            EXPECT_EQ(project.datasetLicenses.definedLicenses().size(), licences);
            EXPECT_EQ(project.pixelwise(0)->types().back().name, "Kidney");
            QProcess xmllint;
            // Asks a tool other than the program's own reader. string(/) joins all text of the
            // document, so the answer is "true" when both names were written as element text.
            xmllint.start("xmllint", {"--xpath", "contains(string(/), 'Kidney') and contains(string(/), 'Reviewed')", project.settings.path + "/project.xml"});
            // Also false when xmllint could not be started, so the tool has to be installed for
            // this test.
            ASSERT_TRUE(xmllint.waitForFinished(20000));
            EXPECT_EQ(xmllint.readAllStandardOutput().trimmed(), "true");
        });
    EXPECT_TRUE(boxes().empty());
}

TEST_F(ProjectSettingsApplicationTest, DroppingAnImageKindAsksBeforeDatasetsAreDeleted)
{
    // "No" has to come first, since both rounds use the same folder: it leaves all 4 datasets for
    // the second round. After a "Yes" there would be nothing left to ask about.
    for (int answer : {int(QMessageBox::No), int(QMessageBox::Yes)})
    {
        SCOPED_TRACE(answer);
        m_asked.clear();
        m_boxAnswer = [answer](QtHelpers::DialogRequest const&) { return answerCode(answer); };
        std::size_t datasets = 0;
        applySettings([](SettingsDialogResult& result, Project&) { result.settings.dataType = Project::Data2DSingleChannel; },
                      [&](MainView& view) { datasets = view.project().descriptors.size(); });
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].title, "Delete datasets?");
        EXPECT_NE(boxes()[0].text.indexOf("2 dataset(s)"), -1) << boxes()[0].text.toStdString();
        // The demo project has 4 datasets and the box names 2 that do not fit the new kind, so
        // "Yes" leaves 4 - 2 = 2 and "No" leaves 4.
        EXPECT_EQ(datasets, answer == QMessageBox::Yes ? 2u : 4u);
    }
}

TEST_F(ProjectSettingsApplicationTest, RefusedLayersAndAFailedMoveAreShown)
{
    // A plain file cannot have a folder inside it, so the move to "file/inside" is bound to fail.
    QFile blocker(m_dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    applySettings(
        [&](SettingsDialogResult& result, Project&) {
            result.settings.name = "Still renamed";
            result.settings.path = m_dir.path() + "/file/inside";
            result.pixelwiseLabelMappings.clear();    // a mapping that does not fit the layers
        },
        [](MainView& view) { EXPECT_EQ(view.project().settings.name, "Still renamed"); });
    std::vector<QString> texts;
    for (auto const& box : boxes())
        texts.push_back(box.text);
    // The order counts as well: the layers are reported before the move.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].indexOf("The new layers could not be applied"), -1) << texts[0].toStdString();
    EXPECT_NE(texts[1].indexOf("The project folder could not be moved to " + m_dir.path() + "/file/inside"), -1) << texts[1].toStdString();
}

TEST_F(ProjectSettingsApplicationTest, AReadOnlyProjectShowsTheDialogReadOnlyAndAppliesNothing)
{
    QString name;
    // The handler accepts with a changed name even though the dialog is read-only, so it is the
    // program that has to drop the result.
    applySettings([](SettingsDialogResult& result, Project&) { result.settings.name = "Changed"; },
                  [&](MainView& view) { name = view.project().settings.name; }, true);
    EXPECT_TRUE(m_dialogWasReadOnly);
    EXPECT_NE(name, "Changed");
}

TEST_F(ProjectSettingsApplicationTest, AStoredLabelOfBackgroundsValueOpensNamedAndTheSettingsGiveItAValue)
{
    // An older project file: Liver, the first label of the Organs layer, holds the value 0.
    QString const folder = demo();
    QFile file(folder + "/project.xml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString xml = QString::fromUtf8(file.readAll());
    file.close();
    // Finds the first index parameter whose whole value is 1. The group holds just that digit, so
    // capturedStart(1) is its position and the replacement swaps one character for another,
    // leaving the rest of the file as it was.
    QRegularExpressionMatch const liver = QRegularExpression(R"(<param name="index"[^>]*>(1)</param>)").match(xml);
    ASSERT_TRUE(liver.hasMatch());
    xml.replace(liver.capturedStart(1), 1, "0");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml.toUtf8());
    file.close();

    // Answers every message box with "Yes", including the warning about the label that comes up
    // along the way.
    m_boxAnswer = [](QtHelpers::DialogRequest const&) { return std::optional(answerCode(QMessageBox::Yes)); };
    // Works the real window instead of handing in a result as applySettings does, so that the
    // label's new value comes from the program and not from the test.
    QtHelpers::answerDialogsOfKind(Kind::Dialog, [](QtHelpers::DialogRequest const& request) {
        auto& window = *static_cast<SettingsWindow*>(request.widget);
        // Shown and laid out first, so that the click lands on a button that is really on screen.
        window.show();
        QApplication::processEvents();
        clickOn(window.findChild<QPushButton*>("Accept"));
        // Passes on the code the window itself ended with, so an Accept that did not go through is
        // not reported as accepted.
        return std::optional(answerCode(window.result()));
    });
    whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        Project const& project = view.project();
        ASSERT_EQ(project.pixelwiseLayers[0]->types()[1].name, "Liver");
        // Opening the project leaves the stored 0 in place and merely marks the label; the value
        // changes when the settings are saved.
        EXPECT_TRUE(holdsBackgroundValue(*project.pixelwiseLayers[0], 1));
        // Taken before the settings are applied. Voxels without a label hold 0 as well, so
        // rewriting stored zeros to Liver's new value would show up as a difference.
        std::map<QString, QByteArray> const labelMaps = folderSnapshot(folder + "/dadoru");

        clickOn(view.findChild<QPushButton*>("Settings"));
        // Fetched after the click, as applying the settings may replace the layer's labels.
        PixelwiseLabelType const& renumbered = project.pixelwiseLayers[0]->types()[1];
        EXPECT_EQ(renumbered.name, "Liver");
        EXPECT_EQ(renumbered.value, 1) << "the lowest value no other label holds";
        EXPECT_EQ(folderSnapshot(folder + "/dadoru"), labelMaps) << "no unlabelled voxel becomes Liver";
        window.close();
    });
    Args::ParsedArgs args;
    args.command = Args::OpenProjectCommand{folder.toStdString(), std::nullopt, std::nullopt};
    EXPECT_EQ(runMainLoop(args, [] { return ProjectWizard::Info{}; }), 0);

    // Picks the warnings by title, since other boxes are allowed. Comparing the whole list below
    // also demands that the warning came up exactly once.
    std::vector<QString> warnings;
    for (auto const& box : boxes())
        if (box.title == "Labels without a value of their own")
            warnings.push_back(box.text);
    EXPECT_EQ(warnings, std::vector<QString>{"The label \"Liver\" of layer \"Organs\" has the value 0, which belongs to Background. It cannot be "
                                             "used for painting until it gets a value of its own: open the project settings and save them."});
    Properties const stored = projectFile(folder);
    // Builds a layer from what is stored under "0", the first layer, once the program has ended.
    EXPECT_TRUE(PixelwiseLayer(*stored.subProperties("project")->subProperties("pixelwiseLayers")->subProperties("0")).types()[1].value == 1)
        << "written with its value";
}

class NewLocalProjectTest : public WindowTest
{
protected:
    // Makes a chooser that describes a new project on its first call and returns an empty Info
    // afterwards, which ends the loop. The count sits behind a shared_ptr, so copies of the
    // chooser share it and a copy does not start again at 0.
    ProjectWizard::Chooser definingOnce(QString const& folder)
    {
        return [this, folder, calls = std::make_shared<int>(0)]() {
            ProjectWizard::Info info;
            if ((*calls)++ > 0)
                return info;
            // A pattern in memory from which the settings are taken; the layer has to be added
            // before resultOf reads it.
            auto project = TestSupport::sampleProject(Project::Pixelwise);
            project->pixelwiseLayers.push_back(TestSupport::pixelwiseLayer("Organs", "OrgansLayer1", {"Liver"}));
            SettingsDialogResult result = TestSupport::resultOf(*project);
            result.settings.name = "Fresh";
            result.settings.path = folder;
            info.newProjectSettings = std::move(result);
            return info;
        };
    }
};

TEST_F(NewLocalProjectTest, ANewProjectHasItsFileAndLockAtOnceAndItsWindowOpens)
{
    QString const folder = m_dir.path() + "/fresh";
    bool lockWhileOpen = false;
    int xmllint = -1;
    whenTheWindowShows([&](QMainWindow& window, MainView& view) {
        EXPECT_EQ(view.project().settings.name, "Fresh");
        lockWhileOpen = QFile::exists(folder + "/lock");
        // Runs while the window is still open, so the file must have been written when the project
        // was created and not on closing. Exit code 0 means well-formed XML, and the initial -1
        // fails the check if the window never shows.
        xmllint = QProcess::execute("xmllint", {"--noout", folder + "/project.xml"});
        window.close();
    });
    EXPECT_EQ(runMainLoop({}, definingOnce(folder)), 0);
    EXPECT_TRUE(lockWhileOpen);
    EXPECT_EQ(xmllint, 0);
    EXPECT_FALSE(QFile::exists(folder + "/lock"));
    EXPECT_EQ(ProjectHelpers::recentProjects().front().second, folder);
}

TEST_F(NewLocalProjectTest, AProjectFileThatCannotBeWrittenOpensNothingAndLeavesNoLock)
{
    QString const folder = m_dir.path() + "/full";
    int exitCode = -1;
    {
        // No file can get a byte, as on a full disk; folders can still be made.
        TestSupport::ScopedFileSizeLimit const fullDisk(0);
        exitCode = runMainLoop({}, definingOnce(folder));
    }
    // A project that could not be created does not end the program with an error: the chooser is
    // asked again, and its empty Info gives 0.
    EXPECT_EQ(exitCode, 0);
    ASSERT_FALSE(boxes().empty());
    EXPECT_TRUE(boxes().front().text.contains("Could not write the project file")) << boxes().front().text.toStdString();
    // topLevelWidgets lists hidden widgets too, so a main window counts here when it is visible.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMainWindow*>(widget) && widget->isVisible()) << "a window opened";
    // Not even an empty file may stay: a leftover lock would bring up the lock box at the next
    // opening, and a leftover project.xml would pass for a project.
    EXPECT_FALSE(QFile::exists(folder + "/lock"));
    EXPECT_FALSE(QFile::exists(folder + "/project.xml"));
}

}    // namespace
}    // namespace Ombrelix::AppTests
