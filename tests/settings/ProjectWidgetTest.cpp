#include "PageTestSupport.h"
#include "SettingsFixtures.h"
#include "tests/widgets/gui/DialogAnswers.h"

#include "settings/ProjectWidget.h"
#include "widgets/GenericWidgets.h"
#include "widgets/LayersEditor.h"
#include "widgets/TagsEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Ombrelix {
namespace {

using namespace TestSupport;

struct Page
{
    explicit Page(Project const* project = nullptr, bool remote = false, std::unordered_set<std::string> names = {}, bool readOnly = false)
        : widget(project, remote, names, "2.4.1", readOnly)
    {
        widget.acceptableChanged.connect([this](bool acceptable) { verdicts.push_back(acceptable); });
    }

    QLineEdit* name() const { return child<QLineEdit>(widget, "NameEdit"); }
    QLineEdit* folder() const { return child<QLineEdit>(widget, "DirectoryEdit"); }
    QListWidget* imageTypes() const { return child<QListWidget>(widget, "CompatibleDataPicker"); }
    QComboBox* level() const { return child<QComboBox>(widget, "NormalAdvancedExpert"); }
    QStackedWidget* stack() const { return child<QStackedWidget>(widget, "DataTypeStack"); }
    CheckableImage* kind(int index) const { return widget.findChildren<CheckableImage*>(QString(), Qt::FindDirectChildrenOnly)[index]; }
    void click(int kindIndex) const { kind(kindIndex)->checkBox()->click(); }
    bool shown(char const* name) const { return !child<QWidget>(widget, name)->isHidden(); }

    ProjectWidget widget;
    std::vector<bool> verdicts;
};

enum Kind
{
    Segmentation = 0,
    Geometric = 1,
    Classification = 2
};

TEST(ProjectWidget, NewLocalProjectStartsWithSegmentationAndNoFolder)
{
    unsetenv("REZUDEDIDERUVU_DEFAULT_PROJECT_FOLDER");
    Page page;
    EXPECT_EQ(page.name()->text(), "New Project");
    EXPECT_TRUE(page.folder()->text().isEmpty());
    EXPECT_TRUE(isMarked(page.folder()));
    EXPECT_EQ(page.level()->currentText(), "Normal");
    EXPECT_TRUE(page.kind(Segmentation)->isChecked());
    EXPECT_FALSE(page.kind(Geometric)->isChecked() || page.kind(Classification)->isChecked());
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(page.imageTypes()->item(row)->checkState(), Qt::Checked);
    EXPECT_FALSE(page.widget.checkAcceptable());
    EXPECT_EQ(page.stack()->currentIndex(), 1) << "the pixelwise layers";
    EXPECT_TRUE(page.shown("DirectoryEdit"));
    EXPECT_FALSE(page.shown("ServerVersion"));

    SettingsDialogResult const state = page.widget.currentState();
    EXPECT_EQ(state.settings.projectType, Project::Pixelwise);
    EXPECT_EQ(state.settings.dataType, 0xF);
    EXPECT_EQ(state.pixelwiseLayers.size(), 1u);
    EXPECT_TRUE(state.geometricAnnotationLayers.empty());
    EXPECT_TRUE(state.tagTypes.empty()) << "no tags at Normal without Classification";
    EXPECT_TRUE(state.settings.disabledActions.isEmpty());
}

TEST(ProjectWidget, DefaultFolderComesFromTheEnvironment)
{
    QTemporaryDir parent;
    setenv("REZUDEDIDERUVU_DEFAULT_PROJECT_FOLDER", parent.path().toUtf8().constData(), 1);
    {
        Page page;
        EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(parent.path()) + "/[A-Za-z0-9]{8}$").match(page.folder()->text()).hasMatch())
            << page.folder()->text().toStdString();
        EXPECT_TRUE(page.widget.checkAcceptable());
    }
    for (char const* bad : {"/no/such/folder", "relative-missing"})
    {
        setenv("REZUDEDIDERUVU_DEFAULT_PROJECT_FOLDER", bad, 1);
        LogRecords log;
        Page page;
        EXPECT_TRUE(page.folder()->text().isEmpty());
        EXPECT_EQ(log.count(Log::Warning, "REZUDEDIDERUVU_DEFAULT_PROJECT_FOLDER is set to an invalid value"), 1);
    }
    QString const previous = QDir::currentPath();
    QDir::setCurrent(parent.path());
    QDir().mkdir("here");
    setenv("REZUDEDIDERUVU_DEFAULT_PROJECT_FOLDER", "here", 1);
    EXPECT_TRUE(Page().folder()->text().startsWith(parent.path() + "/here/")) << "a relative folder is made absolute";
    unsetenv("REZUDEDIDERUVU_DEFAULT_PROJECT_FOLDER");
    QDir::setCurrent(previous);
}

TEST(ProjectWidget, NameMayNotBeEmptyOrTaken)
{
    Page page(nullptr, false, {"Taken"});
    page.folder()->setText("/nonexistent/folder");
    page.name()->setText("Taken");
    EXPECT_TRUE(isMarked(page.name()));
    EXPECT_EQ(page.name()->toolTip(), "This project name is already used");
    EXPECT_FALSE(page.verdicts.back());
    page.name()->setText("taken");
    EXPECT_FALSE(isMarked(page.name()));
    EXPECT_TRUE(page.name()->toolTip().isEmpty());
    EXPECT_TRUE(page.verdicts.back()) << "the comparison is case-sensitive";
    page.name()->setText("Taken");
    page.name()->setText("   ");
    EXPECT_TRUE(isMarked(page.name()));
    EXPECT_EQ(page.name()->toolTip(), "This project name is already used") << "an empty name keeps the tooltip";
    EXPECT_FALSE(page.verdicts.back());
}

TEST(ProjectWidget, FolderMustBeAnEmptyLocalFolder)
{
    QTemporaryDir root;
    QDir(root.path()).mkpath("empty");
    QDir(root.path()).mkpath("hidden/.git");
    QDir(root.path()).mkpath("full");
    QFile(root.path() + "/full/readme.txt").open(QIODevice::WriteOnly);
    QFile(root.path() + "/a-file").open(QIODevice::WriteOnly);
    struct Case
    {
        QString folder;
        QString problem;    // empty: accepted
    };
    std::vector<Case> const cases{
        {root.path() + "/empty", ""},
        {root.path() + "/hidden", ""},
        {root.path() + "/not-yet", ""},
        {root.path() + "/full", "Directory must be empty"},
        {root.path() + "/a-file", "Directory must be empty"},
        {"https://labels.example.org/api/v1/projects/3", "Directory must be a local folder, not a URL"},
        {"HTTP://labels.example.org", "Directory must be a local folder, not a URL"},
        {"file:///tmp/project", "Directory must be a local folder, not a URL"},
        {"projects/new", "Directory must be an absolute path"},
    };
    Page page;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.folder.toStdString());
        page.folder()->setText(c.folder);
        EXPECT_EQ(page.verdicts.back(), c.problem.isEmpty());
        EXPECT_EQ(isMarked(page.folder()), !c.problem.isEmpty());
        EXPECT_EQ(page.folder()->toolTip(), c.problem);
    }
}

TEST(ProjectWidget, ProjectsOwnFolderIsAcceptedAlsoThroughALink)
{
    QTemporaryDir root;
    QDir(root.path()).mkpath("Liver/dadoru");
    QFile::link(root.path() + "/Liver", root.path() + "/link");
    auto project = sampleProject(Project::Pixelwise);
    project->settings.path = root.path() + "/Liver";
    project->pixelwiseLayers.push_back(pixelwiseLayer("Organs", "OrgansLayer1", {"Liver"}));
    Page page(project.get());
    EXPECT_TRUE(page.widget.checkAcceptable());
    page.folder()->setText(root.path() + "/link");
    EXPECT_TRUE(page.verdicts.back());
    page.folder()->setText(root.path() + "/link/dadoru/..");
    EXPECT_TRUE(page.verdicts.back());
}

TEST(ProjectWidget, NormalLevelKeepsExactlyOneKind)
{
    Page page;
    page.folder()->setText("/nonexistent/folder");
    page.click(Geometric);
    EXPECT_TRUE(page.kind(Geometric)->isChecked());
    EXPECT_FALSE(page.kind(Segmentation)->isChecked());
    EXPECT_EQ(page.stack()->currentIndex(), 2);
    page.click(Geometric);
    EXPECT_TRUE(page.kind(Geometric)->isChecked()) << "the only kind stays checked";
    page.click(Classification);
    EXPECT_TRUE(page.shown("LabelDataTags"));
    EXPECT_EQ(page.stack()->currentIndex(), 0);
    EXPECT_EQ(page.widget.currentState().settings.projectType, Project::Classification);

    page.level()->setCurrentText("Advanced");
    page.click(Segmentation);
    EXPECT_TRUE(page.kind(Classification)->isChecked() && page.kind(Segmentation)->isChecked());
    page.level()->setCurrentText("Normal");
    EXPECT_TRUE(page.kind(Segmentation)->isChecked());
    EXPECT_FALSE(page.kind(Classification)->isChecked()) << "Normal keeps Segmentation";
}

TEST(ProjectWidget, AdvancedLevelNeedsAnImageTypeButNoKind)
{
    Page page;
    page.folder()->setText("/nonexistent/folder");
    page.level()->setCurrentText("Advanced");
    EXPECT_TRUE(page.shown("CompatibleDataPicker"));
    EXPECT_TRUE(page.shown("LabelDataTags"));
    for (int row = 0; row < 4; ++row)
        page.imageTypes()->item(row)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(page.verdicts.back());
    EXPECT_TRUE(isMarked(page.imageTypes()));

    page.level()->setCurrentText("Normal");
    EXPECT_FALSE(page.shown("CompatibleDataPicker"));
    EXPECT_FALSE(page.verdicts.back()) << "a level change does not revalidate";
    EXPECT_EQ(page.widget.currentState().settings.dataType, 0xF);
    page.name()->setText("Other");
    EXPECT_TRUE(page.verdicts.back());

    page.level()->setCurrentText("Expert");
    page.imageTypes()->item(2)->setCheckState(Qt::Checked);
    page.click(Geometric);
    EXPECT_TRUE(page.shown("widget")) << "the chooser shows with two layer kinds";
    child<QComboBox>(page.widget, "CurrentDataType")->setCurrentText("Geometric Annotations");
    EXPECT_EQ(page.stack()->currentIndex(), 2);
    page.click(Segmentation);
    page.click(Geometric);
    EXPECT_EQ(page.stack()->currentIndex(), 0) << "no kind: the empty page";
    EXPECT_FALSE(page.shown("widget"));
    EXPECT_TRUE(page.verdicts.back());
    SettingsDialogResult const state = page.widget.currentState();
    EXPECT_EQ(state.settings.projectType, 0);
    EXPECT_EQ(state.settings.dataType, Project::Data3DSingleChannel);
}

TEST(ProjectWidget, ExistingProjectOpensAtTheLevelItNeeds)
{
    struct Case
    {
        char const* project;
        std::function<void(Project&)> make;
        char const* level;
    };
    std::vector<Case> const cases{
        {"two pixelwise layers", [](Project& p) {
             p.settings.projectType = Project::Pixelwise;
             p.pixelwiseLayers.push_back(pixelwiseLayer("A", "LayerAAAAAA1", {"x"}));
             p.pixelwiseLayers.push_back(pixelwiseLayer("B", "LayerBBBBBB1", {"y"}));
         }, "Expert"},
        {"classification with tags", [](Project& p) {
             p.settings.projectType = Project::Classification;
             p.tagSystem().appendNewBoolTag("Reviewed", Qt::red);
         }, "Normal"},
        {"classification of 2D images", [](Project& p) {
             p.settings.projectType = Project::Classification;
             p.settings.dataType = 0x3;
         }, "Advanced"},
        {"segmentation with tags", [](Project& p) {
             p.settings.projectType = Project::Pixelwise;
             p.pixelwiseLayers.push_back(pixelwiseLayer("A", "LayerAAAAAA1", {"x"}));
             p.tagSystem().appendNewBoolTag("Reviewed", Qt::red);
         }, "Advanced"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.project);
        auto project = sampleProject(0);
        c.make(*project);
        Page page(project.get());
        EXPECT_EQ(page.level()->currentText(), c.level);
        EXPECT_TRUE(isSame(*project, page.widget.currentState())) << "an untouched page holds no edit";
    }
}

TEST(ProjectWidget, ReadOnlyPageNeitherMarksNorEmits)
{
    auto project = sampleProject(Project::Pixelwise);
    project->settings.name = "";
    project->settings.path = "relative";
    project->pixelwiseLayers.push_back(pixelwiseLayer("A", "LayerAAAAAA1", {"x"}));
    Page page(project.get(), false, {}, true);
    EXPECT_TRUE(page.verdicts.empty());
    EXPECT_TRUE(page.widget.checkAcceptable());
    EXPECT_FALSE(isMarked(page.name()) || isMarked(page.folder()));
    EXPECT_TRUE(page.name()->isReadOnly());
    EXPECT_FALSE(page.level()->isEnabled());
    page.click(Geometric);
    EXPECT_FALSE(page.kind(Geometric)->isChecked());
}

TEST(ProjectWidget, NewRemoteProjectHasNoFolderAndServerTagIds)
{
    Page page(nullptr, true, {"Taken"});
    EXPECT_FALSE(page.shown("DirectoryEdit") || page.shown("DirectoryLabel") || page.shown("DirectoryBrowser"));
    EXPECT_TRUE(page.shown("ServerVersion"));
    EXPECT_EQ(child<QLineEdit>(page.widget, "ServerVersion")->text(), "2.4.1");
    EXPECT_FALSE(page.imageTypes()->isEnabled());
    EXPECT_EQ(page.imageTypes()->toolTip(), "Not supported yet.");
    EXPECT_TRUE(page.widget.checkAcceptable()) << "no folder to check";

    page.level()->setCurrentText("Advanced");
    DialogAnswers answers;
    answers.chooseMenuEntry(0);
    actionWithToolTip(page.widget.findChild<TagsEditor*>(), "Add new label")->trigger();
    SettingsDialogResult const state = page.widget.currentState();
    EXPECT_TRUE(state.settings.path.isEmpty());
    ASSERT_EQ(state.tagTypes.size(), 1u);
    EXPECT_EQ(state.tagTypes[0].id, "-1");
}

}    // namespace
}    // namespace Ombrelix
