/*
 * Drives the settings dialog as a user would, by filling fields, pressing buttons and answering
 * the message boxes that open. Boxes registers the answer for message boxes and records what they
 * said, so it has to exist before the action that opens one. The tests then read settingsResult(),
 * which is empty until the dialog is accepted, and compare it with the project. One test carries
 * the result on to a project on disk and reads it back with a Python script; another follows the
 * Python settings through the platform's own dialog.
 */
#include "PageTestSupport.h"
#include "SettingsFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/SystemInput.h"
#include "tests/widgets/gui/DialogAnswers.h"
#include "tests/widgets/gui/Rendering.h"

#include "model/ProjectHelpers.h"
#include "python/PythonSettings.h"
#include "python/PythonSettingsWidget.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/qt/SettingsDialog.h"
#include "settings/ApplicationWidget.h"
#include "settings/ProjectSettingsDialog.h"
#include "settings/ProjectWidget.h"
#include "widgets/LayersEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using namespace TestSupport;

/// Answers message boxes with `answer` (the box's escape button for Escape) and keeps each box's title, text and
/// informative text.
struct Boxes
{
    // Not the code of a message box button; the constructor replaces it with the box's own escape
    // button.
    static constexpr int Escape = -1;

    explicit Boxes(DialogAnswers& answers, int answer)
    {
        // The handler keeps a pointer to this object, so a Boxes must stay alive as long as a
        // message box can open. Tests that need another answer create a new Boxes, whose handler
        // has to take over from the earlier one.
        answers.answer(DialogAnswers::Kind::MessageBox, [this, answer](QtHelpers::DialogRequest const& request) {
            auto* box = qobject_cast<QMessageBox*>(request.widget);
            // The cast gives null for a dialog that is not a QMessageBox, and the informative text
            // is then recorded as empty.
            seen.push_back({request.title, request.text, box ? box->informativeText() : QString()});
            QtHelpers::DialogAnswer reply;
            // Escape stands for a different button from box to box, so its code is looked up when
            // the box is open. Other answers go back unchanged.
            reply.code = answer == Escape && box ? box->standardButton(box->escapeButton()) : answer;
            return reply;
        });
    }

    struct Box
    {
        QString title, text, informative;
    };
    // In the order in which the boxes opened; its size is the number of questions asked so far.
    std::vector<Box> seen;
};

class SettingsDialogTest : public ::testing::Test
{
protected:
    // The running test's name is part of the settings' identity, so the tests of this fixture do
    // not share one name.
    void SetUp() override { ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", ::testing::UnitTest::GetInstance()->current_test_info()->name())); }

    static std::unique_ptr<Project> localProject()
    {
        // With the Background that each pixelwise layer starts with, Organs has three types, while
        // the label table lists only Liver and Spleen.
        auto project = sampleProject(Project::Pixelwise);
        project->pixelwiseLayers.push_back(pixelwiseLayer("Organs", "OrgansLayer1", {"Liver", "Spleen"}));
        project->activePixelwise = 0;
        return project;
    }

    static QPushButton* button(QWidget const& window, char const* name) { return child<QPushButton>(window, name); }

    // Belongs to the fixture and so outlives the windows created in a test's body.
    DialogAnswers m_answers;
};

TEST_F(SettingsDialogTest, NewLocalProjectIsDefinedInTheDialogAndCreatedFromItsResult)
{
    QTemporaryDir root;
    QString const folder = root.path() + "/Lungs";
    Boxes boxes(m_answers, QMessageBox::Yes);
    // settingsDialog() creates the window itself and returns only when it is done, so the test can
    // reach the window only from this handler, registered beforehand. The static_cast relies on
    // that window being the dialog of this kind that opens here.
    m_answers.answer(DialogAnswers::Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
        auto& window = *static_cast<SettingsWindow*>(request.widget);
        EXPECT_TRUE(button(window, "ApplicationButton")->isHidden()) << "a new project shows the project page only";
        // Accept is off while the fields are untouched and on once folder and name are filled in.
        EXPECT_FALSE(button(window, "Accept")->isEnabled());
        child<QLineEdit>(window, "DirectoryEdit")->setText(folder);
        child<QLineEdit>(window, "NameEdit")->setText("Lungs <CT>");
        EXPECT_TRUE(button(window, "Accept")->isEnabled());
        button(window, "Accept")->click();
        // The click on Accept has already decided the outcome, so a default answer is enough.
        return QtHelpers::DialogAnswer{};
    });
    // The null project is what asks for a new one.
    std::optional<SettingsDialogResult> result = settingsDialog(nullptr, false, nullptr, nullptr);
    ASSERT_TRUE(result);
    EXPECT_TRUE(boxes.seen.empty()) << "no confirmation for a new project";

    // Moves the layers out of the result, so they must not be used from it afterwards; the tags
    // and licences are still there for the next two calls.
    auto project = Project::createNewLocalProject(result->settings, std::move(result->pixelwiseLayers), std::move(result->geometricAnnotationLayers));
    ASSERT_TRUE(project->tagSystem().defineNewTags(result->tagTypes));
    ASSERT_TRUE(project->datasetLicenses.defineNewLicenses(result->datasetLicenses));
    ProjectHelpers::ProjectDB db;
    // The project fills the record, which is then written to the folder typed into the dialog.
    // From here on only the files count.
    project->configuration(&db.project);
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder, db));

    QFile script(sourceDir() + "/tests/model/read_project_xml.py");
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    // The script's text is run with the folder as its argument and prints a JSON summary, so the
    // files are judged by a reader other than the C++ code that wrote them.
    ProcessResult const read = runPython(script.readAll().toStdString(), {folder});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    QJsonObject const summary = QJsonDocument::fromJson(QByteArray::fromStdString(read.output)).object();
    EXPECT_EQ(summary.value("name").toString(), "Lungs <CT>");
    // Only folder and name were entered, so the project type, the data types and the single layer
    // are the dialog's defaults.
    EXPECT_EQ(summary.value("projectType").toInt(), 1);
    EXPECT_EQ(summary.value("dataType").toInt(), 0xF);
    QJsonArray const layers = summary.value("pixelwiseLayers").toArray();
    ASSERT_EQ(layers.size(), 1);
    EXPECT_FALSE(layers[0].toObject().isEmpty());
}

/// The editor of the form row labelled `label` inside `page`, or null.
template <class W>
W* formField(QWidget const& page, QString const& label)
{
    for (QFormLayout* form : page.findChildren<QFormLayout*>())
        for (int row = 0; row < form->rowCount(); ++row)
        {
            // A row may lack a label or a field, in which case itemAt() gives null. The first row
            // with the right text decides: if its editor is not a W, the cast returns null and the
            // search does not go on.
            QLayoutItem* labelItem = form->itemAt(row, QFormLayout::LabelRole);
            auto const* shown = labelItem ? qobject_cast<QLabel const*>(labelItem->widget()) : nullptr;
            QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
            if (shown && shown->text() == label && field)
                return qobject_cast<W*>(field->widget());
        }
    return nullptr;
}

// The dialog switches between its two pages with two buttons; the Python plug-in's page, registered with the
// platform's settings dialog, shows there (the host's File > Settings) and not as a third page here.
TEST_F(SettingsDialogTest, TwoPageButtonsAndThePythonPlugInsPageInThePlatformsDialog)
{
    // Registered before either dialog is built; otherwise the count of two pages below would prove
    // nothing about the Python page.
    SettingsDialog::addCustomSettingsWidget<PythonSettings, PythonSettingsWidget>();
    {
        // This object is gone before the page is built, so the page can show "import numpy" only
        // if the value was stored outside it.
        PythonSettings settings;
        settings.consoleStartupCommands = std::string("import numpy");
    }
    auto project = localProject();
    SettingsWindow window(project.get(), false, {}, "", false, nullptr, "", nullptr);
    window.show();
    QStringList pageButtons;
    // findChildren() searches at every depth and returns the other push buttons too; the property
    // picks out the page buttons. isVisible() is true only because the window has been shown.
    for (QPushButton const* shown : window.findChildren<QPushButton*>())
        if (shown->property("workflowButton").toBool() && shown->isVisible())
            pageButtons << shown->text();
    EXPECT_EQ(pageButtons, (QStringList{"Project", "Application"}));
    auto* pages = child<QStackedWidget>(window, "ProjectOrApplication");
    EXPECT_EQ(pages->count(), 2);
    clickOn(button(window, "ApplicationButton"));
    EXPECT_EQ(pages->currentIndex(), 1);
    clickOn(button(window, "ProjectButton"));
    EXPECT_EQ(pages->currentIndex(), 0);
    TestSupport::saveRendering(window, "settings-dialog-two-pages");

    RegisteredSettingsDialog platform;
    auto* tabs = platform.findChild<QTabWidget*>("pages");
    ASSERT_NE(tabs, nullptr);
    // Stays -1 when no tab is called Python, and the assertion below then stops the test before it
    // is used as an index.
    int python = -1;
    for (int tab = 0; tab < tabs->count(); ++tab)
        if (tabs->tabText(tab) == "Python")
            python = tab;
    ASSERT_GE(python, 0);
    tabs->setCurrentIndex(python);
    platform.show();
    QWidget& page = *tabs->widget(python);
    auto* script = formField<QLineEdit>(page, "Startup Script");
    auto* commands = formField<QLineEdit>(page, "Console Startup Commands");
    ASSERT_TRUE(script && commands && formField<QComboBox>(page, "Console"));
    EXPECT_EQ(commands->text(), "import numpy");
    // Only the script is edited. OK must store it and leave the startup commands as they were,
    // which a newly made PythonSettings confirms.
    script->setText("/home/user/start.py");
    clickOn(platform.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
    PythonSettings const stored;
    EXPECT_EQ(stored.startupScript.value(), "/home/user/start.py");
    EXPECT_EQ(stored.consoleStartupCommands.value(), "import numpy");
}

// Three clicks on Accept: a rename passes without a question, a removed label asks and is turned
// down, and the same edit is then confirmed.
TEST_F(SettingsDialogTest, ExistingLocalProjectConfirmsOnlyNotableChanges)
{
    auto project = localProject();
    {
        SettingsWindow window(project.get(), false, {}, "", false, nullptr, "", nullptr);
        EXPECT_FALSE(button(window, "ApplicationButton")->isHidden());
        Boxes boxes(m_answers, QMessageBox::Yes);
        child<QLineEdit>(window, "NameEdit")->setText("Renamed");
        button(window, "Accept")->click();
        EXPECT_TRUE(boxes.seen.empty()) << "a new name is not notable";
        ASSERT_TRUE(window.settingsResult());
        EXPECT_EQ(window.settingsResult()->settings.name, "Renamed");
    }

    SettingsWindow window(project.get(), false, {}, "", false, nullptr, "", nullptr);
    LayersEditor* editor = nullptr;
    // The window holds more than one layers editor, and they are told apart by their number of
    // labels. Changing the labels in localProject() means changing the 2 here.
    for (LayersEditor* candidate : window.findChildren<LayersEditor*>())
        if (candidate->currentLabelModel()->rowCount() == 2)    // Liver and Spleen; the new geometric layer has three
            editor = candidate;
    ASSERT_NE(editor, nullptr);
    // Row 1 is Spleen; Liver remains as the only row.
    editor->currentLabelModel()->removeRow(1);
    {
        Boxes boxes(m_answers, Boxes::Escape);
        button(window, "Accept")->click();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, "<b>The following changes will be applied:</b>");
        EXPECT_EQ(boxes.seen[0].informative, "<ul><li>The pixelwise label <b>Spleen</b> will be removed</li></ul>Do you want to proceed?");
        EXPECT_FALSE(window.settingsResult()) << "Escape keeps the dialog open";
        EXPECT_EQ(editor->currentLabelModel()->rowCount(), 1) << "with the edit";
    }
    // Registers a new answer, since the Boxes of the inner block is gone. The edit is still in the
    // dialog, so a second click is enough.
    Boxes boxes(m_answers, QMessageBox::Yes);
    button(window, "Accept")->click();
    ASSERT_TRUE(window.settingsResult());
    // Background and Liver.
    EXPECT_EQ(window.settingsResult()->pixelwiseLayers[0]->types().size(), 2u);
}

// Accept without a change keeps the unchanged state as the result (the caller applies only what differs): a local
// project asks nothing, a remote one is always told that it will be reloaded. A change of a remote project is
// confirmed and carries what the page does not edit, the server's revision first.
TEST_F(SettingsDialogTest, AcceptWithoutChangeKeepsTheStateAndARemoteChangeKeepsTheRevision)
{
    auto local = localProject();
    {
        // Accept must fill the result even without an edit, so callers cannot take a present
        // result as a sign of change; isSame decides that.
        SettingsWindow window(local.get(), false, {}, "", false, nullptr, "", nullptr);
        Boxes boxes(m_answers, QMessageBox::Yes);
        button(window, "Accept")->click();
        EXPECT_TRUE(boxes.seen.empty());
        ASSERT_TRUE(window.settingsResult());
        EXPECT_TRUE(isSame(*local, *window.settingsResult()));
    }

    auto project = std::make_unique<Project>(false, Project::Remote, nullptr);
    project->settings.name = "Server study";
    project->settings.path = "https://labels.example.org/api/v1/projects/4";
    project->settings.projectType = Project::Pixelwise;
    project->settings.dataType = 0xF;
    // The revision, the grouping hierarchy and the storage flag are not edited on the page. They
    // get recognisable values here so that the end of the test can tell whether they came through.
    project->settings.revision = 7;
    project->settings.groupingHierarchy = {"Patient", "Visit"};
    project->settings.internalDataStorage = false;
    project->pixelwiseLayers.push_back(pixelwiseLayer("Organs", "OrgansLayer1", {"Liver"}));
    project->serverInfo.version = "3.1.0";
    // An annotator without the right to edit the configuration sees the settings read-only, and is told why.
    project->permissions.canEditConfig = false;
    // The permission stays false in both passes, yet the note may show in the first one only: the
    // constructor's read-only argument decides, not the project.
    for (bool const readOnly : {true, false})
    {
        SettingsWindow window(project.get(), true, {}, "3.1.0", readOnly, nullptr, "", nullptr);
        window.show();
        QApplication::processEvents();
        EXPECT_EQ(child<QLineEdit>(window, "ServerVersion")->text(), "3.1.0");
        QLabel const* const note = window.findChild<QLabel*>("ReadOnlyNote");
        // The note may be absent or merely hidden when the window is not read-only; both count as
        // not shown.
        EXPECT_EQ(note && note->isVisible(), readOnly);
        if (note)
        {
            EXPECT_TRUE(note->text().startsWith("You may not change the settings of this project")) << note->text().toStdString();
        }
        Boxes boxes(m_answers, QMessageBox::Yes);
        TestSupport::clickOn(button(window, "Accept"));
        ASSERT_EQ(boxes.seen.size(), 1u) << "read-only: " << readOnly;
        EXPECT_EQ(boxes.seen[0].text, "<b>The project will be closed and must be reloaded from the server.</b>");
        ASSERT_TRUE(window.settingsResult()) << "read-only: " << readOnly;
        EXPECT_TRUE(isSame(*project, *window.settingsResult()));
        EXPECT_EQ(window.result(), QDialog::Accepted) << "the dialog closed";
    }

    SettingsWindow window(project.get(), true, {}, "3.1.0", false, nullptr, "", nullptr);
    window.show();
    QApplication::processEvents();
    // Adding a label is a real change but loses nothing, so the box below carries only the
    // question and no list.
    ASSERT_TRUE(clickAddLabel(window));
    {
        // No leaves the result empty and the dialog open with the new label in it, so that the
        // same window can be accepted afterwards.
        Boxes boxes(m_answers, QMessageBox::No);
        TestSupport::clickOn(button(window, "Accept"));
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, "<b>The project will be closed and must be reloaded from the server.</b>");
        EXPECT_EQ(boxes.seen[0].informative, "Do you want to proceed?");
        EXPECT_FALSE(window.settingsResult());
    }
    Boxes boxes(m_answers, QMessageBox::Yes);
    TestSupport::clickOn(button(window, "Accept"));
    ASSERT_TRUE(window.settingsResult());
    Project::Settings const& settings = window.settingsResult()->settings;
    EXPECT_EQ(window.settingsResult()->pixelwiseLayers.at(0)->types().size(), 3u) << "Background, Liver and the new label";
    EXPECT_EQ(settings.name, "Server study");
    EXPECT_EQ(settings.revision, 7);
    EXPECT_EQ(settings.groupingHierarchy, (std::vector<std::string>{"Patient", "Visit"}));
    EXPECT_FALSE(settings.internalDataStorage);
    EXPECT_EQ(settings.path, project->settings.path);
}

// The question appears only when there is an existing project and an edit; a new project closes at
// once, even with input.
TEST_F(SettingsDialogTest, EscapeAsksOnlyAboutUnsavedEditsOfAnExistingProject)
{
    struct Case
    {
        char const* situation;
        bool existing;
        bool edited;
        int answer;
        std::size_t questions;
        bool closed;
    };
    // Escape in the question closes the dialog here, like Yes. This is the reverse of the
    // confirmation after Accept, where Escape keeps the dialog open.
    std::vector<Case> const cases{
        {"new project with input", false, true, QMessageBox::No, 0, true},
        {"existing project, no edit", true, false, QMessageBox::No, 0, true},
        {"edit kept", true, true, QMessageBox::No, 1, false},
        {"edit dropped", true, true, QMessageBox::Yes, 1, true},
        {"Escape in the question", true, true, Boxes::Escape, 1, true},
    };
    auto project = localProject();
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.situation);
        // Each case has its own answers, hiding the fixture's, so neither the reply nor the
        // recorded boxes carry over to the next case.
        DialogAnswers answers;
        Boxes boxes(answers, c.answer);
        SettingsWindow window(c.existing ? project.get() : nullptr, false, {}, "", false, nullptr, "", nullptr);
        int rejected = 0;
        // Counts the signal instead of asking for visibility, since the window is not shown in
        // this test. An edit that is kept must leave the count at 0.
        QObject::connect(&window, &QDialog::rejected, [&rejected] { ++rejected; });
        if (c.edited)
            child<QLineEdit>(window, "NameEdit")->setText("Edited");
        // QDialog calls reject() for the Escape key, so calling it directly takes the same path.
        window.reject();
        EXPECT_EQ(boxes.seen.size(), c.questions);
        if (!boxes.seen.empty())
        {
            EXPECT_EQ(boxes.seen[0].text, "There are unsaved project changes, do you want to close the settings anyway?");
        }
        EXPECT_EQ(rejected, c.closed ? 1 : 0);
        EXPECT_FALSE(window.settingsResult());
    }
}

TEST_F(SettingsDialogTest, DialogIsNeverNarrowerThanItsWiderPage)
{
    auto project = localProject();
    SettingsWindow window(project.get(), false, {}, "", false, nullptr, "", nullptr);
    // With pages that ask for 700 and 820 pixels, for example, the window's minimum must be at
    // least 820, or switching to the wider page would cut it off.
    int const widest = std::max(window.projectPage().sizeHint().width(), window.applicationPage().sizeHint().width());
    EXPECT_GE(window.minimumWidth(), widest);
    EXPECT_EQ(window.windowTitle(), "Settings");
}

}    // namespace
}    // namespace Ombrelix
